/*
 * Checks sharpening against a slow reference that follows the definition pixel by pixel.
 * SharpenByDefinition computes the expected picture, LMSharpen must match it with separate source
 * and target, and LMSharpenInPlace must match whenever it accepts the job. The remaining tests use
 * small pictures whose means can be worked out by hand. Whole buffers are compared, so a write
 * into the padding after a row fails as well.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "adjust_pictures.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/sharpen.h"

namespace {

// Sample c of pixel (x, y): a byte, or a word of a 6-byte pixel.
int32_t SampleAt(const TTestPicture& p, int bpp, int32_t x, int32_t y, int c) {
  if (bpp != 6) return p.At(x, y)[c];
  uint16_t w;
  std::memcpy(&w, p.At(x, y) + 2 * c, 2);
  return w;
}

// The window mean taken pixel by pixel, as the operation is defined; on
// words the mean is floored to an 8-bit level (a multiple of 257), as the
// 8-bit path floors it to a byte.
void SharpenByDefinition(const TTestPicture& src, TTestPicture& dst, int bpp, int32_t x1,
                         int32_t y1, int32_t x2, int32_t y2, int32_t intensity, int32_t nb) {
  // Integer division makes windows 6 and 7 both reach three pixels each way, and 0 or 1 reach
  // none.
  const int32_t W = src.Width(), H = src.Height(), h = nb / 2;
  const double k = intensity / 10.0;
  // Only the far edges are clipped to the picture; x1 and y1 must already be zero or more.
  const int32_t lastCol = std::min(x2, W) - 1, lastRow = std::min(y2, H) - 1;
  for (int32_t y = y1; y <= lastRow; ++y)
    for (int32_t x = x1; x <= lastCol; ++x) {
      // The window is clipped by the picture, not by the rectangle, so pixels outside the
      // rectangle still count towards the mean.
      const int32_t cx0 = std::max(0, x - h), cx1 = std::min(W - 1, x + h);
      const int32_t ry0 = std::max(0, y - h), ry1 = std::min(H - 1, y + h);
      int64_t sum[3] = {0, 0, 0};
      for (int32_t ry = ry0; ry <= ry1; ++ry)
        for (int32_t cx = cx0; cx <= cx1; ++cx) {
          // The pixel's own row and column are left out, so only the four corner blocks of the
          // window are summed.
          if (ry == y || cx == x) continue;
          for (int c = 0; c < 3; ++c) sum[c] += SampleAt(src, bpp, cx, ry, c);
        }
      // Leaving out one row and one column gives (rows - 1) * (columns - 1) samples: 16 for a full
      // 5 x 5 window, 4 in a picture corner. It is 0 when the picture is one pixel wide or high.
      const int32_t n = (ry1 - ry0) * (cx1 - cx0);
      for (int c = 0; c < 3; ++c) {
        const int64_t unit = bpp == 6 ? 257 : 1;
        // With nothing to average the mean counts as 0, which also avoids a division by zero. For
        // words the division comes before the multiplication on purpose: a sum of 1000 from one
        // sample gives 1000 / 257 = 3, then 771.
        const int32_t mean = n != 0 && h > 0 ? static_cast<int32_t>(sum[c] / (unit * n) * unit) : 0;
        const int32_t v = SampleAt(src, bpp, x, y, c);
        // Moves the value away from the mean by k times their difference: value 100, mean 90 and
        // intensity 5 give 100 + 10 * 0.5 = 105.
        const int32_t out = TruncToInt(v + (v - mean) * k);
        if (bpp == 6) {
          const uint16_t w = ClampWord(out);
          std::memcpy(dst.At(x, y) + 2 * c, &w, 2);
        } else {
          // The fourth byte and the pixels outside the rectangle are not written, so dst has to
          // start as a copy of src.
          dst.At(x, y)[c] = ClampByte(out);
        }
      }
    }
}

// Sharpens the whole picture from a copy, so every window reads values that have not been changed
// yet.
void Sharpen(TTestPicture& p, int bpp, int32_t intensity, int32_t nb) {
  const TTestPicture src(p);
  LMSharpen(src.View(), p.View(), bpp, 0, 0, p.Width(), p.Height(), intensity, nb);
}

// Covers partial and oversized rectangles, odd, tiny and negative windows, and pictures one pixel
// wide or high. Intensities of two thousand million make k so large that the result leaves the
// 32-bit range before the clamp, where the outcome rests on TruncToInt.
TEST(AdjustSharpen, MatchesWindowDefinition) {
  struct {
    int32_t w, h, bpp, x1, y1, x2, y2, intensity, nb;
  } const cases[] = {
      {17, 13, 3, 0, 0, 17, 13, 37, 4},
      {17, 13, 3, 0, 0, 17, 13, -100, 4},
      {17, 13, 4, 0, 0, 17, 13, 100, 4},
      {9, 8, 3, 2, 3, 7, 6, 55, 4},
      {9, 8, 3, 2, 3, 90, 90, 55, 4},
      {20, 11, 3, 0, 0, 20, 11, 25, 7},
      {20, 11, 3, 0, 0, 20, 11, 25, 30},
      {6, 5, 3, 0, 0, 6, 5, -10, 2},
      {2, 2, 3, 0, 0, 2, 2, 80, 4},
      {1, 9, 3, 0, 0, 1, 9, 10, 4},
      {9, 1, 3, 0, 0, 9, 1, 10, 4},
      {8, 8, 3, 0, 0, 8, 8, 10, 1},
      {8, 8, 3, 0, 0, 8, 8, 10, -6},
      {40, 37, 4, 3, 2, 38, 30, -45, 16},
      {40, 37, 3, 0, 0, 40, 37, 64, 18},
      {30, 20, 3, 0, 0, 30, 20, 2000000000, 4},
      {30, 20, 3, 0, 0, 30, 20, -2000000000, 4},
      // 16-bit pixels: the narrow windows' fast rows, the general ones.
      {17, 13, 6, 0, 0, 17, 13, 37, 4},
      {17, 13, 6, 0, 0, 17, 13, -100, 4},
      {9, 8, 6, 2, 3, 7, 6, 55, 4},
      {20, 11, 6, 0, 0, 20, 11, 25, 7},
      {40, 37, 6, 3, 2, 38, 30, -45, 16},
      {40, 37, 6, 0, 0, 40, 37, 64, 18},
      {2, 2, 6, 0, 0, 2, 2, 80, 4},
      {8, 8, 6, 0, 0, 8, 8, 10, 1},
  };
  int i = 0;
  for (const auto& c : cases) {
    TTestPicture src(c.w, c.h, c.bpp);
    src.FillNoise(static_cast<uint32_t>(100 + i));
    TTestPicture want(src), got(src);
    SharpenByDefinition(src, want, c.bpp, c.x1, c.y1, c.x2, c.y2, c.intensity, c.nb);
    LMSharpen(src.View(), got.View(), c.bpp, c.x1, c.y1, c.x2, c.y2, c.intensity, c.nb);
    EXPECT_TRUE(got.SamePixels(want)) << "case " << i;
    TTestPicture inPlace(src);
    // A false return means the in-place version declined the job, so there is no result to
    // compare.
    if (LMSharpenInPlace(inPlace.View(), c.bpp, c.x1, c.y1, c.x2, c.y2, c.intensity, c.nb)) {
      EXPECT_TRUE(inPlace.SamePixels(want)) << "in place, case " << i;
    }
    ++i;
  }
}

TEST(AdjustSharpen, InPlaceBandsMatchTheCopy) {
  // Tall pictures cut into many bands and chunks: the rows a band reads of
  // its neighbours, and those of its own it has already written, must be
  // the picture as it was, for any thread count.
  struct {
    int32_t w, h, bpp, x1, y1, x2, y2, nb;
  } const cases[] = {
      {37, 700, 3, 0, 0, 37, 700, 4},
      {23, 611, 4, 0, 0, 23, 611, 4},
      {31, 500, 3, 3, 17, 29, 480, 4},
      {19, 400, 3, 0, 5, 19, 399, 7},
      {16, 350, 3, 0, 0, 16, 350, 18},
      {12, 300, 3, 2, 40, 10, 260, 60},
      {12, 260, 3, 0, 0, 12, 260, 100},
      {5, 90, 3, 0, 0, 5, 90, 130},
      // Bands of more rows than a chunk (rows / 64 > 32).
      {9, 2600, 3, 0, 0, 9, 2600, 4},
      {7, 4100, 4, 1, 3, 6, 4090, 18},
      {4, 6500, 3, 0, 0, 4, 6500, 100},
  };
  int i = 0;
  for (const auto& c : cases) {
    TTestPicture src(c.w, c.h, c.bpp);
    src.FillNoise(static_cast<uint32_t>(300 + i));
    TTestPicture want(src);
    // The expected picture is made once with a separate source; each thread count must then
    // reproduce it in place.
    LMSharpen(src.View(), want.View(), c.bpp, c.x1, c.y1, c.x2, c.y2, 45, c.nb);
    for (const int threads : {1, 2, 7, 0}) {
      LMSetThreadCount(threads);
      TTestPicture got(src);
      int64_t lastDone = 0;
      const bool done = LMSharpenInPlace(got.View(), c.bpp, c.x1, c.y1, c.x2, c.y2, 45, c.nb,
                                         [&](int64_t d) { lastDone = d; });
      // Half windows above 64 rows are refused: 130 gives 65, while 100 gives 50 and runs. After a
      // refusal the picture must be untouched, so that a caller can still take the copying route.
      if (c.nb / 2 > 64) {
        EXPECT_FALSE(done) << "case " << i;
        EXPECT_TRUE(got.SamePixels(src)) << "case " << i;
        continue;
      }
      ASSERT_TRUE(done) << "case " << i;
      EXPECT_TRUE(got.SamePixels(want)) << "case " << i << ", " << threads << " threads";
      // Progress ends at the number of rows in the clipped rectangle, for example 480 - 17 = 463.
      EXPECT_EQ(lastDone, std::min(c.y2, c.h) - c.y1) << "case " << i;
    }
    ++i;
  }
  LMSetThreadCount(0);
}

// Intensity 0 makes k zero, so nothing is added. In a uniform picture the mean equals the value,
// so the difference is zero at any intensity.
TEST(AdjustSharpen, NeutralAndUniform) {
  TTestPicture p(12, 9, 3);
  p.FillNoise(5);
  TTestPicture q(p);
  Sharpen(p, 3, 0, 4);
  EXPECT_TRUE(p.SamePixels(q));

  TTestPicture u(7, 6, 3);
  u.FillRgb({40, 90, 250});
  TTestPicture v(u);
  for (const int32_t intensity : {-100, -10, 37, 100}) {
    Sharpen(u, 3, intensity, 4);
    EXPECT_TRUE(u.SamePixels(v)) << intensity;
  }
}

TEST(AdjustSharpen, MeansOfCornersAndEdges) {
  // Intensity -10 replaces each channel by its mean.
  TTestPicture p(5, 5, 3);
  for (int32_t y = 0; y < 5; ++y)
    for (int32_t x = 0; x < 5; ++x) {
      // Each value spells its position, so 21 is row 2, column 1, and the sums below show which
      // pixels belong to a window.
      const uint8_t v = static_cast<uint8_t>(10 * y + x);
      p.SetRgb(x, y, {v, v, v});
    }
  TTestPicture src(p);
  Sharpen(p, 3, -10, 4);
  // Corner (0,0): the 2x2 block at (1..2, 1..2): 11, 12, 21, 22.
  EXPECT_EQ(p.Rgb(0, 0).g, (11 + 12 + 21 + 22) / 4);
  // Edge (2,0): blocks (0..1, 1..2) and (3..4, 1..2).
  EXPECT_EQ(p.Rgb(2, 0).g, (10 + 11 + 20 + 21 + 13 + 14 + 23 + 24) / 8);
  // Centre (2,2): the four corner blocks of the 5x5 window.
  EXPECT_EQ(p.Rgb(2, 2).g,
            (0 + 1 + 10 + 11 + 3 + 4 + 13 + 14 + 30 + 31 + 40 + 41 + 33 + 34 + 43 + 44) / 16);
}

// With the mean at 0 and k = 1 each channel doubles: 10 gives 20, 100 gives 200, and 200 gives
// 400, clamped to 255. A uniform picture therefore does change when the window is empty.
TEST(AdjustSharpen, MeansOfZero) {
  // h = 0, or one pixel high: each channel becomes clamp(trunc(c * (1 + k))).
  for (const int32_t nb : {0, 1}) {
    TTestPicture p(3, 3, 3);
    p.FillRgb({10, 100, 200});
    Sharpen(p, 3, 10, nb);
    EXPECT_EQ(p.Rgb(1, 1), (TRGB{20, 200, 255})) << nb;
  }
  TTestPicture row(4, 1, 3);
  row.FillRgb({10, 100, 200});
  Sharpen(row, 3, 10, 4);
  EXPECT_EQ(row.Rgb(2, 0), (TRGB{20, 200, 255}));
  // Negative results are truncated toward zero before the clamp.
  TTestPicture neg(1, 1, 3);
  neg.FillRgb({3, 0, 0});
  Sharpen(neg, 3, -13, 4);  // 3 * (1 - 1.3) = -0.9 -> 0
  EXPECT_EQ(neg.Rgb(0, 0).b, 0);
}

// The point has only black around it: 200 + 200 * 10 is clamped to 255. Pixel (2, 2) has the point
// in its window, with mean 200 / 16 = 12, and 0 - 12 * 10 is clamped to 0.
TEST(AdjustSharpen, SinglePointInBlack) {
  TTestPicture p(7, 7, 3);
  p.SetRgb(3, 3, {200, 200, 200});
  Sharpen(p, 3, 100, 4);
  for (int32_t y = 0; y < 7; ++y)
    for (int32_t x = 0; x < 7; ++x)
      EXPECT_EQ(p.Rgb(x, y).r, x == 3 && y == 3 ? 255 : 0) << x << "," << y;
}

TEST(AdjustSharpen, FourthByteAndOutsideKept) {
  TTestPicture src(6, 6, 4);
  // Noise gives the fourth bytes varied values, so a changed or swapped one would show.
  src.FillNoise(9);
  TTestPicture dst(src);
  LMSharpen(src.View(), dst.View(), 4, 1, 1, 5, 5, 100, 4);
  for (int32_t y = 0; y < 6; ++y)
    for (int32_t x = 0; x < 6; ++x) {
      EXPECT_EQ(dst.At(x, y)[3], src.At(x, y)[3]);
      if (x < 1 || x >= 5 || y < 1 || y >= 5) {
        EXPECT_EQ(std::memcmp(dst.At(x, y), src.At(x, y), 4), 0) << x << "," << y;
      }
    }
}

}  // namespace
