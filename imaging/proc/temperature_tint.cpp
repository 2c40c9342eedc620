#include "imaging/proc/temperature_tint.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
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

#if defined(__x86_64__)
// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

// round(n / 100), ties to even, for n in 16-bit lanes with |n| <= 25500:
// t = n + 30050 is positive and below 2^16; t div 100 = (t div 4) div 25.
__attribute__((target("avx512f,avx512bw"))) inline __m512i RoundDiv100x32(__m512i n) {
  const __m512i t = _mm512_add_epi16(n, _mm512_set1_epi16(30050));
  const __m512i q =
      _mm512_srli_epi16(_mm512_mulhi_epu16(_mm512_srli_epi16(t, 2), _mm512_set1_epi16(5243)), 1);
  const __m512i rem = _mm512_sub_epi16(t, _mm512_mullo_epi16(q, _mm512_set1_epi16(100)));
  const __mmask32 tie = _mm512_cmpeq_epi16_mask(rem, _mm512_setzero_si512());
  const __m512i odd = _mm512_and_si512(q, _mm512_set1_epi16(1));
  return _mm512_sub_epi16(_mm512_sub_epi16(q, _mm512_set1_epi16(300)),
                          _mm512_maskz_mov_epi16(tie, odd));
}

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

// The same rotation of 32 (db, dr) pairs in single precision, which is
// exact enough to decide the rounding of all but values very near a half:
// |db * C - dr * S| / 256 stays below 512, so the single-precision product
// and fused sum err by less than 2^-15 together, and the double sum by far
// less. When every value lies more than 2^-14 away from a half the two round
// to the same integer; otherwise the caller falls back to doubles (false).
__attribute__((target("avx512f,avx512bw"))) inline bool RotateFloat32(__m512i db, __m512i dr,
                                                                      __m512 C, __m512 S,
                                                                      __m512i& db2, __m512i& dr2) {
  const int k = _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC;
  const __m512 near = _mm512_set1_ps(0.5f - 1.0f / 16384);
  __mmask16 odd = 0;
  __m256i o[2][2];
  for (int h = 0; h < 2; ++h) {
    const __m512 b = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(db, h)));
    const __m512 r = _mm512_cvtepi32_ps(_mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(dr, h)));
    const __m512 u = _mm512_fmsub_ps(b, C, _mm512_mul_ps(r, S));
    const __m512 v = _mm512_fmadd_ps(b, S, _mm512_mul_ps(r, C));
    const __m512 ur = _mm512_roundscale_ps(u, k), vr = _mm512_roundscale_ps(v, k);
    // u - ur is exact: ur is the integer nearest to u.
    odd |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(u, ur)), near, _CMP_GT_OQ);
    odd |= _mm512_cmp_ps_mask(_mm512_abs_ps(_mm512_sub_ps(v, vr)), near, _CMP_GT_OQ);
    o[0][h] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(ur));
    o[1][h] = _mm512_cvtepi32_epi16(_mm512_cvttps_epi32(vr));
  }
  if (odd) return false;
  db2 = _mm512_inserti64x4(_mm512_castsi256_si512(o[0][0]), o[0][1], 1);
  dr2 = _mm512_inserti64x4(_mm512_castsi256_si512(o[1][0]), o[1][1], 1);
  return true;
}

__attribute__((target("avx512f,avx512bw"))) inline __m512i Mul16(__m512i v, int k) {
  return _mm512_mullo_epi16(v, _mm512_set1_epi16(static_cast<int16_t>(k)));
}
// Four groups of eight int32 to 32 int16 lanes, in order.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Pack32x16(const __m256i* v) {
  const __m512i lo = _mm512_inserti64x4(_mm512_castsi256_si512(v[0]), v[1], 1);
  const __m512i hi = _mm512_inserti64x4(_mm512_castsi256_si512(v[2]), v[3], 1);
  return _mm512_inserti64x4(_mm512_castsi256_si512(_mm512_cvtepi32_epi16(lo)),
                            _mm512_cvtepi32_epi16(hi), 1);
}
// clamp(y + d, 0, 255) as bytes.
__attribute__((target("avx512f,avx512bw"))) inline __m256i AddClamp(__m512i y, __m512i d) {
  const __m512i v = _mm512_add_epi16(y, d);
  return _mm512_cvtepi16_epi8(
      _mm512_min_epi16(_mm512_max_epi16(v, _mm512_setzero_si512()), _mm512_set1_epi16(255)));
}

// A whole row, 32 pixels at a time, without intermediate arrays: channels
// split by byte permutes, the integer steps in 16-bit lanes, the rotation in
// doubles exactly as Rotate does them, the channels put back by byte permutes.
__attribute__((target("avx512f,avx512vl,avx512bw,avx512vbmi"))) void TintRowFused(
    uint8_t* p, int32_t w, const TLMTintFactors& f) {
  alignas(64) uint8_t split[3][64], join[2][64];
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 3; ++c) split[c][i] = static_cast<uint8_t>(i < 32 ? 3 * i + c : 0);
    // Output byte j is channel j % 3 of pixel j / 3: blue at j / 3, green at
    // 32 + j / 3 of the first table, red at 64 + j / 3 (the second).
    for (int h = 0; h < 2; ++h) {
      const int j = 64 * h + i, px = j / 3, c = j % 3;
      join[h][i] = static_cast<uint8_t>(c * 32 + px);
    }
  }
  const __m512i sB = _mm512_load_si512(split[0]), sG = _mm512_load_si512(split[1]),
                sR = _mm512_load_si512(split[2]);
  const __m512i j0 = _mm512_load_si512(join[0]), j1 = _mm512_load_si512(join[1]);
  const __m512d C = _mm512_set1_pd(double(f.C) / 256), S = _mm512_set1_pd(double(f.S) / 256);
  const __m512 Cf = _mm512_set1_ps(f.C / 256), Sf = _mm512_set1_ps(f.S / 256);
  for (int32_t x = 0; x < w; x += 32) {
    const int32_t nb = 3 * std::min(32, w - x);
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
    // The difference numerators are 100 r and 100 b less the luma's.
    const __m512i ny = _mm512_add_epi16(_mm512_add_epi16(Mul16(r, 30), Mul16(g, 59)), Mul16(b, 11));
    const __m512i dr = RoundDiv100x32(_mm512_sub_epi16(Mul16(r, 100), ny));
    const __m512i db = RoundDiv100x32(_mm512_sub_epi16(Mul16(b, 100), ny));
    const __m512i y = RoundDiv100x32(ny);
    __m512i db2w, dr2w;
    if (!RotateFloat32(db, dr, Cf, Sf, db2w, dr2w)) {
      __m256i o[2][4];
      for (int h = 0; h < 2; ++h) {
        const __m512i db32 = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(db, h));
        const __m512i dr32 = _mm512_cvtepi16_epi32(_mm512_extracti64x4_epi64(dr, h));
        for (int k = 0; k < 2; ++k) {
          const __m256i a = k ? _mm512_extracti64x4_epi64(db32, 1) : _mm512_castsi512_si256(db32);
          const __m256i c = k ? _mm512_extracti64x4_epi64(dr32, 1) : _mm512_castsi512_si256(dr32);
          Rotate8(a, c, C, S, o[0][2 * h + k], o[1][2 * h + k]);
        }
      }
      db2w = Pack32x16(o[0]);
      dr2w = Pack32x16(o[1]);
    }
    const __m512i dg2w = RoundDiv100x32(_mm512_sub_epi16(Mul16(dr2w, -51), Mul16(db2w, 19)));
    const __m256i ob = AddClamp(y, db2w), og = AddClamp(y, dg2w), orr = AddClamp(y, dr2w);
    const __m512i bg = _mm512_inserti64x4(_mm512_castsi256_si512(ob), og, 1);
    const __m512i rr = _mm512_castsi256_si512(orr);
    const __m512i o0 = _mm512_permutex2var_epi8(bg, j0, rr);
    const __m512i o1 = _mm512_permutex2var_epi8(bg, j1, rr);
    if (whole) {
      _mm512_storeu_si512(q, o0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64), _mm512_castsi512_si256(o1));
    } else {
      _mm512_mask_storeu_epi8(q, m0, o0);
      _mm512_mask_storeu_epi8(q + 64, m1, o1);
    }
  }
}
#pragma GCC diagnostic pop

#else
void TintRowFused(uint8_t*, int32_t, const TLMTintFactors&) {}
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
            TintRowFused(row, w, f);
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
