// Byte-order swap of 3-byte pixels for the formats that store red first.
#include <cstring>

#include "imaging/io/lmcodec.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

void SwapScalar(const uint8_t* src, uint8_t* dst, int64_t count) {
  for (int64_t x = 0; x < count; ++x, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

#if defined(__x86_64__)
// Five pixels per 16-byte shuffle; the 16th byte stored is rewritten by the
// next step, so the loop stops while a whole 16 bytes still fit.
__attribute__((target("ssse3"))) void SwapSSSE3(const uint8_t* src, uint8_t* dst, int64_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  const int64_t bytes = count * 3;
  int64_t i = 0;
  for (; i + 16 <= bytes; i += 15) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(v, mask));
  }
  SwapScalar(src + i, dst + i, (bytes - i) / 3);
}
#endif

}  // namespace

void LMSwapRGB(const uint8_t* src, uint8_t* dst, int64_t count) {
#if defined(__x86_64__)
  static const bool ssse3 = __builtin_cpu_supports("ssse3");
  if (ssse3) {
    SwapSSSE3(src, dst, count);
    return;
  }
#endif
  SwapScalar(src, dst, count);
}
