// The colour profile of a GIF: an application extension "ICCRGBG1" with
// authentication code "012" whose sub-blocks hold the ICC profile, as other
// programs read and write it.
#include <algorithm>
#include <cstring>

#include "imaging/io/formats/gif/gif_private.h"
#include "imaging/io/metadata.h"

namespace {
constexpr char kProfileApp[] = "ICCRGBG1012";  // identifier and authentication code
constexpr size_t kMaxProfile = size_t(16) << 20;
}  // namespace

bool LMGifIsProfileBlock(const uint8_t* data, size_t size) {
  return size > 12 && data[0] == 11 && std::memcmp(data + 1, kProfileApp, 11) == 0;
}

size_t LMGifCollectProfile(const uint8_t* data, size_t size, size_t pos,
                           std::vector<uint8_t>& out) {
  out.clear();
  while (pos < size) {
    const size_t len = data[pos++];
    if (len == 0) return pos;
    if (len > size - pos) break;
    if (out.size() + len <= kMaxProfile) out.insert(out.end(), data + pos, data + pos + len);
    pos += len;
  }
  out.clear();  // a profile cut off by the end of the file is none
  return size;
}

void LMGifPutProfile(std::vector<uint8_t>& out, const TIOParams& params) {
  const std::vector<uint8_t>* icc = LMProfileForWrite(params);
  if (!icc) return;
  out.insert(out.end(), {0x21, 0xFF, 11});
  out.insert(out.end(), kProfileApp, kProfileApp + 11);
  for (size_t at = 0; at < icc->size(); at += 255) {
    const size_t n = std::min<size_t>(255, icc->size() - at);
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), icc->begin() + int64_t(at), icc->begin() + int64_t(at + n));
  }
  out.push_back(0);
}
