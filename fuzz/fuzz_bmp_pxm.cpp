// Content detection, the BMP and portable pixmap readers, and (for small
// pictures) writing back what was read.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/bmp/bmp_private.h"
#include "imaging/io/formats/pxm/pxm_private.h"
#include "imaging/io/lmformats.h"

namespace {

using TRead = bool (*)(TLMInStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);

void ReadAndWrite(const uint8_t* data, size_t size, TRead read, bool native) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  TLMBitmap bmp;
  TIOParams params;
  params.NativePixelFormat = native;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  // The reader takes params by reference and may change it, so the options are copied first for
  // the second read to start from the same ones.
  const TIOParams asked = params;
  const bool ok = read(in, bmp, params, progress);
  // Only the PXM reader is run again through a row sink; after a failed read the null picture
  // leaves the sink's rows uncompared.
  if (read == LMReadPXM) FuzzStreamRead(read, data, size, asked, ok ? &bmp : nullptr);
  if (!ok || bmp.IsEmpty()) return;
  // Widening to 64 bits keeps the product from overflowing; 64 x 64 is the largest square still
  // written.
  if (int64_t(bmp.Width()) * bmp.Height() > 4096) return;
  // Writing exercises the quantizer and the run-length encoder on the
  // decoded picture.
  for (int variant = 0; variant < 3; ++variant) {
    // Each pass starts from the parameters as read, so variant 0 writes them unchanged and variant
    // 2 inherits nothing from variant 1.
    TIOParams w = params;
    if (variant == 1) {
      w.BitsPerSample = 4;
      w.BMP_Compression = ioBMP_RLE;
    } else if (variant == 2) {
      w.BitsPerSample = 8;
      w.SamplesPerPixel = 1;
      w.BMP_Compression = ioBMP_RLE;
    }
    TLMMemoryStream out;
    bool wa = false;
    TLMProgressRec wp(&wa, {});
    LMWriteBMP(out, bmp, w, wp);
  }
  TLMMemoryStream out;
  bool wa = false;
  TLMProgressRec wp(&wa, {});
  LMWritePXM(out, bmp, params, wp);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  LMFindStreamFormat(in);
  // Both readers get every input whatever detection found, so their own header checks are
  // exercised too.
  for (bool native : {false, true}) {
    ReadAndWrite(data, size, LMReadBMP, native);
    ReadAndWrite(data, size, LMReadPXM, native);
  }
  return 0;
}
