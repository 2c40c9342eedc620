// Gamma's row loops, one instance per vector level: gamma.cpp builds the
// portable one, gamma_avx2.cpp and gamma_avx512.cpp the others under their
// level's compile flags. Private to gamma*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

template <TLMVectorLevel L>
struct TGammaRows {
  // n words at p through a table of 32-bit entries (which vectorise as
  // gathers).
  static void MapWords(uint16_t* __restrict p, int64_t n, const uint32_t* __restrict lut);
};

template <TLMVectorLevel L>
void TGammaRows<L>::MapWords(uint16_t* __restrict p, int64_t n, const uint32_t* __restrict lut) {
  for (int64_t i = 0; i < n; ++i) p[i] = static_cast<uint16_t>(lut[p[i]]);
}

extern template struct TGammaRows<lmvAVX2>;
extern template struct TGammaRows<lmvAVX512>;
