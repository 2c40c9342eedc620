// Every kernel's paths at every vector level this processor has give the
// same bytes as its portable path, and, where the arithmetic is simple to
// write out, as the reference arithmetic. Levels above the processor's are
// capped to it and so repeat the widest path.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "adjust_pictures.h"
#include "blur_reference.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcpu.h"
#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/resample_filtered.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"
#include "imaging/proc/white_balance.h"
#include "sixteen_bit_cases.h"

namespace {

// Restores the limit a test found.
struct TLimitGuard {
  explicit TLimitGuard(TLMVectorLevel l) : fBefore(LMVectorLimit()) { LMSetVectorLimit(l); }
  ~TLimitGuard() { LMSetVectorLimit(fBefore); }
  TLMVectorLevel fBefore;
};

std::vector<uint8_t*> RowsOf(TTestPicture& p) {
  std::vector<uint8_t*> rows;
  for (int32_t y = 0; y < p.Height(); ++y) rows.push_back(p.At(0, y));
  return rows;
}

// Each byte in lo..lo + span - 1: bright, nearly grey pictures in which the
// white balance finds candidates.
void Squeeze(TTestPicture& p, int bpp, int lo, int span) {
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t i = 0; i < p.Width() * bpp; ++i)
      p.At(0, y)[i] = static_cast<uint8_t>(lo + p.At(0, y)[i] % span);
}

struct TCase {
  const char* name;
  int32_t width, height, bpp;
  std::function<void(TTestPicture&)> run;
  std::function<void(TTestPicture&)> reference;  // empty: compare levels only
  int threads = 0;                               // 0: the default count
  std::function<void(TTestPicture&)> prepare = {};
};

void TintByPixel(TTestPicture& p, int32_t amount) {
  const TLMTintFactors f = LMTintFactors(amount);
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t x = 0; x < p.Width(); ++x) p.SetRgb(x, y, LMTintPixel(p.Rgb(x, y), f));
}

// The blur of one size by every path the switch in LMBlur has: one thread
// (column blocks, or the symmetric pass as one band) and several (fused
// bands), small and wide kernels, and kernels whose weights need the
// reference passes.
std::vector<TCase> BlurCases() {
  std::vector<TCase> cases;
  const struct {
    const char* name;
    int32_t w, h, bpp;
    double sigma;
  } blurs[] = {{"blur 1", 333, 41, 3, 1.0},
               {"blur 9 grey", 333, 41, 1, 9.0},
               {"blur 0.4", 333, 41, 3, 0.4},
               {"blur 2 tall", 97, 300, 3, 2.0},
               {"blur 30 tall", 120, 500, 1, 30.0},
               {"blur 0.2", 70, 30, 3, 0.2},
               // Too wide for the symmetric routines' ring: the widening ones,
               // and (too many pairs for those) the fixed-size convolutions.
               {"blur 1 wide grey", 60000, 64, 1, 1.0},
               {"blur 2 wide grey", 60000, 64, 1, 2.0}};
  for (const auto& b : blurs)
    for (const int threads : {1, 4}) {
      const double sigma = b.sigma;
      const int32_t nc = b.bpp;
      cases.push_back({b.name, b.w, b.h, b.bpp,
                       [=](TTestPicture& p) { LMBlur(p.View(), nc, sigma); },
                       [=](TTestPicture& p) { BlurByDefinition(p, nc, sigma); }, threads});
    }
  return cases;
}

// The red, green and blue words of the pixels x1..x2 - 1 of a 16-bit
// picture, each through its channel's table (nullptr: kept).
void WordsThrough(TTestPicture& p, int32_t x1, int32_t x2,
                  const std::array<const uint16_t*, 3>& tables) {
  for (int32_t y = 0; y < p.Height(); ++y)
    for (int32_t x = x1; x < x2; ++x)
      for (int c = 0; c < 3; ++c) {
        if (!tables[c]) continue;
        uint16_t v;
        std::memcpy(&v, p.At(x, y) + 2 * c, 2);
        v = tables[c][v];
        std::memcpy(p.At(x, y) + 2 * c, &v, 2);
      }
}

// Levels and curves on 16-bit pictures: one table for all three channels
// (the word lookups' level paths) and a table per channel inside a
// rectangle.
std::vector<TCase> ToneTableCases() {
  static const std::vector<uint16_t> levels = LMLevelsTable({10, 240, 1.3, 5, 250}, 65535);
  static const std::vector<uint16_t> curve =
      LMCurveTable(std::vector<TLMCurvePoint>{{0, 10}, {64, 90}, {128, 140}, {255, 230}}, 65535);
  const struct {
    const char* name;
    int32_t x1, x2;  // x2 - width: from the right edge
    std::array<const uint16_t*, 3> tables;
  } tones[] = {
      {"levels 16-bit", 0, 0, {levels.data(), levels.data(), levels.data()}},
      {"curves 16-bit", 0, 0, {curve.data(), curve.data(), curve.data()}},
      {"curves 16-bit inside", 3, -5, {curve.data(), curve.data(), curve.data()}},
      {"levels and curves 16-bit per channel", 1, 0, {levels.data(), nullptr, curve.data()}},
  };
  std::vector<TCase> cases;
  for (const auto& t : tones) {
    const int32_t x1 = t.x1, right = t.x2;
    const std::array<const uint16_t*, 3> tables = t.tables;
    cases.push_back({t.name, 301, 23, 6,
                     [=](TTestPicture& p) {
                       LMApplyChannelTables(p.View(), lm48RGB, x1, 0, p.Width() + right, p.Height(),
                                            tables);
                     },
                     [=](TTestPicture& p) { WordsThrough(p, x1, p.Width() + right, tables); }});
  }
  return cases;
}

std::vector<TCase> AdjustCases() {
  std::vector<TCase> cases = BlurCases();
  const TCase more[] = {
      {"bcs", 333, 41, 3,
       [](TTestPicture& p) { LMAdjustBrightnessContrastSaturation(p.View(), 30, -20, 60); },
       [](TTestPicture& p) {
         const TLMBCSTables t = LMBuildBCSTables(30, -20, 60);
         for (int32_t y = 0; y < p.Height(); ++y) LMAdjustBCSRow(t, p.At(0, y), p.Width());
       }},
      {"gamma 8-bit", 333, 41, 4,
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
      {"gamma 16-bit", 111, 41, 6,
       [](TTestPicture& p) {
         LMGammaCorrect(p.View(), lm48RGB, 0.7, TLMChannels{lmcRed, lmcGreen, lmcBlue});
       },
       [](TTestPicture& p) {
         const std::vector<uint16_t> t = LMBuildGammaTable(0.7, 65535);
         for (int32_t y = 0; y < p.Height(); ++y) {
           uint16_t* w = reinterpret_cast<uint16_t*>(p.At(0, y));
           for (int32_t i = 0; i < 3 * p.Width(); ++i) {
             uint16_t v;
             std::memcpy(&v, w + i, 2);
             v = t[v];
             std::memcpy(w + i, &v, 2);
           }
         }
       }},
      {"temperature", 333, 41, 3,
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
      {"tint", 333, 41, 3, [](TTestPicture& p) { LMAdjustTint(p.View(), -75, nullptr); },
       [](TTestPicture& p) { TintByPixel(p, -75); }},
      {"tint by table", 333, 41, 3,
       [](TTestPicture& p) { LMAdjustTint(p.View(), 130, nullptr, {}, TLMTintPath::Table); },
       [](TTestPicture& p) { TintByPixel(p, 130); }},
      {"tint by vector", 333, 41, 3,
       [](TTestPicture& p) { LMAdjustTint(p.View(), 17, nullptr, {}, TLMTintPath::Vector); },
       [](TTestPicture& p) { TintByPixel(p, 17); }},
      {"sharpen",
       333,
       41,
       3,
       [](TTestPicture& p) {
         const TTestPicture src(p);
         LMSharpen(src.View(), p.View(), 3, 0, 0, p.Width(), p.Height(), -37, 4);
       },
       {}},
      {"sharpen 32-bit",
       333,
       41,
       4,
       [](TTestPicture& p) {
         const TTestPicture src(p);
         LMSharpen(src.View(), p.View(), 4, 3, 2, p.Width() - 5, p.Height() - 1, 55, 6);
       },
       {}},
      {"sharpen wide",
       200,
       41,
       3,
       [](TTestPicture& p) {
         const TTestPicture src(p);
         LMSharpen(src.View(), p.View(), 3, 0, 0, p.Width(), p.Height(), 20, 30);
       },
       {}},
      {"auto enhance",
       333,
       41,
       3,
       [](TTestPicture& p) {
         std::vector<uint8_t*> rows = RowsOf(p);
         AutoEnhance3Kernel(rows.data(), p.Width(), p.Height(), 0.6, 130);
       },
       {}},
      {"saturation",
       333,
       41,
       3,
       [](TTestPicture& p) {
         for (int32_t y = 0; y < p.Height(); ++y) LMScaleSaturationRow(p.At(0, y), p.Width(), 170);
       },
       {}},
      {"white balance", 333, 41, 3,
       [](TTestPicture& p) {
         std::vector<uint8_t*> rows = RowsOf(p);
         const TLMWhiteReference white = WhiteBalanceEstimate(rows.data(), p.Width(), p.Height());
         uint8_t table[3][256];
         WhiteBalanceTables(white, table);
         WhiteBalanceApply(rows.data(), p.Width(), p.Height(), table);
       },
       [](TTestPicture& p) {
         // The estimate by its definition, then each channel through its table.
         double sum[3] = {0, 0, 0};
         int64_t n = 0;
         for (int32_t y = 0; y < p.Height(); ++y)
           for (int32_t x = 0; x < p.Width(); ++x) {
             const TRGB c = p.Rgb(x, y);
             if (!WhiteBalanceAccepts(c.r, c.g, c.b)) continue;
             sum[0] += c.b;
             sum[1] += c.g;
             sum[2] += c.r;
             ++n;
           }
         TLMWhiteReference white;
         for (int ch = 0; ch < 3; ++ch) {
           white.count[ch] = static_cast<int32_t>(n);
           if (n > 0) white.ref[ch] = sum[ch] / static_cast<double>(n);
         }
         uint8_t table[3][256];
         WhiteBalanceTables(white, table);
         for (int32_t y = 0; y < p.Height(); ++y)
           for (int32_t x = 0; x < p.Width(); ++x)
             for (int ch = 0; ch < 3; ++ch) p.At(x, y)[ch] = table[ch][p.At(x, y)[ch]];
       },
       0, [](TTestPicture& p) { Squeeze(p, 3, 150, 106); }},
  };
  cases.insert(cases.end(), std::begin(more), std::end(more));
  const std::vector<TCase> tones = ToneTableCases();
  cases.insert(cases.end(), tones.begin(), tones.end());
  return cases;
}

TEST(AdjustVectorLevels, EveryLevelGivesTheSameBytes) {
  for (const TCase& c : AdjustCases()) {
    TThreadCountGuard threads(c.threads);
    TTestPicture base(c.width, c.height, c.bpp);
    base.FillNoise(8);
    if (c.prepare) c.prepare(base);
    TTestPicture portable(base);
    {
      TLimitGuard guard(lmvPortable);
      c.run(portable);
    }
    for (const TLMVectorLevel level : kLMVectorLevels) {
      TLimitGuard guard(level);
      TTestPicture got(base);
      c.run(got);
      EXPECT_TRUE(got.SamePixels(portable))
          << c.name << " (" << c.threads << " threads): " << LMVectorLevelName(level)
          << " vs portable";
    }
    if (c.reference) {
      TTestPicture want(base);
      c.reference(want);
      EXPECT_TRUE(portable.SamePixels(want))
          << c.name << " (" << c.threads << " threads): portable vs reference";
    }
  }
}

// Every operation's 16-bit path, through its row of the table, on one
// thread and several: noisy words (every bit set somewhere) and the
// gradient, with bright nearly grey pixels for the white balance.
TEST(AdjustVectorLevels, SixteenBitOperationsGiveTheSameBytes) {
  TLMBitmap noisy;
  ASSERT_TRUE(noisy.Allocate(301, 67, lm48RGB));
  uint32_t s = 99;
  for (int32_t y = 0; y < noisy.Height(); ++y)
    for (int32_t x = 0; x < noisy.Width(); ++x) {
      s = s * 1664525u + 1013904223u;
      const uint16_t base = static_cast<uint16_t>(s >> 16);
      const uint16_t grey = static_cast<uint16_t>(50000 + (s >> 20));
      noisy.SetPixels_lm48RGB(
          x, y,
          x % 3
              ? TRGB48{base, static_cast<uint16_t>(base * 7), static_cast<uint16_t>(s)}
              : TRGB48{grey, static_cast<uint16_t>(grey + 900), static_cast<uint16_t>(grey - 700)});
    }
  const TLMBitmap gradient = sixteen::Gradient(700, 9);
  // Wide blocks of black and white: the sums of the blur's offset samples
  // reach the ends of their 32 bits there.
  TLMBitmap blocks;
  ASSERT_TRUE(blocks.Allocate(301, 67, lm48RGB));
  for (int32_t y = 0; y < blocks.Height(); ++y)
    for (int32_t x = 0; x < blocks.Width(); ++x) {
      const uint16_t v = ((x / 90 + y / 30) & 1) ? 65535 : 0;
      blocks.SetPixels_lm48RGB(x, y, TRGB48{v, v, static_cast<uint16_t>(65535 - v)});
    }
  for (const sixteen::TCase& c : sixteen::Cases())
    for (const TLMBitmap* base :
         std::initializer_list<const TLMBitmap*>{&noisy, &gradient, &blocks})
      for (const int threads : {1, 4}) {
        TThreadCountGuard count(threads);
        std::vector<uint8_t> portable;
        {
          TLimitGuard guard(lmvPortable);
          TLMBitmap b(*base);
          sixteen::Run(c, b);
          portable = sixteen::Bytes(b);
        }
        for (const TLMVectorLevel level : kLMVectorLevels) {
          TLimitGuard guard(level);
          TLMBitmap b(*base);
          sixteen::Run(c, b);
          EXPECT_EQ(sixteen::Bytes(b), portable)
              << c.call << " (" << threads << " threads): " << LMVectorLevelName(level)
              << " vs portable";
        }
      }
}

// The filtered resampling of every format it takes, shrinking and
// enlarging, with wide and narrow filters (the 8-bit rows widen the taps to
// whole vectors) and targets narrower than a vector.
TEST(AdjustVectorLevels, ResamplingGivesTheSameBytes) {
  const TLMPixelFormat formats[] = {lm8g, lm24RGB, lm32RGB, lm16g, lm48RGB};
  struct TCase {
    TResampleFilter filter;
    int32_t w, h;
  };
  const TCase cases[] = {{rfLanczos3, 47, 23}, {rfLanczos3, 301, 150}, {rfLanczos3, 3, 2},
                         {rfTriangle, 15, 9},  {rfMitchell, 250, 160}, {rfBilinear, 61, 40},
                         {rfNearest, 200, 30}};
  for (const TLMPixelFormat f : formats)
    for (const auto& [filter, w, h] : cases) {
      TLMBitmap src;
      ASSERT_TRUE(src.Allocate(123, 77, f, 0));
      uint32_t s = 7;
      for (int32_t y = 0; y < 77; ++y) {
        uint8_t* row = src.Scanline(y);
        for (int64_t i = 0; i < src.RowLen(); ++i) {
          s = s * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(s >> 24);
        }
      }
      std::vector<std::vector<uint8_t>> results;
      for (const TLMVectorLevel level : kLMVectorLevels) {
        TLimitGuard guard(level);
        TLMBitmap dst;
        ASSERT_TRUE(dst.Allocate(w, h, f, 0));
        ResampleFilteredRows(&src, &dst, filter, nullptr, {});
        std::vector<uint8_t> bytes;
        for (int32_t y = 0; y < h; ++y)
          bytes.insert(bytes.end(), dst.Scanline(y), dst.Scanline(y) + dst.RowLen());
        results.push_back(bytes);
      }
      for (size_t l = 1; l < results.size(); ++l)
        EXPECT_EQ(results[l], results[0])
            << "format " << int(f) << ", filter " << int(filter) << " to " << w << " x " << h
            << ": " << LMVectorLevelName(kLMVectorLevels[l]) << " vs portable";
    }
}

// Straightening's three passes, every format it takes, with 2, 4 and 6
// taps, on one thread and several.
TEST(AdjustVectorLevels, StraighteningGivesTheSameBytes) {
  const struct {
    TLMPixelFormat format;
    int bpp;
  } formats[] = {{lm8g, 1}, {lm16g, 2}, {lm24RGB, 3}, {lm32RGB, 4}, {lm48RGB, 6}};
  const struct {
    TResampleFilter filter;
    double degrees;
  } turns[] = {{rfLinear, 12}, {rfMitchell, -30}, {rfLanczos3, 4.5}};
  for (const auto& f : formats)
    for (const auto& t : turns)
      for (const int threads : {1, 4}) {
        TThreadCountGuard guard(threads);
        TTestPicture src(301, 77, f.bpp);
        src.FillNoise(31);
        int32_t w, h;
        LMStraightenedSize(src.Width(), src.Height(), t.degrees, w, h);
        TTestPicture portable(w, h, f.bpp);
        {
          TLimitGuard limit(lmvPortable);
          LMStraighten(src.View(), portable.View(), f.format, t.degrees, t.filter);
        }
        for (const TLMVectorLevel level : kLMVectorLevels) {
          TLimitGuard limit(level);
          TTestPicture got(w, h, f.bpp);
          LMStraighten(src.View(), got.View(), f.format, t.degrees, t.filter);
          EXPECT_TRUE(got.SamePixels(portable))
              << "format " << int(f.format) << ", " << t.degrees << " degrees, filter "
              << int(t.filter) << " (" << threads << " threads): " << LMVectorLevelName(level)
              << " vs portable";
        }
      }
}

// The histogram's luminance rows at every level, against counts taken by a
// plain loop: widths about the vector steps and the 512-pixel runs, from a
// column inside the row, noise and pictures of only 0 and the top value
// (the multiply-adds' extremes), one thread and several.
TEST(AdjustVectorLevels, HistogramGivesTheSameCounts) {
  const struct {
    TLMPixelFormat format;
    int bpp;
  } formats[] = {{lm8g, 1}, {lm16g, 2}, {lm24RGB, 3}, {lm32RGB, 4}, {lm48RGB, 6}};
  const struct {
    int32_t width, x1;
  } spans[] = {{1, 0}, {10, 0}, {11, 0}, {12, 1}, {19, 3}, {600, 0}, {1037, 5}};
  for (const auto& f : formats)
    for (const auto& s : spans)
      for (const bool extremes : {false, true})
        for (const int threads : {1, 4}) {
          TThreadCountGuard guard(threads);
          TTestPicture p(s.width, 37, f.bpp);
          p.FillNoise(s.width + 3);
          if (extremes)
            for (int32_t y = 0; y < p.Height(); ++y)
              for (int32_t i = 0; i < p.Width() * f.bpp; ++i)
                p.At(0, y)[i] = p.At(0, y)[i] & 16 ? 255 : 0;
          const bool wide = f.bpp == 2 || f.bpp == 6, grey = f.bpp <= 2;
          std::array<std::array<uint64_t, 256>, kLMHistogramChannels> want{};
          for (int32_t y = 0; y < p.Height(); ++y)
            for (int32_t x = s.x1; x < p.Width(); ++x) {
              const uint8_t* q = p.At(x, y);
              uint32_t v[3];
              for (int c = 0; c < 3; ++c) {
                uint16_t w;
                std::memcpy(&w, q + (grey ? 0 : 2 * c), 2);
                // 8-bit colour bytes run blue, green, red; 16-bit words red,
                // green, blue.
                v[c] = wide ? w : q[grey ? 0 : 2 - c];
              }
              const uint32_t l = grey ? v[0] : LMLuminance709(v[0], v[1], v[2]);
              const int shift = wide ? 8 : 0;
              for (int c = 0; c < 3; ++c) ++want[c][v[c] >> shift];
              ++want[lmhLuminance][l >> shift];
            }
          for (const TLMVectorLevel level : kLMVectorLevels) {
            TLimitGuard limit(level);
            const TLMHistogram got =
                LMHistogram(p.View(), f.format, s.x1, 0, p.Width(), p.Height(), wide);
            EXPECT_EQ(got.Bins, want)
                << "format " << int(f.format) << ", " << s.width << " wide from " << s.x1
                << (extremes ? ", extremes" : "") << " (" << threads
                << " threads): " << LMVectorLevelName(level);
          }
        }
}

}  // namespace
