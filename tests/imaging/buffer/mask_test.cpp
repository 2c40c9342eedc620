// TLMMask: bounding box, pixel access and copying through the mask.
#include <gtest/gtest.h>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmmask.h"

namespace {

// Sets mask pixels at one or eight bits and checks the bounding box kept beside them, the row
// layout in memory and the copying of pictures through the mask. The box X1..X2, Y1..Y2 is
// inclusive and follows SetPixel and Fill; SyncRect brings it in line after pixels are cleared.
// CopyLMBitmap then uses the mask values either to select pixels or to blend source into
// destination.
TEST(Mask, NewMaskIsEmptyAndSetPixelGrowsBox) {
  TLMMask m;
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_FALSE(m.IsPointInside(0, 0));  // never allocated
  m.AllocateBits(20, 20);
  EXPECT_FALSE(m.HasBits());
  EXPECT_FALSE(m.IsPointInside(5, 7));
  m.SetPixel(5, 7, 1);
  EXPECT_FALSE(m.IsEmpty());
  EXPECT_EQ(m.X1(), 5);
  EXPECT_EQ(m.Y1(), 7);
  EXPECT_EQ(m.X2(), 5);
  EXPECT_EQ(m.Y2(), 7);
  EXPECT_TRUE(m.IsPointInside(5, 7));
  m.SetPixel(9, 3, 1);
  EXPECT_EQ(m.X2(), 9);
  EXPECT_EQ(m.Y1(), 3);
  m.SetPixel(5, 7, 0);
  m.SetPixel(9, 3, 0);
  m.SyncRect();
  EXPECT_TRUE(m.IsEmpty());
  m.SetPixel(-1, 3, 1);
  m.SetPixel(20, 3, 1);
  EXPECT_TRUE(m.IsEmpty());
  EXPECT_EQ(m.GetPixel(100, 100), 0);
}

TEST(Mask, RowsAreBottomUpAndBitsMsbFirst) {
  TLMMask m;
  m.AllocateBits(16, 4);
  m.SetPixel(1, 0, 1);
  // The leftmost pixel is bit 0x80, so x = 1 is 0x40.
  EXPECT_EQ(m.GetScanline(0)[0], 0x40);
  // Row 0 is last in memory, three row lengths after row 3, so code that walks the rows must not
  // assume top-down order.
  EXPECT_EQ(m.GetScanline(0), m.GetScanline(3) + 3 * m.RowLen());
  // 16 one-bit pixels need 2 bytes; the row is padded to 4.
  EXPECT_EQ(m.RowLen(), 4);
}

TEST(Mask, FillSetsBoxAndFull) {
  TLMMask m;
  m.AllocateBits(8, 6, true, -1, 8);
  m.Fill(255);
  EXPECT_TRUE(m.Full());
  EXPECT_EQ(m.X2(), 7);
  EXPECT_EQ(m.Y2(), 5);
  // An even 128 covers the whole area but is not Full, which needs 255 throughout.
  m.Fill(128);
  EXPECT_FALSE(m.Full());
  m.Fill(0);
  EXPECT_TRUE(m.IsEmpty());
}

TEST(Mask, OneBitCopyMovesSourceIntoRectangle) {
  TLMMask m;
  m.AllocateBits(100, 100);
  for (int y = 20; y <= 59; ++y)
    for (int x = 10; x <= 49; ++x) m.SetPixel(x, y, 1);
  TLMBitmap src(40, 40, lm24RGB, static_cast<double>(clRed));
  src.SetPixels_lm24RGB(0, 0, TRGB{1, 2, 3});
  TLMBitmap dst(100, 100, lm24RGB, static_cast<double>(clBlack));
  // The source is as large as the mask's box, 40 by 40, so its pixel (0, 0) lands on the box
  // corner (10, 20).
  m.CopyLMBitmap(&dst, &src, false, true, false);
  EXPECT_EQ(dst.Pixels_lm24RGB(10, 20), (TRGB{1, 2, 3}));
  EXPECT_EQ(dst.Pixels_lm24RGB(49, 59), (TRGB{0, 0, 255}));
  // Tries the pixels just outside the box's edges, where an error of one would paint.
  for (auto [x, y] : {std::pair{9, 20}, {50, 20}, {10, 19}, {10, 60}, {0, 0}, {99, 99}})
    EXPECT_EQ(dst.Pixels_lm24RGB(x, y), (TRGB{0, 0, 0})) << x << "," << y;
}

TEST(Mask, EightBitBlendFloors) {
  TLMMask m;
  m.AllocateBits(2, 1, true, -1, 8);
  m.SetPixel(0, 0, 128);
  m.SetPixel(1, 0, 255);
  TLMBitmap src(2, 1, lm24RGB, static_cast<double>(clWhite));
  TLMBitmap dst(2, 1, lm24RGB, static_cast<double>(clBlack));
  m.CopyLMBitmap(&dst, &src, false, false, false);
  // 255 * 128 / 256 = 127.5, floored to 127.
  EXPECT_EQ(dst.Pixels_lm24RGB(0, 0), (TRGB{127, 127, 127}));
  EXPECT_EQ(dst.Pixels_lm24RGB(1, 0), (TRGB{254, 254, 254}));  // 255 * 255 / 256, floored
  // Blending towards a darker source floors too.
  TLMBitmap white(2, 1, lm24RGB, static_cast<double>(clWhite));
  TLMBitmap black(2, 1, lm24RGB, static_cast<double>(clBlack));
  m.CopyLMBitmap(&white, &black, false, false, false);
  // -127.5 floors to -128, giving 127; cutting towards zero would give 128.
  EXPECT_EQ(white.Pixels_lm24RGB(0, 0).r, 127);  // 255 + floor(-255 * 128 / 256)
  TLMBitmap g1(2, 1, lm8g, 0), g2(2, 1, lm8g, 200);
  m.CopyLMBitmap(&g1, &g2, false, false, false);
  EXPECT_EQ(g1.Pixels_lm8(0, 0), 100);
}

TEST(Mask, CopiesAlphaWhenAsked) {
  TLMMask m;
  m.AllocateBits(3, 3);
  m.SetPixel(1, 1, 1);
  TLMBitmap src(3, 3, lm24RGB, 0, 40);
  TLMBitmap dst(3, 3, lm24RGB, 0);
  m.CopyLMBitmap(&dst, &src, false, false, true);
  EXPECT_EQ(dst.Alpha(1, 1), 40);
  // The destination had no alpha, so pixels outside the mask must read as opaque.
  EXPECT_EQ(dst.Alpha(0, 0), 255);
}

TEST(Mask, OversizedAllocationFails) {
  TLMMask m;
  // The failed call returns false and leaves the mask without a size.
  EXPECT_FALSE(m.AllocateBits(2147483647, 2147483647, true, -1, 8));
  EXPECT_EQ(m.Width(), 0);
}

}  // namespace
