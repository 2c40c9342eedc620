#include <gtest/gtest.h>

#include <vector>

#include "adjust_pictures.h"
#include "blur_reference.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/blur.h"

namespace {

TEST(AdjustBlur, KernelValues) {
  struct {
    double sigma;
    int32_t radius, w0, w1, w2;
  } const cases[] = {
      {0.1, 1, 65536, 0, -1}, {0.5, 2, -1, -1, -1},  {1, 4, 26145, 15858, 3538},
      {10, 41, -1, -1, -1},   {30, 100, -1, -1, -1}, {100, 100, -1, -1, -1},
  };
  for (const auto& c : cases) {
    const TLMBlurKernel k = LMBuildBlurKernel(c.sigma);
    EXPECT_EQ(k.radius, c.radius) << c.sigma;
    if (c.w0 >= 0) {
      EXPECT_EQ(k.W(0), c.w0) << c.sigma;
    }
    if (c.w1 >= 0) {
      EXPECT_EQ(k.W(1), c.w1) << c.sigma;
    }
    if (c.w2 >= 0) {
      EXPECT_EQ(k.W(2), c.w2) << c.sigma;
    }
    int64_t sum = 0;
    for (int i = -100; i <= 100; ++i) {
      EXPECT_EQ(k.W(i), k.W(-i));
      sum += k.W(i);
    }
    EXPECT_NEAR(sum, 65536, 8) << c.sigma;
  }
}

TEST(AdjustBlur, OneRowWithRadiusOne) {
  TTestPicture p(11, 1, 1);
  p.At(5, 0)[0] = 255;
  LMBlur(p.View(), 1, 1.0);
  const uint8_t want[11] = {0, 0, 1, 14, 62, 102, 62, 14, 1, 0, 0};
  for (int x = 0; x < 11; ++x) EXPECT_EQ(p.At(x, 0)[0], want[x]) << x;
  // The same row as a column.
  TTestPicture q(1, 11, 1);
  q.At(0, 5)[0] = 255;
  LMBlur(q.View(), 1, 1.0);
  for (int y = 0; y < 11; ++y) EXPECT_EQ(q.At(0, y)[0], want[y]) << y;
}

TEST(AdjustBlur, UnchangedCases) {
  TTestPicture p(19, 7, 3);
  p.FillNoise(4);
  TTestPicture q(p);
  for (const double r : {0.0, -3.0, 0.1}) {
    LMBlur(p.View(), 3, r);
    EXPECT_TRUE(p.SamePixels(q)) << r;
  }
  TTestPicture u(30, 20, 3);
  u.FillRgb({0, 128, 255});
  TTestPicture v(u);
  for (const double r : {0.7, 2.0, 10.0, 100.0}) {
    LMBlur(u.View(), 3, r);
    EXPECT_TRUE(u.SamePixels(v)) << r;
  }
}

// The last rows: small kernels on rows long enough that their middle is read
// in place, over several bands (the last one of odd height).
TEST(AdjustBlur, MatchesReferenceConvolution) {
  struct {
    int32_t w, h, nc;
    double sigma;
  } const cases[] = {
      {40, 30, 3, 0.3},  {40, 30, 3, 0.5},  {40, 30, 1, 1.0},  {41, 29, 3, 2.5},
      {70, 9, 3, 10},    {9, 70, 1, 10},    {23, 17, 3, 100},  {1, 1, 3, 5},
      {130, 3, 1, 3.3},  {3, 130, 3, 33.0}, {66, 66, 3, 0.21}, {400, 5, 3, 2.0},
      {1100, 4, 1, 7.0}, {700, 6, 3, 60.0}, {90, 20, 3, 1.5},  {90, 20, 1, 1.2},
      {333, 51, 3, 1.0}, {517, 41, 1, 1.4}, {129, 37, 3, 0.6}, {2001, 33, 3, 3.0},
  };
  int i = 0;
  for (const auto& c : cases) {
    TTestPicture p(c.w, c.h, c.nc);
    p.FillNoise(static_cast<uint32_t>(i + 50));
    TTestPicture want(p);
    BlurByDefinition(want, c.nc, c.sigma);
    LMBlur(p.View(), c.nc, c.sigma);
    EXPECT_TRUE(p.SamePixels(want)) << "case " << i << " sigma " << c.sigma;
    ++i;
  }
}

// Small kernels (half-widths 1 to 9 and 13, the centre weight above or
// below 32768) on pictures whose rows end just before, on and after a vector's
// width, including rows of one pixel and pictures one row high.
TEST(AdjustBlur, SmallKernelsMatchReferenceAtEdges) {
  struct {
    int32_t nc;
    std::vector<int32_t> widths;
  } const formats[] = {
      {1, {1, 2, 7, 63, 64, 65, 128, 129}},
      {3, {1, 2, 5, 21, 22, 23, 42, 43}},
  };
  const int32_t heights[] = {1, 2, 3, 5, 17, 40};
  const double sigmas[] = {0.3, 0.5, 0.8, 1.0, 1.2, 1.5, 1.6, 1.8, 2.0, 3.0};
  uint32_t seed = 900;
  for (const auto& f : formats)
    for (const int32_t w : f.widths)
      for (const int32_t h : heights)
        for (const double sigma : sigmas) {
          TTestPicture p(w, h, f.nc);
          p.FillNoise(++seed);
          TTestPicture want(p);
          BlurByDefinition(want, f.nc, sigma);
          LMBlur(p.View(), f.nc, sigma);
          ASSERT_TRUE(p.SamePixels(want)) << w << " x " << h << " x " << f.nc << " sigma " << sigma;
        }
}

// Bands of rows meet in the middle of the kernel's reach; any number of
// threads gives the reference bytes.
TEST(AdjustBlur, SmallKernelsMatchReferenceForAnyThreadCount) {
  TTestPicture src(301, 83, 3);
  src.FillNoise(77);
  TTestPicture want(src);
  BlurByDefinition(want, 3, 1.0);
  for (const int threads : {1, 2, 7, 0}) {
    LMSetThreadCount(threads);
    TTestPicture p(src);
    LMBlur(p.View(), 3, 1.0);
    EXPECT_TRUE(p.SamePixels(want)) << threads;
  }
  LMSetThreadCount(0);
}

// A progress handler may blur another picture on the same thread (a
// preview refreshed while the events are processed) without disturbing the
// blur that reports.
TEST(AdjustBlur, BlurFromProgressHandler) {
  TTestPicture p(120, 90, 3), inner(70, 40, 3);
  p.FillNoise(5);
  inner.FillNoise(6);
  TTestPicture want(p), innerWant(inner);
  BlurByDefinition(want, 3, 1.0);
  BlurByDefinition(innerWant, 3, 1.0);
  for (const int threads : {1, 0}) {
    LMSetThreadCount(threads);
    TTestPicture q(p);
    int calls = 0;
    LMBlur(q.View(), 3, 1.0, [&](int64_t) {
      if (calls++ == 0) {
        TTestPicture r(inner);
        LMBlur(r.View(), 3, 1.0);
        EXPECT_TRUE(r.SamePixels(innerWant)) << threads;
      }
    });
    EXPECT_TRUE(q.SamePixels(want)) << threads;
  }
  LMSetThreadCount(0);
}

TEST(AdjustBlur, UnitsAreRowsThenColumns) {
  TTestPicture p(50, 20, 3);
  std::vector<int64_t> seen;
  LMBlur(p.View(), 3, 2.0, [&](int64_t d) { seen.push_back(d); });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 70);
  // A wide kernel takes two passes: the rows end on their own.
  seen.clear();
  LMBlur(p.View(), 3, 30.0, [&](int64_t d) { seen.push_back(d); });
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 70);
  EXPECT_NE(std::find(seen.begin(), seen.end(), 20), seen.end());
  // A small kernel in one pass, on one thread and on several: the units
  // still count on as the bands of rows finish.
  TTestPicture tall(30, 100, 3);
  for (const int threads : {1, 0}) {
    LMSetThreadCount(threads);
    seen.clear();
    LMBlur(tall.View(), 3, 1.0, [&](int64_t d) { seen.push_back(d); });
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << threads;
    EXPECT_EQ(seen.back(), 130) << threads;
    if (threads == 1) {
      EXPECT_GT(seen.size(), 3u);
    }
  }
  LMSetThreadCount(0);
}

}  // namespace
