// The kernels' plainer instruction-set paths give the same bytes as the
// widest one this processor has, and as the reference arithmetic.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "adjust_pictures.h"
#include "blur_reference.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/gamma.h"
#include "imaging/buffer/lmcpu.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"

namespace {

struct TLimitGuard {
  explicit TLimitGuard(TLMVectorLevel l) { LMSetVectorLimit(l); }
  ~TLimitGuard() { LMSetVectorLimit(lmvAVX512); }
};

struct TCase {
  const char* name;
  int32_t bpp;
  std::function<void(TTestPicture&)> run;
  std::function<void(TTestPicture&)> reference;  // empty: compare levels only
};

TEST(AdjustVectorLevels, EveryLevelGivesTheSameBytes) {
  const TCase cases[] = {
      {"blur 1", 3, [](TTestPicture& p) { LMBlur(p.View(), 3, 1.0); },
       [](TTestPicture& p) { BlurByDefinition(p, 3, 1.0); }},
      {"blur 9 grey", 1, [](TTestPicture& p) { LMBlur(p.View(), 1, 9.0); },
       [](TTestPicture& p) { BlurByDefinition(p, 1, 9.0); }},
      {"blur 0.4", 3, [](TTestPicture& p) { LMBlur(p.View(), 3, 0.4); },
       [](TTestPicture& p) { BlurByDefinition(p, 3, 0.4); }},
      {"bcs", 3,
       [](TTestPicture& p) { LMAdjustBrightnessContrastSaturation(p.View(), 30, -20, 60); },
       [](TTestPicture& p) {
         const TLMBCSTables t = LMBuildBCSTables(30, -20, 60);
         for (int32_t y = 0; y < p.Height(); ++y) LMAdjustBCSRow(t, p.At(0, y), p.Width());
       }},
      {"gamma 8-bit", 4,
       [](TTestPicture& p) {
         LMGammaCorrect(p.View(), lm32RGB, 1.8, TLMChannels{lmcGreen, lmcRed});
       },
       [](TTestPicture& p) {
         const std::vector<uint16_t> t = LMBuildGammaTable(1.8, 255);
         for (int32_t y = 0; y < p.Height(); ++y)
           for (int32_t x = 0; x < p.Width(); ++x) {
             p.At(x, y)[1] = static_cast<uint8_t>(t[p.At(x, y)[1]]);
             p.At(x, y)[2] = static_cast<uint8_t>(t[p.At(x, y)[2]]);
           }
       }},
      {"temperature", 3,
       [](TTestPicture& p) { LMAdjustTemperature(p.View(), 0, 0, 9999, 9999, 2700); },
       [](TTestPicture& p) {
         const TLMTemperatureGain g = LMTemperatureGain(2700);
         for (int32_t y = 0; y < p.Height(); ++y)
           for (int32_t x = 0; x < p.Width(); ++x) {
             uint8_t* q = p.At(x, y);
             q[0] = static_cast<uint8_t>(q[0] * g.b / 255);
             q[1] = static_cast<uint8_t>(q[1] * g.g / 255);
             q[2] = static_cast<uint8_t>(q[2] * g.r / 255);
           }
       }},
      {"tint", 3, [](TTestPicture& p) { LMAdjustTint(p.View(), -75, nullptr); },
       [](TTestPicture& p) {
         const TLMTintFactors f = LMTintFactors(-75);
         for (int32_t y = 0; y < p.Height(); ++y)
           for (int32_t x = 0; x < p.Width(); ++x) p.SetRgb(x, y, LMTintPixel(p.Rgb(x, y), f));
       }},
      {"sharpen",
       3,
       [](TTestPicture& p) {
         const TTestPicture src(p);
         LMSharpen(src.View(), p.View(), 3, 0, 0, p.Width(), p.Height(), -37, 4);
       },
       {}},
  };
  for (const TCase& c : cases) {
    TTestPicture base(333, 41, c.bpp);
    base.FillNoise(8);
    std::vector<TTestPicture> got;
    for (const TLMVectorLevel level : {lmvBaseline, lmvAVX2, lmvAVX512}) {
      TLimitGuard guard(level);
      got.emplace_back(base);
      c.run(got.back());
    }
    EXPECT_TRUE(got[0].SamePixels(got[1])) << c.name << ": baseline vs AVX2";
    EXPECT_TRUE(got[0].SamePixels(got[2])) << c.name << ": baseline vs AVX-512";
    if (c.reference) {
      TTestPicture want(base);
      c.reference(want);
      EXPECT_TRUE(got[0].SamePixels(want)) << c.name << ": baseline vs reference";
    }
  }
}

}  // namespace
