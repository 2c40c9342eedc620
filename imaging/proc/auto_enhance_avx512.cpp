// AutoEnhance3's kernels built for AVX-512 (this file's compile flags): the
// filters, which widen floats through intrinsics here, and the luma and
// colour steps in VBMI byte permutes.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/buffer/lmcpu.h"

#if LM_VECTOR_X86
#include <immintrin.h>

#include "imaging/proc/auto_enhance_kernels.h"

namespace {

// 64 lookups at once in a 256-byte table held in four registers.
inline __m512i LookupBytes(const __m512i* t, __m512i idx) {
  const __m512i lo = _mm512_permutex2var_epi8(t[0], idx, t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t[2], idx, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// Bytes 8j..8j+7 of v as doubles; with j constant the widening of each 16
// bytes is shared by the two calls that need it.
inline __m512d BytesToDoubles(__m512i v, int j) {
  const __m512i w =
      _mm512_cvtepu8_epi32(j < 2 ? _mm512_castsi512_si128(v) : _mm512_extracti32x4_epi32(v, 1));
  return _mm512_cvtepi32_pd(j % 2 == 0 ? _mm512_castsi512_si256(w)
                                       : _mm512_extracti64x4_epi64(w, 1));
}

// Four vectors of eight integers 0..255 as 32 bytes (the low half of the result).
inline __m512i PackBytes(const __m256i* v) {
  const __m128i a = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[0]), v[1], 1));
  const __m128i b = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[2]), v[3], 1));
  return _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
}

// clamp(trunc(v), 0, 255), NaN giving 0, as TruncClampByte: the minimum
// answers v itself when v is a NaN, which like every value out of range
// converts to INT_MIN and so ends at 0.
inline __m256i TruncClamp8(__m512d v) {
  return _mm256_max_epi32(_mm512_cvttpd_epi32(_mm512_min_pd(_mm512_set1_pd(255), v)),
                          _mm256_setzero_si256());
}

// clamp(round(v), 0, 255) with ties to even, NaN giving 0, as RoundClampByte
// (255 being whole, rounding and the upper clamp commute).
inline __m256i RoundClamp8(__m512d v) {
  return _mm256_max_epi32(_mm512_cvt_roundpd_epi32(_mm512_min_pd(_mm512_set1_pd(255), v),
                                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                          _mm256_setzero_si256());
}

inline __m512d MulC(double c, __m512d v) { return _mm512_mul_pd(_mm512_set1_pd(c), v); }

// The channel planes of 32 BGR pixels (the low halves of the results).
inline void Planes32(const uint8_t* px, __m512i* plane) {
  alignas(64) static constexpr uint8_t kPlane[3][64] = {
      {0,  3,  6,  9,  12, 15, 18, 21, 24, 27, 30, 33, 36, 39, 42, 45,
       48, 51, 54, 57, 60, 63, 66, 69, 72, 75, 78, 81, 84, 87, 90, 93},
      {1,  4,  7,  10, 13, 16, 19, 22, 25, 28, 31, 34, 37, 40, 43, 46,
       49, 52, 55, 58, 61, 64, 67, 70, 73, 76, 79, 82, 85, 88, 91, 94},
      {2,  5,  8,  11, 14, 17, 20, 23, 26, 29, 32, 35, 38, 41, 44, 47,
       50, 53, 56, 59, 62, 65, 68, 71, 74, 77, 80, 83, 86, 89, 92, 95}};
  const __m512i in0 = _mm512_loadu_si512(px);
  const __m512i in1 =
      _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(px + 64)));
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c)
    plane[c] = _mm512_permutex2var_epi8(in0, _mm512_load_si512(kPlane[c]), in1);
}

// LumaRow() and LumRow() of whole groups of 32 pixels (lum nullptr: LumaRow()
// alone); answers how many pixels it did, adding their lumas to sum.
int32_t LumaRowVbmi(const uint8_t* px, uint8_t* y, float* lum, int32_t n, int64_t& sum) {
  __m512i total = _mm512_setzero_si512();
  int32_t x = 0;
  for (; x + kStrip <= n; x += kStrip, px += 3 * kStrip) {
    __m512i plane[3];
    Planes32(px, plane);
    __m256i v[4];
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
      const __m512d b = BytesToDoubles(plane[0], j), g = BytesToDoubles(plane[1], j),
                    r = BytesToDoubles(plane[2], j);
      const __m512d d = _mm512_add_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(0.299), r),
                                                    _mm512_mul_pd(_mm512_set1_pd(0.587), g)),
                                      _mm512_mul_pd(_mm512_set1_pd(0.114), b));
      // The weights add up to 1, so d is never negative nor much above 255.
      v[j] = _mm256_min_epi32(_mm512_cvttpd_epi32(d), _mm256_set1_epi32(255));
      total = _mm512_add_epi64(total, _mm512_cvtepi32_epi64(v[j]));
      if (lum)
        _mm256_storeu_ps(
            lum + x + 8 * j,
            _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(v[j]), _mm512_set1_pd(1.0 / 255))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm512_castsi512_si256(PackBytes(v)));
  }
  sum += _mm512_reduce_add_epi64(total);
  return x;
}

// ColourChunk() on exactly kStrip pixels.
void ColourStripVbmi(uint8_t* px, const float* r1, const float* s, const uint8_t* luma,
                     const TTables& t, double e) {
  static_assert(kStrip == 32);
  __m512i tE[4], tD[4], tG[4];
#pragma GCC unroll 4
  for (int i = 0; i < 4; ++i) {
    tE[i] = _mm512_load_si512(t.E8 + 64 * i);
    tD[i] = _mm512_load_si512(t.D8 + 64 * i);
    tG[i] = _mm512_load_si512(t.G + 64 * i);
  }
  // Channel planes of the 32 BGR pixels.
  __m512i plane[3];
  Planes32(px, plane);
  __m512i ec[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) ec[c] = LookupBytes(tE, plane[c]);
  const __m512i d = LookupBytes(
      tD, _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(luma))));
  __m256i q[3][4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const __m512d X = _mm512_cvtps_pd(_mm256_loadu_ps(r1 + 8 * j));
    const __m512d S = _mm512_cvtps_pd(_mm256_loadu_ps(s + 8 * j));
    const __m512d den = _mm512_add_pd(X, S);
    const __m512d a = _mm512_cvtps_pd(_mm512_cvtpd_ps(
        _mm512_div_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_set1_pd(1.0), S), X), den)));
    const __m512d r2 =
        _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(den, _mm512_setzero_pd(), _CMP_GT_OQ), a);
    const __m512d k = _mm512_div_pd(_mm512_mul_pd(_mm512_set1_pd(255.0), r2), BytesToDoubles(d, j));
#pragma GCC unroll 3
    for (int c = 0; c < 3; ++c) q[c][j] = TruncClamp8(_mm512_mul_pd(BytesToDoubles(ec[c], j), k));
  }
  __m512i gc[3];
#pragma GCC unroll 3
  for (int c = 0; c < 3; ++c) gc[c] = LookupBytes(tG, PackBytes(q[c]));
  // Saturation.
  const __m512d ve = _mm512_set1_pd(e);
  __m256i o[3][4];
#pragma GCC unroll 4
  for (int j = 0; j < 4; ++j) {
    const __m512d b = BytesToDoubles(gc[0], j), g = BytesToDoubles(gc[1], j),
                  r = BytesToDoubles(gc[2], j);
    // The products and partial sums that the three channels share, formed
    // once: -0.3 r is -(0.3 r), (-x) + y is y - x and (-x) - y is -(x + y),
    // all exactly, rounding to nearest being symmetric.
    const __m512d r3 = MulC(0.3, r), g59 = MulC(0.59, g), b11 = MulC(0.11, b);
    const __m512d rg = _mm512_add_pd(r3, g59);
    const __m512d l = _mm512_add_pd(rg, b11);
    const __m512d dr = _mm512_sub_pd(_mm512_sub_pd(MulC(0.7, r), g59), b11);
    const __m512d dg = _mm512_sub_pd(_mm512_sub_pd(MulC(0.41, g), r3), b11);
    const __m512d db = _mm512_sub_pd(MulC(0.89, b), rg);
    o[2][j] = RoundClamp8(_mm512_add_pd(l, _mm512_mul_pd(ve, dr)));
    o[1][j] = RoundClamp8(_mm512_add_pd(l, _mm512_mul_pd(ve, dg)));
    o[0][j] = RoundClamp8(_mm512_add_pd(l, _mm512_mul_pd(ve, db)));
  }
  // Back to BGR pixels: blue and green in one register, red in the other.
  const __m512i bg =
      _mm512_inserti64x4(PackBytes(o[0]), _mm512_castsi512_si256(PackBytes(o[1])), 1);
  const __m512i rr = PackBytes(o[2]);
  alignas(64) static constexpr uint8_t kPixel[2][64] = {
      {0,  32, 64, 1,  33, 65, 2,  34, 66, 3,  35, 67, 4,  36, 68, 5,  37, 69, 6,  38, 70, 7,
       39, 71, 8,  40, 72, 9,  41, 73, 10, 42, 74, 11, 43, 75, 12, 44, 76, 13, 45, 77, 14, 46,
       78, 15, 47, 79, 16, 48, 80, 17, 49, 81, 18, 50, 82, 19, 51, 83, 20, 52, 84, 21},
      {53, 85, 22, 54, 86, 23, 55, 87, 24, 56, 88, 25, 57, 89, 26, 58,
       90, 27, 59, 91, 28, 60, 92, 29, 61, 93, 30, 62, 94, 31, 63, 95}};
  _mm512_storeu_si512(px, _mm512_permutex2var_epi8(bg, _mm512_load_si512(kPixel[0]), rr));
  _mm256_storeu_si256(
      reinterpret_cast<__m256i*>(px + 64),
      _mm512_castsi512_si256(_mm512_permutex2var_epi8(bg, _mm512_load_si512(kPixel[1]), rr)));
}

}  // namespace

#include "imaging/proc/auto_enhance_filters.h"

const lmae::TKernels& lmae::KernelsAVX512() { return kLevelKernels; }

#endif
