// The colour profile of a Windows bitmap: a V5 header (124 bytes) whose
// colour space is "MBED" locates an ICC profile by offset and size from the
// header's start. Reading takes it; writing puts it after the pixels.
#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/io/formats/bmp/bmp_private.h"

namespace {
constexpr uint32_t kEmbedded = 0x4D424544;  // 'MBED'
constexpr uint32_t kIntentImages = 4;       // perceptual
constexpr uint32_t kMaxProfile = 64u << 20;

uint32_t LE32At(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
}  // namespace

void LMBMPReadProfile(TLMInStream& s, int64_t header, TIOParams& params) {
  const int64_t pos = s.Position();
  uint8_t h[kLMBmpV5HeaderSize];
  if (s.Seek(header) && s.ReadExact(h, sizeof h) && LE32At(h) == kLMBmpV5HeaderSize &&
      LE32At(h + 56) == kEmbedded) {
    const uint32_t off = LE32At(h + 112), size = LE32At(h + 116);
    std::vector<uint8_t> icc;
    if (size >= 128 && size <= kMaxProfile && off >= kLMBmpV5HeaderSize &&
        header + int64_t(off) + int64_t(size) <= s.Size()) {
      icc.resize(size);
      if (s.Seek(header + off) && s.ReadExact(icc.data(), size))
        params.InputICCProfile.LoadFromBuffer(icc.data(), size);
    }
  }
  s.Seek(pos);
}

bool LMBMPWriteV5Tail(TLMOutStream& s, uint32_t profileSize) {
  uint8_t t[kLMBmpV5HeaderSize - 40] = {};  // masks, endpoints and gamma stay zero
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) t[at - 40 + i] = uint8_t(v >> (8 * i));
  };
  put(56, kEmbedded);
  put(108, kIntentImages);
  put(116, profileSize);  // the offset (112) is filled in after the pixels
  return s.Write(t, sizeof t);
}

bool LMBMPWriteProfile(TLMOutStream& s, int64_t header, const std::vector<uint8_t>& icc) {
  const int64_t at = s.Position();
  return s.Write(icc.data(), int64_t(icc.size())) && s.Seek(header + 112) &&
         s.WriteLE32(uint32_t(at - header)) && s.Seek(at + int64_t(icc.size()));
}
