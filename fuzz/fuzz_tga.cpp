// Targa reader (both pixel-format modes), then writing what was read (RLE and not) and reading it
// back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_roundtrip.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/tga/tga_private.h"
#include "imaging/io/lmformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  for (bool native : {false, true}) {
    TLMBitmap bmp;
    TIOParams params;
    params.NativePixelFormat = native;
    if (!FuzzRead(LMReadTGA, data, size, bmp, params)) continue;
    for (bool rle : {true, false}) {
      params.TGA_Compressed = rle;
      FuzzWriteBack(LMWriteTGA, LMReadTGA, bmp, params);
    }
  }
  return 0;
}
