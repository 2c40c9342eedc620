// CheckFormat's preference rows and the conversions into and out of lm24RGB.
#include <gtest/gtest.h>

#include <cstring>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbitmap.h"

namespace {

// Runs small bitmaps through CheckFormat and SetPixelFormat and compares the resulting format and
// pixels with hand-worked values. The two case tables feed parametrised tests, in which a bitmap
// is built, filled, converted in place and read back through the accessor of its new format.
// Further tests follow what travels with the samples: the display range, the dither method, a
// separate alpha channel and the place where alpha is kept. Settings that steer a conversion are
// made before SetPixelFormat, since the conversion is what consumes them.
struct TCheckCase {
  TLMPixelFormat from;
  TLMPixelFormats allowed;
  bool autoConvert;
  bool result;
  TLMPixelFormat after;
};

class CheckFormat : public ::testing::TestWithParam<TCheckCase> {};

TEST_P(CheckFormat, FollowsPreferenceRow) {
  const TCheckCase& c = GetParam();
  TLMBitmap b(6, 4, c.from, 0);
  // When the call may not convert, or finds nothing to do, the format read on the next line must
  // still be c.from.
  EXPECT_EQ(b.CheckFormat(c.allowed, c.autoConvert), c.result);
  EXPECT_EQ(b.PixelFormat(), c.after);
  EXPECT_EQ(b.Width(), 6);
  EXPECT_EQ(b.Height(), 4);
}

// With autoConvert off, the result is true just when the set is empty or already holds the format.
// With it on, the choice keeps what the source has: lm16g takes lm48RGB over lm24RGB to keep its
// depth, and lm24RGB takes lmCMYK over lm8g to keep its colour.
INSTANTIATE_TEST_SUITE_P(
    Rows, CheckFormat,
    ::testing::Values(TCheckCase{lm8g, {lm24RGB}, true, true, lm24RGB},
                      TCheckCase{lm32RGB, {lm24RGB}, true, true, lm24RGB},
                      TCheckCase{lm1g, {lm24RGB}, true, true, lm24RGB},
                      TCheckCase{lm8p, {lm24RGB, lm48RGB}, true, true, lm24RGB},
                      TCheckCase{lm16g, {lm24RGB, lm48RGB}, true, true, lm48RGB},
                      TCheckCase{lm8g, {lm24RGB}, false, false, lm8g},
                      TCheckCase{lm8g, {}, false, true, lm8g},
                      TCheckCase{lm24RGB, {lm24RGB}, false, true, lm24RGB},
                      TCheckCase{lm24RGB, {lm8g, lmCMYK}, true, true, lmCMYK},
                      TCheckCase{lm24RGB, {lm8g, lm16g}, true, true, lm16g},
                      // Not in the row: values 10 down to 0.
                      TCheckCase{lm1g, {lm8p, lmCIELab}, true, true, lmCIELab},
                      TCheckCase{lm32f, {lm1g}, true, true, lm1g}));

// An empty set means no restriction, so even a default-constructed bitmap passes, whatever
// autoConvert says.
TEST(CheckFormatEmpty, EmptySetAcceptsEmptyPicture) {
  TLMBitmap b;
  EXPECT_TRUE(b.CheckFormat({}, true));
  EXPECT_TRUE(b.CheckFormat({}, false));
}

// One source pixel converted into lm24RGB.
struct TTo24Case {
  const char* name;
  TLMPixelFormat pf;
  // Samples wider than a byte are given low byte first, so {0xCD, 0xAB} is the word 0xABCD.
  std::vector<uint8_t> pixel;  // bytes of one pixel (lm1g: the first byte)
  // TRGB lists blue, green, red, so the wanted values read in reverse of the usual r, g, b.
  TRGB want;
};

class To24 : public ::testing::TestWithParam<TTo24Case> {};

TEST_P(To24, Rule) {
  const TTo24Case& c = GetParam();
  TLMBitmap b(1, 1, c.pf, 0);
  // The palette entry has to exist before the conversion, which replaces index 7 by its colour.
  if (c.pf == lm8p) b.SetPalette(7, TRGB{10, 20, 30});
  // Writes the raw row bytes, so the case fixes the memory layout and not just what a setter would
  // store.
  std::memcpy(b.Scanline(0), c.pixel.data(), c.pixel.size());
  b.SetPixelFormat(lm24RGB);
  // Stops here on a wrong format, because the next line reads the row as 24-bit pixels.
  ASSERT_EQ(b.PixelFormat(), lm24RGB);
  EXPECT_EQ(b.Pixels_lm24RGB(0, 0), c.want);
}

// Gives the float's bytes in memory order, so that float cases fit the same byte vector as the
// integer ones.
std::vector<uint8_t> FloatBytes(float f) {
  std::vector<uint8_t> v(4);
  std::memcpy(v.data(), &f, 4);
  return v;
}

// Some results worked out: 0.5 * 255 = 127.5 is truncated to 127, the word 0xABCD keeps its high
// byte 0xAB, and full cyan removes red alone, giving b 255, g 255, r 0. Floats outside 0..1 are
// clamped and NaN becomes black.
INSTANTIATE_TEST_SUITE_P(
    Table, To24,
    ::testing::Values(
        TTo24Case{"OneBitSet", lm1g, {0x80}, TRGB{255, 255, 255}},
        TTo24Case{"OneBitClear", lm1g, {0x7F}, TRGB{0, 0, 0}},
        TTo24Case{"Palette", lm8p, {7}, TRGB{10, 20, 30}},
        TTo24Case{"Gray", lm8g, {77}, TRGB{77, 77, 77}},
        TTo24Case{"Gray16HighByte", lm16g, {0xCD, 0xAB}, TRGB{0xAB, 0xAB, 0xAB}},
        TTo24Case{"FloatTrunc", lm32f, FloatBytes(0.5f), TRGB{127, 127, 127}},
        TTo24Case{"FloatAboveOne", lm32f, FloatBytes(3.0f), TRGB{255, 255, 255}},
        TTo24Case{"FloatNegative", lm32f, FloatBytes(-1.0f), TRGB{0, 0, 0}},
        TTo24Case{"FloatNaN", lm32f, FloatBytes(std::numeric_limits<float>::quiet_NaN()),
                  TRGB{0, 0, 0}},
        // r 0x1234, g 0xABCD, b 0xFFFF
        TTo24Case{"Rgb48", lm48RGB, {0x34, 0x12, 0xCD, 0xAB, 0xFF, 0xFF}, TRGB{0xFF, 0xAB, 0x12}},
        TTo24Case{"Rgba", lm32RGB, {1, 2, 3, 4}, TRGB{1, 2, 3}},
        TTo24Case{"CmykWhite", lmCMYK, {0, 0, 0, 0}, TRGB{255, 255, 255}},
        TTo24Case{"CmykBlack", lmCMYK, {0, 0, 0, 255}, TRGB{0, 0, 0}},
        TTo24Case{"CmykCyan", lmCMYK, {255, 0, 0, 0}, TRGB{255, 255, 0}},
        TTo24Case{"LabWhite", lmCIELab, {255, 0, 0}, TRGB{255, 255, 255}},
        TTo24Case{"LabBlack", lmCIELab, {0, 0, 0}, TRGB{0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Convert, GrayDisplayRangeIsConsumed) {
  TLMBitmap b(5, 1, lm8g, 0);
  const uint8_t values[5] = {40, 50, 100, 150, 151};
  std::memcpy(b.Scanline(0), values, 5);
  b.SetBlackValue(50);
  b.SetWhiteValue(150);
  b.SetPixelFormat(lm24RGB);
  // The range 50..150 is stretched to 0..255: 100 gives (100 - 50) * 255 / 100 = 127.5, rounded to
  // 128. Values at or beyond an end clamp, so 40 gives 0 and 151 gives 255.
  const uint8_t want[5] = {0, 0, 128, 255, 255};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_lm24RGB(x, 0).g, want[x]) << x;
  // The range is now part of the samples; if it stayed set, it would be applied to them a second
  // time on display.
  EXPECT_EQ(b.BlackValue(), 0);
  EXPECT_EQ(b.WhiteValue(), 0);
}

TEST(Convert, Gray16DisplayRangeOnWordScale) {
  TLMBitmap b(2, 1, lm16g, 0);
  b.SetPixels_lm16g(0, 0, 30000);
  b.SetPixels_lm16g(1, 0, 10000);
  b.SetBlackValue(20000);
  b.SetWhiteValue(40000);
  b.SetPixelFormat(lm24RGB);
  // The range is applied to the 16-bit value: (30000 - 20000) / 20000 is one half, which gives
  // 128.
  EXPECT_EQ(b.Pixels_lm24RGB(0, 0).r, 128);
  EXPECT_EQ(b.Pixels_lm24RGB(1, 0).r, 0);
  EXPECT_EQ(b.WhiteValue(), 0);
}

// Every format goes to lm24RGB and back to a picture close to the original.
class RoundTrip : public ::testing::TestWithParam<int> {};

TEST_P(RoundTrip, ThroughFormatAndBack) {
  const auto pf = static_cast<TLMPixelFormat>(GetParam());
  TLMBitmap src(23, 7, lm24RGB);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 23; ++x) {
      // The cast wraps in the last column: x = 22, y = 6 gives 242 + 18 = 260, stored as 4.
      auto v = static_cast<uint8_t>(x * 11 + y * 3);
      // Grays where the format cannot hold colour.
      src.SetPixels_lm24RGB(x, y, TRGB{v, v, v});
    }
  // Converts a copy, so src stays as the reference for the comparison.
  TLMBitmap t(src);
  t.SetPixelFormat(pf);
  ASSERT_EQ(t.PixelFormat(), pf);
  t.SetPixelFormat(lm24RGB);
  // The allowance follows what a format loses. For lm1g, 255 accepts whatever gray comes back, so
  // that case checks just the formats and that both conversions run.
  int tolerance = pf == lm1g ? 255 : pf == lm8p ? 12 : pf == lmCIELab ? 3 : 1;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 23; ++x) {
      TRGB a = src.Pixels_lm24RGB(x, y), b = t.Pixels_lm24RGB(x, y);
      EXPECT_NEAR(a.r, b.r, tolerance) << x << "," << y;
      EXPECT_NEAR(a.g, b.g, tolerance);
      EXPECT_NEAR(a.b, b.b, tolerance);
    }
}

// Range leaves out its end, so the values run from 1 to kLMPixelFormatCount - 1; format value 0 is
// not tried.
INSTANTIATE_TEST_SUITE_P(Formats, RoundTrip, ::testing::Range(1, kLMPixelFormatCount));

class DitherTo1g : public ::testing::TestWithParam<TLMDitherMethod> {};

TEST_P(DitherTo1g, MidGrayBecomesHalfWhite) {
  TLMBitmap b(64, 64, lm8g, 128);
  // Must come before SetPixelFormat, which takes the method from the bitmap.
  b.SetDefaultDitherMethod(GetParam());
  b.SetPixelFormat(lm1g);
  ASSERT_EQ(b.PixelFormat(), lm1g);
  int white = 0;
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) white += b.Pixels_lm1g(x, y);
  // A fixed threshold sends the whole area to white, 4096 pixels. The dithering methods must come
  // within 128 of half, 2048.
  if (GetParam() == lmdmThreshold)
    EXPECT_EQ(white, 64 * 64);  // 128 is at the threshold
  else
    EXPECT_NEAR(white, 64 * 32, 64 * 2);
  // Solid black and solid white must stay solid under each method, with no stray dots from the
  // pattern or the spread error.
  TLMBitmap black(16, 4, lm8g, 0), whiteSrc(16, 4, lm8g, 255);
  black.SetDefaultDitherMethod(GetParam());
  whiteSrc.SetDefaultDitherMethod(GetParam());
  black.SetPixelFormat(lm1g);
  whiteSrc.SetPixelFormat(lm1g);
  EXPECT_FALSE(black.Pixels_lm1g(7, 2));
  EXPECT_TRUE(whiteSrc.Pixels_lm1g(7, 2));
}

INSTANTIATE_TEST_SUITE_P(Methods, DitherTo1g,
                         ::testing::Values(lmdmThreshold, lmdmOrdered, lmdmFloydSteinberg));

TEST(Convert, ColourToGrayUsesCoefficients) {
  TLMBitmap b(1, 1, lm24RGB);
  b.SetPixels_lm24RGB(0, 0, TRGB{0, 0, 100});  // pure red 100
  b.SetPixelFormat(lm8g);
  // Red 100 gives 21, a weight of about 0.21; a plain average of the three channels would give 33.
  EXPECT_EQ(b.Pixels_lm8(0, 0), 21);
}

TEST(Convert, KeepsAlphaChannel) {
  // The last argument fills a separate alpha channel with 90.
  TLMBitmap b(4, 4, lm24RGB, 0, 90);
  b.SetPixelFormat(lm48RGB);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  // Colour samples widen to 16 bits here, while alpha keeps its 8-bit value.
  EXPECT_EQ(b.Alpha(3, 3), 90);
}

TEST(Convert, AlphaLocationMovesIntoPixelsAndBack) {
  TLMBitmap b(3, 2, lm24RGB, static_cast<double>(clRed), 60);
  // Storing alpha within the pixels needs a fourth byte, so this call also changes lm24RGB to
  // lm32RGB and drops the separate channel.
  b.SetAlphaLocation(iaRGBA);
  EXPECT_EQ(b.PixelFormat(), lm32RGB);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels_lm32RGB(1, 1), (TRGBA{0, 0, 255, 60}));
  // The way back must rebuild the channel from the fourth byte, or the 60 would be lost.
  b.SetAlphaLocation(iaAlphaChannel);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(2, 1), 60);
}

TEST(Convert, CopyAndConvertFormatNeedsSameSize) {
  TLMBitmap src(4, 4, lm8g, 200);
  TLMBitmap dst(5, 4, lm24RGB, 0);
  // The widths differ, 4 against 5, so the call leaves dst as it was, without an exception.
  dst.CopyAndConvertFormat(&src);
  EXPECT_EQ(dst.Pixels_lm24RGB(0, 0), (TRGB{0, 0, 0}));
  TLMBitmap same(4, 4, lm24RGB, 0);
  // With equal sizes the destination keeps its own format, and gray 200 arrives in all three
  // channels.
  same.CopyAndConvertFormat(&src);
  EXPECT_EQ(same.Pixels_lm24RGB(3, 3), (TRGB{200, 200, 200}));
}

}  // namespace
