// JPEG XL content check: the bare code stream or the container's signature
// box. Kept apart from the codec so that a program can detect the format
// without loading libjxl.
#include <cstring>

#include "imaging/io/formats/jxl/jxl_private.h"

namespace {
constexpr uint8_t kCodestream[2] = {0xFF, 0x0A};
constexpr uint8_t kContainer[12] = {0, 0, 0, 0x0C, 'J', 'X', 'L', ' ', 0x0D, 0x0A, 0x87, 0x0A};
}  // namespace

bool LMDetectJXL(TLMInStream& s) {
  uint8_t head[12];
  const int64_t n = s.Read(head, sizeof head);
  if (n >= 2 && std::memcmp(head, kCodestream, 2) == 0) return true;
  return n == 12 && std::memcmp(head, kContainer, 12) == 0;
}
