#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "adjust_pictures.h"
#include "imaging/proc/temperature_tint.h"

namespace {

constexpr TRGB kWhite{255, 255, 255};

TRGB Temperature(int32_t t, TRGB in) {
  TTestPicture p(1, 1, 3);
  p.SetRgb(0, 0, in);
  LMAdjustTemperature(p.View(), 0, 0, 1, 1, t);
  return p.Rgb(0, 0);
}

struct TTemperatureCase {
  int32_t kelvin;
  TRGB white;  // what white becomes (blue, green, red)
};

TEST(AdjustTemperature, LightSourceColours) {
  const TTemperatureCase cases[] = {
      {900, {0, 56, 255}},      {-5, {0, 56, 255}},       {1000, {0, 56, 255}},
      {1099, {0, 56, 255}},     {1100, {0, 71, 255}},     {1900, {0, 131, 255}},
      {2000, {18, 137, 255}},   {6500, {253, 249, 255}},  {6549, {253, 249, 255}},
      {6600, {255, 249, 254}},  {6700, {255, 247, 252}},  {40000, {255, 188, 155}},
      {39999, {255, 188, 155}}, {100000, {255, 188, 155}}};
  for (const TTemperatureCase& c : cases) {
    EXPECT_EQ(Temperature(c.kelvin, kWhite), c.white) << c.kelvin << " K";
    EXPECT_EQ(Temperature(c.kelvin, TRGB{0, 0, 0}), (TRGB{0, 0, 0})) << c.kelvin << " K";
  }
  // Mid levels divide by 255 and truncate: 100 * 249 div 255 = 97.
  EXPECT_EQ(Temperature(6500, TRGB{100, 100, 100}), (TRGB{99, 97, 100}));
}

TEST(AdjustTemperature, OnlyTheRectangleChanges) {
  TTestPicture p(6, 5, 3);
  p.FillRgb(kWhite);
  LMAdjustTemperature(p.View(), 2, 1, 4, 3, 1000);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      const bool inside = x >= 2 && x < 4 && y >= 1 && y < 3;
      EXPECT_EQ(p.Rgb(x, y), inside ? (TRGB{0, 56, 255}) : kWhite) << x << "," << y;
    }
  // A rectangle reaching past the picture is clipped.
  LMAdjustTemperature(p.View(), 4, 3, 100, 100, 1000);
  EXPECT_EQ(p.Rgb(5, 4), (TRGB{0, 56, 255}));
}

TRGB Tint(int32_t amount, TRGB in) {
  TTestPicture p(1, 1, 3);
  p.SetRgb(0, 0, in);
  LMAdjustTint(p.View(), amount, nullptr);
  return p.Rgb(0, 0);
}

struct TTintCase {
  int32_t amount;
  TRGB in, out;  // blue, green, red
};

TEST(AdjustTint, WorkedNumbers) {
  const TTintCase cases[] = {
      {0, {0, 0, 255}, {0, 0, 254}},       // pure red loses one level
      {0, {50, 100, 200}, {50, 99, 200}},  // green rebuilt by rounding
      {0, kWhite, kWhite},
      {0, {0, 0, 0}, {0, 0, 0}},
      {0, {128, 128, 128}, {128, 128, 128}},
      {90, {0, 0, 255}, {0, 149, 0}},
      {90, {255, 0, 0}, {56, 0, 255}},
      {90, {0, 255, 0}, {255, 198, 0}},
  };
  for (const TTintCase& c : cases) {
    const TRGB got = Tint(c.amount, c.in);
    EXPECT_EQ(got, c.out) << c.amount << ": got " << int(got.b) << "," << int(got.g) << ","
                          << int(got.r);
  }
}

TEST(AdjustTint, FactorsAreSinglePrecision) {
  const TLMTintFactors f = LMTintFactors(90);
  const float a = static_cast<float>(90 * 3.14159 / 180);
  EXPECT_EQ(f.C, static_cast<float>(std::cos(static_cast<double>(a)) * 256));
  EXPECT_EQ(f.S, static_cast<float>(std::sin(static_cast<double>(a)) * 256));
  EXPECT_GT(f.C, 0.0f);  // 3.14159 is short of pi: cos stays just above 0
}

TEST(AdjustTint, HalfTurnBothWays) {
  TTestPicture a(23, 7, 3);
  a.FillNoise(11);
  TTestPicture b(a);
  LMAdjustTint(a.View(), 180, nullptr);
  LMAdjustTint(b.View(), -180, nullptr);
  EXPECT_TRUE(a.SamePixels(b));
}

TEST(AdjustTint, ProtectedColoursStay) {
  TTestPicture p(4, 3, 3);
  const TRGB keep{10, 200, 30}, other{0, 0, 255};
  p.FillRgb(other);
  p.SetRgb(1, 1, keep);
  p.SetRgb(3, 2, keep);
  const TLMTintProtection only{keep, keep};
  LMAdjustTint(p.View(), 90, &only);
  EXPECT_EQ(p.Rgb(1, 1), keep);
  EXPECT_EQ(p.Rgb(3, 2), keep);
  EXPECT_EQ(p.Rgb(0, 0), (TRGB{0, 149, 0}));

  // A range protects every channel within its bounds, inclusive.
  TTestPicture q(3, 1, 3);
  q.SetRgb(0, 0, {20, 20, 20});
  q.SetRgb(1, 0, {30, 30, 30});
  q.SetRgb(2, 0, {31, 30, 30});
  const TLMTintProtection range{{20, 20, 20}, {30, 30, 30}};
  LMAdjustTint(q.View(), 90, &range);
  EXPECT_EQ(q.Rgb(0, 0), (TRGB{20, 20, 20}));
  EXPECT_EQ(q.Rgb(1, 0), (TRGB{30, 30, 30}));
  EXPECT_NE(q.Rgb(2, 0), (TRGB{31, 30, 30}));
}

TEST(AdjustTint, EveryPathTakesTheSameValues) {
  // Pixel by pixel, through the rotation table, and in vector registers:
  // the same bytes for every colour difference, with and without protection.
  const TLMTintPath paths[] = {TLMTintPath::Auto, TLMTintPath::Pixel, TLMTintPath::Table,
                               TLMTintPath::Vector};
  const TLMTintProtection range{{0, 0, 0}, {127, 255, 200}};
  for (const int32_t amount : {0, 37, -120, 180}) {
    TTestPicture base(611, 97, 3);
    base.FillNoise(static_cast<uint32_t>(amount + 500));
    const TLMTintFactors f = LMTintFactors(amount);
    for (const bool guarded : {false, true}) {
      TTestPicture want(base);
      for (int32_t y = 0; y < want.Height(); ++y)
        for (int32_t x = 0; x < want.Width(); ++x) {
          const TRGB c = want.Rgb(x, y);
          if (!(guarded && c.b <= 127 && c.r <= 200)) want.SetRgb(x, y, LMTintPixel(c, f));
        }
      for (const TLMTintPath path : paths) {
        TTestPicture p(base);
        LMAdjustTint(p.View(), amount, guarded ? &range : nullptr, {}, path);
        EXPECT_TRUE(p.SamePixels(want))
            << amount << " path " << static_cast<int>(path) << (guarded ? " guarded" : "");
      }
    }
  }
}

TEST(AdjustTint, VectorRowsMatchAcrossTheColourCube) {
  // Every third level of each channel: the vector rows decide most roundings
  // in single precision and must fall back to doubles near halves, so the
  // bytes match the pixel formula for colour differences all over the range.
  constexpr int32_t kStep = 3, kLevels = 256 / kStep + 1;
  TTestPicture base(kLevels * kLevels, kLevels, 3);
  for (int32_t r = 0; r < kLevels; ++r)
    for (int32_t g = 0; g < kLevels; ++g)
      for (int32_t b = 0; b < kLevels; ++b)
        base.SetRgb(g * kLevels + b, r,
                    TRGB{static_cast<uint8_t>(std::min(255, b * kStep)),
                         static_cast<uint8_t>(std::min(255, g * kStep)),
                         static_cast<uint8_t>(std::min(255, r * kStep))});
  for (const int32_t amount : {1, 45, 60, 90, -120, -179, 1000}) {
    const TLMTintFactors f = LMTintFactors(amount);
    TTestPicture want(base), p(base);
    for (int32_t y = 0; y < want.Height(); ++y)
      for (int32_t x = 0; x < want.Width(); ++x) want.SetRgb(x, y, LMTintPixel(want.Rgb(x, y), f));
    LMAdjustTint(p.View(), amount, nullptr, {}, TLMTintPath::Vector);
    EXPECT_TRUE(p.SamePixels(want)) << amount;
  }
}

// Every colour of the cube through the vector rows, one red level at a time:
// ties of the luma division with odd red or blue, values near a half in the
// rotation (those groups go through doubles) and the clamping all occur.
TEST(AdjustTint, VectorRowsMatchForEveryColour) {
  for (const int32_t amount : {30, -120, 90}) {
    const TLMTintFactors f = LMTintFactors(amount);
    int64_t wrong = 0;
    TRGB first{}, firstGot{};
    for (int32_t r = 0; r < 256; ++r) {
      TTestPicture p(256, 256, 3);
      for (int32_t g = 0; g < 256; ++g)
        for (int32_t b = 0; b < 256; ++b) p.SetRgb(b, g, TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
      LMAdjustTint(p.View(), amount, nullptr, {}, TLMTintPath::Vector);
      for (int32_t g = 0; g < 256; ++g)
        for (int32_t b = 0; b < 256; ++b) {
          const TRGB in{uint8_t(b), uint8_t(g), uint8_t(r)};
          if (p.Rgb(b, g) == LMTintPixel(in, f)) continue;
          if (wrong++ == 0) {
            first = in;
            firstGot = p.Rgb(b, g);
          }
        }
    }
    EXPECT_EQ(wrong, 0) << amount << ": first at " << int(first.b) << "," << int(first.g) << ","
                        << int(first.r) << " got " << int(firstGot.b) << "," << int(firstGot.g)
                        << "," << int(firstGot.r);
  }
}

TEST(AdjustTint, RotationsNearAHalfMatchThePixelFormula) {
  // Colours whose rotated differences lie within 2^-18 of a half, side by
  // side: the vector rows settle them from a finer fraction or, nearer still
  // (some lie within 2^-22 for these amounts, and for 247 and -226 some lie
  // exactly on a half), in doubles.
  const auto nearHalf = [](double v) { return std::abs(v - std::floor(v) - 0.5) < 0x1p-18; };
  // n / 100 to nearest, ties to even, as the colour differences are rounded.
  const auto roundDiv100 = [](int32_t n) {
    const int32_t t = n + 50 + 30000, q = t / 100 - 300;
    return t % 100 == 0 && (q & 1) ? q - 1 : q;
  };
  constexpr int32_t kDbMin = -227, kDbCount = 455, kDrMin = -178, kDrCount = 357;
  for (const int32_t amount : {4, 30, 86, -168, 247, -226}) {
    const TLMTintFactors f = LMTintFactors(amount);
    const double C = f.C, S = f.S;
    std::vector<bool> pairNear(size_t(kDbCount) * kDrCount);
    for (int32_t i = 0; i < kDbCount; ++i)
      for (int32_t j = 0; j < kDrCount; ++j) {
        const double db = kDbMin + i, dr = kDrMin + j;
        pairNear[size_t(i) * kDrCount + j] =
            nearHalf((db * C - dr * S) / 256) || nearHalf((db * S + dr * C) / 256);
      }
    std::vector<TRGB> near;
    for (int32_t r = 0; r < 256; ++r)
      for (int32_t g = 0; g < 256; ++g)
        for (int32_t b = 0; b < 256; ++b) {
          const int32_t dr = roundDiv100(70 * r - 59 * g - 11 * b);
          const int32_t db = roundDiv100(89 * b - 30 * r - 59 * g);
          if (pairNear[size_t(db - kDbMin) * kDrCount + (dr - kDrMin)])
            near.push_back(TRGB{uint8_t(b), uint8_t(g), uint8_t(r)});
        }
    ASSERT_FALSE(near.empty()) << amount;
    constexpr int32_t kWidth = 64;
    const int32_t rows = static_cast<int32_t>((near.size() + kWidth - 1) / kWidth);
    TTestPicture base(kWidth, rows, 3);
    for (size_t i = 0; i < near.size(); ++i)
      base.SetRgb(static_cast<int32_t>(i % kWidth), static_cast<int32_t>(i / kWidth), near[i]);
    TTestPicture want(base);
    for (int32_t y = 0; y < rows; ++y)
      for (int32_t x = 0; x < kWidth; ++x) want.SetRgb(x, y, LMTintPixel(want.Rgb(x, y), f));
    for (const TLMTintPath path : {TLMTintPath::Table, TLMTintPath::Vector}) {
      TTestPicture p(base);
      LMAdjustTint(p.View(), amount, nullptr, {}, path);
      EXPECT_TRUE(p.SamePixels(want))
          << amount << " path " << static_cast<int>(path) << ", " << near.size() << " colours";
    }
  }
}

TEST(AdjustTint, RowEndsOfEveryLength) {
  // The last group of a row is partial: its bytes are loaded and stored under
  // masks, and the bytes after the row (the picture's padding) stay as they are.
  for (int32_t width = 1; width <= 40; ++width) {
    TTestPicture p(width, 3, 3);
    p.FillNoise(static_cast<uint32_t>(width));
    TTestPicture want(p);
    const TLMTintFactors f = LMTintFactors(-75);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < width; ++x) want.SetRgb(x, y, LMTintPixel(want.Rgb(x, y), f));
    for (const TLMTintPath path : {TLMTintPath::Table, TLMTintPath::Vector}) {
      TTestPicture q(p);
      LMAdjustTint(q.View(), -75, nullptr, {}, path);
      EXPECT_TRUE(q.SamePixels(want)) << "width " << width << " path " << static_cast<int>(path);
    }
  }
}

}  // namespace
