// Writers that need one pixel layout work on a converted copy, so that
// saving never changes the caller's picture; and the content checks by
// which writers choose their depth from the picture, not from parameters
// left by a read.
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

// True when every pixel is pure black or pure white (a picture a one-bit
// black and white file holds without loss).
bool LMIsBlackAndWhite(const TLMBitmap& bmp);

// True when the alpha channel holds a value other than 0 and 255.
bool LMHasPartialAlpha(const TLMBitmap& alpha);

// True when every pixel of an lm24RGB or lm48RGB picture has equal
// channels (false for other formats): a picture a grey file holds.
bool LMIsGreyColour(const TLMBitmap& bmp);
