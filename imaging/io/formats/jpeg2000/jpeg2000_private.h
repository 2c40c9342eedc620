// JPEG 2000 codec over OpenJPEG: JP2 files (code 13) and raw J2K code
// streams (code 14). Writing uses Params.J2000_Rate (a fraction of the
// uncompressed size; 1 or more means lossless) and J2000_ColorSpace.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/io/lmcodec.h"

typedef struct opj_image opj_image_t;

bool LMReadJP2(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMReadJ2K(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJP2(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJ2K(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// A decoded image's ICC profile (the colr box of a JP2) into the parameters.
void LMJ2000ReadProfile(const opj_image_t* image, TIOParams& params);
// Replaces the colr box of a JP2 file's header box by one holding the ICC
// profile (method 2). False when the file has no such box.
bool LMJ2000EmbedProfile(std::vector<uint8_t>& jp2, const std::vector<uint8_t>& icc);
