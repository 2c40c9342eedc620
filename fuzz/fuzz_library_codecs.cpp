// Fuzzes our glue around libtiff, OpenJPEG, libwebp and libheif: the
// input's content decides the reader, as detection would. A small TIFF or
// WebP that reads is written back with the parameters read, so that hostile
// metadata (EXIF directories, profiles, XMP, IPTC) goes through the writers
// too. Codecs left out of the build (their library missing) are left out
// here too.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif
#if QUILLON_HAVE_JPEG2000
#include "imaging/io/formats/jpeg2000/jpeg2000_private.h"
#endif
#if QUILLON_HAVE_TIFF
#include "imaging/io/formats/tiff/tiff_private.h"
#endif
#if QUILLON_HAVE_WEBP
#include "imaging/io/formats/webp/webp_private.h"
#endif

namespace {
bool Small(const TLMBitmap& b) { return int64_t(b.Width()) * b.Height() <= (1 << 16); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 12 || size > (1 << 20)) return 0;
  TLMMemoryInStream in(data, int64_t(size));
  TLMBitmap bmp;
  TIOParams params;
  params.NativePixelFormat = (data[size - 1] & 1) != 0;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  static const uint8_t jp2sig[] = {0, 0, 0, 12, 'j', 'P', ' ', ' '};
  if ((data[0] == 'I' && data[1] == 'I') || (data[0] == 'M' && data[1] == 'M')) {
#if QUILLON_HAVE_TIFF
    const TIOParams asked = params;
    const bool ok = LMDetectTIFF(in) && LMReadTIFF(in, bmp, params, progress);
    if (LMDetectTIFF(in)) FuzzStreamRead(LMReadTIFF, data, size, asked, ok ? &bmp : nullptr);
    if (ok && Small(bmp)) {
      TLMMemoryStream out;
      aborting = false;
      LMWriteTIFF(out, bmp, params, progress);
    }
#endif
  } else if (std::memcmp(data, jp2sig, 8) == 0) {
#if QUILLON_HAVE_JPEG2000
    LMReadJP2(in, bmp, params, progress);
#endif
  } else if (data[0] == 0xFF && data[1] == 0x4F) {
#if QUILLON_HAVE_JPEG2000
    LMReadJ2K(in, bmp, params, progress);
#endif
  } else if (std::memcmp(data, "RIFF", 4) == 0) {
#if QUILLON_HAVE_WEBP
    if (LMReadWebP(in, bmp, params, progress) && Small(bmp)) {
      TLMMemoryStream out;
      aborting = false;
      params.WEBP_Lossless = true;  // the fastest coder on small pictures
      params.WEBP_Quality = 0;
      LMWriteWebP(out, bmp, params, progress);
    }
#endif
  } else {
#if QUILLON_HAVE_HEIF
    if (LMDetectHEIF(in)) LMReadHEIF(in, bmp, params, progress);
#endif
  }
  return 0;
}
