/*
 * Reads and writes PNG pictures through the libpng wrappers TLMNativePngR and TLMNativePngW, and
 * registers both directions as the codec for ioPNG. LMReadPNG and LMWritePNG are the entry points:
 * they prepare the parameters, call ReadImage or WriteImage and turn a raised aborting flag into
 * progress.Abort(). Both workers first choose a pixel layout, then set the library's
 * transformations to match it, and only then move rows, pass by pass for interlaced files. The
 * memory limit is the state shared between calls, and it bears on reading only.
 */
#include "imaging/io/pngfilt.h"

#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
#include "imaging/io/neurquant.h"

namespace {

// Atomic, so it may be set while another thread reads a picture; 0 or less means no limit of our
// own.
std::atomic<int64_t> gMemoryLimit{0};

bool EngineUsable(TLMImagingEngine e) { return e != lmenNone; }

// bKGD value of the file's depth as an 8-bit level.
uint8_t BackgroundLevel(uint16_t v, int depth) {
  // A 16-bit value keeps its high byte, and a shallow one is stretched to the full range: 7 at
  // depth 4 becomes 119.
  if (depth == 16) return static_cast<uint8_t>(v >> 8);
  if (depth >= 8 || depth <= 0) return static_cast<uint8_t>(v & 0xFF);
  const uint32_t max = (1u << depth) - 1;
  return static_cast<uint8_t>(std::min<uint32_t>(v, max) * 255 / max);
}

// Decodes one picture into bitmap and params. Failures leave in two ways: an ELMException is
// passed on, while other exceptions and refused layouts only set aborting, which LMReadPNG turns
// into an aborted read.
void ReadImage(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress,
               bool& aborting) {
  if (!EngineUsable(LMIOSettings().PNGEngine)) {
    aborting = true;
    return;
  }
  LMPngMetadataScan(stream, params);

  TLMNativePngR png;
  if (!png.Decomp_create(&aborting)) {
    aborting = true;
    return;
  }
  png.Decomp_setReadFunction(&stream);
  // Ancillary chunks stay within the library's default bound (8 MB) or ours, if lower.
  if (gMemoryLimit > 0) png.SetChunkMallocMax(std::min<int64_t>(gMemoryLimit, 8000000));
  // Set once all rows are in, just before the trailing chunks are read. An error there no longer
  // marks the picture as aborted.
  bool endReached = false;
  try {
    png.Decomp_readInfo();
    const TLMPngHeader h = png.Decomp_getIHDR();
    const int depth = h.bitDepth, ct = h.colorType;

    params.PNG_TextKeys.clear();
    params.PNG_TextValues.clear();
    const int32_t texts = png.Decomp_getText();
    for (int32_t i = 0; i < texts; ++i, png.getTextNext()) {
      params.PNG_TextKeys.push_back(png.getTextKey());
      params.PNG_TextValues.push_back(png.getTextText());
    }

    // Palette (also for the background colour).
    std::vector<TRGB> palette(std::max(0, png.Decomp_getPalette()));
    for (TRGB& c : palette) {
      c = png.getPalette();
      png.getPaletteNext();
    }
    uint16_t br = 0, bg = 0, bb = 0, bgray = 0;
    uint8_t bindex = 0;
    if (png.Decomp_getBackground(br, bg, bb, bgray, bindex)) {
      if (ct == PNG_COLOR_TYPE_PALETTE) {
        // An index beyond the palette is ignored, and PNG_Background keeps the value it came in
        // with.
        if (bindex < palette.size()) params.PNG_Background = palette[bindex];
      } else if ((ct & PNG_COLOR_MASK_COLOR) == 0) {
        const uint8_t v = BackgroundLevel(bgray, depth);
        params.PNG_Background = TRGB{v, v, v};
      } else {
        // TRGB takes its values in the order blue, green, red.
        params.PNG_Background = TRGB{BackgroundLevel(bb, depth), BackgroundLevel(bg, depth),
                                     BackgroundLevel(br, depth)};
      }
    }

    // Transformations.
    std::vector<uint8_t> trns;
    const bool hasTRNS = png.Decomp_getTRNS(trns) > 0 || !trns.empty();
    const bool isGray = ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA;
    // Native grey needs at least 8 bits; shallower grey goes through the general branch even when
    // native formats are asked for.
    const bool nativeGray = params.NativePixelFormat && ct == PNG_COLOR_TYPE_GRAY && depth >= 8;
    const bool nativePalette = params.NativePixelFormat && ct == PNG_COLOR_TYPE_PALETTE;
    // A one-bit image with a tRNS chunk is expanded like deeper ones, so
    // that its transparency is not lost.
    const bool expand1 = depth == 1 && hasTRNS;
    if (nativeGray || nativePalette) {
      // PNG stores 16-bit samples high byte first, while lm16g rows hold the low byte first.
      if (depth == 16) png.Decomp_setSwap();
      if (depth < 8) png.Decomp_setPacking();  // one index a byte
    } else {
      // One-bit pictures without transparency skip the expansion and arrive packed, eight pixels
      // to a byte: grey goes straight into lm1g, and palette rows are unpacked in the row loop.
      // Everything else is brought to 8-bit BGR, with a fourth channel where there is alpha or
      // tRNS.
      const bool deep = depth > 1 || expand1;
      if ((ct == PNG_COLOR_TYPE_PALETTE && deep) || (isGray && deep && depth < 8))
        png.Decomp_setExpand();
      if (depth == 16) png.Decomp_setStrip16();
      if (deep && depth < 8) png.Decomp_setPacking();
      if (isGray && deep) png.Decomp_setGrayToRGB();
      if (deep) png.Decomp_setBGR();
      if (deep && hasTRNS) png.Decomp_setTRNStoAlpha();
    }
    const int32_t passes = png.Decomp_setInterlaceHandling();
    // The transformations and the interlace handling have to be set before this call; the channel
    // count and row size read further down then describe the converted rows, not those of the
    // file.
    png.Decomp_readUpdateInfo();

    const int32_t w = static_cast<int32_t>(std::min<uint32_t>(h.width, 0x7FFFFFFF));
    const int32_t ht = static_cast<int32_t>(std::min<uint32_t>(h.height, 0x7FFFFFFF));
    params.ImageCount = 1;
    params.Width = params.OriginalWidth = w;
    params.Height = params.OriginalHeight = ht;
    params.BitsPerSample = depth;
    switch (ct) {
      case PNG_COLOR_TYPE_GRAY: params.SamplesPerPixel = 1; break;
      case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
      case PNG_COLOR_TYPE_PALETTE:
        params.SamplesPerPixel = 1;
        // Palette pictures report 8 bits whatever the file's depth.
        params.BitsPerSample = 8;
        break;
      case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
      case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
      default: break;
    }
    const TLMIOSettings& gs = LMIOSettings();
    // Converts pixels per metre to dots per inch: 3780 gives 96. Results below 2 count as not
    // stated and take the defaults.
    params.DpiX = RoundToInt(png.Decomp_getXPixelsPerMeter() / 100.0 * 2.54);
    params.DpiY = RoundToInt(png.Decomp_getYPixelsPerMeter() / 100.0 * 2.54);
    if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
    if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
    params.EXIF_XResolution = params.DpiX;
    params.EXIF_YResolution = params.DpiY;
    params.ColorMap = ct == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<TRGB>{};
    params.PNG_Interlaced = png.Decomp_getInterlaceType() != PNG_INTERLACE_NONE;

    // Target format and the row layout the library will deliver.
    const int32_t channels = png.Decomp_getChannels();
    const int64_t rowBytes = png.Decomp_getRowBytes();
    TLMPixelFormat fmt = lm24RGB;
    int64_t expected = 0;
    // These rows hold one bit per pixel but end up in an lm24RGB bitmap, so they need their own
    // expected size and a buffer.
    const bool paletteBits =
        !nativePalette && ct == PNG_COLOR_TYPE_PALETTE && depth == 1 && !expand1;
    if (nativeGray)
      fmt = depth == 16 ? lm16g : lm8g;
    else if (nativePalette)
      fmt = lm8p;
    else if (ct == PNG_COLOR_TYPE_GRAY && depth == 1 && !expand1)
      fmt = lm1g;
    // The row size is worked out here independently and compared with the library's, because rows
    // may be read straight into the bitmap and a longer one would run past its scanline. A one-bit
    // row of 10 pixels takes 2 bytes. A channel count that fits no case leaves 0, which is
    // refused.
    if (fmt == lm16g)
      expected = int64_t(w) * 2;
    else if (fmt == lm8g || fmt == lm8p)
      expected = w;
    else if (fmt == lm1g || paletteBits)
      expected = (int64_t(w) + 7) / 8;
    else if (channels == 4)
      expected = int64_t(w) * 4;
    else if (channels == 3)
      expected = int64_t(w) * 3;
    int64_t pixels = 0, bytes = 0;
    // Tested before anything is allocated for the pixels. The limit counts 4 bytes a pixel
    // whatever the format, so 1000 x 1000 counts as 4000000.
    if (rowBytes != expected || expected <= 0 || !LMCheckedMul(w, ht, pixels) ||
        !LMCheckedMul(pixels, 4, bytes) || (gMemoryLimit > 0 && bytes > gMemoryLimit)) {
      aborting = true;
      return;
    }
    if (!bitmap.Allocate(w, ht, fmt)) {
      aborting = true;
      return;
    }
    if (fmt == lm8p) {
      // All 256 entries are set, as a pixel byte can hold an index beyond the file's palette; such
      // pixels show black.
      for (int i = 0; i < 256; ++i)
        bitmap.SetPalette(i, i < int(palette.size()) ? palette[i] : TRGB{0, 0, 0});
      bitmap.SetPaletteUsed(1 << std::min(depth, 8));
    }
    TLMBitmap* alpha = nullptr;
    const bool fourChannels = channels == 4 && fmt == lm24RGB;
    if (fourChannels) {
      alpha = bitmap.AlphaChannel();
      if (!alpha) throw ELMException("Cannot load PNG into alpha channel");
      // WriteImage ignores a channel marked as full, so the mark must go for the transparency to
      // count.
      alpha->SetFull(false);
    }
    // Rows that are not read straight into the image go through a buffer:
    // one row, or the whole image when passes must add up.
    const bool buffered = fourChannels || paletteBits;
    std::vector<uint8_t> buffer;
    if (buffered) {
      int64_t size = rowBytes;
      // An interlaced pass delivers only part of the pixels, so the earlier ones must still be in
      // the buffer when the next pass adds to them. Unbuffered rows need no such copy, because the
      // bitmap itself keeps them.
      if (passes > 1 && !LMCheckedMul(rowBytes, ht, size)) {
        aborting = true;
        return;
      }
      buffer.assign(size_t(size), 0);
    }
    // The share of one row in the progress, counted over all passes: 100 rows in 7 passes advance
    // it by 1/7 each.
    const double step = 100.0 / (double(ht) * passes);
    int64_t done = 0;
    for (int32_t pass = 0; pass < passes && !aborting; ++pass) {
      for (int32_t y = 0; y < ht && !aborting; ++y) {
        uint8_t* row = bitmap.Scanline(y);
        uint8_t* src = buffered ? buffer.data() + (passes > 1 ? size_t(rowBytes) * y : 0) : row;
        png.Decomp_readRows(&src, 1);
        if (fourChannels) {
          uint8_t* a = alpha->Scanline(y);
          for (int32_t x = 0; x < w; ++x) {
            row[x * 3] = src[x * 4];
            row[x * 3 + 1] = src[x * 4 + 1];
            row[x * 3 + 2] = src[x * 4 + 2];
            a[x] = src[x * 4 + 3];
          }
        } else if (paletteBits) {
          const TRGB c0 = palette.size() > 0 ? palette[0] : TRGB{0, 0, 0};
          const TRGB c1 = palette.size() > 1 ? palette[1] : TRGB{0, 0, 0};
          for (int32_t x = 0; x < w; ++x) {
            // The leftmost pixel is the highest bit: x = 10 is tested with 0x20 in byte 1.
            const TRGB c = (src[x >> 3] & (0x80 >> (x & 7))) ? c1 : c0;
            std::memcpy(row + size_t(x) * 3, &c, 3);
          }
        }
        ++done;
        if (!progress.Report(TruncToInt(done * step))) aborting = true;
      }
    }
    if (!aborting) {
      endReached = true;
      png.Decomp_readEnd();
    }
    // Native palette rows stay indices, so the library adds no alpha and tRNS is applied here. The
    // chunk may be shorter than the palette; indices past its end are opaque.
    if (nativePalette && hasTRNS) {
      TLMBitmap* a = bitmap.AlphaChannel();
      if (a) {
        a->SetFull(false);
        for (int32_t y = 0; y < ht; ++y) {
          const uint8_t* idx = bitmap.Scanline(y);
          uint8_t* ar = a->Scanline(y);
          for (int32_t x = 0; x < w; ++x) ar[x] = idx[x] < trns.size() ? trns[idx[x]] : 255;
        }
      }
    }
  } catch (const ELMException&) {
    aborting = !endReached;
    throw;
  } catch (...) {
    aborting = !endReached;
  }
}

// UTF-8 to Latin-1 for tEXt chunks; characters beyond Latin-1 become '?'.
std::string ToLatin1(const std::string& s) {
  // The lead byte gives the length and the first bits, and each following byte adds six more: C3
  // A9 becomes E9. A stray continuation byte or a sequence cut off by the end of the string
  // becomes a question mark.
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
    // Filter settings not listed above are written unfiltered.
    default: return PNG_FILTER_NONE;
  }
}

// Makes the file follow the bitmap when AutoSetBitDepth is on. WriteImage only distinguishes one
// sample from several, so 3 or 4 here both lead to true colour.
void SetLayoutFromFormat(const TLMBitmap& b, TIOParams& p) {
  switch (b.PixelFormat()) {
    case lm1g: p.BitsPerSample = 1, p.SamplesPerPixel = 1; break;
    case lm8p:
    case lm8g: p.BitsPerSample = 8, p.SamplesPerPixel = 1; break;
    case lm16g: p.BitsPerSample = 16, p.SamplesPerPixel = 1; break;
    default: p.BitsPerSample = 8, p.SamplesPerPixel = b.AlphaChannelOpt() ? 4 : 3; break;
  }
}

// How a source row becomes a file row. The rkOwn kinds take the samples of the source bitmap
// itself, while rkPalette, rkGray8 and rkGray16 look up each lm24RGB pixel in the quantizer.
enum RowKind { rkPalette, rkRGBA, rkRGB, rkGray1, rkGray8, rkGray16, rkOwnIndex, rkOwnGray16 };

// Chooses colour type, palette and row kind from params and the bitmap, sets up the header chunks
// and then writes the rows. Returns false when cancelled or when the engine is off, and throws for
// an empty picture or a failed set-up. BitsPerSample in params is changed to the depth settled on.
bool WriteImage(TLMOutStream& stream, TLMBitmap& image, TIOParams& params, TLMProgressRec& progress,
                bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  if (image.Width() < 1 || image.Height() < 1) throw EInvalidGraphic("Invalid bitmap");
  if (!EngineUsable(gs.PNGEngine)) {
    aborting = true;
    return false;
  }
  TLMNativePngW png;
  if (!png.Comp_create(&aborting)) throw EInvalidGraphic("Error on creating PNG");
  png.Comp_setWriteFunction(&stream);
  const int32_t threshold = gs.DefaultAlphaThreshold;

  // Depths above 8 become 16, and a single sample of another odd depth, such as 4, becomes 8. Past
  // this point a single sample has 1, 8 or 16 bits.
  if (params.BitsPerSample > 8) params.BitsPerSample = 16;
  if (params.SamplesPerPixel == 1 && params.BitsPerSample != 1 && params.BitsPerSample != 8 &&
      params.BitsPerSample != 16)
    params.BitsPerSample = 8;
  const int32_t bps = params.BitsPerSample;
  const bool single = params.SamplesPerPixel == 1;

  const TLMBitmap* alpha = image.AlphaChannelOpt();
  // A channel marked as full adds nothing, so the file is written without transparency.
  const bool useAlpha = alpha != nullptr && !alpha->Full();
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
  // The copy supplies colours only; alpha is still read from the original image, which has the
  // same size.
  if (want != f) {
    copy = std::make_unique<TLMBitmap>();
    if (!copy->Allocate(image.Width(), image.Height(), want))
      throw EInvalidGraphic("Error on creating PNG");
    copy->CopyAndConvertFormat(&image);
    S = copy.get();
  }
  const int32_t w = S->Width(), h = S->Height();

  TLMPngHeader hdr;
  hdr.width = w, hdr.height = h;
  hdr.interlaceType = params.PNG_Interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  RowKind kind = rkRGB;
  std::vector<TRGB> pal;
  std::unique_ptr<TLMQuantizer> quant;
  bool transparentEntry = false;
  int32_t bkgdIndex = 0;
  if (!single) {
    hdr.colorType = useAlpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    hdr.bitDepth = 8;
    kind = useAlpha ? rkRGBA : rkRGB;
  } else if (S->PixelFormat() == lm1g) {
    hdr.colorType = PNG_COLOR_TYPE_GRAY;
    hdr.bitDepth = 1;
    kind = rkGray1;
  } else if (useAlpha) {
    hdr.colorType = PNG_COLOR_TYPE_PALETTE;
    hdr.bitDepth = 8;
    const int64_t n = int64_t(1) << std::min(bps, 16);
    // Entry 0 is set aside for transparent pixels, so the quantizer gets 255 colours and fills the
    // palette from entry 1. The row loop adds the same 1 to each index it gets.
    const int32_t ncol = static_cast<int32_t>(std::min<int64_t>(n, 255));
    pal.assign(256, TRGB{0, 0, 0});
    quant = std::make_unique<TLMQuantizer>(S, pal.data() + 1, ncol);
    pal[0] = params.PNG_Background;
    pal.resize(static_cast<size_t>(std::min<int64_t>(n + 1, 256)));
    transparentEntry = true;
    kind = rkPalette;
    bkgdIndex = 0;
  } else if (S->PixelFormat() == lm8p) {
    hdr.colorType = PNG_COLOR_TYPE_PALETTE;
    hdr.bitDepth = 8;
    pal.assign(S->PaletteBuffer(), S->PaletteBuffer() + std::min(256, S->PaletteLength()));
    kind = rkOwnIndex;
  } else if (S->PixelFormat() == lm8g || S->PixelFormat() == lm16g) {
    hdr.colorType = PNG_COLOR_TYPE_GRAY;
    hdr.bitDepth = S->PixelFormat() == lm16g ? 16 : 8;
    kind = S->PixelFormat() == lm16g ? rkOwnGray16 : rkOwnIndex;
  } else {
    pal.assign(256, TRGB{0, 0, 0});
    quant = std::make_unique<TLMQuantizer>(S, pal.data(), 256);
    // With 256 entries the grey ramp maps each level to itself, so the quantizer's index is the
    // grey level and no palette is needed.
    if (quant->GrayScale()) {
      hdr.colorType = PNG_COLOR_TYPE_GRAY;
      hdr.bitDepth = bps == 16 ? 16 : 8;
      kind = bps == 16 ? rkGray16 : rkGray8;
      pal.clear();
    } else {
      hdr.colorType = PNG_COLOR_TYPE_PALETTE;
      hdr.bitDepth = 8;
      kind = rkPalette;
      const int32_t i = quant->GetRGBIndex(params.PNG_Background);
      // The exact path returns -1 when the background colour does not occur in the picture; entry
      // 0 then stands in.
      bkgdIndex = i >= 0 && i < 256 ? i : 0;
    }
  }
  if (!pal.empty()) png.setPalette(pal.data(), int32_t(pal.size()));
  // One tRNS byte covers entry 0 alone, and PNG treats the entries after it as opaque.
  if (transparentEntry) {
    const uint8_t zero = 0;
    png.setTRNS(&zero, 1);
  }
  png.setIHDR(hdr);
  // The reverse of the reader's conversion: 96 dpi is written as 3780 pixels per metre and reads
  // back as 96.
  png.setPHYS(static_cast<uint32_t>(std::max(0, RoundToInt(params.DpiX * 100 / 2.54))),
              static_cast<uint32_t>(std::max(0, RoundToInt(params.DpiY * 100 / 2.54))),
              PNG_RESOLUTION_METER);
  png.setFilter(PNG_FILTER_TYPE_BASE, FiltersOf(params.PNG_Filter));
  if (hdr.colorType == PNG_COLOR_TYPE_PALETTE)
    png.setBackground(bkgdIndex, TRGB{}, 0);
  else if (hdr.colorType & PNG_COLOR_MASK_COLOR)
    png.setBackground(0, params.PNG_Background, 0);
  else {
    // Grey: the background's own level at the file's depth, so that it
    // survives a round trip.
    const TRGB& b = params.PNG_Background;
    const uint16_t level = static_cast<uint16_t>((b.r + b.g + b.b + 1) / 3);
    // Multiplying by 257 repeats the level in both bytes, 0x80 becoming 0x8080, so BackgroundLevel
    // gets it back from the high byte. At one bit, levels from 128 up become 1, which reads back
    // as 255.
    const uint16_t gray =
        hdr.bitDepth == 16 ? uint16_t(level * 257) : (hdr.bitDepth == 1 ? level >= 128 : level);
    png.setBackground(0, TRGB{}, gray);
  }
  png.setCompressionLevel(params.PNG_Compression);
  // True-colour rows lie in memory as blue, green, red, and PNG wants red first.
  if (kind == rkRGB || kind == rkRGBA) png.setBGR();
  // Keys and values are paired by position; what one list has beyond the other is left out.
  const size_t nText = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  if (nText > 0) {
    png.createTextList(int32_t(nText));
    for (size_t i = 0; i < nText; ++i)
      png.textListSet(int32_t(i), PNG_TEXT_COMPRESSION_NONE, ToLatin1(params.PNG_TextValues[i]),
                      ToLatin1(params.PNG_TextKeys[i]));
    png.Comp_setText();
  }
  png.Comp_writeInfo();
  const int32_t passes = png.Comp_setInterlaceHandling();

  // Stays empty for kinds whose rows can be handed over as they lie in S; the row loop takes an
  // empty buffer as the sign to do so.
  std::vector<uint8_t> rowBuf;
  switch (kind) {
    case rkPalette:
    case rkGray8: rowBuf.resize(w); break;
    case rkRGBA: rowBuf.resize(size_t(w) * 4); break;
    case rkGray16:
    case rkOwnGray16: rowBuf.resize(size_t(w) * 2); break;
    default: break;
  }
  const double step = 100.0 / (double(h) * passes);
  int64_t done = 0;
  // With interlacing, libpng expects the whole picture again in each pass and picks out the pixels
  // it needs.
  for (int32_t pass = 0; pass < passes && !aborting; ++pass) {
    for (int32_t y = 0; y < h && !aborting; ++y) {
      const uint8_t* src = S->Scanline(y);
      const uint8_t* a = useAlpha ? alpha->Scanline(y) : nullptr;
      uint8_t* out = rowBuf.empty() ? const_cast<uint8_t*>(src) : rowBuf.data();
      switch (kind) {
        case rkPalette:
          for (int32_t x = 0; x < w; ++x) {
            TRGB c;
            std::memcpy(&c, src + size_t(x) * 3, 3);
            const int32_t i = std::clamp(quant->GetRGBIndex(c), 0, 255);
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
            out[x] = static_cast<uint8_t>(std::clamp(quant->GetRGBIndex(c), 0, 255));
          }
          break;
        case rkGray16:
          for (int32_t x = 0; x < w; ++x) {
            TRGB c;
            std::memcpy(&c, src + size_t(x) * 3, 3);
            // The 8-bit level goes into the high byte, which PNG puts first: 200 is written as C8
            // 00.
            out[x * 2] = static_cast<uint8_t>(std::clamp(quant->GetRGBIndex(c), 0, 255));
            out[x * 2 + 1] = 0;
          }
          break;
        case rkOwnGray16:
          for (int32_t x = 0; x < w; ++x) {
            // Swaps the bytes for the file: 0x1234, in memory as 34 12, goes out as 12 34.
            const uint16_t v = static_cast<uint16_t>(src[x * 2] | (src[x * 2 + 1] << 8));
            out[x * 2] = static_cast<uint8_t>(v >> 8);
            out[x * 2 + 1] = static_cast<uint8_t>(v & 0xFF);
          }
          break;
        default: break;
      }
      png.Comp_writeRows(&out, 1);
      ++done;
      if (!progress.Report(TruncToInt(done * step))) aborting = true;
    }
  }
  // A cancelled write skips the closing part, so what is already in the stream is not a complete
  // PNG.
  if (!aborting) png.Comp_writeEnd();
  return !aborting;
}

}  // namespace

void LMSetPngMemoryLimit(int64_t bytes) { gMemoryLimit = bytes; }

bool LMReadPNG(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  bool aborting = false;
  // Has to come before ReadImage, which fills in the metadata of the new file.
  params.ClearMetadata();
  TLumoraIO* io = progress.IO();
  // The background set on the TLumoraIO object serves as the default for files that state none;
  // the resulting value is handed back to it after the read.
  if (io) params.PNG_Background = io->Background();
  // An old alpha channel would otherwise stay with a new picture that has none.
  bitmap.RemoveAlphaChannel(false);
  ReadImage(stream, bitmap, params, progress, aborting);
  const TLMIOSettings& gs = LMIOSettings();
  // Repeated here because ReadImage can return before it gets to the resolution, for instance when
  // the engine is switched off.
  if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
  if (io) io->SetBackground(params.PNG_Background);
  if (aborting || progress.Aborting()) return progress.Abort();
  return true;
}

bool LMWritePNG(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  bool aborting = false;
  if (LMIOSettings().AutoSetBitDepth) SetLayoutFromFormat(bitmap, params);
  bool ok = false;
  try {
    ok = WriteImage(stream, bitmap, params, progress, aborting);
  } catch (...) {
    // Marks the operation as aborted before the exception goes on to the caller, so that progress
    // and exception agree.
    progress.Abort();
    throw;
  }
  if (!ok || aborting || progress.Aborting()) return progress.Abort();
  return true;
}

// Detection stays with the registry's own check (size above 8, the first
// four signature bytes).
extern "C" void LMRegister_PNG() { LMRegisterCodec(ioPNG, LMReadPNG, LMWritePNG, nullptr); }
