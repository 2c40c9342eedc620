// The blur's AVX2 paths (this file's compile flags): the convolution in
// 256-bit multiply-adds and the pair loop.
#include "imaging/proc/blur_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

#include <utility>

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

namespace {

// The word blur's sums in 16-bit multiply-adds: each sample is taken less
// 32768 (a signed word), the two samples of a pair of taps interleaved
// beside each other and multiplied by their shared weight in one lane; the
// centre sample pairs with itself, its weight split in two. The sums of
// these offset samples stay within 32 bits for nonnegative weights adding up
// to at most 65536 (|sum| <= 2^31 - 65536 or -2^31), and adding back 32768
// times the total, plus the rounding 32768, modulo 2^32 gives the sum of
// the samples themselves exactly (it is below 2^32). The interleaving works
// within 128-bit halves, and packing the two halves' sums back restores the
// order of the samples. tapPair(t) gives the rows of taps -t and +t.
template <typename TapPair>
void WordsByMadd(TapPair tapPair, const uint16_t* __restrict centre, uint16_t* __restrict dst,
                 int32_t n, const uint32_t* w, int32_t r) {
  const uint32_t wc = w[r];
  const __m256i flip = _mm256_set1_epi16(static_cast<int16_t>(0x8000));
  const __m256i wCentre = _mm256_set1_epi32(static_cast<int32_t>(wc / 2 | (wc - wc / 2) << 16));
  uint32_t total = wc;
  for (int32_t t = 1; t <= r; ++t) total += 2 * w[r + t];
  const __m256i back = _mm256_set1_epi32(static_cast<int32_t>(32768u * total + 32768u));
  int32_t i = 0;
  for (; i + 16 <= n; i += 16) {
    const __m256i c =
        _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(centre + i)), flip);
    __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi16(c, c), wCentre);
    __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi16(c, c), wCentre);
    for (int32_t t = 1; t <= r; ++t) {
      const auto [pa, pb] = tapPair(t);
      const __m256i wt = _mm256_set1_epi32(static_cast<int32_t>(w[r + t] * 0x10001u));
      const __m256i a =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa + i)), flip);
      const __m256i b =
          _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb + i)), flip);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(a, b), wt));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(a, b), wt));
    }
    lo = _mm256_srli_epi32(_mm256_add_epi32(lo, back), 16);
    hi = _mm256_srli_epi32(_mm256_add_epi32(hi, back), 16);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), _mm256_packus_epi32(lo, hi));
  }
  // The last few samples by the plain sums, which are the same numbers.
  for (; i < n; ++i) {
    uint32_t acc = 32768 + wc * centre[i];
    for (int32_t t = 1; t <= r; ++t) {
      const auto [pa, pb] = tapPair(t);
      acc += w[r + t] * (uint32_t(pa[i]) + pb[i]);
    }
    dst[i] = static_cast<uint16_t>(acc >> 16);
  }
}

}  // namespace

void BlurWordLineByMaddAVX2(const uint16_t* s, uint16_t* d, int32_t n, int32_t step,
                            const uint32_t* w, int32_t taps, uint32_t*) {
  const int32_t r = taps / 2;
  const uint16_t* c = s + int64_t(r) * step;
  WordsByMadd(
      [c, step](int32_t t) {
        return std::pair<const uint16_t*, const uint16_t*>(c - int64_t(t) * step,
                                                           c + int64_t(t) * step);
      },
      c, d, n, w, r);
}

void BlurWordRowsByMaddAVX2(const uint16_t* const* rows, uint16_t* d, int32_t n, const uint32_t* w,
                            int32_t taps, uint32_t*) {
  const int32_t r = taps / 2;
  WordsByMadd(
      [rows, r](int32_t t) {
        return std::pair<const uint16_t*, const uint16_t*>(rows[r - t], rows[r + t]);
      },
      rows[r], d, n, w, r);
}

}  // namespace lmblur

#endif
