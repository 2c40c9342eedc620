// The tint's row paths by vector level: tint.cpp builds the portable table
// loops, tint_avx2.cpp and tint_avx512.cpp the same loops under their level's
// compile flags, and tint_avx512.cpp the fused vector row. Private to
// tint*.cpp.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/temperature_tint.h"

namespace {

// round(n / 100) with ties to even, for |n| < 30000, in integers: the same
// value as rounding the correctly rounded quotient.
inline int32_t RoundDiv100(int32_t n) {
  const uint32_t t = static_cast<uint32_t>(n + 50 + 30000);
  const int32_t q = static_cast<int32_t>(t / 100) - 300;
  const int32_t tie = t % 100 == 0;
  return q - (tie & q & 1);
}

// The colour differences of one pixel.
struct TDiffs {
  int32_t dr, db, y;
};
inline TDiffs Diffs(int32_t b, int32_t g, int32_t r) {
  return TDiffs{RoundDiv100(70 * r - 59 * g - 11 * b), RoundDiv100(89 * b - 30 * r - 59 * g),
                RoundDiv100(30 * r + 59 * g + 11 * b)};
}

}  // namespace

// The rotation depends on (db, dr) only: a table of every pair the pixels
// can give (db -227..227, dr -178..178), each entry the three rotated
// differences in 10-bit fields biased by 512.
constexpr int32_t kDbMin = -227, kDbCount = 455, kDrMin = -178, kDrCount = 357;

// One row through the table of rotations, in three loops over the row so
// that each is a plain array loop the compiler can vectorise (the middle one
// a gather); idx, yv and ev hold w entries each.
template <TLMVectorLevel L>
struct TTintRows {
  static void RowByTable(uint8_t* __restrict p, int32_t w, const uint32_t* __restrict table,
                         int32_t* __restrict idx, int32_t* __restrict yv, uint32_t* __restrict ev);
};

template <TLMVectorLevel L>
void TTintRows<L>::RowByTable(uint8_t* __restrict p, int32_t w, const uint32_t* __restrict table,
                              int32_t* __restrict idx, int32_t* __restrict yv,
                              uint32_t* __restrict ev) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
    const TDiffs d = Diffs(b, g, r);
    idx[x] = (d.db - kDbMin) * kDrCount + (d.dr - kDrMin);
    yv[x] = d.y;
  }
  for (int32_t x = 0; x < w; ++x) ev[x] = table[idx[x]];
  for (int32_t x = 0; x < w; ++x) {
    const uint32_t e = ev[x];
    const int32_t y = yv[x];
    p[3 * x] = ClampByte(y + static_cast<int32_t>(e & 1023) - 512);
    p[3 * x + 1] = ClampByte(y + static_cast<int32_t>((e >> 20) & 1023) - 512);
    p[3 * x + 2] = ClampByte(y + static_cast<int32_t>((e >> 10) & 1023) - 512);
  }
}

// One lm48RGB row (red, green, blue words), pixel by pixel. Each word is
// the 8-bit level w / 257 plus the fraction w % 257: the levels go through
// the 8-bit arithmetic (differences and rotation rounded as there, not
// clamped), times 257, and the fractions through the same linear map
// unrounded (TintFractionMap), added and rounded once, then clamped to 16
// bits. On v x 257 the result is 257 times the 8-bit one: the rounded
// differences, which the rotation and green's weights carry further, are
// those of the 8-bit path.
// table, where given, is the rotation table of the same factors (the same
// numbers, looked up).
template <TLMVectorLevel L>
struct TTintRows16 {
  static void Row(uint16_t* __restrict p, int32_t w, float C, float S,
                  const uint32_t* __restrict table);
};

// nearbyint under the default rounding mode (adding 2^52 leaves no fraction
// bits) in a form loops vectorise; |v| is far below 2^52 here.
inline double TintRoundEven(double v) {
  const double two52 = 4503599627370496.0;
  return std::copysign((std::fabs(v) + two52) - two52, v);
}

// The tint's linear map without its roundings, as a matrix: row c gives
// output channel c (red, green, blue) from the red, green and blue inputs.
struct TTintFractionMap {
  double m[3][3];
};
inline TTintFractionMap TintFractionMap(double C, double S) {
  TTintFractionMap t{};
  for (int i = 0; i < 3; ++i) {
    const double r = i == 0, g = i == 1, b = i == 2;
    const double y = (30 * r + 59 * g + 11 * b) / 100;
    const double dr = (70 * r - 59 * g - 11 * b) / 100;
    const double db = (89 * b - 30 * r - 59 * g) / 100;
    const double db2 = (db * C - dr * S) / 256, dr2 = (db * S + dr * C) / 256;
    const double dg2 = (-51 * dr2 - 19 * db2) / 100;
    t.m[0][i] = y + dr2;
    t.m[1][i] = y + dg2;
    t.m[2][i] = y + db2;
  }
  return t;
}

template <TLMVectorLevel L>
void TTintRows16<L>::Row(uint16_t* __restrict p, int32_t w, float C, float S,
                         const uint32_t* __restrict table) {
  const double c = C, s = S;
  const TTintFractionMap f = TintFractionMap(c, s);
  constexpr int32_t kChunk = 256;
  int32_t dr[kChunk], db[kChunk], y[kChunk], db2[kChunk], dr2[kChunk], dg2[kChunk];
  double fr[kChunk], fg[kChunk], fb[kChunk];
  for (int32_t x0 = 0; x0 < w; x0 += kChunk) {
    const int32_t n = std::min(kChunk, w - x0);
    uint16_t* __restrict q = p + 3 * int64_t(x0);
    for (int32_t x = 0; x < n; ++x) {
      // w / 257 for words: (w * 65281) >> 24 (257 * 65281 = 2^24 + 1).
      const int32_t R = q[3 * x], G = q[3 * x + 1], B = q[3 * x + 2];
      const int32_t r = static_cast<int32_t>((uint32_t(R) * 65281u) >> 24);
      const int32_t g = static_cast<int32_t>((uint32_t(G) * 65281u) >> 24);
      const int32_t b = static_cast<int32_t>((uint32_t(B) * 65281u) >> 24);
      fr[x] = R - 257 * r;
      fg[x] = G - 257 * g;
      fb[x] = B - 257 * b;
      dr[x] = RoundDiv100(70 * r - 59 * g - 11 * b);
      db[x] = RoundDiv100(89 * b - 30 * r - 59 * g);
      y[x] = RoundDiv100(30 * r + 59 * g + 11 * b);
    }
    if (table) {
      for (int32_t x = 0; x < n; ++x) {
        const uint32_t e = table[(db[x] - kDbMin) * kDrCount + (dr[x] - kDrMin)];
        db2[x] = static_cast<int32_t>(e & 1023) - 512;
        dr2[x] = static_cast<int32_t>((e >> 10) & 1023) - 512;
        dg2[x] = static_cast<int32_t>((e >> 20) & 1023) - 512;
      }
    } else {
      // (x / 256 is exactly x * 2^-8.)
      for (int32_t x = 0; x < n; ++x) {
        db2[x] = static_cast<int32_t>(TintRoundEven((db[x] * c - dr[x] * s) * 0.00390625));
        dr2[x] = static_cast<int32_t>(TintRoundEven((db[x] * s + dr[x] * c) * 0.00390625));
        dg2[x] = RoundDiv100(-51 * dr2[x] - 19 * db2[x]);
      }
    }
    for (int32_t x = 0; x < n; ++x) {
      const auto frac = [&](int ch) {
        return static_cast<int32_t>(
            TintRoundEven(f.m[ch][0] * fr[x] + f.m[ch][1] * fg[x] + f.m[ch][2] * fb[x]));
      };
      const int32_t vr = 257 * (y[x] + dr2[x]) + frac(0);
      const int32_t vg = 257 * (y[x] + dg2[x]) + frac(1);
      const int32_t vb = 257 * (y[x] + db2[x]) + frac(2);
      q[3 * x] = static_cast<uint16_t>(vr < 0 ? 0 : (vr > 65535 ? 65535 : vr));
      q[3 * x + 1] = static_cast<uint16_t>(vg < 0 ? 0 : (vg > 65535 ? 65535 : vg));
      q[3 * x + 2] = static_cast<uint16_t>(vb < 0 ? 0 : (vb > 65535 ? 65535 : vb));
    }
  }
}

extern template struct TTintRows16<lmvAVX2>;
extern template struct TTintRows<lmvAVX2>;
extern template struct TTintRows<lmvAVX512>;

// The integer constants of the vector rows for one pair of factors.
//
// The rotation runs in 32-bit integers with the factors scaled by 2^22:
// Cq = round(C / 256 * 2^22) errs by at most 1/2, so with |db| + |dr| <= 301
// the scaled sum errs by at most 151 units of 2^-22. A value that lies
// farther from a half than that (the window, sized per call from the actual
// rounding of the factors) therefore rounds as the double does. Each factor
// is split into a high part (times 128) and a low part so that both fit in
// 16-bit multipliers; the differences are multiplied once shifted left by 7
// (|db| <= 227, |dr| <= 178). For the rare group with a value nearer to a
// half, the fraction alone is worked out again with the factors scaled by
// 2^32 (modulo 2^32), which decides all but values within 2^-22 of a half;
// those go through doubles.
//
// The rotated differences come out lowered by kOffset (-195): then green's
// numerator -51 dr' - 19 db' gains 70 * 195 = 50 + 100 * kGreenBias, which
// makes it non-negative, biases its rounding by one half and its quotient by
// the even kGreenBias, which keeps ties going to even.
constexpr int32_t kOffset = -195, kGreenBias = 136;
static_assert(-70 * kOffset == 50 + 100 * kGreenBias && kGreenBias % 2 == 0);

struct TTintVecConsts {
  int32_t hiB, loB, hiR, loR;                  // (weight of db, weight of dr) as int16 pairs
  int32_t biasB, biasR;                        // rounding half, window offset, kOffset
  int32_t fracB, fracR;                        // the bits that are zero for a value in the window
  int32_t fineHiB, fineLoB, fineHiR, fineLoR;  // the same in 2^-32 steps
};

// A whole row, 32 pixels at a time, in 16-bit AVX-512 lanes, without
// intermediate arrays.
void LMTintRowAVX512(uint8_t* p, int32_t w, const TLMTintFactors& f, const TTintVecConsts& c);
