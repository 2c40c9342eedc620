// The module quillon-batch loads for the codecs of lazy_codecs.h: their
// table. The codecs' code is the file layer's own; the rest of the layer
// comes from the program.
#include "cli/lazy/lazy_codecs.h"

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
