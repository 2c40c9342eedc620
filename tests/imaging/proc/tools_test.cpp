// The photographer's tools: histogram, levels, curves, auto levels, crop,
// quarter turns, flips, rotation by any angle and straightening. Each kernel
// is checked against a plain loop over its formula (or index arithmetic),
// at 8 and 16 bits, and for the same bytes with 1, 2 and all threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample_filtered.h"

namespace {

// A reproducible sample stream (no two neighbours alike, every value seen).
uint32_t Noise(uint32_t i) {
  // Each step can be undone modulo 2^32 (a xor with the word's own right shift, a product with an
  // odd constant), so different indices give different 32-bit words. The result depends on the
  // index alone, so a picture filled twice from one seed is the same picture.
  i ^= i >> 15;
  i *= 0x2c1b3c6dU;
  i ^= i >> 12;
  i *= 0x297a2d39U;
  return i ^ (i >> 15);
}

// Every byte of the picture (and of its alpha channel) from Noise; 16-bit
// formats get full-range words.
void FillNoise(TLMBitmap& b, uint32_t seed, bool alpha = false) {
  // Rounded up to whole bytes and without any row padding: a 1-bit row of 613 pixels takes (613 +
  // 7) / 8 = 77 bytes. The width is widened to 64 bits before the product.
  const int64_t bytes = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.Scanline(y);
    // The index runs on from row to row, so rows do not repeat each other. Two seeds read the same
    // stream from different starting points: seed 11 begins six bytes after seed 5.
    for (int64_t i = 0; i < bytes; ++i) row[i] = uint8_t(Noise(seed + uint32_t(y * bytes + i)));
  }
  // Left out by default, so the picture then gets no alpha channel; the geometry test compares the
  // presence of that channel in the results with this flag.
  if (alpha)
    for (int32_t y = 0; y < b.Height(); ++y)
      for (int32_t x = 0; x < b.Width(); ++x)
        b.SetAlpha(x, y, uint8_t(Noise(seed * 7 + uint32_t(y * b.Width() + x))));
}

// Sample c (0 red, 1 green, 2 blue; 3 the fourth byte) of pixel (x, y).
uint32_t Sample(TLMBitmap& b, int32_t x, int32_t y, int c) {
  const uint8_t* p = b.Scanline(y);
  // The 8-bit colour formats store blue first, so 2 - c turns the red-first index round: c = 0
  // reads byte 2 of the pixel. The 16-bit words are stored red first and take c as it is. Grey
  // ignores c. Pass c = 3 only for lm32RGB; in the three-channel formats it would land in a
  // neighbouring pixel.
  switch (b.PixelFormat()) {
    case lm8g: return p[x];
    case lm16g: return reinterpret_cast<const uint16_t*>(p)[x];
    case lm24RGB: return p[x * 3 + 2 - c];
    case lm32RGB: return p[x * 4 + (c == 3 ? 3 : 2 - c)];
    case lm48RGB: return reinterpret_cast<const uint16_t*>(p)[x * 3 + c];
    default: return 0;
  }
}

// Joins the used bytes of the rows, then the alpha rows at one byte a pixel. Row padding is left
// out because its content is no part of the picture. Width and height are not in the result, so a
// test that cares about the shape has to compare them itself. In a 1-bit picture the spare bits of
// a row's last byte do count.
std::vector<uint8_t> Bytes(TLMBitmap& b) {
  std::vector<uint8_t> out;
  const int64_t bytes = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    out.insert(out.end(), row, row + bytes);
  }
  if (TLMBitmap* a = b.AlphaChannelOpt())
    for (int32_t y = 0; y < a->Height(); ++y)
      out.insert(out.end(), a->Scanline(y), a->Scanline(y) + a->Width());
  return out;
}

// Runs an operation of the table on a copy of src with 1, 2 and all
// threads: the three results must be the same bytes; returns the first.
std::unique_ptr<TLMBitmap> RunEverywhere(const TLMBitmap& src, const char* name,
                                         std::vector<double> numbers, std::string text = {},
                                         std::string points = {}) {
  const TLMOperation& op = LMOperation(name);
  // An empty text stands for the operation's own default, looked up in its parameter list; with
  // several text parameters the last one would win, and with none the text stays empty.
  if (text.empty())
    for (const TLMOpParam& p : op.ParamList())
      if (LMIsTextParam(p.Kind)) text = p.TextDefault;
  // Holds the single-threaded result, which the later runs are compared with and which the caller
  // checks against its reference.
  std::unique_ptr<TLMBitmap> first;
  for (int threads : {1, 2, 0}) {
    LMSetThreadCount(threads);
    // A fresh copy for each run: the operation changes the bitmap in place, and the caller still
    // needs src unchanged to work out the wanted pixels.
    auto b = std::make_unique<TLMBitmap>(src);
    // The processor works on the bitmap through a plain pointer. Moving b into first below moves
    // only the ownership, not the bitmap, so that pointer stays good until proc goes at the end of
    // the turn.
    auto proc = TLumoraProc::CreateFromBitmap(b.get());
    op.Run(*proc, op.Args(numbers, text, points));
    if (!first)
      first = std::move(b);
    else
      EXPECT_EQ(Bytes(*b), Bytes(*first)) << name << " with " << threads << " threads";
  }
  // The thread count outlives this call, so it is put back to 0, every thread, for whatever test
  // runs next.
  LMSetThreadCount(0);
  return first;
}

// A format with M, its highest sample value: 255 or 65535. The references also use M / 255, which
// is 1 or 257, to bring parameters given on the 0..255 scale to the format's own.
struct TFormatCase {
  TLMPixelFormat format;
  int32_t M;
};
// Big enough for several bands; small enough to check pixel by pixel.
constexpr int32_t kW = 613, kH = 411;

// ---------------------------------------------------------------------------
// Histogram

TEST(Histogram, CountsEveryFormatLikeAPlainLoop) {
  for (TLMPixelFormat f : {lm8g, lm16g, lm24RGB, lm32RGB, lm48RGB}) {
    SCOPED_TRACE(int(f));
    TLMBitmap b(kW, kH, f);
    FillNoise(b, 11);
    // Grey pictures read their one sample for all three colours, so the four expected histograms
    // are equal. The three luminance weights add up to 1, so the formula below gives the grey
    // value itself.
    const bool wide = f == lm16g || f == lm48RGB, grey = f == lm8g || f == lm16g;
    std::array<std::array<uint64_t, 256>, 4> bins{};
    std::vector<std::vector<uint64_t>> fine(4, std::vector<uint64_t>(65536));
    for (int32_t y = 0; y < kH; ++y)
      for (int32_t x = 0; x < kW; ++x) {
        uint32_t v[4];
        for (int c = 0; c < 3; ++c) v[c] = Sample(b, x, y, grey ? 0 : c);
        const double l = 0.2126 * v[0] + 0.7152 * v[1] + 0.0722 * v[2];
        // The integer weights may differ from the exact ones by a hair: the
        // rounding of a value this close to a half can go either way.
        v[3] = grey ? v[0] : LMLuminance709(v[0], v[1], v[2]);
        // The expected luminance bins come from LMLuminance709 itself, so this line is what ties
        // that function to the formula. The allowance over the half for rounding is 0.0255 of a
        // level at 8 bits and about 6.6 of 65535 at 16 bits.
        EXPECT_LE(std::fabs(v[3] - l), 0.5 + 1e-4 * (wide ? 65535 : 255));
        for (int c = 0; c < 4; ++c) {
          // The 256 bins of a 16-bit picture go by the high byte: the word 0x1234 counts in bin
          // 0x12. The fine counts keep the whole word.
          ++bins[c][wide ? v[c] >> 8 : v[c]];
          ++fine[c][v[c]];
        }
      }
    std::vector<TLMHistogram> runs;
    for (int threads : {1, 2, 0}) {
      LMSetThreadCount(threads);
      runs.push_back(LMHistogram(b, true));
    }
    LMSetThreadCount(0);
    for (const TLMHistogram& h : runs) {
      EXPECT_EQ(h.Bits, wide ? 16 : 8);
      EXPECT_EQ(h.Total, uint64_t(kW) * kH);
      EXPECT_EQ(h.Bins, bins);
      // Fine counts are expected for 16-bit pictures only, one set for each of red, green, blue
      // and luminance. With 8 bits the 256 bins already tell every value apart.
      ASSERT_EQ(h.Fine.size(), wide ? 4u : 0u);
      for (size_t c = 0; c < h.Fine.size(); ++c)
        EXPECT_TRUE(std::equal(fine[c].begin(), fine[c].end(), h.Fine[c].begin())) << c;
    }
  }
}

TEST(Histogram, LuminanceKeepsBlackAndWhiteAndOtherFormatsAreConverted) {
  EXPECT_EQ(LMLuminance709(0, 0, 0), 0u);
  EXPECT_EQ(LMLuminance709(255, 255, 255), 255u);
  // White has to stay the top value exactly; weights that added up to slightly less than 1 would
  // move it down a level and leave the last bin empty.
  EXPECT_EQ(LMLuminance709(65535, 65535, 65535), 65535u);
  // A 1-bit picture counts as black and white.
  TLMBitmap bits(9, 4, lm1g);
  // Nine pixels a row need two bytes, with seven bits to spare. The total of 36 (9 x 4) shows that
  // the spare bits are not counted: one pixel is set, the other 35 are black, in all four
  // histograms.
  bits.Fill(0);
  bits.SetPixels_lm1g(3, 1, true);
  const TLMHistogram h = LMHistogram(bits);
  EXPECT_EQ(h.Total, 36u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_EQ(h.Bins[c][0], 35u);
    EXPECT_EQ(h.Bins[c][255], 1u);
  }
  // An empty picture gives an empty histogram and does not throw.
  EXPECT_EQ(LMHistogram(TLMBitmap()).Total, 0u);
}

// ---------------------------------------------------------------------------
// Levels, curves, auto levels

// The formula of a levels call for one sample, straight from its definition.
uint32_t LevelsOf(uint32_t v, double ib, double iw, double g, double ob, double ow, int32_t M) {
  // Worked at 8 bits for black 200, white 60, gamma 2.2, output 0..255: v = 130 gives t = (130 -
  // 200) / (60 - 200) = 0.5, then 0.5^(1 / 2.2) = 0.73, times 255 = 186. At 16 bits the four level
  // parameters are first multiplied by 257; gamma has no scale.
  const double k = M / 255.0;
  ib *= k, iw *= k, ob *= k, ow *= k;
  // Equal black and white points would divide by zero and mean a threshold instead: with both at
  // 128, a sample of 128 goes to output black and 129 to output white.
  double t = iw == ib ? (v > ib ? 1 : 0) : (v - ib) / (iw - ib);
  // Clamped before the power, not after: a sample below the black point gives a negative t, and
  // pow of a negative number with a fractional exponent is not a number.
  t = std::min(1.0, std::max(0.0, t));
  const double out = std::nearbyint(ob + (ow - ob) * std::pow(t, 1 / g));
  return uint32_t(std::min<double>(M, std::max(0.0, out)));
}

// Checks an RGB result pixel by pixel against ref(channel, value); the
// channels not in letters and lm32RGB's fourth byte must be unchanged.
void ExpectMapped(TLMBitmap& src, TLMBitmap& out, const std::string& letters,
                  const std::function<uint32_t(int c, uint32_t v)>& ref) {
  // Stops after a handful of wrong pixels, so one broken formula does not print a failure for each
  // of some 250 000 pixels.
  int bad = 0;
  for (int32_t y = 0; y < src.Height() && bad < 5; ++y)
    for (int32_t x = 0; x < src.Width() && bad < 5; ++x)
      for (int c = 0; c < (src.PixelFormat() == lm32RGB ? 4 : 3); ++c) {
        const uint32_t v = Sample(src, x, y, c);
        // c < 3 is tested first, so the index into "rgb" stays on a letter and the fourth byte is
        // always compared with its source value.
        const bool mapped = c < 3 && letters.find("rgb"[c]) != std::string::npos;
        const uint32_t want = mapped ? ref(c, v) : v;
        if (Sample(out, x, y, c) != want) {
          ADD_FAILURE() << "pixel " << x << "," << y << " channel " << c << ": " << v << " -> "
                        << Sample(out, x, y, c) << ", wanted " << want;
          ++bad;
        }
      }
}

TEST(Levels, EveryFormatAndChannelSetMatchesTheFormula) {
  struct TCase {
    double ib, iw, g, ob, ow;
    const char* channels;
  };
  const TCase cases[] = {
      {10, 240, 1.7, 5, 250, "rgb"}, {0, 255, 0.45, 0, 255, "g"},
      {30.5, 200, 1, 20, 230, "rb"}, {200, 60, 2.2, 0, 255, "rgb"},  // inverted input range
      {128, 128, 1, 0, 255, "rgb"},                                  // a threshold at 128
      {0, 255, 1, 255, 0, "b"},                                      // output inverted
  };
  // Each case runs with the same five numbers at 8 and 16 bits; they stay on the 0..255 scale, and
  // both the operation and LevelsOf have to scale them to the format.
  for (TFormatCase f : {TFormatCase{lm24RGB, 255}, {lm32RGB, 255}, {lm48RGB, 65535}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(f.format) + " " + std::to_string(c.ib) + "," +
                   std::to_string(c.iw) + " " + c.channels);
      TLMBitmap src(kW, kH, f.format);
      FillNoise(src, 5);
      auto out = RunEverywhere(src, "levels", {c.ib, c.iw, c.g, c.ob, c.ow}, c.channels);
      ExpectMapped(src, *out, c.channels,
                   [&](int, uint32_t v) { return LevelsOf(v, c.ib, c.iw, c.g, c.ob, c.ow, f.M); });
    }
}

TEST(Levels, GammaMustBeAboveZero) {
  TLMBitmap b(4, 4, lm24RGB);
  auto proc = TLumoraProc::CreateFromBitmap(&b);
  const TLMOperation& op = LMOperation("levels");
  // The third number is the gamma. The formula raises to the power 1 / gamma, which has no value
  // at 0, so the operation must throw and not run.
  EXPECT_THROW(op.Run(*proc, op.Args(std::vector<double>{0, 255, 0, 0, 255}, "rgb")), ELMException);
}

// Monotone cubic interpolation after Fritsch and Carlson, written out from
// the method's steps for one x at a time.
double CurveAt(const std::vector<TLMCurvePoint>& p, double x) {
  // Needs at least two points with X strictly increasing, as the parser guarantees: equal X would
  // divide by zero in the slopes. Left of the first point and right of the last the curve is flat.
  const size_t n = p.size();
  if (x <= p[0].X) return p[0].Y;
  if (x >= p[n - 1].X) return p[n - 1].Y;
  std::vector<double> delta(n - 1), m(n);
  for (size_t i = 0; i < n - 1; ++i) delta[i] = (p[i + 1].Y - p[i].Y) / (p[i + 1].X - p[i].X);
  // The end tangents are the slopes of the end intervals. An inner point gets the mean of its two
  // slopes when both have the same sign and 0 otherwise, so a peak or a valley lies on the point
  // itself and the curve does not overshoot it.
  m[0] = delta[0];
  m[n - 1] = delta[n - 2];
  for (size_t i = 1; i < n - 1; ++i)
    m[i] = (delta[i - 1] > 0 && delta[i] > 0) || (delta[i - 1] < 0 && delta[i] < 0)
               ? 0.5 * (delta[i - 1] + delta[i])
               : 0.0;
  // Runs from left to right, and each interval may change the tangent that the next one starts
  // with, so the order is part of the result.
  for (size_t i = 0; i < n - 1; ++i) {
    // A level interval needs both tangents at 0 to stay level; this branch also keeps the division
    // below away from a zero slope.
    if (delta[i] == 0) {
      m[i] = 0;
      m[i + 1] = 0;
    } else {
      // Tangents are measured in units of the interval's slope and pulled back to a circle of
      // radius 3, within which the cubic cannot turn round. For alpha = 4 and beta = 3 the length
      // is 5, tau = 0.6, and they become 2.4 and 1.8.
      const double alpha = m[i] / delta[i], beta = m[i + 1] / delta[i];
      if (alpha * alpha + beta * beta > 9) {
        const double tau = 3 / std::sqrt(alpha * alpha + beta * beta);
        m[i] = tau * alpha * delta[i];
        m[i + 1] = tau * beta * delta[i];
      }
    }
  }
  // The early returns leave x between the first and last point, so the search ends inside the
  // list. An x on an inner point belongs to the interval on its left, with t = 1.
  size_t i = 0;
  while (x > p[i + 1].X) ++i;
  const double h = p[i + 1].X - p[i].X, t = (x - p[i].X) / h;
  // The Hermite basis is written for t in 0..1, while the tangents are slopes per unit of X; that
  // is why the two tangent terms carry the factor h.
  const double h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t;
  const double h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
  return h00 * p[i].Y + h10 * h * m[i] + h01 * p[i + 1].Y + h11 * h * m[i + 1];
}

TEST(Curves, EveryFormatMatchesTheMonotoneCubic) {
  const char* const lists[] = {"0:0;64:90;128:128;192:170;255:255", "0:255;255:0",
                               "20:0;60:200;61:200;200:30;240:255", "0:10;100:10;101:250;255:250"};
  for (TFormatCase f : {TFormatCase{lm24RGB, 255}, {lm32RGB, 255}, {lm48RGB, 65535}})
    for (const char* list : lists)
      for (const char* channels : {"rgb", "r"}) {
        SCOPED_TRACE(std::to_string(f.format) + " " + list + " " + channels);
        std::vector<TLMCurvePoint> pts;
        std::string why;
        ASSERT_TRUE(LMParseCurvePoints(list, pts, why)) << why;
        const double k = f.M / 255.0;
        // The list is parsed on the 0..255 scale and both coordinates are then scaled, so slopes
        // stay the same. At 16 bits the cubic is evaluated at each of the finer sample values, not
        // at 256 steps.
        for (TLMCurvePoint& p : pts) p.X *= k, p.Y *= k;
        TLMBitmap src(kW, kH, f.format);
        FillNoise(src, 9);
        auto out = RunEverywhere(src, "curves", {}, channels, list);
        ExpectMapped(src, *out, channels, [&](int, uint32_t v) {
          const double y = std::nearbyint(CurveAt(pts, v));
          return uint32_t(std::min<double>(f.M, std::max(0.0, y)));
        });
      }
}

TEST(Curves, BadPointListsAreRefusedWithTheReason) {
  struct TCase {
    const char* text;
    const char* why;
  };
  // One point is too few and the long list has 17, one over the limit. Only a part of each message
  // is compared, so the words around it may change.
  const TCase cases[] = {{"0:0", "2 to 16 points"},
                         {"0:0;1:1;2:2;3:3;4:4;5:5;6:6;7:7;8:8;9:9;10:10;11:11;12:12;13:13;"
                          "14:14;15:15;16:16",
                          "2 to 16 points"},
                         {"0:0;0:5", "X increasing"},
                         {"10:0;5:5", "X increasing"},
                         {"0:0;256:5", "0..255"},
                         {"0:0;x:5", "X:Y pairs"},
                         {"0:0;;255:255", "X:Y pairs"},
                         {"", "X:Y pairs"}};
  for (const TCase& c : cases) {
    const char* why = LMCheckCurvePoints(c.text);
    ASSERT_NE(why, nullptr) << c.text;
    EXPECT_NE(std::string(why).find(c.why), std::string::npos) << c.text << ": " << why;
  }
  // A null result means that the list is accepted.
  EXPECT_EQ(LMCheckCurvePoints("0:0;255:255"), nullptr);
}

TEST(AutoLevels, PointsAtTheTenthOfAPercentOnEachSide) {
  // 2000 pixels: red has 2 at 3 (clipped: 0.1 %), 3 at 20 (not all of them
  // may be clipped), the rest at 100, 3 at 230 and 2 at 250.
  TLMHistogram h;
  // A tenth of a percent of 2000 is 2 pixels. From below, the 2 pixels at 3 just fit; the 3 at 20
  // would make 5, so black stops at 20. From above, the 2 at 250 fit and white stops at 230.
  h.Total = 2000;
  h.Bins[lmhRed][3] = 2;
  h.Bins[lmhRed][20] = 3;
  h.Bins[lmhRed][100] = 1990;
  h.Bins[lmhRed][230] = 3;
  h.Bins[lmhRed][250] = 2;
  h.Bins[lmhGreen][77] = 2000;  // flat: identity
  // Half the pixels sit at each end, far more than may be clipped, so the points stay at 0 and
  // 255.
  h.Bins[lmhBlue][0] = 1000;
  h.Bins[lmhBlue][255] = 1000;
  const std::array<TLMLevels, 3> l = LMAutoLevels(h);
  EXPECT_EQ(l[0].InBlack, 20);
  EXPECT_EQ(l[0].InWhite, 230);
  EXPECT_EQ(l[1], TLMLevels{});
  EXPECT_EQ(l[2].InBlack, 0);
  EXPECT_EQ(l[2].InWhite, 255);
  // 16-bit fine counts give fractions of the 0..255 scale.
  TLMHistogram f;
  // A tenth of a percent of 10 pixels is less than one pixel, so nothing is clipped and the points
  // are the outermost words. Dividing by 257 takes them to the 0..255 scale: 1000 becomes about
  // 3.89 and 60000 about 233.46. Bins stays empty here, so the result has to come from Fine.
  f.Total = 10;
  f.Fine.assign(4, {});
  for (int c = 0; c < 3; ++c) f.Fine[c][1000] = 5, f.Fine[c][60000] = 5;
  EXPECT_EQ(LMAutoLevels(f)[1].InBlack, 1000 / 257.0);
  EXPECT_EQ(LMAutoLevels(f)[1].InWhite, 60000 / 257.0);
}

TEST(AutoLevels, StretchesThePictureAsTheLevelsItFinds) {
  TLMBitmap src(kW, kH, lm24RGB);
  FillNoise(src, 3);
  // Squeeze every sample into 40..199 first.
  for (int32_t y = 0; y < kH; ++y)
    for (int64_t i = 0; i < int64_t(kW) * 3; ++i)
      src.Scanline(y)[i] = 40 + src.Scanline(y)[i] % 160;
  const std::array<TLMLevels, 3> l = LMAutoLevels(LMHistogram(src));
  // At most 251 of the 251 943 pixels may be clipped on a side. The value 40 comes from two noise
  // bytes (0 and 160) and 199 from one (159), so about 1970 and 980 pixels hold them and neither
  // end is cut off.
  EXPECT_EQ(l[0].InBlack, 40);
  EXPECT_EQ(l[0].InWhite, 199);
  auto out = RunEverywhere(src, "autolevels", {}, "rgb");
  // Auto levels must equal a levels call for each channel with its own points, gamma 1 and the
  // full output range.
  ExpectMapped(src, *out, "rgb", [&](int c, uint32_t v) {
    return LevelsOf(v, l[c].InBlack, l[c].InWhite, 1, 0, 255, 255);
  });
}

// ---------------------------------------------------------------------------
// Crop, quarter turns and flips: exact against index arithmetic

// The pixel (x, y) of a picture as bytes (1-bit: 0 or 1).
std::vector<uint8_t> PixelBytes(TLMBitmap& b, int32_t x, int32_t y) {
  const uint8_t* row = b.Scanline(y);
  // The leftmost pixel is the highest bit of its byte: x = 10 reads byte 1, shifted right by 5.
  if (b.PixelFormat() == lm1g) return {uint8_t((row[x >> 3] >> (7 - (x & 7))) & 1)};
  const int32_t n = b.BitCount() / 8;
  // Comparing bytes and not values also suits lm32f: noise can form a NaN, which is not equal to
  // itself as a float but is as bytes.
  return std::vector<uint8_t>(row + int64_t(x) * n, row + int64_t(x + 1) * n);
}

struct TMoveCase {
  const char* name;
  std::vector<double> numbers;
  const char* text;
  // True for quarter turns, whose result is H wide and W high.
  bool swaps;
  // The source pixel of destination (x, y) in a W x H source.
  std::function<void(int32_t W, int32_t H, int32_t x, int32_t y, int32_t& sx, int32_t& sy)> from;
};

TEST(Geometry, MovesAndCropsAreExactForEveryFormatAndSize) {
  const std::vector<TMoveCase> moves = {
      {"rotate",
       {90},
       "lanczos3",
       true,
       [](int32_t, int32_t H, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         // Positive angles turn clockwise: the top left pixel of the result is the bottom left one
         // of the source. For a 13 x 5 source the result is 5 x 13 and its (0, 0) reads (0, 4).
         sx = y, sy = H - 1 - x;
       }},
      {"rotate",
       {-270},
       "lanczos3",
       true,
       [](int32_t, int32_t H, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         // The same map as for 90: a negative angle has to be brought to the same quarter turn.
         sx = y, sy = H - 1 - x;
       }},
      {"rotate",
       {180},
       "lanczos3",
       false,
       [](int32_t W, int32_t H, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         sx = W - 1 - x, sy = H - 1 - y;
       }},
      {"rotate",
       {270},
       "lanczos3",
       true,
       [](int32_t W, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         // Counter-clockwise by a quarter: the top left pixel of the result is the top right one
         // of the source, (12, 0) for 13 x 5.
         sx = W - 1 - y, sy = x;
       }},
      {"flip",
       {},
       "h",
       false,
       [](int32_t W, int32_t, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         sx = W - 1 - x, sy = y;
       }},
      {"flip",
       {},
       "v",
       false,
       [](int32_t, int32_t H, int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
         sx = x, sy = H - 1 - y;
       }},
  };
  struct TSize {
    int32_t w, h;
  };
  // Single pixels, columns and rows, a 13 x 5 picture whose 1-bit rows end inside a byte, and one
  // large enough to be shared among threads.
  const TSize sizes[] = {{1, 1}, {1, 37}, {37, 1}, {13, 5}, {kW, kH}};
  for (TLMPixelFormat f : {lm1g, lm8g, lm16g, lm24RGB, lm32RGB, lm48RGB, lm32f, lmCMYK})
    for (TSize s : sizes)
      for (bool alpha : {false, true}) {
        if (alpha && f == lm1g) continue;
        TLMBitmap src(s.w, s.h, f);
        FillNoise(src, uint32_t(f * 100 + s.w), alpha);
        auto check = [&](TLMBitmap& out, int32_t ow, int32_t oh, auto from,
                         const std::string& what) {
          SCOPED_TRACE(what + " format " + std::to_string(f) + " " + std::to_string(s.w) + "x" +
                       std::to_string(s.h) + (alpha ? " alpha" : ""));
          // A failed ASSERT leaves only this lambda. It has to come before the pixel loop, which
          // would otherwise read outside a result of the wrong size.
          ASSERT_EQ(out.Width(), ow);
          ASSERT_EQ(out.Height(), oh);
          ASSERT_EQ(out.PixelFormat(), f);
          ASSERT_EQ(out.AlphaChannelOpt() != nullptr, alpha);
          int bad = 0;
          for (int32_t y = 0; y < oh && bad < 3; ++y)
            for (int32_t x = 0; x < ow && bad < 3; ++x) {
              int32_t sx, sy;
              from(x, y, sx, sy);
              if (PixelBytes(out, x, y) != PixelBytes(src, sx, sy) ||
                  (alpha && out.Alpha(x, y) != src.Alpha(sx, sy))) {
                ADD_FAILURE() << "pixel " << x << "," << y << " is not source " << sx << "," << sy;
                ++bad;
              }
            }
        };
        for (const TMoveCase& m : moves) {
          auto out = RunEverywhere(src, m.name, m.numbers, m.text);
          check(
              *out, m.swaps ? s.h : s.w, m.swaps ? s.w : s.h,
              [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) {
                m.from(s.w, s.h, x, y, sx, sy);
              },
              std::string(m.name) + " " + m.text +
                  (m.numbers.empty() ? "" : std::to_string(m.numbers[0])));
        }
        // Crops: a corner, a middle part, a single column and row.
        const int32_t cx = s.w / 3, cy = s.h / 4, cw = std::max(1, s.w / 2),
                      ch = std::max(1, s.h - cy - 1);
        // The middle part stays inside for each size: 13 x 5 gives 6 x 3 pixels from (4, 1), and 1
        // x 1 gives the one pixel, since the sizes are at least 1.
        for (auto [x0, y0, w0, h0] : {std::array<int32_t, 4>{0, 0, 1, 1},
                                      {cx, cy, cw, ch},
                                      {s.w - 1, 0, 1, s.h},
                                      {0, s.h - 1, s.w, 1}}) {
          auto out = RunEverywhere(src, "crop", {double(x0), double(y0), double(w0), double(h0)});
          check(
              *out, w0, h0,
              [&](int32_t x, int32_t y, int32_t& sx, int32_t& sy) { sx = x0 + x, sy = y0 + y; },
              "crop");
        }
      }
}

TEST(Geometry, CropOutsideThePictureIsRefusedAndEachStepHasItsCaption) {
  TLMBitmap b(20, 10, lm24RGB);
  FillNoise(b, 1);
  auto proc = TLumoraProc::CreateFromBitmap(&b);
  const TLMOperation& crop = LMOperation("crop");
  // In turn for a 20 x 10 picture: a negative corner, too wide, a right edge at 15 + 6 = 21, a
  // negative size, and a corner on the right edge, where a size of 0 leaves no column.
  for (std::vector<double> r : {std::vector<double>{-1, 0, 5, 5},
                                {0, 0, 21, 5},
                                {15, 5, 6, 2},
                                {0, 0, -1, 3},
                                {20, 0, 0, 0}})
    EXPECT_THROW(crop.Run(*proc, crop.Args(r, "")), ELMException);
  EXPECT_EQ(b.Width(), 20);
  {
    // A size of 0 reaches the edge.
    TLMBitmap c(b);
    auto p = TLumoraProc::CreateFromBitmap(&c);
    // 20 - 5 = 15 columns and 10 - 2 = 8 rows remain. This runs on a copy because b has to keep
    // its size and bytes for the undo steps below.
    crop.Run(*p, crop.Args(std::vector<double>{5, 2, 0, 0}, ""));
    EXPECT_EQ(c.Width(), 15);
    EXPECT_EQ(c.Height(), 8);
    EXPECT_EQ(c.Pixels(0, 0), b.Pixels(5, 2));
  }
  // Each tool is one undo step with its own caption; undo gives the picture back.
  const std::vector<uint8_t> before = Bytes(b);
  proc->SetAutoUndo(true);
  // The limit must be above the ten steps below; otherwise the oldest entry would be dropped and
  // the way back to the first picture lost.
  proc->SetUndoLimit(20);
  struct TStep {
    const char* name;
    std::vector<double> numbers;
    const char* text;
    const char* points;
    const char* caption;
  };
  const TStep steps[] = {{"crop", {1, 1, 5, 5}, "", "", "Crop"},
                         {"crop", {0, 0, 0, 0}, "", "", "Crop"},  // the whole picture: a step too
                         {"rotate", {0}, "lanczos3", "", "Rotate"},
                         {"rotate", {90}, "lanczos3", "", "Rotate"},
                         {"rotate", {12.5}, "lanczos3", "", "Rotate"},
                         {"flip", {}, "v", "", "Flip"},
                         {"straighten", {-3}, "lanczos3", "", "Straighten"},
                         {"levels", {5, 250, 1.2, 0, 255}, "rgb", "", "Levels"},
                         {"curves", {}, "rgb", "0:0;128:140;255:255", "Curves"},
                         {"autolevels", {}, "rgb", "", "Auto Levels"}};
  // The steps build on each other: after the first crop the rest work on a 5 x 5 picture. Steps
  // that change nothing, such as a turn by 0, still have to add one entry, and caption 0 is the
  // newest.
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.name);
    const TLMOperation& op = LMOperation(s.name);
    const int32_t count = proc->UndoCount();
    op.Run(*proc, op.Args(s.numbers, s.text, s.points));
    ASSERT_EQ(proc->UndoCount(), count + 1);
    EXPECT_EQ(proc->UndoCaptions(0), s.caption);
  }
  proc->UndoAt(proc->UndoCount() - 1);  // the oldest: the picture before the first step
  EXPECT_EQ(b.Width(), 20);
  EXPECT_EQ(Bytes(b), before);
}

// ---------------------------------------------------------------------------
// Rotation by any angle and straightening

// The resampled rotation written out: every destination pixel centre turned
// back into the source, each tap weighted by the filter function itself
// (not the kernel's table of 1/1024 steps), taps outside reading 0 or, for
// straightening, the nearest edge pixel.
double RotatedAt(TLMBitmap& src, int32_t ow, int32_t oh, int32_t x, int32_t y, int c,
                 double degrees, TResampleFilter filter, bool clamp) {
  // At 90 degrees, with the result H wide and W high, the formulas below give u = y and v = H - 1
  // - x, the same map as the exact quarter turn in the geometry test.
  const TLMResampleKernel k = LMResampleKernel(filter);
  const double a = degrees * std::numbers::pi / 180;
  // Coordinates are taken from the picture's centre to the pixel's centre, hence the 0.5; it is
  // subtracted again below to get back to sample indices.
  const double dx = x + 0.5 - ow / 2.0, dy = y + 0.5 - oh / 2.0;
  const double u = std::cos(a) * dx + std::sin(a) * dy + src.Width() / 2.0 - 0.5;
  const double v = -std::sin(a) * dx + std::cos(a) * dy + src.Height() / 2.0 - 0.5;
  // Takes 2 x reach taps each way: with a reach of 3 and u = 10.3 they run from 8 to 13.
  const int reach = int(std::ceil(k.Support));
  double sum = 0, wsum = 0;
  for (int j = int(std::floor(v)) - reach + 1; j <= int(std::floor(v)) + reach; ++j)
    for (int i = int(std::floor(u)) - reach + 1; i <= int(std::floor(u)) + reach; ++i) {
      const double w = k.Fn(i - u) * k.Fn(j - v);
      // Added before the test for taps outside, so these count in the weight while adding nothing
      // to the sum. The border therefore fades to black; counting only the taps inside would keep
      // it at full brightness.
      wsum += w;
      int32_t sx = i, sy = j;
      if (clamp) {
        sx = std::clamp(sx, 0, src.Width() - 1);
        sy = std::clamp(sy, 0, src.Height() - 1);
      } else if (sx < 0 || sy < 0 || sx >= src.Width() || sy >= src.Height()) {
        continue;
      }
      sum += w * Sample(src, sx, sy, c);
    }
  return wsum != 0 ? sum / wsum : 0;
}

TEST(Rotate, AnyAngleMatchesTheFilteredTurnWithinOneLevel) {
  struct TCase {
    const char* name;
    double degrees;
    const char* filter;
    TResampleFilter f;
  };
  const TCase cases[] = {{"rotate", 30, "lanczos3", rfLanczos3},
                         {"rotate", -17.25, "bicubic", rfBicubic},
                         {"rotate", 135, "linear", rfLinear}};
  for (TFormatCase fc : {TFormatCase{lm24RGB, 255}, {lm32RGB, 255}, {lm48RGB, 65535}, {lm8g, 255}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.degrees) + " " + c.filter +
                   " format " + std::to_string(fc.format));
      TLMBitmap src(97, 61, fc.format);
      FillNoise(src, 21);
      auto out = RunEverywhere(src, c.name, {c.degrees}, c.filter);
      const bool straighten = std::string(c.name) == "straighten";
      int32_t w, h;
      (straighten ? LMStraightenedSize : LMRotatedSize)(97, 61, c.degrees, w, h);
      ASSERT_EQ(out->Width(), w);
      ASSERT_EQ(out->Height(), h);
      const int channels = fc.format == lm8g ? 1 : fc.format == lm32RGB ? 4 : 3;
      int bad = 0;
      for (int32_t y = 0; y < h && bad < 3; ++y)
        for (int32_t x = 0; x < w && bad < 3; ++x)
          for (int ch = 0; ch < channels; ++ch) {
            // Filters with negative lobes overshoot on noise, and an integer sample cannot hold
            // that, so the reference is cut to the range before comparing.
            const double want = std::clamp(
                RotatedAt(src, w, h, x, y, fc.format == lm8g ? 0 : ch, c.degrees, c.f, straighten),
                0.0, double(fc.M));
            // The table's weights are the filter's at 1/1024 pixel steps: on
            // noise, whose slope reaches M per pixel, a position off by up to
            // 1/2048 pixel moves 16-bit results by some tens of levels.
            const double tolerance = fc.M == 255 ? 1 : fc.M / 512.0;
            const double got = Sample(*out, x, y, fc.format == lm8g ? 0 : ch);
            if (std::fabs(got - want) > tolerance) {
              ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << got << ", wanted "
                            << want;
              ++bad;
            }
          }
    }
}

// Straightening written out as its three shears: rows of the source
// shifted by -a * (row coordinate), then columns by -b * (column
// coordinate), then rows again, a = -tan(angle / 2), b = sin angle; each
// pass with the filter's own normalised values, rounded and clamped, edge
// pixels repeated.
std::vector<double> ShearedReference(TLMBitmap& src, int32_t w, int32_t h, double degrees,
                                     TResampleFilter filter, int C, int32_t M) {
  const TLMResampleKernel k = LMResampleKernel(filter);
  // An even number of taps, at least two, so that they lie evenly on both sides of a position.
  const int K = 2 * std::max(1, int(std::ceil(k.Support)));
  const int32_t W = src.Width(), H = src.Height();
  const TLMShearGrid g = LMStraightenShearGrid(H, w, h, degrees, K);
  const double th = degrees * std::numbers::pi / 180, a = -std::tan(th / 2), b = std::sin(th);
  auto taps = [&](double pos, int& base, std::vector<double>& wt) {
    // For K = 6 and pos = 10.3 the first tap is 10 - 2 = 8 and the last 13. The weights are
    // divided by their sum, so a flat area keeps its value.
    base = int(std::floor(pos)) - (K / 2 - 1);
    wt.assign(K, 0);
    double sum = 0;
    for (int j = 0; j < K; ++j) sum += wt[j] = k.Fn(base + j - pos);
    for (double& v : wt) v /= sum;
  };
  auto round = [&](double v) { return std::min<double>(M, std::max(0.0, std::nearbyint(v))); };
  // A holds the picture after the first pass along the rows, B after the columns and D the final w
  // x h result; each pass reads only the one before it.
  std::vector<double> A(size_t(g.wb) * g.ha * C), B(size_t(g.wb) * h * C), D(size_t(w) * h * C);
  std::vector<double> wt;
  int base;
  for (int r = 0; r < g.ha; ++r) {
    // The shift is the same for a whole row, so the weights are worked out once, for x = 0, and
    // moving on by a pixel only adds 1 to the base.
    taps(0.5 - g.wb / 2.0 - a * (r + 0.5 - g.ha / 2.0) + W / 2.0 - 0.5, base, wt);
    const int sy = std::clamp(r - g.m, 0, H - 1);
    for (int x = 0; x < g.wb; ++x)
      for (int c = 0; c < C; ++c) {
        double v = 0;
        for (int j = 0; j < K; ++j)
          v += wt[j] * Sample(src, std::clamp(base + x + j, 0, W - 1), sy, c);
        // Rounded here and after the columns, as the passes keep whole samples between them.
        // Carrying fractions on would give a different reference.
        A[(size_t(r) * g.wb + x) * C + c] = round(v);
      }
  }
  for (int x = 0; x < g.wb; ++x) {
    taps(0.5 - h / 2.0 - b * (x + 0.5 - g.wb / 2.0) + g.ha / 2.0 - 0.5, base, wt);
    for (int y = 0; y < h; ++y)
      for (int c = 0; c < C; ++c) {
        double v = 0;
        for (int j = 0; j < K; ++j)
          v += wt[j] * A[(size_t(std::clamp(base + y + j, 0, g.ha - 1)) * g.wb + x) * C + c];
        B[(size_t(y) * g.wb + x) * C + c] = round(v);
      }
  }
  for (int y = 0; y < h; ++y) {
    taps(0.5 - w / 2.0 - a * (y + 0.5 - h / 2.0) + g.wb / 2.0 - 0.5, base, wt);
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < C; ++c) {
        double v = 0;
        for (int j = 0; j < K; ++j)
          v += wt[j] * B[(size_t(y) * g.wb + std::clamp(base + x + j, 0, g.wb - 1)) * C + c];
        // The last pass is clamped but not rounded; the test's tolerance covers the fraction.
        D[(size_t(y) * w + x) * C + c] = std::min<double>(M, std::max(0.0, v));
      }
  }
  return D;
}

TEST(Straighten, MatchesItsThreeShearsAndTurnsLikeARotation) {
  struct TCase {
    double degrees;
    const char* filter;
    TResampleFilter f;
  };
  const TCase cases[] = {
      {4.5, "lanczos3", rfLanczos3}, {-45, "mitchell", rfMitchell}, {12, "linear", rfLinear}};
  for (TFormatCase fc : {TFormatCase{lm24RGB, 255}, {lm32RGB, 255}, {lm48RGB, 65535}, {lm8g, 255}})
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::to_string(c.degrees) + " " + c.filter + " format " +
                   std::to_string(fc.format));
      TLMBitmap src(97, 61, fc.format);
      FillNoise(src, 23);
      auto out = RunEverywhere(src, "straighten", {c.degrees}, c.filter);
      int32_t w, h;
      LMStraightenedSize(97, 61, c.degrees, w, h);
      ASSERT_EQ(out->Width(), w);
      ASSERT_EQ(out->Height(), h);
      const int C = fc.format == lm8g ? 1 : fc.format == lm32RGB ? 4 : 3;
      const std::vector<double> want = ShearedReference(src, w, h, c.degrees, c.f, C, fc.M);
      // The passes sum in float: a rounded intermediate sample may differ by one.
      const double tolerance = fc.M == 255 ? 2 : fc.M / 512.0;
      int bad = 0;
      for (int32_t y = 0; y < h && bad < 3; ++y)
        for (int32_t x = 0; x < w && bad < 3; ++x)
          for (int ch = 0; ch < C; ++ch) {
            const double got = Sample(*out, x, y, fc.format == lm8g ? 0 : ch);
            if (std::fabs(got - want[(size_t(y) * w + x) * C + ch]) > tolerance) {
              ADD_FAILURE() << x << "," << y << " channel " << ch << ": " << got << ", wanted "
                            << want[(size_t(y) * w + x) * C + ch];
              ++bad;
            }
          }
    }
  // On a smooth picture the shears give the turn itself: the direct filtered
  // rotation (edges repeated) within two levels.
  TLMBitmap smooth(120, 80, lm24RGB);
  for (int32_t y = 0; y < 80; ++y)
    for (int32_t x = 0; x < 120; ++x) {
      const auto v = [&](double f) {
        // The values stay within 28..228, so nothing is clamped, and a wave is more than 50 pixels
        // long, so the filters hardly blur it and the two methods can be compared closely.
        return uint8_t(128 + 100 * std::sin(x / f) * std::cos(y / (f + 3)));
      };
      smooth.SetPixels(x, y, TRGB{v(9), v(13), v(17)});
    }
  for (double deg : {7.0, -30.0}) {
    auto out = RunEverywhere(smooth, "straighten", {deg}, "lanczos3");
    int bad = 0;
    for (int32_t y = 0; y < out->Height() && bad < 3; ++y)
      for (int32_t x = 0; x < out->Width() && bad < 3; ++x)
        for (int ch = 0; ch < 3; ++ch) {
          // The last argument repeats the edge pixels, as straightening does; with zeros outside,
          // the border would differ.
          const double want =
              RotatedAt(smooth, out->Width(), out->Height(), x, y, ch, deg, rfLanczos3, true);
          if (std::fabs(Sample(*out, x, y, ch) - want) > 2) {
            ADD_FAILURE() << deg << " degrees " << x << "," << y << ": " << Sample(*out, x, y, ch)
                          << ", turned " << want;
            ++bad;
          }
        }
  }
}

TEST(Rotate, CornersAreTransparentWithAlphaAndBlackWithout) {
  for (bool alpha : {false, true}) {
    TLMBitmap src(40, 30, lm24RGB);
    src.Fill(double(TColor(0x00C08040)));
    if (alpha)
      for (int32_t y = 0; y < 30; ++y)
        for (int32_t x = 0; x < 40; ++x) src.SetAlpha(x, y, 200);
    auto out = RunEverywhere(src, "rotate", {45}, "lanczos3");
    // At 45 degrees the corner of the result lies over ten pixels outside the 40 x 30 source,
    // further than the filter reaches, so no tap touches the picture. The colour there is black
    // with alpha as well.
    EXPECT_EQ(out->Pixels(0, 0), (TRGB{0, 0, 0}));
    EXPECT_EQ(out->AlphaChannelOpt() != nullptr, alpha);
    if (alpha) {
      EXPECT_EQ(out->Alpha(0, 0), 0);
      // The alpha channel is turned along with the colours: 0 outside and its old 200 in the
      // middle.
      EXPECT_EQ(out->Alpha(out->Width() / 2, out->Height() / 2), 200);
    }
    // The middle keeps the colour.
    EXPECT_EQ(out->Pixels(out->Width() / 2, out->Height() / 2), src.Pixels(20, 15));
  }
}

TEST(Straighten, KeepsTheLargestRectangleOfTheAspectRatioInside) {
  for (double deg : {0.5, 3.0, -10.0, 30.0, 45.0})
    for (auto [W, H] : {std::pair{600, 400}, {400, 600}, {500, 500}, {1, 50}}) {
      SCOPED_TRACE(std::to_string(deg) + " " + std::to_string(W) + "x" + std::to_string(H));
      int32_t w, h;
      LMStraightenedSize(W, H, deg, w, h);
      if (W == 1) {
        // No rectangle of a pixel's width fits: the picture keeps one column.
        EXPECT_EQ(w, 1);
        EXPECT_GE(h, 1);
        continue;
      }
      // Its corners, turned back into the source, lie inside the source.
      const double a = deg * std::numbers::pi / 180, c = std::cos(a), s = std::sin(a);
      // The corners are turned back about the common centre and must stay within half the source's
      // width and height; 1e-9 allows for floating-point error only.
      for (double cx : {-w / 2.0, w / 2.0})
        for (double cy : {-h / 2.0, h / 2.0}) {
          EXPECT_LE(std::fabs(c * cx + s * cy), W / 2.0 + 1e-9);
          EXPECT_LE(std::fabs(-s * cx + c * cy), H / 2.0 + 1e-9);
        }
      // One pixel more each way (the same aspect) would not fit.
      const double grow = 1 + 1.0 / std::min(w, h);
      double bigW = w * grow, bigH = h * grow;
      bool fits = true;
      for (double cx : {-bigW / 2, bigW / 2})
        for (double cy : {-bigH / 2, bigH / 2})
          fits = fits && std::fabs(c * cx + s * cy) <= W / 2.0 &&
                 std::fabs(-s * cx + c * cy) <= H / 2.0;
      EXPECT_FALSE(fits);
      // Whole-pixel sizes cannot keep the ratio exactly, so it may be off by two parts in the
      // shorter side: for 300 x 200 that is 1.5 x 2 / 200 = 0.015.
      EXPECT_NEAR(double(w) / h, double(W) / H, 2.0 / std::min(w, h) * double(W) / H + 1e-9);
    }
  TLMBitmap b(10, 10, lm24RGB);
  auto proc = TLumoraProc::CreateFromBitmap(&b);
  const TLMOperation& op = LMOperation("straighten");
  // 45 degrees is accepted above, so the limit is inclusive and 45.5 is refused.
  EXPECT_THROW(op.Run(*proc, op.Args(std::vector<double>{45.5}, "lanczos3")), ELMException);
}

}  // namespace
