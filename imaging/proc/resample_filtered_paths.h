// The filtered resampling's row kernels by vector level: integer-only, so
// wider vector units give the same results. resample_filtered.cpp builds the
// portable instances, resample_filtered_avx2.cpp the AVX2 ones under that
// level's compile flags. Private to those files.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

// The contributions along a row: for destination x the source samples
// first[x] .. first[x] + count[x] - 1 with weights from weights + offset[x].
// wide, when set: for destination x, wideTaps weights from
// wide + x * wideTaps * C, each repeated for the C channels and padded with
// zeros past count[x] (wideTaps is a multiple of LMResampleTapStep(C)); the
// row read then needs wideTaps * C readable samples from every first[x].
struct TLMContribs {
  const int32_t *first, *count, *offset, *weights;
  int32_t size;
  const int32_t* wide = nullptr;
  int32_t wideTaps = 0;
};

// The taps one 8-lane step of the widened horizontal pass covers.
constexpr int32_t LMResampleTapStep(int c) { return c == 4 ? 2 : 8; }

// Sample type, channel count, the accumulators of the two passes and their
// fixed-point shifts, and the largest sample.
template <typename TSample, int kC, typename TVAcc, typename THAcc, int kVShift, int kHShift,
          int kMax>
struct TLMResampleFormat {
  using T = TSample;
  using VAcc = TVAcc;
  using HAcc = THAcc;
  static constexpr int C = kC, VShift = kVShift, HShift = kHShift, Max = kMax;
};

// The vertical pass runs first: it combines whole source
// rows with one weight per row (a plain vector loop), keeping
// (14 - VShift) fraction bits; the horizontal pass then removes the rest.
template <TLMVectorLevel L, class F>
struct TResampleRows {
  // out[i] = sum over k of rows[k][i] * wt[k], for n samples.
  using T = typename F::T;
  using VAcc = typename F::VAcc;
  using HAcc = typename F::HAcc;
  static constexpr int C = F::C, VShift = F::VShift, HShift = F::HShift, Max = F::Max;

  // a: room for n accumulators.
  static void VRow(const T* const* rows, const int32_t* wt, int32_t cnt, int32_t* out, int32_t n,
                   VAcc* a) {
    for (int32_t i = 0; i < n; ++i) a[i] = 0;
    int32_t k = 0;
    for (; k + 3 < cnt; k += 4) {
      const T* r0 = rows[k];
      const T* r1 = rows[k + 1];
      const T* r2 = rows[k + 2];
      const T* r3 = rows[k + 3];
      const VAcc w0 = wt[k], w1 = wt[k + 1], w2 = wt[k + 2], w3 = wt[k + 3];
      for (int32_t i = 0; i < n; ++i)
        a[i] += static_cast<VAcc>(r0[i]) * w0 + static_cast<VAcc>(r1[i]) * w1 +
                static_cast<VAcc>(r2[i]) * w2 + static_cast<VAcc>(r3[i]) * w3;
    }
    for (; k + 1 < cnt; k += 2) {
      const T* r0 = rows[k];
      const T* r1 = rows[k + 1];
      const VAcc w0 = wt[k], w1 = wt[k + 1];
      for (int32_t i = 0; i < n; ++i)
        a[i] += static_cast<VAcc>(r0[i]) * w0 + static_cast<VAcc>(r1[i]) * w1;
    }
    if (k < cnt) {
      const T* r0 = rows[k];
      const VAcc w0 = wt[k];
      for (int32_t i = 0; i < n; ++i) a[i] += static_cast<VAcc>(r0[i]) * w0;
    }
    for (int32_t i = 0; i < n; ++i)
      out[i] = static_cast<int32_t>((a[i] + (VAcc(1) << (VShift - 1))) >> VShift);
  }
  static void HRow(const int32_t* src, T* dst, const TLMContribs& c) {
    const int32_t w = c.size;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t* wt = c.weights + c.offset[x];
      const int32_t* p = src + static_cast<int64_t>(c.first[x]) * C;
      const int32_t cnt = c.count[x];
      HAcc a[C] = {};
      for (int32_t k = 0; k < cnt; ++k)
        for (int ch = 0; ch < C; ++ch) a[ch] += static_cast<HAcc>(p[k * C + ch]) * wt[k];
      for (int ch = 0; ch < C; ++ch) {
        const HAcc v = (a[ch] + (HAcc(1) << (HShift - 1))) >> HShift;
        dst[x * C + ch] = static_cast<T>(v < 0 ? 0 : (v > Max ? Max : v));
      }
    }
  }
};

// `what` the rows of level L for every pixel format: template (an explicit
// instantiation) or extern template (its declaration).
#define LM_RESAMPLE_ROWS(what, L)                                                               \
  what struct TResampleRows<L, TLMResampleFormat<uint8_t, 1, int32_t, int32_t, 7, 21, 255>>;    \
  what struct TResampleRows<L, TLMResampleFormat<uint8_t, 3, int32_t, int32_t, 7, 21, 255>>;    \
  what struct TResampleRows<L, TLMResampleFormat<uint8_t, 4, int32_t, int32_t, 7, 21, 255>>;    \
  what struct TResampleRows<L, TLMResampleFormat<uint16_t, 1, int64_t, int64_t, 6, 22, 65535>>; \
  what struct TResampleRows<L, TLMResampleFormat<uint16_t, 3, int64_t, int64_t, 6, 22, 65535>>

LM_RESAMPLE_ROWS(extern template, lmvAVX2);

// The 8-bit rows in AVX2 intrinsics, same results as TResampleRows (exact
// integer sums in another order). The vertical pass multiplies pairs of rows
// in 16 bits and falls back to TResampleRows when a weight does not fit; the
// horizontal pass needs the widened weights (TLMContribs::wide).
void LMResampleVRow8AVX2(const uint8_t* const* rows, const int32_t* wt, int32_t cnt, int32_t* out,
                         int32_t n, int32_t* a);
template <int C>
void LMResampleHRow8AVX2(const int32_t* src, uint8_t* dst, const TLMContribs& c);
extern template void LMResampleHRow8AVX2<1>(const int32_t*, uint8_t*, const TLMContribs&);
extern template void LMResampleHRow8AVX2<3>(const int32_t*, uint8_t*, const TLMContribs&);
extern template void LMResampleHRow8AVX2<4>(const int32_t*, uint8_t*, const TLMContribs&);
