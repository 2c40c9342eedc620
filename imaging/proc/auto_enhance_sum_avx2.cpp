// The ordered sums' AVX2 counting loops, built with the level's compile
// flags: the step parities and ties of 64 addends as bit masks, walked as
// the AVX-512 loops walk them.
#include "imaging/proc/auto_enhance_sum_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

#include <cstring>

namespace lmsum {

// CountPortable 64 values at a time. Steps are formed from the double
// floor(x) through its bits, which needs 0 <= x < 2^52 (a sum in its binade
// takes no addend that large); a row with any other value (negative, too
// large, not finite) is counted again by the portable loop.
void CountAVX2(const float* v, int32_t n, double scale, TWalk& w) {
  const TWalk start = w;
  const __m256d vs = _mm256_set1_pd(scale), half = _mm256_set1_pd(0.5);
  const __m256d two52 = _mm256_set1_pd(4503599627370496.0), zero = _mm256_setzero_pd();
  const __m256i two52bits = _mm256_castpd_si256(two52);
  __m256i whole = _mm256_setzero_si256();
  __m256d good = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  uint64_t parity = w.parity;
  alignas(32) float tail[64];
  for (int32_t i = 0; i < n; i += 64) {
    const float* p = v + i;
    if (n - i < 64) {
      // Values past the row read as 0: no step, no tie.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, sizeof(float) * static_cast<size_t>(n - i));
      p = tail;
    }
    uint64_t bits = 0, ties = 0;
#pragma GCC unroll 16
    for (int j = 0; j < 16; ++j) {
      const __m256d x = _mm256_mul_pd(_mm256_cvtps_pd(_mm_loadu_ps(p + 4 * j)), vs);
      good = _mm256_and_pd(good, _mm256_and_pd(_mm256_cmp_pd(x, zero, _CMP_GE_OQ),
                                               _mm256_cmp_pd(x, two52, _CMP_LT_OQ)));
      const __m256d q = _mm256_floor_pd(x);
      const __m256d f = _mm256_sub_pd(x, q);
      const __m256d up = _mm256_cmp_pd(f, half, _CMP_GT_OQ);
      const __m256d tie = _mm256_cmp_pd(f, half, _CMP_EQ_OQ);
      // q + 2^52 is exact, its low mantissa bits q itself; up is -1 where set.
      const __m256i qi = _mm256_sub_epi64(_mm256_castpd_si256(_mm256_add_pd(q, two52)), two52bits);
      const __m256i step = _mm256_sub_epi64(qi, _mm256_castpd_si256(up));
      whole = _mm256_add_epi64(whole, step);
      bits |= static_cast<uint64_t>(
                  _mm256_movemask_pd(_mm256_castsi256_pd(_mm256_slli_epi64(step, 63))))
              << (4 * j);
      ties |= static_cast<uint64_t>(_mm256_movemask_pd(tie)) << (4 * j);
    }
    WalkMasks(bits, ties, parity, w);
  }
  if (_mm256_movemask_pd(good) != 0xF) {
    w = start;
    CountPortable(v, n, scale, w);
    return;
  }
  alignas(32) int64_t lanes[4];
  _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), whole);
  w.whole += (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
  w.parity = static_cast<uint8_t>(parity);
}

namespace {

// Whether each of 32 bytes is in a set of bytes (32 bytes, bit b % 8 of byte
// b / 8), as a bit mask; the two sets share the index work.
inline void InSets(__m256i idx, const uint8_t* set1, const uint8_t* set2, uint32_t& in1,
                   uint32_t& in2) {
  const __m256i at = _mm256_and_si256(_mm256_srli_epi16(idx, 3), _mm256_set1_epi8(0x1F));
  const __m256i upper =
      _mm256_cmpeq_epi8(_mm256_and_si256(at, _mm256_set1_epi8(0x10)), _mm256_set1_epi8(0x10));
  const __m256i bit = _mm256_shuffle_epi8(
      _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16,
                       32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128),
      _mm256_and_si256(idx, _mm256_set1_epi8(7)));
  auto in = [&](const uint8_t* set) {
    const __m128i lo = _mm_load_si128(reinterpret_cast<const __m128i*>(set));
    const __m128i hi = _mm_load_si128(reinterpret_cast<const __m128i*>(set + 16));
    const __m256i byte =
        _mm256_blendv_epi8(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(lo), at),
                           _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(hi), at), upper);
    return static_cast<uint32_t>(
        _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(byte, bit), bit)));
  };
  in1 = in(set1);
  in2 = in(set2);
}

}  // namespace

// The count of n bytes from their tables: the steps added one by one, the
// parities and ties as masks from the tables' sets.
void CountBytesAVX2(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w) {
  int64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int32_t i = 0;
  for (; i + 4 <= n; i += 4) {
    s0 += t.step[v[i]];
    s1 += t.step[v[i + 1]];
    s2 += t.step[v[i + 2]];
    s3 += t.step[v[i + 3]];
  }
  for (; i < n; ++i) s0 += t.step[v[i]];
  uint64_t parity = w.parity;
  alignas(32) uint8_t tail[64];
  for (i = 0; i < n; i += 64) {
    const uint8_t* p = v + i;
    uint64_t in = ~uint64_t{0};
    if (n - i < 64) {
      // Bytes past the row take no part.
      std::memset(tail, 0, sizeof tail);
      std::memcpy(tail, p, static_cast<size_t>(n - i));
      p = tail;
      in = (uint64_t{1} << (n - i)) - 1;
    }
    uint32_t b0, t0, b1, t1;
    InSets(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), t.paritySet, t.tieSet, b0, t0);
    InSets(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), t.paritySet, t.tieSet, b1,
           t1);
    WalkMasks((b0 | (uint64_t{b1} << 32)) & in, (t0 | (uint64_t{t1} << 32)) & in, parity, w);
  }
  w.whole += (s0 + s1) + (s2 + s3);
  w.parity = static_cast<uint8_t>(parity);
}

}  // namespace lmsum

#endif
