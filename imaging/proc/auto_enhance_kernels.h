// The kernels of AutoEnhance3 that are built once per vector level, and the
// types they share with the driver (auto_enhance.cpp). Each level's file
// includes this and then auto_enhance_filters.h, and so gets its own copy of
// every helper, compiled with its flags. Private to auto_enhance*.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/auto_enhance.h"

#pragma GCC diagnostic ignored "-Wpsabi"
// GCC 12 warns about the AVX-512 intrinsics' own undefined operands.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace lmae {

constexpr int32_t kMargin = kLMAutoEnhanceMargin;
constexpr int kLanes = 16;  // rows the horizontal pass filters side by side
// The vertical passes go down and back up one strip of kStrip columns at a
// time, with the filter states in registers; a strip's rows stay in the
// core's own cache between the two halves.
constexpr int32_t kStrip = 32;
constexpr int kStripVecs = kStrip / 8;
constexpr int kStripAhead = 12;  // rows the strips prefetch ahead

constexpr int32_t kChunk = 64;  // pixels the colour and saturation loops take at once

// Lookup tables of one enhancement.
struct TTables {
  float lum[256];               // the luminance image's value for each luma
  double d[256];                // E[trunc(255 L)] for each luma
  double E[256];                // encoding curve
  alignas(64) uint8_t G[256];   // output curve
  alignas(64) uint8_t E8[256];  // E as bytes
  alignas(64) uint8_t D8[256];  // d as bytes
  // E, d and G as integers.
  alignas(64) int32_t E32[256], D32[256], G32[256];
};

#define LM_INLINE inline __attribute__((always_inline))

typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

// Where a strip's lumas come from: the picture's rows, the lumas formed
// again wherever they are needed (margin columns and rows, and columns past
// the image, count as luma 0).
struct TLumaSource {
  uint8_t* const* rows;  // W x H BGR pixels
  int32_t W, H;
  LM_INLINE void Prefetch(int64_t y, int32_t c0) const {
    const int32_t x0 = std::max(0, c0 - kMargin);
    if (y < H && x0 < W) {
      const uint8_t* p = rows[y] + 3 * x0;
      __builtin_prefetch(p);
      __builtin_prefetch(p + 64);
      __builtin_prefetch(rows[y] + 3 * std::min(W - 1, x0 + kStrip - 1));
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

// Where the colour step writes: the picture's rows, with the tables. For a
// 16-bit picture rows are its reduction to bytes (the lumas came from them)
// and the colour goes onto the words of rows16 (red, green, blue).
struct TPictureTarget {
  uint8_t* const* rows;
  int32_t W, H;
  const TTables* t;
  double e;
  uint16_t* const* rows16 = nullptr;
};

// One level's kernels (see auto_enhance_filters.h).
struct TKernels {
  void (*horizontalGroup)(const float* const* src, float* const* dst, int32_t n,
                          const TLMRecursiveGaussian& g, float* tmp);
  // state: the three filter states of each column (s1, s2, s3 of kStrip
  // each), in and out; fresh starts them from the first row instead.
  // lastX, when given, gets the strip's last input row.
  void (*downStrip)(float* top, int64_t stride, int32_t rows, const TLMRecursiveGaussian& g,
                    double* state, bool fresh, float* lastX);
  void (*upAdaptStrip)(float* top, int64_t stride, int32_t rows, const TLMRecursiveGaussian& g,
                       const float* lastX, double offset, const TLumaSource& lumas, int32_t c0,
                       const TStripRough& rough);
  // Rows [y0, y0 + rows) of the second vertical pass's upward half; top is
  // row y0 of the downward half's values. With lastX they end the picture
  // (the boundary condition starts the states), else state holds the states
  // from the rows below; state gets those at row y0.
  void (*upColourStrip)(const float* top, int64_t stride, int32_t rows,
                        const TLMRecursiveGaussian& g, const float* lastX, double* state,
                        double offset, const float* r1top, int64_t y0, int32_t c0,
                        const TPictureTarget& pic);
  int64_t (*lumas)(const uint8_t* px, uint8_t* luma, int32_t n);
  int64_t (*lumaAndLum)(const uint8_t* px, uint8_t* luma, float* lum, int32_t n);
  void (*scaleSaturationRow)(uint8_t* row, int32_t width, int32_t percent);
};

const TKernels& KernelsPortable();
const TKernels& KernelsAVX2();
const TKernels& KernelsAVX512();

}  // namespace lmae

namespace {

using namespace lmae;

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

// Saturation scaling of n <= kChunk pixels held as separate channel planes
// (values 0..255), written back as bytes into BGR pixels.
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

// Lumas of n BGR pixels; answers their sum.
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
void LumRow(const uint8_t* l, float* out, int32_t n) {
  for (int32_t x = 0; x < n; ++x) out[x] = static_cast<float>(l[x] * (1.0 / 255));
}

// R2 = adaptation of R1 by S2, then the colour of n pixels put back onto R2
// and their saturation scaled by e.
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

// clamp(round(v), 0, 65535); NaN gives 0.
inline int32_t RoundClampWord(double v) {
  double r = RoundEven(v);
  r = r > 65535 ? 65535 : r;
  r = r < 0 ? 0 : r;
  return TruncToInt(r);
}

// ColourChunk on the words of n lm48RGB pixels. A word w is the 8-bit
// level w / 257 plus the fraction w % 257 to the next level: each channel
// goes through the 8-bit steps at both levels (the byte-rounded encoding
// curve, the gain, the cut to a byte, the byte output curve), times 257,
// and linearly between them by the fraction; the saturation follows on
// words. The cut to a byte before a curve whose slope reaches 1 / gamma
// moves the 8-bit value by more than a level, so on v x 257 the words must
// take that same cut: there they are 257 times the 8-bit channels.
void ColourChunk16(uint16_t* px, const float* r1, const float* s, const uint8_t* luma, int32_t n,
                   const TPictureTarget& pic) {
  const TTables& t = *pic.t;
  const double e = pic.e;
  // In loops over the chunk (n <= kStrip <= kChunk) that vectorise; a
  // channel is 257 lo + (hi - lo) f with lo, hi the 8-bit values at its
  // level and the next (the line between 257 lo and 257 hi, exactly).
  double k[kChunk], ch[3][kChunk];
  for (int32_t c = 0; c < n; ++c)
    k[c] = 255.0 * static_cast<double>(Adapt(r1[c], s[c])) / t.d[luma[c]];
  for (int32_t c = 0; c < n; ++c)
    for (int i = 0; i < 3; ++i) {
      const int32_t w = px[3 * c + i];
      const int32_t v = static_cast<int32_t>((static_cast<uint32_t>(w) * 65281u) >> 24);  // w / 257
      const int32_t f = w - 257 * v;
      const int32_t lo = t.G[TruncClampByte(t.E[v] * k[c])];
      const int32_t hi = t.G[TruncClampByte(t.E[v + (f != 0)] * k[c])];
      ch[i][c] = 257 * lo + (hi - lo) * f;
    }
  for (int32_t c = 0; c < n; ++c, px += 3) {
    const double r = ch[0][c], g = ch[1][c], b = ch[2][c];
    const double l = 0.3 * r + 0.59 * g + 0.11 * b;
    px[0] = static_cast<uint16_t>(RoundClampWord(l + e * (0.7 * r - 0.59 * g - 0.11 * b)));
    px[1] = static_cast<uint16_t>(RoundClampWord(l + e * (-0.3 * r + 0.41 * g - 0.11 * b)));
    px[2] = static_cast<uint16_t>(RoundClampWord(l + e * (-0.3 * r - 0.59 * g + 0.89 * b)));
  }
}

}  // namespace
