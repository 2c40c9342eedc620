// Feeds arbitrary bytes to the camera-raw content check and reader (LibRaw
// under our limits), whole reads and header-only ones; every outcome but a
// crash, a hang or a sanitizer report is fine. A build without LibRaw runs
// nothing.
#include <cstddef>
#include <cstdint>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#if QUILLON_HAVE_RAW
#include "imaging/io/formats/raw/raw_private.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if QUILLON_HAVE_RAW
  if (size > (1 << 20)) return 0;
  // Pictures of a few megapixels at most keep each run short.
  LMGlobalSettings().MaxPixels = 1 << 21;
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  const bool raw = LMDetectCameraRaw(in);
  TLMBitmap bmp;
  TIOParams params;
  params.HeaderOnly = size > 0 && (data[size - 1] & 3) == 3;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  const bool ok = LMReadCameraRaw(in, bmp, params, progress);
  // A picture read is the size the parameters report.
  if (ok && (bmp.Width() != params.Width || bmp.Height() != params.Height)) __builtin_trap();
  (void)raw;
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
