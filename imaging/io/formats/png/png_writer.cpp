// PNG writer: colour type and depth from the parameters' layout, palettes
// from the colour quantizer, text chunks in Latin-1; 16-bit pictures at 16
// bits (grey, grey-alpha, RGB, RGBA).
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/lmrowpipe.h"
#include "imaging/io/neurquant.h"

namespace {

// UTF-8 to Latin-1 for tEXt chunks; characters beyond Latin-1 become '?'.
std::string ToLatin1(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = s[i];
    uint32_t cp = c;
    size_t n = 1;
    if (c >= 0xF0)
      cp = c & 0x07, n = 4;
    else if (c >= 0xE0)
      cp = c & 0x0F, n = 3;
    else if (c >= 0xC0)
      cp = c & 0x1F, n = 2;
    else if (c >= 0x80)
      cp = '?', n = 1;
    for (size_t k = 1; k < n; ++k)
      cp = (i + k < s.size()) ? (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F) : '?';
    out.push_back(cp <= 0xFF ? static_cast<char>(cp) : '?');
    i += n;
  }
  return out;
}

int FiltersOf(TIOPNGFilter f) {
  switch (f) {
    case ioPNG_FILTER_SUB: return PNG_FILTER_SUB;
    case ioPNG_FILTER_PAETH: return PNG_FILTER_PAETH;
    case ioPNG_FILTER_UP: return PNG_FILTER_UP;
    case ioPNG_FILTER_AVG: return PNG_FILTER_AVG;
    case ioPNG_FILTER_ALL: return PNG_ALL_FILTERS;
    default: return PNG_FILTER_NONE;
  }
}

void SetLayoutFromFormat(const TLMBitmap& b, TIOParams& p) {
  switch (b.PixelFormat()) {
    case lm1g: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
    case lm8p:
    case lm8g: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
    case lm16g: p.BitsPerSample = 16, p.SamplesPerPixel = 1; break;
    default: p.BitsPerSample = 8, p.SamplesPerPixel = b.AlphaChannelOpt() ? 4 : 3; break;
  }
}

enum RowKind {
  rkPalette,
  rkRGBA,
  rkRGB,
  rkGray1,
  rkGray8,
  rkGray16,
  rkOwnIndex,
  rkOwnGray16,
  // 16-bit pictures with their own samples (alpha widened to 16 bits).
  rkOwnGrayAlpha16,
  rkOwnRGB16,
  rkOwnRGBA16
};

// Colour type, depth and row kind of the file, and the palette with its
// quantizer where the image is mapped to indices.
struct TWriteLayout {
  TLMPngHeader hdr;
  RowKind kind = rkRGB;
  std::vector<TRGB> pal;
  std::unique_ptr<TLMQuantizer> quant;
  bool transparentEntry = false;
  int32_t bkgdIndex = 0;
};

TWriteLayout ChooseLayout(const TLMBitmap* S, bool single, int32_t bps, bool useAlpha,
                          const TIOParams& params) {
  TWriteLayout l;
  TLMPngHeader& hdr = l.hdr;
  hdr.width = S->Width(), hdr.height = S->Height();
  hdr.interlaceType = params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  if (!single) {
    hdr.colorType = useAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    hdr.bitDepth = 8;
    l.kind = useAlpha ? rkRGBA : rkRGB;
  } else if (S->PixelFormat() == lm1g) {
    hdr.colorType = PNG_COLOR_TYPE_GRAY;
    hdr.bitDepth = 1;
    l.kind = rkGray1;
  } else if (useAlpha) {
    hdr.colorType = PNG_COLOR_TYPE_PALETTE;
    hdr.bitDepth = 8;
    const int64_t n = int64_t(1) << std::min(bps, 16);
    const int32_t ncol = static_cast<int32_t>(std::min<int64_t>(n, 255));
    l.pal.assign(256, TRGB{0, 0, 0});
    l.quant = std::make_unique<TLMQuantizer>(S, l.pal.data() + 1, ncol);
    l.pal[0] = params.PNG_Background;
    l.pal.resize(static_cast<size_t>(std::min<int64_t>(n + 1, 256)));
    l.transparentEntry = true;
    l.kind = rkPalette;
    l.bkgdIndex = 0;
  } else if (S->PixelFormat() == lm8p) {
    hdr.colorType = PNG_COLOR_TYPE_PALETTE;
    hdr.bitDepth = 8;
    l.pal.assign(S->PaletteBuffer(), S->PaletteBuffer() + std::min(256, S->PaletteLength()));
    l.kind = rkOwnIndex;
  } else if (S->PixelFormat() == lm8g || S->PixelFormat() == lm16g) {
    hdr.colorType = PNG_COLOR_TYPE_GRAY;
    hdr.bitDepth = S->PixelFormat() == lm16g ? 16 : 8;
    l.kind = S->PixelFormat() == lm16g ? rkOwnGray16 : rkOwnIndex;
  } else {
    l.pal.assign(256, TRGB{0, 0, 0});
    l.quant = std::make_unique<TLMQuantizer>(S, l.pal.data(), 256);
    if (l.quant->GrayScale()) {
      hdr.colorType = PNG_COLOR_TYPE_GRAY;
      hdr.bitDepth = bps == 16 ? 16 : 8;
      l.kind = bps == 16 ? rkGray16 : rkGray8;
      l.pal.clear();
    } else {
      hdr.colorType = PNG_COLOR_TYPE_PALETTE;
      hdr.bitDepth = 8;
      l.kind = rkPalette;
      const int32_t i = l.quant->GetRGBIndex(params.PNG_Background);
      l.bkgdIndex = i >= 0 && i < 256 ? i : 0;
    }
  }
  return l;
}

// Everything before the image data: palette, tRNS, IHDR, pHYs, filters,
// bKGD, compression, the byte order of colour rows and the text chunks.
void WriteInfo(TLMNativePngW& png, const TWriteLayout& l, const TIOParams& params) {
  const TLMPngHeader& hdr = l.hdr;
  if (!l.pal.empty()) png.setPalette(l.pal.data(), int32_t(l.pal.size()));
  if (l.transparentEntry) {
    const uint8_t zero = 0;
    png.setTRNS(&zero, 1);
  }
  png.setIHDR(hdr);
  png.setPHYS(static_cast<uint32_t>(std::max(0, RoundToInt(params.DpiX * 100 / 2.54))),
              static_cast<uint32_t>(std::max(0, RoundToInt(params.DpiY * 100 / 2.54))),
              PNG_RESOLUTION_METER);
  png.setFilter(PNG_FILTER_TYPE_BASE, FiltersOf(params.PNG_Filter));
  const TRGB& bg = params.PNG_Background;
  if (hdr.colorType == PNG_COLOR_TYPE_PALETTE)
    png.setBackground(l.bkgdIndex, TRGB{}, 0);
  else if ((hdr.colorType & PNG_COLOR_MASK_COLOR) && hdr.bitDepth == 16)
    png.setBackground16(TRGB48{uint16_t(bg.r * 257), uint16_t(bg.g * 257), uint16_t(bg.b * 257)});
  else if (hdr.colorType & PNG_COLOR_MASK_COLOR)
    png.setBackground(0, params.PNG_Background, 0);
  else {
    // Grey: the background's own level at the file's depth, so that it
    // survives a round trip.
    const TRGB& b = params.PNG_Background;
    const uint16_t level = static_cast<uint16_t>((b.r + b.g + b.b + 1) / 3);
    const uint16_t gray =
        hdr.bitDepth == 16 ? uint16_t(level * 257) : (hdr.bitDepth == 1 ? level >= 128 : level);
    png.setBackground(0, TRGB{}, gray);
  }
  png.setCompressionLevel(params.PNG_Compression);
  if (l.kind == rkRGB || l.kind == rkRGBA) png.setBGR();
  const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  std::vector<size_t> texts;
  for (size_t i = 0; i < nText; ++i)
    if (!LMPngTextIsMetadata(params.PNG_TextKeys[i])) texts.push_back(i);
  if (!texts.empty()) {
    png.createTextList(int32_t(texts.size()));
    for (size_t k = 0; k < texts.size(); ++k)
      png.textListSet(int32_t(k), PNG_TEXT_COMPRESSION_NONE,
                      ToLatin1(params.PNG_TextValues[texts[k]]),
                      ToLatin1(params.PNG_TextKeys[texts[k]]));
    png.Comp_setText();
  }
}

// The row buffer a row kind is built in (empty: rows go out as they are).
std::vector<uint8_t> RowBufferFor(RowKind kind, int32_t w) {
  switch (kind) {
    case rkPalette:
    case rkGray8: return std::vector<uint8_t>(size_t(w));
    case rkRGBA: return std::vector<uint8_t>(size_t(w) * 4);
    case rkGray16:
    case rkOwnGray16: return std::vector<uint8_t>(size_t(w) * 2);
    case rkOwnGrayAlpha16: return std::vector<uint8_t>(size_t(w) * 4);
    case rkOwnRGB16: return std::vector<uint8_t>(size_t(w) * 6);
    case rkOwnRGBA16: return std::vector<uint8_t>(size_t(w) * 8);
    default: return {};
  }
}

// One row of w pixels (and its alpha, a) in the layout's row kind: built in
// rowBuf, or src itself.
uint8_t* RowOfKind(const TWriteLayout& l, const uint8_t* src, const uint8_t* a, int32_t w,
                   int32_t threshold, std::vector<uint8_t>& rowBuf) {
  const RowKind kind = l.kind;
  const bool transparentEntry = l.transparentEntry;
  uint8_t* out = rowBuf.empty() ? const_cast<uint8_t*>(src) : rowBuf.data();
  switch (kind) {
    case rkPalette:
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, src + size_t(x) * 3, 3);
        const int32_t i = std::clamp(l.quant->GetRGBIndex(c), 0, 255);
        if (transparentEntry)
          out[x] = a[x] >= threshold ? static_cast<uint8_t>(std::min(i + 1, 255)) : 0;
        else
          out[x] = static_cast<uint8_t>(i);
      }
      break;
    case rkRGBA:
      for (int32_t x = 0; x < w; ++x) {
        std::memcpy(out + size_t(x) * 4, src + size_t(x) * 3, 3);
        out[x * 4 + 3] = a[x];
      }
      break;
    case rkGray8:
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, src + size_t(x) * 3, 3);
        out[x] = static_cast<uint8_t>(std::clamp(l.quant->GetRGBIndex(c), 0, 255));
      }
      break;
    case rkGray16:
      for (int32_t x = 0; x < w; ++x) {
        TRGB c;
        std::memcpy(&c, src + size_t(x) * 3, 3);
        // An 8-bit level v is the 16-bit v * 257 (both bytes v), so
        // that 255 stays white.
        out[x * 2] = out[x * 2 + 1] =
            static_cast<uint8_t>(std::clamp(l.quant->GetRGBIndex(c), 0, 255));
      }
      break;
    case rkOwnGray16:
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = static_cast<uint16_t>(src[x * 2] | (src[x * 2 + 1] << 8));
        out[x * 2] = static_cast<uint8_t>(v >> 8);
        out[x * 2 + 1] = static_cast<uint8_t>(v & 0xFF);
      }
      break;
    case rkOwnGrayAlpha16:
      for (int32_t x = 0; x < w; ++x) {
        const uint16_t v = static_cast<uint16_t>(src[x * 2] | (src[x * 2 + 1] << 8));
        out[x * 4] = static_cast<uint8_t>(v >> 8);
        out[x * 4 + 1] = static_cast<uint8_t>(v & 0xFF);
        out[x * 4 + 2] = out[x * 4 + 3] = a[x];  // a * 257
      }
      break;
    case rkOwnRGB16:
    case rkOwnRGBA16: {
      const int32_t n = kind == rkOwnRGBA16 ? 8 : 6;
      for (int32_t x = 0; x < w; ++x) {
        uint16_t p[3];
        std::memcpy(p, src + size_t(x) * 6, 6);  // R, G, B
        uint8_t* o = out + size_t(x) * n;
        for (int k = 0; k < 3; ++k) {
          o[2 * k] = static_cast<uint8_t>(p[k] >> 8);
          o[2 * k + 1] = static_cast<uint8_t>(p[k] & 0xFF);
        }
        if (n == 8) o[6] = o[7] = a[x];
      }
      break;
    }
    default: break;
  }
  return out;
}

// Every pass's rows of S (and its alpha) in the layout's row kind.
void WriteRows(TLMNativePngW& png, const TLMBitmap* S, const TLMBitmap* alpha,
               const TWriteLayout& l, int32_t threshold, int32_t passes, TLMProgressRec& progress,
               bool& aborting) {
  const int32_t w = S->Width(), h = S->Height();
  std::vector<uint8_t> rowBuf = RowBufferFor(l.kind, w);
  const double step = 100.0 / (double(h) * passes);
  int64_t done = 0;
  for (int32_t pass = 0; pass < passes && !aborting; ++pass) {
    for (int32_t y = 0; y < h && !aborting; ++y) {
      uint8_t* out =
          RowOfKind(l, S->Scanline(y), alpha ? alpha->Scanline(y) : nullptr, w, threshold, rowBuf);
      png.Comp_writeRows(&out, 1);
      ++done;
      if (!progress.Report(TruncToInt(done * step))) aborting = true;
    }
  }
}

// A 16-bit picture at 16 bits: grey (also colour whose pixels are all
// grey) as 16-bit grey, colour as 48-bit RGB; with alpha grey-alpha or RGBA.
bool Write16(TLMNativePngW& png, TLMBitmap& image, const TLMBitmap* alpha, TIOParams& params,
             TLMProgressRec& progress, bool& aborting) {
  std::unique_ptr<TLMBitmap> grey;
  const TLMBitmap* S = &image;
  if (image.PixelFormat() == lm48RGB && LMIsGreyColour(image)) S = &LMInFormat(image, lm16g, grey);
  const bool single = S->PixelFormat() == lm16g;
  TWriteLayout l;
  l.hdr.width = S->Width(), l.hdr.height = S->Height();
  l.hdr.interlaceType = params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  l.hdr.bitDepth = 16;
  if (single) {
    l.hdr.colorType = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
    l.kind = alpha ? rkOwnGrayAlpha16 : rkOwnGray16;
  } else {
    l.hdr.colorType = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    l.kind = alpha ? rkOwnRGBA16 : rkOwnRGB16;
  }
  params.BitsPerSample = 16;
  params.SamplesPerPixel = (single ? 1 : 3) + (alpha ? 1 : 0);
  WriteInfo(png, l, params);
  png.Comp_writeInfo();
  const int32_t passes = png.Comp_setInterlaceHandling();
  WriteRows(png, S, alpha, l, 0, passes, progress, aborting);
  if (!aborting) png.Comp_writeEnd();
  return !aborting;
}

bool WriteImage(TLMOutStream& stream, TLMBitmap& image, TIOParams& params, TLMProgressRec& progress,
                bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  if (image.Width() < 1 || image.Height() < 1) throw EInvalidGraphic("Invalid bitmap");
  if (!LMEngineUsable(gs.PNGEngine)) {
    aborting = true;
    return false;
  }
  TLMNativePngW png;
  if (!png.Comp_create(&aborting)) throw EInvalidGraphic("Error on creating PNG");
  png.Comp_setWriteFunction(&stream);
  const int32_t threshold = gs.DefaultAlphaThreshold;

  if (params.BitsPerSample > 8) params.BitsPerSample = 16;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  const TLMBitmap* alpha = image.AlphaChannelOpt();
  const bool useAlpha = alpha != nullptr && !alpha->Full();
  if (LMIs16BitFormat(image.PixelFormat()))
    return Write16(png, image, useAlpha ? alpha : nullptr, params, progress, aborting);
  // The depth follows the picture: one bit only for a black and white one
  // without transparency, whatever a read of another file left in params;
  // partial transparency only RGBA keeps, as the one transparent palette
  // entry cannot.
  const bool partialAlpha = useAlpha && LMHasPartialAlpha(*alpha);
  const bool oneBit = params.BitsPerSample == 1 || image.PixelFormat() == lm1g;
  if (oneBit && (useAlpha || !LMIsBlackAndWhite(image)))
    params.BitsPerSample = 8;
  else if (image.PixelFormat() == lm1g && params.SamplesPerPixel == 1)
    params.BitsPerSample = 1;
  if (partialAlpha)
    params.SamplesPerPixel = 4;
  else if (!useAlpha && params.SamplesPerPixel != 1 && LMIsGreyColour(image))
    params.SamplesPerPixel = 1;  // grey stays grey
  // Deep grey keeps its depth.
  if (image.PixelFormat() == lm16g && params.SamplesPerPixel == 1) params.BitsPerSample = 16;
  const int32_t bps = params.BitsPerSample;
  const bool single = params.SamplesPerPixel == 1;
  // Source S: the image itself where its layout serves, else a copy. A
  // palette written with a transparent entry is built from colours.
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* S = &image;
  const TLMPixelFormat f = image.PixelFormat();
  TLMPixelFormat want = f;
  if (bps == 1 && single)
    want = lm1g;
  else if (!single)
    want = lm24RGB;
  else if ((f != lm24RGB && f != lm8p && f != lm8g && f != lm16g) || useAlpha)
    want = lm24RGB;
  if (want != f) {
    copy = std::make_unique<TLMBitmap>();
    if (!copy->Allocate(image.Width(), image.Height(), want))
      throw EInvalidGraphic("Error on creating PNG");
    copy->CopyAndConvertFormat(&image);
    S = copy.get();
  }

  const TWriteLayout layout = ChooseLayout(S, single, bps, useAlpha, params);
  WriteInfo(png, layout, params);
  LMPngSetMetadata(png, params, image);
  png.Comp_writeInfo();
  const int32_t passes = png.Comp_setInterlaceHandling();
  WriteRows(png, S, useAlpha ? alpha : nullptr, layout, threshold, passes, progress, aborting);
  if (!aborting) png.Comp_writeEnd();
  return !aborting;
}

// Streaming: 24-bit or 48-bit rows from the source, written as the whole
// picture's colour layout writes them (8-bit RGB with its metadata, or
// 16-bit RGB as a 16-bit picture is written, without). What the whole
// picture writes in another layout is not served: interlacing, one sample a
// pixel asked for an 8-bit picture (grey or palette through the quantizer),
// 8 bits asked for a 16-bit one and, found after the last row, a picture
// whose pixels are all grey (written grey).
bool WriteFromRows(TLMOutStream& stream, TLMRowSource& source, TIOParams& params,
                   TLMProgressRec& progress, bool& aborting) {
  const int32_t w = source.Width(), h = source.Height();
  const TLMPixelFormat pf = source.PixelFormat();
  if (w < 1 || h < 1) throw EInvalidGraphic("Invalid bitmap");
  if (!LMEngineUsable(LMIOSettings().PNGEngine)) {
    aborting = true;
    return false;
  }
  const bool deep = pf == lm48RGB;
  if (!deep && LMIOSettings().AutoSetBitDepth) params.BitsPerSample = 8, params.SamplesPerPixel = 3;
  if ((pf != lm24RGB && pf != lm48RGB) || params.PNG_Interlaced ||
      (deep ? params.WriteBitsPerSample == 8 : params.SamplesPerPixel == 1)) {
    source.NotServed();
    aborting = true;
    return false;
  }
  TLMNativePngW png;
  if (!png.Comp_create(&aborting)) throw EInvalidGraphic("Error on creating PNG");
  png.Comp_setWriteFunction(&stream);
  TWriteLayout l;
  l.hdr.width = w, l.hdr.height = h;
  l.hdr.interlaceType = PNG_INTERLACE_NONE;
  l.hdr.colorType = PNG_COLOR_TYPE_RGB;
  l.hdr.bitDepth = deep ? 16 : 8;
  l.kind = deep ? rkOwnRGB16 : rkRGB;
  if (deep) params.BitsPerSample = 16, params.SamplesPerPixel = 3;
  WriteInfo(png, l, params);
  if (!deep) LMPngSetMetadata(png, params, w, h);
  png.Comp_writeInfo();
  png.Comp_setInterlaceHandling();
  std::vector<uint8_t> rowBuf = RowBufferFor(l.kind, w);
  bool grey = true;
  const double step = 100.0 / double(h);
  for (int32_t y = 0; y < h && !aborting; ++y) {
    const uint8_t* row = source.Row(y);
    if (row == nullptr) {
      aborting = true;
      break;
    }
    grey = grey && LMIsGreyRow(row, w, pf);
    uint8_t* out = RowOfKind(l, row, nullptr, w, 0, rowBuf);
    png.Comp_writeRows(&out, 1);
    if (!progress.Report(TruncToInt((y + 1) * step))) aborting = true;
  }
  if (!aborting && grey) {
    source.NotServed();
    aborting = true;
  }
  if (!aborting) png.Comp_writeEnd();
  return !aborting;
}

}  // namespace

bool LMWritePNG(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  bool aborting = false;
  bool ok = false;
  try {
    if (params.RowSource) {
      ok = WriteFromRows(stream, *params.RowSource, params, progress, aborting);
    } else {
      // 16 bits unless 8 are asked for.
      std::unique_ptr<TLMBitmap> reduced;
      TLMBitmap& bitmap =
          params.WriteBitsPerSample == 8 ? LMReducedTo8Bits(picture, reduced) : picture;
      if (params.WriteBitsPerSample == 8 && params.BitsPerSample > 8) params.BitsPerSample = 8;
      if (LMIOSettings().AutoSetBitDepth) SetLayoutFromFormat(bitmap, params);
      ok = WriteImage(stream, bitmap, params, progress, aborting);
    }
  } catch (...) {
    progress.Abort();
    throw;
  }
  if (!ok || aborting || progress.Aborting()) return progress.Abort();
  return true;
}
