// The content checks writers choose their depth by.
#include "imaging/io/codec_convert.h"

#include <cstring>

namespace {

bool BlackOrWhite(TRGB c) {
  return (c.r == 0 && c.g == 0 && c.b == 0) || (c.r == 255 && c.g == 255 && c.b == 255);
}

}  // namespace

bool LMIsBlackAndWhite(const TLMBitmap& bmp) {
  const int32_t w = bmp.Width(), h = bmp.Height();
  switch (bmp.PixelFormat()) {
    case lm1g: return true;
    case lm8p: {
      bool used[256] = {};
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bmp.GetRow(y);
        for (int32_t x = 0; x < w; ++x) used[row[x]] = true;
        bmp.FreeRow(y);
      }
      for (int i = 0; i < 256; ++i)
        if (used[i] && !BlackOrWhite(bmp.GetPalette(i))) return false;
      return true;
    }
    case lm8g:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bmp.GetRow(y);
        bool ok = true;
        for (int32_t x = 0; x < w && ok; ++x) ok = row[x] == 0 || row[x] == 255;
        bmp.FreeRow(y);
        if (!ok) return false;
      }
      return true;
    case lm24RGB:
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = bmp.GetRow(y);
        bool ok = true;
        for (int32_t x = 0; x < w && ok; ++x) {
          TRGB c;
          std::memcpy(&c, row + size_t(x) * 3, 3);
          ok = BlackOrWhite(c);
        }
        bmp.FreeRow(y);
        if (!ok) return false;
      }
      return true;
    default: return false;  // deeper formats: never reduced to one bit unasked
  }
}

bool LMHasPartialAlpha(const TLMBitmap& alpha) {
  if (alpha.Full()) return false;
  const int32_t w = alpha.Width(), h = alpha.Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = alpha.GetRow(y);
    bool partial = false;
    for (int32_t x = 0; x < w && !partial; ++x) partial = row[x] != 0 && row[x] != 255;
    alpha.FreeRow(y);
    if (partial) return true;
  }
  return false;
}

bool LMIsGreyColour(const TLMBitmap& bmp) {
  const TLMPixelFormat pf = bmp.PixelFormat();
  if (pf != lm24RGB && pf != lm48RGB) return false;
  const int32_t w = bmp.Width(), h = bmp.Height();
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* row = bmp.GetRow(y);
    bool grey = true;
    if (pf == lm24RGB) {
      for (int32_t x = 0; x < w && grey; ++x) {
        const uint8_t* p = row + size_t(x) * 3;
        grey = p[0] == p[1] && p[1] == p[2];
      }
    } else {
      for (int32_t x = 0; x < w && grey; ++x) {
        uint16_t p[3];
        std::memcpy(p, row + size_t(x) * 6, 6);
        grey = p[0] == p[1] && p[1] == p[2];
      }
    }
    bmp.FreeRow(y);
    if (!grey) return false;
  }
  return true;
}
