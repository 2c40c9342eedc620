// JPEG 2000 colour profiles: the ICC profile of a JP2's colr box, read from
// OpenJPEG's image and written into the box of the file it made (OpenJPEG
// 2.5 cannot write one itself).
#include <openjpeg.h>

#include <cstring>

#include "imaging/io/formats/jpeg2000/jpeg2000_private.h"
#include "imaging/io/metadata.h"

void LMJ2000ReadProfile(const opj_image_t* image, TIOParams& params) {
  if (!image || !image->icc_profile_buf || image->icc_profile_len == 0) return;
  params.InputICCProfile.LoadFromBuffer(image->icc_profile_buf, int64_t(image->icc_profile_len));
  // An enumerated space the library hands over in the same field is no profile.
  if (!params.InputICCProfile.IsValid()) params.InputICCProfile.Clear();
}

namespace {

uint32_t BE32(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
void PutBE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (24 - 8 * i));
}

// The box of the type among the boxes in [from, to): its start and length.
bool FindBox(const std::vector<uint8_t>& b, size_t from, size_t to, const char* type, size_t& at,
             size_t& len) {
  while (from + 8 <= to) {
    const uint32_t n = BE32(&b[from]);
    if (n < 8 || n > to - from) return false;  // no extended or open-ended boxes here
    if (std::memcmp(&b[from + 4], type, 4) == 0) {
      at = from, len = n;
      return true;
    }
    from += n;
  }
  return false;
}

}  // namespace

bool LMJ2000EmbedProfile(std::vector<uint8_t>& jp2, const std::vector<uint8_t>& icc) {
  size_t header = 0, headerLen = 0, colr = 0, colrLen = 0;
  if (icc.size() > 0x7FFFFFFF - 1024 || !FindBox(jp2, 0, jp2.size(), "jp2h", header, headerLen) ||
      !FindBox(jp2, header + 8, header + headerLen, "colr", colr, colrLen))
    return false;
  std::vector<uint8_t> box(11);
  PutBE32(box.data(), uint32_t(11 + icc.size()));
  std::memcpy(&box[4], "colr", 4);
  box[8] = 2;  // method: a restricted ICC profile; precedence and approximation 0
  box.insert(box.end(), icc.begin(), icc.end());
  const size_t newHeaderLen = headerLen - colrLen + box.size();
  if (newHeaderLen > 0xFFFFFFFF) return false;
  jp2.erase(jp2.begin() + int64_t(colr), jp2.begin() + int64_t(colr + colrLen));
  jp2.insert(jp2.begin() + int64_t(colr), box.begin(), box.end());
  PutBE32(&jp2[header], uint32_t(newHeaderLen));
  return true;
}
