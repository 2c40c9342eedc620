// Colour quantizer: which way the palette is built, the exact list, the
// grey ramp, NeuQuant's sampling factor and quality, and box splitting.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/neurquant.h"

namespace {

// Keeps the quantizer's global settings as they were.
class QuantizerTest : public testing::Test {
 protected:
  // Saves the values without resetting them, so a test that sets no algorithm or quality runs with
  // whatever is current.
  void SetUp() override {
    algo_ = LMIOSettings().ColorReductionAlgorithm;
    quality_ = LMIOSettings().ColorReductionQuality;
  }
  // GoogleTest runs this even after a fatal assertion, so a changed setting does not leak into
  // later tests.
  void TearDown() override {
    LMIOSettings().ColorReductionAlgorithm = algo_;
    LMIOSettings().ColorReductionQuality = quality_;
  }
  int32_t algo_ = -1, quality_ = -1;
};

// A smooth colour picture with many distinct colours.
TLMBitmap Photo(int w, int h) {
  // Blue rises with x, green with y, and red with their sum. Both sizes must be at least 2, since
  // w - 1 and h - 1 are divisors. At 64 x 48 each pixel has its own colour, 3072 in all, too many
  // for an exact list of 256.
  TLMBitmap b(w, h, lm24RGB, 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b.SetPixels(x, y,
                  TRGB{uint8_t(x * 255 / (w - 1)), uint8_t(y * 255 / (h - 1)),
                       uint8_t((x + y) * 127 / (w + h))});
  return b;
}

// Sum of the channel differences, from 0 to 765.
int Distance(TRGB a, TRGB b) {
  return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

TEST_F(QuantizerTest, ExactColoursInOrderOfFirstAppearance) {
  TLMBitmap b(20, 12, lm24RGB, 0);
  // 200 distinct colours, then repeats.
  for (int i = 0; i < 240; ++i) {
    // Pixels 200 to 239 repeat colours 0 to 39, so a repeat must not add an entry.
    int k = i % 200;
    b.SetPixels(i % 20, i / 20, TRGB{uint8_t(k), uint8_t(255 - k), uint8_t(k * 3 % 251)});
  }
  // The filler value reveals whether the quantizer writes beyond the colours it found.
  std::vector<TRGB> pal(256, TRGB{1, 2, 3});
  // The constructor fills the caller's array, which needs room for the requested number of
  // entries.
  TLMQuantizer q(&b, pal.data(), 256);
  EXPECT_EQ(q.Path(), TLMQuantizer::qpExact);
  EXPECT_EQ(q.FoundColors(), 200);
  for (int k = 0; k < 200; ++k) {
    TRGB c{uint8_t(k), uint8_t(255 - k), uint8_t(k * 3 % 251)};
    EXPECT_EQ(pal[k], c);
    EXPECT_EQ(q.GetRGBIndex(c), k);
  }
  // Entries past the found colours keep what they held.
  EXPECT_EQ(pal[200], (TRGB{1, 2, 3}));
  // On the exact path an unknown colour gives -1. The picture's colour with blue 9 has green 246,
  // so this one is absent.
  EXPECT_EQ(q.GetRGBIndex(TRGB{9, 9, 1}), -1);
}

TEST_F(QuantizerTest, GreyRamp) {
  TLMBitmap b(16, 16, lm24RGB, 0);
  for (int i = 0; i < 256; ++i) {
    uint8_t v = static_cast<uint8_t>(i);
    b.SetPixels(i % 16, i / 16, TRGB{v, v, v});
  }
  // Sixteen entries span 0 to 255 in steps of 255 / 15 = 17.
  std::vector<TRGB> pal(16);
  TLMQuantizer q(&b, pal.data(), 16);
  EXPECT_EQ(q.Path(), TLMQuantizer::qpGray);
  EXPECT_TRUE(q.GrayScale());
  for (int i = 0; i < 16; ++i)
    EXPECT_EQ(pal[i], (TRGB{uint8_t(17 * i), uint8_t(17 * i), uint8_t(17 * i)}));
  // 200 / 17 is 11.76, which rounds to entry 12 (204); truncation would pick 11.
  EXPECT_EQ(q.GetRGBIndex(TRGB{200, 200, 200}), 12);
  // A grey pixel format is grey without looking at the pixels.
  TLMBitmap g(4, 4, lm8g, 0);
  std::vector<TRGB> pal4(4);
  TLMQuantizer qg(&g, pal4.data(), 4);
  EXPECT_EQ(qg.Path(), TLMQuantizer::qpGray);
  // Four entries step by 255 / 3 = 85.
  EXPECT_EQ(pal4[1], (TRGB{85, 85, 85}));
  // AlwaysSubSample skips the grey test: a grey picture with few levels
  // takes the exact path.
  TLMBitmap few(4, 1, lm24RGB, 0);
  few.SetPixels(1, 0, TRGB{90, 90, 90});
  std::vector<TRGB> palf(16);
  TLMQuantizer qs(&few, palf.data(), 16, true);
  EXPECT_FALSE(qs.GrayScale());
  EXPECT_EQ(qs.Path(), TLMQuantizer::qpExact);
  EXPECT_EQ(qs.FoundColors(), 2);
}

TEST_F(QuantizerTest, OwnPalette) {
  TLMBitmap b(2, 2, lm8p, 0);
  for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), 0, 0});
  b.SetPalette(7, TRGB{5, 0, 0});  // a duplicate of entry 5
  std::vector<TRGB> pal(16);
  TLMQuantizer q(&b, pal.data(), 16);
  // An lm8p picture takes this path although its 256 palette entries exceed the 16 asked for.
  EXPECT_EQ(q.Path(), TLMQuantizer::qpPalette);
  EXPECT_EQ(pal[3], (TRGB{3, 0, 0}));
  // Entries 5 and 7 hold the same colour; the lower index wins.
  EXPECT_EQ(q.GetRGBIndex(TRGB{5, 0, 0}), 5);
  // Here a missing colour gives 256, one past the last palette index, where the exact path gives
  // -1. Code using the index must allow for both.
  EXPECT_EQ(q.GetRGBIndex(TRGB{1, 2, 3}), 256);
}

// Setting -1 chooses by palette size, with NeuQuant starting at 128 entries; 1 forces boxes and 0
// forces NeuQuant, whatever the size.
TEST_F(QuantizerTest, AutomaticMethodByPaletteSize) {
  TLMBitmap photo = Photo(64, 48);
  struct {
    int32_t algo, ncol;
    TLMQuantizer::TPath path;
  } cases[] = {{-1, 16, TLMQuantizer::qpBoxes},     {-1, 127, TLMQuantizer::qpBoxes},
               {-1, 128, TLMQuantizer::qpNeuQuant}, {-1, 256, TLMQuantizer::qpNeuQuant},
               {1, 256, TLMQuantizer::qpBoxes},     {0, 16, TLMQuantizer::qpNeuQuant}};
  for (const auto& c : cases) {
    LMIOSettings().ColorReductionAlgorithm = c.algo;
    std::vector<TRGB> pal(256);
    TLMQuantizer q(&photo, pal.data(), c.ncol);
    EXPECT_EQ(q.Path(), c.path) << c.algo << " " << c.ncol;
    // Method uses the same numbers as the algorithm setting, but reports the choice actually made,
    // so it is not -1 here.
    EXPECT_EQ(q.Method(), c.path == TLMQuantizer::qpBoxes ? 1 : 0);
  }
}

TEST_F(QuantizerTest, SamplingFactor) {
  EXPECT_EQ(TLMQuantizer::SamplingFactor(1000 * 1000, 100), 1);
  EXPECT_EQ(TLMQuantizer::SamplingFactor(1000 * 1000, 0), 30);
  // Quality from 0 to 100 maps linearly onto 30 down to 1: half of 29 is 14.5, cut to 14, plus 1.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(1000 * 1000, 50), 15);  // trunc(14.5) + 1
  // The automatic formula would give about 89.7 for a million pixels, so the result is capped at
  // 30.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(1000 * 1000, -1), 30);
  // Below 2000 pixels the formula is not used and the factor is 1.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(1999, -1), 1);
  // (13 * 2000 - 26000) / 148000 + 2 = 2.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(2000, -1), 2);
  // 100 x 100: (130000 - 26000) / 148000 + 2 = 2.70 -> 3.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(100 * 100, -1), 3);
  // 200 x 200: 5.34 -> 5.
  EXPECT_EQ(TLMQuantizer::SamplingFactor(200 * 200, -1), 5);
}

// Every pixel of the photo maps to a palette entry near its colour.
void ExpectGoodPalette(const TLMBitmap& photo, const TLMQuantizer& q, const std::vector<TRGB>& pal,
                       int ncol, double maxMeanError) {
  double total = 0;
  std::set<int> used;
  for (int y = 0; y < photo.Height(); ++y)
    for (int x = 0; x < photo.Width(); ++x) {
      TRGB c = photo.Pixels(x, y);
      int i = q.GetRGBIndex(c);
      // A fatal failure leaves just this helper; the calling test carries on.
      ASSERT_GE(i, 0);
      ASSERT_LT(i, ncol);
      used.insert(i);
      total += Distance(c, pal[i]);
    }
  EXPECT_LT(total / (double(photo.Width()) * photo.Height()), maxMeanError);
  // A low mean error alone could come from a few lucky entries, so more than half the palette must
  // be in use: at least 129 of 256.
  EXPECT_GT(static_cast<int>(used.size()), ncol / 2);
}

TEST_F(QuantizerTest, NeuQuantFollowsThePicture) {
  TLMBitmap photo = Photo(96, 64);
  // Automatic, then the two ends of the quality scale. The same error bound holds for each, about
  // 9 per channel.
  for (int32_t quality : {-1, 100, 0}) {
    LMIOSettings().ColorReductionQuality = quality;
    std::vector<TRGB> pal(256);
    TLMQuantizer q(&photo, pal.data(), 256);
    ASSERT_EQ(q.Path(), TLMQuantizer::qpNeuQuant);
    ExpectGoodPalette(photo, q, pal, 256, 26.0);
  }
}

TEST_F(QuantizerTest, NeuQuantSearchReturnsTheNearestEntry) {
  TLMBitmap photo = Photo(64, 64);
  std::vector<TRGB> pal(128);
  LMIOSettings().ColorReductionAlgorithm = 0;
  TLMQuantizer q(&photo, pal.data(), 128);
  for (int i = 0; i < 500; ++i) {
    // The multiplications wrap at 256, scattering probes over the colour cube, including colours
    // the photo lacks.
    TRGB c{uint8_t(i * 37), uint8_t(i * 11), uint8_t(i * 73)};
    // Any start above the largest distance, 765, would do.
    int best = 1 << 30;
    for (const TRGB& p : pal) best = std::min(best, Distance(c, p));
    // Compares distances instead of indexes, because two entries may be equally near.
    EXPECT_EQ(Distance(c, pal[q.GetRGBIndex(c)]), best);
  }
}

TEST_F(QuantizerTest, BoxSplittingFindsClusters) {
  // Four clusters of colours; eight boxes separate them.
  TLMBitmap b(40, 40, lm24RGB, 0);
  const TRGB centres[4] = {{200, 40, 40}, {40, 200, 40}, {40, 40, 200}, {200, 200, 40}};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      // Each 20 x 20 quadrant takes one centre, in the order 0, 1 above 2, 3.
      TRGB c = centres[(x / 20) + 2 * (y / 20)];
      // d runs from -4 to 4, giving nine shades per cluster. The 36 colours exceed the eight
      // entries, which rules out the exact path.
      int d = (x * 7 + y * 3) % 9 - 4;
      b.SetPixels(x, y, TRGB{uint8_t(c.b + d), uint8_t(c.g - d), uint8_t(c.r + d)});
    }
  std::vector<TRGB> pal(8);
  TLMQuantizer q(&b, pal.data(), 8);
  ASSERT_EQ(q.Path(), TLMQuantizer::qpBoxes);
  std::set<int> seen;
  for (const TRGB& c : centres) {
    int i = q.GetRGBIndex(c);
    seen.insert(i);
    // Shades lie within 12 of their centre, so 24 leaves slack for averaging but not for merged
    // clusters, which are at least 160 apart.
    EXPECT_LE(Distance(c, pal[i]), 24) << i;
  }
  EXPECT_EQ(seen.size(), 4u);
  // With the photo and 16 boxes every colour is mapped near.
  TLMBitmap photo = Photo(64, 48);
  std::vector<TRGB> pal16(16);
  TLMQuantizer q16(&photo, pal16.data(), 16);
  ASSERT_EQ(q16.Path(), TLMQuantizer::qpBoxes);
  // Sixteen entries cover the photo coarsely, hence a looser bound than for 256.
  ExpectGoodPalette(photo, q16, pal16, 16, 60.0);
}

TEST_F(QuantizerTest, BoxSplittingStopsWhenNothingIsLeftToSplit) {
  // Four colours in two histogram cells, three entries asked for: two boxes
  // of one cell each, and the third entry keeps its value.
  TLMBitmap c(4, 1, lm24RGB, 0);
  c.SetPixels(0, 0, TRGB{0, 0, 0});
  c.SetPixels(1, 0, TRGB{1, 0, 0});
  c.SetPixels(2, 0, TRGB{0, 0, 248});
  c.SetPixels(3, 0, TRGB{0, 0, 249});
  std::vector<TRGB> pal(3, TRGB{7, 7, 7});
  // Four distinct colours exceed three entries by one, just enough to avoid the exact path.
  TLMQuantizer q(&c, pal.data(), 3);
  ASSERT_EQ(q.Path(), TLMQuantizer::qpBoxes);
  EXPECT_NE(q.GetRGBIndex(TRGB{0, 0, 0}), q.GetRGBIndex(TRGB{0, 0, 249}));
  // Blue 0 and 1 share a histogram cell, so they cannot be told apart.
  EXPECT_EQ(q.GetRGBIndex(TRGB{1, 0, 0}), q.GetRGBIndex(TRGB{0, 0, 0}));
  EXPECT_EQ(pal[q.GetRGBIndex(TRGB{0, 0, 249})], (TRGB{0, 0, 248}));
  EXPECT_EQ(pal[2], (TRGB{7, 7, 7}));
}

}  // namespace
