// The tint's AVX-512 paths, built with the level's compile flags: the table
// loops and the fused vector row.
#include <initializer_list>

#include "imaging/proc/tint_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

template struct TTintRows<lmvAVX512>;

namespace {

// Byte and word orders of the vector rows.
struct TTintShuffles {
  alignas(64) uint8_t bg[64];    // (blue, green) byte pairs of 32 pixels
  alignas(64) uint8_t r1[64];    // (red, 1) byte pairs
  alignas(64) uint16_t hi[32];   // high words of the rotated pairs, in pixel order
  alignas(64) uint8_t out[128];  // the 96 output bytes from the packed channels
};

constexpr TTintShuffles MakeTintShuffles() {
  TTintShuffles s{};
  for (int i = 0; i < 32; ++i) {
    s.bg[2 * i] = static_cast<uint8_t>(3 * i);
    s.bg[2 * i + 1] = static_cast<uint8_t>(3 * i + 1);
    s.r1[2 * i] = static_cast<uint8_t>(3 * i + 2);
    s.r1[2 * i + 1] = 1;  // kept as it is: the constant byte
    // unpacklo puts pixels 8L..8L+3 of each 128-bit lane L into the first
    // vector, unpackhi pixels 8L+4..8L+7 into the second.
    const int L = i / 8, j = i % 8;
    s.hi[i] = static_cast<uint16_t>(j < 4 ? 2 * (4 * L + j) + 1 : 32 + 2 * (4 * L + j - 4) + 1);
  }
  // packus leaves blue of pixels 8L..8L+7 at 16L, green at 16L + 8 of the
  // first table, red at 16L of the second (index 64 on).
  for (int j = 0; j < 96; ++j) {
    const int p = j / 3, c = j % 3, L = p / 8, i = p % 8;
    s.out[j] = static_cast<uint8_t>(c == 0   ? 16 * L + i
                                    : c == 1 ? 16 * L + 8 + i
                                             : 64 + 16 * L + i);
  }
  return s;
}
constexpr TTintShuffles kTintShuffles = MakeTintShuffles();

// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

// Eight rotated differences from eight (db, dr) pairs held as int32. C and
// S come scaled by 1/256: scaling by a power of two before the products is
// exact, so (db * C - dr * S) / 256 is the same double. Each product of a
// difference (at most 9 bits) and a single-precision factor (24 bits) is
// exact in double, so a fused multiply-add rounds only the sum, exactly as
// the separate product, product and sum do. The conversion rounds to
// nearest with ties to even, as RoundToInt does.
inline void Rotate8(__m256i db, __m256i dr, __m512d C, __m512d S, __m256i& db2, __m256i& dr2) {
  const __m512d b = _mm512_cvtepi32_pd(db), r = _mm512_cvtepi32_pd(dr);
  const __m512d u = _mm512_fmsub_pd(b, C, _mm512_mul_pd(r, S));
  const __m512d v = _mm512_fmadd_pd(b, S, _mm512_mul_pd(r, C));
  const int k = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  db2 = _mm512_cvt_roundpd_epi32(u, k);
  dr2 = _mm512_cvt_roundpd_epi32(v, k);
}

// Four groups of eight int32 to 32 int16 lanes, in order.
inline __m512i Pack32x16(const __m256i* v) {
  const __m512i lo = _mm512_inserti64x4(_mm512_castsi256_si512(v[0]), v[1], 1);
  const __m512i hi = _mm512_inserti64x4(_mm512_castsi256_si512(v[2]), v[3], 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)),
                            _mm512_cvtepi32_epi16(hi), 1);
}

// The constants of the vector rows, held in registers.
struct TTintVecRegs {
  __m512i bg, r1, wbg, wr1;  // channel split, luma weights
  __m512i magic, low7, one, byte, c256;
  __m512i hiB, loB, hiR, loR, biasB, biasR, fracB, fracR, hi;  // rotation
  __m512i m51, m19, yo, yg, out0, out1;                        // green, output
  __m512i fineHiB, fineLoB, fineHiR, fineLoR;
};

struct TRotatedPair {
  __m512i db, dr;
};

// The rotation of 32 pixels in doubles, for a group with a value near a
// half. The results carry kOffset like the integer ones.
__attribute__((noinline)) TRotatedPair RotateExact(__m512i db, __m512i dr,
                                                   const TLMTintFactors& f) {
  const __m512d C = _mm512_set1_pd(double(f.C) / 256), S = _mm512_set1_pd(double(f.S) / 256);
  __m256i o[2][4];
  for (int h = 0; h < 2; ++h) {
    // The half's index must be a constant.
    const __m512i db32 =
        _mm512_cvtepi16_epi32(h ? _mm512_extracti64x4_epi64(db, 1) : _mm512_castsi512_si256(db));
    const __m512i dr32 =
        _mm512_cvtepi16_epi32(h ? _mm512_extracti64x4_epi64(dr, 1) : _mm512_castsi512_si256(dr));
    for (int k = 0; k < 2; ++k) {
      const __m256i a = k ? _mm512_extracti64x4_epi64(db32, 1) : _mm512_castsi512_si256(db32);
      const __m256i c = k ? _mm512_extracti64x4_epi64(dr32, 1) : _mm512_castsi512_si256(dr32);
      Rotate8(a, c, C, S, o[0][2 * h + k], o[1][2 * h + k]);
    }
  }
  return TRotatedPair{_mm512_add_epi16(Pack32x16(o[0]), _mm512_set1_epi16(kOffset)),
                      _mm512_add_epi16(Pack32x16(o[1]), _mm512_set1_epi16(kOffset))};
}

// floor(t * 83887 / 2^16) for t < 51200 in 16-bit lanes: its top nine bits
// are t div 100 and its low seven bits are zero exactly when 100 divides t.
__attribute__((always_inline)) inline __m512i Hundredths(__m512i t, const TTintVecRegs& k) {
  return _mm512_add_epi16(_mm512_mulhi_epu16(t, k.magic), t);
}

// For the lanes of w (integer parts in the bits from 22 on) whose low 22
// bits are within the window (frac's bits zero), i.e. whose value may lie on
// either side of a half:
// takes one off where the fraction of v + 1/2, computed from the (db, dr)
// pairs with factors scaled by 2^32, shows that it falls short of the half.
// Returns the lanes where that fraction too lies within 2^-22 of a half.
__attribute__((always_inline)) inline __mmask16 MendNearHalves(__m512i& w, __m512i pairs,
                                                               __m512i fineHi, __m512i fineLo,
                                                               __m512i frac) {
  // (v + 1/2) * 2^32 modulo 2^32; errs by at most 452 units.
  const __m512i a = _mm512_dpwssd_epi32(
      _mm512_slli_epi32(_mm512_dpwssd_epi32(_mm512_set1_epi32(0x8000), pairs, fineHi), 16), pairs,
      fineLo);
  const __mmask16 near = _mm512_testn_epi32_mask(w, frac);
  const __mmask16 shortOfHalf = _mm512_mask_cmplt_epi32_mask(near, a, _mm512_setzero_si512());
  w = _mm512_mask_sub_epi32(w, shortOfHalf, w, _mm512_set1_epi32(1 << 22));
  return _mm512_mask_cmplt_epu32_mask(near, _mm512_add_epi32(a, _mm512_set1_epi32(1024)),
                                      _mm512_set1_epi32(2048));
}

// What the first half of a group hands to the second.
struct TTintGroupState {
  __m512i y, db, dr, wb0, wb1, wr0, wr1;
  __mmask16 far;
};

// The first half for 32 pixels (96 bytes at q): luma, differences, the
// rotation's scaled sums. The last group of a row loads only the bytes in
// m0 (first 64) and m1 (next 32).
template <bool kPartial>
__attribute__((always_inline)) inline TTintGroupState TintGroupFront(const uint8_t* q, __mmask64 m0,
                                                                     __mmask64 m1,
                                                                     const TTintVecRegs& k) {
  const __m512i v0 = kPartial ? _mm512_maskz_loadu_epi8(m0, q) : _mm512_loadu_si512(q);
  const __m512i v1 =
      kPartial
          ? _mm512_maskz_loadu_epi8(m1, q + 64)
          : _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)));
  // 16-bit lanes of (blue, green) and (red, 1) byte pairs.
  const __m512i bg = _mm512_permutex2var_epi8(v0, k.bg, v1);
  const __m512i r1 = _mm512_mask2_permutex2var_epi8(v0, k.r1, 0x5555555555555555ull, v1);
  // u = 30 r + 59 g + 11 b + 50; luma is u div 100, less one when that is odd
  // and 100 divides u (a tie).
  const __m512i u =
      _mm512_add_epi16(_mm512_maddubs_epi16(bg, k.wbg), _mm512_maddubs_epi16(r1, k.wr1));
  const __m512i h = Hundredths(u, k);
  const __m512i q50 = _mm512_srli_epi16(h, 7);
  const __mmask32 tie = _mm512_testn_epi16_mask(h, k.low7);
  const __m512i y = _mm512_mask_sub_epi16(q50, tie, q50, _mm512_and_si512(q50, k.one));
  // The differences (100 b - n) / 100 and (100 r - n) / 100 round as b and r
  // less the luma's quotient, except on a tie, where they go to even as well.
  // The red one comes 256 too big from the constant byte.
  const __m512i db0 = _mm512_sub_epi16(_mm512_and_si512(bg, k.byte), q50);
  const __m512i drp0 = _mm512_sub_epi16(r1, q50);
  const __m512i db = _mm512_mask_add_epi16(db0, tie, db0, _mm512_and_si512(db0, k.one));
  const __m512i dr = _mm512_sub_epi16(
      _mm512_mask_add_epi16(drp0, tie, drp0, _mm512_and_si512(drp0, k.one)), k.c256);
  // The rotation on (db, dr) int16 pairs in 32-bit lanes.
  const __m512i p0 = _mm512_unpacklo_epi16(db, dr), p1 = _mm512_unpackhi_epi16(db, dr);
  const __m512i s0 = _mm512_slli_epi16(p0, 7), s1 = _mm512_slli_epi16(p1, 7);
  TTintGroupState g;
  g.y = y;
  g.db = db;
  g.dr = dr;
  const __m512i wb0 = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.biasB, s0, k.hiB), p0, k.loB);
  const __m512i wb1 = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.biasB, s1, k.hiB), p1, k.loB);
  const __m512i wr0 = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.biasR, s0, k.hiR), p0, k.loR);
  const __m512i wr1 = _mm512_dpwssd_epi32(_mm512_dpwssd_epi32(k.biasR, s1, k.hiR), p1, k.loR);
  // A value near a half has its low 22 bits below twice the window.
  __mmask16 far = _mm512_test_epi32_mask(wb0, k.fracB);
  far = _mm512_mask_test_epi32_mask(far, wb1, k.fracB);
  far = _mm512_mask_test_epi32_mask(far, wr0, k.fracR);
  far = _mm512_mask_test_epi32_mask(far, wr1, k.fracR);
  g.wb0 = wb0;
  g.wb1 = wb1;
  g.wr0 = wr0;
  g.wr1 = wr1;
  g.far = far;
  return g;
}

// The second half: integer parts (settling values near a half), green, the
// sums with luma, stored under the same masks.
template <bool kPartial>
__attribute__((always_inline)) inline void TintGroupBack(const TTintGroupState& g, uint8_t* q,
                                                         __mmask64 m0, __mmask64 m1,
                                                         const TTintVecRegs& k,
                                                         const TLMTintFactors& f) {
  const __m512i wb0 = g.wb0, wb1 = g.wb1, wr0 = g.wr0, wr1 = g.wr1, db = g.db, dr = g.dr, y = g.y;
  const __mmask16 far = g.far;
  // The integer parts: the high words, shifted down by six more bits.
  __m512i db2 = _mm512_srai_epi16(_mm512_permutex2var_epi16(wb0, k.hi, wb1), 6);
  __m512i dr2 = _mm512_srai_epi16(_mm512_permutex2var_epi16(wr0, k.hi, wr1), 6);
  if (__builtin_expect(far != 0xFFFF, 0)) {
    // Some value lies near a half. Its rounding is the one of the integer
    // parts (w >> 22) or one less: less when the exact value falls just short
    // of the half, which the fraction alone, computed far more precisely
    // (error below 2^-23), tells. Only if that too lies near a half do the
    // doubles decide.
    const __m512i q0 = _mm512_unpacklo_epi16(db, dr), q1 = _mm512_unpackhi_epi16(db, dr);
    __mmask16 unsure = 0;
    __m512i b0 = wb0, b1 = wb1, r0 = wr0, r1v = wr1;
    unsure |= MendNearHalves(b0, q0, k.fineHiB, k.fineLoB, k.fracB);
    unsure |= MendNearHalves(b1, q1, k.fineHiB, k.fineLoB, k.fracB);
    unsure |= MendNearHalves(r0, q0, k.fineHiR, k.fineLoR, k.fracR);
    unsure |= MendNearHalves(r1v, q1, k.fineHiR, k.fineLoR, k.fracR);
    db2 = _mm512_srai_epi16(_mm512_permutex2var_epi16(b0, k.hi, b1), 6);
    dr2 = _mm512_srai_epi16(_mm512_permutex2var_epi16(r0, k.hi, r1v), 6);
    if (unsure) {
      const TRotatedPair e = RotateExact(db, dr, f);
      db2 = e.db;
      dr2 = e.dr;
    }
  }
  // Green's numerator, already biased (see kOffset), rounded the same way.
  const __m512i t =
      _mm512_add_epi16(_mm512_mullo_epi16(dr2, k.m51), _mm512_mullo_epi16(db2, k.m19));
  const __m512i hg = Hundredths(t, k);
  const __m512i qg = _mm512_srli_epi16(hg, 7);
  const __mmask32 tieg = _mm512_testn_epi16_mask(hg, k.low7);
  const __m512i dg2 = _mm512_mask_sub_epi16(qg, tieg, qg, _mm512_and_si512(qg, k.one));
  // Luma plus each difference, saturated to bytes by the packs.
  const __m512i yo = _mm512_add_epi16(y, k.yo), yg = _mm512_add_epi16(y, k.yg);
  const __m512i pbg = _mm512_packus_epi16(_mm512_add_epi16(yo, db2), _mm512_add_epi16(yg, dg2));
  const __m512i rr = _mm512_add_epi16(yo, dr2);
  const __m512i prr = _mm512_packus_epi16(rr, rr);
  const __m512i o0 = _mm512_permutex2var_epi8(pbg, k.out0, prr);
  const __m512i o1 = _mm512_permutex2var_epi8(pbg, k.out1, prr);
  if (kPartial) {
    _mm512_mask_storeu_epi8(q, m0, o0);
    _mm512_mask_storeu_epi8(q + 64, m1, o1);
  } else {
    _mm512_storeu_si512(q, o0);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64), _mm512_castsi512_si256(o1));
  }
}

}  // namespace

void LMTintRowAVX512(uint8_t* p, int32_t w, const TLMTintFactors& f, const TTintVecConsts& c) {
  const TTintShuffles& s = kTintShuffles;
  TTintVecRegs k;
  k.bg = _mm512_load_si512(s.bg);
  k.r1 = _mm512_load_si512(s.r1);
  k.wbg = _mm512_set1_epi16(11 | 59 << 8);
  k.wr1 = _mm512_set1_epi16(30 | 50 << 8);
  k.magic = _mm512_set1_epi16(18351);
  k.low7 = _mm512_set1_epi16(127);
  k.one = _mm512_set1_epi16(1);
  k.byte = _mm512_set1_epi16(255);
  k.hiB = _mm512_set1_epi32(c.hiB);
  k.loB = _mm512_set1_epi32(c.loB);
  k.hiR = _mm512_set1_epi32(c.hiR);
  k.loR = _mm512_set1_epi32(c.loR);
  k.biasB = _mm512_set1_epi32(c.biasB);
  k.biasR = _mm512_set1_epi32(c.biasR);
  k.fracB = _mm512_set1_epi32(c.fracB);
  k.fracR = _mm512_set1_epi32(c.fracR);
  k.c256 = _mm512_set1_epi16(256);
  k.hi = _mm512_load_si512(s.hi);
  k.m51 = _mm512_set1_epi16(-51);
  k.m19 = _mm512_set1_epi16(-19);
  k.yo = _mm512_set1_epi16(-kOffset);
  k.yg = _mm512_set1_epi16(-kGreenBias);
  k.out0 = _mm512_load_si512(s.out);
  k.out1 = _mm512_load_si512(s.out + 64);
  k.fineHiB = _mm512_set1_epi32(c.fineHiB);
  k.fineLoB = _mm512_set1_epi32(c.fineLoB);
  k.fineHiR = _mm512_set1_epi32(c.fineHiR);
  k.fineLoR = _mm512_set1_epi32(c.fineLoR);
  // Opaque to the compiler: it would otherwise turn the multiplications by
  // constants into longer shift-and-add chains and rebuild constants in the
  // loop.
  for (__m512i* r : {&k.bg,    &k.r1,  &k.wbg, &k.wr1, &k.magic, &k.low7,  &k.one,   &k.byte,
                     &k.c256,  &k.hiB, &k.loB, &k.hiR, &k.loR,   &k.biasB, &k.biasR, &k.fracB,
                     &k.fracR, &k.hi,  &k.m51, &k.m19, &k.yo,    &k.yg,    &k.out0,  &k.out1})
    __asm__("" : "+v"(*r));
  // Each step starts the next group before it finishes the one before: the
  // two chains of dependent steps overlap.
  const int32_t whole = w / 32;
  if (whole > 0) {
    // Two groups a turn, so that the states just alternate.
    TTintGroupState a = TintGroupFront<false>(p, 0, 0, k);
    int32_t i = 1;
    for (; i + 1 < whole; i += 2) {
      uint8_t* q = p + 96 * int64_t(i);
      const TTintGroupState b = TintGroupFront<false>(q, 0, 0, k);
      TintGroupBack<false>(a, q - 96, 0, 0, k, f);
      a = TintGroupFront<false>(q + 96, 0, 0, k);
      TintGroupBack<false>(b, q, 0, 0, k, f);
    }
    if (i < whole) {
      uint8_t* q = p + 96 * int64_t(i);
      const TTintGroupState b = TintGroupFront<false>(q, 0, 0, k);
      TintGroupBack<false>(a, q - 96, 0, 0, k, f);
      a = b;
    }
    TintGroupBack<false>(a, p + 96 * int64_t(whole - 1), 0, 0, k, f);
  }
  const int32_t x = 32 * whole;
  if (x < w) {
    const int32_t nb = 3 * (w - x);  // below 96
    const __mmask64 m0 = nb >= 64 ? ~__mmask64(0) : ((__mmask64(1) << nb) - 1);
    const __mmask64 m1 = nb > 64 ? ((__mmask64(1) << (nb - 64)) - 1) : 0;
    uint8_t* q = p + 3 * int64_t(x);
    TintGroupBack<true>(TintGroupFront<true>(q, m0, m1, k), q, m0, m1, k, f);
  }
}
#pragma GCC diagnostic pop

#endif
