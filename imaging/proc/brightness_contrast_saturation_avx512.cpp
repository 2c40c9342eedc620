// The brightness, contrast and saturation row for AVX-512 (VBMI byte
// permutes), built with the level's compile flags.
#include <algorithm>

#include "imaging/proc/brightness_contrast_saturation_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

// steps(k) for 16-bit lanes k + 1 = k1, as BCSSteps16.
inline __m512i Steps32(__m512i k1, __m512i hi, __m512i lo) {
  // Splitting S keeps the product inside 16 bits: k1 is at most 256, so k1 * lo stays below 65536,
  // and the logical shift reads it as unsigned. With S = 384 (hi 1, lo 128) and k1 = 101 this
  // gives 101 + (12928 >> 8) = 151, the floor of 101 * 1.5.
  return _mm512_add_epi16(_mm512_mullo_epi16(k1, hi),
                          _mm512_srli_epi16(_mm512_mullo_epi16(k1, lo), 8));
}

// The curve index of a channel, clamped to 0..255, as bytes.
inline __m256i Index(__m512i base, __m512i c, __m512i hi, __m512i lo) {
  // The sum is signed, so negatives must be raised to 0 before the narrowing, which reads its
  // lanes as unsigned: -1 would otherwise count as 65535 and come out as 255.
  const __m512i v =
      _mm512_add_epi16(base, Steps32(_mm512_add_epi16(c, _mm512_set1_epi16(1)), hi, lo));
  return _mm512_cvtusepi16_epi8(_mm512_max_epi16(v, _mm512_setzero_si512()));
}

}  // namespace

void LMBCSRowAVX512(uint8_t* p, int32_t w, int32_t S, const uint8_t* curve) {
  // Aligned to 64 bytes because the tables are read back with aligned loads.
  alignas(64) uint8_t split[3][64], join[2][64];
  for (int i = 0; i < 64; ++i) {
    // Picks every third byte out of the 96 loaded. Indices 64 to 95 select from the second
    // register, and the upper 32 entries are dropped by the cast to 256 bits.
    for (int c = 0; c < 3; ++c) split[c][i] = static_cast<uint8_t>(i < 32 ? 3 * i + c : 0);
    for (int h = 0; h < 2; ++h) {  // byte j: channel j % 3 of pixel j / 3
      const int j = 64 * h + i;
      // Blue sits at 0..31, green at 32..63 and red at 64..95. Byte 64 is the green of pixel 21,
      // so its index is 32 + 21 = 53.
      join[h][i] = static_cast<uint8_t>((j % 3) * 32 + j / 3);
    }
  }
  const __m512i sB = _mm512_load_si512(split[0]), sG = _mm512_load_si512(split[1]),
                sR = _mm512_load_si512(split[2]);
  const __m512i j0 = _mm512_load_si512(join[0]), j1 = _mm512_load_si512(join[1]);
  const __m512i t0 = _mm512_loadu_si512(curve), t1 = _mm512_loadu_si512(curve + 64),
                t2 = _mm512_loadu_si512(curve + 128), t3 = _mm512_loadu_si512(curve + 192);
  const __m512i hi = _mm512_set1_epi16(static_cast<int16_t>(S >> 8));
  const __m512i lo = _mm512_set1_epi16(static_cast<int16_t>(S & 255));
  const __m512i one = _mm512_set1_epi16(1), third = _mm512_set1_epi16(21846);
  for (int32_t x = 0; x < w; x += 32) {
    const int32_t nb = 3 * std::min(32, w - x);
    // Shifting a 64-bit one by 64 is undefined, hence the separate case. With 25 pixels left nb is
    // 75: m0 is full and m1 has 11 bits, so no byte past the row is read or written.
    const __mmask64 m0 = nb >= 64 ? ~__mmask64(0) : ((__mmask64(1) << nb) - 1);
    const __mmask64 m1 = nb > 64 ? ((__mmask64(1) << (nb - 64)) - 1) : 0;
    uint8_t* q = p + 3 * int64_t(x);
    // Whole groups with plain loads and stores, the last one masked.
    const bool whole = nb == 96;
    const __m512i v0 = whole ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi8(m0, q);
    const __m512i v1 =
        whole ? _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)))
              : _mm512_maskz_loadu_epi8(m1, q + 64);
    const __m512i b =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sB, v1)));
    const __m512i g =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sG, v1)));
    const __m512i r =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sR, v1)));
    const __m512i g3 = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_add_epi16(b, g), r), third);
    const __m512i base = _mm512_sub_epi16(g3, Steps32(_mm512_add_epi16(g3, one), hi, lo));
    const __m512i bg = _mm512_inserti64x4(_mm512_castsi256_si512(Index(base, b, hi, lo)),
                                          Index(base, g, hi, lo), 1);
    const __m512i rr = _mm512_castsi256_si512(Index(base, r, hi, lo));
    for (int h = 0; h < 2; ++h) {
      const __m512i idx = _mm512_permutex2var_epi8(bg, h ? j1 : j0, rr);
      const __m512i lo7 = _mm512_permutex2var_epi8(t0, idx, t1);
      const __m512i hi7 = _mm512_permutex2var_epi8(t2, idx, t3);
      // The permutes look at the low 7 bits only, so bit 7 chooses the half: index 200 takes entry
      // 72 of the upper one.
      const __m512i out = _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo7, hi7);
      if (!whole)
        _mm512_mask_storeu_epi8(q + 64 * h, h ? m1 : m0, out);
      else if (h == 0)
        _mm512_storeu_si512(q, out);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64), _mm512_castsi512_si256(out));
    }
  }
}
#pragma GCC diagnostic pop

#endif
