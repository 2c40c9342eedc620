// Fill: paints the working rectangle with one colour, opaquely or blended.
#include <algorithm>
#include <cstdlib>

#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/proc_rows.h"

namespace {

// The coefficients act as percentages, hence the division by 100. The clamp covers weights that
// add up to more than that.
uint8_t GrayOf(TRGB c) {
  const TLMGlobalSettings& s = LMGlobalSettings();
  return ClampByte((s.RedToGrayCoef * c.r + s.GreenToGrayCoef * c.g + s.BlueToGrayCoef * c.b) /
                   100);
}

// Weights a and 255 - a always add up to 255, so a = 255 gives the colour itself and a = 0 leaves
// the pixel as it was. The division rounds down: colour 200 over pixel 100 with a = 128 is 38300 /
// 255, stored as 150.
uint8_t Blend(uint8_t colour, uint8_t pixel, int32_t a) {
  return static_cast<uint8_t>((colour * a + pixel * (255 - a)) / 255);
}
uint16_t Blend16(uint16_t colour, uint16_t pixel, int32_t a) {
  return static_cast<uint16_t>((int64_t(colour) * a + int64_t(pixel) * (255 - a)) / 255);
}

// Constant-alpha blend of the colour over the rectangle [x1, x2) x [y1, y2).
void BlendRect(TLMBitmap* b, int32_t x1, int32_t y1, int32_t x2, int32_t y2, TRGB c, int32_t a) {
  const TLMPixelFormat f = b->PixelFormat();
  for (int32_t y = y1; y < y2; ++y) {
    uint8_t* row = b->GetRow(y);
    switch (f) {
      case lm24RGB:
      case lm32RGB: {
        // The fourth byte of an lm32RGB pixel is stepped over and keeps its value.
        const int32_t step = f == lm24RGB ? 3 : 4;
        for (int32_t x = x1; x < x2; ++x) {
          uint8_t* p = row + static_cast<int64_t>(x) * step;
          p[0] = Blend(c.b, p[0], a);
          p[1] = Blend(c.g, p[1], a);
          p[2] = Blend(c.r, p[2], a);
        }
        break;
      }
      case lm8g: {
        const uint8_t g = GrayOf(c);
        for (int32_t x = x1; x < x2; ++x) row[x] = Blend(g, row[x], a);
        break;
      }
      case lm16g: {
        // 257 stretches a byte over the whole word range: 255 * 257 = 65535.
        const uint16_t g = static_cast<uint16_t>(GrayOf(c) * 257);
        auto* w = reinterpret_cast<uint16_t*>(row);
        for (int32_t x = x1; x < x2; ++x) w[x] = Blend16(g, w[x], a);
        break;
      }
      case lm48RGB: {
        auto* p = reinterpret_cast<TRGB48*>(row);
        for (int32_t x = x1; x < x2; ++x) {
          p[x].r = Blend16(static_cast<uint16_t>(c.r * 257), p[x].r, a);
          p[x].g = Blend16(static_cast<uint16_t>(c.g * 257), p[x].g, a);
          p[x].b = Blend16(static_cast<uint16_t>(c.b * 257), p[x].b, a);
        }
        break;
      }
      default:
        // The other formats go through the pixel accessors, so the row is given back first.
        // Clearing the pointer keeps the release after the switch from happening twice.
        b->FreeRow(y);
        row = nullptr;
        for (int32_t x = x1; x < x2; ++x) {
          TRGB p = b->Pixels(x, y);
          b->SetPixels(x, y, TRGB{Blend(c.b, p.b, a), Blend(c.g, p.g, a), Blend(c.r, p.r, a)});
        }
        break;
    }
    if (row) b->FreeRow(y);
  }
}

// Palette entry nearest to the colour.
int32_t NearestPaletteIndex(const TLMBitmap* b, TRGB c) {
  // A distance of -1 means that nothing has been compared yet. Only a strictly smaller distance
  // replaces the best, so the lowest index wins a tie, and a palette without entries yields 0.
  int32_t best = 0, bestDist = -1;
  // Entry 0 is still considered when the palette reports no used entries, provided that it has any
  // length.
  const int32_t n = std::min(b->PaletteLength(), std::max(b->PaletteUsed(), 1));
  for (int32_t i = 0; i < n; ++i) {
    const TRGB p = b->GetPalette(i);
    const int32_t d =
        (p.r - c.r) * (p.r - c.r) + (p.g - c.g) * (p.g - c.g) + (p.b - c.b) * (p.b - c.b);
    if (bestDist < 0 || d < bestDist) {
      best = i;
      bestDist = d;
    }
  }
  return best;
}

}  // namespace

void TLumoraProc::Fill(TColor FillColor, double Opacity) {
  Fill(TColor2TRGB(LMColorToRGB(FillColor)), Opacity);
}

void TLumoraProc::Fill(TRGB FillColor, double Opacity) {
  LMRunInFrame(*this, LMOperation("fill"), [&](TLMFrame& frame) {
    TLMBitmap* pb = frame.Bitmap;
    const int32_t x1 = frame.x1, y1 = frame.y1;
    // x2 and y2 are exclusive. They are cut to the bitmap because the loops below write through
    // raw row pointers without further checks.
    const int32_t x2 = std::min(frame.x2, pb->Width()), y2 = std::min(frame.y2, pb->Height());
    if (x1 >= x2 || y1 >= y2) return;
    if (Opacity < 1) {
      // Opacity becomes a weight of 0..255: 0.2 gives 51, and negative values end at 0, which
      // leaves the pixels unchanged.
      const int32_t a = std::clamp(RoundToInt(Opacity * 255), 0, 255);
      BlendRect(pb, x1, y1, x2, y2, FillColor, a);
      return;
    }
    const TLMPixelFormat f = pb->PixelFormat();
    if (f == lm1g || f == lm8g || f == lm24RGB) {
      const double p = 100.0 / ((y2 - y1 - 1) + 0.5);
      int32_t last = -1;
      const bool white =
          (FillColor.r * 65536 + FillColor.g * 256 + FillColor.b) >= 65536;  // red is not 0
      const uint8_t gray = GrayOf(FillColor);
      for (int32_t y = y1; y < y2; ++y) {
        uint8_t* row = pb->GetRow(y);
        if (f == lm1g) {
          for (int32_t x = x1; x < x2; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is bit 0x20 of byte 1. Working bit by
            // bit keeps the neighbours that share a byte with the rectangle's edge.
            const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
            if (white)
              row[x >> 3] |= bit;
            else
              row[x >> 3] &= static_cast<uint8_t>(~bit);
          }
        } else if (f == lm8g) {
          std::fill(row + x1, row + x2, gray);
        } else {
          TRGB* px = reinterpret_cast<TRGB*>(row);
          std::fill(px + x1, px + x2, FillColor);
        }
        pb->FreeRow(y);
        ReportProgress(TruncToInt(p * (y - y1 + 1)), last);
      }
    } else {
      // A colour means a gray level in the gray formats and the nearest
      // entry in a palette picture, not its raw 24-bit number.
      double value = TRGB2TColor(FillColor);
      if (f == lm16g) value = GrayOf(FillColor) * 257.0;
      // The float format receives the grey level scaled to 0..1.
      if (f == lm32f) value = GrayOf(FillColor) / 255.0;
      if (f == lm8p) value = NearestPaletteIndex(pb, FillColor);
      // FillRect is given the last column and row, so the exclusive ends are lowered by one.
      pb->FillRect(x1, y1, x2 - 1, y2 - 1, value);
    }
  });
}
