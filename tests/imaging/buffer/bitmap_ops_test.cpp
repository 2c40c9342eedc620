// Copying, resizing, alpha handling and notification of TLMBitmap.
#include <gtest/gtest.h>

#include <functional>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbitmap.h"

namespace {

// Exercises TLMBitmap on pictures of a few pixels, whose expected values can be worked out by
// hand: assignment, resizing, moving and saving an image, change notification, foreign memory,
// alpha and fills. Each test builds its own bitmaps and shares no state with the others, so they
// can run in any order. Pictures are set up through a constructor, changed by one operation and
// then read back pixel by pixel or through Digest. Expected colours are TRGB values in b, g, r
// order, while colour numbers hold red in the low byte, so clRed reads back as 0, 0, 255.
class TestParams : public TLMBitmapParams {
 public:
  explicit TestParams(int v) : value(v) {}
  std::unique_ptr<TLMBitmapParams> Clone() const override {
    return std::make_unique<TestParams>(value);
  }
  std::string ParamsFileName() const override { return "shot.jpg"; }
  int32_t ParamsFileType() const override { return 3; }
  int value;
};

TEST(Assign, CopiesPixelsAlphaPaletteAndParams) {
  // The fill value 3 is a palette index here, so each pixel reads as whatever entry 3 holds, which
  // the next line sets to 1, 2, 3.
  TLMBitmap src(9, 5, lm8p, 3, 77);
  src.SetPalette(3, TRGB{1, 2, 3});
  src.SetParamsPtr(std::make_unique<TestParams>(42));
  TLMBitmap dst(2, 2, lm24RGB, 0);
  // The target starts with another size and format and without alpha, so Assign has to rebuild it
  // and not just copy bytes.
  dst.Assign(&src);
  EXPECT_EQ(dst.PixelFormat(), lm8p);
  EXPECT_EQ(dst.Width(), 9);
  EXPECT_EQ(dst.Pixels(4, 4), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.Alpha(8, 4), 77);
  ASSERT_NE(dst.ParamsPtr(), nullptr);
  EXPECT_EQ(static_cast<TestParams*>(dst.ParamsPtr())->value, 42);
  // The target must own a separate object made by Clone. Sharing the pointer would tie the two
  // bitmaps' lifetimes together.
  EXPECT_NE(dst.ParamsPtr(), src.ParamsPtr());
  EXPECT_EQ(dst.Filename(), "shot.jpg");
  EXPECT_EQ(dst.FileType(), 3);

  TLMBitmap noParams;
  // With false the params are left out, and the file name and type fall back to empty and 0
  // because they are read from the params object.
  noParams.AssignEx(&src, false);
  EXPECT_EQ(noParams.ParamsPtr(), nullptr);
  EXPECT_EQ(noParams.Filename(), "");
  EXPECT_EQ(noParams.FileType(), 0);
  src.SetParamsEnabled(false);
  TLMBitmap disabled(src);
  EXPECT_EQ(disabled.ParamsPtr(), nullptr);

  // A source without alpha removes the target's channel.
  TLMBitmap plain(3, 3, lm24RGB, 0);
  dst.Assign(&plain);
  EXPECT_EQ(dst.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(disabled.Modified());  // constructors end unmodified
}

TEST(Assign, EmptySourceEmptiesTarget) {
  TLMBitmap dst(4, 4, lm24RGB, 0);
  TLMBitmap empty;
  dst.Assign(&empty);
  EXPECT_TRUE(dst.IsEmpty());
}

TEST(AssignImage, LeavesDisplayAttributes) {
  TLMBitmap src(4, 4, lm24RGB, 0x102030);
  src.SetChannelOffset(lmcRed, 9);
  TLMBitmap dst;
  // Digest reads the raw rows, so equal digests show that the pixels came over while the channel
  // offset of 9 stayed behind.
  dst.AssignImage(&src);
  EXPECT_EQ(dst.ChannelOffset(lmcRed), 0);
  EXPECT_EQ(Digest(dst), Digest(src));
}

TEST(SizeSetters, LargerWidthKeepsPixelsFromTopLeft) {
  TLMBitmap b(5, 4, lm24RGB);
  FillPattern(b);
  TLMBitmap old(b);
  // Only the old 5 x 4 area is compared afterwards; what the new columns and rows contain is not
  // promised here.
  b.SetWidth(9);
  b.SetHeight(6);
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.Height(), 6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_lm24RGB(x, y), old.Pixels_lm24RGB(x, y));
  // Shrinking cuts rows off the bottom, so row 1 is now the last one and must still hold its old
  // pixels.
  b.SetHeight(2);
  EXPECT_EQ(b.Pixels_lm24RGB(4, 1), old.Pixels_lm24RGB(4, 1));
  b.Clear();
  EXPECT_TRUE(b.IsEmpty());
}

TEST(SizeSetters, AlphaChannelFollows) {
  TLMBitmap b(3, 3, lm24RGB, 0, 10);
  // The alpha channel is a bitmap of its own and has to be resized along with its owner, keeping
  // the old values at their places.
  b.SetWidth(6);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->Width(), 6);
  EXPECT_EQ(b.Alpha(2, 2), 10);
}

TEST(Resize, PlacesOldPictureByAlignmentAndBack) {
  const int W = 12, H = 7;
  TLMBitmap b(W, H, lm24RGB);
  FillPattern(b);
  TLMBitmap old(b);
  // Growing 12 x 7 to 20 x 15 with right and top alignment shifts the old picture by 8 columns and
  // 0 rows. The background 0.5 is cut to 0, which is black, and an alpha of 255 creates no
  // channel.
  b.Resize(W + 8, H + 8, 0.5, 255, lmhRight, lmvTop);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  for (int y = 0; y < H + 8; ++y)
    for (int x = 0; x < W + 8; ++x) {
      bool old_area = x >= 8 && y < H;
      TRGB want = old_area ? old.Pixels_lm24RGB(x - 8, y) : TRGB{0, 0, 0};
      ASSERT_EQ(b.Pixels_lm24RGB(x, y), want) << x << "," << y;
    }
  // Shrinking with the same alignment crops exactly the columns and rows that were added, so the
  // round trip loses nothing.
  b.Resize(W, H, 0, 255, lmhRight, lmvTop);
  EXPECT_EQ(Digest(b), Digest(old));
}

TEST(Resize, CenterAndBottomWithTransparentBackground) {
  TLMBitmap b(2, 2, lm24RGB, static_cast<double>(clRed));
  // The 2 x 2 picture lands at x = (6 - 2) / 2 = 2 and y = 4 - 2 = 2. The clNone background brings
  // an alpha channel into being: 255 over the old pixels, 0 over the added ones.
  b.Resize(6, 4, static_cast<double>(clNone), 255, lmhCenter, lmvBottom);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels_lm24RGB(2, 2), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.Alpha(2, 2), 255);
  EXPECT_EQ(b.Alpha(0, 0), 0);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  // A negative size throws here, whereas Allocate reports one by returning false.
  EXPECT_THROW(b.Resize(-1, 3), ELMException);
  try {
    b.Resize(3, -1);
  } catch (const ELMException& e) {
    EXPECT_STREQ(e.what(), "Invalid size");
  }
}

TEST(SwitchTo, MovesImageAndLeavesEmpty) {
  TLMBitmap a(4, 3, lm16g, 500, 20);
  a.SetOrigin(lmboTOPLEFT);
  a.SetOrigin(lmboBOTTOMLEFT);
  TLMBitmap b(1, 1, lm8g, 0);
  // The target's own 1 x 1 image is replaced. The source loses pixels, alpha and even its format,
  // unlike FreeImage, which keeps the format.
  a.SwitchTo(&b);
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.PixelFormat(), lmNull);
  EXPECT_EQ(a.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.PixelFormat(), lm16g);
  EXPECT_EQ(b.Pixels_lm16g(3, 2), 500);
  EXPECT_EQ(b.Alpha(0, 0), 20);
}

TEST(SaveState, RestoreBringsBackImage) {
  TLMBitmap b(3, 3, lm24RGB, static_cast<double>(clRed));
  b.SaveState();
  EXPECT_EQ(b.Pixels_lm24RGB(1, 1), (TRGB{0, 0, 255}));  // a copy stays in place
  b.Fill(static_cast<double>(clBlue));
  // Restoring also takes the state off the stack, so the count is back at 0.
  b.RestoreState();
  EXPECT_EQ(b.Pixels_lm24RGB(1, 1), (TRGB{0, 0, 255}));
  EXPECT_EQ(b.SavedStateCount(), 0);
}

TEST(Notification, ChangedRaisesEventAndModified) {
  TLMBitmap b;
  int calls = 0;
  TLMBitmap* seen = nullptr;
  b.OnChanged = [&](TLMBitmap* s) {
    ++calls;
    seen = s;
  };
  b.Allocate(2, 2, lm8g);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(seen, &b);
  // Clearing the flag is not a change of the image and must not reach the listener.
  b.SetModified(false);
  EXPECT_FALSE(b.Modified());
  EXPECT_EQ(calls, 1);
  b.SetWidth(5);  // rebuilding keeps the listener
  b.SetPixelFormat(lm24RGB);
  // The two rebuilds above have already raised the count, so only the difference made by Changed
  // is compared.
  int before = calls;
  b.Changed();
  EXPECT_EQ(calls, before + 1);
  EXPECT_TRUE(b.Modified());
  EXPECT_TRUE(b.ModifiedUpdateLayer());
}

TEST(Notification, RebuildingOperationsNotifyOnce) {
  // An alpha channel is present so that its rebuilding along with the picture is covered too; it
  // must not add a second notification.
  TLMBitmap b(4, 4, lm24RGB, 0, 100);
  int calls = 0;
  b.OnChanged = [&](TLMBitmap*) { ++calls; };
  // The operations run in this order on the same bitmap, each starting from the result of the one
  // before. The checks after the loop rely on that: width 9 comes from Resize and lm48RGB from the
  // earlier SetPixelFormat.
  const std::pair<const char*, std::function<void()>> ops[] = {
      {"SetWidth", [&] { b.SetWidth(6); }},
      {"SetHeight", [&] { b.SetHeight(2); }},
      {"SetPixelFormat", [&] { b.SetPixelFormat(lm48RGB); }},
      {"SetBitAlignment", [&] { b.SetBitAlignment(8); }},
      {"Resize", [&] { b.Resize(9, 9, 0, 0, lmhCenter, lmvCenter); }},
  };
  for (const auto& [name, op] : ops) {
    calls = 0;
    op();
    EXPECT_EQ(calls, 1) << name;
  }
  EXPECT_EQ(b.Width(), 9);
  EXPECT_EQ(b.PixelFormat(), lm48RGB);
}

TEST(EncapsulateMemory, ViewsForeignRowsTopDown) {
  // Three 8-bit pixels take 24 bits, padded to 32, so a row is 4 bytes long.
  std::vector<uint8_t> mem(4 * 3, 0);
  mem[4 * 1 + 2] = 99;  // row 1, column 2
  TLMBitmap b;
  ASSERT_TRUE(b.EncapsulateMemory(mem.data(), 3, 3, lm8g, lmboTOPLEFT));
  EXPECT_TRUE(b.EncapsulatedFromMemory());
  EXPECT_EQ(b.Pixels_lm8(2, 1), 99);
  // Writes go straight into the caller's buffer: row 2 starts at byte 2 * 4 = 8.
  b.SetPixels_lm8(0, 2, 5);
  EXPECT_EQ(mem[8], 5);
  b.FreeImage();  // the memory is not ours to free
  EXPECT_EQ(mem[8], 5);
}

TEST(CopyRectTo, ClipsAndCopiesAlpha) {
  TLMBitmap src(6, 6, lm24RGB, static_cast<double>(clRed), 30);
  TLMBitmap dst(4, 4, lm24RGB, 0);
  // The 10 x 10 request is clipped on both sides. The source has 6 - 4 = 2 pixels left and the
  // target 4 - 1 = 3, so 2 x 2 pixels arrive at columns and rows 1 to 2.
  src.CopyRectTo(&dst, 4, 4, 1, 1, 10, 10, true);
  EXPECT_EQ(dst.Pixels_lm24RGB(1, 1), (TRGB{0, 0, 255}));
  EXPECT_EQ(dst.Pixels_lm24RGB(2, 2), (TRGB{0, 0, 255}));
  EXPECT_EQ(dst.Pixels_lm24RGB(3, 3), (TRGB{0, 0, 0}));
  EXPECT_EQ(dst.Alpha(1, 1), 30);
  // The target had no channel before; the one made for the copy is opaque wherever nothing was
  // copied.
  EXPECT_EQ(dst.Alpha(0, 0), 255);
  TLMBitmap untouched(2, 2, lm24RGB, 0);
  src.CopyRectTo(&untouched, 0, 0, 0, 0, 0, 5);
  EXPECT_EQ(untouched.Pixels_lm24RGB(0, 0), (TRGB{0, 0, 0}));
}

TEST(AlphaChannel, MergeBlendsWithBackground) {
  TLMBitmap b(1, 1, lm24RGB, static_cast<double>(clWhite), 128);
  b.RemoveAlphaChannel(true, clBlack);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels_lm24RGB(0, 0), (TRGB{127, 127, 127}));  // floor(255 * 128 / 256)
  // The difference is negative here, so rounding down matters: -127.5 becomes -128 and gives 127,
  // where cutting towards zero would give 128.
  TLMBitmap d(1, 1, lm24RGB, static_cast<double>(clBlack), 128);
  d.RemoveAlphaChannel(true, clWhite);
  EXPECT_EQ(d.Pixels_lm24RGB(0, 0).r, 127);  // 255 + floor(-255 * 128 / 256)
}

TEST(AlphaChannel, ReadingPropertyCreatesOpaqueChannel) {
  TLMBitmap b(3, 2, lm24RGB, 0);
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  // AlphaChannelOpt only looks, while AlphaChannel creates the channel on demand, so the check for
  // null has to come first.
  TLMBitmap* a = b.AlphaChannel();
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->IsAlpha());
  EXPECT_EQ(a->AlphaChannel(), nullptr);  // no channel of its own
  EXPECT_TRUE(a->SyncFull());
  // One value below 255 has to turn Full off by itself, with no SyncFull in between.
  a->SetPixels_lm8(0, 0, 3);
  EXPECT_FALSE(a->Full());
  auto detached = b.DetachAlphaChannel();
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(detached->Pixels_lm8(0, 0), 3);
}

struct TFillCase {
  TLMPixelFormat pf;
  double value;
  TRGB want;
  bool full;
};

class FillRule : public ::testing::TestWithParam<TFillCase> {};

TEST_P(FillRule, ValueByFormat) {
  const TFillCase& c = GetParam();
  TLMBitmap b(3, 2, c.pf);
  b.Fill(c.value);
  EXPECT_EQ(b.Pixels(2, 1), c.want);
  EXPECT_EQ(b.Full(), c.full);
}

// Grey formats take the value as a level, colour formats as a colour number. Fractions are
// dropped, so 100.9 gives 100 and 0.5 gives black, and an lm16g level of 65535 reads as 255
// through Pixels.
INSTANTIATE_TEST_SUITE_P(Formats, FillRule,
                         ::testing::Values(TFillCase{lm1g, 1, TRGB{255, 255, 255}, true},
                                           TFillCase{lm1g, 0, TRGB{0, 0, 0}, false},
                                           TFillCase{lm8g, 255, TRGB{255, 255, 255}, true},
                                           TFillCase{lm8g, 100.9, TRGB{100, 100, 100}, false},
                                           TFillCase{lm16g, 65535, TRGB{255, 255, 255}, true},
                                           TFillCase{lm24RGB, 0x0000FF, TRGB{0, 0, 255}, false},
                                           TFillCase{lm24RGB, 0.5, TRGB{0, 0, 0}, false},
                                           TFillCase{lm24RGB, clWindow, TRGB{255, 255, 255}, true},
                                           TFillCase{lm48RGB, 0x00FF00, TRGB{0, 255, 0}, false},
                                           TFillCase{lm32RGB, 0xFFFFFF, TRGB{255, 255, 255},
                                                     true}));

TEST(FillRect, ClipsAndSetsBits) {
  TLMBitmap b(10, 3, lm1g, 0);
  // Both corners belong to the rectangle. Columns -5 to 3 are clipped to 0 to 3, so four bits of
  // the first byte in row 1 change and the other six pixels stay clear.
  b.FillRect(-5, 1, 3, 1, 1);
  for (int x = 0; x < 10; ++x) EXPECT_EQ(b.Pixels_lm1g(x, 1), x <= 3) << x;
  EXPECT_FALSE(b.Pixels_lm1g(0, 0));
  b.FillRect(20, 20, 30, 30, 1);  // outside: nothing
}

TEST(MoveRegion, PaintsUncoveredPart) {
  TLMBitmap b(6, 1, lm8g);
  for (int x = 0; x < 6; ++x) b.SetPixels_lm8(x, 0, static_cast<uint8_t>(10 + x));
  // Pixels 0 to 2 move to 2 to 4, and the two areas overlap at 2. A plain left-to-right copy would
  // overwrite pixel 2 before reading it and leave 10 instead of 12 at position 4. Pixels 0 and 1
  // take the background, and 5 is untouched.
  b.MoveRegion(0, 0, 2, 0, 2, 0, 0);
  const uint8_t want[6] = {0, 0, 10, 11, 12, 15};
  for (int x = 0; x < 6; ++x) EXPECT_EQ(b.Pixels_lm8(x, 0), want[x]) << x;
}

}  // namespace
