// The blur's AVX2 paths (this file's compile flags): the convolution in
// 256-bit multiply-adds and the pair loop.
#include "imaging/proc/blur_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

namespace lmblur {

template struct TBlurRows<lmvAVX2>;
template struct TBlurWordRows<lmvAVX2>;

void ConvolveAVX2(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; t += 16) {
    __m256i a0 = _mm256_set1_epi32(32768), a1 = a0;
    __m256i b0 = _mm256_setzero_si256(), b1 = b0;
    int32_t e = 0;
    for (; e + 2 <= s.entries; e += 2) {
      const __m256i w = _mm256_set1_epi32(s.weight[e]);
      const __m256i u = _mm256_set1_epi32(s.weight[e + 1]);
      const __m256i* p = reinterpret_cast<const __m256i*>(taps[e] + t);
      const __m256i* q = reinterpret_cast<const __m256i*>(taps[e + 1] + t);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
      b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(_mm256_loadu_si256(q), u));
      b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(_mm256_loadu_si256(q + 1), u));
    }
    if (e < s.entries) {
      const __m256i w = _mm256_set1_epi32(s.weight[e]);
      const __m256i* p = reinterpret_cast<const __m256i*>(taps[e] + t);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
    }
    a0 = _mm256_add_epi32(a0, b0);
    a1 = _mm256_add_epi32(a1, b1);
    // packs works per 128-bit lane; the permute restores sample order.
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srli_epi32(a0, 16), _mm256_srli_epi32(a1, 16)), 0xD8);
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm256_castsi256_si128(b));
  }
}

}  // namespace lmblur

#endif
