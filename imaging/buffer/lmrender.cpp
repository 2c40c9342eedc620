// Rendering a bitmap into a 24-bit (or 32-bit) target with the display-time
// adjustments: channel offsets, contrast, display range, colour map,
// optionally limited to the adjustments mask, scaled by nearest column and
// row maps. The stored pixels are never changed.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcolorspace.h"
#include "imaging/buffer/lmdisplayadjust.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmsettings.h"

namespace {

// Everything a row worker needs, prepared once per render.
struct TRender {
  TLMPixelFormat pf = lmNull;
  const TRGB* palette = nullptr;
  int paletteSize = 0;
  // 24/32-bit colour: offsets and contrast (then the range, for 24-bit),
  // per byte position b, g, r.
  bool adjust8 = false;
  // Indexed by byte position first, then by sample value, so a pixel costs three lookups.
  uint8_t lut8[3][256];
  // 48-bit: per word r, g, b, straight to the displayed byte.
  bool adjust16 = false;
  // Ordered r, g, b like the words of a 48-bit pixel, the reverse of lut8; GatherRow swaps the
  // order when it writes b, g, r.
  std::vector<uint8_t> lut16[3];
  // Gray formats: the display range.
  bool range = false;
  std::vector<uint8_t> grayLut;  // lm8g: 256, lm16g: 65536
  double black = 0, white = 0;
  // The mask, palette and colour map are borrowed from the bitmap, so it must not change them
  // while a render runs.
  const TLMMask* mask = nullptr;  // non-empty adjustments mask, or null
  const std::vector<TRGB>* colorMap = nullptr;
  int32_t grayR = 21, grayG = 71, grayB = 8;
  bool contiguous = false;  // the column map is x0, x0 + 1, ... (100 % zoom)
};

// Without a mask every pixel is adjusted. With one, GetPixel gives 0 beyond its edge, so pixels
// outside a smaller mask keep their plain value. The coordinates are those of the source picture,
// not of the target.
inline bool Inside(const TRender& r, int32_t x, int32_t y) {
  return !r.mask || r.mask->GetPixel(x, y) != 0;
}

// Source row -> n pixels (b, g, r) for the mapped columns.
void GatherRow(const TRender& r, const uint8_t* s, int32_t sy, const int32_t* xmap, int n,
               uint8_t* out) {
  // Each case turns one source format into three bytes b, g, r, applying whatever tables
  // PrepareRender switched on. Blending and the colour map come later, in BlendRow, so they need
  // to handle only this one layout.
  switch (r.pf) {
    case lm24RGB:
      if (!r.adjust8 && r.contiguous) {
        // With consecutive columns and no adjustment the whole run is one copy.
        std::memcpy(out, s + int64_t(xmap[0]) * 3, static_cast<size_t>(n) * 3);
      } else if (!r.adjust8) {
        for (int i = 0; i < n; ++i, out += 3) std::memcpy(out, s + int64_t(xmap[i]) * 3, 3);
      } else {
        for (int i = 0; i < n; ++i, out += 3) {
          const uint8_t* p = s + int64_t(xmap[i]) * 3;
          if (Inside(r, xmap[i], sy)) {
            out[0] = r.lut8[0][p[0]];
            out[1] = r.lut8[1][p[1]];
            out[2] = r.lut8[2][p[2]];
          } else {
            std::memcpy(out, p, 3);
          }
        }
      }
      break;
    case lm32RGB:
      for (int i = 0; i < n; ++i, out += 3) {
        const uint8_t* p = s + int64_t(xmap[i]) * 4;
        // The mask is not asked here, and the fourth byte is dropped; BlendRow reads it from the
        // source row when it serves as alpha.
        if (r.adjust8) {
          out[0] = r.lut8[0][p[0]];
          out[1] = r.lut8[1][p[1]];
          out[2] = r.lut8[2][p[2]];
        } else {
          std::memcpy(out, p, 3);
        }
      }
      break;
    case lm48RGB:
      for (int i = 0; i < n; ++i, out += 3) {
        const uint8_t* p = s + int64_t(xmap[i]) * 6;
        uint16_t w[3];
        // Copying into w avoids relying on the alignment of the row for 16-bit reads.
        std::memcpy(w, p, 6);
        if (r.adjust16 && Inside(r, xmap[i], sy)) {
          out[0] = r.lut16[2][w[2]];
          out[1] = r.lut16[1][w[1]];
          out[2] = r.lut16[0][w[0]];
        } else {
          // Unadjusted words keep just their high byte: 0x80FF is shown as 0x80.
          out[0] = static_cast<uint8_t>(w[2] >> 8);
          out[1] = static_cast<uint8_t>(w[1] >> 8);
          out[2] = static_cast<uint8_t>(w[0] >> 8);
        }
      }
      break;
    case lm8g:
      for (int i = 0; i < n; ++i, out += 3) {
        uint8_t v = s[xmap[i]];
        if (r.range && Inside(r, xmap[i], sy)) v = r.grayLut[v];
        out[0] = out[1] = out[2] = v;
      }
      break;
    case lm16g:
      for (int i = 0; i < n; ++i, out += 3) {
        uint16_t w;
        std::memcpy(&w, s + int64_t(xmap[i]) * 2, 2);
        uint8_t v = r.range && Inside(r, xmap[i], sy) ? r.grayLut[w] : static_cast<uint8_t>(w >> 8);
        out[0] = out[1] = out[2] = v;
      }
      break;
    case lm32f:
      for (int i = 0; i < n; ++i, out += 3) {
        float f;
        std::memcpy(&f, s + int64_t(xmap[i]) * 4, 4);
        // Floats have no table, so the range is worked out for each pixel. Without a range 0.0 to
        // 1.0 spans the byte scale: 0.5 * 255 = 127.5 is cut to 127, and values beyond the scale
        // are clamped.
        uint8_t v = r.range && Inside(r, xmap[i], sy)
                        ? LMDisplayRange(static_cast<double>(f), r.black, r.white)
                        : ClampByte(TruncToInt(static_cast<double>(f) * 255));
        out[0] = out[1] = out[2] = v;
      }
      break;
    case lm1g:
      for (int i = 0; i < n; ++i, out += 3) {
        int32_t x = xmap[i];
        out[0] = out[1] = out[2] = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      }
      break;
    case lm8p:
      for (int i = 0; i < n; ++i, out += 3) {
        uint8_t idx = s[xmap[i]];
        // An index past the end of the palette is drawn black instead of reading beyond it.
        TRGB p = idx < r.paletteSize ? r.palette[idx] : TRGB{0, 0, 0};
        std::memcpy(out, &p, 3);
      }
      break;
    case lmCMYK:
      for (int i = 0; i < n; ++i, out += 3) {
        const uint8_t* p = s + int64_t(xmap[i]) * 4;
        TRGB q = LMCMYKToRGB(TCMYK{p[0], p[1], p[2], p[3]});
        std::memcpy(out, &q, 3);
      }
      break;
    case lmCIELab:
      for (int i = 0; i < n; ++i, out += 3) {
        TCIELab l;
        std::memcpy(&l, s + int64_t(xmap[i]) * 3, 3);
        TRGB q = LMCIELabToRGB(l);
        std::memcpy(out, &q, 3);
      }
      break;
    default: std::memset(out, 0, static_cast<size_t>(n) * 3); break;
  }
}

// Maps target positions [0, dstLen) of a destination span starting at dst0
// to source positions; returns the sub-range [first, last) of target
// coordinates lo..hi whose source position lies in [0, srcSize).
void BuildMap(int32_t dst0, int32_t dstLen, int32_t src0, int32_t srcLen, int32_t lo, int32_t hi,
              int32_t srcSize, std::vector<int32_t>& map, int32_t& first) {
  map.clear();
  // An empty map leaves first at hi; otherwise first is the target coordinate that belongs to
  // map[0].
  first = hi;
  for (int32_t t = lo; t < hi; ++t) {
    // The product is taken in 64 bits because position times length can exceed 32. Stretching 100
    // columns over 200 maps targets 0 and 1 to column 0 and target 199 to 19900 / 200 = 99. If the
    // destination starts at -50, target 0 already maps to column 25.
    int64_t s = src0 + (int64_t(t) - dst0) * srcLen / dstLen;
    // Targets before the picture are skipped, not clamped to its edge: with src0 = -10 at the same
    // scale, targets 0 to 19 give negative positions and first becomes 20.
    if (s < 0 || s >= srcSize) {
      if (!map.empty()) break;  // the map is monotonic: nothing valid follows
      continue;
    }
    if (map.empty()) first = t;
    map.push_back(static_cast<int32_t>(s));
  }
}

// The tables and switches of the display-time adjustments of b.
TRender PrepareRender(const TLMBitmap& b) {
  TRender r;
  r.pf = b.PixelFormat();
  r.palette = b.PaletteBuffer();
  r.paletteSize = b.PaletteLength();
  const TLMGlobalSettings& settings = LMGlobalSettings();
  r.grayR = settings.RedToGrayCoef;
  r.grayG = settings.GreenToGrayCoef;
  r.grayB = settings.BlueToGrayCoef;
  // An empty mask counts as no mask, so the adjustments then apply to the whole picture.
  if (b.AdjustmentsMaskOpt() && !b.AdjustmentsMaskOpt()->IsEmpty()) r.mask = b.AdjustmentsMaskOpt();
  // Equal black and white values mean that no display range is set.
  const bool rangeActive = b.WhiteValue() != b.BlackValue();
  const bool offsets = b.EnableChannelOffset() || b.Contrast() != 0;
  // Byte positions b, g, r take the blue, green and red offsets.
  const int32_t off[3] = {b.ChannelOffset(lmcBlue), b.ChannelOffset(lmcGreen),
                          b.ChannelOffset(lmcRed)};
  if (b.PixelFormat() == lm24RGB && (offsets || rangeActive)) {
    r.adjust8 = true;
    const int32_t F = LMContrastFactor8(b.Contrast());
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) {
        uint8_t a = LMAdjustSample8(v, off[c], F);
        // Offset and contrast come first and the range works on their result. One table entry
        // holds the whole chain.
        r.lut8[c][v] = rangeActive ? LMDisplayRange(a, b.BlackValue(), b.WhiteValue()) : a;
      }
  } else if (b.PixelFormat() == lm32RGB && offsets) {
    // This branch depends on offsets and contrast alone; a display range has no effect on 32-bit
    // pixels.
    r.adjust8 = true;
    r.mask = nullptr;  // not consulted for 32-bit pixels
    const int32_t F = LMContrastFactor8(b.Contrast());
    for (int c = 0; c < 3; ++c)
      for (int v = 0; v < 256; ++v) r.lut8[c][v] = LMAdjustSample8(v, off[c], F);
  } else if (b.PixelFormat() == lm48RGB && (offsets || rangeActive)) {
    r.adjust16 = true;
    const double f = LMContrastFactor(b.Contrast());
    const int32_t off16[3] = {b.ChannelOffset(lmcRed), b.ChannelOffset(lmcGreen),
                              b.ChannelOffset(lmcBlue)};
    for (int c = 0; c < 3; ++c) {
      r.lut16[c].resize(65536);
      for (int s = 0; s < 65536; ++s) {
        // Here the range comes before offset and contrast, the opposite of the 24-bit order. It
        // yields a byte, and * 257 spreads that over 16 bits again: 255 becomes 65535 and 128
        // becomes 32896.
        int32_t v = rangeActive ? LMDisplayRange(s, b.BlackValue(), b.WhiteValue()) * 257 : s;
        r.lut16[c][static_cast<size_t>(s)] = LMAdjustSample16To8(v, off16[c], f);
      }
    }
  } else if ((b.PixelFormat() == lm8g || b.PixelFormat() == lm16g || b.PixelFormat() == lm32f) &&
             rangeActive) {
    r.range = true;
    r.black = b.BlackValue();
    r.white = b.WhiteValue();
    // Integer grays have few enough values for a table; floats use black and white directly in
    // GatherRow.
    if (b.PixelFormat() != lm32f) {
      r.grayLut.resize(b.PixelFormat() == lm8g ? 256 : 65536);
      for (size_t i = 0; i < r.grayLut.size(); ++i)
        r.grayLut[i] = LMDisplayRange(static_cast<double>(i), b.BlackValue(), b.WhiteValue());
    }
  }
  // CMYK pictures ignore the colour map.
  if (!b.ColorMap().empty() && b.PixelFormat() != lmCMYK) r.colorMap = &b.ColorMap();
  return r;
}

// n gathered pixels onto the target row d (dbpp bytes a pixel), blended by
// the alpha row a (or the pixels' own alpha in s, or neither) times Opacity
// where blend is set, then through the colour map where there is one.
void BlendRow(const TRender& r, const uint8_t* line, const uint8_t* a, const uint8_t* s,
              bool alphaInPixels, bool blend, double Opacity, const int32_t* xmap, int n, int dbpp,
              uint8_t* d) {
  // c steps through the gathered pixels, while alpha is looked up by source column through xmap,
  // since a and s are unscaled source rows.
  const uint8_t* c = line;
  for (int k = 0; k < n; ++k, c += 3, d += dbpp) {
    uint8_t px[3] = {c[0], c[1], c[2]};
    if (blend) {
      int32_t av = 255;
      if (a)
        av = a[xmap[k]];
      else if (alphaInPixels)
        av = s[int64_t(xmap[k]) * 4 + 3];
      // The weight combines alpha and opacity: alpha 200 at opacity 0.5 gives 100. A pixel value
      // of 200 over a target value of 50 is then (200 * 100 + 50 * 155 + 127) / 255 = 109, where
      // 127 rounds to nearest.
      const int32_t wgt = RoundToInt(av * Opacity);
      for (int j = 0; j < 3; ++j)
        px[j] = static_cast<uint8_t>((px[j] * wgt + d[j] * (255 - wgt) + 127) / 255);
    }
    // The colour map is applied after blending, so target content showing through is recoloured
    // too.
    if (r.colorMap) {
      // px is in b, g, r order, so the red coefficient goes with px[2]. The coefficients are
      // percentages: with 21, 71, 8 pure green gives 71 * 255 / 100 = 181.
      const int32_t gray = (r.grayR * px[2] + r.grayG * px[1] + r.grayB * px[0]) / 100;
      const size_t count = r.colorMap->size();
      // A map of 256 entries is indexed by the gray itself; other lengths are scaled, so with 16
      // entries gray 128 takes entry 8 and gray 255 entry 15. The min below caps the index at the
      // last entry.
      size_t idx = count == 256 ? static_cast<size_t>(std::clamp(gray, 0, 255))
                                : static_cast<size_t>(TruncToInt(gray / 256.0 * count));
      TRGB m = (*r.colorMap)[std::min(idx, count - 1)];
      px[0] = m.b;
      px[1] = m.g;
      px[2] = m.r;
    }
    d[0] = px[0];
    d[1] = px[1];
    d[2] = px[2];
    if (dbpp == 4) d[3] = 255;
  }
}

}  // namespace

// Clips the destination rectangle, builds the column and row maps and the tables once, then draws
// the target rows in parallel bands. Arguments that cannot be drawn, including this bitmap as its
// own target, return without a change to Dest. The source rectangle may reach outside the picture:
// target pixels without a source pixel are left untouched.
void TLMBitmap::RenderToTLMBitmapEx(TLMBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                                    int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                                    int32_t SrcHeight, bool EnableAlpha, double Opacity,
                                    const TLMRect* Clip, const TColorRowHook* ColorRow) const {
  if (!Dest || Dest == this || IsEmpty() || Dest->IsEmpty()) return;
  if (Dest->fPixelFormat != lm24RGB && Dest->fPixelFormat != lm32RGB) return;
  if (DstWidth <= 0 || DstHeight <= 0 || SrcWidth <= 0 || SrcHeight <= 0) return;
  // Written as a negation so that a NaN opacity is turned away as well.
  if (!(Opacity > 0)) return;
  if (Opacity > 1) Opacity = 1;

  // Target area: the destination rectangle, inside Dest and the clip.
  int64_t ax0 = std::max<int64_t>({DstX, 0, Clip ? Clip->Left : INT32_MIN});
  int64_t ay0 = std::max<int64_t>({DstY, 0, Clip ? Clip->Top : INT32_MIN});
  // The sum is formed in 64 bits, so a far-off position plus a large width cannot overflow. Right
  // and Bottom of the clip are exclusive.
  int64_t ax1 =
      std::min<int64_t>({int64_t(DstX) + DstWidth, Dest->fWidth, Clip ? Clip->Right : INT32_MAX});
  int64_t ay1 = std::min<int64_t>(
      {int64_t(DstY) + DstHeight, Dest->fHeight, Clip ? Clip->Bottom : INT32_MAX});
  if (ax1 <= ax0 || ay1 <= ay0) return;
  std::vector<int32_t> xmap, ymap;
  int32_t x0, y0;
  BuildMap(DstX, DstWidth, SrcX, SrcWidth, static_cast<int32_t>(ax0), static_cast<int32_t>(ax1),
           fWidth, xmap, x0);
  BuildMap(DstY, DstHeight, SrcY, SrcHeight, static_cast<int32_t>(ay0), static_cast<int32_t>(ay1),
           fHeight, ymap, y0);
  if (xmap.empty() || ymap.empty()) return;

  TRender r = PrepareRender(*this);

  // Opacity and transparency.
  const TLMBitmap* alpha = nullptr;
  bool alphaInPixels = false;
  if (EnableAlpha) {
    // Alpha stored in the pixels takes precedence over a separate channel. A channel whose size
    // differs from the picture is ignored, because it is addressed with the picture's own rows and
    // columns.
    if (fPixelFormat == lm32RGB && fAlphaLocation == iaRGBA)
      alphaInPixels = true;
    else if (fAlphaChannel && fAlphaChannel->fWidth == fWidth && fAlphaChannel->fHeight == fHeight)
      alpha = fAlphaChannel.get();
  }
  // Comparing the ends is enough: at a fixed scale the steps are either all 0 or 1, or all at
  // least 1, so the span equals the count less one only when each step is 1. Columns 0, 0, 1, 1
  // span 1, not 3.
  r.contiguous = xmap.back() - xmap.front() == static_cast<int32_t>(xmap.size()) - 1;
  const bool blend = alpha || alphaInPixels || Opacity < 1;
  const int dbpp = Dest->fPixelFormat == lm24RGB ? 3 : 4;
  // Only in this case does the gathered b, g, r layout match the finished target row, so GatherRow
  // can write into Dest without a line buffer.
  const bool direct = dbpp == 3 && !blend && !r.colorMap;
  const int n = static_cast<int>(xmap.size());
  const int32_t rows = static_cast<int32_t>(ymap.size());

  ReleaseWorking();
  Dest->ReleaseWorking();
  if (alpha) alpha->ReleaseWorking();
  // A target row costs about its bytes plus the source bytes it samples.
  LMParallelRows(rows, LMBandRowsForBytes(rows, int64_t(n) * (dbpp + fBitCount / 8 + 1)),
                 [&](int64_t first, int64_t last) {
                   // The line buffer belongs to one band. The tables and maps are shared but only
                   // read, and each i is a different target row, so bands never write the same
                   // row. When enlarging, two bands may read the same source row at once.
                   std::vector<uint8_t> line(static_cast<size_t>(n) * 3);
                   for (int64_t i = first; i < last; ++i) {
                     const int32_t sy = ymap[static_cast<size_t>(i)];
                     const int dy = static_cast<int>(y0 + i);
                     const uint8_t* s = GetRow(sy);
                     uint8_t* d = Dest->GetRow(dy);
                     // If either row cannot be had, both are released and the target row keeps its
                     // content.
                     if (!s || !d) {
                       Dest->FreeRow(dy);
                       FreeRow(sy);
                       continue;
                     }
                     // Column k of the maps lands at target column x0 + k, hence the shift of the
                     // row start.
                     d += int64_t(x0) * dbpp;
                     if (direct) {
                       GatherRow(r, s, sy, xmap.data(), n, d);
                       // The hook sees n adjusted pixels in b, g, r order, before blending and the
                       // colour map in the other paths. It runs inside the bands, so it must allow
                       // calls from several threads at once.
                       if (ColorRow) (*ColorRow)(d, n);
                     } else if (!blend && !r.colorMap) {
                       // 32-bit target: widen, opaque.
                       GatherRow(r, s, sy, xmap.data(), n, line.data());
                       if (ColorRow) (*ColorRow)(line.data(), n);
                       const uint8_t* c = line.data();
                       for (int k = 0; k < n; ++k, c += 3, d += 4) {
                         d[0] = c[0];
                         d[1] = c[1];
                         d[2] = c[2];
                         d[3] = 255;
                       }
                     } else {
                       GatherRow(r, s, sy, xmap.data(), n, line.data());
                       if (ColorRow) (*ColorRow)(line.data(), n);
                       const uint8_t* a = alpha ? alpha->GetRow(sy) : nullptr;
                       // s is passed along with the line because GatherRow drops the alpha byte of
                       // 32-bit pixels.
                       BlendRow(r, line.data(), a, s, alphaInPixels, blend, Opacity, xmap.data(), n,
                                dbpp, d);
                       if (alpha) alpha->FreeRow(sy);
                     }
                     // Each row obtained is given back within the same pass, so a band holds no
                     // more than one row of each bitmap.
                     Dest->FreeRow(dy);
                     FreeRow(sy);
                   }
                 });
}

void TLMBitmap::RenderToTLMBitmap(TLMBitmap* Dest) const {
  if (!Dest) return;
  // Fits the whole picture to the whole target without keeping its proportions: 200 x 100 drawn
  // into 100 x 100 takes every second column and every row.
  RenderToTLMBitmapEx(Dest, 0, 0, Dest->Width(), Dest->Height(), 0, 0, fWidth, fHeight);
}
