// Wireless Bitmap (file type 16): type 0, one bit a pixel, 1 white, rows
// padded to whole bytes, width and height as multi-byte integers.
#pragma once

#include "imaging/io/lmcodec.h"

class TLMBitmap;

// Reads into lm1g. False (aborted) for another type, a bad header or data
// shorter than the picture.
bool LMReadWBMP(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
// Writes lm1g as it is; other formats go through the two-colour conversion.
bool LMWriteWBMP(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                 TLMProgressRec& progress);
// WBMP has no signature: type 0, fixed header 0, a sane size and exactly
// the bytes that size needs.
bool LMDetectWBMP(TLMInStream& stream);
