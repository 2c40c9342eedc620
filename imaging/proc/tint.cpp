#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/temperature_tint.h"
#include "imaging/proc/tint_paths.h"

template struct TTintRows<lmvPortable>;
template struct TTintRows16<lmvPortable>;

TLMTintFactors LMTintFactors(int32_t Amount) {
  const float a = static_cast<float>(Amount * 3.14159 / 180);
  return TLMTintFactors{static_cast<float>(std::cos(static_cast<double>(a)) * 256),
                        static_cast<float>(std::sin(static_cast<double>(a)) * 256)};
}

namespace {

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

// Scratch rows of the table path.
struct TTintScratch {
  std::vector<int32_t> idx, y;
  std::vector<uint32_t> e;
  explicit TTintScratch(int32_t w) : idx(w), y(w), e(w) {}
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
  using TRow = void (*)(uint8_t*, int32_t, const TLMTintFactors&, const TTintVecConsts&);
  const TRow vectorRow =
      TLMVectorPaths<TRow>{.portable = nullptr, .avx512 = LM_X86_PATH(LMTintRowAVX512)}.Pick();
  if (path == TLMTintPath::Vector && !vectorRow) path = TLMTintPath::Table;
  using TTableRow = void (*)(uint8_t*, int32_t, const uint32_t*, int32_t*, int32_t*, uint32_t*);
  const TTableRow tableRow =
      TLMVectorPaths<TTableRow>{.portable = TTintRows<lmvPortable>::RowByTable,
                                .avx2 = LM_X86_PATH(TTintRows<lmvAVX2>::RowByTable),
                                .avx512 = LM_X86_PATH(TTintRows<lmvAVX512>::RowByTable)}
          .Pick();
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
            tableRow(row, w, table.data(), scratch.idx.data(), scratch.y.data(), scratch.e.data());
          } else {
            vectorRow(row, w, f, vc);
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

TRGB48 LMTintPixel16(TRGB48 p, const TLMTintFactors& f) {
  uint16_t w[3] = {p.r, p.g, p.b};
  TTintRows16<lmvPortable>::Row(w, 1, f.C, f.S, nullptr);
  return TRGB48{w[0], w[1], w[2]};
}

void LMAdjustTint16(const TLMImageView& img, int32_t Amount, const TLMTintProtection* protect,
                    const TLMUnitsDone& onRowsDone) {
  const TLMTintFactors f = LMTintFactors(Amount);
  using TRow = void (*)(uint16_t*, int32_t, float, float, const uint32_t*);
  const TRow row16 = TLMVectorPaths<TRow>{.portable = TTintRows16<lmvPortable>::Row,
                                          .avx2 = LM_X86_PATH(TTintRows16<lmvAVX2>::Row)}
                         .Pick();
  // The rotations of the 8-bit levels by the 8-bit path's table where it
  // pays for itself, as there.
  const bool big = int64_t(img.width) * img.height >= 2 * int64_t(kDbCount) * kDrCount;
  const std::vector<uint32_t> table = big ? RotationTable(f) : std::vector<uint32_t>();
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        std::vector<uint16_t> keep;
        for (int64_t y = first; y < last; ++y) {
          uint16_t* row = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y)));
          if (protect) keep.assign(row, row + 3 * int64_t(img.width));
          row16(row, img.width, f.C, f.S, table.empty() ? nullptr : table.data());
          if (protect)
            for (int32_t x = 0; x < img.width; ++x) {
              const uint16_t* k = keep.data() + 3 * x;
              const TRGB c{static_cast<uint8_t>(k[2] >> 8), static_cast<uint8_t>(k[1] >> 8),
                           static_cast<uint8_t>(k[0] >> 8)};
              if (Protected(protect, c)) std::memcpy(row + 3 * x, k, 6);
            }
        }
      },
      onRowsDone);
}
