#include "imaging/proc/brightness_contrast_saturation.h"

#include <algorithm>
#include <cmath>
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

std::vector<uint32_t> LMBuildBCSCurve16(int32_t Brightness, int32_t Contrast) {
  const int64_t B = TruncToInt((Brightness / 100.0 + 1) * 256);
  const double f = ContrastFactor(Contrast);
  std::vector<uint32_t> contrast(65536), curve(65536);
  for (int i = 0; i < 65536; ++i)
    contrast[i] = ClampWord(RoundToInt((i - 170 * 257) * f + 170 * 257));
  for (int j = 0; j < 65536; ++j) {
    const int64_t v = 257 * 256 + B * (j - 257);
    const int64_t k = v < 0 ? 0 : std::min<int64_t>(v / 256, 65535);
    curve[j] = contrast[k];
  }
  return curve;
}

void LMAdjustBrightnessContrastSaturation16(const TLMImageView& img, int32_t Brightness,
                                            int32_t Contrast, int32_t Saturation,
                                            const TLMUnitsDone& onRowsDone) {
  const std::vector<uint32_t> curve = LMBuildBCSCurve16(Brightness, Contrast);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);
  using TIndices16 = void (*)(uint16_t*, int32_t, int32_t);
  static const TLMVectorPaths<TIndices16> paths{.portable = TBCSRows<lmvPortable>::Indices16,
                                                .avx2 = LM_X86_PATH(TBCSRows<lmvAVX2>::Indices16)};
  const TIndices16 indices16 = paths.Pick();
  // Gains outside 0..32511 (settings beyond the slider) in 64 bits, floors
  // as arithmetic shifts.
  const bool ordinary = S >= 0 && S < 32512;
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
          uint16_t* p = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y)));
          if (ordinary) {
            indices16(p, img.width, static_cast<int32_t>(S));
            LMMapWords(p, 3 * int64_t(img.width), curve.data());
            continue;
          }
          for (int32_t i = 0; i < 3 * img.width; i += 3) {
            const int64_t g3 = (int64_t(p[i]) + p[i + 1] + p[i + 2]) / 3;
            const int64_t q = g3 - (((g3 + 257) * S) >> 8);
            for (int c = 0; c < 3; ++c)
              p[i + c] = static_cast<uint16_t>(
                  curve[std::clamp<int64_t>(q + (((p[i + c] + 257) * S) >> 8), 0, 65535)]);
          }
        }
      },
      onRowsDone);
}
