// WBMP reader and content check, then writing what was read and reading it back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_roundtrip.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/wbmp/wbmp_private.h"
#include "imaging/io/lmformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  TLMMemoryInStream check(data, static_cast<int64_t>(size));
  LMDetectWBMP(check);
  TLMBitmap bmp;
  TIOParams params;
  if (FuzzRead(LMReadWBMP, data, size, bmp, params))
    FuzzWriteBack(LMWriteWBMP, LMReadWBMP, bmp, params);
  return 0;
}
