// WebP codec over libwebp: still pictures (the first frame of an animation
// is not composed; animated files are refused), lossy or lossless writing by
// Params.WEBP_Lossless and WEBP_Quality.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMReadWebP(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteWebP(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
