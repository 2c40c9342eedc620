// JPEG XL reader over libjxl: whole reads and header-only reads of the code
// stream and the container with its boxes; what was read is written back
// and read again at the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz_roundtrip.h"
#include "imaging/buffer/lmsettings.h"
#if QUILLON_HAVE_JXL
#include "imaging/io/formats/jxl/jxl_private.h"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
#if QUILLON_HAVE_JXL  // a build without libjxl has nothing to fuzz here
  if (size > (1 << 20)) return 0;
  // Big pictures are legal but only cost memory and time here.
  LMGlobalSettings().MaxPixels = int64_t(1) << 22;
  TLMBitmap bmp;
  TIOParams params;
  params.HeaderOnly = size > 0 && (data[size - 1] & 3) == 3;
  if (!FuzzRead(LMReadJXL, data, size, bmp, params)) return 0;
  if (int64_t(bmp.Width()) * bmp.Height() > 4096) return 0;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TIOParams w = params;
  if (!LMWriteJXL(out, bmp, w, progress)) {
    // Only a profile libjxl cannot use may stop a picture that was read.
    if (!params.InputICCProfile.IsValid()) abort();
    return 0;
  }
  TLMBitmap back;
  TIOParams rp;
  if (!FuzzRead(LMReadJXL, out.Data().data(), out.Data().size(), back, rp)) abort();
  if (back.Width() != bmp.Width() || back.Height() != bmp.Height()) abort();
#else
  (void)data;
  (void)size;
#endif
  return 0;
}
