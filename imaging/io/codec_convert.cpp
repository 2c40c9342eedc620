// The content checks writers choose their depth by.
#include "imaging/io/codec_convert.h"

#include <cstring>

#include "imaging/buffer/lmparallel.h"

namespace {

// The match is exact: (0,0,0) and (255,255,255) pass, (1,0,0) does not.
bool BlackOrWhite(TRGB c) {
  return (c.r == 0 && c.g == 0 && c.b == 0) || (c.r == 255 && c.g == 255 && c.b == 255);
}

}  // namespace

TLMBitmap& LMReducedTo8Bits(TLMBitmap& bmp, std::unique_ptr<TLMBitmap>& keep) {
  const TLMPixelFormat pf = bmp.PixelFormat();
  // keep stays untouched on this path, so a caller must use the returned reference and not look
  // into keep.
  if (!LMIs16BitFormat(pf) || bmp.IsEmpty()) return bmp;
  const bool colour = pf == lm48RGB;
  auto out = std::make_unique<TLMBitmap>();
  const int32_t w = bmp.Width(), h = bmp.Height();
  // When the copy cannot be allocated the 16-bit bmp itself comes back, so the result's format is
  // not certain to be an 8-bit one.
  if (!out->Allocate(w, h, colour ? lm24RGB : lm8g)) return bmp;
  LMParallelRows(h, LMBandRowsForBytes(h, int64_t(w) * (colour ? 6 : 2)),
                 [&](int64_t first, int64_t last) {
                   for (int64_t r = first; r < last; ++r) {
                     const int32_t y = static_cast<int32_t>(r);
                     const uint8_t* s = bmp.GetRow(y);
                     uint8_t* d = out->GetRow(y);
                     if (s && d && colour) {
                       for (int32_t x = 0; x < w; ++x) {
                         TRGB48 p;
                         // A TRGB48 is six packed bytes; copying them out avoids reading 16-bit
                         // samples through a row pointer that may not be aligned for them.
                         std::memcpy(&p, s + size_t(x) * 6, 6);
                         // The channel order turns round here: TRGB48 lies in memory as r, g, b,
                         // while an lm24RGB pixel is b, g, r.
                         d[3 * x] = LMRound16To8(p.b);
                         d[3 * x + 1] = LMRound16To8(p.g);
                         d[3 * x + 2] = LMRound16To8(p.r);
                       }
                     } else if (s && d) {
                       for (int32_t x = 0; x < w; ++x) {
                         uint16_t v;
                         std::memcpy(&v, s + size_t(x) * 2, 2);
                         // For example 32896 (128 * 257) gives (32896 * 255 + 32767) / 65535 =
                         // 128.
                         d[x] = LMRound16To8(v);
                       }
                     }
                     out->FreeRow(y);
                     bmp.FreeRow(y);
                   }
                 });
  if (const TLMBitmap* a = bmp.AlphaChannelOpt()) out->AlphaChannel()->Assign(a);
  out->ColorProfile() = bmp.ColorProfile();
  if (bmp.ParamsPtr()) out->SetParamsPtr(bmp.ParamsPtr()->Clone());
  out->SetParamsEnabled(bmp.ParamsEnabled());
  // Ownership passes to keep last, when the copy is complete; the returned reference lives as long
  // as keep holds it.
  keep = std::move(out);
  return *keep;
}

TLMBitmap& LMInFormat(TLMBitmap& bmp, TLMPixelFormat pf, std::unique_ptr<TLMBitmap>& keep) {
  if (bmp.PixelFormat() == pf) return bmp;
  // A 16-bit or float target is converted straight from bmp, so that its samples do not lose
  // precision by passing through 8 bits.
  TLMBitmap& src = LMIs16BitFormat(pf) || pf == lm32f ? bmp : LMReducedTo8Bits(bmp, keep);
  if (src.PixelFormat() == pf) return src;
  auto out = std::make_unique<TLMBitmap>();
  out->Assign(&src);
  out->SetPixelFormat(pf);
  // src may be the reduced copy that keep owns, and this assignment destroys it, so it must come
  // after the last use of src.
  keep = std::move(out);
  return *keep;
}

bool LMIsBlackAndWhite(const TLMBitmap& bmp) {
  const int32_t w = bmp.Width(), h = bmp.Height();
  switch (bmp.PixelFormat()) {
    case lm1g: return true;
    case lm8p: {
      // Palette entries count only if some pixel uses them: an unused red entry does not make the
      // picture a coloured one.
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
        // The row is released before the result is acted on, so that the early return does not
        // leave it held.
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
  // An alpha channel that reports Full is answered without reading its rows.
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

bool LMIsGreyRow(const uint8_t* row, int32_t width, TLMPixelFormat pf) {
  if (pf == lm24RGB) {
    for (int32_t x = 0; x < width; ++x) {
      // Equality does not depend on the channel order, so the bytes are compared as they lie.
      const uint8_t* p = row + size_t(x) * 3;
      if (p[0] != p[1] || p[1] != p[2]) return false;
    }
    return true;
  }
  if (pf != lm48RGB) return false;
  for (int32_t x = 0; x < width; ++x) {
    uint16_t p[3];
    std::memcpy(p, row + size_t(x) * 6, 6);
    if (p[0] != p[1] || p[1] != p[2]) return false;
  }
  return true;
}

bool LMIsGreyColour(const TLMBitmap& bmp) {
  const TLMPixelFormat pf = bmp.PixelFormat();
  if (pf != lm24RGB && pf != lm48RGB) return false;
  const int32_t w = bmp.Width(), h = bmp.Height();
  for (int32_t y = 0; y < h; ++y) {
    const bool grey = LMIsGreyRow(bmp.GetRow(y), w, pf);
    bmp.FreeRow(y);
    // A picture of these formats without rows falls through to true.
    if (!grey) return false;
  }
  return true;
}
