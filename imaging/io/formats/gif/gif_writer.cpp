// GIF writer: one frame with a global palette, a graphic control block, the
// image data and a comment block.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/gif/gif_blocks.h"
#include "imaging/io/formats/gif/gif_lzw.h"
#include "imaging/io/formats/gif/gif_palette.h"
#include "imaging/io/formats/gif/gif_private.h"

namespace {

void PutWord(std::vector<uint8_t>& v, int32_t x) {
  const uint16_t w = static_cast<uint16_t>(std::clamp(x, 0, 65535));
  v.push_back(static_cast<uint8_t>(w & 0xFF));
  v.push_back(static_cast<uint8_t>(w >> 8));
}

// Index of the palette colour nearest to c by the sum of absolute channel
// differences, the first of equals.
int NearestEntry(const TRGB* pal, int n, TRGB c) {
  int best = 0, bestDist = 1 << 30;
  for (int i = 0; i < n; ++i) {
    const int d = std::abs(pal[i].r - c.r) + std::abs(pal[i].g - c.g) + std::abs(pal[i].b - c.b);
    if (d < bestDist) {
      bestDist = d;
      best = i;
    }
  }
  return best;
}

bool WriteBytes(TLMOutStream& s, const std::vector<uint8_t>& v) {
  return v.empty() || s.Write(v.data(), static_cast<int64_t>(v.size()));
}

// GIF has one transparent index: alpha below half is transparent, the rest
// opaque (the nearest a partly transparent pixel can come).
constexpr uint8_t kOpaqueFrom = 128;

// A copy of the true-colour src in which every pixel not opaque
// takes the first opaque colour, so that colours hidden under transparent
// pixels take no palette entry. False when the copy cannot be allocated.
bool PaintTransparent(const TLMBitmap& src, const TLMBitmap& alpha, TLMBitmap& opaque) {
  const int32_t w = src.Width(), h = src.Height();
  if (!opaque.Allocate(w, h, lm24RGB)) return false;
  bool found = false;
  TRGB fill{0, 0, 0};
  for (int32_t y = 0; y < h && !found; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(src.Scanline(y));
    const uint8_t* arow = alpha.GetRow(y);
    for (int32_t x = 0; x < w; ++x)
      if (arow[x] >= kOpaqueFrom) {
        fill = row[x];
        found = true;
        break;
      }
    alpha.FreeRow(y);
  }
  for (int32_t y = 0; y < h; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(src.Scanline(y));
    TRGB* dst = reinterpret_cast<TRGB*>(opaque.Scanline(y));
    const uint8_t* arow = alpha.GetRow(y);
    for (int32_t x = 0; x < w; ++x) dst[x] = arow[x] >= kOpaqueFrom ? row[x] : fill;
    alpha.FreeRow(y);
  }
  return true;
}

// Header, logical screen, global palette of 2^d entries, graphic control
// block and image descriptor (steps 5 to 8).
void PutHead(std::vector<uint8_t>& out, const TIOParams& params, const std::string& version, int d,
             int32_t w, int32_t h, const TRGB* pal, int bkgIndex, int gceIndex) {
  const int n = 1 << d;
  out.insert(out.end(), version.begin(), version.begin() + 6);
  PutWord(out, w);
  PutWord(out, h);
  out.push_back(static_cast<uint8_t>(0x80 + (d - 1) * 16 + (d - 1)));
  out.push_back(static_cast<uint8_t>(bkgIndex));
  out.push_back(0);
  for (int i = 0; i < n; ++i) {
    out.push_back(pal[i].r);
    out.push_back(pal[i].g);
    out.push_back(pal[i].b);
  }
  LMGifPutProfile(out, params);
  out.insert(out.end(), {0x21, 0xF9, 0x04});
  out.push_back(static_cast<uint8_t>((static_cast<int>(params.GIF_Action) & 7) * 4 +
                                     (params.GIF_FlagTranspColor ? 1 : 0)));
  PutWord(out, params.GIF_DelayTime);
  out.push_back(static_cast<uint8_t>(gceIndex));
  out.push_back(0);
  out.push_back(0x2C);
  PutWord(out, params.GIF_XPos);
  PutWord(out, params.GIF_YPos);
  PutWord(out, w);
  PutWord(out, h);
  out.push_back(params.GIF_Interlaced ? 0x40 : 0);
}

// The LZW-coded indices of every row in the stored order (interlaced or
// not), the transparent index where alpha (if given) is below half; out goes
// to the stream whenever it holds 64 KiB.
void PutImageData(TLMOutStream& stream, std::vector<uint8_t>& out, TLMBitmap& src,
                  const TLMBitmap* alpha, TLMGifIndexer* indexer, const uint8_t* remap8p, int d,
                  int transpIndex, bool interlaced) {
  const int32_t w = src.Width(), h = src.Height();
  const TLMPixelFormat fmt = src.PixelFormat();
  std::vector<int32_t> rows;
  LMGifRowOrder(h, interlaced, rows);
  std::vector<uint8_t> idx(static_cast<size_t>(w));
  // True colour is mapped up front, rows in parallel; the encoder then
  // takes the rows in their stored order.
  std::vector<uint8_t> mapped;
  if (fmt == lm24RGB) {
    mapped.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
    indexer->IndexImage(src, mapped.data());
  }
  TLMGifLzwEncoder enc(d, out);
  for (int32_t k = 0; k < h; ++k) {
    const int32_t y = rows[static_cast<size_t>(k)];
    const uint8_t* row = fmt == lm24RGB ? nullptr : src.Scanline(y);
    switch (fmt) {
      case lm1g:
        for (int32_t x = 0; x < w; ++x) idx[x] = (row[x >> 3] >> (7 - (x & 7))) & 1;
        break;
      case lm8p:
        for (int32_t x = 0; x < w; ++x) idx[x] = remap8p[row[x]];
        break;
      default:
        std::memcpy(idx.data(), mapped.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w));
        break;
    }
    if (alpha) {
      const uint8_t* arow = alpha->GetRow(y);
      for (int32_t x = 0; x < w; ++x)
        if (arow[x] < kOpaqueFrom) idx[x] = static_cast<uint8_t>(transpIndex);
      alpha->FreeRow(y);
    }
    enc.Add(idx.data(), idx.size());
    if (out.size() >= (1 << 16)) {
      WriteBytes(stream, out);
      out.clear();
    }
  }
  enc.Finish();
}

// The comment extension (always present), one line after the other.
void PutComments(std::vector<uint8_t>& out, const TIOParams& params) {
  out.insert(out.end(), {0x21, 0xFE});
  for (const std::string& line : params.GIF_Comments) {
    const std::string text = LMGifCommentFromUtf8(line);
    // An empty sub-block would end the extension: empty lines are left out,
    // long ones take several sub-blocks.
    for (size_t p = 0; p < text.size(); p += 255) {
      const size_t len = std::min<size_t>(255, text.size() - p);
      out.push_back(static_cast<uint8_t>(len));
      out.insert(out.end(), text.begin() + static_cast<std::ptrdiff_t>(p),
                 text.begin() + static_cast<std::ptrdiff_t>(p + len));
    }
  }
  out.push_back(0);
}

}  // namespace

bool LMWriteGIF(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bitmap = LMReducedTo8Bits(picture, reduced);
  if (bitmap.IsEmpty() || bitmap.Width() > 65535 || bitmap.Height() > 65535)
    return progress.Abort();
  try {
    // 1. Depth and palette size.
    if (LMIOSettings().AutoSetBitDepth) params.BitsPerSample = bitmap.PixelFormat() == lm1g ? 1 : 8;
    if (params.BitsPerSample > 8) params.BitsPerSample = 8;
    if (params.BitsPerSample < 1) params.BitsPerSample = 1;
    const int d = params.BitsPerSample;
    const int n = 1 << d;
    const int32_t w = bitmap.Width(), h = bitmap.Height();
    // One bit stands for black and white only where the picture is black
    // and white; a two-colour picture of other colours (a depth a read
    // left in params) keeps its colours in a two-entry palette.
    const bool blackWhite = d == 1 && LMIsBlackAndWhite(bitmap);

    // 2. Source image.
    std::unique_ptr<TLMBitmap> temp;
    TLMBitmap* src = &bitmap;
    if (blackWhite) {
      if (bitmap.PixelFormat() != lm1g) {
        temp = std::make_unique<TLMBitmap>(w, h, lm1g);
        temp->CopyAndConvertFormat(&bitmap);
        src = temp.get();
      }
    } else if (bitmap.PixelFormat() != lm8p && bitmap.PixelFormat() != lm24RGB) {
      temp = std::make_unique<TLMBitmap>(w, h, lm24RGB);
      temp->CopyAndConvertFormat(&bitmap);
      src = temp.get();
    }
    if (src->IsEmpty()) return progress.Abort();
    const TLMPixelFormat fmt = src->PixelFormat();

    // 3. Transparency takes the last entry. At depth 1 the palette stays
    // black, white and white is named transparent; the alpha is not used.
    const TLMBitmap* alpha = bitmap.AlphaChannelOpt();
    const bool hasAlpha = alpha != nullptr && !alpha->IsEmpty();
    if (hasAlpha) params.GIF_FlagTranspColor = true;
    const int transpIndex = n - 1;
    const bool useAlpha = hasAlpha && d > 1;

    // 4. Palette and the index mapping.
    TRGB pal[256];
    for (auto& c : pal) c = TRGB{0, 0, 0};
    std::unique_ptr<TLMGifIndexer> indexer;
    uint8_t remap8p[256];
    if (fmt == lm1g) {
      pal[1] = TRGB{255, 255, 255};
    } else {
      const int ncol = useAlpha ? n - 1 : n;
      // Colours hidden under transparent pixels take no palette entry: the
      // quantizer sees them painted with the first opaque colour.
      std::unique_ptr<TLMBitmap> opaque;
      if (useAlpha && fmt == lm24RGB) {
        opaque = std::make_unique<TLMBitmap>();
        if (!PaintTransparent(*src, *alpha, *opaque)) return progress.Abort();
      }
      indexer = LMGifMakeIndexer(opaque ? *opaque : *src, pal, ncol);
      if (!indexer) return progress.Abort();
      if (fmt == lm8p) {
        // Own indices are kept; those past the palette go to the nearest entry.
        for (int i = 0; i < 256; ++i)
          remap8p[i] =
              static_cast<uint8_t>(i < ncol ? i : NearestEntry(pal, ncol, src->GetPalette(i)));
      }
    }
    if (useAlpha) pal[transpIndex] = TRGB{0, 0, 0};
    const int paletteColors = useAlpha ? n - 1 : n;
    auto indexOf = [&](TRGB c) {
      int i = indexer ? indexer->Index(c) : -1;
      if (i < 0 || i >= paletteColors) i = NearestEntry(pal, paletteColors, c);
      return i;
    };

    if (!progress.Report(30)) return false;

    // 5-8. Header, palette, graphic control block, image descriptor.
    std::vector<uint8_t> out;
    out.reserve(1 << 16);
    std::string version = params.GIF_Version;
    if (version.size() < 6 || version.compare(0, 3, "GIF") != 0) version = "GIF89a";
    const int bkgIndex = fmt == lm24RGB ? indexOf(params.GIF_Background)
                                        : NearestEntry(pal, n, params.GIF_Background);
    int gceIndex;
    if (hasAlpha) {
      gceIndex = transpIndex;
    } else if (fmt == lm24RGB) {
      gceIndex = indexOf(params.GIF_TranspColor);
    } else {
      gceIndex = NearestEntry(pal, n, params.GIF_TranspColor);
    }
    PutHead(out, params, version, d, w, h, pal, bkgIndex, gceIndex);
    WriteBytes(stream, out);
    out.clear();

    if (!progress.Report(70)) return false;

    // 9. Image data, rows in the stored order.
    PutImageData(stream, out, *src, useAlpha ? alpha : nullptr, indexer.get(), remap8p, d,
                 transpIndex, params.GIF_Interlaced);

    // 10-11. Comments (always present), trailer.
    PutComments(out, params);
    out.push_back(0x3B);
    WriteBytes(stream, out);
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  if (!stream.Ok()) return progress.Abort();
  return progress.Report(100);
}
