// Floating-point exceptions are masked throughout the imaging layer, so no
// operation can trap; telling the compiler lets it vectorise the selects of
// the per-pixel loops. Values and rounding stay exactly IEEE.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/proc/auto_enhance.h"

#include <sys/mman.h>

#include "imaging/proc/auto_enhance_sum.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"

// The filter loops are plain IEEE double arithmetic; wider vectors change
// nothing in the results, only the speed.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LM_SIMD_CLONES __attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#else
#define LM_SIMD_CLONES
#endif
#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12 warns about the AVX-512 intrinsics' own undefined operands.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

constexpr int32_t kMargin = kLMAutoEnhanceMargin;
constexpr int kLanes = 16;  // rows the horizontal pass filters side by side
// The vertical passes go down and back up one strip of kStrip columns at a
// time, with the filter states in registers; a strip's rows stay in the
// core's own cache between the two halves.
constexpr int32_t kStrip = 32;
constexpr int kStripVecs = kStrip / 8;
constexpr int kStripAhead = 12;  // rows the strips prefetch ahead

// JPEG/JFIF luma of a BGR pixel, truncated.
inline int32_t Luma(const uint8_t* px) {
  double y = 0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0];
  int32_t v = TruncToInt(y);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

// (1 + S) X / (X + S) where X + S > 0, else 0. The quotient is formed for
// every pixel so that the loops vectorise; where it is not used it may be a
// NaN, which floating-point exceptions being masked makes harmless.
inline float Adapt(float x, float s) {
  const double X = x, S = s;
  const double den = X + S;
  const float a = static_cast<float>((1.0 + S) * X / den);
  return den > 0 ? a : 0.0f;
}

// Round to nearest, ties to even, as nearbyint under the default rounding
// mode (adding 2^52 leaves no fraction bits), written so that loops over it
// vectorise.
inline double RoundEven(double v) {
  const double two52 = 4503599627370496.0;
  const double a = std::fabs(v);
  return a < two52 ? std::copysign((a + two52) - two52, v) : v;
}

// clamp(round(v), 0, 255); NaN gives 0.
inline int32_t RoundClampByte(double v) {
  double r = RoundEven(v);
  r = r > 255 ? 255 : r;
  r = r < 0 ? 0 : r;
  return TruncToInt(r);
}

// clamp(trunc(v), 0, 255); NaN gives 0.
inline int32_t TruncClampByte(double v) {
  v = v > 255 ? 255 : v;
  v = v < 0 ? 0 : v;
  return TruncToInt(v);
}

constexpr int32_t kChunk = 64;  // pixels the colour and saturation loops take at once

// Saturation scaling of n <= kChunk pixels held as separate channel planes
// (values 0..255), written back as bytes into BGR pixels.
LM_SIMD_CLONES
void SaturatePlanes(const int32_t* B, const int32_t* G, const int32_t* R, int32_t n, double e,
                    uint8_t* px) {
  int32_t ob[kChunk], og[kChunk], orr[kChunk];
  for (int32_t c = 0; c < n; ++c) {
    const double b = B[c], g = G[c], r = R[c];
    const double l = 0.3 * r + 0.59 * g + 0.11 * b;
    orr[c] = RoundClampByte(l + e * (0.7 * r - 0.59 * g - 0.11 * b));
    og[c] = RoundClampByte(l + e * (-0.3 * r + 0.41 * g - 0.11 * b));
    ob[c] = RoundClampByte(l + e * (-0.3 * r - 0.59 * g + 0.89 * b));
  }
  for (int32_t c = 0; c < n; ++c, px += 3) {
    px[0] = static_cast<uint8_t>(ob[c]);
    px[1] = static_cast<uint8_t>(og[c]);
    px[2] = static_cast<uint8_t>(orr[c]);
  }
}

// Lookup tables of one enhancement.
struct TTables {
  float lum[256];               // the luminance image's value for each luma
  double d[256];                // E[trunc(255 L)] for each luma
  double E[256];                // encoding curve
  alignas(64) uint8_t G[256];   // output curve
  alignas(64) uint8_t E8[256];  // E as bytes
  alignas(64) uint8_t D8[256];  // d as bytes
};

// Lumas of n BGR pixels; answers their sum.
LM_SIMD_CLONES
int64_t LumaRow(const uint8_t* px, uint8_t* y, int32_t n) {
  int64_t sum = 0;
  for (int32_t x = 0; x < n; ++x, px += 3) {
    const int32_t v = Luma(px);
    y[x] = static_cast<uint8_t>(v);
    sum += v;
  }
  return sum;
}

// The luminance image's values of n lumas, as the lum table has them.
LM_SIMD_CLONES
void LumRow(const uint8_t* l, float* out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) out[x] = static_cast<float>(l[x] * (1.0 / 255));
}

// R2 = adaptation of R1 by S2, then the colour of n pixels put back onto R2
// and their saturation scaled by e.
LM_SIMD_CLONES
void ColourChunk(uint8_t* px, const float* r1, const float* s, const uint8_t* luma, int32_t n,
                 const TTables& t, double e) {
  double d[kChunk], eb[kChunk], eg[kChunk], er[kChunk];
  int32_t ib[kChunk], ig[kChunk], ir[kChunk];
  for (int32_t c = 0; c < n; ++c) {
    d[c] = t.d[luma[c]];
    eb[c] = t.E[px[3 * c]];
    eg[c] = t.E[px[3 * c + 1]];
    er[c] = t.E[px[3 * c + 2]];
  }
  for (int32_t c = 0; c < n; ++c) {
    const double k = 255.0 * static_cast<double>(Adapt(r1[c], s[c])) / d[c];
    ib[c] = TruncClampByte(eb[c] * k);
    ig[c] = TruncClampByte(eg[c] * k);
    ir[c] = TruncClampByte(er[c] * k);
  }
  for (int32_t c = 0; c < n; ++c) {
    ib[c] = t.G[ib[c]];
    ig[c] = t.G[ig[c]];
    ir[c] = t.G[ir[c]];
  }
  SaturatePlanes(ib, ig, ir, n, e, px);
}

double LevelOffset(double sum, int32_t w, int32_t h) {
  return 0.5 * sum / static_cast<double>(static_cast<int64_t>(w - 1) * (h - 1));
}

// A working block straight from the kernel, asked to back it with huge
// pages: faulting in a fresh block of this size page by page costs as much
// as a pass over it.
class TBlock {
 public:
  TBlock() = default;
  TBlock(const TBlock&) = delete;
  TBlock& operator=(const TBlock&) = delete;
  ~TBlock() { Release(); }
  void* Allocate(int64_t bytes) {
    Release();
    constexpr int64_t kHuge = int64_t{1} << 21;
    int64_t size = 0;
    if (bytes <= 0 || !LMCheckedMul((bytes + kHuge - 1) / kHuge, kHuge, size))
      throw std::bad_alloc();
    void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
    madvise(p, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
    data_ = p;
    size_ = size;
    return p;
  }
  void Release() {
    if (data_) munmap(data_, static_cast<size_t>(size_));
    data_ = nullptr;
    size_ = 0;
  }

 private:
  void* data_ = nullptr;
  int64_t size_ = 0;
};

// A float working image, rows 64-byte aligned and padded to whole strips.
struct TFloatImage {
  TBlock block;
  float* data = nullptr;
  int64_t stride = 0;
  float* Row(int64_t y) const { return data + y * stride; }
  void Allocate(int32_t w, int32_t h) {
    stride = (static_cast<int64_t>(w) + kStrip - 1) / kStrip * kStrip;
    int64_t n = 0, bytes = 0;
    if (!LMCheckedMul(stride, h, n) || !LMCheckedMul(n, 4, bytes)) throw std::bad_alloc();
    data = static_cast<float*>(block.Allocate(bytes));
  }
};

typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

#define LM_INLINE inline __attribute__((always_inline))

// Where a strip's lumas come from: the picture's luma rows, read in place
// inside the picture and through a zero-padded copy at its edges (margin
// columns and rows, and columns past the image, count as luma 0).
struct TLumaSource {
  const uint8_t* luma;  // W x H
  int32_t W, H;
  // The kStrip lumas of image row y from image column c0.
  LM_INLINE const uint8_t* Row(int64_t y, int32_t c0, uint8_t* pad) const {
    const int32_t x0 = c0 - kMargin;
    if (y < H && x0 >= 0 && x0 + kStrip <= W) return luma + y * W + x0;
    std::memset(pad, 0, kStrip);
    if (y < H) {
      const int32_t a = std::max(0, x0), b = std::min(W, x0 + kStrip);
      if (a < b) std::memcpy(pad + (a - x0), luma + y * W + a, static_cast<size_t>(b - a));
    }
    return pad;
  }
  LM_INLINE void Prefetch(int64_t y, int32_t c0) const {
    const int32_t x0 = std::max(0, c0 - kMargin);
    if (y < H && x0 < W) {
      __builtin_prefetch(luma + y * W + x0);
      __builtin_prefetch(luma + y * W + std::min(W - 1, x0 + kStrip - 1));
    }
  }
};

// Rough totals of R1 over one strip, per block of the ordered sum (see
// TLMOrderedSum), with whether all its values there are finite and >= 0.
struct TStripRough {
  double* sum;
  uint8_t* ok;
  int32_t valid;  // columns of the strip inside the image
};

#if defined(__GNUC__) && defined(__x86_64__)
#define LM_HAVE_VBMI_COLOUR 1
#define LM_VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// 64 lookups at once in a 256-byte table held in four registers.
LM_VBMI inline __m512i LookupBytes(const __m512i* t, __m512i idx) {
  const __m512i lo = _mm512_permutex2var_epi8(t[0], idx, t[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t[2], idx, t[3]);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// Bytes 8j..8j+7 of v as doubles; with j constant the widening of each 16
// bytes is shared by the two calls that need it.
LM_VBMI inline __m512d BytesToDoubles(__m512i v, int j) {
  const __m512i w =
      _mm512_cvtepu8_epi32(j < 2 ? _mm512_castsi512_si128(v) : _mm512_extracti32x4_epi32(v, 1));
  return _mm512_cvtepi32_pd(j % 2 == 0 ? _mm512_castsi512_si256(w)
                                       : _mm512_extracti64x4_epi64(w, 1));
}

// Four vectors of eight integers 0..255 as 32 bytes (the low half of the result).
LM_VBMI inline __m512i PackBytes(const __m256i* v) {
  const __m128i a = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[0]), v[1], 1));
  const __m128i b = _mm512_cvtepi32_epi8(_mm512_inserti64x4(_mm512_castsi256_si512(v[2]), v[3], 1));
  return _mm512_castsi256_si512(_mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1));
}

// clamp(trunc(v), 0, 255), NaN giving 0, as TruncClampByte: the minimum
// answers v itself when v is a NaN, which like every value out of range
// converts to INT_MIN and so ends at 0.
LM_VBMI inline __m256i TruncClamp8(__m512d v) {
  return _mm256_max_epi32(_mm512_cvttpd_epi32(_mm512_min_pd(_mm512_set1_pd(255), v)),
                          _mm256_setzero_si256());
}

// clamp(round(v), 0, 255) with ties to even, NaN giving 0, as RoundClampByte
// (255 being whole, rounding and the upper clamp commute).
LM_VBMI inline __m256i RoundClamp8(__m512d v) {
  return _mm256_max_epi32(_mm512_cvt_roundpd_epi32(_mm512_min_pd(_mm512_set1_pd(255), v),
                                                   _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC),
                          _mm256_setzero_si256());
}

LM_VBMI inline __m512d MulC(double c, __m512d v) { return _mm512_mul_pd(_mm512_set1_pd(c), v); }

// The channel planes of 32 BGR pixels (the low halves of the results).
LM_VBMI inline void Planes32(const uint8_t* px, __m512i* plane) {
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

// LumaRow() and LumRow() of whole groups of 32 pixels; answers how many
// pixels it did, adding their lumas to sum.
LM_VBMI int32_t LumaRowVbmi(const uint8_t* px, uint8_t* y, float* lum, int32_t n, int64_t& sum) {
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
      _mm256_storeu_ps(lum + x + 8 * j, _mm512_cvtpd_ps(_mm512_mul_pd(_mm512_cvtepi32_pd(v[j]),
                                                                      _mm512_set1_pd(1.0 / 255))));
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(y + x), _mm512_castsi512_si256(PackBytes(v)));
  }
  sum += _mm512_reduce_add_epi64(total);
  return x;
}

// ColourChunk() on exactly kStrip pixels.
LM_VBMI void ColourStripVbmi(uint8_t* px, const float* r1, const float* s, const uint8_t* luma,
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

bool HaveVbmi() {
  static const bool have = __builtin_cpu_supports("avx512vbmi") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  return have;
}
#endif

// Where the colour step writes: the picture's rows, with the tables.
struct TPictureTarget {
  uint8_t* const* rows;
  const uint8_t* luma;
  int32_t W, H;
  const TTables* t;
  double e;
  bool vbmi;  // ColourStripVbmi may be used
};

// The filter kernels, compiled once for AVX-512 and once for the other
// targets (GCC widens floats to doubles badly in generic vector code, so the
// AVX-512 copy widens through intrinsics).
namespace filters_generic {
#define LM_AE_KERNEL LM_SIMD_CLONES
#include "imaging/proc/auto_enhance_filters.h"
#undef LM_AE_KERNEL
}  // namespace filters_generic

#if defined(LM_HAVE_VBMI_COLOUR) && !defined(__clang__)
#define LM_HAVE_AVX512_FILTERS 1
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vl,avx512dq")
namespace filters_avx512 {
#define LM_AE_KERNEL
#define LM_AE_AVX512 1
#include "imaging/proc/auto_enhance_filters.h"
#undef LM_AE_AVX512
#undef LM_AE_KERNEL
}  // namespace filters_avx512
#pragma GCC pop_options

bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512bw") &&
                           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
  return have;
}
#endif

// Runs filter kernel f from the copy the CPU suits.
#ifdef LM_HAVE_AVX512_FILTERS
#define Filter(f, ...) (avx512_ ? filters_avx512::f(__VA_ARGS__) : filters_generic::f(__VA_ARGS__))
#else
#define Filter(f, ...) filters_generic::f(__VA_ARGS__)
#endif

class TEnhancer {
 public:
  TEnhancer(uint8_t* const* rows, int32_t w, int32_t h, double gamma, int32_t saturation,
            const std::function<void(int64_t)>& onUnits)
      : rows_(rows), W_(w), H_(h), Wp_(w + kMargin), Hp_(h + kMargin), onUnits_(onUnits) {
    for (int i = 0; i < 256; ++i) t_.lum[i] = static_cast<float>(i * (1.0 / 255));
    uint8_t E[256];
    AutoEnhanceCurve(2.2, E);
    E[0] = 1;
    AutoEnhanceCurve(gamma, t_.G);
    for (int i = 0; i < 256; ++i) {
      t_.E[i] = E[i];
      int32_t idx = TruncToInt(255.0 * static_cast<double>(t_.lum[i]));
      t_.d[i] = E[idx < 0 ? 0 : (idx > 255 ? 255 : idx)];
      t_.E8[i] = E[i];
      t_.D8[i] = E[idx < 0 ? 0 : (idx > 255 ? 255 : idx)];
    }
    e_ = saturation / 100.0;
#ifdef LM_HAVE_VBMI_COLOUR
    vbmi_ = HaveVbmi();
#endif
#ifdef LM_HAVE_AVX512_FILTERS
    avx512_ = HaveAvx512();
#endif
  }

  void Run() {
    const int64_t hp = Hp_;
    int64_t unit = 0;
    auto passRows = [&](int p) { return AutoEnhancePassRows(H_, p); };
    // Luminance (kept as lumas) and the first horizontal pass, then its level.
    luma_ = static_cast<uint8_t*>(lumaBlock_.Allocate(static_cast<int64_t>(W_) * H_));
    A_.Allocate(Wp_, Hp_);
    const int64_t bandRows = std::max<int64_t>(kLanes, (hp / 64 + kLanes - 1) / kLanes * kLanes);
    const int64_t rowBands = (hp + bandRows - 1) / bandRows;
    g_ = TLMRecursiveGaussian::ForSigma(3);
    // The level of L: rough block totals from the lumas on the way, then
    // the blocks counted apart (TLMOrderedSum).
    sumL_.Reset(H_, W_);
    lumaRough_.assign(static_cast<size_t>(H_), 0);
    Step(unit, passRows(aepLuminance) + passRows(aepHorizontal1), rowBands, [&](int64_t t) {
      HorizontalBand(nullptr, A_, t * bandRows, std::min(hp, (t + 1) * bandRows));
    });
    for (int64_t b = 0; b < sumL_.Blocks(); ++b) {
      int64_t lumas = 0;
      for (int64_t y = b * TLMOrderedSum::kBlockRows;
           y < std::min<int64_t>(H_, (b + 1) * TLMOrderedSum::kBlockRows); ++y)
        lumas += lumaRough_[y];
      sumL_.SetRough(b, lumas * (1.0 / 255), true);
    }
    sumL_.Plan();
    auto lumRow = [this](int64_t y, float* out) {
      LumRow(LumaRowAt(y), out, W_);
      return static_cast<const float*>(out);
    };
    LMParallelRows(sumL_.Blocks(), 8, [&](int64_t first, int64_t last) {
      auto steps = std::make_unique<TLMOrderedSum::TByteSteps>();
      for (int64_t b = first; b < last; ++b) {
        if (!sumL_.Counted(b)) continue;
        for (int64_t y = b * TLMOrderedSum::kBlockRows;
             y < std::min<int64_t>(H_, (b + 1) * TLMOrderedSum::kBlockRows); ++y)
          sumL_.CountByteRow(b, LumaRowAt(y), t_.lum, *steps);
      }
    });
    const double sumL = sumL_.Finish(lumRow);
    const int64_t strips = (Wp_ + kStrip - 1) / kStrip;
    lastX_.assign(static_cast<size_t>(strips * kStrip), 0.0f);
    const TLumaSource lumas{luma_, W_, H_};
    // Each strip goes down and straight back up while its rows are still in
    // the cache; R1's rough block totals are formed on the way.
    const double offset1 = LevelOffset(sumL, Wp_, Hp_);
    sumR1_.Reset(Hp_, Wp_);
    const int64_t sumBlocks = sumR1_.Blocks();
    std::vector<double> roughR1(static_cast<size_t>(strips * sumBlocks));
    std::vector<uint8_t> okR1(static_cast<size_t>(strips * sumBlocks));
    Step(unit, passRows(aepVertical1Down) + passRows(aepVertical1Up) + passRows(aepAdapt1), strips,
         [&](int64_t b) {
           const int32_t c0 = static_cast<int32_t>(b * kStrip);
           const TStripRough rough{&roughR1[b * sumBlocks], &okR1[b * sumBlocks],
                                   std::min(kStrip, Wp_ - c0)};
           Filter(DownStrip, A_.Row(0) + c0, A_.stride, Hp_, g_, &lastX_[c0]);
           Filter(UpAdaptStrip, A_.Row(0) + c0, A_.stride, Hp_, g_, &lastX_[c0], offset1, lumas, c0,
                  rough);
         });
    for (int64_t k = 0; k < sumBlocks; ++k) {
      double total = 0;
      bool ok = true;
      for (int64_t b = 0; b < strips; ++b) {
        total += roughR1[b * sumBlocks + k];
        ok = ok && okR1[b * sumBlocks + k];
      }
      sumR1_.SetRough(k, total, ok);
    }
    sumR1_.Plan();

    // Second stage: the level of R1, then its horizontal pass.
    B_.Allocate(Wp_, Hp_);
    g_ = TLMRecursiveGaussian::ForSigma(1.5);
    // Its horizontal pass reads R1 row by row, and counts the level's
    // blocks on the way.
    Step(unit, passRows(aepHorizontal2), rowBands, [&](int64_t t) {
      HorizontalBand(&A_, B_, t * bandRows, std::min(hp, (t + 1) * bandRows));
    });
    const double sumR1 =
        sumR1_.Finish([this](int64_t y, float*) { return static_cast<const float*>(A_.Row(y)); });
    const double offset2 = LevelOffset(sumR1, Wp_, Hp_);
    // Down, then up with the second adaptation, colour and saturation in one
    // sweep; the second adaptation's level sum is never used, so it is not
    // formed.
    const TPictureTarget pic{rows_, luma_, W_, H_, &t_, e_, vbmi_};
    Step(unit,
         passRows(aepVertical2Down) + passRows(aepVertical2Up) + passRows(aepAdapt2) +
             passRows(aepColour) + passRows(aepSaturation),
         strips, [&](int64_t b) {
           const int32_t c0 = static_cast<int32_t>(b * kStrip);
           Filter(DownStrip, B_.Row(0) + c0, B_.stride, Hp_, g_, &lastX_[c0]);
           Filter(UpColourStrip, B_.Row(0) + c0, B_.stride, Hp_, g_, &lastX_[c0], offset2,
                  A_.Row(0) + c0, c0, pic);
         });
  }

 private:
  template <typename F>
  void Step(int64_t& unit, int64_t units, int64_t tasks, F&& task) {
    const int64_t start = unit;
    LMParallelRows(
        tasks, 1,
        [&](int64_t first, int64_t last) {
          for (int64_t t = first; t < last; ++t) task(t);
        },
        [&](int64_t done) {
          if (onUnits_) onUnits_(start + units * done / tasks);
        });
    unit = start + units;
  }

  const uint8_t* LumaRowAt(int64_t y) const { return luma_ + y * W_; }

  // The lumas of a picture row and their values in the luminance image;
  // answers the lumas' sum.
  int64_t LumaAndLum(const uint8_t* px, uint8_t* luma, float* lum) const {
    int64_t sum = 0;
    int32_t done = 0;
#ifdef LM_HAVE_VBMI_COLOUR
    if (vbmi_) done = LumaRowVbmi(px, luma, lum, W_, sum);
#endif
    sum += LumaRow(px + 3 * done, luma + done, W_ - done);
    LumRow(luma + done, lum + done, W_ - done);
    return sum;
  }

  // Horizontal pass of rows [first, last) from src (nullptr: the luminance of
  // the picture, formed in dst first) into dst; rows of R1 are counted into
  // its level on the way.
  void HorizontalBand(const TFloatImage* src, TFloatImage& dst, int64_t first, int64_t last) {
    const int32_t n8 = (Wp_ + 7) / 8 * 8;
    std::vector<float> tmp(static_cast<size_t>(n8) * kLanes);
    std::vector<float> spare(static_cast<size_t>(n8) * 2, 0.0f);  // a row of 0, a junk row
    std::vector<uint8_t> luma;
    const float* in[kLanes];
    float* out[kLanes];
    for (int64_t y0 = first; y0 < last; y0 += kLanes) {
      const int n = static_cast<int>(std::min<int64_t>(kLanes, last - y0));
      if (!src && y0 >= H_) {
        // Margin rows are black: their smoothing is exactly 0.
        for (int j = 0; j < n; ++j) std::fill_n(dst.Row(y0 + j), Wp_, 0.0f);
        continue;
      }
      for (int j = 0; j < kLanes; ++j) {
        const int64_t y = y0 + j;
        if (j >= n) {
          in[j] = spare.data();
          out[j] = spare.data() + n8;
          continue;
        }
        out[j] = dst.Row(y);
        if (src) {
          in[j] = src->Row(y);
          sumR1_.CountRow(TLMOrderedSum::BlockOf(y), in[j]);
        } else {
          float* d = dst.Row(y);
          std::fill_n(d, kMargin, 0.0f);
          if (y < H_) {
            uint8_t* l = luma_ + y * W_;
            lumaRough_[y] = LumaAndLum(rows_[y], l, d + kMargin);
          } else {
            std::fill_n(d, Wp_, 0.0f);
          }
          in[j] = d;
        }
      }
      Filter(HorizontalGroup, in, out, Wp_, g_, tmp.data());
    }
  }

  uint8_t* const* rows_;
  const int32_t W_, H_, Wp_, Hp_;
  const std::function<void(int64_t)>& onUnits_;
  TTables t_;
  double e_ = 1;
  bool vbmi_ = false;                     // the AVX-512 VBMI kernels may be used
  [[maybe_unused]] bool avx512_ = false;  // the AVX-512 filter kernels may be used
  TLMOrderedSum sumL_, sumR1_;            // the levels of L and R1
  std::vector<int64_t> lumaRough_;        // the sum of each picture row's lumas
  TBlock lumaBlock_;
  uint8_t* luma_ = nullptr;  // W x H lumas of the picture
  TLMRecursiveGaussian g_;
  TFloatImage A_, B_;
  std::vector<float> lastX_;
};

}  // namespace

int64_t AutoEnhancePassRows(int32_t height, int pass) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  if (pass < 0 || pass >= kLMAutoEnhancePassCount) return 0;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 1 : hp;
}

int64_t AutoEnhanceUnitCount(int32_t height) {
  int64_t n = 0;
  for (int p = 0; p < kLMAutoEnhancePassCount; ++p) n += AutoEnhancePassRows(height, p);
  return n;
}

int64_t AutoEnhancePassRow(int32_t height, int pass, int64_t i) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 2 - i : i;
}

void AutoEnhanceCurve(double g, uint8_t curve[256]) {
  for (int i = 0; i < 256; ++i)
    curve[i] = ClampByte(RoundToInt(255.0 * std::pow(i / 255.0, 1.0 / g)));
}

TLMRecursiveGaussian TLMRecursiveGaussian::ForSigma(double sigma) {
  TLMRecursiveGaussian r;
  double q = sigma < 3.556 ? 0.0561 * (sigma * sigma) + 0.5784 * sigma - 0.2568
                           : 2.5091 + 0.9804 * (sigma - 3.556);
  double q2 = q * q, q3 = q2 * q;
  double b0 = (q2 + 2.21566 * q + 3.2037296485) * (q + 1.1668);
  double a1 = q * (3 * q2 + 6.76492 * q + 5.7889617365) / b0;
  double a2 = -q2 * (3 * q + 3.38246) / b0;
  double a3 = q3 / b0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.B = 3.7381117538698 / b0;
  double D = (1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3);
  r.M[0][0] = (1 - a1 * a3 - a3 * a3 - a2) / D;
  r.M[0][1] = (a1 + a3) * (a2 + a1 * a3) / D;
  r.M[0][2] = a3 * (a1 + a2 * a3) / D;
  r.M[1][0] = (a1 + a2 * a3) / D;
  r.M[1][1] = (1 - a2) * (a2 + a1 * a3) / D;
  r.M[1][2] = -a3 * (a1 * a3 + a3 * a3 + a2 - 1) / D;
  r.M[2][0] = (a1 * a3 + a2 + a1 * a1 - a2 * a2) / D;
  r.M[2][1] = (a1 * a2 + a2 * a2 * a3 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3) / D;
  r.M[2][2] = a3 * (a1 + a2 * a3) / D;
  return r;
}

void LMScaleSaturationRow(uint8_t* row, int32_t width, int32_t percent) {
  const double e = percent / 100.0;
  int32_t B[kChunk], G[kChunk], R[kChunk];
  for (int32_t x = 0; x < width; x += kChunk) {
    const int32_t n = std::min(kChunk, width - x);
    uint8_t* px = row + 3 * x;
    for (int32_t c = 0; c < n; ++c) {
      B[c] = px[3 * c];
      G[c] = px[3 * c + 1];
      R[c] = px[3 * c + 2];
    }
    SaturatePlanes(B, G, R, n, e, px);
  }
}

void AutoEnhance3Kernel(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                        int32_t saturation, const std::function<void(int64_t unitsDone)>& onUnits) {
  if (!(gamma > 0)) throw ELMException("Invalid Gamma value");
  if (width <= 0 || height <= 0) {
    if (onUnits) onUnits(AutoEnhanceUnitCount(height < 0 ? 0 : height));
    return;
  }
  TEnhancer(rows, width, height, gamma, saturation, onUnits).Run();
}
