// TIFF codec over libtiff. Reads the page Params.ImageIndex (ImageCount
// tells how many there are); writes one page compressed by
// Params.TIFF_Compression.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMDetectTIFF(TLMInStream& s);
bool LMReadTIFF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteTIFF(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
