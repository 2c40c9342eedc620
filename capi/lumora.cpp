// The C API over lmpicture.h: opaque handles, messages per thread, and no
// exception across the boundary (every entry point catches all of them).
#include "capi/lumora.h"

#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "capi/lmpicture.h"
#include "imaging/buffer/lmparallel.h"

// C callers hold only a pointer to this; deleting it frees the bitmap through TLMPicture's
// unique_ptr.
struct lumora_image {
  TLMPicture Picture;
};

struct lumora_settings {
  TChainSettings Settings;
};

namespace {

// Set on failure and not cleared on success, so it means something only after a call that has just
// failed on the same thread.
thread_local std::string tError;

int Fail(const std::string& why) {
  tError = why;
  return 0;
}

// Runs body with failures turned into a message; returns its result or 0.
template <typename F>
auto Guard(F&& body) noexcept -> decltype(body()) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to stand first to be reached.
    tError = "out of memory";
  } catch (const std::exception& e) {
    tError = e.what();
  } catch (...) {
    tError = "unknown failure";
  }
  // The empty braces give 0 for a body returning int and nullptr for one returning a pointer,
  // which are the API's failure results.
  return {};
}

bool QualityOk(int quality) {
  // 0 is let through because PrepareWrite takes over only 1..100 and otherwise keeps the quality
  // in the picture's parameters.
  if (quality >= 0 && quality <= 100) return true;
  tError = "quality must be 1..100, or 0 for the default";
  return false;
}

bool Present(const void* p, const char* what) {
  if (p) return true;
  tError = std::string(what) + " is NULL";
  return false;
}

// Samples and bits of a bitmap as the API reports them.
void Layout(const TLMBitmap& b, int& channels, int& bits) {
  // Alpha is asked for separately from the pixel format and reported as one more sample: lm24RGB
  // gives 3 channels of 8 bits, or 4 with alpha. The two grey formats report 1 either way.
  const bool alpha = b.AlphaChannelOpt() != nullptr;
  switch (b.PixelFormat()) {
    case lm8g: channels = 1, bits = 8; break;
    case lm16g: channels = 1, bits = 16; break;
    case lm24RGB: channels = alpha ? 4 : 3, bits = 8; break;
    case lm48RGB: channels = alpha ? 4 : 3, bits = 16; break;
    default: channels = b.ChannelCount(), bits = b.BitCount(); break;
  }
}

// Takes over img: on success it passes to the caller, on failure it is deleted here, so no
// half-loaded handle gets out.
lumora_image* Loaded(bool ok, lumora_image* img, const std::string& why) {
  if (ok) return img;
  delete img;
  tError = why;
  return nullptr;
}

}  // namespace

extern "C" {

const char* lumora_version(void) { return QUILLON_VERSION; }

// The pointer is into this thread's string, so the next failure on the thread may invalidate it;
// callers that keep the message must copy it.
const char* lumora_error(void) { return tError.c_str(); }

void lumora_set_threads(int threads) {
  Guard([&] {
    // Negative counts are treated as 0, the setting for one thread per core.
    LMSetThreadCount(threads > 0 ? threads : 0);
    return 0;
  });
}

lumora_image* lumora_load_file(const char* path) {
  // The return type is spelled out because the body returns both nullptr and a lumora_image
  // pointer, from which none could be deduced.
  return Guard([&]() -> lumora_image* {
    if (!Present(path, "path")) return nullptr;
    auto* img = new lumora_image;
    std::string why;
    const bool ok = LMLoadPicture(img->Picture, path, why);
    return Loaded(ok, img, std::string(path) + ": " + why);
  });
}

lumora_image* lumora_load_memory(const void* data, size_t size) {
  return Guard([&]() -> lumora_image* {
    if (!Present(data, "data")) return nullptr;
    auto* img = new lumora_image;
    std::string why;
    const bool ok = LMLoadPictureFromMemory(img->Picture, data, size, why);
    return Loaded(ok, img, why);
  });
}

// NULL is allowed, as delete ignores it.
void lumora_image_free(lumora_image* image) { delete image; }

int lumora_image_width(const lumora_image* image) {
  // A NULL image gives 0 without setting a message, here and in the three queries below.
  return image ? image->Picture.Bitmap->Width() : 0;
}

int lumora_image_height(const lumora_image* image) {
  return image ? image->Picture.Bitmap->Height() : 0;
}

int lumora_image_channels(const lumora_image* image) {
  int c = 0, b = 0;
  if (image) Layout(*image->Picture.Bitmap, c, b);
  return c;
}

int lumora_image_bits(const lumora_image* image) {
  int c = 0, b = 0;
  if (image) Layout(*image->Picture.Bitmap, c, b);
  return b;
}

int lumora_run(lumora_image* image, const char* operation, const double* numbers, size_t count,
               const char* text) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(operation, "operation")) return 0;
    // numbers may be NULL when count is 0; the span below is then simply empty.
    if (count > 0 && !Present(numbers, "numbers")) return 0;
    std::string why;
    const std::span<const double> args(numbers, count);
    // A NULL text becomes "" and so selects the parameter's default. No point list is passed, so
    // an operation that takes one runs with its default points here; lumora_run_script can give
    // others.
    if (!LMRunPictureOperation(image->Picture, operation, args, text ? text : "", why))
      return Fail(why);
    return 1;
  });
}

int lumora_run_script(lumora_image* image, const char* script) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(script, "script")) return 0;
    std::string why;
    return LMRunPictureScript(image->Picture, script, why) ? 1 : Fail(why);
  });
}

lumora_settings* lumora_settings_new(void) {
  // The new object starts with the defaults of TChainSettings and belongs to the caller, who
  // releases it with lumora_settings_free.
  return Guard([]() -> lumora_settings* { return new lumora_settings; });
}

void lumora_settings_free(lumora_settings* settings) { delete settings; }

int lumora_settings_set(lumora_settings* settings, const char* name, long value) {
  return Guard([&]() -> int {
    if (!Present(settings, "settings") || !Present(name, "name")) return 0;
    std::string why;
    // A refused name or value leaves the settings unchanged.
    return LMSetChainSetting(settings->Settings, name, value, why) ? 1 : Fail(why);
  });
}

// The settings are only read, so one object can serve many images. The image itself is changed, so
// a second call works on the result of the first.
int lumora_apply(lumora_image* image, const lumora_settings* settings) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(settings, "settings")) return 0;
    std::string why;
    return LMRunPictureChain(image->Picture, settings->Settings, why) ? 1 : Fail(why);
  });
}

int lumora_apply_preset(lumora_image* image, const char* preset) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(preset, "preset")) return 0;
    std::string why;
    return LMRunPicturePreset(image->Picture, preset, why) ? 1 : Fail(why);
  });
}

int lumora_save_file(lumora_image* image, const char* path, const char* format, int quality) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(path, "path") || !QualityOk(quality)) return 0;
    std::string why;
    // A NULL format becomes "", which makes the extension of path decide.
    if (!LMSavePicture(image->Picture, path, format ? format : "", quality, why))
      return Fail(std::string(path) + ": " + why);
    return 1;
  });
}

int lumora_save_memory(lumora_image* image, const char* format, int quality, void** data,
                       size_t* size) {
  return Guard([&]() -> int {
    if (!Present(image, "image") || !Present(data, "data") || !Present(size, "size") ||
        !QualityOk(quality))
      return 0;
    *data = nullptr;
    *size = 0;
    // Both outputs were cleared above, so a failure from here on leaves NULL and 0, which the
    // caller can pass to lumora_free_memory without a check.
    std::vector<uint8_t> bytes;
    std::string why;
    if (!LMSavePictureToMemory(image->Picture, format ? format : "", quality, bytes, why))
      return Fail(why);
    // The block comes from malloc because lumora_free_memory releases it with free. At least one
    // byte is asked for, since malloc(0) may return NULL and would look like a lack of memory.
    void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
    if (!block) return Fail("out of memory");
    std::memcpy(block, bytes.data(), bytes.size());
    *data = block;
    *size = bytes.size();
    return 1;
  });
}

void lumora_free_memory(void* data) { std::free(data); }

}  // extern "C"
