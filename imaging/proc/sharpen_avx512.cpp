// Sharpen's row loops built for AVX-512 (this file's compile flags), and
// the exact last step in AVX-512 intrinsics.
#include "imaging/proc/sharpen_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

template struct TSharpenRows<lmvAVX512>;

#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Push for 16 values at a time, with the same double arithmetic. The value
// is clamped to -1..256 in double before truncation, which gives what
// TruncToInt then ClampByte give (no NaN can occur: c, mean and k are
// finite).
void LMSharpenApplyAVX512(uint8_t* d, const uint8_t* s, const int32_t* mean, double k, int32_t n) {
  const __m512d kk = _mm512_set1_pd(k), lo = _mm512_set1_pd(-1), hi = _mm512_set1_pd(256);
  const __m512i zero = _mm512_setzero_si512(), top = _mm512_set1_epi32(255);
  for (int32_t i = 0; i < n; i += 16) {
    const __mmask16 m = n - i >= 16 ? 0xFFFF : static_cast<__mmask16>((1u << (n - i)) - 1);
    // Plain loads and stores for whole groups; masked ones stall the
    // following loads.
    const bool whole = m == 0xFFFF;
    const __m128i bytes = whole ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i))
                                : _mm_maskz_loadu_epi8(m, s + i);
    const __m512i c = _mm512_cvtepu8_epi32(bytes);
    const __m512i dm = _mm512_sub_epi32(
        c, whole ? _mm512_loadu_si512(mean + i) : _mm512_maskz_loadu_epi32(m, mean + i));
    __m256i part[2];
    for (int h = 0; h < 2; ++h) {
      const __m256i ch = h ? _mm512_extracti64x4_epi64(c, 1) : _mm512_castsi512_si256(c);
      const __m256i dh = h ? _mm512_extracti64x4_epi64(dm, 1) : _mm512_castsi512_si256(dm);
      __m512d v = _mm512_add_pd(_mm512_cvtepi32_pd(ch), _mm512_mul_pd(_mm512_cvtepi32_pd(dh), kk));
      v = _mm512_min_pd(_mm512_max_pd(v, lo), hi);
      part[h] = _mm512_cvttpd_epi32(v);
    }
    __m512i v = _mm512_inserti64x4(_mm512_castsi256_si512(part[0]), part[1], 1);
    v = _mm512_min_epi32(_mm512_max_epi32(v, zero), top);
    if (whole)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), _mm512_cvtepi32_epi8(v));
    else
      _mm_mask_storeu_epi8(d + i, m, _mm512_cvtepi32_epi8(v));
  }
}
#pragma GCC diagnostic pop

#endif
