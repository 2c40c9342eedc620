/*
 * Checks AutoEnhance3Kernel byte for byte against Reference, a plain serial model of the same
 * steps, over chosen sizes and thread counts. Further tests pin what callers rely on, such as the
 * refusal of a bad gamma, saturation as the last step, the progress counts and an empty picture.
 * The last two tests compare LMOrderedSum and TLMOrderedSum with a one-by-one sum at each vector
 * level, since the offsets in Reference come from sums added in that order. Thread count and
 * vector limit outlast a call, so tests that change them put them back.
 */
#include "imaging/proc/auto_enhance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"

namespace {

// A BGR picture held by the test, with its row pointers.
struct Picture {
  int32_t w = 0, h = 0;
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rows;
  Picture(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 3) {
    for (int32_t y = 0; y < h; ++y) rows.push_back(px.data() + static_cast<size_t>(y) * w * 3);
  }
  // Delegating first gives the copy its own rows; a default copy would keep pointers into o's
  // pixels. px then receives the same number of bytes, so its storage, and with it rows, stays in
  // place.
  Picture(const Picture& o) : Picture(o.w, o.h) { px = o.px; }
  uint8_t* At(int32_t x, int32_t y) { return px.data() + (static_cast<size_t>(y) * w + x) * 3; }
};

// The noise comes from a seeded generator, so a call repeats exactly. Blue stays within 8 to 248,
// while green (down to -10) and red (down to -80) can need the clamp, which yields zero channels
// too.
Picture Smooth(int32_t w, int32_t h, uint32_t seed) {
  // Blobs of colour with noise, so that smoothing and adaptation do real work.
  Picture p(w, h);
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> noise(-20, 20);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* q = p.At(x, y);
      double fx = x / 7.0, fy = y / 5.0;
      q[0] = ClampByte(static_cast<int>(128 + 100 * std::sin(fx)) + noise(rng));
      q[1] = ClampByte(static_cast<int>(90 + 80 * std::cos(fy + fx / 3)) + noise(rng));
      q[2] = ClampByte(static_cast<int>(60 + 120 * std::sin(fy)) + noise(rng));
    }
  return p;
}

// The enhancement written out step by step, on full images with the margin
// materialised, one pass after the other.
class Reference {
 public:
  // Builds a black image 8 columns and 8 rows larger, with the picture at column 8, row 0, so the
  // margin lies to the left and below. Luminance is smoothed and adapted twice, at sigma 3 and
  // 1.5, the colours are scaled to the result, and the picture is cut out again.
  static void Run(Picture& p, double gamma, int32_t saturation) {
    const int32_t W = p.w + 8, H = p.h + 8;
    std::vector<uint8_t> P(static_cast<size_t>(W) * H * 3, 0);
    for (int32_t y = 0; y < p.h; ++y)
      std::memcpy(&P[(static_cast<size_t>(y) * W + 8) * 3], p.rows[y], p.w * 3);
    Img L(W, H);
    double sum = 0;
    for (int32_t i = 0; i < W * H; ++i) {
      const uint8_t* q = &P[i * 3];
      int32_t Y = TruncToInt(0.299 * q[2] + 0.587 * q[1] + 0.114 * q[0]);
      Y = Y < 0 ? 0 : (Y > 255 ? 255 : Y);
      L.v[i] = static_cast<float>(Y * (1.0 / 255));
      sum += L.v[i];
    }
    // The divisor is (W - 1) * (H - 1), not the pixel count. The margin keeps it above zero: a 1
    // by 1 picture gives W = H = 9 and a divisor of 64.
    double offset = 0.5 * sum / (static_cast<double>(W - 1) * (H - 1));
    auto g1 = TLMRecursiveGaussian::ForSigma(3);
    Img S1 = Vertical(Horizontal(L, g1), g1, offset);
    // Adapt replaces offset with one taken from R1, so it must run before the second Vertical,
    // which adds the new value.
    Img R1 = Adapt(L, S1, offset);
    auto g2 = TLMRecursiveGaussian::ForSigma(1.5);
    Img S2 = Vertical(Horizontal(R1, g2), g2, offset);
    Img R2 = Adapt(R1, S2, offset);
    uint8_t E[256], G[256];
    AutoEnhanceCurve(2.2, E);
    // The curve maps 0 to 0, which would make d zero for a black pixel. With 1, such a pixel has
    // R2 = 0, hence k = 0, and stays black.
    E[0] = 1;
    AutoEnhanceCurve(gamma, G);
    for (int32_t i = 0; i < W * H; ++i) {
      // Stored as float, Y / 255 comes out at or just above its exact value, so truncation
      // recovers Y: 1 / 255 is held as 0.0039215689, and 255 times that is 1.00000006.
      double d = E[TruncToInt(255 * static_cast<double>(L.v[i]))];
      double k = 255 * static_cast<double>(R2.v[i]) / d;
      for (int ch = 0; ch < 3; ++ch) {
        int32_t v = TruncToInt(E[P[i * 3 + ch]] * k);
        P[i * 3 + ch] = G[v < 0 ? 0 : (v > 255 ? 255 : v)];
      }
    }
    for (int32_t y = 0; y < H; ++y)
      LMScaleSaturationRow(&P[static_cast<size_t>(y) * W * 3], W, saturation);
    for (int32_t y = 0; y < p.h; ++y)
      std::memcpy(p.rows[y], &P[(static_cast<size_t>(y) * W + 8) * 3], p.w * 3);
  }

 private:
  struct Img {
    int32_t w, h;
    std::vector<float> v;
    Img(int32_t w_, int32_t h_) : w(w_), h(h_), v(static_cast<size_t>(w_) * h_, 0.0f) {}
    float& at(int32_t x, int32_t y) { return v[static_cast<size_t>(y) * w + x]; }
  };

  // Third-order recursive filter along each row: a pass from the left writes Y, then a pass from
  // the right rereads and overwrites it. The state s1, s2, s3 holds the last three results, newest
  // first.
  static Img Horizontal(Img X, const TLMRecursiveGaussian& g) {
    Img Y(X.w, X.h);
    const int32_t n = X.w;
    const double BB = g.B * g.B;
    for (int32_t r = 0; r < X.h; ++r) {
      // x / B is where the recursion settles on a constant input x, as B = 1 - a1 - a2 - a3, so a
      // flat row starts without a transient.
      double s1 = X.at(0, r) / g.B, s2 = s1, s3 = s1;
      for (int32_t i = 0; i < n; ++i) {
        double w = X.at(i, r) + g.a1 * s1 + g.a2 * s2 + g.a3 * s3;
        // The stored sample is rounded to float, but the recursion goes on with the double;
        // feeding it the float could change the result bits.
        Y.at(i, r) = static_cast<float>(w);
        s3 = s2, s2 = s1, s1 = w;
      }
      // Starting values for the return pass: u and v are the settled levels for this input, and M
      // corrects for how far the last three outputs are from u. On a flat row of c, u = c / B, v =
      // c / (B * B) and d vanishes, so y is c again. The input is taken at n - 3 here but at n - 1
      // in Vertical, so the two passes are not interchangeable.
      double u = X.at(n - 3, r) / (1 - g.a1 - g.a2 - g.a3);
      double v = u / (1 - g.a1 - g.a2 - g.a3);
      double d[3] = {Y.at(n - 1, r) - u, Y.at(n - 2, r) - u, Y.at(n - 3, r) - u};
      double y[3];
      for (int k = 0; k < 3; ++k)
        y[k] = BB * (g.M[k][0] * d[0] + g.M[k][1] * d[1] + g.M[k][2] * d[2] + v);
      Y.at(n - 1, r) = static_cast<float>(y[0]);
      s1 = y[0], s2 = y[1], s3 = y[2];
      for (int32_t i = n - 2; i >= 0; --i) {
        double w = BB * Y.at(i, r) + g.a1 * s1 + g.a2 * s2 + g.a3 * s3;
        Y.at(i, r) = static_cast<float>(w);
        s3 = s2, s2 = s1, s1 = w;
      }
    }
    return Y;
  }

  static Img Vertical(Img X, const TLMRecursiveGaussian& g, double offset) {
    Img Y(X.w, X.h);
    const int32_t n = X.h;
    const double BB = g.B * g.B;
    for (int32_t c = 0; c < X.w; ++c) {
      double s1 = X.at(c, 0) / g.B, s2 = s1, s3 = s1;
      for (int32_t i = 0; i < n; ++i) {
        double w = X.at(c, i) + g.a1 * s1 + g.a2 * s2 + g.a3 * s3;
        Y.at(c, i) = static_cast<float>(w);
        s3 = s2, s2 = s1, s1 = w;
      }
      double u = X.at(c, n - 1) / (1 - g.a1 - g.a2 - g.a3);
      double v = u / (1 - g.a1 - g.a2 - g.a3);
      double d[3] = {Y.at(c, n - 1) - u, Y.at(c, n - 2) - u, Y.at(c, n - 3) - u};
      double y[3];
      for (int k = 0; k < 3; ++k)
        y[k] = BB * (g.M[k][0] * d[0] + g.M[k][1] * d[1] + g.M[k][2] * d[2] + v);
      // The bottom row gets no offset. It lies in the black margin, where Adapt yields 0 whatever
      // S holds, so the picture does not depend on it.
      Y.at(c, n - 1) = static_cast<float>(y[0]);
      s1 = y[0], s2 = y[1], s3 = y[2];
      for (int32_t i = n - 2; i >= 0; --i) {
        double w = BB * Y.at(c, i) + g.a1 * s1 + g.a2 * s2 + g.a3 * s3;
        // offset goes into the stored sample but not into w; in the state it would feed back and
        // build up along the column.
        Y.at(c, i) = static_cast<float>(w + offset);
        s3 = s2, s2 = s1, s1 = w;
      }
    }
    return Y;
  }

  // Adapts a pixel to its smoothed surroundings s: x = 0.2 with s = 0.3 gives 1.3 * 0.2 / 0.5 =
  // 0.52, while 0 and 1 map to themselves for positive s. Where x + s is not above zero the sample
  // keeps its initial 0, which avoids 0 / 0. offset is also an output, computed from the new image
  // for the next Vertical.
  static Img Adapt(Img& X, Img& S, double& offset) {
    Img A(X.w, X.h);
    double sum = 0;
    for (size_t i = 0; i < X.v.size(); ++i) {
      double x = X.v[i], s = S.v[i];
      if (x + s > 0) {
        A.v[i] = static_cast<float>((1 + s) * x / (x + s));
        sum += A.v[i];
      }
    }
    offset = 0.5 * sum / (static_cast<double>(X.w - 1) * (X.h - 1));
    return A;
  }
};

struct SizeCase {
  int32_t w, h;
  double gamma;
  int32_t saturation;
};

class AutoEnhanceMatchesReference : public ::testing::TestWithParam<SizeCase> {};

TEST_P(AutoEnhanceMatchesReference, BitExact) {
  const SizeCase c = GetParam();
  Picture p = Smooth(c.w, c.h, static_cast<uint32_t>(c.w * 131 + c.h));
  Picture expected = p;
  Reference::Run(expected, c.gamma, c.saturation);
  for (int threads : {1, 2, 3, 0}) {
    LMSetThreadCount(threads);
    Picture q = p;
    AutoEnhance3Kernel(q.rows.data(), q.w, q.h, c.gamma, c.saturation);
    EXPECT_EQ(q.px, expected.px) << threads << " threads (0: all)";
  }
  LMSetThreadCount(0);
}

// Sizes around the kernel's column strips (32, the margin of 8 included),
// its groups of 8 samples and 16 rows in the horizontal passes, its blocks
// of 4 rows in the level sums and its chunks of rows in the second stage;
// the program's own setting and a few others.
INSTANTIATE_TEST_SUITE_P(Sizes, AutoEnhanceMatchesReference,
                         ::testing::Values(SizeCase{1, 1, 0.35, 80}, SizeCase{2, 3, 0.35, 80},
                                           SizeCase{17, 13, 0.35, 80}, SizeCase{24, 24, 0.35, 80},
                                           SizeCase{25, 25, 0.35, 80}, SizeCase{56, 9, 0.35, 80},
                                           SizeCase{57, 1, 0.35, 80}, SizeCase{88, 8, 0.35, 80},
                                           SizeCase{121, 40, 0.35, 80}, SizeCase{70, 70, 1.0, 100},
                                           SizeCase{33, 65, 2.5, 0}, SizeCase{40, 30, 0.1, 150},
                                           SizeCase{90, 140, 0.35, 80}, SizeCase{153, 7, 0.35, 80},
                                           // Rows around the second stage's chunks of 256
                                           // rows (margin included): two, one that ends on
                                           // a chunk, short last ones joining the one
                                           // before, three and four (the horizontal pass
                                           // of a chunk then goes into rows finished with).
                                           SizeCase{41, 248, 0.35, 80}, SizeCase{40, 250, 0.6, 90},
                                           SizeCase{37, 380, 0.35, 80}, SizeCase{41, 504, 0.35, 80},
                                           SizeCase{25, 600, 0.35, 80}, SizeCase{33, 800, 0.8, 60},
                                           SizeCase{20, 1030, 0.35, 80},
                                           SizeCase{70, 300, 0.35, 80}));

TEST(AutoEnhance3Kernel, SameResultForEveryThreadCount) {
  const Picture original = Smooth(301, 211, 7);
  std::vector<uint8_t> first;
  for (int threads : {1, 2, 3, 8, 32}) {
    LMSetThreadCount(threads);
    Picture p = original;
    AutoEnhance3Kernel(p.rows.data(), p.w, p.h, 0.35, 80);
    if (first.empty())
      first = p.px;
    else
      EXPECT_EQ(p.px, first) << threads << " threads";
  }
  LMSetThreadCount(0);
}

TEST(AutoEnhance3Kernel, RefusesGammaNotAboveZeroBeforeTouchingPixels) {
  // NaN is in the list because gamma <= 0 is false for it, so the kernel has to reject whatever is
  // not above zero.
  for (double gamma : {0.0, -1.0, -0.0, std::nan("")}) {
    Picture p = Smooth(5, 4, 1);
    const Picture before = p;
    try {
      AutoEnhance3Kernel(p.rows.data(), p.w, p.h, gamma, 80);
      ADD_FAILURE() << "no exception for gamma " << gamma;
    } catch (const ELMException& e) {
      EXPECT_STREQ(e.what(), "Invalid Gamma value");
    }
    EXPECT_EQ(p.px, before.px);
  }
}

// Sets scattered pixels to pure black or white among coloured neighbours. The adaptation formula
// returns 0 for 0 and 1 for 1 whatever the surroundings, and the curves keep both ends, so these
// bytes must survive.
TEST(AutoEnhance3Kernel, BlackStaysBlackAndWhiteStaysWhite) {
  Picture p = Smooth(40, 30, 3);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x)
      if ((x + 2 * y) % 5 == 0) std::memset(p.At(x, y), (x % 2) ? 255 : 0, 3);
  Picture q = p;
  AutoEnhance3Kernel(q.rows.data(), q.w, q.h, 0.35, 80);
  for (int32_t y = 0; y < p.h; ++y)
    for (int32_t x = 0; x < p.w; ++x)
      if ((x + 2 * y) % 5 == 0) {
        const uint8_t want = (x % 2) ? 255 : 0;
        EXPECT_EQ(q.At(x, y)[0], want);
        EXPECT_EQ(q.At(x, y)[1], want);
        EXPECT_EQ(q.At(x, y)[2], want);
      }
}

// Running at 100 and then scaling the rows by 80 has to equal running at 80, which holds when
// saturation works on the finished bytes.
TEST(AutoEnhance3Kernel, SaturationIsTheLastStep) {
  const Picture original = Smooth(45, 21, 11);
  Picture keep = original, grey = original, eighty = original;
  AutoEnhance3Kernel(keep.rows.data(), keep.w, keep.h, 0.35, 100);
  AutoEnhance3Kernel(grey.rows.data(), grey.w, grey.h, 0.35, 0);
  AutoEnhance3Kernel(eighty.rows.data(), eighty.w, eighty.h, 0.35, 80);
  Picture scaled = keep;
  for (int32_t y = 0; y < scaled.h; ++y) LMScaleSaturationRow(scaled.rows[y], scaled.w, 80);
  EXPECT_EQ(eighty.px, scaled.px);
  for (size_t i = 0; i < grey.px.size(); i += 3) {
    EXPECT_EQ(grey.px[i], grey.px[i + 1]);
    EXPECT_EQ(grey.px[i], grey.px[i + 2]);
  }
  // 100 keeps the colour step's result: scaling it by 100 again changes nothing.
  Picture again = keep;
  for (int32_t y = 0; y < again.h; ++y) LMScaleSaturationRow(again.rows[y], again.w, 100);
  EXPECT_EQ(again.px, keep.px);
}

TEST(LMScaleSaturationRow, WorkedValues) {
  struct Case {
    uint8_t in[3];  // b, g, r
    int32_t percent;
    uint8_t out[3];
  };
  // l = 0.3 R + 0.59 G + 0.11 B; each channel moves from l by the factor;
  // halves round to even.
  const Case cases[] = {
      {{0, 0, 255}, 0, {76, 76, 76}},      // l = 76.5
      {{0, 0, 5}, 0, {2, 2, 2}},           // l = 1.5
      {{0, 0, 15}, 0, {4, 4, 4}},          // l = 4.5
      {{50, 0, 0}, 0, {6, 6, 6}},          // l = 5.5
      {{10, 20, 30}, 100, {10, 20, 30}},   // 100 keeps the colour
      {{0, 0, 255}, 80, {15, 15, 219}},    // 15.3, 15.3, 219.3
      {{40, 80, 200}, 50, {76, 96, 156}},  // 75.8, 95.8, 155.8
      {{0, 255, 0}, 200, {0, 255, 0}},     // -150.45 and 359.55 clamp
      {{255, 255, 255}, 80, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    uint8_t px[3] = {c.in[0], c.in[1], c.in[2]};
    LMScaleSaturationRow(px, 1, c.percent);
    EXPECT_EQ(px[0], c.out[0]) << int(c.in[0]) << "," << int(c.in[1]) << "," << int(c.in[2]);
    EXPECT_EQ(px[1], c.out[1]);
    EXPECT_EQ(px[2], c.out[2]);
  }
}

TEST(AutoEnhanceCurve, WorkedValues) {
  uint8_t c[256];
  AutoEnhanceCurve(1.0, c);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(c[i], i);
  AutoEnhanceCurve(0.5, c);  // exponent 2: (64/255)^2 * 255 = 16.06
  EXPECT_EQ(c[64], 16);
  AutoEnhanceCurve(2.0, c);  // square root
  // sqrt(64 / 255) * 255 = 127.75, so the curve has to round to nearest; truncation would give
  // 127.
  EXPECT_EQ(c[64], 128);
  for (double g : {0.35, 2.2}) {
    AutoEnhanceCurve(g, c);
    EXPECT_EQ(c[0], 0);
    EXPECT_EQ(c[255], 255);
    for (int i = 1; i < 256; ++i) EXPECT_GE(c[i], c[i - 1]);
  }
}

TEST(TLMRecursiveGaussian, CoefficientsNormalise) {
  // The filter's gain at zero frequency is 1: B equals 1 - a1 - a2 - a3.
  for (double sigma : {1.5, 3.0, 5.0}) {
    auto g = TLMRecursiveGaussian::ForSigma(sigma);
    // Reference relies on this identity when it starts its passes from x / B.
    EXPECT_NEAR(g.B, 1 - g.a1 - g.a2 - g.a3, 1e-9) << sigma;
    EXPECT_GT(g.a1, 0);
    EXPECT_LT(g.a2, 0);
    EXPECT_GT(g.a3, 0);
  }
}

TEST(AutoEnhance3Kernel, ReportsEveryPassRowInOrder) {
  for (int32_t h : {1, 13, 100}) {
    Picture p = Smooth(20, h, 5);
    std::vector<int64_t> seen;
    AutoEnhance3Kernel(p.rows.data(), p.w, p.h, 0.35, 80, [&](int64_t u) { seen.push_back(u); });
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_GE(seen[i], seen[i - 1]);
    EXPECT_EQ(seen.back(), AutoEnhanceUnitCount(h));
    EXPECT_EQ(AutoEnhanceUnitCount(h), 11 * (h + 8) - 2);
  }
  // With h = 1 there are 9 rows, and the upward pass begins at row 9 - 2 = 7, as in Vertical,
  // where the last row is set from the boundary values. The luminance pass runs downwards, so its
  // step 3 is row 3.
  EXPECT_EQ(AutoEnhancePassRow(1, aepVertical1Up, 0), 7);
  EXPECT_EQ(AutoEnhancePassRow(1, aepLuminance, 3), 3);
}

TEST(AutoEnhance3Kernel, EmptyPictureChangesNothingButFinishes) {
  // -1 is no possible count, so the check fails if the callback is not called at all.
  int64_t last = -1;
  AutoEnhance3Kernel(nullptr, 0, 0, 0.35, 80, [&](int64_t u) { last = u; });
  EXPECT_EQ(last, AutoEnhanceUnitCount(0));
}

}  // namespace

namespace {

// Adds in row order, left to right, in one double. Floating-point addition depends on order, so
// this order defines the expected result.
double SerialSum(const std::vector<std::vector<float>>& rows) {
  double s = 0;
  for (const auto& r : rows)
    for (float v : r) s += v;
  return s;
}

// Rows of values whose one-by-one sum rounds often, ties included.
std::vector<std::vector<float>> SumRows(int kind, int64_t rows, int32_t len, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::vector<float>> out(static_cast<size_t>(rows), std::vector<float>(len));
  for (auto& r : out)
    for (float& v : r) {
      switch (kind) {
        case 0:  // the luminance image's values: multiples of 2^-31, many ties
          v = static_cast<float>((rng() % 256) * (1.0 / 255));
          break;
        case 1:  // large values with full mantissas: rounding from early on
          v = std::ldexp(static_cast<float>(rng() & 0xFFFFFF), -(int)(rng() % 20));
          break;
        case 2:  // small values and zeros, sometimes a negative one
          v = (rng() % 7 == 0) ? 0.0f : static_cast<float>(rng() % 1000) / 997.0f;
          // With 500 rows of 777 values, about 8 of the 388500 change sign, so the running total
          // does not merely grow.
          if (rng() % 50000 == 0) v = -v;
          break;
      }
    }
  return out;
}

TEST(LMOrderedSum, EqualsTheOneByOneSum) {
  struct Case {
    int kind;
    int64_t rows;
    int32_t len;
  };
  const Case cases[] = {{0, 1600, 6000}, {1, 300, 1000}, {1, 97, 3}, {2, 500, 777}, {0, 3, 5}};
  for (const Case& c : cases) {
    const auto rows = SumRows(c.kind, c.rows, c.len, static_cast<uint32_t>(c.rows + c.kind));
    const double want = SerialSum(rows);
    for (TLMVectorLevel level : kLMVectorLevels)
      for (int threads : {1, 2, 15}) {
        LMSetThreadCount(threads);
        const TLMVectorLevel limit = LMVectorLimit();
        LMSetVectorLimit(level);
        const double got = LMOrderedSum(c.rows, c.len, [&](int64_t y, float*) {
          return static_cast<const float*>(rows[y].data());
        });
        LMSetVectorLimit(limit);
        EXPECT_EQ(got, want) << "kind " << c.kind << ", " << threads << " threads, "
                             << LMVectorLevelName(level);
      }
  }
  LMSetThreadCount(0);
}

}  // namespace

namespace {

// Rows of bytes standing for table[byte], summed through CountByteRow.
TEST(TLMOrderedSum, ByteRowsEqualTheOneByOneSum) {
  struct Case {
    int table;  // 0: the luminance image's values, 1: odd multiples of 2^-e, e = 0..39,
                // so that every binade the sum passes has ties
    int64_t rows;
    int32_t len;
  };
  const Case cases[] = {{0, 1600, 6000}, {0, 37, 100}, {1, 400, 1001}, {1, 9, 63}};
  for (const Case& c : cases) {
    float table[256];
    std::mt19937 rng(static_cast<uint32_t>(c.rows * 7 + c.table));
    // Table 1 gives i the value (2 * (i % 16) + 1) / 2^(i % 40): for 45 that is 27 / 32 = 0.84375.
    for (int i = 0; i < 256; ++i)
      table[i] = c.table == 0 ? static_cast<float>(i * (1.0 / 255))
                              : std::ldexp(static_cast<float>(2 * (i % 16) + 1), -(i % 40));
    std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(c.rows),
                                            std::vector<uint8_t>(c.len));
    for (auto& r : bytes)
      for (uint8_t& b : r) b = static_cast<uint8_t>(rng() % 7 == 0 ? 0 : rng() & 255);
    double want = 0;
    for (const auto& r : bytes)
      for (uint8_t b : r) want += table[b];
    auto row = [&](int64_t y, float* out) {
      for (int32_t x = 0; x < c.len; ++x) out[x] = table[bytes[y][x]];
      return static_cast<const float*>(out);
    };
    for (TLMVectorLevel level : kLMVectorLevels) {
      const TLMVectorLevel limit = LMVectorLimit();
      LMSetVectorLimit(level);
      // The calls follow a fixed order: Reset, a rough sum for each block, Plan, then CountByteRow
      // for the rows of the blocks that Counted reports, and Finish. A block covers kBlockRows
      // rows, the last one possibly fewer.
      TLMOrderedSum sum;
      sum.Reset(c.rows, c.len);
      std::vector<float> scratch(static_cast<size_t>(c.len));
      for (int64_t b = 0; b < sum.Blocks(); ++b) {
        // This sum starts from 0 in each block, so its rounding can differ from that of the
        // running total; the exact result comes from Finish.
        double rough = 0;
        for (int64_t y = b * TLMOrderedSum::kBlockRows;
             y < std::min(c.rows, (b + 1) * TLMOrderedSum::kBlockRows); ++y) {
          const float* v = row(y, scratch.data());
          for (int32_t x = 0; x < c.len; ++x) rough += v[x];
        }
        sum.SetRough(b, rough, true);
      }
      sum.Plan();
      TLMOrderedSum::TByteSteps steps;
      int64_t counted = 0;
      for (int64_t b = 0; b < sum.Blocks(); ++b) {
        if (!sum.Counted(b)) continue;
        ++counted;
        for (int64_t y = b * TLMOrderedSum::kBlockRows;
             y < std::min(c.rows, (b + 1) * TLMOrderedSum::kBlockRows); ++y)
          sum.CountByteRow(b, bytes[y].data(), table, steps);
      }
      EXPECT_EQ(sum.Finish(row), want)
          << "table " << c.table << ", " << c.rows << " rows, " << LMVectorLevelName(level);
      // The total alone does not show which path produced it, so the larger cases also demand that
      // more than half of the blocks went through CountByteRow.
      if (c.rows > 100) {
        EXPECT_GT(counted, sum.Blocks() / 2);
      }
      LMSetVectorLimit(limit);
    }
  }
}

}  // namespace
