#include "imaging/proc/brightness_contrast_saturation.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/brightness_contrast_saturation_paths.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/lmbytelut.h"

template struct TBCSRows<lmvPortable>;

namespace {

// The contrast factor of a setting; the two branches use different
// constants on purpose: they reproduce the established curve exactly.
double ContrastFactor(int32_t Contrast) {
  const int32_t c = Contrast == 100 ? 99 : Contrast;
  return c > 0 ? 1.0 / std::cos(c * 0.015707963267948966) : std::cos(c * 0.015708);
}

}  // namespace

TLMBCSTables LMBuildBCSTables(int32_t Brightness, int32_t Contrast, int32_t Saturation) {
  TLMBCSTables t;
  const int64_t B = TruncToInt((Brightness / 100.0 + 1) * 256);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);

  const double f = ContrastFactor(Contrast);
  for (int i = 0; i < 256; ++i) t.contrast[i] = ClampByte(RoundToInt((i - 170) * f + 170));

  for (int j = 0; j < 256; ++j) {
    // 64-bit so that brightness settings beyond the slider cannot overflow.
    const int64_t v = 256 + B * (j - 1);
    const int64_t k = v < 0 ? 0 : std::min<int64_t>(v / 256, 255);
    t.combined[j] = t.contrast[k];
  }

  for (int k = 0; k < 256; ++k) {
    const int64_t p = (k + 1) * S;
    t.steps[k] = static_cast<int32_t>(p >> 8);  // floor, also for negative gains
  }
  for (int s = 0; s < 768; ++s) t.base[s] = s / 3 - t.steps[s / 3];
  return t;
}

namespace {

// combined[clamp(x, 0, 255)] for every x the pixel pass can produce, so the
// pass needs no clamping.
struct TClampedCurve {
  int32_t lo = 0;
  std::vector<uint8_t> table;
  const uint8_t* origin = nullptr;  // table entry of x = 0
};

TClampedCurve BuildClampedCurve(const TLMBCSTables& t) {
  int64_t qmin = t.base[0], qmax = t.base[0];
  for (int s = 0; s < 766; ++s) {
    qmin = std::min<int64_t>(qmin, t.base[s]);
    qmax = std::max<int64_t>(qmax, t.base[s]);
  }
  int64_t smin = t.steps[0], smax = t.steps[0];
  for (int k = 0; k < 256; ++k) {
    smin = std::min<int64_t>(smin, t.steps[k]);
    smax = std::max<int64_t>(smax, t.steps[k]);
  }
  TClampedCurve c;
  const int64_t lo = qmin + smin, hi = qmax + smax;
  if (hi - lo >= (1 << 22)) return c;  // absurd gains: clamp per pixel instead
  c.lo = static_cast<int32_t>(lo);
  c.table.resize(static_cast<size_t>(hi - lo + 1));
  for (int64_t x = lo; x <= hi; ++x) c.table[x - lo] = t.combined[x < 0 ? 0 : (x > 255 ? 255 : x)];
  c.origin = c.table.data() - lo;
  return c;
}

void BCSRowClamped(const TLMBCSTables& t, const uint8_t* curve, uint8_t* p, int32_t width) {
  const int32_t* steps = t.steps;
  const int32_t* base = t.base;
  for (int32_t x = 0; x < width; ++x, p += 3) {
    const int32_t b = p[0], g = p[1], r = p[2];
    const int32_t q = base[b + g + r];
    p[0] = curve[q + steps[b]];
    p[1] = curve[q + steps[g]];
    p[2] = curve[q + steps[r]];
  }
}

}  // namespace

void LMAdjustBCSRow(const TLMBCSTables& t, uint8_t* p, int32_t width) {
  for (int32_t x = 0; x < width; ++x, p += 3) {
    const int32_t b = p[0], g = p[1], r = p[2];
    const int64_t q = t.base[b + g + r];
    p[0] = t.combined[std::clamp<int64_t>(q + t.steps[b], 0, 255)];
    p[1] = t.combined[std::clamp<int64_t>(q + t.steps[g], 0, 255)];
    p[2] = t.combined[std::clamp<int64_t>(q + t.steps[r], 0, 255)];
  }
}

void LMAdjustBrightnessContrastSaturation(const TLMImageView& img, int32_t Brightness,
                                          int32_t Contrast, int32_t Saturation,
                                          const TLMUnitsDone& onRowsDone) {
  const TLMBCSTables t = LMBuildBCSTables(Brightness, Contrast, Saturation);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);
  if (S >= 0 && S < 32512) {
    static const TLMVectorPaths<TLMBCSRow> paths{.portable = TBCSRows<lmvPortable>::Row,
                                                 .avx2 = LM_X86_PATH(TBCSRows<lmvAVX2>::Row),
                                                 .avx512 = LM_X86_PATH(LMBCSRowAVX512)};
    const TLMBCSRow bcsRow = paths.Pick();
    LMParallelRows(
        img.height, LMDefaultBandRows(img.height),
        [&](int64_t first, int64_t last) {
          for (int64_t y = first; y < last; ++y) {
            bcsRow(img.Row(static_cast<int32_t>(y)), img.width, static_cast<int32_t>(S),
                   t.combined);
          }
        },
        onRowsDone);
    return;
  }
  const TClampedCurve curve = BuildClampedCurve(t);
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
          if (curve.origin)
            BCSRowClamped(t, curve.origin, img.Row(static_cast<int32_t>(y)), img.width);
          else
            LMAdjustBCSRow(t, img.Row(static_cast<int32_t>(y)), img.width);
        }
      },
      onRowsDone);
}

namespace {

// A word w is the 8-bit level w / 257 plus a fraction w % 257 of the way to
// the next one (v x 257 is level v exactly). The 16-bit path runs each
// quantity the 8-bit path floors to a level (the grey sum / 3, the
// saturation steps, the brightness index) through that floor at the 8-bit
// level and goes linearly to the next level's value over the fraction:
// on v x 257 it is 257 times the 8-bit value, so a later gain cannot carry
// a difference in the floor past a level, and between levels it stays
// monotone with every word distinct where the 8-bit values differ.
template <typename T, typename F>
T Between8BitLevels(int64_t w, F&& at8) {
  const int64_t v = w / 257, f = w % 257;
  const int64_t lo = at8(v);
  return static_cast<T>(257 * lo + (f == 0 ? 0 : f * (at8(v + 1) - lo)));
}

// The saturation steps floor((k + 1) * S / 256) of every word and the base
// of every channel sum (its grey minus the grey's step), as the 8-bit
// tables have them for bytes.
template <typename T>
struct TBCSWordTables {
  std::vector<T> steps, base;
  explicit TBCSWordTables(int64_t S) : steps(65536), base(3 * 65535 + 1) {
    const auto step8 = [S](int64_t k) { return ((k + 1) * S) >> 8; };  // floor, also for S < 0
    for (int64_t w = 0; w < 65536; ++w) steps[w] = Between8BitLevels<T>(w, step8);
    for (int64_t s = 0; s <= 3 * 65535; ++s) {
      // The grey: sum / 3 floored at 8-bit levels of the sum.
      const T grey = Between8BitLevels<T>(s, [](int64_t v) { return v / 3; });
      base[s] = grey - steps[grey];
    }
  }
};

}  // namespace

std::vector<uint32_t> LMBuildBCSCurve16(int32_t Brightness, int32_t Contrast) {
  const int64_t B = TruncToInt((Brightness / 100.0 + 1) * 256);
  const double f = ContrastFactor(Contrast);
  // The brightness index of the 8-bit curve, floored there, between levels;
  // contrast, the last step, by its formula on words.
  const auto index8 = [B](int64_t j) {
    const int64_t v = 256 + B * (j - 1);
    return v < 0 ? int64_t(0) : std::min<int64_t>(v / 256, 255);
  };
  std::vector<uint32_t> curve(65536);
  for (int j = 0; j < 65536; ++j) {
    const int64_t k = Between8BitLevels<int64_t>(j, index8);
    curve[j] = ClampWord(RoundToInt((k - 170 * 257) * f + 170 * 257));
  }
  return curve;
}

void LMAdjustBrightnessContrastSaturation16(const TLMImageView& img, int32_t Brightness,
                                            int32_t Contrast, int32_t Saturation,
                                            const TLMUnitsDone& onRowsDone) {
  const std::vector<uint32_t> curve = LMBuildBCSCurve16(Brightness, Contrast);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);
  using TIndices16 = void (*)(uint16_t*, int32_t, const int32_t*, const int32_t*);
  static const TLMVectorPaths<TIndices16> paths{.portable = TBCSRows<lmvPortable>::Indices16,
                                                .avx2 = LM_X86_PATH(TBCSRows<lmvAVX2>::Indices16)};
  const TIndices16 indices16 = paths.Pick();
  // Gains outside 0..32511 (settings beyond the slider) in 64 bits.
  const bool ordinary = S >= 0 && S < 32512;
  std::optional<TBCSWordTables<int32_t>> t32;
  std::optional<TBCSWordTables<int64_t>> t64;
  if (ordinary)
    t32.emplace(S);
  else
    t64.emplace(S);
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
          uint16_t* p = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y)));
          if (ordinary) {
            indices16(p, img.width, t32->base.data(), t32->steps.data());
            LMMapWords(p, 3 * int64_t(img.width), curve.data());
            continue;
          }
          for (int32_t i = 0; i < 3 * img.width; i += 3) {
            const int64_t q = t64->base[p[i] + p[i + 1] + p[i + 2]];
            for (int c = 0; c < 3; ++c)
              p[i + c] = static_cast<uint16_t>(
                  curve[std::clamp<int64_t>(q + t64->steps[p[i + c]], 0, 65535)]);
          }
        }
      },
      onRowsDone);
}
