// The byte tables' AVX-512 path (VBMI byte permutes), built with the
// level's compile flags.
#include "imaging/proc/lmbytelut_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

namespace {

// 64 lookups at once: two 128-byte permutes, chosen by the index's top bit.
struct TTable512 {
  __m512i t0, t1, t2, t3;
};

inline __m512i Lookup(const TTable512& t, __m512i idx) {
  const __m512i lo = _mm512_permutex2var_epi8(t.t0, idx, t.t1);
  const __m512i hi = _mm512_permutex2var_epi8(t.t2, idx, t.t3);
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

}  // namespace

void LMMapBytesAVX512(uint8_t* p, int64_t n, const uint8_t* const* luts, int period) {
  TTable512 tab[4];
  for (int k = 0; k < period; ++k)
    tab[k] = TTable512{_mm512_loadu_si512(luts[k]), _mm512_loadu_si512(luts[k] + 64),
                       _mm512_loadu_si512(luts[k] + 128), _mm512_loadu_si512(luts[k] + 192)};
  // 64 bytes are a whole number of periods for 1, 2 and 4; for 3 the lane
  // pattern repeats every three vectors.
  const int cycle = period == 3 ? 3 : 1;
  __mmask64 lanes[3][4] = {};
  for (int v = 0; v < cycle; ++v)
    for (int j = 0; j < 64; ++j) lanes[v][(v * 64 + j) % period] |= __mmask64(1) << j;
  int64_t i = 0;
  int v = 0;
  for (; i < n; i += 64) {
    const int64_t rest = n - i;
    const __mmask64 valid = rest >= 64 ? ~__mmask64(0) : ((__mmask64(1) << rest) - 1);
    // Plain loads and stores for whole vectors; masked ones stall the
    // following loads.
    const bool whole = rest >= 64;
    const __m512i x = whole ? _mm512_loadu_si512(p + i) : _mm512_maskz_loadu_epi8(valid, p + i);
    __m512i y = Lookup(tab[0], x);
    for (int k = 1; k < period; ++k) y = _mm512_mask_blend_epi8(lanes[v][k], y, Lookup(tab[k], x));
    if (whole)
      _mm512_storeu_si512(p + i, y);
    else
      _mm512_mask_storeu_epi8(p + i, valid, y);
    if (++v == cycle) v = 0;
  }
}

#endif
