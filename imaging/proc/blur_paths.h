// The blur's schedules of weights and its convolution paths by vector level:
// blur.cpp has the portable ones, blur_baseline.cpp the SSE2 one, blur_avx2.cpp
// and blur_avx512.cpp theirs, each built with its level's compile flags.
// Private to blur*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"
#include "imaging/proc/blur.h"

namespace lmblur {

// The fast passes multiply pairs of 16-bit samples by pairs of 16-bit
// weights and add both products into one 32-bit lane (a multiply-add
// instruction). Samples are laid out as pairs q[t] = (c[t], c[t + s]) of a
// sample and its next neighbour (s = the distance of neighbouring taps), so
// taps i and i + 1 are one pair: q[t + i*s] on the right side and
// q[t - (i+1)*s], in reversed order, on the left. The centre weight, which
// may exceed 16 bits, is split between the two pairs around it. All sums are
// exact integers.
struct TSchedule {
  bool usable = false;  // false: weights do not fit 16-bit lanes
  int32_t radius = 0;
  int32_t entries = 0;
  int32_t offset[104];  // in units of s: pair q[t + offset * s]
  int32_t weight[104];  // the two 16-bit weights of the pair, low first
};

TSchedule MakeSchedule(const TLMBlurKernel& k);

// Kernels whose weights are symmetric add the two samples c[t - i] and
// c[t + i] that share weight W[i] before multiplying (they fit 16 bits), so
// a kernel of half-width r takes r + 1 terms: c[t] and the sums s[i]. Pairs
// of terms are interleaved into 32-bit lanes for one multiply-add each; an
// odd last term pairs with the constant 128 weighing 256, which adds the
// rounding 32768 (otherwise the sums start from it). A centre weight above
// 16 bits is split over two terms c[t]. Samples travel as 16-bit words in
// chunks of 64: the 32 even samples, then the 32 odd ones.
// Up to the half-width of sigma 3; wider kernels gain nothing.
constexpr int32_t kSymMaxRadius = 13;

struct TSymSchedule {
  bool usable = false;
  int32_t radius = 0;
  bool split = false;    // the centre weight is split over two terms
  int32_t weight[10]{};  // term pairs, low word first
};

TSymSchedule MakeSymSchedule(const TLMBlurKernel& k);

using TSymRow = void (*)(const TSymSchedule&, const uint8_t*, int32_t, int32_t, int32_t, uint16_t*,
                         const uint8_t*);
using TSymColumn = void (*)(const TSymSchedule&, const uint16_t* const*, int32_t, uint8_t*);

using TSymColumnTwo = void (*)(const TSymSchedule&, const uint16_t* const*, int32_t, uint8_t*,
                               uint8_t*);

struct TSymPasses {
  TSymRow row = nullptr;
  TSymColumn column = nullptr;
  TSymColumnTwo columnTwo = nullptr;
};

// out[t] = (32768 + the weighted sum) >> 16 for t in [0, count), the pairs of
// schedule entry e read from taps[e][t]. Reads up to count rounded up to 16.
using TConvolve = void (*)(const TSchedule&, const uint32_t* const*, int32_t, uint8_t*);

using TConvolveBytes = void (*)(const TSchedule&, const uint8_t* const*, const uint8_t* const*,
                                int32_t, uint8_t*);

using TConvolveColumnsTwo = void (*)(const TSchedule&, const uint8_t* const*, int32_t, uint8_t*,
                                     uint8_t*);

constexpr int32_t kChunk = 64;  // outputs per step of the widest routine

inline int32_t RoundUp(int32_t v) { return (v + kChunk - 1) / kChunk * kChunk; }

// q[i] = a[i] | b[i] << 16 (a and b may overlap each other, not q), through
// the running level's loop.
void MakePairs(const uint8_t* a, const uint8_t* b, uint32_t* __restrict q, int32_t n);

template <TLMVectorLevel L>
struct TBlurRows {
  static void MakePairs(const uint8_t* a, const uint8_t* b, uint32_t* __restrict q, int32_t n);
};

template <TLMVectorLevel L>
void TBlurRows<L>::MakePairs(const uint8_t* a, const uint8_t* b, uint32_t* __restrict q,
                             int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    q[i] = static_cast<uint32_t>(a[i]) | static_cast<uint32_t>(b[i]) << 16;
}

// The 16-bit blur's loops: out = (32768 + sum of w[t] * sample) >> 16 over
// the taps, each pair of taps a whole array loop the compiler vectorises. Acc is
// uint32_t when the weights add up to at most 65536 (no sum can overflow
// then), else uint64_t.
template <TLMVectorLevel L>
struct TBlurWordRows {
  // dst[i] for i in [0, n): taps t = 0 .. taps - 1 read src[i + t * step].
  // The weights are symmetric (w[r - t] = w[r + t], taps = 2r + 1), so each
  // pair of taps takes one product of their samples' sum.
  template <typename Acc>
  static void Line(const uint16_t* __restrict src, uint16_t* __restrict dst, int32_t n,
                   int32_t step, const uint32_t* __restrict w, int32_t taps, Acc* __restrict acc) {
    const int32_t r = taps / 2;
    const uint16_t* __restrict c = src + int64_t(r) * step;
    const Acc wc = w[r];
    for (int32_t i = 0; i < n; ++i) acc[i] = 32768 + wc * c[i];
    for (int32_t t = 1; t <= r; ++t) {
      const Acc wt = w[r + t];
      const uint16_t* __restrict a = c - int64_t(t) * step;
      const uint16_t* __restrict b = c + int64_t(t) * step;
      for (int32_t i = 0; i < n; ++i) acc[i] += wt * (Acc(a[i]) + b[i]);
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(acc[i] >> 16);
  }
  // dst[i] for i in [0, n): tap t reads rows[t][i].
  template <typename Acc>
  static void Rows(const uint16_t* const* rows, uint16_t* __restrict dst, int32_t n,
                   const uint32_t* __restrict w, int32_t taps, Acc* __restrict acc) {
    const int32_t r = taps / 2;
    const uint16_t* __restrict c = rows[r];
    const Acc wc = w[r];
    for (int32_t i = 0; i < n; ++i) acc[i] = 32768 + wc * c[i];
    for (int32_t t = 1; t <= r; ++t) {
      const Acc wt = w[r + t];
      const uint16_t* __restrict a = rows[r - t];
      const uint16_t* __restrict b = rows[r + t];
      for (int32_t i = 0; i < n; ++i) acc[i] += wt * (Acc(a[i]) + b[i]);
    }
    for (int32_t i = 0; i < n; ++i) dst[i] = static_cast<uint16_t>(acc[i] >> 16);
  }
  static void Line32(const uint16_t* s, uint16_t* d, int32_t n, int32_t step, const uint32_t* w,
                     int32_t taps, uint32_t* acc) {
    Line<uint32_t>(s, d, n, step, w, taps, acc);
  }
  static void Line64(const uint16_t* s, uint16_t* d, int32_t n, int32_t step, const uint32_t* w,
                     int32_t taps, uint64_t* acc) {
    Line<uint64_t>(s, d, n, step, w, taps, acc);
  }
  static void Rows32(const uint16_t* const* r, uint16_t* d, int32_t n, const uint32_t* w,
                     int32_t taps, uint32_t* acc) {
    Rows<uint32_t>(r, d, n, w, taps, acc);
  }
  static void Rows64(const uint16_t* const* r, uint16_t* d, int32_t n, const uint32_t* w,
                     int32_t taps, uint64_t* acc) {
    Rows<uint64_t>(r, d, n, w, taps, acc);
  }
};

// One level's word loops.
struct TBlurWordSteps {
  void (*line32)(const uint16_t*, uint16_t*, int32_t, int32_t, const uint32_t*, int32_t, uint32_t*);
  void (*line64)(const uint16_t*, uint16_t*, int32_t, int32_t, const uint32_t*, int32_t, uint64_t*);
  void (*rows32)(const uint16_t* const*, uint16_t*, int32_t, const uint32_t*, int32_t, uint32_t*);
  void (*rows64)(const uint16_t* const*, uint16_t*, int32_t, const uint32_t*, int32_t, uint64_t*);
};
template <TLMVectorLevel L>
constexpr TBlurWordSteps BlurWordSteps() {
  using R = TBlurWordRows<L>;
  return {R::Line32, R::Line64, R::Rows32, R::Rows64};
}

extern template struct TBlurWordRows<lmvAVX2>;

// The same 32-bit sums' words in AVX2 16-bit multiply-adds (blur_avx2.cpp),
// for weights BlurWordsByMaddFit accepts: nonnegative, adding up to at most
// 65536, the centre at most 65534 and the others at most 32767. The
// accumulator argument is not used.
bool BlurWordsByMaddFit(const uint32_t* w, int32_t taps);
void BlurWordLineByMaddAVX2(const uint16_t* s, uint16_t* d, int32_t n, int32_t step,
                            const uint32_t* w, int32_t taps, uint32_t*);
void BlurWordRowsByMaddAVX2(const uint16_t* const* rows, uint16_t* d, int32_t n, const uint32_t* w,
                            int32_t taps, uint32_t*);
extern template struct TBlurRows<lmvAVX2>;
extern template struct TBlurRows<lmvAVX512>;

// The convolution of each level.
void ConvolvePortable(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out);
void ConvolveSSE2(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out);
void ConvolveAVX2(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out);
// The AVX-512 routines suited to a schedule; null (empty) where none is.
TConvolve PickConvolveAVX512(const TSchedule& s);
TConvolveBytes PickConvolveBytesAVX512(const TSchedule& s);
TConvolveColumnsTwo PickConvolveColumnsTwoAVX512(const TSchedule& s);
TSymPasses PickSymPassesAVX512(const TSymSchedule& s);

}  // namespace lmblur
