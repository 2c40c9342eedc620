// The brightness, contrast and saturation row paths by vector level:
// brightness_contrast_saturation.cpp builds the portable loops,
// brightness_contrast_saturation_avx2.cpp the same loops for AVX2 and
// brightness_contrast_saturation_avx512.cpp its own fused row. Private to
// those files.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"
#include "imaging/proc/lmbytelut.h"

// One row of `width` pixels for gain S (0 <= S < 32512) through the
// combined curve.
using TLMBCSRow = void (*)(uint8_t* p, int32_t width, int32_t S, const uint8_t* curve);

template <TLMVectorLevel L>
struct TBCSRows {
  static void Indices(uint8_t* __restrict p, int32_t width, int32_t S);
  static void Row(uint8_t* p, int32_t width, int32_t S, const uint8_t* curve) {
    Indices(p, width, S);
    const uint8_t* const luts[1] = {curve};
    LMMapBytes(p, 3 * int64_t(width), luts, 1);
  }
  // The curve indices of one row of `width` lm48RGB pixels, in place: the
  // base of the channel sum plus the channel's step (the word tables of
  // gains 0 <= S < 32512 fit 32 bits), clamped to a word; the 65 536-entry
  // combined curve follows over the whole row (LMMapWords).
  static void Indices16(uint16_t* __restrict p, int32_t width, const int32_t* __restrict base,
                        const int32_t* __restrict steps);
};

// For gains 0 <= S < 32512 the steps are plain 16-bit arithmetic (S split
// as 256 * hi + lo: steps(k) = (k + 1) * hi + ((k + 1) * lo) >> 8), so the
// pass is two vectorisable loops: each channel's curve index g3 - steps(g3)
// + steps(c), clamped to a byte and written in place, then the combined
// curve as a byte table over the whole row.
inline int16_t BCSSteps16(uint16_t k1, uint16_t hi, uint16_t lo) {
  return static_cast<int16_t>(k1 * hi + static_cast<uint16_t>((k1 * lo) >> 8));
}

template <TLMVectorLevel L>
void TBCSRows<L>::Indices(uint8_t* __restrict p, int32_t width, int32_t S) {
  const uint16_t hi = static_cast<uint16_t>(S >> 8), lo = static_cast<uint16_t>(S & 255);
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
    const uint16_t sum = static_cast<uint16_t>(b + g + r);
    const uint16_t g3 = static_cast<uint16_t>((uint32_t(sum) * 21846u) >> 16);  // sum div 3
    const int16_t q = static_cast<int16_t>(g3 - BCSSteps16(g3 + 1, hi, lo));
    const int16_t vb = static_cast<int16_t>(q + BCSSteps16(b + 1, hi, lo));
    const int16_t vg = static_cast<int16_t>(q + BCSSteps16(g + 1, hi, lo));
    const int16_t vr = static_cast<int16_t>(q + BCSSteps16(r + 1, hi, lo));
    p[3 * x] = static_cast<uint8_t>(vb < 0 ? 0 : (vb > 255 ? 255 : vb));
    p[3 * x + 1] = static_cast<uint8_t>(vg < 0 ? 0 : (vg > 255 ? 255 : vg));
    p[3 * x + 2] = static_cast<uint8_t>(vr < 0 ? 0 : (vr > 255 ? 255 : vr));
  }
}

template <TLMVectorLevel L>
void TBCSRows<L>::Indices16(uint16_t* __restrict p, int32_t width, const int32_t* __restrict base,
                            const int32_t* __restrict steps) {
  for (int32_t i = 0; i < 3 * width; i += 3) {
    const int32_t b = p[i], g = p[i + 1], r = p[i + 2];
    const int32_t q = base[b + g + r];
    const int32_t vb = q + steps[b], vg = q + steps[g], vr = q + steps[r];
    p[i] = static_cast<uint16_t>(vb < 0 ? 0 : (vb > 65535 ? 65535 : vb));
    p[i + 1] = static_cast<uint16_t>(vg < 0 ? 0 : (vg > 65535 ? 65535 : vg));
    p[i + 2] = static_cast<uint16_t>(vr < 0 ? 0 : (vr > 65535 ? 65535 : vr));
  }
}

extern template struct TBCSRows<lmvAVX2>;

// One row, 32 pixels at a time, the same integer steps as Indices followed by
// the combined curve, without a second sweep over the row.
void LMBCSRowAVX512(uint8_t* p, int32_t width, int32_t S, const uint8_t* curve);
