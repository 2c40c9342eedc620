// WBMP reader and content check, then writing what was read and reading it back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/wbmpfilt.h"

namespace {

using TRead = bool (*)(TLMInStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);
using TWrite = bool (*)(TLMOutStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);

// Reads; a result must agree with the abort flag and give a picture.
bool ReadWith(TRead read, const uint8_t* data, size_t size, TLMBitmap& bmp, TIOParams& params) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  const bool ok = read(in, bmp, params, progress);
  if (ok == aborting || (ok && bmp.IsEmpty())) abort();
  return ok;
}

// What was read can be written, and the written file reads back at its size.
void WriteBack(TWrite write, TRead read, TLMBitmap& bmp, TIOParams params) {
  if (int64_t(bmp.Width()) * bmp.Height() > 1 << 16) return;
  TLMMemoryOutStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  if (!write(out, bmp, params, progress)) abort();
  TLMBitmap back;
  TIOParams rp;
  if (!ReadWith(read, out.Data().data(), out.Data().size(), back, rp)) abort();
  if (back.Width() != bmp.Width() || back.Height() != bmp.Height()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  TLMMemoryInStream check(data, static_cast<int64_t>(size));
  LMDetectWBMP(check);
  TLMBitmap bmp;
  TIOParams params;
  if (ReadWith(LMReadWBMP, data, size, bmp, params))
    WriteBack(LMWriteWBMP, LMReadWBMP, bmp, params);
  return 0;
}
