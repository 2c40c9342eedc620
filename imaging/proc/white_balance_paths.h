// White balance's row paths by vector level: white_balance.cpp builds the
// portable ones, white_balance_avx2.cpp and white_balance_avx512.cpp the
// candidate loop under their level's compile flags, and the AVX-512 file its
// own table mapping. Private to white_balance*.cpp.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/buffer/lmcpu.h"

namespace {

// Cheap rejections that the exact test would also give: max + min <= 356
// means L <= 0.698; with L > 0.7 the denominator of S is below 0.6, so a
// spread of 48 levels or more means S > 0.31.
inline bool WhiteBalanceMayPass(int mx, int mn) { return (mx + mn > 356) & (mx - mn < 48); }

// The same bounds on 16-bit levels: 356 * 257 and 48 * 257.
inline bool WhiteBalanceMayPass16(int32_t mx, int32_t mn) {
  return (mx + mn > 91492) & (mx - mn < 12336);
}

}  // namespace

template <TLMVectorLevel L>
struct TWhiteBalanceRows {
  // Pixels of a row that may pass the test.
  static void MarkCandidates(const uint8_t* px, int32_t n, uint8_t* mark);
  // The same for n lm48RGB pixels.
  static void MarkCandidates16(const uint16_t* px, int32_t n, uint8_t* mark);
  // n lm48RGB pixels scaled by the three gains.
  static void Scale16(uint16_t* __restrict px, int32_t n, double gr, double gg, double gb);
};

template <TLMVectorLevel L>
void TWhiteBalanceRows<L>::MarkCandidates16(const uint16_t* px, int32_t n, uint8_t* mark) {
  for (int32_t x = 0; x < n; ++x, px += 3) {
    const int32_t r = px[0], g = px[1], b = px[2];
    const int32_t mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    mark[x] = static_cast<uint8_t>(WhiteBalanceMayPass16(mx, mn));
  }
}

// min(trunc(v * gain), 65535): the product is never negative.
template <TLMVectorLevel L>
void TWhiteBalanceRows<L>::Scale16(uint16_t* __restrict px, int32_t n, double gr, double gg,
                                   double gb) {
  for (int32_t i = 0; i < 3 * n; i += 3) {
    px[i] = static_cast<uint16_t>(static_cast<int32_t>(std::min(px[i] * gr, 65535.0)));
    px[i + 1] = static_cast<uint16_t>(static_cast<int32_t>(std::min(px[i + 1] * gg, 65535.0)));
    px[i + 2] = static_cast<uint16_t>(static_cast<int32_t>(std::min(px[i + 2] * gb, 65535.0)));
  }
}

template <TLMVectorLevel L>
void TWhiteBalanceRows<L>::MarkCandidates(const uint8_t* px, int32_t n, uint8_t* mark) {
  for (int32_t x = 0; x < n; ++x, px += 3) {
    const int b = px[0], g = px[1], r = px[2];
    const int mx = std::max(r, std::max(g, b)), mn = std::min(r, std::min(g, b));
    mark[x] = static_cast<uint8_t>(WhiteBalanceMayPass(mx, mn));
  }
}

extern template struct TWhiteBalanceRows<lmvAVX2>;
extern template struct TWhiteBalanceRows<lmvAVX512>;

// Maps one row's bytes through the channel tables (b, g, r repeating).
using TLMWhiteBalanceMapRow = void (*)(uint8_t* px, int32_t width, const uint8_t table[3][256]);
void LMWhiteBalanceMapRowPortable(uint8_t* px, int32_t width, const uint8_t table[3][256]);
void LMWhiteBalanceMapRowAVX512(uint8_t* px, int32_t width, const uint8_t table[3][256]);
