// The recursive filter kernels of AutoEnhance3: the horizontal pass over
// groups of rows and the vertical passes over column strips, and the row
// loops around them. Included once by each vector level's file
// (auto_enhance.cpp, auto_enhance_avx2.cpp, auto_enhance_avx512.cpp); its
// definitions go to an unnamed namespace, and the file's compile flags
// choose the forms of the helpers (__AVX512F__) and whether the includer's
// own luma and colour steps are used (__AVX512VBMI__ for the VBMI ones,
// LM_AE_AVX2_STEPS for the AVX2 ones). No include guard
// on purpose.

#include "imaging/proc/auto_enhance_kernels.h"

namespace {

#if defined(__AVX2__) && !defined(__AVX512F__)
// Eight doubles as two registers: a 64-byte vector type, having no machine
// form here, is kept in memory between operations. The same IEEE
// arithmetic lane by lane.
typedef double v4d __attribute__((vector_size(32)));
struct v8d {
  v4d lo, hi;
  double operator[](int i) const { return i < 4 ? lo[i] : hi[i - 4]; }
};
LM_INLINE v8d operator+(const v8d& a, const v8d& b) { return {a.lo + b.lo, a.hi + b.hi}; }
LM_INLINE v8d operator-(const v8d& a, const v8d& b) { return {a.lo - b.lo, a.hi - b.hi}; }
LM_INLINE v8d operator*(const v8d& a, const v8d& b) { return {a.lo * b.lo, a.hi * b.hi}; }
LM_INLINE v8d operator/(const v8d& a, const v8d& b) { return {a.lo / b.lo, a.hi / b.hi}; }
LM_INLINE v8d operator+(double a, const v8d& b) { return {a + b.lo, a + b.hi}; }
LM_INLINE v8d operator+(const v8d& a, double b) { return {a.lo + b, a.hi + b}; }
LM_INLINE v8d operator*(double a, const v8d& b) { return {a * b.lo, a * b.hi}; }
LM_INLINE v8d operator/(const v8d& a, double b) { return {a.lo / b, a.hi / b}; }
LM_INLINE v8d& operator+=(v8d& a, const v8d& b) { return a = a + b; }
LM_INLINE void SetLane(v8d& v, int i, double x) {
  if (i < 4)
    v.lo[i] = x;
  else
    v.hi[i - 4] = x;
}
// den > 0 ? a : 0, and the lesser of a and b (b when they do not compare).
LM_INLINE v8d PositiveOr0(const v8d& den, const v8d& a) {
  const v4d zero = {};
  return {den.lo > zero ? a.lo : zero, den.hi > zero ? a.hi : zero};
}
LM_INLINE v8d Least(const v8d& a, const v8d& b) {
  return {a.lo < b.lo ? a.lo : b.lo, a.hi < b.hi ? a.hi : b.hi};
}
LM_INLINE v8d Load8(const float* p) {
  return {(v4d)_mm256_cvtps_pd(_mm_loadu_ps(p)), (v4d)_mm256_cvtps_pd(_mm_loadu_ps(p + 4))};
}
LM_INLINE v8f ToFloat(const v8d& v) {
  return (v8f)_mm256_set_m128(_mm256_cvtpd_ps((__m256d)v.hi), _mm256_cvtpd_ps((__m256d)v.lo));
}
// v rounded to float, as a double.
LM_INLINE v8d RoundToFloat(const v8d& v) {
  return {(v4d)_mm256_cvtps_pd(_mm256_cvtpd_ps((__m256d)v.lo)),
          (v4d)_mm256_cvtps_pd(_mm256_cvtpd_ps((__m256d)v.hi))};
}
#else
LM_INLINE void SetLane(v8d& v, int i, double x) { v[i] = x; }
LM_INLINE v8d PositiveOr0(const v8d& den, const v8d& a) {
  const v8d zero = {};
  return den > zero ? a : zero;
}
LM_INLINE v8d Least(const v8d& a, const v8d& b) { return a < b ? a : b; }
#ifdef __AVX512F__
LM_INLINE v8d Load8(const float* p) { return (v8d)_mm512_cvtps_pd(_mm256_loadu_ps(p)); }
#else
LM_INLINE v8d Load8(const float* p) {
  v8f f;
  std::memcpy(&f, p, sizeof f);
  return __builtin_convertvector(f, v8d);
}
#endif
LM_INLINE v8f ToFloat(const v8d& v) { return __builtin_convertvector(v, v8f); }
// v rounded to float, as a double.
#ifdef __AVX512F__
LM_INLINE v8d RoundToFloat(const v8d& v) {
  return (v8d)_mm512_cvtps_pd(_mm512_cvtpd_ps((__m512d)v));
}
#else
LM_INLINE v8d RoundToFloat(const v8d& v) { return __builtin_convertvector(ToFloat(v), v8d); }
#endif
#endif
LM_INLINE void Store8(float* p, const v8f& f) { std::memcpy(p, &f, sizeof f); }

// Adapt() on eight values.
LM_INLINE v8d Adapt8(const v8d& X, const v8d& S) {
  const v8d den = X + S;
  const v8d a = RoundToFloat((1.0 + S) * X / den);
  return PositiveOr0(den, a);
}

// An 8 x 8 transpose of floats in registers.
LM_INLINE void Transpose8(v8f* r) {
  v8f t[8], u[8];
  for (int i = 0; i < 4; ++i) {
    t[2 * i] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 0, 8, 1, 9, 4, 12, 5, 13);
    t[2 * i + 1] = __builtin_shufflevector(r[2 * i], r[2 * i + 1], 2, 10, 3, 11, 6, 14, 7, 15);
  }
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) {
      u[4 * i + 2 * j] =
          __builtin_shufflevector(t[4 * i + j], t[4 * i + j + 2], 0, 1, 8, 9, 4, 5, 12, 13);
      u[4 * i + 2 * j + 1] =
          __builtin_shufflevector(t[4 * i + j], t[4 * i + j + 2], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  for (int i = 0; i < 4; ++i) {
    r[i] = __builtin_shufflevector(u[i], u[i + 4], 0, 1, 2, 3, 8, 9, 10, 11);
    r[i + 4] = __builtin_shufflevector(u[i], u[i + 4], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// Horizontal pass over kLanes rows of n samples at once, from src rows into
// dst rows (they may be the same rows). Rows are read and written in whole
// groups of 8 samples, so they must have room up to the next multiple of 8;
// dst gets 0 past n. tmp holds n rounded up to 8 samples of every row,
// interleaved (sample i of lane j at tmp[i * kLanes + j]).
void HorizontalGroup(const float* const* src, float* const* dst, int32_t n,
                     const TLMRecursiveGaussian& g, float* tmp) {
  static_assert(kLanes % 8 == 0);
  constexpr int kVecs = kLanes / 8;
  const double a1 = g.a1, a2 = g.a2, a3 = g.a3, B = g.B, BB = g.B * g.B;
  const double den = 1.0 - a1 - a2 - a3;
  alignas(64) float loc[8][kLanes];
  v8d s1[kVecs], s2[kVecs], s3[kVecs], x3[kVecs];
  for (int32_t i0 = 0; i0 < n; i0 += 8) {
#pragma GCC unroll 4
    for (int h = 0; h < kVecs; ++h) {
      v8f c[8];
      for (int r = 0; r < 8; ++r) std::memcpy(&c[r], src[8 * h + r] + i0, sizeof(v8f));
      Transpose8(c);
      for (int k = 0; k < 8; ++k) std::memcpy(&loc[k][8 * h], &c[k], sizeof(v8f));
    }
    if (i0 == 0)
      for (int h = 0; h < kVecs; ++h) s1[h] = s2[h] = s3[h] = Load8(&loc[0][8 * h]) / B;
    const int m = std::min(8, n - i0);
    for (int k = 0; k < m; ++k) {
      float* out = tmp + (i0 + k) * kLanes;
#pragma GCC unroll 4
      for (int h = 0; h < kVecs; ++h) {
        const v8d x = Load8(&loc[k][8 * h]);
        if (i0 + k == n - 3) x3[h] = x;
        const v8d w = x + a1 * s1[h] + a2 * s2[h] + a3 * s3[h];
        Store8(out + 8 * h, ToFloat(w));
        s3[h] = s2[h];
        s2[h] = s1[h];
        s1[h] = w;
      }
    }
  }
  // Right-hand boundary, from the third-last input sample.
  const float* e1 = tmp + (n - 1) * kLanes;
  const float* e2 = tmp + (n - 2) * kLanes;
  const float* e3 = tmp + (n - 3) * kLanes;
  const auto& M = g.M;
  for (int h = 0; h < kVecs; ++h) {
    const v8d u = x3[h] / den;
    const v8d v = u / den;
    const v8d d0 = Load8(e1 + 8 * h) - u, d1 = Load8(e2 + 8 * h) - u, d2 = Load8(e3 + 8 * h) - u;
    s1[h] = BB * (M[0][0] * d0 + M[0][1] * d1 + M[0][2] * d2 + v);
    s2[h] = BB * (M[1][0] * d0 + M[1][1] * d1 + M[1][2] * d2 + v);
    s3[h] = BB * (M[2][0] * d0 + M[2][1] * d1 + M[2][2] * d2 + v);
  }
  const int32_t lastChunk = (n - 1) / 8 * 8;
  for (int32_t i0 = lastChunk; i0 >= 0; i0 -= 8) {
    int k = 7;
    if (i0 == lastChunk) {
      for (; k > n - 1 - i0; --k) std::memset(loc[k], 0, sizeof loc[k]);
      for (int h = 0; h < kVecs; ++h) Store8(&loc[k][8 * h], ToFloat(s1[h]));
      --k;
    }
    for (; k >= 0; --k) {
      const float* in = tmp + (i0 + k) * kLanes;
#pragma GCC unroll 4
      for (int h = 0; h < kVecs; ++h) {
        const v8d y = BB * Load8(in + 8 * h) + a1 * s1[h] + a2 * s2[h] + a3 * s3[h];
        Store8(&loc[k][8 * h], ToFloat(y));
        s3[h] = s2[h];
        s2[h] = s1[h];
        s1[h] = y;
      }
    }
#pragma GCC unroll 4
    for (int h = 0; h < kVecs; ++h) {
      v8f c[8];
      for (int k2 = 0; k2 < 8; ++k2) std::memcpy(&c[k2], &loc[k2][8 * h], sizeof(v8f));
      Transpose8(c);
      for (int r = 0; r < 8; ++r) std::memcpy(dst[8 * h + r] + i0, &c[r], sizeof(v8f));
    }
  }
}

// Downward half over one strip, in place (see TKernels::downStrip).
void DownStrip(float* top, int64_t stride, int32_t rows, const TLMRecursiveGaussian& g,
               double* state, bool fresh, float* lastX) {
  if (lastX) std::memcpy(lastX, top + (rows - 1) * stride, sizeof(float) * kStrip);
  const double a1 = g.a1, a2 = g.a2, a3 = g.a3;
  v8d s1[kStripVecs], s2[kStripVecs], s3[kStripVecs];
#pragma GCC unroll 4
  for (int j = 0; j < kStripVecs; ++j) {
    if (fresh) {
      s1[j] = s2[j] = s3[j] = Load8(top + 8 * j) / g.B;
    } else {
      std::memcpy(&s1[j], state + 8 * j, sizeof(v8d));
      std::memcpy(&s2[j], state + kStrip + 8 * j, sizeof(v8d));
      std::memcpy(&s3[j], state + 2 * kStrip + 8 * j, sizeof(v8d));
    }
  }
  float* p = top;
  for (int32_t y = 0; y < rows; ++y, p += stride) {
    if (y + kStripAhead < rows) {
      __builtin_prefetch(p + kStripAhead * stride);
      __builtin_prefetch(p + kStripAhead * stride + 16);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kStripVecs; ++j) {
      const v8d w = Load8(p + 8 * j) + a1 * s1[j] + a2 * s2[j] + a3 * s3[j];
      Store8(p + 8 * j, ToFloat(w));
      s3[j] = s2[j];
      s2[j] = s1[j];
      s1[j] = w;
    }
  }
  if (state)
    for (int j = 0; j < kStripVecs; ++j) {
      std::memcpy(state + 8 * j, &s1[j], sizeof(v8d));
      std::memcpy(state + kStrip + 8 * j, &s2[j], sizeof(v8d));
      std::memcpy(state + 2 * kStrip + 8 * j, &s3[j], sizeof(v8d));
    }
}

// The lumas of a picture row and (unless lum is nullptr) their values in
// the luminance image; answers the lumas' sum.
int64_t LumaAndLum(const uint8_t* px, uint8_t* luma, float* lum, int32_t n) {
  int64_t sum = 0;
  int32_t done = 0;
#ifdef __AVX512VBMI__
  done = LumaRowVbmi(px, luma, lum, n, sum);
#elif defined(LM_AE_AVX2_STEPS)
  done = LumaRowAvx2(px, luma, lum, n, sum);
#endif
  sum += LumaRow(px + 3 * done, luma + done, n - done);
  if (lum != nullptr) LumRow(luma + done, lum + done, n - done);
  return sum;
}

// The lumas of n BGR pixels; answers their sum.
inline int64_t Lumas(const uint8_t* px, uint8_t* luma, int32_t n) {
  return LumaAndLum(px, luma, nullptr, n);
}

// The kStrip lumas of image row y from image column c0 - kMargin, in pad.
LM_INLINE const uint8_t* StripLumas(const TLumaSource& s, int64_t y, int32_t c0, uint8_t* pad) {
  const int32_t x0 = c0 - kMargin;
  if (y < s.H && x0 >= 0 && x0 + kStrip <= s.W) {
    Lumas(s.rows[y] + 3 * x0, pad, kStrip);
    return pad;
  }
  std::memset(pad, 0, kStrip);
  if (y < s.H) {
    const int32_t a = std::max(0, x0), b = std::min(s.W, x0 + kStrip);
    if (a < b) Lumas(s.rows[y] + 3 * a, pad + (a - x0), b - a);
  }
  return pad;
}

// Boundary condition of the upward half over one strip: the starting states,
// s1 being the last row's value (without the offset).
LM_INLINE void UpStart(const float* top, int64_t stride, int32_t rows,
                       const TLMRecursiveGaussian& g, const float* lastX, v8d* s1, v8d* s2,
                       v8d* s3) {
  const double den = 1.0 - g.a1 - g.a2 - g.a3;
  const double BB = g.B * g.B;
  const float* y1r = top + (rows - 1) * stride;
  const float* y2r = y1r - stride;
  const float* y3r = y2r - stride;
  const auto& M = g.M;
#pragma GCC unroll 4
  for (int j = 0; j < kStripVecs; ++j) {
    const v8d u = Load8(lastX + 8 * j) / den;
    const v8d v = u / den;
    const v8d d0 = Load8(y1r + 8 * j) - u, d1 = Load8(y2r + 8 * j) - u, d2 = Load8(y3r + 8 * j) - u;
    s1[j] = BB * (M[0][0] * d0 + M[0][1] * d1 + M[0][2] * d2 + v);
    s2[j] = BB * (M[1][0] * d0 + M[1][1] * d1 + M[1][2] * d2 + v);
    s3[j] = BB * (M[2][0] * d0 + M[2][1] * d1 + M[2][2] * d2 + v);
  }
}

// Upward half of the first vertical pass over one strip, with R1 =
// adaptation of L by S1 written over S1.
void UpAdaptStrip(float* top, int64_t stride, int32_t rows, const TLMRecursiveGaussian& g,
                  const float* lastX, double offset, const TLumaSource& lumas, int32_t c0,
                  const TStripRough& rough) {
  const double a1 = g.a1, a2 = g.a2, a3 = g.a3, BB = g.B * g.B;
  v8d s1[kStripVecs], s2[kStripVecs], s3[kStripVecs];
  UpStart(top, stride, rows, g, lastX, s1, s2, s3);
  // Columns past the image take no part in the sums.
  v8d keep[kStripVecs];
  for (int j = 0; j < kStripVecs; ++j)
    for (int i = 0; i < 8; ++i) SetLane(keep[j], i, 8 * j + i < rough.valid ? 1.0 : 0.0);
  v8d acc = {}, least = {};
  alignas(64) uint8_t pad[kStrip];
  // R1 of one row from its smoothed values; y counts down.
  auto adapt = [&](int64_t y, float* p, const v8d* S) {
    const uint8_t* l = StripLumas(lumas, y, c0, pad);
    // As a plain loop: the vectoriser widens bytes well, vector conversions do not.
    alignas(64) float lum[kStrip];
    for (int i = 0; i < kStrip; ++i) lum[i] = static_cast<float>(l[i] * (1.0 / 255));
#pragma GCC unroll 4
    for (int j = 0; j < kStripVecs; ++j) {
      const v8d L = Load8(lum + 8 * j);
      const v8d a = Adapt8(L, S[j]);
      Store8(p + 8 * j, ToFloat(a));
      const v8d ad = a * keep[j];
      acc += ad;
      least = Least(ad, least);
    }
    if (y % TLMOrderedSum::kBlockRows == 0) {
      double s = 0, m = 0;
      for (int i = 0; i < 8; ++i) {
        s += acc[i];
        m = least[i] < m ? least[i] : m;
      }
      const int64_t b = TLMOrderedSum::BlockOf(y);
      rough.sum[b] = s;
      rough.ok[b] = m >= 0 && s <= 1e300;  // a NaN fails both
      acc = v8d{};
      least = v8d{};
    }
  };
  float* p = top + (rows - 1) * stride;
  v8d S[kStripVecs];
  for (int j = 0; j < kStripVecs; ++j) S[j] = RoundToFloat(s1[j]);
  adapt(rows - 1, p, S);
  for (int32_t y = rows - 2; y >= 0; --y) {
    p -= stride;
    if (y >= kStripAhead) {
      __builtin_prefetch(p - kStripAhead * stride);
      __builtin_prefetch(p - kStripAhead * stride + 16);
      lumas.Prefetch(y - kStripAhead, c0);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kStripVecs; ++j) {
      const v8d w = BB * Load8(p + 8 * j) + a1 * s1[j] + a2 * s2[j] + a3 * s3[j];
      s3[j] = s2[j];
      s2[j] = s1[j];
      s1[j] = w;
      S[j] = RoundToFloat(w + offset);
    }
    adapt(y, p, S);
  }
}

// Upward half of the second vertical pass over rows of one strip (see
// TKernels::upColourStrip); each picture row then gets R2 = adaptation of
// R1 by S2, the colour put back onto R2 and its saturation scaled.
void UpColourStrip(const float* top, int64_t stride, int32_t rows, const TLMRecursiveGaussian& g,
                   const float* lastX, double* state, double offset, const float* r1top, int64_t y0,
                   int32_t c0, const TPictureTarget& pic) {
  const double a1 = g.a1, a2 = g.a2, a3 = g.a3, BB = g.B * g.B;
  v8d s1[kStripVecs], s2[kStripVecs], s3[kStripVecs];
  alignas(64) float sv[kStrip];
  alignas(64) uint8_t luma[kStrip];
  const int32_t cFirst = std::max(c0, kMargin);
  const int32_t n = std::min(c0 + kStrip, pic.W + kMargin) - cFirst;  // picture columns
  const int32_t x0 = cFirst - kMargin;
  auto colour = [&](int64_t y) {
    if (y >= pic.H || n <= 0) return;
    if (y >= kStripAhead) {
      const int64_t a = y - kStripAhead;
      __builtin_prefetch(r1top + a * stride);
      __builtin_prefetch(r1top + a * stride + 16);
      const uint8_t* b = pic.rows[a] + x0 * 3;
      __builtin_prefetch(b);
      __builtin_prefetch(b + 64);
      __builtin_prefetch(b + 3 * n - 1);
      if (pic.rows16) {
        const uint8_t* w = reinterpret_cast<const uint8_t*>(pic.rows16[a] + x0 * 3);
        for (int32_t k = 0; k < 6 * n; k += 64) __builtin_prefetch(w + k);
        __builtin_prefetch(w + 6 * n - 1);
      }
    }
#ifdef LM_AE_AVX2_STEPS
    if (n == kStrip && !pic.rows16) {
      ColourStripAvx2(pic.rows[y] + x0 * 3, r1top + y * stride + (cFirst - c0), sv + (cFirst - c0),
                      *pic.t, pic.e);
      return;
    }
#endif
    Lumas(pic.rows[y] + x0 * 3, luma, n);
    if (pic.rows16) {
      ColourChunk16(pic.rows16[y] + x0 * 3, r1top + y * stride + (cFirst - c0), sv + (cFirst - c0),
                    luma, n, pic);
      return;
    }
#ifdef __AVX512VBMI__
    if (n == kStrip) {
      ColourStripVbmi(pic.rows[y] + x0 * 3, r1top + y * stride + (cFirst - c0), sv + (cFirst - c0),
                      luma, *pic.t, pic.e);
      return;
    }
#endif
    ColourChunk(pic.rows[y] + x0 * 3, r1top + y * stride + (cFirst - c0), sv + (cFirst - c0), luma,
                n, *pic.t, pic.e);
  };
  int32_t y = rows - 1;  // the next row, counting down
  if (lastX) {
    UpStart(top, stride, rows, g, lastX, s1, s2, s3);
#pragma GCC unroll 4
    for (int j = 0; j < kStripVecs; ++j) Store8(sv + 8 * j, ToFloat(s1[j]));
    colour(y0 + y);
    --y;
  } else {
    for (int j = 0; j < kStripVecs; ++j) {
      std::memcpy(&s1[j], state + 8 * j, sizeof(v8d));
      std::memcpy(&s2[j], state + kStrip + 8 * j, sizeof(v8d));
      std::memcpy(&s3[j], state + 2 * kStrip + 8 * j, sizeof(v8d));
    }
  }
  for (; y >= 0; --y) {
    const float* p = top + y * stride;
    if (y >= kStripAhead) {
      __builtin_prefetch(p - kStripAhead * stride);
      __builtin_prefetch(p - kStripAhead * stride + 16);
    }
#pragma GCC unroll 4
    for (int j = 0; j < kStripVecs; ++j) {
      const v8d w = BB * Load8(p + 8 * j) + a1 * s1[j] + a2 * s2[j] + a3 * s3[j];
      s3[j] = s2[j];
      s2[j] = s1[j];
      s1[j] = w;
      Store8(sv + 8 * j, ToFloat(w + offset));
    }
    colour(y0 + y);
  }
  for (int j = 0; j < kStripVecs; ++j) {
    std::memcpy(state + 8 * j, &s1[j], sizeof(v8d));
    std::memcpy(state + kStrip + 8 * j, &s2[j], sizeof(v8d));
    std::memcpy(state + 2 * kStrip + 8 * j, &s3[j], sizeof(v8d));
  }
}

void ScaleSaturationRow(uint8_t* row, int32_t width, int32_t percent) {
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

// This file's kernels.
constexpr TKernels kLevelKernels{HorizontalGroup, DownStrip,  UpAdaptStrip,      UpColourStrip,
                                 Lumas,           LumaAndLum, ScaleSaturationRow};

}  // namespace
