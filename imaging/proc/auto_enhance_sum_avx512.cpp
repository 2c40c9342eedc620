// The ordered sums' AVX-512 counting loops, built with the level's compile
// flags.
#include "imaging/proc/auto_enhance_sum_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

// GCC 12 warns about the AVX-512 intrinsics' own undefined operands.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace lmsum {

// CountScalar 64 values at a time: the step parities and ties as bit masks,
// the running parity as their prefix xor.
void CountAVX512(const float* v, int32_t n, double scale, TWalk& w) {
  const __m512d vs = _mm512_set1_pd(scale), half = _mm512_set1_pd(0.5);
  const __m512i one = _mm512_set1_epi64(1);
  __m512i whole = _mm512_setzero_si512();
  uint64_t parity = w.parity;
  for (int32_t i = 0; i < n; i += 64) {
    uint64_t bits = 0, ties = 0;
    for (int j = 0; j < 8; ++j) {
      const int32_t at = i + 8 * j;
      const int32_t left = n - at;
      // Values past the row read as 0: no step, no tie.
      const __mmask8 in =
          left >= 8 ? 0xFF : (left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1));
      const __m256 f32 = _mm256_maskz_loadu_ps(in, v + (left > 0 ? at : 0));
      const __m512d x = _mm512_mul_pd(_mm512_cvtps_pd(f32), vs);
      const __m512d q = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512d f = _mm512_sub_pd(x, q);
      const __mmask8 up = _mm512_cmp_pd_mask(f, half, _CMP_GT_OQ);
      const __mmask8 tie = _mm512_cmp_pd_mask(f, half, _CMP_EQ_OQ);
      const __m512i qi = _mm512_cvttpd_epi64(q);
      const __m512i step = _mm512_mask_add_epi64(qi, up, qi, one);
      whole = _mm512_add_epi64(whole, step);
      bits |= static_cast<uint64_t>(_mm512_test_epi64_mask(step, one)) << (8 * j);
      ties |= static_cast<uint64_t>(tie) << (8 * j);
    }
    WalkMasks(bits, ties, parity, w);
  }
  w.whole += _mm512_reduce_add_epi64(whole);
  w.parity = static_cast<uint8_t>(parity);
}

namespace {

// 64 lookups at once in a 256-byte table.
inline __m512i Lookup(const uint8_t* table, __m512i idx) {
  const __m512i lo =
      _mm512_permutex2var_epi8(_mm512_load_si512(table), idx, _mm512_load_si512(table + 64));
  const __m512i hi =
      _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), idx, _mm512_load_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

}  // namespace

// The count of n bytes from their tables: the steps added byte by byte of
// their binary form, the parities and ties as masks.
void CountBytesAVX512(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w) {
  __m512i acc[8];
  for (int j = 0; j < 8; ++j) acc[j] = _mm512_setzero_si512();
  const __m512i zero = _mm512_setzero_si512();
  uint64_t parity = w.parity;
  for (int32_t i = 0; i < n; i += 64) {
    // Bytes past the row take no part.
    const int32_t left = n - i;
    const __mmask64 in = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i idx = _mm512_maskz_loadu_epi8(in, v + i);
    const __m512i code = _mm512_maskz_mov_epi8(in, Lookup(t.code, idx));
    const uint64_t bits = _mm512_test_epi8_mask(code, _mm512_set1_epi8(1));
    const uint64_t ties = _mm512_test_epi8_mask(code, _mm512_set1_epi8(2));
    for (int j = 0; j < t.bytes; ++j)
      acc[j] = _mm512_add_epi64(
          acc[j], _mm512_sad_epu8(_mm512_maskz_mov_epi8(in, Lookup(t.stepByte[j], idx)), zero));
    WalkMasks(bits, ties, parity, w);
  }
  uint64_t whole = 0;
  for (int j = 0; j < t.bytes; ++j)
    whole += static_cast<uint64_t>(_mm512_reduce_add_epi64(acc[j])) << (8 * j);
  w.whole += static_cast<int64_t>(whole);
  w.parity = static_cast<uint8_t>(parity);
}

}  // namespace lmsum

#endif
