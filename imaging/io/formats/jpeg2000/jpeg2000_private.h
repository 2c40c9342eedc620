// JPEG 2000 codec over OpenJPEG: JP2 files (code 13) and raw J2K code
// streams (code 14). Writing uses Params.J2000_Rate (a fraction of the
// uncompressed size; 1 or more means lossless) and J2000_ColorSpace.
#pragma once

#include <vector>

#include "imaging/io/lmcodec.h"

typedef struct opj_image opj_image_t;

bool LMReadJP2(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMReadJ2K(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJP2(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJ2K(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// A decoded image's ICC profile (the colr box of a JP2) into the parameters.
void LMJ2000ReadProfile(const opj_image_t* image, TIOParams& params);
// Lends the profile a write embeds to the image for the encoder's colr box,
// and takes it back before the image is released (the library would free
// it otherwise).
class TLMJ2000ProfileScope {
 public:
  TLMJ2000ProfileScope(opj_image_t* image, const TIOParams& params);
  ~TLMJ2000ProfileScope();
  TLMJ2000ProfileScope(const TLMJ2000ProfileScope&) = delete;
  TLMJ2000ProfileScope& operator=(const TLMJ2000ProfileScope&) = delete;

 private:
  opj_image_t* fImage = nullptr;
  std::vector<unsigned char> fProfile;
};
