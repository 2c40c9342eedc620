// Display-time adjustments: rendering with channel offsets, contrast,
// display range and colour map, and baking them into the samples.
#include <gtest/gtest.h>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmdisplayadjust.h"

namespace {

// Renders bitmaps into a view and checks the pixels shown, while the stored samples stay as they
// were. RenderOne draws at full size into an lm24RGB view and returns one pixel, so most tests set
// an offset, contrast, range or map and compare a single colour. The FixChannelOffset and
// FixContrast tests go the other way: the setting is written into the samples and reset, and the
// picture must look the same. The last tests cover scaling, clipping, blending and rendering from
// the other formats.
TRGB RenderOne(const TLMBitmap& b, int x = 0, int y = 0) {
  TLMBitmap view(b.Width(), b.Height(), lm24RGB, 0);
  b.RenderToTLMBitmap(&view);
  return view.Pixels_lm24RGB(x, y);
}

TEST(ChannelOffset, RendersRaisedRedWithoutTouchingSamples) {
  TLMBitmap b(2, 1, lm24RGB);
  b.SetPixels_lm24RGB(0, 0, TRGB{10, 20, 30});
  b.SetPixels_lm24RGB(1, 0, TRGB{10, 20, 230});
  // Cleared so that the check below shows that setting an offset alone marks the bitmap as
  // modified.
  b.SetModified(false);
  b.SetChannelOffset(lmcRed, 40);
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.EnableChannelOffset());
  EXPECT_EQ(b.Pixels_lm24RGB(0, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(RenderOne(b, 0), (TRGB{10, 20, 70}));
  // 230 + 40 = 270, held at 255 instead of wrapping to 14.
  EXPECT_EQ(RenderOne(b, 1), (TRGB{10, 20, 255}));
  b.SetChannelOffset(lmcRed, 0);
  EXPECT_FALSE(b.EnableChannelOffset());
}

struct TAdjustCase {
  const char* name;
  int32_t red, green, blue, contrast;
  // Both are in blue, green, red order, while the offsets above start with red.
  TRGB in, want;
};

class Adjust24 : public ::testing::TestWithParam<TAdjustCase> {};

TEST_P(Adjust24, Renders) {
  const TAdjustCase& c = GetParam();
  // The same numbers must come out whether or not the pixel has a fourth byte.
  for (TLMPixelFormat pf : {lm24RGB, lm32RGB}) {
    TLMBitmap b(1, 1, pf);
    b.SetPixels(0, 0, c.in);
    b.SetChannelOffset(lmcRed, c.red);
    b.SetChannelOffset(lmcGreen, c.green);
    b.SetChannelOffset(lmcBlue, c.blue);
    b.SetContrast(c.contrast);
    EXPECT_EQ(RenderOne(b), c.want) << pf;
  }
}

// Contrast 10 doubles the distance from 128: 200 gives 272, held at 255, and 100 gives 72.
// Contrast -100 shrinks the distance to nothing, so everything becomes 128. The offset comes
// first: red 100 + 10 = 110, then (110 - 128) * 2 + 128 = 92; the other order would give 82.
INSTANTIATE_TEST_SUITE_P(
    Cases, Adjust24,
    ::testing::Values(
        TAdjustCase{"Extremes", -255, 0, 255, 0, TRGB{1, 2, 3}, TRGB{255, 2, 0}},
        TAdjustCase{"ContrastTen", 0, 0, 0, 10, TRGB{200, 100, 128}, TRGB{255, 72, 128}},
        TAdjustCase{"ContrastMinus100", 0, 0, 0, -100, TRGB{0, 77, 255}, TRGB{128, 128, 128}},
        TAdjustCase{"OffsetThenContrast", 10, 0, 0, 10, TRGB{0, 0, 100}, TRGB{0, 0, 92}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ChannelOffset, GrayIgnoresOffsets) {
  TLMBitmap b(1, 1, lm8g, 90);
  b.SetChannelOffset(lmcRed, 100);
  b.SetContrast(10);
  // Contrast is ignored too: applied to 90, it would give 52.
  EXPECT_EQ(RenderOne(b), (TRGB{90, 90, 90}));
}

TEST(ChannelOffset, Rgb48OffsetIsOnWordScale) {
  TLMBitmap b(1, 1, lm48RGB);
  b.SetPixels_lm48RGB(0, 0, TRGB48{0x6400, 0x6400, 0x6400});
  b.SetChannelOffset(lmcRed, 255);
  TRGB p = RenderOne(b);
  EXPECT_EQ(p.r, 0x64 + 0);  // 0x6400 + 255 = 0x64FF
  b.SetChannelOffset(lmcRed, 256);
  // 0x6400 + 256 = 0x6500, the first offset step that shows in the high byte.
  EXPECT_EQ(RenderOne(b).r, 0x65);
  EXPECT_EQ(RenderOne(b).g, 0x64);
}

TEST(ChannelOffset, Rgb48NegativeBeforeShiftRendersBlack) {
  // (0 - 40000 - 32768) * 1 + 32768 < 0: a shift would give garbage.
  EXPECT_EQ(LMAdjustSample16To8(0, -40000, 1.0), 0);
  // 100 - 99 = 1, still within the lowest 8-bit step.
  EXPECT_EQ(LMAdjustSample16To8(100, -99, 1.0), 0);
  EXPECT_EQ(LMAdjustSample16To8(65535, 5000, 1.0), 255);
  TLMBitmap b(1, 1, lm48RGB);
  // TRGB48 lists red first, unlike TRGB, so red is 10 and blue is 65535.
  b.SetPixels_lm48RGB(0, 0, TRGB48{10, 20000, 65535});
  b.SetChannelOffset(lmcRed, -255);
  b.SetContrast(30);  // f = 4 pushes low samples far below zero
  TRGB p = RenderOne(b);
  // (10 - 255 - 32768) * 4 + 32768 = -99284, which must clamp to 0 before it is cut to a byte.
  EXPECT_EQ(p.r, 0);
  EXPECT_EQ(p.b, 255);
}

TEST(DisplayRange, GrayRendersThroughRange) {
  TLMBitmap b(3, 1, lm8g);
  b.SetPixels_lm8(0, 0, 50);
  b.SetPixels_lm8(1, 0, 100);
  b.SetPixels_lm8(2, 0, 200);
  b.SetBlackValue(50);
  b.SetWhiteValue(150);
  EXPECT_EQ(RenderOne(b, 0).g, 0);
  // (100 - 50) * 255 / 100 = 127.5, rounded to 128.
  EXPECT_EQ(RenderOne(b, 1).g, 128);
  EXPECT_EQ(RenderOne(b, 2).g, 255);
  EXPECT_EQ(b.Pixels_lm8(1, 0), 100);  // stored samples unchanged
}

TEST(ColorMap, AppliedLastByGray) {
  TLMBitmap b(1, 1, lm24RGB);
  b.SetPixels_lm24RGB(0, 0, TRGB{0, 0, 100});  // gray 21
  std::vector<TRGB> map(256);
  for (int i = 0; i < 256; ++i) map[static_cast<size_t>(i)] = TRGB{0, static_cast<uint8_t>(i), 0};
  b.AssignColorMap(&map);
  // Red 100 has gray 21, and entry 21 of the map is green 21; the map's colour replaces the
  // pixel's.
  EXPECT_EQ(RenderOne(b), (TRGB{0, 21, 0}));
  std::vector<TRGB> small{TRGB{1, 1, 1}, TRGB{2, 2, 2}, TRGB{3, 3, 3}, TRGB{4, 4, 4}};
  b.AssignColorMap(&small);
  EXPECT_EQ(RenderOne(b), (TRGB{1, 1, 1}));  // trunc(21 / 256 * 4) = 0
  // Passing nullptr takes the map away, and the unchanged samples show again.
  b.AssignColorMap(nullptr);
  EXPECT_EQ(RenderOne(b), (TRGB{0, 0, 100}));
}

TEST(AdjustmentsMask, LimitsOffsets) {
  TLMBitmap b(4, 1, lm24RGB, 0);
  // The mask needs the bitmap's size before pixels are set in it, since SetPixel ignores positions
  // outside.
  b.AdjustmentsMask()->AllocateBits(4, 1);
  b.AdjustmentsMask()->SetPixel(2, 0, 1);
  b.SetChannelOffset(lmcGreen, 50);
  // Pixel 1 is outside the mask and keeps its stored green of 0.
  EXPECT_EQ(RenderOne(b, 1).g, 0);
  EXPECT_EQ(RenderOne(b, 2).g, 50);
}

TEST(ChannelOffset, CopiesCarryAttributes) {
  TLMBitmap b(3, 3, lm48RGB, 0);
  b.SetChannelOffset(lmcBlue, -12);
  b.SetContrast(4);
  TLMBitmap c(b);
  EXPECT_EQ(c.ChannelOffset(lmcBlue), -12);
  EXPECT_TRUE(c.EnableChannelOffset());
  EXPECT_EQ(c.Contrast(), 4);
  TLMBitmap target(2, 2, lm24RGB, 0);
  target.SetMinFileSize(12345);
  target.Assign(&b);
  EXPECT_EQ(target.PixelFormat(), lm48RGB);
  EXPECT_EQ(target.ChannelOffset(lmcBlue), -12);
  // Assign takes over the picture and its display settings, but how the target stores its data
  // stays the target's own.
  EXPECT_EQ(target.MinFileSize(), 12345);
  EXPECT_EQ(target.Location(), lmMemory);
}

// Stands in for a display that shows the bitmap: it counts update calls and can be told to fail.
// The count goes up before the throw, so a failed update is counted as well.
class CountingOwner : public ILMDisplayBinding {
 public:
  TLMBitmap* BoundBitmap() override { return nullptr; }
  void BoundUpdate() override {
    ++updates;
    if (fail) throw std::runtime_error("paint failed");
  }
  int updates = 0;
  bool fail = false;
};

TEST(FixChannelOffset, BakesOffsetsAndLooksTheSame) {
  TLMBitmap b(16, 9, lm24RGB);
  FillPattern(b, 3);
  b.SetChannelOffset(lmcRed, 10);
  b.SetChannelOffset(lmcBlue, -10);
  // Rendered before and after the offsets are written into the samples; the two must match byte
  // for byte.
  TLMBitmap before(16, 9, lm24RGB, 0), after(16, 9, lm24RGB, 0);
  b.RenderToTLMBitmap(&before);
  TRGB old = b.Pixels_lm24RGB(4, 4);
  CountingOwner owner;
  owner.fail = true;  // the owner's failure does not escape
  b.SetOwner(&owner);
  b.FixChannelOffset();
  // Two channels were changed, but the owner is told once.
  EXPECT_EQ(owner.updates, 1);
  EXPECT_EQ(b.ChannelOffset(lmcRed), 0);
  EXPECT_FALSE(b.EnableChannelOffset());
  TRGB now = b.Pixels_lm24RGB(4, 4);
  // The samples now hold the clamped sum, so values cut off at 0 or 255 cannot be regained by an
  // opposite offset.
  EXPECT_EQ(now.r, ClampByte(old.r + 10));
  EXPECT_EQ(now.b, ClampByte(old.b - 10));
  b.RenderToTLMBitmap(&after);
  EXPECT_EQ(Digest(before), Digest(after));
}

TEST(FixContrast, BakesContrast) {
  TLMBitmap b(2, 1, lm24RGB);
  b.SetPixels_lm24RGB(0, 0, TRGB{100, 200, 128});
  b.SetContrast(10);
  TRGB shown = RenderOne(b);
  b.FixContrast();
  // Contrast must go back to 0, or rendering would apply it again to samples that already contain
  // it.
  EXPECT_EQ(b.Contrast(), 0);
  EXPECT_EQ(b.Pixels_lm24RGB(0, 0), (TRGB{72, 255, 128}));
  EXPECT_EQ(RenderOne(b), shown);
  TLMBitmap d(1, 1, lm48RGB);
  d.SetPixels_lm48RGB(0, 0, TRGB48{32768 + 1000, 100, 65535});
  d.SetContrast(10);
  d.FixContrast();
  // 16-bit samples turn about 32768: a distance of 1000 becomes 2000, while 100 falls below 0 and
  // is held there.
  EXPECT_EQ(d.Pixels_lm48RGB(0, 0), (TRGB48{32768 + 2000, 0, 65535}));
}

TEST(Render, ScalesByColumnAndRowMapsAndHonoursClip) {
  TLMBitmap b(8, 8, lm24RGB);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      b.SetPixels_lm24RGB(x, y, TRGB{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 0});
  TLMBitmap view(10, 10, lm24RGB, static_cast<double>(clWhite));
  // 25 %: every fourth column and row.
  b.RenderToTLMBitmapEx(&view, 1, 1, 2, 2, 0, 0, 8, 8);
  EXPECT_EQ(view.Pixels_lm24RGB(1, 1), (TRGB{0, 0, 0}));
  // Column 2 of the view is the second one drawn, so it shows source column 4.
  EXPECT_EQ(view.Pixels_lm24RGB(2, 2), (TRGB{4, 4, 0}));
  EXPECT_EQ(view.Pixels_lm24RGB(3, 3), (TRGB{255, 255, 255}));
  // Zoom in 2x with a clip: only the clip is painted.
  TLMBitmap zoom(16, 16, lm24RGB, static_cast<double>(clWhite));
  // Left, top, right, bottom, with right and bottom excluded: columns 4 to 7 and rows 6 to 9.
  TLMRect clip{4, 6, 8, 10};
  b.RenderToTLMBitmapEx(&zoom, 0, 0, 16, 16, 0, 0, 8, 8, false, 1.0, &clip);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) {
      bool inside = x >= 4 && x < 8 && y >= 6 && y < 10;
      // At twofold zoom, view pixel x shows source pixel x / 2, counted from the full rectangle
      // and not from the clip's corner.
      TRGB want = inside ? TRGB{static_cast<uint8_t>(x / 2), static_cast<uint8_t>(y / 2), 0}
                         : TRGB{255, 255, 255};
      EXPECT_EQ(zoom.Pixels_lm24RGB(x, y), want) << x << "," << y;
    }
  // A source rectangle beyond the picture paints only where there are pixels.
  TLMBitmap part(4, 4, lm24RGB, static_cast<double>(clWhite));
  b.RenderToTLMBitmapEx(&part, 0, 0, 4, 4, 6, 6, 4, 4);
  // The source starts at 6, so view pixel 1 shows source pixel 7, the last one; view pixel 2 would
  // need 8 and stays white.
  EXPECT_EQ(part.Pixels_lm24RGB(1, 1), (TRGB{7, 7, 0}));
  EXPECT_EQ(part.Pixels_lm24RGB(2, 2), (TRGB{255, 255, 255}));
}

TEST(Render, BlendsWithAlphaAndOpacity) {
  TLMBitmap b(1, 1, lm24RGB, static_cast<double>(clBlack), 0);
  b.SetAlpha(0, 0, 255);
  TLMBitmap view(1, 1, lm24RGB, static_cast<double>(clWhite));
  b.RenderToTLMBitmapEx(&view, 0, 0, 1, 1, 0, 0, 1, 1, true, 0.5);
  // Opaque black at half opacity over white is 127.5, so either way of rounding is accepted.
  EXPECT_NEAR(view.Pixels_lm24RGB(0, 0).g, 127, 1);
  b.SetAlpha(0, 0, 0);
  TLMBitmap clear(1, 1, lm24RGB, static_cast<double>(clWhite));
  b.RenderToTLMBitmapEx(&clear, 0, 0, 1, 1, 0, 0, 1, 1, true);
  // Alpha 0 must leave the view as it was, even at full opacity.
  EXPECT_EQ(clear.Pixels_lm24RGB(0, 0), (TRGB{255, 255, 255}));
}

TEST(Render, EveryFormatRendersItsColour) {
  TLMBitmap src(3, 2, lm24RGB);
  src.Fill(0x405060);
  for (int f = 1; f < kLMPixelFormatCount; ++f) {
    auto pf = static_cast<TLMPixelFormat>(f);
    TLMBitmap b(src);
    b.SetPixelFormat(pf);
    TLMBitmap view(3, 2, lm32RGB, 0);
    b.RenderToTLMBitmap(&view);
    // Read from b after its conversion, so colour that the format cannot hold is not counted
    // against the renderer.
    TRGB want = b.Pixels(1, 1);
    TRGBA got = view.Pixels_lm32RGB(1, 1);
    // Puts the 32-bit pixel into TRGB's order and leaves out its alpha.
    EXPECT_EQ((TRGB{got.b, got.g, got.r}), want) << f;
  }
}

}  // namespace

namespace {

TEST(Render, FullSizeWithoutAdjustmentsCopiesPixels) {
  TLMBitmap b(31, 9, lm24RGB);
  FillPattern(b, 11);
  TLMBitmap view(31, 9, lm24RGB, 0);
  b.RenderToTLMBitmap(&view);
  // With equal formats, full size and no adjustments, the rendering must be an exact copy.
  EXPECT_EQ(Digest(view), Digest(b));
  TLMBitmap wide(31, 9, lm32RGB, 0);
  b.RenderToTLMBitmap(&wide);
  // Brought back to lm24RGB so that the two digests are taken over the same pixel layout.
  wide.SetPixelFormat(lm24RGB);
  EXPECT_EQ(Digest(wide), Digest(b));
}

}  // namespace
