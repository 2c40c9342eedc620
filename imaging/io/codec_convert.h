// Writers that need one pixel layout work on a converted copy, so that
// saving never changes the caller's picture; and the content checks by
// which writers choose their depth from the picture, not from parameters
// left by a read.
#pragma once

#include <memory>

#include "imaging/buffer/lmbitmap.h"

// The one reduction of a 16-bit sample to 8 bits in the file layer:
// rounded to the nearest level, so that v * 257 gives back v.
inline constexpr uint8_t LMRound16To8(uint32_t v) {
  return static_cast<uint8_t>((v * 255 + 32767) / 65535);
}

// The formats with 16-bit samples.
inline constexpr bool LMIs16BitFormat(TLMPixelFormat pf) { return pf == lm16g || pf == lm48RGB; }

// What an 8-bit writer writes of a 16-bit picture: an lm48RGB one as
// lm24RGB, an lm16g one as lm8g, every sample rounded once by
// LMRound16To8, alpha channel, colour profile and parameters kept; the copy
// is owned by keep. Any other picture is bmp itself.
TLMBitmap& LMReducedTo8Bits(TLMBitmap& bmp, std::unique_ptr<TLMBitmap>& keep);

// bmp itself when it is already in format pf; else a copy converted to pf,
// owned by keep. A 16-bit picture going to an 8-bit format is reduced by
// LMReducedTo8Bits first.
TLMBitmap& LMInFormat(TLMBitmap& bmp, TLMPixelFormat pf, std::unique_ptr<TLMBitmap>& keep);

// True when every pixel is pure black or pure white (a picture a one-bit
// black and white file holds without loss).
bool LMIsBlackAndWhite(const TLMBitmap& bmp);

// True when the alpha channel holds a value other than 0 and 255.
bool LMHasPartialAlpha(const TLMBitmap& alpha);

// True when every pixel of an lm24RGB or lm48RGB picture has equal
// channels (false for other formats): a picture a grey file holds.
bool LMIsGreyColour(const TLMBitmap& bmp);
// The same for one row of `width` pixels of that format.
bool LMIsGreyRow(const uint8_t* row, int32_t width, TLMPixelFormat pf);
