// JPEG 2000 codec over OpenJPEG: JP2 files (code 13) and raw J2K code
// streams (code 14). Writing uses Params.J2000_Rate (a fraction of the
// uncompressed size; 1 or more means lossless) and J2000_ColorSpace.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMReadJP2(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMReadJ2K(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJP2(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJ2K(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
