// The module quillon-batch loads for the codecs of lazy_codecs.h: their
// table. The codecs' code is the file layer's own; the rest of the layer
// comes from the program.
#include "cli/lazy/lazy_codecs.h"

#if QUILLON_HAVE_TIFF
#include "imaging/io/formats/tiff/tiff_private.h"
#endif
#if QUILLON_HAVE_JPEG2000
#include "imaging/io/formats/jpeg2000/jpeg2000_private.h"
#endif
#if QUILLON_HAVE_WEBP
#include "imaging/io/formats/webp/webp_private.h"
#endif
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif
#if QUILLON_HAVE_JXL
#include "imaging/io/formats/jxl/jxl_private.h"
#endif
#if QUILLON_HAVE_RAW
#include "imaging/io/formats/raw/raw_private.h"
#endif

extern "C" __attribute__((visibility("default"))) const TLMLazyCodecs* LMLazyCodecTable() {
  static const TLMLazyCodecs table = [] {
    TLMLazyCodecs t{};
#if QUILLON_HAVE_TIFF
    t.ReadTIFF = LMReadTIFF;
    t.WriteTIFF = LMWriteTIFF;
    t.DetectTIFF = LMDetectTIFF;
#endif
#if QUILLON_HAVE_JPEG2000
    t.ReadJP2 = LMReadJP2;
    t.ReadJ2K = LMReadJ2K;
    t.WriteJP2 = LMWriteJP2;
    t.WriteJ2K = LMWriteJ2K;
#endif
#if QUILLON_HAVE_WEBP
    t.ReadWebP = LMReadWebP;
    t.WriteWebP = LMWriteWebP;
#endif
#if QUILLON_HAVE_HEIF
    t.ReadHEIF = LMReadHEIF;
    t.WriteHEIF = LMWriteHEIF;
#endif
#if QUILLON_HAVE_JXL
    t.ReadJXL = LMReadJXL;
    t.WriteJXL = LMWriteJXL;
#endif
#if QUILLON_HAVE_RAW
    t.ReadRAW = LMReadCameraRaw;
#endif
    return t;
  }();
  return &table;
}
