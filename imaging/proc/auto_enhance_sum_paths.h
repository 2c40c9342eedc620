// The ordered sums' counting loops by vector level: auto_enhance_sum.cpp has
// the portable ones, auto_enhance_sum_avx2.cpp and auto_enhance_sum_avx512.cpp
// the vector ones. Private to those files.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"
#include "imaging/proc/auto_enhance_sum.h"

namespace lmsum {

// The parity walk of one row's addends, in units of u = 1/scale.
struct TWalk {
  int64_t whole = 0, extras = 0;
  uint8_t parity = 0, firstParity = 0, lastParity = 0;
  bool hasTie = false;
  // A tie with the parity p of the running count after its lower step:
  // the sum rounds to even, so it takes one step more exactly when p is odd
  // relative to the last tie (the first tie's share depends on the start,
  // and is settled when the blocks are chained).
  void Tie(uint8_t p) {
    if (hasTie)
      extras += p ^ lastParity;
    else
      firstParity = p;
    hasTie = true;
    lastParity = p;
  }
};

// The parity walk of 64 addends given as masks (bit i of bits: the parity of
// addend i's step; of ties: addend i is a tie); parity is the running parity
// before them, then after them.
inline void WalkMasks(uint64_t bits, uint64_t ties, uint64_t& parity, TWalk& w) {
  uint64_t p = bits;  // prefix xor: the running parity after each addend
  p ^= p << 1;
  p ^= p << 2;
  p ^= p << 4;
  p ^= p << 8;
  p ^= p << 16;
  p ^= p << 32;
  if (parity) p = ~p;
  while (ties) {
    w.Tie(static_cast<uint8_t>((p >> __builtin_ctzll(ties)) & 1));
    ties &= ties - 1;
  }
  parity = p >> 63;
}

// The walk of n values v in units of 1/scale.
void CountPortable(const float* v, int32_t n, double scale, TWalk& w);
void CountAVX2(const float* v, int32_t n, double scale, TWalk& w);
void CountAVX512(const float* v, int32_t n, double scale, TWalk& w);
// The walk of n bytes standing for their table's values; the AVX-512 form
// needs t.bytes >= 0.
void CountBytesPortable(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w);
void CountBytesAVX2(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w);
void CountBytesAVX512(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w);

}  // namespace lmsum
