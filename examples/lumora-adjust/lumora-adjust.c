/* lumora-adjust: a program built against the installed liblumora through
 * its C API. It reads a picture, runs either raw operations of the table or
 * the tool panel's settings on it, writes it, and checks that writing to
 * memory gives the same bytes and that they read back.
 *
 *   lumora-adjust IN OUT [NAME=VALUE]... [NAME:ARG,ARG]... [@PRESET]
 *
 * NAME=VALUE is a setting as quillon-batch names it (brightness=10,
 * auto-enhance=1); NAME:ARGS an operation as in quillon-batch --op (blur:5,
 * curves:0:0;128:150;255:255), run in the order given instead of the
 * settings; @PRESET a preset file, run as quillon-batch --preset runs it. */
#include <lumora.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int fail(const char* what) {
  fprintf(stderr, "lumora-adjust: %s: %s\n", what, lumora_error());
  return 1;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: lumora-adjust IN OUT [NAME=VALUE]... [NAME:ARGS]... [@PRESET]\n");
    return 2;
  }
  lumora_image* img = lumora_load_file(argv[1]);
  if (!img) return fail("load");
  printf("liblumora %s: %s is %d x %d, %d channels of %d bits\n", lumora_version(), argv[1],
         lumora_image_width(img), lumora_image_height(img), lumora_image_channels(img),
         lumora_image_bits(img));

  lumora_settings* settings = lumora_settings_new();
  int ops = 0;
  for (int i = 3; i < argc; ++i) {
    char* eq = strchr(argv[i], '=');
    if (argv[i][0] == '@') {
      ++ops;
      if (!lumora_apply_preset(img, argv[i] + 1)) return fail(argv[i]);
    } else if (eq) {
      *eq = '\0';
      if (!lumora_settings_set(settings, argv[i], strtol(eq + 1, NULL, 10))) return fail(argv[i]);
    } else {
      ++ops;
      if (!lumora_run_script(img, argv[i])) return fail(argv[i]);
    }
  }
  if (!ops && !lumora_apply(img, settings)) return fail("apply");
  lumora_settings_free(settings);

  if (!lumora_save_file(img, argv[2], NULL, 0)) return fail("save");
  const char* ext = strrchr(argv[2], '.');
  void* data;
  size_t size;
  if (!lumora_save_memory(img, ext ? ext + 1 : "", 0, &data, &size)) return fail("save to memory");
  lumora_image* back = lumora_load_memory(data, size);
  if (!back) return fail("load from memory");

  /* The file and the block must hold the same bytes. */
  FILE* f = fopen(argv[2], "rb");
  unsigned char* file = malloc(size + 1);
  size_t n = f && file ? fread(file, 1, size + 1, f) : 0;
  int same = n == size && memcmp(file, data, size) == 0;
  if (f) fclose(f);
  free(file);
  printf("wrote %s: %zu bytes, %s the encoding in memory; reads back as %d x %d\n", argv[2], size,
         same ? "the same as" : "DIFFERENT FROM", lumora_image_width(back),
         lumora_image_height(back));

  /* A bad call reports through lumora_error, without crashing. */
  if (lumora_run(img, "no-such-operation", NULL, 0, NULL) || !*lumora_error()) return fail("check");

  lumora_free_memory(data);
  lumora_image_free(back);
  lumora_image_free(img);
  return same ? 0 : 1;
}
