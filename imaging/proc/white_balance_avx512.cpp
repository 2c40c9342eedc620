// White balance's AVX-512 paths (VBMI byte permutes) and its row loops built
// for that level (this file's compile flags).
#include "imaging/proc/white_balance_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

template struct TWhiteBalanceRows<lmvAVX512>;

// The channel tables with 64-byte lookups: each 256-byte table is four 64-byte
// registers, two two-register byte permutes cover it, and the channel of
// every byte position follows from the position modulo 3.
void LMWhiteBalanceMapRowAVX512(uint8_t* px, int32_t width, const uint8_t table[3][256]) {
  __m512i t[3][4];
  for (int c = 0; c < 3; ++c)
    for (int q = 0; q < 4; ++q) t[c][q] = _mm512_loadu_si512(table[c] + 64 * q);
  // masks[phase][c]: lanes of channel c in a block starting at a byte
  // position congruent to phase modulo 3.
  __mmask64 masks[3][3];
  for (int phase = 0; phase < 3; ++phase)
    for (int c = 0; c < 3; ++c) {
      uint64_t m = 0;
      for (int i = 0; i < 64; ++i)
        if ((phase + i) % 3 == c) m |= uint64_t{1} << i;
      masks[phase][c] = m;
    }
  const int64_t bytes = static_cast<int64_t>(width) * 3;
  int64_t o = 0;
  int phase = 0;
  for (; o + 64 <= bytes; o += 64, phase = phase == 2 ? 0 : phase + 1) {
    const __m512i v = _mm512_loadu_si512(px + o);
    const __mmask64 high = _mm512_movepi8_mask(v);  // entries 128..255
    __m512i out = v;
    for (int c = 0; c < 3; ++c) {
      const __m512i lo = _mm512_permutex2var_epi8(t[c][0], v, t[c][1]);
      const __m512i hi = _mm512_permutex2var_epi8(t[c][2], v, t[c][3]);
      out = _mm512_mask_blend_epi8(masks[phase][c], out, _mm512_mask_blend_epi8(high, lo, hi));
    }
    _mm512_storeu_si512(px + o, out);
  }
  // The tail starts on a pixel boundary only when o is a multiple of 3.
  for (; o < bytes; ++o) px[o] = table[o % 3][px[o]];
}

#endif
