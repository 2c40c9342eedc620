// PCX and DCX readers (both pixel-format modes, first and second DCX page), then writing what was
// read as PCX and DCX and reading it back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_roundtrip.h"
#include "fuzz/fuzz_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/pcx/pcx_private.h"
#include "imaging/io/lmformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  for (bool native : {false, true}) {
    TLMBitmap bmp;
    TIOParams params;
    params.NativePixelFormat = native;
    const TIOParams asked = params;
    const bool ok = FuzzRead(LMReadPCX, data, size, bmp, params);
    FuzzStreamRead(LMReadPCX, data, size, asked, ok ? &bmp : nullptr);
    if (ok) {
      FuzzWriteBack(LMWritePCX, LMReadPCX, bmp, params);
      params.PCX_Compression = ioPCX_UNCOMPRESSED;
      FuzzWriteBack(LMWriteDCX, LMReadDCX, bmp, params);
    }
  }
  for (int page : {0, 1}) {
    TLMBitmap bmp;
    TIOParams params;
    params.ImageIndex = page;
    FuzzRead(LMReadDCX, data, size, bmp, params);
  }
  return 0;
}
