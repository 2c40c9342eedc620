// Pixel-format conversion (CopyAndConvertFormat, the PixelFormat setter)
// and the format check of the processor frame (CheckFormat).
//
// Rows are converted by plain row kernels, in parallel bands; pairs without a
// direct kernel go through a 24-bit row.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcolorspace.h"
#include "imaging/buffer/lmconvert_paths.h"
#include "imaging/buffer/lmdisplayadjust.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmsettings.h"

// Emits the portable kernels in this translation unit.
template struct TConvertRows<lmvPortable>;

namespace {

// The kernels of the running level.
const TLMConvertRowSteps& Rows() {
  static constexpr TLMConvertRowSteps kPortable = LMConvertRowSteps<lmvPortable>();
#if LM_VECTOR_X86
  static constexpr TLMConvertRowSteps kAVX2 = LMConvertRowSteps<lmvAVX2>();
#endif
  // Both tables are compile-time constants, and the choice between them is left to Pick on each
  // call. Where LM_VECTOR_X86 is off, kAVX2 does not exist, so LM_X86_PATH must drop its argument
  // there.
  static const TLMVectorPaths<const TLMConvertRowSteps*> paths{.portable = &kPortable,
                                                               .avx2 = LM_X86_PATH(&kAVX2)};
  return *paths.Pick();
}

// --- into lm24RGB ------------------------------------------------------------
void ToRGB24(TLMPixelFormat pf, const uint8_t* s, uint8_t* d, int32_t w, const TLMConvContext& c) {
  // Output is three bytes per pixel in the order blue, green, red, which FromRGB24 and DitherTo1g
  // rely on when they read red from offset 2.
  switch (pf) {
    case lm1g:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        uint8_t v = (s[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
        d[0] = d[1] = d[2] = v;
      }
      break;
    case lm8p:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        // An index past the end of the palette becomes black instead of reading beyond it: with 16
        // entries, index 20 gives 0, 0, 0.
        TRGB p = s[x] < c.paletteSize ? c.palette[s[x]] : TRGB{0, 0, 0};
        d[0] = p.b;
        d[1] = p.g;
        d[2] = p.r;
      }
      break;
    case lm8g:
      // A null table means that no display range applies, and the plain copy kernel can run.
      // Otherwise each level is looked up in the table that CopyAndConvertFormat prepared.
      if (!c.lut8) {
        Rows().grayToRgb24(s, d, w);
        break;
      }
      for (int32_t x = 0; x < w; ++x, d += 3) d[0] = d[1] = d[2] = c.lut8[s[x]];
      break;
    case lm16g:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        uint16_t v;
        std::memcpy(&v, s + 2 * int64_t(x), 2);
        d[0] = d[1] = d[2] = c.lut16 ? c.lut16[v] : static_cast<uint8_t>(v >> 8);
      }
      break;
    case lm24RGB: std::memcpy(d, s, static_cast<size_t>(w) * 3); break;
    case lm32f:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        float v;
        std::memcpy(&v, s + 4 * int64_t(x), 4);
        // Levels outside 0..1 are limited after scaling: 1.5 gives 382 and ends as 255, while 0.5
        // gives 127.
        d[0] = d[1] = d[2] = ClampByte(TruncToInt(static_cast<double>(v) * 255));
      }
      break;
    case lmCMYK:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        TRGB p = LMCMYKToRGB(TCMYK{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
        std::memcpy(d, &p, 3);
      }
      break;
    case lm48RGB:
      // Rows start on even addresses (blocks and mapped rows are aligned).
      Rows().rgb48ToRgb24(reinterpret_cast<const uint16_t*>(s), d, w);
      break;
    case lmCIELab:
      for (int32_t x = 0; x < w; ++x, d += 3) {
        TCIELab l;
        std::memcpy(&l, s + 3 * int64_t(x), 3);
        TRGB p = LMCIELabToRGB(l);
        std::memcpy(d, &p, 3);
      }
      break;
    case lm32RGB: Rows().rgbaToRgb24(s, d, w); break;
    // An unhandled format still yields a defined black row, so a second step never reads stale
    // bytes.
    default: std::memset(d, 0, static_cast<size_t>(w) * 3); break;
  }
}

// --- the fixed palette of lm8p results: a 6x6x6 cube and 40 grays -----------
const std::vector<TRGB>& FixedPalette() {
  // Cube entries come first, at index r * 36 + g * 6 + b, then the grays at 216 to 255, which
  // makes 256 in all. FixedPaletteIndex computes indices from this order, so the two must change
  // together.
  static const std::vector<TRGB> pal = [] {
    std::vector<TRGB> p;
    for (int r = 0; r < 6; ++r)
      for (int g = 0; g < 6; ++g)
        for (int b = 0; b < 6; ++b)
          p.push_back(TRGB{static_cast<uint8_t>(b * 51), static_cast<uint8_t>(g * 51),
                           static_cast<uint8_t>(r * 51)});
    for (int i = 0; i < 40; ++i) {
      auto v = static_cast<uint8_t>((i * 255 + 19) / 39);
      p.push_back(TRGB{v, v, v});
    }
    return p;
  }();
  return pal;
}

// Finds the nearest cube colour and the nearest gray and takes the closer one; a tie goes to the
// cube. For 120, 120, 120 the cube offers 102 at distance 972. The gray step is (120 * 39 + 127) /
// 255 = 18, level 118, at distance 12, so the result is 216 + 18 = 234.
inline uint8_t FixedPaletteIndex(int r, int g, int b) {
  int ri = (r * 5 + 127) / 255, gi = (g * 5 + 127) / 255, bi = (b * 5 + 127) / 255;
  int cube = ri * 36 + gi * 6 + bi;
  int cr = ri * 51, cg = gi * 51, cb = bi * 51;
  int dc = (cr - r) * (cr - r) + (cg - g) * (cg - g) + (cb - b) * (cb - b);
  int m = (r + g + b) / 3;
  int gi2 = (m * 39 + 127) / 255;
  int gv = (gi2 * 255 + 19) / 39;
  int dg = (gv - r) * (gv - r) + (gv - g) * (gv - g) + (gv - b) * (gv - b);
  return static_cast<uint8_t>(dg < dc ? 216 + gi2 : cube);
}

// --- from lm24RGB --------------------------------------------------------------
void FromRGB24(TLMPixelFormat pf, const uint8_t* s, uint8_t* d, int32_t w,
               const TLMConvContext& c) {
  switch (pf) {
    case lm1g:
      // The loop only switches bits on, so the row has to be cleared first. Ten pixels take 2
      // bytes.
      std::memset(d, 0, static_cast<size_t>((int64_t(w) + 7) / 8));
      for (int32_t x = 0; x < w; ++x, s += 3)
        if (ConvertGray(c, s[2], s[1], s[0]) >= 128)
          d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case lm8p:
      for (int32_t x = 0; x < w; ++x, s += 3) d[x] = FixedPaletteIndex(s[2], s[1], s[0]);
      break;
    case lm8g: Rows().rgb24ToGray(s, d, w, c); break;
    case lm16g:
      for (int32_t x = 0; x < w; ++x, s += 3) {
        // Scaling to 16 bits before dividing by 100 keeps the fraction of the weighted sum: 12850
        // gives 33024, whereas going through the byte 128 would give 32896.
        int v = (c.grayR * s[2] + c.grayG * s[1] + c.grayB * s[0]) * 257 / 100;
        uint16_t q = ClampWord(v);
        std::memcpy(d + 2 * int64_t(x), &q, 2);
      }
      break;
    case lm24RGB: std::memcpy(d, s, static_cast<size_t>(w) * 3); break;
    case lm32f:
      for (int32_t x = 0; x < w; ++x, s += 3) {
        // The weights are percentages and the channels bytes, so 100 * 255 brings the sum to 0..1.
        float v = static_cast<float>((c.grayR * s[2] + c.grayG * s[1] + c.grayB * s[0]) /
                                     (100.0 * 255.0));
        std::memcpy(d + 4 * int64_t(x), &v, 4);
      }
      break;
    case lmCMYK:
      for (int32_t x = 0; x < w; ++x, s += 3) {
        TCMYK q = LMRGBToCMYK(TRGB{s[0], s[1], s[2]});
        std::memcpy(d + 4 * int64_t(x), &q, 4);
      }
      break;
    case lm48RGB: Rows().rgb24ToRgb48(s, reinterpret_cast<uint16_t*>(d), w); break;
    case lmCIELab:
      for (int32_t x = 0; x < w; ++x, s += 3) {
        TCIELab q = LMRGBToCIELab(TRGB{s[0], s[1], s[2]});
        std::memcpy(d + 3 * int64_t(x), &q, 3);
      }
      break;
    case lm32RGB: Rows().rgb24ToRgba(s, d, w); break;
    default: break;
  }
}

// --- direct kernels between gray and 16-bit formats ----------------------------
void Direct(TLMPixelFormat sf, TLMPixelFormat df, const uint8_t* s, uint8_t* d, int32_t w,
            const TLMConvContext& c) {
  auto w16 = [](uint8_t* p, int64_t x, uint16_t v) { std::memcpy(p + 2 * x, &v, 2); };
  // x counts 16-bit values, not pixels, so lm48RGB callers pass 3 * x plus the channel. Copying by
  // bytes makes no demand on the row's alignment.
  auto r16 = [](const uint8_t* p, int64_t x) {
    uint16_t v;
    std::memcpy(&v, p + 2 * x, 2);
    return v;
  };
  auto wf = [](uint8_t* p, int64_t x, float v) { std::memcpy(p + 4 * x, &v, 4); };
  auto rf = [](const uint8_t* p, int64_t x) {
    float v;
    std::memcpy(&v, p + 4 * x, 4);
    return v;
  };
  auto bit = [](const uint8_t* p, int32_t x) { return (p[x >> 3] & (0x80 >> (x & 7))) != 0; };
  switch (sf) {
    case lm1g:
      if (df == lm8g) {
        for (int32_t x = 0; x < w; ++x) d[x] = bit(s, x) ? 255 : 0;
        return;
      }
      if (df == lm16g) {
        for (int32_t x = 0; x < w; ++x) w16(d, x, bit(s, x) ? 65535 : 0);
        return;
      }
      if (df == lm32f) {
        for (int32_t x = 0; x < w; ++x) wf(d, x, bit(s, x) ? 1.0f : 0.0f);
        return;
      }
      return;
    case lm8g:
      if (df == lm16g) {
        // 257 repeats the byte in both halves, 0x80 to 0x8080, so white becomes 65535.
        for (int32_t x = 0; x < w; ++x) w16(d, x, static_cast<uint16_t>(s[x] * 257));
        return;
      }
      if (df == lm32f) {
        for (int32_t x = 0; x < w; ++x) wf(d, x, static_cast<float>(s[x] / 255.0));
        return;
      }
      if (df == lm1g) {
        std::memset(d, 0, static_cast<size_t>((int64_t(w) + 7) / 8));
        for (int32_t x = 0; x < w; ++x)
          if (s[x] >= 128) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        return;
      }
      return;
    case lm16g:
      if (df == lm8g) {
        for (int32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(r16(s, x) >> 8);
        return;
      }
      if (df == lm32f) {
        for (int32_t x = 0; x < w; ++x) wf(d, x, static_cast<float>(r16(s, x) / 65535.0));
        return;
      }
      if (df == lm48RGB) {
        for (int32_t x = 0; x < w; ++x) {
          uint16_t v = r16(s, x);
          w16(d, 3 * int64_t(x), v);
          w16(d, 3 * int64_t(x) + 1, v);
          w16(d, 3 * int64_t(x) + 2, v);
        }
        return;
      }
      return;
    case lm32f:
      if (df == lm8g) {
        for (int32_t x = 0; x < w; ++x)
          d[x] = ClampByte(TruncToInt(static_cast<double>(rf(s, x)) * 255));
        return;
      }
      if (df == lm16g) {
        for (int32_t x = 0; x < w; ++x)
          w16(d, x, ClampWord(TruncToInt(static_cast<double>(rf(s, x)) * 65535)));
        return;
      }
      return;
    case lm48RGB:
      if (df == lm16g) {
        for (int32_t x = 0; x < w; ++x) {
          // Red is the first value of a 48-bit pixel, unlike the 24-bit rows, where it is the
          // last.
          int64_t r = r16(s, 3 * int64_t(x)), g = r16(s, 3 * int64_t(x) + 1),
                  b = r16(s, 3 * int64_t(x) + 2);
          w16(d, x,
              ClampWord(static_cast<int32_t>((c.grayR * r + c.grayG * g + c.grayB * b) / 100)));
        }
        return;
      }
      return;
    case lm8p:
      if (df == lm8g) {
        for (int32_t x = 0; x < w; ++x) {
          TRGB p = s[x] < c.paletteSize ? c.palette[s[x]] : TRGB{0, 0, 0};
          d[x] = ConvertGray(c, p.r, p.g, p.b);
        }
        return;
      }
      return;
    default: return;
  }
}

// Must list exactly the pairs that Direct handles. A pair listed here without a branch there would
// leave destination rows unwritten; a branch not listed here is never reached, because the caller
// takes the 24-bit route.
bool HasDirect(TLMPixelFormat sf, TLMPixelFormat df) {
  switch (sf) {
    case lm1g: return df == lm8g || df == lm16g || df == lm32f;
    case lm8g: return df == lm16g || df == lm32f || df == lm1g;
    case lm16g: return df == lm8g || df == lm32f || df == lm48RGB;
    case lm32f: return df == lm8g || df == lm16g;
    case lm48RGB: return df == lm16g;
    case lm8p: return df == lm8g;
    default: return false;
  }
}

// Restores a bitmap's row access when a conversion ends, also on an exception.
class TAccessGuard {
 public:
  // The old mode is saved by the initialiser before the body replaces it. The guard keeps a bare
  // pointer, so the bitmap must outlive it.
  TAccessGuard(const TLMBitmap* b, TLMDataAccess a) : b_(b), old_(b->Access()) { b->SetAccess(a); }
  ~TAccessGuard() { b_->SetAccess(old_); }

 private:
  const TLMBitmap* b_;
  TLMDataAccess old_;
};

// Preference rows of CheckFormat, indexed by the current format.
constexpr TLMPixelFormat kPreference[kLMPixelFormatCount][7] = {
    {},                                              // lmNull
    {lm8g, lm16g, lm32f, lm24RGB},                   // lm1g
    {lm24RGB, lmCMYK, lm48RGB, lmCIELab},            // lm8p
    {lm16g, lm32f, lm24RGB, lmCMYK, lm48RGB},        // lm8g
    {lm32f, lm8g, lm48RGB, lm24RGB, lmCMYK},         // lm16g
    {lmCMYK, lmCIELab, lm48RGB, lm8p, lm16g, lm8g},  // lm24RGB
    {lm16g, lm8g, lm24RGB, lm48RGB, lmCIELab},       // lm32f
    {lm24RGB, lm48RGB, lmCIELab, lm8g},              // lmCMYK
    {lm24RGB, lmCMYK, lmCIELab, lm16g},              // lm48RGB
    {lm24RGB, lmCMYK, lm48RGB, lm8g},                // lmCIELab
    {lm24RGB, lmCMYK, lm48RGB, lm8g},                // lm32RGB
};

bool InSet(TLMPixelFormats set, TLMPixelFormat f) {
  // Values above 15 count as absent without asking the set.
  return static_cast<unsigned>(f) <= 15 && set.Contains(f);
}

}  // namespace

// Fills this bitmap with Source's pixels in this bitmap's own format. Size, format and storage
// must be set up beforehand; a null, identical, empty or differently sized source returns without
// a change or a notification.
void TLMBitmap::CopyAndConvertFormat(const TLMBitmap* Source) {
  if (!Source || Source == this || Source->fWidth != fWidth || Source->fHeight != fHeight ||
      IsEmpty() || Source->IsEmpty())
    return;
  const TLMPixelFormat sf = Source->fPixelFormat, df = fPixelFormat;
  if (sf == df) {
    CopyPixelsFrom(Source);
    if (sf == lm8p) Source->CopyPaletteTo(this);
    Changed();
    return;
  }
  const TLMGlobalSettings& settings = LMGlobalSettings();
  TLMConvContext c;
  // The context only borrows the source palette and, further down, the range table, so both must
  // stay unchanged until the last row is done.
  c.palette = Source->fRGBPalette.data();
  c.paletteSize = static_cast<int>(Source->fRGBPalette.size());
  c.grayR = settings.RedToGrayCoef;
  c.grayG = settings.GreenToGrayCoef;
  c.grayB = settings.BlueToGrayCoef;

  // The display range of this bitmap is consumed by a gray source taken to
  // colour (directly or through a 24-bit row).
  std::vector<uint8_t> lut;
  const bool direct = HasDirect(sf, df);
  // Direct pairs do not apply the display range, so for them it stays in force on the bitmap.
  // Equal black and white values mean that no range is set.
  const bool range = !direct && fWhiteValue != fBlackValue && (sf == lm8g || sf == lm16g);
  if (range) {
    // One entry for each possible gray level, so LMDisplayRange runs at most 65536 times, however
    // large the picture is.
    lut.resize(sf == lm8g ? 256 : 65536);
    for (size_t i = 0; i < lut.size(); ++i)
      lut[i] = LMDisplayRange(static_cast<double>(i), fBlackValue, fWhiteValue);
    if (sf == lm8g)
      c.lut8 = lut.data();
    else
      c.lut16 = lut.data();
  }
  if (df == lm8p) {
    const std::vector<TRGB>& pal = FixedPalette();
    // The indices written below refer to the fixed palette, so it replaces whatever palette this
    // bitmap had.
    fRGBPalette = pal;
    fPaletteUsed = 256;
  }

  Source->ReleaseWorking();
  ReleaseWorking();
  // Declared after the early returns and released on each way out, so both bitmaps get their
  // former access mode back on the dithering path as well.
  TAccessGuard srcAccess(Source, TLMDataAccess{lmdRead});
  TAccessGuard dstAccess(this, TLMDataAccess{lmdWrite});
  const int32_t w = fWidth;
  // Tested before the direct kernels are used, so lm8g to lm1g is dithered too, unless the method
  // is lmdmThreshold.
  if (df == lm1g && fDefaultDitherMethod != lmdmThreshold) {
    DitherTo1g(Source, &c);
    if (range) {
      fBlackValue = 0;
      fWhiteValue = 0;
    }
    Changed();
    return;
  }
  LMParallelRows(fHeight, LMBandRowsForBytes(fHeight, std::max(fRowLen, Source->fRowLen)),
                 [&](int64_t first, int64_t last) {
                   // Each band has its own 24-bit row, so threads do not share it. It is allocated
                   // only when neither format is lm24RGB and no direct kernel exists.
                   std::vector<uint8_t> mid;
                   if (!direct && sf != lm24RGB && df != lm24RGB)
                     mid.resize(static_cast<size_t>(w) * 3);
                   for (int64_t r = first; r < last; ++r) {
                     const int row = static_cast<int>(r);
                     const uint8_t* s = Source->GetRow(row);
                     uint8_t* d = GetRow(row);
                     // If either row is null the destination row is left alone, and both rows are
                     // still released.
                     if (s && d) {
                       if (direct)
                         Direct(sf, df, s, d, w, c);
                       else if (df == lm24RGB)
                         ToRGB24(sf, s, d, w, c);
                       else if (sf == lm24RGB)
                         FromRGB24(df, s, d, w, c);
                       else {
                         ToRGB24(sf, s, mid.data(), w, c);
                         FromRGB24(df, mid.data(), d, w, c);
                       }
                     }
                     FreeRow(row);
                     Source->FreeRow(row);
                   }
                 });
  // The range is now part of the pixel values. Setting both ends equal switches it off, so that it
  // is not applied a second time.
  if (range) {
    fBlackValue = 0;
    fWhiteValue = 0;
  }
  Changed();
}

// context must point to a TLMConvContext. Each source row goes through 24-bit colour to gray, so
// palettes and range tables take effect before the dithering.
void TLMBitmap::DitherTo1g(const TLMBitmap* Source, const void* context) {
  const TLMConvContext& c = *static_cast<const TLMConvContext*>(context);
  const int32_t w = fWidth;
  if (w <= 0) return;
  const TLMPixelFormat sf = Source->fPixelFormat;
  std::vector<uint8_t> rgb(static_cast<size_t>(w) * 3);
  std::vector<int32_t> gray(static_cast<size_t>(w));
  // Floyd-Steinberg carries the error of one row into the next, so rows go
  // in order on this thread; the result does not depend on thread count.
  std::vector<int32_t> err(static_cast<size_t>(w) + 2, 0), next(static_cast<size_t>(w) + 2, 0);
  const TLMConvContext& cc = c;
  static constexpr uint8_t kBayer[8][8] = {
      {0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
      {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
      {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
      {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* s = Source->GetRow(y);
    uint8_t* d = GetRow(y);
    if (s && d) {
      ToRGB24(sf, s, rgb.data(), w, cc);
      for (int32_t x = 0; x < w; ++x)
        gray[static_cast<size_t>(x)] = ConvertGray(cc, rgb[3 * x + 2], rgb[3 * x + 1], rgb[3 * x]);
      std::memset(d, 0, static_cast<size_t>((int64_t(w) + 7) / 8));
      if (fDefaultDitherMethod == lmdmOrdered) {
        // Thresholds run from 0 * 4 + 1 = 1 to 63 * 4 + 1 = 253, so level 0 sets no bit and level
        // 255 sets all of them. Level 128 passes entry 31 (125) but not entry 32 (129), which sets
        // half of the pixels.
        for (int32_t x = 0; x < w; ++x)
          if (gray[static_cast<size_t>(x)] > kBayer[y & 7][x & 7] * 4 + 1)
            d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      } else {
        std::fill(next.begin(), next.end(), 0);
        for (int32_t x = 0; x < w; ++x) {
          // Pixel x keeps its error at index x + 1. With two spare entries, the neighbours left of
          // the first pixel and right of the last need no edge test.
          int32_t v = gray[static_cast<size_t>(x)] + err[static_cast<size_t>(x) + 1] / 16;
          int32_t out = v >= 128 ? 255 : 0;
          if (out) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
          int32_t e = v - out;
          // Errors are stored in sixteenths and divided only when used. A level of 100 gives no
          // bit and e = 100, so the right neighbour gets 700, or 43 after division; another 100
          // there becomes 143, sets its bit and passes on -112. The row below receives 3, 5 and 1
          // parts.
          err[static_cast<size_t>(x) + 2] += e * 7;
          next[static_cast<size_t>(x)] += e * 3;
          next[static_cast<size_t>(x) + 1] += e * 5;
          next[static_cast<size_t>(x) + 2] += e;
        }
        // The swap belongs to a processed row, so a skipped row leaves the pending error for the
        // next one.
        std::swap(err, next);
      }
    }
    FreeRow(y);
    Source->FreeRow(y);
  }
}

// Rebuilds the bitmap in format f with the former picture parked in old, from which the pixels are
// then converted. The current format or a value outside the format table returns without a
// notification.
void TLMBitmap::ConvertPixelFormat(TLMPixelFormat f) {
  if (f == fPixelFormat || static_cast<int>(f) >= kLMPixelFormatCount) return;
  {
    // CopyAndConvertFormat calls Changed itself. The hold covers this block only, so the Changed
    // call after it is made once the bitmap is complete.
    TNotifyHold hold(this);
    // lm32RGB is the one format here whose pixels carry an alpha byte; the others need alpha in a
    // separate channel.
    if (f != lm32RGB) SetAlphaLocation(iaAlphaChannel);
    TLMBitmap old;
    // Saved across SwitchTo, so the new storage is allocated for the same location as before.
    TLMLocation loc = fLocation;
    SwitchTo(&old);
    fLocation = loc;
    TakeLayoutFrom(old);
    fWidth = old.fWidth;
    fHeight = old.fHeight;
    fPixelFormat = f;
    // Raised just for this one allocation and lowered again before the result is looked at.
    fFullReallocate = true;
    bool ok = AllocateStorage();
    fFullReallocate = false;
    // A failed allocation leaves the bitmap empty; the former picture goes away with old.
    if (!ok) {
      ReleaseStorage();
      ResetEmpty();
    } else if (old.fPixelFormat != lmNull) {
      CopyAndConvertFormat(&old);
    }
    fColorProfile = old.fColorProfile;
    fAlphaChannel = std::move(old.fAlphaChannel);
    // The channel moves over unconverted, so it is kept only if it still matches the bitmap's
    // size.
    if (fAlphaChannel && (fAlphaChannel->Width() != fWidth || fAlphaChannel->Height() != fHeight))
      fAlphaChannel.reset();
  }
  Changed();
}

void TLMBitmap::SetPixelFormat(TLMPixelFormat v) { ConvertPixelFormat(v); }

// An empty set means no restriction. Without AutoConvert a format outside the set gives false and
// the bitmap is left as it is.
bool TLMBitmap::CheckFormat(TLMPixelFormats AllowedFormats, bool AutoConvert) {
  if (AllowedFormats.Empty()) return true;
  if (InSet(AllowedFormats, fPixelFormat)) return true;
  if (!AutoConvert) return false;
  unsigned cur = static_cast<unsigned>(fPixelFormat) & 0x7F;
  if (cur < kLMPixelFormatCount) {
    // Rows shorter than seven are padded with zero entries, which the lmNull test skips. The first
    // allowed entry wins: lm8g with lm24RGB and lmCMYK allowed passes over lm16g and lm32f and
    // becomes lm24RGB.
    for (TLMPixelFormat f : kPreference[cur]) {
      if (f != lmNull && InSet(AllowedFormats, f)) {
        SetPixelFormat(f);
        return true;
      }
    }
  }
  // Catches allowed formats that the preference row lacks, such as lm8g for an lm8p bitmap, trying
  // the highest format value first.
  for (int v = 10; v >= 0; --v) {
    auto f = static_cast<TLMPixelFormat>(v);
    if (InSet(AllowedFormats, f)) {
      SetPixelFormat(f);
      return true;
    }
  }
  return false;
}
