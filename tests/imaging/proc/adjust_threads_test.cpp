// Every adjustment kernel gives the same bytes for any thread count.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "adjust_pictures.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"

namespace {

// A kernel call with its arguments bound in run, so that one loop can drive them all; bpp is the
// bytes per pixel of the picture made for it.
struct TKernelCase {
  const char* name;
  int32_t bpp;
  std::function<void(TTestPicture&)> run;
};

// Sharpening reads one view and writes another, so p is copied first and the copy serves as the
// unchanged source. The rectangle starts inside the picture and stops short of its far edges: 3, 5
// to 298, 262 for a 300 by 263 picture.
void SharpenInPlace(TTestPicture& p, int32_t bpp, int32_t intensity, int32_t nb) {
  const TTestPicture src(p);
  LMSharpen(src.View(), p.View(), bpp, 3, 5, p.Width() - 2, p.Height() - 1, intensity, nb);
}

TEST(AdjustThreads, SameBytesForAnyThreadCount) {
  const TKernelCase cases[] = {
      {"bcs", 3,
       [](TTestPicture& p) { LMAdjustBrightnessContrastSaturation(p.View(), 20, 30, 40); }},
      {"sharpen", 3, [](TTestPicture& p) { SharpenInPlace(p, 3, 70, 4); }},
      {"sharpen wide", 4, [](TTestPicture& p) { SharpenInPlace(p, 4, -35, 9); }},
      {"blur", 3, [](TTestPicture& p) { LMBlur(p.View(), 3, 4.5); }},
      {"blur small", 3, [](TTestPicture& p) { LMBlur(p.View(), 3, 1.3); }},
      {"blur large", 1, [](TTestPicture& p) { LMBlur(p.View(), 1, 60); }},
      {"temperature", 3,
       [](TTestPicture& p) { LMAdjustTemperature(p.View(), 1, 2, 250, 200, 3300); }},
      {"tint", 3, [](TTestPicture& p) { LMAdjustTint(p.View(), 77, nullptr); }},
      {"gamma", 4,
       [](TTestPicture& p) {
         LMGammaCorrect(p.View(), lm32RGB, 1.7, TLMChannels{lmcRed, lmcBlue});
       }},
      {"gamma 16-bit", 6,
       [](TTestPicture& p) {
         LMGammaCorrect(p.View(), lm48RGB, 0.6, TLMChannels{lmcRed, lmcGreen, lmcBlue});
       }},
  };
  for (const TKernelCase& c : cases) {
    TTestPicture base(300, 263, c.bpp);
    base.FillNoise(42);
    std::vector<TTestPicture> results;
    for (const int threads : {1, 2, 7}) {
      TThreadCountGuard guard(threads);
      // Each run starts from its own copy of the same noise, because the kernels change the
      // picture in place.
      results.emplace_back(base);
      c.run(results.back());
    }
    // Without this check a kernel that did nothing would pass the two comparisons below.
    EXPECT_FALSE(results[0].SamePixels(base)) << c.name;
    EXPECT_TRUE(results[0].SamePixels(results[1])) << c.name << ": 1 vs 2 threads";
    EXPECT_TRUE(results[0].SamePixels(results[2])) << c.name << ": 1 vs 7 threads";
  }
}

}  // namespace
