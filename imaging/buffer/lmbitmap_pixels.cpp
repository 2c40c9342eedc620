// Filling and single-pixel access of TLMBitmap.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcolorspace.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmrectclip.h"

namespace {
// One pixel of a fill value, and whether it is the format's maximum.
struct TFillPixel {
  // Pixel in memory order. It starts zeroed, so a format that falls to the default case of
  // MakeFillPixel paints zero bytes; the widest pixel, lm48RGB, uses 6 of the 8.
  uint8_t bytes[8] = {};
  int size = 0;  // bytes per pixel; 0 for lm1g (bit set in bytes[0])
  // Stays false for lmCMYK and lmCIELab, whose cases do not set it, so those fills never mark the
  // bitmap as full.
  bool full = false;
};

// The format decides how value is read: gray formats take it as a level, lm32f stores it as a
// float, lm1g tests it for non-zero, and the colour formats take its low 32 bits as a TColor.
TFillPixel MakeFillPixel(TLMPixelFormat pf, double value) {
  TFillPixel p;
  const int64_t v = TruncToInt64(value);
  // The step through uint64_t makes a negative value wrap in a defined way: -1 gives 0xFFFFFFFF.
  const TColor color = LMColorToRGB(static_cast<TColor>(static_cast<uint64_t>(v) & 0xFFFFFFFFu));
  const TRGB rgb = TColor2TRGB(color);
  switch (pf) {
    case lm1g:
      p.bytes[0] = v != 0 ? 255 : 0;
      p.full = v != 0;
      break;
    case lm8p:
    case lm8g:
      // Clamped while still 64 bits wide, because the cast to int32_t would turn 4294967301 into
      // 5. It becomes 256 instead, still above the byte range when ClampByte sees it.
      p.bytes[0] = ClampByte(static_cast<int32_t>(std::clamp<int64_t>(v, -1, 256)));
      p.size = 1;
      p.full = p.bytes[0] == 255;
      break;
    case lm16g: {
      uint16_t w = ClampWord(static_cast<int32_t>(std::clamp<int64_t>(v, -1, 65536)));
      std::memcpy(p.bytes, &w, 2);
      p.size = 2;
      p.full = w == 65535;
      break;
    }
    case lm24RGB:
      std::memcpy(p.bytes, &rgb, 3);
      p.size = 3;
      p.full = color == 0xFFFFFF;
      break;
    case lm32RGB: {
      // Alpha is fixed at 255, so the colour alone decides whether the pixel is full.
      TRGBA q{rgb.b, rgb.g, rgb.r, 255};
      std::memcpy(p.bytes, &q, 4);
      p.size = 4;
      p.full = color == 0xFFFFFF;
      break;
    }
    case lm32f: {
      float f = static_cast<float>(value);
      std::memcpy(p.bytes, &f, 4);
      p.size = 4;
      // A NaN fails this comparison and so does not count as full.
      p.full = f >= 1.0f;
      break;
    }
    case lmCMYK: {
      TCMYK q = LMRGBToCMYK(rgb);
      std::memcpy(p.bytes, &q, 4);
      p.size = 4;
      break;
    }
    case lm48RGB: {
      // Multiplying by 257 maps 0..255 exactly onto 0..65535: 255 gives 65535 and 128 gives 32896.
      TRGB48 q{static_cast<uint16_t>(rgb.r * 257), static_cast<uint16_t>(rgb.g * 257),
               static_cast<uint16_t>(rgb.b * 257)};
      std::memcpy(p.bytes, &q, 6);
      p.size = 6;
      p.full = color == 0xFFFFFF;
      break;
    }
    case lmCIELab: {
      TCIELab q = LMRGBToCIELab(rgb);
      std::memcpy(p.bytes, &q, 3);
      p.size = 3;
      break;
    }
    default: break;
  }
  return p;
}

// Paints pixels x1 to x2, both included, without a bounds check, so callers pass clipped columns.
// One-bit rows hold the leftmost pixel in the highest bit: x = 10 is byte 1, mask 0x20. Setting
// single bits leaves the neighbours in a shared byte alone.
void PaintSpan(uint8_t* row, int32_t x1, int32_t x2, const TFillPixel& p) {
  if (p.size == 0) {
    for (int32_t x = x1; x <= x2; ++x) {
      uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
      if (p.bytes[0])
        row[x >> 3] |= bit;
      else
        row[x >> 3] &= static_cast<uint8_t>(~bit);
    }
    return;
  }
  uint8_t* d = row + int64_t(x1) * p.size;
  for (int32_t x = x1; x <= x2; ++x, d += p.size)
    std::memcpy(d, p.bytes, static_cast<size_t>(p.size));
}
}  // namespace

// Paints one row in memory and copies it over every row in parallel. No old pixel survives, so
// rows are opened with lmdWrite, and fFull can be set either way from the fill value alone.
void TLMBitmap::Fill(double Value) {
  if (IsEmpty()) return;
  TFillPixel p = MakeFillPixel(fPixelFormat, Value);
  // One painted row, copied into every row.
  std::vector<uint8_t> line(static_cast<size_t>(fRowLen), 0);
  // With one byte or less per pixel the whole row is the same byte, padding included. Wider pixels
  // are laid down one by one, and any padding after the last stays 0.
  if (p.size <= 1)
    std::memset(line.data(), p.bytes[0], line.size());
  else
    PaintSpan(line.data(), 0, fWidth - 1, p);
  TLMDataAccess old = fAccess;
  fAccess = TLMDataAccess{lmdWrite};
  ReleaseWorking();
  LMParallelRows(fHeight, LMBandRowsForBytes(fHeight, fRowLen), [&](int64_t first, int64_t last) {
    for (int64_t r = first; r < last; ++r) {
      uint8_t* d = GetRow(static_cast<int>(r));
      // A row that comes back null is skipped, but FreeRow still runs, so each GetRow has its
      // partner.
      if (d) std::memcpy(d, line.data(), line.size());
      FreeRow(static_cast<int>(r));
    }
  });
  fAccess = old;
  fFull = p.full;
}

// Unlike Fill, this keeps the current access mode, because the pixels to the left and right of the
// span must survive in their rows.
void TLMBitmap::FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value) {
  if (IsEmpty()) return;
  // PaintSpan and the row loop rely on the clipped corners lying inside the picture; a rectangle
  // with nothing left ends here.
  if (!LMClipInclusiveRect(x1, y1, x2, y2, fWidth, fHeight)) return;
  TFillPixel p = MakeFillPixel(fPixelFormat, Value);
  ReleaseWorking();
  for (int32_t y = y1; y <= y2; ++y) {
    uint8_t* row = GetRow(y);
    if (row) PaintSpan(row, x1, x2, p);
    FreeRow(y);
  }
  // A partial fill can only lower fFull. Painting the maximum into a part says nothing about the
  // remaining pixels.
  if (!p.full) fFull = false;
}

// ---------------------------------------------------------------------------
// Pixel accessors. Out-of-range coordinates read as 0 and write nothing.

#define LM_PIXEL_ROW(T)                                          \
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return T{}; \
  const uint8_t* row = Scanline(y);                              \
  if (!row) return T {                                           \
    }

// Declares row in the calling function, so it fits once per function. The last statement has no
// semicolon because the call site supplies it.
#define LM_PIXEL_ROW_W()                                     \
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return; \
  uint8_t* row = Scanline(y);                                \
  if (!row) return

bool TLMBitmap::Pixels_lm1g(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(bool);
  return (row[x >> 3] & (0x80 >> (x & 7))) != 0;
}
// Setting a bit leaves fFull as it is; only a cleared bit proves that the picture is not at its
// maximum.
void TLMBitmap::SetPixels_lm1g(int32_t x, int32_t y, bool v) {
  LM_PIXEL_ROW_W();
  uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  if (v)
    row[x >> 3] |= bit;
  else {
    row[x >> 3] &= static_cast<uint8_t>(~bit);
    fFull = false;
  }
}

uint8_t TLMBitmap::Pixels_lm8(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(uint8_t);
  return row[x];
}
// Serves palette indices, gray levels and alpha values alike. As in the other setters, fFull is
// only lowered here; writing 255 does not raise it again.
void TLMBitmap::SetPixels_lm8(int32_t x, int32_t y, uint8_t v) {
  LM_PIXEL_ROW_W();
  row[x] = v;
  if (v < 255) fFull = false;
}

uint16_t TLMBitmap::Pixels_lm16g(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(uint16_t);
  uint16_t v;
  std::memcpy(&v, row + int64_t(x) * 2, 2);
  return v;
}
void TLMBitmap::SetPixels_lm16g(int32_t x, int32_t y, uint16_t v) {
  LM_PIXEL_ROW_W();
  std::memcpy(row + int64_t(x) * 2, &v, 2);
  if (v < 65535) fFull = false;
}

// Copies the bytes instead of casting the pointer, so 3-byte and 6-byte pixels may start at any
// address. sizeof(T) must equal the stored pixel size: pixel 5 of TRGB48 starts at byte 30.
template <typename T>
static T LoadPixel(const uint8_t* row, int32_t x) {
  T v;
  std::memcpy(&v, row + int64_t(x) * static_cast<int64_t>(sizeof(T)), sizeof(T));
  return v;
}
template <typename T>
static void StorePixel(uint8_t* row, int32_t x, const T& v) {
  std::memcpy(row + int64_t(x) * static_cast<int64_t>(sizeof(T)), &v, sizeof(T));
}

TRGB TLMBitmap::Pixels_lm24RGB(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(TRGB);
  return LoadPixel<TRGB>(row, x);
}
void TLMBitmap::SetPixels_lm24RGB(int32_t x, int32_t y, TRGB v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  if (v.r < 255 || v.g < 255 || v.b < 255) fFull = false;
}

TRGBA TLMBitmap::Pixels_lm32RGB(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(TRGBA);
  return LoadPixel<TRGBA>(row, x);
}
void TLMBitmap::SetPixels_lm32RGB(int32_t x, int32_t y, TRGBA v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  // Alpha counts too: a white pixel with alpha 254 is not full.
  if (v.r < 255 || v.g < 255 || v.b < 255 || v.a < 255) fFull = false;
}

float TLMBitmap::Pixels_lm32f(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(float);
  return LoadPixel<float>(row, x);
}
void TLMBitmap::SetPixels_lm32f(int32_t x, int32_t y, float v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  // Written as a negation so that a NaN also clears fFull.
  if (!(v >= 1.0f)) fFull = false;
}

TCMYK TLMBitmap::Pixels_lmCMYK(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(TCMYK);
  return LoadPixel<TCMYK>(row, x);
}
void TLMBitmap::SetPixels_lmCMYK(int32_t x, int32_t y, TCMYK v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  // Cleared for any value, in line with MakeFillPixel, which has no full state for this format.
  fFull = false;
}

TCIELab TLMBitmap::Pixels_lmCIELab(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(TCIELab);
  return LoadPixel<TCIELab>(row, x);
}
void TLMBitmap::SetPixels_lmCIELab(int32_t x, int32_t y, TCIELab v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  fFull = false;
}

TRGB48 TLMBitmap::Pixels_lm48RGB(int32_t x, int32_t y) const {
  LM_PIXEL_ROW(TRGB48);
  return LoadPixel<TRGB48>(row, x);
}
void TLMBitmap::SetPixels_lm48RGB(int32_t x, int32_t y, TRGB48 v) {
  LM_PIXEL_ROW_W();
  StorePixel(row, x, v);
  if (v.r < 65535 || v.g < 65535 || v.b < 65535) fFull = false;
}

namespace {
// The address of pixel (x, y) in a picture of T pixels; null outside it or
// when the row cannot be mapped.
template <typename T>
T* PixelAddress(TLMBitmap* b, int32_t x, int32_t y) {
  if (x < 0 || y < 0 || x >= b->Width() || y >= b->Height()) return nullptr;
  uint8_t* row = b->Scanline(y);
  return row ? reinterpret_cast<T*>(row + int64_t(x) * int64_t(sizeof(T))) : nullptr;
}
// PixelAddress steps by sizeof(T), so padding in one of these structs would make it point at the
// wrong pixel.
static_assert(sizeof(TRGB) == 3 && sizeof(TRGBA) == 4 && sizeof(TRGB48) == 6);
}  // namespace

// Writing through the returned pointer bypasses the fFull update that the SetPixels functions
// make.
TRGB* TLMBitmap::PPixels_lm24RGB(int32_t x, int32_t y) { return PixelAddress<TRGB>(this, x, y); }
TRGBA* TLMBitmap::PPixels_lm32RGB(int32_t x, int32_t y) { return PixelAddress<TRGBA>(this, x, y); }
TRGB48* TLMBitmap::PPixels_lm48RGB(int32_t x, int32_t y) {
  return PixelAddress<TRGB48>(this, x, y);
}

// Reads any format as RGB through the typed accessors. Outside the picture their zero is converted
// like a stored pixel, so lm8p gives palette entry 0 and lmCMYK gives white, not black.
TRGB TLMBitmap::Pixels(int32_t x, int32_t y) const {
  switch (fPixelFormat) {
    case lm1g: {
      uint8_t v = Pixels_lm1g(x, y) ? 255 : 0;
      return TRGB{v, v, v};
    }
    case lm8p: return GetPalette(Pixels_lm8(x, y));
    case lm8g: {
      uint8_t v = Pixels_lm8(x, y);
      return TRGB{v, v, v};
    }
    case lm16g: {
      uint8_t v = static_cast<uint8_t>(Pixels_lm16g(x, y) >> 8);
      return TRGB{v, v, v};
    }
    case lm24RGB: return Pixels_lm24RGB(x, y);
    case lm32f: {
      uint8_t v = ClampByte(TruncToInt(static_cast<double>(Pixels_lm32f(x, y)) * 255));
      return TRGB{v, v, v};
    }
    case lmCMYK: return LMCMYKToRGB(Pixels_lmCMYK(x, y));
    case lm48RGB: {
      TRGB48 p = Pixels_lm48RGB(x, y);
      // TRGB is initialised blue first and TRGB48 red first, so the channels are picked by name.
      return TRGB{static_cast<uint8_t>(p.b >> 8), static_cast<uint8_t>(p.g >> 8),
                  static_cast<uint8_t>(p.r >> 8)};
    }
    case lmCIELab: return LMCIELabToRGB(Pixels_lmCIELab(x, y));
    case lm32RGB: {
      TRGBA p = Pixels_lm32RGB(x, y);
      return TRGB{p.b, p.g, p.r};
    }
    default: return TRGB{0, 0, 0};
  }
}

// Converts v to the bitmap's format and leaves range checks and fFull to the typed setters.
void TLMBitmap::SetPixels(int32_t x, int32_t y, TRGB v) {
  switch (fPixelFormat) {
    case lm1g: SetPixels_lm1g(x, y, LMRGBToGray(v) >= 128); break;
    case lm8p: {
      // Nearest palette entry.
      int best = 0, bestDist = 1 << 30;
      // Compares squared distances, at most 3 * 255 * 255 = 195075, well below the starting 1 <<
      // 30. The strict comparison keeps the lowest index on a tie, and an empty palette stores
      // index 0.
      for (int i = 0; i < static_cast<int>(fRGBPalette.size()); ++i) {
        const TRGB& p = fRGBPalette[static_cast<size_t>(i)];
        int d = (p.r - v.r) * (p.r - v.r) + (p.g - v.g) * (p.g - v.g) + (p.b - v.b) * (p.b - v.b);
        if (d < bestDist) {
          bestDist = d;
          best = i;
        }
      }
      SetPixels_lm8(x, y, static_cast<uint8_t>(best));
      break;
    }
    case lm8g: SetPixels_lm8(x, y, LMRGBToGray(v)); break;
    // Level 128 is stored as 32896, whose high byte is 128 again when Pixels reads it.
    case lm16g: SetPixels_lm16g(x, y, static_cast<uint16_t>(LMRGBToGray(v) * 257)); break;
    case lm24RGB: SetPixels_lm24RGB(x, y, v); break;
    case lm32f: SetPixels_lm32f(x, y, LMRGBToGray(v) / 255.0f); break;
    case lmCMYK: SetPixels_lmCMYK(x, y, LMRGBToCMYK(v)); break;
    case lm48RGB:
      SetPixels_lm48RGB(x, y,
                        TRGB48{static_cast<uint16_t>(v.r * 257), static_cast<uint16_t>(v.g * 257),
                               static_cast<uint16_t>(v.b * 257)});
      break;
    case lmCIELab: SetPixels_lmCIELab(x, y, LMRGBToCIELab(v)); break;
    case lm32RGB: {
      // The old pixel is read first because v has no alpha, and the stored alpha must be kept.
      TRGBA p = Pixels_lm32RGB(x, y);
      SetPixels_lm32RGB(x, y, TRGBA{v.b, v.g, v.r, p.a});
      break;
    }
    default: break;
  }
}

// Without an alpha channel every coordinate is opaque. With one, a coordinate outside it reads as
// 0.
uint8_t TLMBitmap::Alpha(int32_t x, int32_t y) const {
  if (fAlphaChannel) return fAlphaChannel->Pixels_lm8(x, y);
  return 255;
}

void TLMBitmap::SetAlpha(int32_t x, int32_t y, uint8_t v) {
  // Checked before AlphaChannel() is called, so a call outside the picture has no effect at all.
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight) return;
  AlphaChannel()->SetPixels_lm8(x, y, v);
}
