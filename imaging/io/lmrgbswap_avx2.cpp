// The byte-order swap for AVX2 processors (this file's compile flags): the
// SSSE3 byte shuffle, which every AVX2 processor has.
#include "imaging/io/lmrgbswap_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

// Five pixels per 16-byte shuffle; the 16th byte stored is rewritten by the
// next step, so the loop stops while a whole 16 bytes still fit.
void LMSwapRGBAVX2(const uint8_t* src, uint8_t* dst, int64_t count) {
  const __m128i mask = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  const int64_t bytes = count * 3;
  int64_t i = 0;
  for (; i + 16 <= bytes; i += 15) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_shuffle_epi8(v, mask));
  }
  LMSwapRGBPortable(src + i, dst + i, (bytes - i) / 3);
}

#endif
