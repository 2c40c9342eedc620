/* The C API of liblumora: the common path of a program that reads a
 * picture, adjusts it and writes it, with a small surface that stays stable
 * across versions. Handles are opaque; every call reports failure through
 * its result (0 or NULL) and a message for the calling thread
 * (lumora_error); no C++ exception leaves the library. A handle belongs to
 * one thread at a time; different handles may be used from different
 * threads at once. Operations and settings are named as quillon-batch
 * names them (--op NAME, --SETTING), so the same work gives the same bytes.
 */
#ifndef LUMORA_H
#define LUMORA_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define LUMORA_API_VERSION 1

typedef struct lumora_image lumora_image;
typedef struct lumora_settings lumora_settings;

/* The library's version, "X.Y". */
const char* lumora_version(void);
/* The message of the last failed call on this thread ("" when none). */
const char* lumora_error(void);
/* Threads the kernels use; 0 = every core. Results do not depend on it. */
void lumora_set_threads(int threads);

/* Reading: the format comes from the content (and the name). NULL when the
 * file is missing, of no known format, damaged or truncated. 16-bit files
 * (PNG, TIFF, PPM/PGM, JPEG 2000 without alpha) read at 16 bits. */
lumora_image* lumora_load_file(const char* path);
lumora_image* lumora_load_memory(const void* data, size_t size);
void lumora_image_free(lumora_image* image);

/* Size, samples per pixel (1 grey, 3 colour, 4 colour with alpha) and bits
 * per sample (8 or 16; other storage reports its bits per pixel). */
int lumora_image_width(const lumora_image* image);
int lumora_image_height(const lumora_image* image);
int lumora_image_channels(const lumora_image* image);
int lumora_image_bits(const lumora_image* image);

/* One operation of the table by name ("blur", "bcs", "resample", ...):
 * numbers in the order of its numeric parameters (trailing optional ones may
 * be left out), text its text argument (channel letters, a filter name;
 * NULL or "" for the default). Returns 1 on success. */
int lumora_run(lumora_image* image, const char* operation, const double* numbers, size_t count,
               const char* text);

/* One operation written as quillon-batch --op takes it: "blur:5",
 * "flip:v", "curves:0:0;128:150;255:255" (its point list and, after a
 * comma, channel letters). Returns 1 on success. */
int lumora_run_script(lumora_image* image, const char* script);

/* Tool-panel settings, all off at first; run as quillon-batch runs them. */
lumora_settings* lumora_settings_new(void);
void lumora_settings_free(lumora_settings* settings);
/* A slider ("brightness", "blur", "red", ...) to a value in its range, or a
 * button ("auto-enhance", "white-balance") to 1 or 0; '_' may stand for
 * '-'. Returns 1 on success. */
int lumora_settings_set(lumora_settings* settings, const char* name, long value);
int lumora_apply(lumora_image* image, const lumora_settings* settings);

/* A preset as quillon-batch --preset runs it (its settings, then its
 * steps): preset is the path of a preset file, or the preset's JSON text
 * itself when it starts with '{'. Returns 1 on success; a preset that
 * cannot be read or holds what this version does not know fails with a
 * message naming the field and leaves the picture as it was. */
int lumora_apply_preset(lumora_image* image, const char* preset);

/* Writing: format is an extension ("png", "jpg", ...) or NULL/"" to take it
 * from the path; quality 1..100 for JPEG, 0 for the default. A file is
 * replaced only by a complete new one. Returns 1 on success. */
int lumora_save_file(lumora_image* image, const char* path, const char* format, int quality);
/* The encoded file in a block for lumora_free_memory. */
int lumora_save_memory(lumora_image* image, const char* format, int quality, void** data,
                       size_t* size);
void lumora_free_memory(void* data);

#ifdef __cplusplus
}
#endif

#endif /* LUMORA_H */
