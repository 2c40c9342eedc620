// The filtered resampling's row kernels built for AVX2 (this file's compile
// flags): the template rows, and the 8-bit rows in intrinsics.
#include "imaging/proc/resample_filtered_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

LM_RESAMPLE_ROWS(template, lmvAVX2);

namespace {

using TRows8 = TResampleRows<lmvAVX2, TLMResampleFormat<uint8_t, 1, int32_t, int32_t, 7, 21, 255>>;

// Eight samples from each of two rows, as (a0, b0, a1, b1, ...) in 16 bits,
// multiplied by the weight pair and added to acc.
inline __m256i MulAddPair(__m128i ab, __m256i w, __m256i acc) {
  return _mm256_add_epi32(acc, _mm256_madd_epi16(_mm256_cvtepu8_epi16(ab), w));
}

}  // namespace

void LMResampleVRow8AVX2(const uint8_t* const* rows, const int32_t* wt, int32_t cnt, int32_t* out,
                         int32_t n, int32_t* a) {
  for (int32_t k = 0; k < cnt; ++k)
    if (wt[k] < -32768 || wt[k] > 32767) {
      TRows8::VRow(rows, wt, cnt, out, n, a);
      return;
    }
  const __m256i round = _mm256_set1_epi32(1 << 6);
  // Blocks of 64 samples (eight sums of eight) across all rows, the last
  // one or two of 32.
  int32_t i = 0;
  for (; i + 32 <= n; i += 64) {
    const bool full = i + 64 <= n;
    __m256i s[8];
    for (__m256i& v : s) v = _mm256_setzero_si256();
    for (int32_t k = 0; k < cnt; k += 2) {
      // An odd last row pairs with itself at weight 0.
      const bool pair = k + 1 < cnt;
      const uint8_t* r0 = rows[k] + i;
      const uint8_t* r1 = pair ? rows[k + 1] + i : r0;
      const uint32_t w1 = pair ? static_cast<uint32_t>(wt[k + 1]) : 0u;
      const __m256i w = _mm256_set1_epi32(
          static_cast<int32_t>((static_cast<uint32_t>(wt[k]) & 0xFFFFu) | (w1 << 16)));
      for (int h = 0; h < (full ? 4 : 2); ++h) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + 16 * h));
        const __m128i y = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + 16 * h));
        s[2 * h] = MulAddPair(_mm_unpacklo_epi8(x, y), w, s[2 * h]);
        s[2 * h + 1] = MulAddPair(_mm_unpackhi_epi8(x, y), w, s[2 * h + 1]);
      }
    }
    __m256i* o = reinterpret_cast<__m256i*>(out + i);
    for (int v = 0; v < (full ? 8 : 4); ++v)
      _mm256_storeu_si256(o + v, _mm256_srai_epi32(_mm256_add_epi32(s[v], round), 7));
    if (!full) i -= 32;
  }
  for (; i < n; ++i) {
    int32_t s = 0;
    for (int32_t k = 0; k < cnt; ++k) s += static_cast<int32_t>(rows[k][i]) * wt[k];
    out[i] = (s + (1 << 6)) >> 7;
  }
}

template <int C>
void LMResampleHRow8AVX2(const int32_t* src, uint8_t* dst, const TLMContribs& c) {
  constexpr int32_t kStep = LMResampleTapStep(C);
  const int32_t w = c.size, taps = c.wideTaps;
  alignas(32) int32_t lanes[24];
  for (int32_t x = 0; x < w; ++x) {
    const int32_t* p = src + static_cast<int64_t>(c.first[x]) * C;
    const int32_t* wt = c.wide + static_cast<int64_t>(x) * taps * C;
    const int32_t end = (c.count[x] + kStep - 1) / kStep * kStep * C;
    int32_t a[C];
    if constexpr (C == 3) {
      // Eight taps are three vectors; lane e of them holds channel e mod 3.
      __m256i v0 = _mm256_setzero_si256(), v1 = v0, v2 = v0;
      for (int32_t t = 0; t < end; t += 24) {
        v0 = _mm256_add_epi32(
            v0, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + t)),
                                   _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + t))));
        v1 = _mm256_add_epi32(
            v1,
            _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + t + 8)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + t + 8))));
        v2 = _mm256_add_epi32(
            v2,
            _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + t + 16)),
                               _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + t + 16))));
      }
      // Halves of the same channel order: v0 low and v1 high are 0 1 2 0,
      // v0 high and v2 low 1 2 0 1, v1 low and v2 high 2 0 1 2.
      const __m128i P = _mm_add_epi32(_mm256_castsi256_si128(v0), _mm256_extracti128_si256(v1, 1));
      const __m128i Q = _mm_add_epi32(_mm256_extracti128_si256(v0, 1), _mm256_castsi256_si128(v2));
      const __m128i R = _mm_add_epi32(_mm256_castsi256_si128(v1), _mm256_extracti128_si256(v2, 1));
      // Lanes 0..2 of P, Q (2, 0, 1) and R (1, 2, 0) are channels 0..2; the
      // fourth lanes (channels 0, 1, 2) come on top.
      __m128i sum = _mm_add_epi32(P, _mm_shuffle_epi32(Q, _MM_SHUFFLE(3, 1, 0, 2)));
      sum = _mm_add_epi32(sum, _mm_shuffle_epi32(R, _MM_SHUFFLE(3, 0, 2, 1)));
      const __m128 pq = _mm_castsi128_ps(_mm_unpackhi_epi32(P, Q));  // P2 Q2 P3 Q3
      const __m128i fourth =
          _mm_castps_si128(_mm_shuffle_ps(pq, _mm_castsi128_ps(R), _MM_SHUFFLE(3, 3, 3, 2)));
      sum = _mm_add_epi32(sum, fourth);
      _mm_store_si128(reinterpret_cast<__m128i*>(lanes), sum);
      a[0] = lanes[0];
      a[1] = lanes[1];
      a[2] = lanes[2];
    } else {
      // C = 1: eight taps a vector; C = 4: two.
      __m256i v = _mm256_setzero_si256();
      for (int32_t t = 0; t < end; t += 8)
        v = _mm256_add_epi32(
            v, _mm256_mullo_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + t)),
                                  _mm256_loadu_si256(reinterpret_cast<const __m256i*>(wt + t))));
      _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), v);
      for (int ch = 0; ch < C; ++ch) {
        int32_t s = 0;
        for (int m = ch; m < 8; m += C) s += lanes[m];
        a[ch] = s;
      }
    }
    for (int ch = 0; ch < C; ++ch) {
      const int32_t v = (a[ch] + (1 << 20)) >> 21;
      dst[x * C + ch] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
  }
}

template void LMResampleHRow8AVX2<1>(const int32_t*, uint8_t*, const TLMContribs&);
template void LMResampleHRow8AVX2<3>(const int32_t*, uint8_t*, const TLMContribs&);
template void LMResampleHRow8AVX2<4>(const int32_t*, uint8_t*, const TLMContribs&);
#endif
