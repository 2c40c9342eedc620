// Sharpen's row paths by vector level: sharpen.cpp builds the portable
// loops, sharpen_avx2.cpp and sharpen_avx512.cpp the same loops under their
// level's compile flags, and sharpen_avx512.cpp an exact AVX-512 form of the
// last step. Private to sharpen*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

// The common case (32-bit sums) row by row in array loops the compiler
// vectorises: per-column window sums, the row's own bytes taken out, the
// window along the row without the own column, the means by an exact
// reciprocal, and the new values from a table of trunc(c + (c - mean) * k).
template <TLMVectorLevel L>
struct TSharpenRows {
  static void AddRow(int32_t* __restrict col, const uint8_t* __restrict row, int32_t n);
  static void SubRow(int32_t* __restrict col, const uint8_t* __restrict row, int32_t n);
  static void Own(int32_t* __restrict vx, const int32_t* __restrict col,
                  const uint8_t* __restrict row, int32_t n);
  static void WindowSums(int32_t* __restrict tot, const int32_t* __restrict vx, int32_t n,
                         int32_t step, int32_t h);
  static void Means(int32_t* __restrict mean, const int32_t* __restrict tot, int32_t n, uint64_t m);
  static void Apply(uint8_t* __restrict d, const uint8_t* __restrict s,
                    const int32_t* __restrict mean, const uint32_t* __restrict lut, int32_t n);
  // The same steps on words (lm48RGB), the new values by the formula.
  static void AddRow16(int32_t* __restrict col, const uint16_t* __restrict row, int32_t n);
  static void SubRow16(int32_t* __restrict col, const uint16_t* __restrict row, int32_t n);
  static void Own16(int32_t* __restrict vx, const int32_t* __restrict col,
                    const uint16_t* __restrict row, int32_t n);
  static void Apply16(uint16_t* __restrict d, const uint16_t* __restrict s,
                      const int32_t* __restrict mean, double k, int32_t n);
};

template <TLMVectorLevel L>
void TSharpenRows<L>::AddRow(int32_t* __restrict col, const uint8_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) col[i] += row[i];
}
template <TLMVectorLevel L>
void TSharpenRows<L>::SubRow(int32_t* __restrict col, const uint8_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) col[i] -= row[i];
}
template <TLMVectorLevel L>
void TSharpenRows<L>::Own(int32_t* __restrict vx, const int32_t* __restrict col,
                          const uint8_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) vx[i] = col[i] - row[i];
}
// tot[i] = sum of vx[i + j * step] over 0 < |j| <= h, for i in [0, n).
template <TLMVectorLevel L>
void TSharpenRows<L>::WindowSums(int32_t* __restrict tot, const int32_t* __restrict vx, int32_t n,
                                 int32_t step, int32_t h) {
  for (int32_t i = 0; i < n; ++i) tot[i] = vx[i - step] + vx[i + step];
  for (int32_t j = 2; j <= h; ++j) {
    const int32_t d = j * step;
    for (int32_t i = 0; i < n; ++i) tot[i] += vx[i - d] + vx[i + d];
  }
}
// floor(tot / n) as (tot * m) >> 40, exact for tot < 2^40 / n.
template <TLMVectorLevel L>
void TSharpenRows<L>::Means(int32_t* __restrict mean, const int32_t* __restrict tot, int32_t n,
                            uint64_t m) {
  for (int32_t i = 0; i < n; ++i)
    mean[i] =
        static_cast<int32_t>((static_cast<uint64_t>(static_cast<uint32_t>(tot[i])) * m) >> 40);
}

template <TLMVectorLevel L>
void TSharpenRows<L>::Apply(uint8_t* __restrict d, const uint8_t* __restrict s,
                            const int32_t* __restrict mean, const uint32_t* __restrict lut,
                            int32_t n) {
  for (int32_t i = 0; i < n; ++i) d[i] = static_cast<uint8_t>(lut[s[i] * 256 + mean[i]]);
}

template <TLMVectorLevel L>
void TSharpenRows<L>::AddRow16(int32_t* __restrict col, const uint16_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) col[i] += row[i];
}
template <TLMVectorLevel L>
void TSharpenRows<L>::SubRow16(int32_t* __restrict col, const uint16_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) col[i] -= row[i];
}
template <TLMVectorLevel L>
void TSharpenRows<L>::Own16(int32_t* __restrict vx, const int32_t* __restrict col,
                            const uint16_t* __restrict row, int32_t n) {
  for (int32_t i = 0; i < n; ++i) vx[i] = col[i] - row[i];
}
// The mean of words floored to a multiple of 257 (an 8-bit level), as the
// 8-bit path floors its mean to a level: the gain k (or 1 - k) after it
// would carry a finer floor past a level on v x 257 pictures. The own
// sample keeps its fraction. floor(floor(sum / n) / 257) is floor(sum /
// (257 n)); m / 257 as (m * 65281) >> 24 (257 * 65281 = 2^24 + 1).
inline int32_t SharpenMeanAtLevel(int32_t mean) {
  return 257 * static_cast<int32_t>((static_cast<uint32_t>(mean) * 65281u) >> 24);
}

// clamp(trunc(c + (c - mean) * k), 0, 65535), clamped before the cut (the
// same value: nothing in (-1, 0) or above 65535 survives either way), the
// mean at an 8-bit level.
template <TLMVectorLevel L>
void TSharpenRows<L>::Apply16(uint16_t* __restrict d, const uint16_t* __restrict s,
                              const int32_t* __restrict mean, double k, int32_t n) {
  for (int32_t i = 0; i < n; ++i) {
    const int32_t c = s[i];
    double v = c + (c - SharpenMeanAtLevel(mean[i])) * k;
    v = v < 0 ? 0 : v;
    v = v > 65535 ? 65535 : v;
    d[i] = static_cast<uint16_t>(static_cast<int32_t>(v));
  }
}

extern template struct TSharpenRows<lmvAVX2>;
extern template struct TSharpenRows<lmvAVX512>;

// The new values of n three-byte samples from their means with the double
// arithmetic itself (no table).
void LMSharpenApplyAVX512(uint8_t* d, const uint8_t* s, const int32_t* mean, double k, int32_t n);

// One level's row steps; applyExact, where set, replaces Apply for pixels of
// three bytes.
struct TLMSharpenRowSteps {
  void (*addRow)(int32_t*, const uint8_t*, int32_t);
  void (*subRow)(int32_t*, const uint8_t*, int32_t);
  void (*own)(int32_t*, const int32_t*, const uint8_t*, int32_t);
  void (*windowSums)(int32_t*, const int32_t*, int32_t, int32_t, int32_t);
  void (*means)(int32_t*, const int32_t*, int32_t, uint64_t);
  void (*apply)(uint8_t*, const uint8_t*, const int32_t*, const uint32_t*, int32_t);
  void (*applyExact)(uint8_t*, const uint8_t*, const int32_t*, double, int32_t);
  void (*addRow16)(int32_t*, const uint16_t*, int32_t);
  void (*subRow16)(int32_t*, const uint16_t*, int32_t);
  void (*own16)(int32_t*, const int32_t*, const uint16_t*, int32_t);
  void (*apply16)(uint16_t*, const uint16_t*, const int32_t*, double, int32_t);
};

template <TLMVectorLevel L>
constexpr TLMSharpenRowSteps LMSharpenRowSteps(void (*applyExact)(uint8_t*, const uint8_t*,
                                                                  const int32_t*, double,
                                                                  int32_t) = nullptr) {
  using R = TSharpenRows<L>;
  return {R::AddRow,  R::SubRow,   R::Own,      R::WindowSums, R::Means,  R::Apply,
          applyExact, R::AddRow16, R::SubRow16, R::Own16,      R::Apply16};
}
