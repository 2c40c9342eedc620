// The blur's convolution in SSE2, which every x86-64 processor has.
#include "imaging/proc/blur_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

namespace lmblur {

// Works in whole groups of eight, so out and the tap rows need room for count rounded up to 8: a
// count of 12 writes 16 bytes.
void ConvolveSSE2(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; t += 8) {
    // Half of 65536, so that the shift by 16 rounds to nearest: a sum of 163840 (2.5) gives 3.
    __m128i a0 = _mm_set1_epi32(32768), a1 = a0;
    for (int32_t e = 0; e < s.entries; ++e) {
      const __m128i w = _mm_set1_epi32(s.weight[e]);
      const __m128i* p = reinterpret_cast<const __m128i*>(taps[e] + t);
      // Each tap packs two 16-bit samples, so one madd applies both weights of the entry.
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(p), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(p + 1), w));
    }
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(a0, 16), _mm_srli_epi32(a1, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(v, v));
  }
}

}  // namespace lmblur

#endif
