// The 16-bit contract of every operation a 16-bit picture meets: on a
// picture whose samples are v x 257 the result's high bytes are within 1 of
// the 8-bit result on v; a smooth gradient keeps more than 256 levels; the
// bytes are the same for 1, 2 and every thread; the picture stays 16-bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/temperature_tint.h"
#include "sixteen_bit_cases.h"

namespace {

using sixteen::Cases;
using sixteen::TCase;

struct TThreads {
  explicit TThreads(int n) { LMSetThreadCount(n); }
  ~TThreads() { LMSetThreadCount(0); }
};

TEST(SixteenBitContract, HighBytesFollowTheEightBitResult) {
  const TLMBitmap base8 = sixteen::EightBitPicture();
  const TLMBitmap base16 = sixteen::Widened(base8);
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.call);
    TLMBitmap b8(base8), b16(base16);
    sixteen::Run(c, b8);
    sixteen::Run(c, b16);
    ASSERT_EQ(b16.PixelFormat(), lm48RGB);
    ASSERT_EQ(b8.PixelFormat(), lm24RGB);
    ASSERT_EQ(b16.Width(), b8.Width());
    ASSERT_EQ(b16.Height(), b8.Height());
    int worst = 0, wx = 0, wy = 0;
    for (int32_t y = 0; y < b8.Height(); ++y)
      for (int32_t x = 0; x < b8.Width(); ++x) {
        const TRGB e = b8.Pixels_lm24RGB(x, y);
        const TRGB48 w = b16.Pixels_lm48RGB(x, y);
        const int d = std::max(
            {std::abs((w.r >> 8) - e.r), std::abs((w.g >> 8) - e.g), std::abs((w.b >> 8) - e.b)});
        if (d > worst) worst = d, wx = x, wy = y;
      }
    EXPECT_LE(worst, 1) << "at " << wx << ", " << wy;
  }
}

TEST(SixteenBitContract, AGradientKeepsItsLevels) {
  const TLMBitmap base = sixteen::Gradient();
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.call);
    TLMBitmap b(base);
    sixteen::Run(c, b);
    ASSERT_EQ(b.PixelFormat(), lm48RGB);
    std::set<uint16_t> levels[3];
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x) {
        const TRGB48 p = b.Pixels_lm48RGB(x, y);
        levels[0].insert(p.r);
        levels[1].insert(p.g);
        levels[2].insert(p.b);
      }
    const size_t most = std::max({levels[0].size(), levels[1].size(), levels[2].size()});
    if (c.keepsLevels)
      EXPECT_GT(most, 256u);
    else
      EXPECT_EQ(most, 1u);
  }
}

TEST(SixteenBitContract, SameBytesForOneTwoAndEveryThread) {
  // Tall enough for several bands of rows.
  const TLMBitmap base = sixteen::Widened(sixteen::EightBitPicture(300, 700));
  for (const TCase& c : Cases()) {
    SCOPED_TRACE(c.call);
    std::vector<std::vector<uint8_t>> results;
    for (const int n : {1, 2, 0}) {
      TThreads threads(n);
      TLMBitmap b(base);
      sixteen::Run(c, b);
      results.push_back(sixteen::Bytes(b));
    }
    EXPECT_EQ(results[1], results[0]) << "2 threads vs 1";
    EXPECT_EQ(results[2], results[0]) << "every thread vs 1";
  }
}

// Grey: the rows whose 8-bit form takes lm8g take lm16g, by the same
// contract (levels kept and threads checked on a grey gradient).
TEST(SixteenBitContract, GreyFollowsTheEightBitResultAndKeepsItsLevels) {
  const TCase cases[] = {{"blur:1.5"},
                         {"blur:6"},
                         {"invert"},
                         {"resample:613,101,lanczos3"},
                         {"resample:97,61,mitchell"},
                         {"resample:700,57,nearest"},
                         {"fill:200,30,90,0.4"}};
  TLMBitmap grey8, grey16, ramp;
  ASSERT_TRUE(grey8.Allocate(256, 48, lm8g));
  ASSERT_TRUE(grey16.Allocate(256, 48, lm16g));
  ASSERT_TRUE(ramp.Allocate(4096, 40, lm16g));
  for (int32_t y = 0; y < 48; ++y)
    for (int32_t x = 0; x < 256; ++x) {
      const uint8_t v = static_cast<uint8_t>((x + 3 * y + (x * y) % 5) & 255);
      grey8.SetPixels_lm8(x, y, v);
      grey16.SetPixels_lm16g(x, y, static_cast<uint16_t>(v * 257));
    }
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 4096; ++x)
      ramp.SetPixels_lm16g(x, y, static_cast<uint16_t>(x * 16 + y));
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.call);
    TLMBitmap b8(grey8), b16(grey16);
    sixteen::Run(c, b8);
    sixteen::Run(c, b16);
    ASSERT_EQ(b16.PixelFormat(), lm16g);
    ASSERT_EQ(b16.Width(), b8.Width());
    int worst = 0;
    for (int32_t y = 0; y < b8.Height(); ++y)
      for (int32_t x = 0; x < b8.Width(); ++x)
        worst = std::max(worst, std::abs((b16.Pixels_lm16g(x, y) >> 8) - b8.Pixels_lm8(x, y)));
    EXPECT_LE(worst, 1);
    std::vector<std::vector<uint8_t>> results;
    for (const int n : {1, 2, 0}) {
      TThreads threads(n);
      TLMBitmap b(ramp);
      sixteen::Run(c, b);
      results.push_back(sixteen::Bytes(b));
      if (n == 1) {
        std::set<uint16_t> levels;
        for (int32_t y = 0; y < b.Height(); ++y)
          for (int32_t x = 0; x < b.Width(); ++x) levels.insert(b.Pixels_lm16g(x, y));
        EXPECT_GT(levels.size(), 256u);
      }
    }
    EXPECT_EQ(results[1], results[0]);
    EXPECT_EQ(results[2], results[0]);
  }
}

// The 16-bit tint against its arithmetic written out: each word split into
// its 8-bit level and the fraction to the next; the levels through the 8-bit
// arithmetic (quotients by 100 rounded half to even in integers, the
// rotation in double, rounded), times 257, exactly; the fractions through
// the same map unrounded, their sum rounded once (to the nearest word but
// where the map's double roundings can tip a value lying on a half).
TEST(SixteenBitContract, TintOfWordsIsItsArithmetic) {
  const auto div100 = [](int64_t n) {
    int64_t q = n / 100, r = n % 100;
    if (r < 0) r += 100, --q;
    return q + (r > 50 || (r == 50 && (q & 1)));
  };
  const auto clamp16 = [](int64_t v) {
    return static_cast<uint16_t>(std::clamp<int64_t>(v, 0, 65535));
  };
  std::vector<TRGB48> pixels = {
      {0, 0, 0},     {65535, 65535, 65535}, {65535, 0, 0},         {0, 65535, 0},
      {0, 0, 65535}, {50, 150, 250},        {12345, 54321, 33333}, {256, 257, 65534}};
  for (int v = 0; v < 256; v += 5)
    pixels.push_back({uint16_t(257 * v), uint16_t(257 * (255 - v)), uint16_t(257 * (v / 2))});
  uint32_t seed = 5;
  for (int i = 0; i < 20000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint32_t t = seed * 2654435761u;
    pixels.push_back({static_cast<uint16_t>(seed >> 16), static_cast<uint16_t>(seed),
                      static_cast<uint16_t>(t >> 16)});
  }
  int nearHalf = 0;
  for (const int32_t amount : {-180, -75, 0, 13, 45, 90, 179}) {
    const TLMTintFactors f = LMTintFactors(amount);
    const double C = f.C, S = f.S;
    for (const TRGB48& p : pixels) {
      const int64_t r = p.r / 257, g = p.g / 257, b = p.b / 257;
      const double fr = p.r % 257, fg = p.g % 257, fb = p.b % 257;
      const int64_t dr = div100(70 * r - 59 * g - 11 * b);
      const int64_t db = div100(89 * b - 30 * r - 59 * g);
      const int64_t y = div100(30 * r + 59 * g + 11 * b);
      const int64_t db2 = static_cast<int64_t>(std::nearbyint((db * C - dr * S) / 256));
      const int64_t dr2 = static_cast<int64_t>(std::nearbyint((db * S + dr * C) / 256));
      const int64_t dg2 = div100(-51 * dr2 - 19 * db2);
      const double yf = (30 * fr + 59 * fg + 11 * fb) / 100;
      const double drf = (70 * fr - 59 * fg - 11 * fb) / 100;
      const double dbf = (89 * fb - 30 * fr - 59 * fg) / 100;
      const double db2f = (dbf * C - drf * S) / 256, dr2f = (dbf * S + drf * C) / 256;
      const double dg2f = (-51 * dr2f - 19 * db2f) / 100;
      const auto word = [&](int64_t level, double frac) {
        return clamp16(257 * level + static_cast<int64_t>(std::nearbyint(frac)));
      };
      const TRGB48 want{word(y + dr2, yf + dr2f), word(y + dg2, yf + dg2f),
                        word(y + db2, yf + db2f)};
      const TRGB48 got = LMTintPixel16(p, f);
      const bool onLevels = p.r % 257 == 0 && p.g % 257 == 0 && p.b % 257 == 0;
      const int slack = onLevels ? 0 : 1;
      ASSERT_TRUE(std::abs(got.r - want.r) <= slack && std::abs(got.g - want.g) <= slack &&
                  std::abs(got.b - want.b) <= slack)
          << amount << ": " << p.r << " " << p.g << " " << p.b;
      nearHalf += got.r != want.r || got.g != want.g || got.b != want.b;
    }
  }
  // Only values on a half can tip: a handful among 140 000 pixels.
  EXPECT_LE(nearHalf, 50);
}

// A picture big enough for the rotation table gives the words of the pixel
// arithmetic, at every vector level.
TEST(SixteenBitContract, TintOfABigPictureIsThePixelArithmetic) {
  const int32_t W = 700, H = 500;
  std::vector<uint16_t> words(static_cast<size_t>(3) * W * H);
  uint32_t seed = 11;
  for (auto& v : words) {
    seed = seed * 1664525u + 1013904223u;
    v = static_cast<uint16_t>(seed >> 16);
  }
  const std::vector<uint16_t> before(words);
  std::vector<uint8_t*> rows(H);
  for (int32_t y = 0; y < H; ++y)
    rows[y] = reinterpret_cast<uint8_t*>(words.data() + static_cast<size_t>(3) * W * y);
  const TLMVectorLevel limit = LMVectorLimit();
  for (const TLMVectorLevel level : kLMVectorLevels)
    for (const int32_t amount : {-120, 45}) {
      SCOPED_TRACE(LMVectorLevelName(level));
      words = before;
      LMSetVectorLimit(level);
      LMAdjustTint16(TLMImageView{W, H, rows.data()}, amount, nullptr);
      LMSetVectorLimit(limit);
      const TLMTintFactors f = LMTintFactors(amount);
      int32_t wrong = 0;
      for (size_t i = 0; i < words.size(); i += 3) {
        const TRGB48 want = LMTintPixel16(TRGB48{before[i], before[i + 1], before[i + 2]}, f);
        wrong += words[i] != want.r || words[i + 1] != want.g || words[i + 2] != want.b;
      }
      EXPECT_EQ(wrong, 0) << amount;
    }
}

// The 16-bit blur against its definition: along the rows, then down the
// columns, edge pixels repeated, each word (32768 + sum of weight x sample)
// >> 16. Pictures wide and tall enough for several strips of columns and
// bands of rows, kernels from narrow to wide (sums of more than 32 bits).
TEST(SixteenBitContract, BlurOfWordsIsItsDefinition) {
  struct TBlurCase {
    TLMPixelFormat format;
    int32_t w, h;
    double sigma;
  };
  const TBlurCase cases[] = {{lm48RGB, 1500, 130, 0.8}, {lm48RGB, 1500, 130, 2},
                             {lm48RGB, 1500, 130, 6},   {lm48RGB, 700, 60, 20},
                             {lm16g, 4000, 90, 6},      {lm16g, 37, 300, 3}};
  for (const TBlurCase& c : cases) {
    SCOPED_TRACE(c.sigma);
    const int32_t nc = c.format == lm48RGB ? 3 : 1, n = c.w * nc;
    TLMBitmap b;
    ASSERT_TRUE(b.Allocate(c.w, c.h, c.format));
    uint32_t seed = 17;
    std::vector<uint16_t> want(static_cast<size_t>(n) * c.h);
    for (int32_t y = 0; y < c.h; ++y) {
      uint16_t* row = reinterpret_cast<uint16_t*>(b.Scanline(y));
      for (int32_t i = 0; i < n; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Noise over smooth ramps, with runs of black and white.
        const int32_t v = (i * 37 + y * 101) % 65536 + static_cast<int32_t>(seed >> 20) - 2048;
        row[i] = static_cast<uint16_t>((i / 200 + y / 40) % 5 == 0   ? 65535
                                       : (i / 300 + y / 50) % 7 == 0 ? 0
                                                                     : std::clamp(v, 0, 65535));
        want[static_cast<size_t>(y) * n + i] = row[i];
      }
    }
    const TLMBlurKernel k = LMBuildBlurKernel(c.sigma);
    const auto pass = [&](std::vector<uint16_t>& v, bool down) {
      const std::vector<uint16_t> in(v);
      const int32_t len = down ? c.h : c.w;
      for (int32_t y = 0; y < c.h; ++y)
        for (int32_t i = 0; i < n; ++i) {
          const int32_t p = down ? y : i / nc;
          uint64_t acc = 32768;
          for (int32_t t = -k.radius; t <= k.radius; ++t) {
            const int32_t q = std::clamp(p + t, 0, len - 1);
            const size_t at = down ? static_cast<size_t>(q) * n + i
                                   : static_cast<size_t>(y) * n + q * nc + i % nc;
            acc += static_cast<uint64_t>(k.W(t)) * in[at];
          }
          v[static_cast<size_t>(y) * n + i] = static_cast<uint16_t>(acc >> 16);
        }
    };
    pass(want, false);
    pass(want, true);
    const std::string call = "blur:" + std::to_string(c.sigma);
    sixteen::Run(TCase{call.c_str()}, b);
    int32_t wrong = 0;
    for (int32_t y = 0; y < c.h; ++y) {
      const uint16_t* row = reinterpret_cast<const uint16_t*>(b.Scanline(y));
      for (int32_t i = 0; i < n; ++i) wrong += row[i] != want[static_cast<size_t>(y) * n + i];
    }
    EXPECT_EQ(wrong, 0) << c.w << " x " << c.h;
  }
}

// Every row a 16-bit picture can meet through the tool panel, the automatic
// corrections and resampling takes lm48RGB.
TEST(SixteenBitContract, TheRowsTakeSixteenBitPictures) {
  for (const char* name :
       {"bcs", "sharpen", "blur", "temperature", "tint", "gamma", "autoenhance", "whitebalance",
        "resample", "offsets", "fill", "invert", "levels", "autolevels", "curves"}) {
    const TLMOperation& op = LMOperation(name);
    EXPECT_TRUE(op.Formats.Empty() || op.Formats.Contains(lm48RGB)) << name;
  }
}

}  // namespace
