/*
 * Tests the white balance kernel stage by stage: an estimate averages the accepted pixels into one
 * reference per channel, the tables turn each reference into a gain of 255 divided by it, and the
 * apply step maps the pixel bytes in place. The stages must run in that order, since each feeds
 * the next. The acceptance rule is compared with a plain HSL formula for every 8-bit colour, the
 * other stages with worked numbers or a per-byte map. Pixel bytes, references and tables all go
 * blue, green, red.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/white_balance.h"

namespace {

// Holds a packed picture and one pointer per row into its own px buffer, so px must keep its size
// after construction.
struct Picture {
  int32_t w, h;
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rows;
  Picture(int32_t w_, int32_t h_) : w(w_), h(h_), px(static_cast<size_t>(w_) * h_ * 3) {
    for (int32_t y = 0; y < h; ++y) rows.push_back(px.data() + static_cast<size_t>(y) * w * 3);
  }
  // A memberwise copy would leave the row pointers in the other picture's buffer. Delegating
  // builds new ones first, and the assignment then copies the same number of bytes into the
  // existing storage.
  Picture(const Picture& o) : Picture(o.w, o.h) { px = o.px; }
  void FillRgb(uint8_t r, uint8_t g, uint8_t b) {
    for (size_t i = 0; i < px.size(); i += 3) px[i] = b, px[i + 1] = g, px[i + 2] = r;
  }
};

// The HSL test written out as a reader would, without any shortcut.
bool ReferenceAccepts(int R, int G, int B) {
  double r = R / 255.0, g = G / 255.0, b = B / 255.0;
  double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  double L = (mx + mn) / 2, S = 0, H = 0;
  if (mx != mn) {
    // Neither divisor can be zero here, because mx > mn makes both mx + mn and 2 - mx - mn
    // positive.
    S = L < 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
    // If neither red nor green is the maximum, blue is. For (170, 205, 200) green leads: 30 / 35 +
    // 2 = 2.857, and a sixth of that is the hue 0.476.
    double h = r == mx ? (g - b) / (mx - mn)
                       : (g != mx ? (r - g) / (mx - mn) + 4 : (b - r) / (mx - mn) + 2);
    H = h / 6;
    if (H < 0) H += 1;
  }
  // The band ends are inclusive, while the limits on S and L are strict. Greys keep H = 0, just
  // below the first band at 0.01, so lightness alone decides for them.
  bool band = (0.01 <= H && H <= 0.04) || (0.35 <= H && H <= 0.5) || (0.57 <= H && H <= 0.59);
  return !band && S < 0.3 && L > 0.7;
}

TEST(WhiteBalanceAccepts, WorkedPixels) {
  struct Case {
    uint8_t r, g, b;
    bool accepted;
  };
  const Case cases[] = {
      {255, 255, 255, true},   // S 0, H 0, L 1
      {0, 0, 0, false},        // L 0
      {204, 204, 204, true},   // L 0.8
      {200, 200, 200, true},   //
      {178, 178, 178, false},  // L 0.698
      {179, 179, 179, true},   // L 0.702
      {250, 240, 255, false},  // L 0.97 but S 1
      {180, 210, 180, true},   // H 1/3, S 0.25, L 0.76
      {170, 205, 200, false},  // H 0.476 lies in 0.35..0.5
  };
  for (const Case& c : cases)
    EXPECT_EQ(WhiteBalanceAccepts(c.r, c.g, c.b), c.accepted)
        << int(c.r) << "," << int(c.g) << "," << int(c.b);
}

TEST(WhiteBalanceAccepts, AgreesWithTheFullTestOnEveryColour) {
  // The quick rejections must never change an answer.
  int64_t accepted = 0;
  for (int r = 0; r < 256; ++r)
    for (int g = 0; g < 256; ++g)
      for (int b = 0; b < 256; ++b) {
        const bool want = ReferenceAccepts(r, g, b);
        accepted += want;
        if (WhiteBalanceAccepts(r, g, b) != want) {
          ADD_FAILURE() << r << "," << g << "," << b;
          // Stops at the first mismatch, as a broken rule could otherwise print millions of
          // failures.
          return;
        }
      }
  // Guards against both sides agreeing merely because they reject everything.
  EXPECT_GT(accepted, 0);
}

TEST(WhiteBalance, WorkedPictures) {
  struct Case {
    uint8_t r, g, b;
    uint8_t outR, outG, outB;
  };
  const Case cases[] = {
      {255, 255, 255, 255, 255, 255},  // white stays white
      {0, 0, 0, 0, 0, 0},              // nothing accepted: gains 1
      {204, 204, 204, 255, 255, 255},  // gain 1.25 exactly
      {200, 200, 200, 254, 254, 254},  // 255/200 lies below 1.275: truncated
      {250, 240, 255, 250, 240, 255},  // not accepted: unchanged
      {180, 210, 180, 255, 254, 255},  // 210 x (255/210) lies just below 255
      {170, 205, 200, 170, 205, 200},
  };
  for (const Case& c : cases) {
    Picture p(5, 3);
    p.FillRgb(c.r, c.g, c.b);
    const TLMWhiteReference white = WhiteBalanceEstimate(p.rows.data(), p.w, p.h);
    uint8_t t[3][256];
    WhiteBalanceTables(white, t);
    WhiteBalanceApply(p.rows.data(), p.w, p.h, t);
    EXPECT_EQ(p.px[2], c.outR) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_EQ(p.px[1], c.outG);
    EXPECT_EQ(p.px[0], c.outB);
    // The last byte is the red of the bottom right pixel, which shows that the mapping reached the
    // end of the picture.
    EXPECT_EQ(p.px.back(), c.outR);
  }
}

TEST(WhiteBalance, AveragesAcceptedPixelsPerChannel) {
  // Accepted: (204,204,204) and (220,210,200) (H 0.083, S 0.15, L 0.82);
  // rejected: a dark and a saturated pixel.
  Picture p(4, 1);
  // The table lists red, green, blue, so the loop below stores each triple reversed.
  const uint8_t rgb[4][3] = {{204, 204, 204}, {220, 210, 200}, {30, 30, 30}, {255, 0, 0}};
  for (int i = 0; i < 4; ++i) {
    p.px[i * 3] = rgb[i][2];
    p.px[i * 3 + 1] = rgb[i][1];
    p.px[i * 3 + 2] = rgb[i][0];
  }
  // Confirms the premise of the averages: the hue 0.083 falls between the bands that end at 0.04
  // and start at 0.35.
  ASSERT_TRUE(WhiteBalanceAccepts(220, 210, 200));
  const TLMWhiteReference white = WhiteBalanceEstimate(p.rows.data(), p.w, p.h);
  EXPECT_EQ(white.count[0], 2);
  EXPECT_DOUBLE_EQ(white.ref[0], (204 + 200) / 2.0);  // blue
  EXPECT_DOUBLE_EQ(white.ref[1], (204 + 210) / 2.0);  // green
  EXPECT_DOUBLE_EQ(white.ref[2], (204 + 220) / 2.0);  // red
}

TEST(WhiteBalanceTables, GainsTruncateAndClamp) {
  struct Case {
    double ref;
    uint8_t v, out;
  };
  const Case cases[] = {
      {170, 100, 150},          // gain 1.5
      {255 / 1.499, 100, 149},  // gain 1.499
      {255, 77, 77},            // gain 1
      {1, 1, 255},              // huge gain clamps rather than wrapping
      {1, 0, 0},
  };
  for (const Case& c : cases) {
    TLMWhiteReference white;
    white.ref[0] = white.ref[1] = white.ref[2] = c.ref;
    uint8_t t[3][256];
    WhiteBalanceTables(white, t);
    EXPECT_EQ(t[1][c.v], c.out) << c.ref;
  }
}

TEST(WhiteBalanceApply, MapsEveryByteThroughItsChannelsTable) {
  // Widths around the 64-byte blocks of the vector path and its tails.
  std::mt19937 rng(9);
  uint8_t t[3][256];
  for (auto& ch : t)
    for (auto& v : ch) v = static_cast<uint8_t>(rng());
  // At three bytes a pixel, 21 and 22 pixels make 63 and 66 bytes, and 42 and 43 make 126 and 129,
  // on either side of one and two blocks.
  for (int32_t w : {1, 2, 21, 22, 23, 42, 43, 64, 65, 100, 257}) {
    Picture p(w, 3);
    for (auto& v : p.px) v = static_cast<uint8_t>(rng());
    std::vector<uint8_t> want = p.px;
    // Rows are packed, so the remainder by w x 3 is the position within the row, and its remainder
    // by 3 picks the channel.
    for (size_t i = 0; i < want.size(); ++i) want[i] = t[(i % (w * 3)) % 3][want[i]];
    WhiteBalanceApply(p.rows.data(), p.w, p.h, t);
    EXPECT_EQ(p.px, want) << w;
  }
}

TEST(WhiteBalance, SameResultForEveryThreadCount) {
  Picture original(257, 190);
  std::mt19937 rng(3);
  for (auto& v : original.px) v = static_cast<uint8_t>(150 + rng() % 106);
  std::vector<uint8_t> first;
  for (int threads : {1, 2, 7, 32}) {
    LMSetThreadCount(threads);
    Picture p = original;
    const TLMWhiteReference white = WhiteBalanceEstimate(p.rows.data(), p.w, p.h);
    uint8_t t[3][256];
    WhiteBalanceTables(white, t);
    std::vector<int64_t> done;
    // The callback receives the number of rows finished so far, which may not go backwards and
    // must end at the height. It appends without a lock, so calls must not overlap.
    WhiteBalanceApply(p.rows.data(), p.w, p.h, t, [&](int64_t d) { done.push_back(d); });
    ASSERT_FALSE(done.empty());
    EXPECT_EQ(done.back(), p.h);
    EXPECT_TRUE(std::is_sorted(done.begin(), done.end()));
    if (first.empty())
      first = p.px;
    else
      EXPECT_EQ(p.px, first) << threads << " threads";
  }
  LMSetThreadCount(0);
  // Makes sure the compared result is a changed picture and not the untouched input.
  EXPECT_NE(first, original.px);
}

}  // namespace
