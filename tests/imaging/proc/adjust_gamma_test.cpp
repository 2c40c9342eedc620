/*
 * Checks gamma correction through a lookup table, for 8-bit and 16-bit samples. Most tests fill a
 * small TTestPicture, run LMGammaCorrect on its view in place, and read the samples back; two
 * others call LMBuildGammaTable and LMGammaPower directly. The expected level is max * (level /
 * max)^(1 / gamma), rounded. Sample order matters throughout: 8-bit pixels are stored blue, green,
 * red, while lm48RGB words are stored red, green, blue.
 */
#include <gtest/gtest.h>

#include "adjust_pictures.h"
#include "imaging/proc/gamma.h"

namespace {

const TLMChannels kAll{lmcRed, lmcGreen, lmcBlue};

struct TGamma8Case {
  double gamma;
  uint8_t in, out;
};

// Gamma 2 takes 64 to 255 * sqrt(64 / 255) = 127.75, stored as 128. Gamma 0 blackens every level,
// 255 included. A negative gamma gives a negative exponent, so levels above 0 would pass 255 and
// are clamped, while 0 stays 0 instead of becoming infinite.
TEST(AdjustGamma, EightBitLevels) {
  const TGamma8Case cases[] = {
      {1, 0, 0},     {1, 64, 64},    {1, 255, 255},   {2, 64, 128}, {2, 0, 0},
      {2, 255, 255}, {0.5, 128, 64}, {0, 200, 0},     {0, 255, 0},  {-1, 0, 0},
      {-1, 1, 255},  {-10, 1, 255},  {-10, 200, 255}, {-10, 0, 0},  {10, 1, 147},
  };
  for (const TGamma8Case& c : cases) {
    TTestPicture p(1, 1, 3);
    p.SetRgb(0, 0, {c.in, c.in, c.in});
    LMGammaCorrect(p.View(), lm24RGB, c.gamma, kAll);
    EXPECT_EQ(p.Rgb(0, 0), (TRGB{c.out, c.out, c.out}))
        << "gamma " << c.gamma << " level " << int(c.in);
  }
}

TEST(AdjustGamma, TableFormula) {
  const std::vector<uint16_t> t = LMBuildGammaTable(2.2, 255);
  for (int i = 0; i < 256; ++i)
    EXPECT_EQ(t[i], RoundToInt(255 * std::pow(i / 255.0, 1 / 2.2))) << i;
  const std::vector<uint16_t> one = LMBuildGammaTable(1, 65535);
  // The step of 257 samples 256 entries and ends exactly on 65535 = 255 * 257.
  for (int i = 0; i < 65536; i += 257) EXPECT_EQ(one[i], i);
}

TEST(AdjustGamma, OnlySelectedChannels) {
  // Blue, green, red in memory order; the fourth byte of lm32RGB is never touched.
  TTestPicture p(2, 1, 4);
  const uint8_t px[4] = {64, 64, 64, 64};
  std::memcpy(p.At(0, 0), px, 4);
  std::memcpy(p.At(1, 0), px, 4);
  LMGammaCorrect(p.View(), lm32RGB, 2, TLMChannels{lmcRed});
  for (int x = 0; x < 2; ++x) {
    EXPECT_EQ(p.At(x, 0)[0], 64);
    EXPECT_EQ(p.At(x, 0)[1], 64);
    EXPECT_EQ(p.At(x, 0)[2], 128);
    EXPECT_EQ(p.At(x, 0)[3], 64);
  }
  LMGammaCorrect(p.View(), lm32RGB, 2, kAll);
  EXPECT_EQ(p.At(0, 0)[0], 128);
  EXPECT_EQ(p.At(0, 0)[3], 64);
  // An empty set changes nothing, yet the pass runs over every row.
  int64_t done = 0;
  // Gamma 0 would blacken a selected channel, so the 128 that survives shows that the empty set,
  // not a neutral gamma, protects the pixels.
  LMGammaCorrect(p.View(), lm32RGB, 0, TLMChannels{}, [&](int64_t d) { done = d; });
  EXPECT_EQ(p.At(0, 0)[0], 128);
  EXPECT_EQ(done, 1);
}

TEST(AdjustGamma, SixteenBitPath) {
  struct {
    double gamma;
    uint16_t in, out;
  } const cases[] = {
      {2, 1000, 8095}, {2, 65535, 65535}, {0.3, 65535, 65535}, {1, 257, 257},
      {1, 1, 1},       {-1, 1, 65535},    {0, 65535, 0},
  };
  for (const auto& c : cases) {
    TTestPicture p(1, 1, 6);
    // Green is left out of the channel set, so its 7 must come back unchanged between two
    // corrected words.
    uint16_t px[3] = {c.in, 7, c.in};  // red, green, blue
    std::memcpy(p.At(0, 0), px, 6);
    LMGammaCorrect(p.View(), lm48RGB, c.gamma, TLMChannels{lmcRed, lmcBlue});
    std::memcpy(px, p.At(0, 0), 6);
    EXPECT_EQ(px[0], c.out) << c.gamma << " " << c.in;
    EXPECT_EQ(px[1], 7);
    EXPECT_EQ(px[2], c.out);
  }
}

TEST(AdjustGamma, EveryLevelThroughTheTable) {
  // 16-bit: all three channels and red alone; 8-bit: lm24RGB and lm32RGB.
  struct {
    TLMPixelFormat format;
    int32_t bpp;
    TLMChannels channels;
  } const cases[] = {
      {lm48RGB, 6, TLMChannels{lmcRed, lmcGreen, lmcBlue}},
      {lm48RGB, 6, TLMChannels{lmcGreen}},
      {lm24RGB, 3, TLMChannels{lmcRed, lmcGreen, lmcBlue}},
      {lm24RGB, 3, TLMChannels{lmcBlue, lmcRed}},
      {lm32RGB, 4, TLMChannels{lmcRed, lmcGreen, lmcBlue}},
  };
  for (const auto& c : cases) {
    TTestPicture p(67, 5, c.bpp);
    p.FillNoise(31);
    // The correction works in place, so the original samples are kept here to index the table.
    TTestPicture src(p);
    LMGammaCorrect(p.View(), c.format, 0.45, c.channels);
    const bool wide = c.format == lm48RGB;
    const std::vector<uint16_t> t = LMBuildGammaTable(0.45, wide ? 65535 : 255);
    // Channel of each sample in memory order.
    const TLMChannel order16[3] = {lmcRed, lmcGreen, lmcBlue};
    const TLMChannel order8[3] = {lmcBlue, lmcGreen, lmcRed};
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 67; ++x)
        for (int s = 0; s < (wide ? 3 : c.bpp); ++s) {
          if (wide) {
            uint16_t a, b;
            std::memcpy(&a, src.At(x, y) + 2 * s, 2);
            std::memcpy(&b, p.At(x, y) + 2 * s, 2);
            EXPECT_EQ(b, c.channels.Contains(order16[s]) ? t[a] : a);
          } else {
            const uint8_t a = src.At(x, y)[s], b = p.At(x, y)[s];
            // The test s < 3 must come first: order8 has no entry for the fourth byte of lm32RGB,
            // which is expected unchanged.
            EXPECT_EQ(b, s < 3 && c.channels.Contains(order8[s]) ? t[a] : a);
          }
        }
  }
}

// These are exact comparisons of doubles, with no tolerance, so a result off by one last bit
// fails.
TEST(AdjustGamma, PowerIsExactForWholeExponents) {
  EXPECT_EQ(LMGammaPower(0.3, 1), 0.3);
  EXPECT_EQ(LMGammaPower(0.5, 2), 0.25);
  EXPECT_EQ(LMGammaPower(0, 0.4), 0);
  EXPECT_EQ(LMGammaPower(0.5, -1), 2);
}

}  // namespace
