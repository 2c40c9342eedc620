// The histogram's luminance loops by vector level: histogram.cpp builds the
// portable ones, histogram_avx2.cpp and histogram_avx512.cpp the 16-bit loop
// under their level's compile flags, and histogram_avx2.cpp the 8-bit rows
// in intrinsics (also taken at the AVX-512 level). Private to
// histogram*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

namespace {

// LMLuminance709 written out again: the level files include no shared
// header whose inline code they would build with wider flags.
inline uint32_t Luma709(uint32_t r, uint32_t g, uint32_t b) {
  return (13933u * r + 46871u * g + 4732u * b + 32768u) >> 16;
}

}  // namespace

// The luminance of n pixels into lum, a plain loop over the row the
// compiler widens, so that the counting loop only looks its values up.
template <TLMVectorLevel L>
struct THistogramRows {
  // Step bytes a pixel (3 or 4), blue, green, red first (the portable
  // level only: the wider ones have LMHistogramLuma24AVX2 and 32).
  template <int Step>
  static void Luma8(const uint8_t* __restrict p, int32_t n, uint8_t* __restrict lum);
  // Three words a pixel, red, green, blue.
  static void Luma16(const uint16_t* __restrict p, int32_t n, uint16_t* __restrict lum);
};

template <TLMVectorLevel L>
template <int Step>
void THistogramRows<L>::Luma8(const uint8_t* __restrict p, int32_t n, uint8_t* __restrict lum) {
  for (int32_t x = 0; x < n; ++x)
    lum[x] = static_cast<uint8_t>(Luma709(p[x * Step + 2], p[x * Step + 1], p[x * Step]));
}

template <TLMVectorLevel L>
void THistogramRows<L>::Luma16(const uint16_t* __restrict p, int32_t n, uint16_t* __restrict lum) {
  for (int32_t x = 0; x < n; ++x)
    lum[x] = static_cast<uint16_t>(Luma709(p[x * 3], p[x * 3 + 1], p[x * 3 + 2]));
}

// The 8-bit rows at AVX2: eight pixels a step, the weights applied by
// multiply-adds of 16-bit pairs (see histogram_avx2.cpp).
void LMHistogramLuma24AVX2(const uint8_t* p, int32_t n, uint8_t* lum);
void LMHistogramLuma32AVX2(const uint8_t* p, int32_t n, uint8_t* lum);

#define LM_HISTOGRAM_ROWS_INSTANCES(prefix, L) prefix template struct THistogramRows<L>;

LM_HISTOGRAM_ROWS_INSTANCES(extern, lmvAVX2)
LM_HISTOGRAM_ROWS_INSTANCES(extern, lmvAVX512)
