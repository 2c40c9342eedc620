// Checks shared by the harnesses of the own small codecs: a read's result
// agrees with its abort flag and gives a picture; what was read can be
// written, and the written file reads back at the same size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"

using TFuzzRead = bool (*)(TLMInStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);
using TFuzzWrite = bool (*)(TLMOutStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);

inline bool FuzzRead(TFuzzRead read, const uint8_t* data, size_t size, TLMBitmap& bmp,
                     TIOParams& params) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  const bool ok = read(in, bmp, params, progress);
  if (ok == aborting || (ok && bmp.IsEmpty())) abort();
  return ok;
}

inline void FuzzWriteBack(TFuzzWrite write, TFuzzRead read, TLMBitmap& bmp, TIOParams params) {
  if (int64_t(bmp.Width()) * bmp.Height() > 1 << 16) return;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  if (!write(out, bmp, params, progress)) abort();
  TLMBitmap back;
  TIOParams rp;
  if (!FuzzRead(read, out.Data().data(), out.Data().size(), back, rp)) abort();
  if (back.Width() != bmp.Width() || back.Height() != bmp.Height()) abort();
}
