/*
 * Builds gamma curves as lookup tables and runs the selected channels of a picture through them.
 * For 8-bit formats a 256-entry table goes to the byte mapper, with an identity table standing in
 * for channels that are not selected. For lm48RGB the 65 536 entries are computed in parallel
 * bands first, then the rows are mapped, either as one run of words or channel by channel. The
 * tables are complete before any row is touched and are only read from then on, so the bands share
 * them without locks.
 */
#include "imaging/proc/gamma.h"

#include <algorithm>
#include <cmath>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/gamma_paths.h"
#include "imaging/proc/lmbytelut.h"

template struct TGammaRows<lmvPortable>;

double LMGammaPower(double base, double e) {
  // Tested before the zero base, so 0 to the power 0 is 1.
  if (e == 0) return 1;
  if (base == 0 && e > 0) return 0;
  if (std::trunc(e) == e && std::fabs(e) <= 2147483647.0) {
    // Square and multiply, like an integer power.
    int64_t n = static_cast<int64_t>(std::fabs(e));
    // x runs through base, base^2, base^4 and so on, and the set bits of n choose the factors: for
    // e = 5 (binary 101) the result is base * base^4.
    double result = 1, x = base;
    while (n != 0) {
      if (n & 1) result *= x;
      x *= x;
      n >>= 1;
    }
    return e < 0 ? 1 / result : result;
  }
  return std::pow(base, e);
}

std::vector<uint16_t> LMBuildGammaTablePart(double Gamma, int32_t M, int64_t first, int64_t last) {
  // Entry i of the full table is stored at i - first. The zero fill already is the result for
  // Gamma 0 and for level 0 under a negative Gamma.
  std::vector<uint16_t> t(static_cast<size_t>(last - first), 0);
  if (Gamma > 0) {
    const double e = 1 / Gamma;
    for (int64_t i = first; i < last; ++i) {
      // With M = 255 and Gamma = 2, level 64 becomes 255 * sqrt(64 / 255) = 127.75, stored as 128.
      const int32_t v = RoundToInt(M * LMGammaPower(static_cast<double>(i) / M, e));
      t[i - first] = static_cast<uint16_t>(v < 0 ? 0 : (v > M ? M : v));
    }
  } else if (Gamma < 0) {
    for (int64_t i = std::max<int64_t>(first, 1); i < last; ++i)
      t[i - first] = static_cast<uint16_t>(M);
  }  // Gamma 0 (or NaN): every entry 0
  return t;
}

std::vector<uint16_t> LMBuildGammaTable(double Gamma, int32_t M) {
  return LMBuildGammaTablePart(Gamma, M, 0, int64_t(M) + 1);
}

namespace {

using TMapWords = void (*)(uint16_t*, int64_t, const uint32_t*);
const TLMVectorPaths<TMapWords> kMapWords{.portable = TGammaRows<lmvPortable>::MapWords,
                                          .avx2 = LM_X86_PATH(TGammaRows<lmvAVX2>::MapWords),
                                          .avx512 = LM_X86_PATH(TGammaRows<lmvAVX512>::MapWords)};

template <typename T, typename L>
void MapRow(T* p, int32_t width, int step, const L* lut, bool ch0, bool ch1, bool ch2) {
  if (ch0 && ch1 && ch2) {
    for (int32_t x = 0; x < width; ++x, p += step) {
      p[0] = lut[p[0]];
      p[1] = lut[p[1]];
      p[2] = lut[p[2]];
    }
    return;
  }
  // Channels that are not selected are neither read nor written.
  for (int32_t x = 0; x < width; ++x, p += step) {
    if (ch0) p[0] = lut[p[0]];
    if (ch1) p[1] = lut[p[1]];
    if (ch2) p[2] = lut[p[2]];
  }
}

}  // namespace

void LMMapWords(uint16_t* p, int64_t n, const uint32_t* lut) { kMapWords.Pick()(p, n, lut); }

void LMGammaCorrect(const TLMImageView& img, TLMPixelFormat format, double Gamma,
                    TLMChannels Channel, const TLMUnitsDone& onRowsDone) {
  const bool red = Channel.Contains(lmcRed), green = Channel.Contains(lmcGreen),
             blue = Channel.Contains(lmcBlue);
  if (format == lm24RGB || format == lm32RGB) {
    const std::vector<uint16_t> t16 = LMBuildGammaTable(Gamma, 255);
    uint8_t lut[256];
    // The narrowing loses nothing, as M = 255 keeps the entries within a byte.
    for (int i = 0; i < 256; ++i) lut[i] = static_cast<uint8_t>(t16[i]);
    const int step = format == lm24RGB ? 3 : 4;
    // The byte mapper sends each byte through some table, so a channel to be left alone needs one
    // that returns its input.
    uint8_t same[256];
    for (int i = 0; i < 256; ++i) same[i] = static_cast<uint8_t>(i);
    // Byte order blue, green, red (and the untouched fourth byte).
    const uint8_t* luts[4] = {blue ? lut : same, green ? lut : same, red ? lut : same, same};
    // All three channels of lm24RGB share one table: no per-byte pattern.
    const int period = step == 3 && blue && green && red ? 1 : step;
    LMParallelRows(
        img.height, LMDefaultBandRows(img.height),
        [&](int64_t first, int64_t last) {
          for (int64_t y = first; y < last; ++y)
            LMMapBytes(img.Row(static_cast<int32_t>(y)), int64_t(img.width) * step, luts, period);
        },
        onRowsDone);
  } else if (format == lm48RGB) {
    // 32-bit entries so that the look-ups vectorise as gathers; the 65 536
    // powers are computed in parallel bands, each entry on its own.
    std::vector<uint32_t> lut(65536);
    LMParallelRows(65536, 4096, [&](int64_t first, int64_t last) {
      // Each band fills only its own range of lut, and the picture's rows are started after this
      // loop because they may look up any entry.
      const std::vector<uint16_t> part = LMBuildGammaTablePart(Gamma, 65535, first, last);
      for (int64_t i = first; i < last; ++i) lut[i] = part[i - first];
    });
    // Sample order red, green, blue.
    const TMapWords mapWords = kMapWords.Pick();
    LMParallelRows(
        img.height, LMDefaultBandRows(img.height),
        [&](int64_t first, int64_t last) {
          for (int64_t y = first; y < last; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y)));
            if (red && green && blue)
              mapWords(row, 3 * int64_t(img.width), lut.data());
            else
              MapRow<uint16_t, uint32_t>(row, img.width, 3, lut.data(), red, green, blue);
          }
        },
        onRowsDone);
  }
}
