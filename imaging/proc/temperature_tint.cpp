#include "imaging/proc/temperature_tint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/lmcpu.h"
#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include "imaging/proc/lmbytelut.h"

namespace {

constexpr int kEntries = 391;  // 1000 K .. 40000 K in steps of 100 K

// The tables are written as runs (value, count) the way they were measured;
// expanded once on first use.
struct TRun {
  uint8_t v;
  uint16_t n;
};

constexpr TRun kRedRuns[] = {
    {255, 56}, {254, 1},  {252, 1},  {249, 1},  {247, 1},  {245, 1},  {243, 1},  {240, 1},
    {239, 1},  {237, 1},  {235, 1},  {233, 1},  {231, 1},  {230, 1},  {228, 1},  {227, 1},
    {225, 1},  {224, 1},  {222, 1},  {221, 1},  {220, 1},  {218, 1},  {217, 1},  {216, 1},
    {215, 1},  {214, 1},  {212, 1},  {211, 1},  {210, 1},  {209, 1},  {208, 1},  {207, 2},
    {206, 1},  {205, 1},  {204, 1},  {203, 1},  {202, 1},  {201, 2},  {200, 1},  {199, 2},
    {198, 1},  {197, 1},  {196, 2},  {195, 2},  {194, 1},  {193, 2},  {192, 2},  {191, 2},
    {190, 2},  {189, 2},  {188, 2},  {187, 2},  {186, 2},  {185, 3},  {184, 2},  {183, 3},
    {182, 3},  {181, 3},  {180, 3},  {179, 3},  {178, 4},  {177, 4},  {176, 3},  {175, 5},
    {174, 4},  {173, 5},  {172, 5},  {171, 5},  {170, 6},  {169, 7},  {168, 7},  {167, 7},
    {166, 8},  {165, 9},  {164, 10}, {163, 11}, {162, 13}, {161, 14}, {160, 15}, {159, 18},
    {158, 21}, {157, 24}, {156, 28}, {155, 17}};

constexpr TRun kGreenRuns[] = {
    {56, 1},   {71, 1},   {83, 1},   {93, 1},   {101, 1},  {109, 1},  {115, 1},  {121, 1},
    {126, 1},  {131, 1},  {137, 1},  {142, 1},  {147, 1},  {152, 1},  {157, 1},  {161, 1},
    {165, 1},  {169, 1},  {173, 1},  {177, 1},  {180, 1},  {184, 1},  {187, 1},  {190, 1},
    {193, 1},  {196, 1},  {199, 1},  {201, 1},  {204, 1},  {206, 1},  {209, 1},  {211, 1},
    {213, 1},  {215, 1},  {217, 1},  {219, 1},  {221, 1},  {223, 1},  {225, 1},  {227, 1},
    {228, 1},  {230, 1},  {232, 1},  {233, 1},  {235, 1},  {236, 1},  {238, 1},  {239, 1},
    {240, 1},  {242, 1},  {243, 1},  {244, 1},  {245, 1},  {246, 1},  {248, 1},  {249, 2},
    {247, 1},  {246, 1},  {245, 1},  {243, 1},  {242, 1},  {241, 1},  {240, 1},  {239, 1},
    {238, 1},  {237, 1},  {236, 1},  {235, 1},  {234, 1},  {233, 1},  {232, 1},  {231, 1},
    {230, 2},  {229, 1},  {228, 1},  {227, 2},  {226, 1},  {225, 2},  {224, 1},  {223, 2},
    {222, 1},  {221, 2},  {220, 2},  {219, 2},  {218, 2},  {217, 2},  {216, 3},  {215, 2},
    {214, 3},  {213, 2},  {212, 3},  {211, 3},  {210, 4},  {209, 3},  {208, 4},  {207, 4},
    {206, 4},  {205, 5},  {204, 5},  {203, 5},  {202, 6},  {201, 7},  {200, 7},  {199, 8},
    {198, 9},  {197, 10}, {196, 11}, {195, 13}, {194, 15}, {193, 17}, {192, 21}, {191, 24},
    {190, 30}, {189, 38}, {188, 29}};

constexpr TRun kBlueRuns[] = {{0, 10},  {18, 1},  {33, 1},  {44, 1},  {54, 1},  {63, 1},   {72, 1},
                              {79, 1},  {87, 1},  {94, 1},  {101, 1}, {107, 1}, {114, 1},  {120, 1},
                              {126, 1}, {132, 1}, {137, 1}, {143, 1}, {148, 1}, {153, 1},  {159, 1},
                              {163, 1}, {168, 1}, {173, 1}, {177, 1}, {182, 1}, {186, 1},  {190, 1},
                              {194, 1}, {198, 1}, {202, 1}, {206, 1}, {210, 1}, {213, 1},  {217, 1},
                              {220, 1}, {224, 1}, {227, 1}, {230, 1}, {233, 1}, {236, 1},  {239, 1},
                              {242, 1}, {245, 1}, {248, 1}, {251, 1}, {253, 1}, {255, 335}};

template <size_t N>
constexpr std::array<uint8_t, kEntries> Expand(const TRun (&runs)[N]) {
  std::array<uint8_t, kEntries> a{};
  int i = 0;
  for (const TRun& r : runs)
    for (int k = 0; k < r.n && i < kEntries; ++k) a[i++] = r.v;
  return a;
}

template <size_t N>
constexpr int Total(const TRun (&runs)[N]) {
  int n = 0;
  for (const TRun& r : runs) n += r.n;
  return n;
}
static_assert(Total(kRedRuns) == kEntries && Total(kGreenRuns) == kEntries &&
              Total(kBlueRuns) == kEntries);

constexpr std::array<uint8_t, kEntries> kRed = Expand(kRedRuns);
constexpr std::array<uint8_t, kEntries> kGreen = Expand(kGreenRuns);
constexpr std::array<uint8_t, kEntries> kBlue = Expand(kBlueRuns);

}  // namespace

TLMTemperatureGain LMTemperatureGain(int32_t temperature) {
  const int32_t T = std::max(1000, std::min(40000, temperature));
  const int32_t n = std::min(TruncToInt(T / 100.0 - 10), kEntries - 1);
  return TLMTemperatureGain{kRed[n], kGreen[n], kBlue[n]};
}

void LMAdjustTemperature(const TLMImageView& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t temperature, const TLMUnitsDone& onRowsDone) {
  const TLMTemperatureGain gain = LMTemperatureGain(temperature);
  uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    red[i] = static_cast<uint8_t>(i * gain.r / 255);
    green[i] = static_cast<uint8_t>(i * gain.g / 255);
    blue[i] = static_cast<uint8_t>(i * gain.b / 255);
  }
  const uint8_t* const luts[3] = {blue, green, red};  // memory order
  const int32_t cx0 = std::max(x1, 0), cy0 = std::max(y1, 0);
  const int32_t cx1 = std::min(x2, img.width), cy1 = std::min(y2, img.height);
  const int64_t rows = cy1 > cy0 ? cy1 - cy0 : 0;
  LMParallelRows(
      rows, LMDefaultBandRows(rows),
      [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
          uint8_t* p = img.Row(static_cast<int32_t>(cy0 + i)) + 3 * int64_t(cx0);
          if (cx1 > cx0) LMMapBytes(p, 3 * int64_t(cx1 - cx0), luts, 3);
        }
      },
      onRowsDone);
}

TLMTintFactors LMTintFactors(int32_t Amount) {
  const float a = static_cast<float>(Amount * 3.14159 / 180);
  return TLMTintFactors{static_cast<float>(std::cos(static_cast<double>(a)) * 256),
                        static_cast<float>(std::sin(static_cast<double>(a)) * 256)};
}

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

// The rotated differences: single-precision factors, double arithmetic.
struct TRotated {
  int32_t db, dr, dg;
};
inline TRotated Rotate(int32_t db, int32_t dr, const TLMTintFactors& f) {
  const double C = f.C, S = f.S;
  const int32_t db2 = RoundToInt((db * C - dr * S) / 256);
  const int32_t dr2 = RoundToInt((db * S + dr * C) / 256);
  return TRotated{db2, dr2, RoundDiv100(-51 * dr2 - 19 * db2)};
}

// The rotation depends on (db, dr) only: a table of every pair the pixels
// can give (db -227..227, dr -178..178), each entry the three rotated
// differences in 10-bit fields biased by 512.
constexpr int32_t kDbMin = -227, kDbCount = 455, kDrMin = -178, kDrCount = 357;

std::vector<uint32_t> RotationTable(const TLMTintFactors& f) {
  std::vector<uint32_t> t(static_cast<size_t>(kDbCount) * kDrCount);
  for (int32_t i = 0; i < kDbCount; ++i)
    for (int32_t j = 0; j < kDrCount; ++j) {
      const TRotated v = Rotate(kDbMin + i, kDrMin + j, f);
      t[static_cast<size_t>(i) * kDrCount + j] = static_cast<uint32_t>(v.db + 512) |
                                                 static_cast<uint32_t>(v.dr + 512) << 10 |
                                                 static_cast<uint32_t>(v.dg + 512) << 20;
    }
  return t;
}

inline bool Protected(const TLMTintProtection* p, TRGB c) {
  return p && c.b >= p->lo.b && c.b <= p->hi.b && c.g >= p->lo.g && c.g <= p->hi.g &&
         c.r >= p->lo.r && c.r <= p->hi.r;
}

}  // namespace

TRGB LMTintPixel(TRGB p, const TLMTintFactors& f) {
  const TDiffs d = Diffs(p.b, p.g, p.r);
  const TRotated v = Rotate(d.db, d.dr, f);
  return TRGB{ClampByte(d.y + v.db), ClampByte(d.y + v.dg), ClampByte(d.y + v.dr)};
}

namespace {

// One row through the table, in three loops over the row so that each is a
// plain array loop the compiler can vectorise (the middle one a gather).
struct TTintScratch {
  std::vector<int32_t> idx, y;
  std::vector<uint32_t> e;
  explicit TTintScratch(int32_t w) : idx(w), y(w), e(w) {}
};

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void TintRowByTable(
    uint8_t* __restrict p, int32_t w, const uint32_t* __restrict table, int32_t* __restrict idx,
    int32_t* __restrict yv, uint32_t* __restrict ev) {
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

inline int32_t PairOf(int32_t lo, int32_t hi) {
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                              static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

TTintVecConsts TintVecConsts(const TLMTintFactors& f) {
  // C / 256 * 2^22 is exact in double; |Cq|, |Sq| <= 2^22.
  const int32_t Cq = RoundToInt(double(f.C) * 16384), Sq = RoundToInt(double(f.S) * 16384);
  // The high part is kept within +-32767 so that it can also be negated.
  const auto hi = [](int32_t v) { return std::clamp(v >> 7, -32767, 32767); };
  const int32_t Chi = hi(Cq), Clo = Cq - 128 * Chi, Shi = hi(Sq), Slo = Sq - 128 * Shi;
  // How far the scaled sums can be off: |db * eC - dr * eS| for db' and
  // |db * eS + dr * eC| for dr', with eC = |Cq - C / 256 * 2^22| and eS
  // likewise, at most a |db| + b |dr| with |db| <= 227, |dr| <= 178 and
  // |db| + |dr| <= 301. A value counts as near a half within the next power
  // of two above that plus one (at most 256 units): the one covers the
  // rounding of the double sum.
  const double eC = std::abs(Cq - double(f.C) * 16384), eS = std::abs(Sq - double(f.S) * 16384);
  const auto window = [](double a, double b) {
    const double bound = a >= b ? 227 * a + 74 * b : 123 * a + 178 * b;
    int32_t w = 1;
    while (w <= bound + 1) w *= 2;
    return w;
  };
  const int32_t winB = window(eC, eS), winR = window(eS, eC);
  // The half for rounding, the window so that the values near a half all land
  // at the bottom of a unit, and the offset. The sum is negative; the lanes
  // hold it as it is.
  const auto bias = [](int32_t win) { return (1 << 21) + win + kOffset * (1 << 22); };
  // C / 256 * 2^32 rounded, its low half kept off -32768 so that it can be
  // negated (one unit more error); the high half only matters modulo 2^16.
  const auto fine = [](float v) {
    int64_t q = RoundToInt64(double(v) * 16777216.0);
    if ((q & 0xFFFF) == 0x8000) ++q;
    const int32_t lo = static_cast<int16_t>(static_cast<uint16_t>(q & 0xFFFF));
    return std::pair<int32_t, int32_t>(static_cast<int32_t>((q - lo) >> 16), lo);
  };
  const auto [Cfh, Cfl] = fine(f.C);
  const auto [Sfh, Sfl] = fine(f.S);
  return TTintVecConsts{PairOf(Chi, -Shi),    PairOf(Clo, -Slo),    PairOf(Shi, Chi),
                        PairOf(Slo, Clo),     bias(winB),           bias(winR),
                        (1 << 22) - 2 * winB, (1 << 22) - 2 * winR, PairOf(Cfh, -Sfh),
                        PairOf(Cfl, -Sfl),    PairOf(Sfh, Cfh),     PairOf(Sfl, Cfl)};
}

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

#if defined(__x86_64__)
// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC-only warning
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
__attribute__((target("avx512f,avx512vl"))) inline void Rotate8(__m256i db, __m256i dr, __m512d C,
                                                                __m512d S, __m256i& db2,
                                                                __m256i& dr2) {
  const __m512d b = _mm512_cvtepi32_pd(db), r = _mm512_cvtepi32_pd(dr);
  const __m512d u = _mm512_fmsub_pd(b, C, _mm512_mul_pd(r, S));
  const __m512d v = _mm512_fmadd_pd(b, S, _mm512_mul_pd(r, C));
  const int k = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  db2 = _mm512_cvt_roundpd_epi32(u, k);
  dr2 = _mm512_cvt_roundpd_epi32(v, k);
}

// Four groups of eight int32 to 32 int16 lanes, in order.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Pack32x16(const __m256i* v) {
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
__attribute__((target("avx512f,avx512vl,avx512bw"), noinline)) TRotatedPair RotateExact(
    __m512i db, __m512i dr, const TLMTintFactors& f) {
  const __m512d C = _mm512_set1_pd(double(f.C) / 256), S = _mm512_set1_pd(double(f.S) / 256);
  __m256i o[2][4];
  for (int h = 0; h < 2; ++h) {
    // The lane index must be a constant for clang.
    const __m256i dbh = h ? _mm512_extracti64x4_epi64(db, 1) : _mm512_castsi512_si256(db);
    const __m256i drh = h ? _mm512_extracti64x4_epi64(dr, 1) : _mm512_castsi512_si256(dr);
    const __m512i db32 = _mm512_cvtepi16_epi32(dbh);
    const __m512i dr32 = _mm512_cvtepi16_epi32(drh);
    for (int k = 0; k < 2; ++k) {
      const __m256i a = k ? _mm512_extracti64x4_epi64(db32, 1) : _mm512_castsi512_si256(db32);
      const __m256i c = k ? _mm512_extracti64x4_epi64(dr32, 1) : _mm512_castsi512_si256(dr32);
      Rotate8(a, c, C, S, o[0][2 * h + k], o[1][2 * h + k]);
    }
  }
  return TRotatedPair{_mm512_add_epi16(Pack32x16(o[0]), _mm512_set1_epi16(kOffset)),
                      _mm512_add_epi16(Pack32x16(o[1]), _mm512_set1_epi16(kOffset))};
}

#define LM_TINT_TARGET target("avx512f,avx512vl,avx512bw,avx512vbmi,avx512vnni")

// floor(t * 83887 / 2^16) for t < 51200 in 16-bit lanes: its top nine bits
// are t div 100 and its low seven bits are zero exactly when 100 divides t.
__attribute__((LM_TINT_TARGET, always_inline)) inline __m512i Hundredths(__m512i t,
                                                                         const TTintVecRegs& k) {
  return _mm512_add_epi16(_mm512_mulhi_epu16(t, k.magic), t);
}

// For the lanes of w (integer parts in the bits from 22 on) whose low 22
// bits are within the window (frac's bits zero), i.e. whose value may lie on
// either side of a half:
// takes one off where the fraction of v + 1/2, computed from the (db, dr)
// pairs with factors scaled by 2^32, shows that it falls short of the half.
// Returns the lanes where that fraction too lies within 2^-22 of a half.
__attribute__((LM_TINT_TARGET, always_inline)) inline __mmask16 MendNearHalves(
    __m512i& w, __m512i pairs, __m512i fineHi, __m512i fineLo, __m512i frac) {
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
__attribute__((LM_TINT_TARGET, always_inline)) inline TTintGroupState TintGroupFront(
    const uint8_t* q, __mmask64 m0, __mmask64 m1, const TTintVecRegs& k) {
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
__attribute__((LM_TINT_TARGET, always_inline)) inline void TintGroupBack(const TTintGroupState& g,
                                                                         uint8_t* q, __mmask64 m0,
                                                                         __mmask64 m1,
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

// A whole row, 32 pixels at a time, in 16-bit lanes, without intermediate
// arrays.
__attribute__((LM_TINT_TARGET)) void TintRowFused(uint8_t* p, int32_t w, const TLMTintFactors& f,
                                                  const TTintVecConsts& c) {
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
#undef LM_TINT_TARGET
#pragma GCC diagnostic pop

#else
void TintRowFused(uint8_t*, int32_t, const TLMTintFactors&, const TTintVecConsts&) {}
#endif

}  // namespace

void LMAdjustTint(const TLMImageView& img, int32_t Amount, const TLMTintProtection* protect,
                  const TLMUnitsDone& onRowsDone, TLMTintPath path) {
  const TLMTintFactors f = LMTintFactors(Amount);
  if (path == TLMTintPath::Auto) {
    // The table pays for itself from a few hundred thousand pixels on.
    const bool big = int64_t(img.width) * img.height >= 2 * int64_t(kDbCount) * kDrCount;
    path = (LMVectorLevel() >= lmvAVX512) ? TLMTintPath::Vector
                                          : (big ? TLMTintPath::Table : TLMTintPath::Pixel);
  }
  if (path == TLMTintPath::Vector && !(LMVectorLevel() >= lmvAVX512)) path = TLMTintPath::Table;
  const std::vector<uint32_t> table =
      path == TLMTintPath::Table ? RotationTable(f) : std::vector<uint32_t>();
  const TTintVecConsts vc = TintVecConsts(f);
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        const int32_t w = img.width;
        TTintScratch scratch(path == TLMTintPath::Table ? w : 0);
        std::vector<uint8_t> keep;
        for (int64_t y = first; y < last; ++y) {
          uint8_t* row = img.Row(static_cast<int32_t>(y));
          if (path == TLMTintPath::Pixel) {
            uint8_t* p = row;
            for (int32_t x = 0; x < w; ++x, p += 3) {
              const TRGB c{p[0], p[1], p[2]};
              if (Protected(protect, c)) continue;
              const TRGB o = LMTintPixel(c, f);
              p[0] = o.b;
              p[1] = o.g;
              p[2] = o.r;
            }
            continue;
          }
          if (protect) keep.assign(row, row + 3 * int64_t(w));
          if (path == TLMTintPath::Table) {
            TintRowByTable(row, w, table.data(), scratch.idx.data(), scratch.y.data(),
                           scratch.e.data());
          } else {
            TintRowFused(row, w, f, vc);
          }
          if (protect)
            for (int32_t x = 0; x < w; ++x) {
              const TRGB c{keep[3 * x], keep[3 * x + 1], keep[3 * x + 2]};
              if (Protected(protect, c)) std::memcpy(row + 3 * x, &c, 3);
            }
        }
      },
      onRowsDone);
}
