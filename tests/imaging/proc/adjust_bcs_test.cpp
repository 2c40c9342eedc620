/*
 * Checks the brightness, contrast and saturation adjustment against fixed numbers and against its
 * own parts. Single pixels go through the whole-picture call and are compared with worked results,
 * while the tables it is built on are examined directly. Noise pictures then show that neutral
 * settings change nothing and that building the tables once and running the row kernel over each
 * row gives the same pixels as the whole-picture call. The last test follows the progress count up
 * to the picture's height.
 */
#include <gtest/gtest.h>

#include "adjust_pictures.h"
#include "imaging/proc/brightness_contrast_saturation.h"

namespace {

struct TBcsCase {
  const char* name;
  int32_t B, C, S;
  TRGB in, out;
};

// The adjustment works in place, so the result is read back from the same 1 x 1 picture.
TRGB RunBcs(const TBcsCase& c) {
  TTestPicture p(1, 1, 3);
  p.SetRgb(0, 0, c.in);
  LMAdjustBrightnessContrastSaturation(p.View(), c.B, c.C, c.S);
  return p.Rgb(0, 0);
}

constexpr TRGB kPix{50, 100, 200};  // blue, green, red
constexpr TRGB kWhite{255, 255, 255};

// Brightness scales around level 1: 100 fits a gain of 512, and level 50 gives (256 + 49 * 512) /
// 256 = 99. Contrast moves levels away from or towards 170, which is why 128 falls to 0 at
// contrast 100. Saturation scales the distance from the mean, 350 / 3 = 116 for kPix: at 100 green
// gives 116 - 2 * 16 = 84, while blue and red are clamped to 0 and 255.
const TBcsCase kCases[] = {
    {"neutral", 0, 0, 0, kPix, kPix},
    {"contrast -1 is lost in rounding", 0, -1, 0, kPix, kPix},
    {"minus one everywhere", -1, -1, -1, kPix, {50, 98, 196}},
    {"minus one on white", -1, -1, -1, kWhite, {252, 252, 252}},
    {"brightness 100", 100, 0, 0, kPix, {99, 199, 255}},
    {"brightness 100, level 128", 100, 0, 0, {128, 128, 128}, {255, 255, 255}},
    {"brightness 100, level 127", 100, 0, 0, {127, 127, 127}, {253, 253, 253}},
    {"brightness -100 gives 1", -100, 0, 0, kPix, {1, 1, 1}},
    {"brightness -100 on black", -100, 0, 0, {0, 0, 0}, {1, 1, 1}},
    {"brightness 255, level 2", 255, 0, 0, {2, 2, 2}, {4, 4, 4}},
    {"brightness -255: 0, 1, other", -255, 0, 0, {0, 1, 2}, {2, 1, 0}},
    {"contrast -100 flattens to 170", 0, -100, 0, kPix, {170, 170, 170}},
    {"contrast 100 as 99", 0, 100, 0, kPix, {0, 0, 255}},
    {"contrast 99", 0, 99, 0, kPix, {0, 0, 255}},
    {"contrast 100, level 128", 0, 100, 0, {128, 128, 128}, {0, 0, 0}},
    {"contrast pivot 170", 0, 60, 0, {170, 170, 170}, {170, 170, 170}},
    {"saturation -100 gives grey", 0, 0, -100, kPix, {116, 116, 116}},
    {"saturation 100", 0, 0, 100, kPix, {0, 84, 255}},
    {"saturation 512", 0, 0, 512, kPix, {0, 18, 255}},
    {"saturation leaves grey", 0, 0, 512, {77, 77, 77}, {77, 77, 77}},
};

TEST(AdjustBcs, WorkedNumbers) {
  for (const TBcsCase& c : kCases) {
    const TRGB got = RunBcs(c);
    // The casts make the channels print as numbers; uint8_t would print as characters.
    EXPECT_EQ(got, c.out) << c.name << ": got " << int(got.b) << "," << int(got.g) << ","
                          << int(got.r);
  }
}

TEST(AdjustBcs, DerivedGains) {
  // Brightness -1 and Saturation -1 give 253: one step below neutral.
  const TLMBCSTables t = LMBuildBCSTables(-1, 0, -1);
  EXPECT_EQ(t.steps[0], 0);  // floor(1 * 253 / 256)
  EXPECT_EQ(t.steps[255], 253);
  EXPECT_EQ(t.combined[255], 252);  // 256 + 253 * 254 = 64518 -> 252
  // At the neutral gain of 256 the brightness formula gives (256 + 256 * (i - 1)) / 256 = i, and
  // steps holds i + 1 because it counts from 1.
  const TLMBCSTables n = LMBuildBCSTables(0, 0, 0);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(n.combined[i], i);
    EXPECT_EQ(n.steps[i], i + 1);
  }
  // Brightness 255 (B = 908) sends level 1 to 1 and level 0 to 0.
  const TLMBCSTables b = LMBuildBCSTables(255, 0, 0);
  EXPECT_EQ(b.combined[0], 0);
  EXPECT_EQ(b.combined[1], 1);
  EXPECT_EQ(b.combined[2], 4);  // (256 + 908) div 256
}

TEST(AdjustBcs, NeutralKeepsEveryPixel) {
  TTestPicture p(37, 11, 3);
  p.FillNoise(3);
  TTestPicture q(p);
  LMAdjustBrightnessContrastSaturation(p.View(), 0, 0, 0);
  EXPECT_TRUE(p.SamePixels(q));
  // p is still equal to q here, so a second comparison with q tests contrast -1 on its own.
  LMAdjustBrightnessContrastSaturation(p.View(), 0, -1, 0);
  EXPECT_TRUE(p.SamePixels(q));
}

TEST(AdjustBcs, RowKernelMatchesWholePicture) {
  // The table-padded pass and the clamping row kernel agree everywhere.
  for (const int32_t s : {-300, -100, -1, 0, 37, 512, 12599, 12600, 30000}) {
    TTestPicture p(67, 9, 3);
    // The offset keeps the seed positive for the negative saturations, -300 giving 700, and gives
    // each saturation its own noise.
    p.FillNoise(static_cast<uint32_t>(s + 1000));
    // Copied before p is adjusted, so both ways start from the same pixels.
    TTestPicture q(p);
    LMAdjustBrightnessContrastSaturation(p.View(), 40, -30, s);
    const TLMBCSTables t = LMBuildBCSTables(40, -30, s);
    for (int32_t y = 0; y < q.Height(); ++y) LMAdjustBCSRow(t, q.At(0, y), q.Width());
    EXPECT_TRUE(p.SamePixels(q)) << "saturation " << s;
  }
}

TEST(AdjustBcs, RowsDoneReachesHeight) {
  TTestPicture p(5, 300, 3);
  // Starts below any valid count, so a first report of 0 passes, and a handler that is never
  // called fails the final check.
  int64_t last = -1;
  LMAdjustBrightnessContrastSaturation(p.View(), 10, 10, 10, [&](int64_t d) {
    EXPECT_GE(d, last);
    last = d;
  });
  EXPECT_EQ(last, 300);
}

}  // namespace
