// AutoEnhance3's kernels built for AVX2 (this file's compile flags): the
// filters, and the luma and colour steps on 16 pixels at a time in
// intrinsics (channel planes by byte shuffles, the tables by gathers).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/buffer/lmcpu.h"

#if LM_VECTOR_X86
#include <immintrin.h>

#include <array>

#include "imaging/proc/auto_enhance_kernels.h"

namespace {

// Byte shuffles between 16 BGR pixels (48 bytes in three registers) and
// their channel planes: kSplit[ch][k] picks channel ch's bytes out of
// register k, kJoin[k][ch] puts channel ch's bytes into register k; -1 (bit
// 7) gives 0.
struct TShuffles {
  alignas(16) int8_t split[3][3][16];
  alignas(16) int8_t join[3][3][16];
};
constexpr TShuffles MakeShuffles() {
  TShuffles s{};
  for (int ch = 0; ch < 3; ++ch)
    for (int k = 0; k < 3; ++k)
      for (int j = 0; j < 16; ++j) {
        const int p = 3 * j + ch;  // byte of pixel j's channel ch
        s.split[ch][k][j] = static_cast<int8_t>(p / 16 == k ? p % 16 : -1);
        const int q = 16 * k + j;  // byte j of register k
        s.join[k][ch][j] = static_cast<int8_t>(q % 3 == ch ? q / 3 : -1);
      }
  return s;
}
alignas(16) constexpr TShuffles kShuffles = MakeShuffles();

LM_INLINE __m128i Mask(const int8_t* m) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(m));
}

// The channel planes of 16 BGR pixels.
LM_INLINE void Split16(const uint8_t* px, __m128i* plane) {
  const __m128i in[3] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(px)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 16)),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(px + 32))};
  for (int ch = 0; ch < 3; ++ch)
    plane[ch] = _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(in[0], Mask(kShuffles.split[ch][0])),
                                          _mm_shuffle_epi8(in[1], Mask(kShuffles.split[ch][1]))),
                             _mm_shuffle_epi8(in[2], Mask(kShuffles.split[ch][2])));
}

// 16 BGR pixels from their channel planes.
LM_INLINE void Join16(const __m128i* plane, uint8_t* px) {
  for (int k = 0; k < 3; ++k)
    _mm_storeu_si128(
        reinterpret_cast<__m128i*>(px + 16 * k),
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(plane[0], Mask(kShuffles.join[k][0])),
                                  _mm_shuffle_epi8(plane[1], Mask(kShuffles.join[k][1]))),
                     _mm_shuffle_epi8(plane[2], Mask(kShuffles.join[k][2]))));
}

// Four groups of four integers 0..255 as 16 bytes.
LM_INLINE __m128i Pack16(const __m128i* v) {
  return _mm_packus_epi16(_mm_packs_epi32(v[0], v[1]), _mm_packs_epi32(v[2], v[3]));
}

// The widened bytes 4j..4j+3 of a 16-byte plane.
template <int j>
LM_INLINE __m256d Widen(__m128i plane) {
  return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_srli_si128(plane, 4 * j)));
}

// clamp(trunc(v), 0, 255), NaN giving 0, as TruncClampByte: the minimum
// answers v itself when v is a NaN, which like every value out of range
// converts to INT_MIN and so ends at 0.
LM_INLINE __m128i TruncClamp4(__m256d v) {
  return _mm_max_epi32(_mm256_cvttpd_epi32(_mm256_min_pd(_mm256_set1_pd(255), v)),
                       _mm_setzero_si128());
}

// clamp(round(v), 0, 255) with ties to even (the default rounding), NaN
// giving 0, as RoundClampByte (255 being whole, rounding and the upper
// clamp commute).
LM_INLINE __m128i RoundClamp4(__m256d v) {
  return _mm_max_epi32(_mm256_cvtpd_epi32(_mm256_min_pd(_mm256_set1_pd(255), v)),
                       _mm_setzero_si128());
}

LM_INLINE __m256d MulC(double c, __m256d v) { return _mm256_mul_pd(_mm256_set1_pd(c), v); }

// The lumas of 16 pixels from their channel planes, as bytes and in v.
LM_INLINE __m128i Luma16(const __m128i* plane, __m128i* v) {
  auto one = [&](auto jc) {
    constexpr int j = decltype(jc)::value;
    const __m256d b = Widen<j>(plane[0]), g = Widen<j>(plane[1]), r = Widen<j>(plane[2]);
    const __m256d d = _mm256_add_pd(_mm256_add_pd(MulC(0.299, r), MulC(0.587, g)), MulC(0.114, b));
    // The weights add up to 1, so d is never negative nor much above 255.
    v[j] = _mm_min_epi32(_mm256_cvttpd_epi32(d), _mm_set1_epi32(255));
  };
  one(std::integral_constant<int, 0>{});
  one(std::integral_constant<int, 1>{});
  one(std::integral_constant<int, 2>{});
  one(std::integral_constant<int, 3>{});
  return Pack16(v);
}

// LumaRow() and LumRow() of whole groups of 16 pixels (lum nullptr: LumaRow()
// alone); answers how many pixels it did, adding their lumas to sum.
int32_t LumaRowAvx2(const uint8_t* px, uint8_t* y, float* lum, int32_t n, int64_t& sum) {
  __m128i total = _mm_setzero_si128();
  int32_t x = 0;
  for (; x + 16 <= n; x += 16, px += 48) {
    __m128i plane[3], v[4];
    Split16(px, plane);
    const __m128i bytes = Luma16(plane, v);
    if (lum)
      for (int j = 0; j < 4; ++j)
        _mm_storeu_ps(lum + x + 4 * j, _mm256_cvtpd_ps(MulC(1.0 / 255, _mm256_cvtepi32_pd(v[j]))));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(y + x), bytes);
    total = _mm_add_epi64(total, _mm_sad_epu8(bytes, _mm_setzero_si128()));
  }
  sum += _mm_cvtsi128_si64(total) + _mm_extract_epi64(total, 1);
  return x;
}

// 8 lookups at once in a table of 256 integers.
LM_INLINE __m256i Gather(const int32_t* table, __m256i idx) {
  return _mm256_i32gather_epi32(table, idx, 4);
}

// Integers 4h..4h+3 of v as doubles.
template <int h>
LM_INLINE __m256d Half(__m256i v) {
  return _mm256_cvtepi32_pd(h == 0 ? _mm256_castsi256_si128(v) : _mm256_extracti128_si256(v, 1));
}

// Bytes 8h..8h+7 of a 16-byte plane as integers.
template <int h>
LM_INLINE __m256i Bytes8(__m128i plane) {
  return _mm256_cvtepu8_epi32(h == 0 ? plane : _mm_srli_si128(plane, 8));
}

// ColourChunk() on exactly kStrip pixels, 16 at a time, their lumas formed
// on the way.
void ColourStripAvx2(uint8_t* px, const float* r1, const float* s, const TTables& t, double e) {
  static_assert(kStrip % 16 == 0);
  const __m256d ve = _mm256_set1_pd(e);
  for (int x = 0; x < kStrip; x += 16) {
    __m128i plane[3];
    Split16(px + 3 * x, plane);
    __m128i lumas[4];
    const __m128i l16 = Luma16(plane, lumas);
    __m128i o[3][4];
    auto eight = [&](auto hc) {
      constexpr int h = decltype(hc)::value;
      const __m256i d = Gather(t.D32, Bytes8<h>(l16));
      __m256i E[3];
      for (int c = 0; c < 3; ++c) E[c] = Gather(t.E32, Bytes8<h>(plane[c]));
      __m128i q[3][2];
      auto four = [&](auto jc) {
        constexpr int j = decltype(jc)::value;
        const float* at = r1 + x + 8 * h + 4 * j;
        const __m256d X = _mm256_cvtps_pd(_mm_loadu_ps(at));
        const __m256d S = _mm256_cvtps_pd(_mm_loadu_ps(s + (at - r1)));
        const __m256d den = _mm256_add_pd(X, S);
        const __m256d a = _mm256_cvtps_pd(_mm256_cvtpd_ps(
            _mm256_div_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_set1_pd(1.0), S), X), den)));
        const __m256d r2 = _mm256_and_pd(_mm256_cmp_pd(den, _mm256_setzero_pd(), _CMP_GT_OQ), a);
        const __m256d k = _mm256_div_pd(MulC(255.0, r2), Half<j>(d));
        for (int c = 0; c < 3; ++c) q[c][j] = TruncClamp4(_mm256_mul_pd(Half<j>(E[c]), k));
      };
      four(std::integral_constant<int, 0>{});
      four(std::integral_constant<int, 1>{});
      __m256i G[3];
      for (int c = 0; c < 3; ++c) G[c] = Gather(t.G32, _mm256_set_m128i(q[c][1], q[c][0]));
      // Saturation.
      auto sat = [&](auto jc) {
        constexpr int j = decltype(jc)::value;
        const __m256d b = Half<j>(G[0]), g = Half<j>(G[1]), r = Half<j>(G[2]);
        // The products and partial sums that the three channels share, formed
        // once: -0.3 r is -(0.3 r), (-x) + y is y - x and (-x) - y is -(x + y),
        // all exactly, rounding to nearest being symmetric.
        const __m256d r3 = MulC(0.3, r), g59 = MulC(0.59, g), b11 = MulC(0.11, b);
        const __m256d rg = _mm256_add_pd(r3, g59);
        const __m256d l = _mm256_add_pd(rg, b11);
        const __m256d dr = _mm256_sub_pd(_mm256_sub_pd(MulC(0.7, r), g59), b11);
        const __m256d dg = _mm256_sub_pd(_mm256_sub_pd(MulC(0.41, g), r3), b11);
        const __m256d db = _mm256_sub_pd(MulC(0.89, b), rg);
        o[2][2 * h + j] = RoundClamp4(_mm256_add_pd(l, _mm256_mul_pd(ve, dr)));
        o[1][2 * h + j] = RoundClamp4(_mm256_add_pd(l, _mm256_mul_pd(ve, dg)));
        o[0][2 * h + j] = RoundClamp4(_mm256_add_pd(l, _mm256_mul_pd(ve, db)));
      };
      sat(std::integral_constant<int, 0>{});
      sat(std::integral_constant<int, 1>{});
    };
    eight(std::integral_constant<int, 0>{});
    eight(std::integral_constant<int, 1>{});
    const __m128i planes[3] = {Pack16(o[0]), Pack16(o[1]), Pack16(o[2])};
    Join16(planes, px + 3 * x);
  }
}

}  // namespace

#define LM_AE_AVX2_STEPS 1
#include "imaging/proc/auto_enhance_filters.h"

const lmae::TKernels& lmae::KernelsAVX2() { return kLevelKernels; }
#endif
