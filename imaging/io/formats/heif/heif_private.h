// HEIF / AVIF codec over libheif: reads the primary image of a file;
// writes HEVC-coded HEIF, or AV1-coded AVIF when Params.HEIF_AVIF is set or
// no HEVC encoder is present, at Params.HEIF_Quality.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMDetectHEIF(TLMInStream& s);
bool LMReadHEIF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteHEIF(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// Whether this build can write HEIF at all (an HEVC or AV1 encoder plug-in).
bool LMHeifWriterAvailable();
