// Feeds arbitrary bytes to the PNG reader and writes what it read back;
// every outcome but a crash, a hang or a sanitizer report is fine.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/png/png_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LMSetPngMemoryLimit(32 << 20);
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  TLMBitmap bmp;
  TIOParams params;
  params.NativePixelFormat = size > 0 && (data[size - 1] & 1) != 0;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  bool ok = false;
  try {
    ok = LMReadPNG(in, bmp, params, progress);
  } catch (const ELMException&) {
    // Only for a bitmap that is an alpha channel, which this one is not.
    __builtin_trap();
  }
  FuzzStreamRead(LMReadPNG, data, size, params, ok ? &bmp : nullptr);
  if (!ok || int64_t(bmp.Width()) * bmp.Height() > (1 << 20)) return 0;
  // Write it back with the layout read (palette, grey, one-bit, alpha).
  TLMMemoryStream out;
  aborting = false;
  LMWritePNG(out, bmp, params, progress);
  return 0;
}
