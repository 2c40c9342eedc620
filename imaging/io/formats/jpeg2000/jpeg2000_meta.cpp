// JPEG 2000 colour profiles: the ICC profile of a JP2's colr box, read from
// and lent to OpenJPEG's image.
#include <openjpeg.h>

#include "imaging/io/formats/jpeg2000/jpeg2000_private.h"
#include "imaging/io/metadata.h"

void LMJ2000ReadProfile(const opj_image_t* image, TIOParams& params) {
  if (!image || !image->icc_profile_buf || image->icc_profile_len == 0) return;
  params.InputICCProfile.LoadFromBuffer(image->icc_profile_buf, int64_t(image->icc_profile_len));
  // An enumerated space the library hands over in the same field is no profile.
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
}

TLMJ2000ProfileScope::TLMJ2000ProfileScope(opj_image_t* image, const TIOParams& params) {
  const std::vector<uint8_t>* icc = image ? LMProfileForWrite(params) : nullptr;
  if (!icc || icc->size() > 0x7FFFFFFF || image->icc_profile_buf) return;
  fImage = image;
  fProfile.assign(icc->begin(), icc->end());
  image->icc_profile_buf = fProfile.data();
  image->icc_profile_len = OPJ_UINT32(fProfile.size());
}

TLMJ2000ProfileScope::~TLMJ2000ProfileScope() {
  if (!fImage) return;
  fImage->icc_profile_buf = nullptr;
  fImage->icc_profile_len = 0;
}
