// Icon and cursor readers (first and second image), then writing what was read as an icon and
// reading it back.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_roundtrip.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/ico/ico_private.h"
#include "imaging/io/lmformats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  for (int index : {0, 1}) {
    TLMBitmap bmp;
    TIOParams params;
    params.ImageIndex = index;
    FuzzRead(LMReadCUR, data, size, bmp, params);
    if (!FuzzRead(LMReadICO, data, size, bmp, params)) continue;
    if (bmp.Width() > 1024 || bmp.Height() > 1024) continue;  // larger ones are not written
    TIOParams w;
    w.ICO_BitCount = {index == 0 ? 32 : 8};
    FuzzWriteBack(LMWriteICO, LMReadICO, bmp, w);
  }
  return 0;
}
