// Turning a loaded picture upright by its orientation tag: every tag, every
// pixel format (1-bit to 48-bit, palette), with the alpha channel, against
// index arithmetic on the stored picture.
#include "imaging/proc/upright.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "tests/imaging/upright_map.h"

namespace {

// Fills a small picture with noise, has LMTurnUpright turn a copy of it for each orientation, and
// looks up every pixel of the result in the unturned picture through OrientedSource. Noise depends
// on its index alone, so a failure repeats on the next run. PixelsEqual covers the colours; alpha
// is set and compared by calls of its own.
uint8_t Noise(uint32_t i) {
  i ^= i >> 15;
  i *= 0x2c1b3c6dU;
  i ^= i >> 12;
  i *= 0x297a2d39U;
  return uint8_t(i ^ (i >> 15));
}

// Pixels of a 1-bit picture share bytes and go through the accessor; others are whole bytes, so x
// = 2 in lm24RGB starts at byte 6.
bool PixelsEqual(const TLMBitmap& a, int ax, int ay, const TLMBitmap& b, int bx, int by) {
  if (a.BitCount() == 1) return a.Pixels_lm1g(ax, ay) == b.Pixels_lm1g(bx, by);
  const int n = a.BitCount() / 8;
  return std::memcmp(a.Scanline(ay) + ax * n, b.Scanline(by) + bx * n, size_t(n)) == 0;
}

struct TCase {
  TLMPixelFormat format;
  bool alpha;
};

}  // namespace

TEST(Upright, EveryOrientationMovesEveryPixelWhereTheTagSays) {
  const TCase cases[] = {{lm1g, false},    {lm8p, false},    {lm8g, false},
                         {lm16g, false},   {lm24RGB, false}, {lm24RGB, true},
                         {lm32RGB, false}, {lm48RGB, false}, {lm48RGB, true}};
  constexpr int w = 13, h = 6;  // no symmetry to hide a wrong move
  for (const TCase& c : cases) {
    // 0 and 9 are no valid tags: OrientedSource leaves their coordinates alone, so the turn must
    // succeed and move nothing.
    for (int o = 0; o <= 9; ++o) {
      SCOPED_TRACE("format " + std::to_string(c.format) + (c.alpha ? " with alpha" : "") +
                   ", orientation " + std::to_string(o));
      TLMBitmap stored;
      ASSERT_TRUE(stored.Allocate(w, h, c.format));
      const int rowBytes = (w * stored.BitCount() + 7) / 8;
      // The widest row, 13 pixels of 48 bits, has 78 bytes, so a stride of 131 gives each byte its
      // own seed.
      for (int y = 0; y < h; ++y)
        for (int i = 0; i < rowBytes; ++i) stored.Scanline(y)[i] = Noise(uint32_t(y * 131 + i));
      if (c.format == lm8p)
        for (int i = 0; i < 256; ++i)
          stored.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 3)});
      if (c.alpha)
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) stored.SetAlpha(x, y, Noise(uint32_t(7000 + y * w + x)));
      TLMBitmap turned;
      turned.Assign(&stored);
      ASSERT_TRUE(LMTurnUpright(turned, o));
      const bool swaps = o >= 5 && o <= 8;
      ASSERT_EQ(turned.Width(), swaps ? h : w);
      ASSERT_EQ(turned.Height(), swaps ? w : h);
      ASSERT_EQ(turned.PixelFormat(), c.format);
      ASSERT_EQ(turned.HasAlphaChannel(false), c.alpha);
      for (int Y = 0; Y < turned.Height(); ++Y) {
        for (int X = 0; X < turned.Width(); ++X) {
          int x, y;
          // With orientation 6 the upright picture is 6 x 13, and its pixel (5, 0) comes from
          // stored (0, 0).
          OrientedSource(o, w, h, X, Y, x, y);
          ASSERT_TRUE(PixelsEqual(turned, X, Y, stored, x, y)) << X << "," << Y;
          if (c.alpha) {
            ASSERT_EQ(turned.Alpha(X, Y), stored.Alpha(x, y)) << X << "," << Y;
          }
        }
      }
      if (c.format == lm8p) {
        EXPECT_EQ(turned.GetPalette(77).g, 255 - 77);
      }
    }
  }
}
