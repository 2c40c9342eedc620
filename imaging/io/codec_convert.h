// Writers that need one pixel layout work on a converted copy, so that
// saving never changes the caller's picture.
#pragma once

#include <memory>

#include "imaging/buffer/lmbitmap.h"

// bmp itself when it is already in format pf; else a copy converted to pf,
// owned by keep.
inline TLMBitmap& LMInFormat(TLMBitmap& bmp, TLMPixelFormat pf, std::unique_ptr<TLMBitmap>& keep) {
  if (bmp.PixelFormat() == pf) return bmp;
  keep = std::make_unique<TLMBitmap>();
  keep->Assign(&bmp);
  keep->SetPixelFormat(pf);
  return *keep;
}
