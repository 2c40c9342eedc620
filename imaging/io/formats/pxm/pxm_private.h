// The portable pixmap codec (file type 12, PBM/PGM/PPM): reads P1-P6 with
// 8- and 16-bit maximum values, writes P4, P5 or P6 by pixel format.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMReadPXM(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
bool LMWritePXM(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
