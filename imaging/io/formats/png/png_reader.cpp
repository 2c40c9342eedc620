// PNG reader: every layout to lm24RGB (plus alpha) or lm1g, 16-bit RGB and
// grey to lm48RGB and lm16g, or the native grey and palette formats; the
// codec's registration.
#include <png.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/lmrowpipe.h"
#include "imaging/io/lumoraio.h"

namespace {

std::atomic<int64_t> gMemoryLimit{0};
// Largest deflate expansion (bytes out per byte in), with room for the
// zlib and chunk framing.
constexpr int64_t kDeflateRatio = 1100;
// What libpng may allocate for one ancillary chunk (its own default).
constexpr int64_t kChunkMallocMax = 8000000;

// bKGD value of the file's depth as an 8-bit level.
uint8_t BackgroundLevel(uint16_t v, int depth) {
  if (depth == 16) return static_cast<uint8_t>(v >> 8);
  if (depth >= 8 || depth <= 0) return static_cast<uint8_t>(v & 0xFF);
  const uint32_t max = (1u << depth) - 1;
  return static_cast<uint8_t>(std::min<uint32_t>(v, max) * 255 / max);
}

// Text chunks into the parameters; the palette (returned) and the bKGD
// colour.
std::vector<TRGB> ReadTextAndBackground(TLMNativePngR& png, int ct, int depth, TIOParams& params) {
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
      if (bindex < palette.size()) params.PNG_Background = palette[bindex];
    } else if ((ct & PNG_COLOR_MASK_COLOR) == 0) {
      const uint8_t v = BackgroundLevel(bgray, depth);
      params.PNG_Background = TRGB{v, v, v};
    } else {
      params.PNG_Background =
          TRGB{BackgroundLevel(bb, depth), BackgroundLevel(bg, depth), BackgroundLevel(br, depth)};
    }
  }
  return palette;
}

// How the library is asked to deliver the rows.
struct TRowLayout {
  std::vector<uint8_t> trns;
  bool hasTRNS = false;
  bool nativeGray = false, nativePalette = false;
  bool rgb48 = false;  // 16-bit RGB without transparency, kept as lm48RGB
  // A one-bit image with a tRNS chunk is expanded like deeper ones, so
  // that its transparency is not lost.
  bool expand1 = false;
  int32_t passes = 1;
};

TRowLayout SetTransformations(TLMNativePngR& png, int ct, int depth, const TIOParams& params) {
  TRowLayout l;
  l.hasTRNS = png.Decomp_getTRNS(l.trns) > 0 || !l.trns.empty();
  const bool isGray = ct == PNG_COLOR_TYPE_GRAY || ct == PNG_COLOR_TYPE_GRAY_ALPHA;
  // 16-bit grey keeps its 16 bits in every read (unless a tRNS level asks
  // for an alpha channel).
  l.nativeGray = ct == PNG_COLOR_TYPE_GRAY && depth >= 8 &&
                 (params.NativePixelFormat || (depth == 16 && !l.hasTRNS));
  l.nativePalette = params.NativePixelFormat && ct == PNG_COLOR_TYPE_PALETTE;
  l.rgb48 = ct == PNG_COLOR_TYPE_RGB && depth == 16 && !l.hasTRNS;
  l.expand1 = depth == 1 && l.hasTRNS;
  if (l.rgb48) {
    png.Decomp_setSwap();  // R, G, B words in the machine's order
  } else if (l.nativeGray || l.nativePalette) {
    if (depth == 16) png.Decomp_setSwap();
    if (depth < 8) png.Decomp_setPacking();  // one index a byte
  } else {
    const bool deep = depth > 1 || l.expand1;
    if ((ct == PNG_COLOR_TYPE_PALETTE && deep) || (isGray && deep && depth < 8))
      png.Decomp_setExpand();
    if (depth == 16) png.Decomp_setStrip16();
    if (deep && depth < 8) png.Decomp_setPacking();
    if (isGray && deep) png.Decomp_setGrayToRGB();
    if (deep) png.Decomp_setBGR();
    if (deep && l.hasTRNS) png.Decomp_setTRNStoAlpha();
  }
  l.passes = png.Decomp_setInterlaceHandling();
  return l;
}

// Size, layout, resolution, palette and interlacing of the file.
void ReadHeaderParams(TLMNativePngR& png, int32_t w, int32_t ht, int ct, int depth,
                      const std::vector<TRGB>& palette, TIOParams& params) {
  params.ImageCount = 1;
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = ht;
  params.BitsPerSample = depth;
  switch (ct) {
    case PNG_COLOR_TYPE_GRAY: params.SamplesPerPixel = 1; break;
    case PNG_COLOR_TYPE_RGB: params.SamplesPerPixel = 3; break;
    case PNG_COLOR_TYPE_PALETTE:
      params.SamplesPerPixel = 1;
      params.BitsPerSample = 8;
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA: params.SamplesPerPixel = 2; break;
    case PNG_COLOR_TYPE_RGB_ALPHA: params.SamplesPerPixel = 4; break;
    default: break;
  }
  const TLMIOSettings& gs = LMIOSettings();
  params.DpiX = RoundToInt(png.Decomp_getXPixelsPerMeter() / 100.0 * 2.54);
  params.DpiY = RoundToInt(png.Decomp_getYPixelsPerMeter() / 100.0 * 2.54);
  if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
  params.EXIF_XResolution = params.DpiX;
  params.EXIF_YResolution = params.DpiY;
  params.ColorMap = ct == PNG_COLOR_TYPE_PALETTE ? palette : std::vector<TRGB>{};
  params.PNG_Interlaced = png.Decomp_getInterlaceType() != PNG_INTERLACE_NONE;
}

// Every pass's rows into the bitmap (or, streaming, the sink's rows in
// one pass): straight, or through `buffer` when they are split into colour
// and alpha or expanded from palette bits.
void ReadRows(TLMNativePngR& png, TLMBitmap& bitmap, TLMRowSink* sink, int32_t w, int32_t ht,
              TLMBitmap* alpha, bool paletteBits, const std::vector<TRGB>& palette,
              std::vector<uint8_t>& buffer, int64_t rowBytes, int32_t passes,
              TLMProgressRec& progress, bool& aborting) {
  const bool buffered = !buffer.empty();
  const double step = 100.0 / (double(ht) * passes);
  int64_t done = 0;
  for (int32_t pass = 0; pass < passes && !aborting; ++pass) {
    for (int32_t y = 0; y < ht && !aborting; ++y) {
      uint8_t* row = sink ? sink->Row(y) : bitmap.Scanline(y);
      uint8_t* src = buffered ? buffer.data() + (passes > 1 ? size_t(rowBytes) * y : 0) : row;
      png.Decomp_readRows(&src, 1);
      if (sink) sink->Done(y + 1);
      if (alpha) {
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
          const TRGB c = (src[x >> 3] & (0x80 >> (x & 7))) ? c1 : c0;
          std::memcpy(row + size_t(x) * 3, &c, 3);
        }
      }
      ++done;
      if (!progress.Report(TruncToInt(done * step))) aborting = true;
    }
  }
}

// The alpha channel of a native palette image from its tRNS entries.
void AlphaFromTRNS(TLMBitmap& bitmap, const std::vector<uint8_t>& trns) {
  TLMBitmap* a = bitmap.AlphaChannel();
  if (!a) return;
  a->SetFull(false);
  for (int32_t y = 0; y < bitmap.Height(); ++y) {
    const uint8_t* idx = bitmap.Scanline(y);
    uint8_t* ar = a->Scanline(y);
    for (int32_t x = 0; x < bitmap.Width(); ++x) ar[x] = idx[x] < trns.size() ? trns[idx[x]] : 255;
  }
}

void ReadImage(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress,
               bool& aborting) {
  if (!LMEngineUsable(LMIOSettings().PNGEngine)) {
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
  png.SetChunkMallocMax(gMemoryLimit > 0 ? std::min<int64_t>(gMemoryLimit, kChunkMallocMax)
                                         : kChunkMallocMax);
  bool endReached = false;
  try {
    png.Decomp_readInfo();
    const TLMPngHeader h = png.Decomp_getIHDR();
    const int depth = h.bitDepth, ct = h.colorType;
    const std::vector<TRGB> palette = ReadTextAndBackground(png, ct, depth, params);
    const TRowLayout layout = SetTransformations(png, ct, depth, params);
    const bool nativeGray = layout.nativeGray, nativePalette = layout.nativePalette;
    const bool expand1 = layout.expand1;
    const int32_t passes = layout.passes;
    png.Decomp_readUpdateInfo();

    const int32_t w = static_cast<int32_t>(std::min<uint32_t>(h.width, 0x7FFFFFFF));
    const int32_t ht = static_cast<int32_t>(std::min<uint32_t>(h.height, 0x7FFFFFFF));
    ReadHeaderParams(png, w, ht, ct, depth, palette, params);

    // Target format and the row layout the library will deliver.
    const int32_t channels = png.Decomp_getChannels();
    const int64_t rowBytes = png.Decomp_getRowBytes();
    TLMPixelFormat fmt = lm24RGB;
    int64_t expected = 0;
    const bool paletteBits =
        !nativePalette && ct == PNG_COLOR_TYPE_PALETTE && depth == 1 && !expand1;
    if (layout.rgb48)
      fmt = lm48RGB;
    else if (nativeGray)
      fmt = depth == 16 ? lm16g : lm8g;
    else if (nativePalette)
      fmt = lm8p;
    else if (ct == PNG_COLOR_TYPE_GRAY && depth == 1 && !expand1)
      fmt = lm1g;
    if (fmt == lm48RGB)
      expected = int64_t(w) * 6;
    else if (fmt == lm16g)
      expected = int64_t(w) * 2;
    else if (fmt == lm8g || fmt == lm8p)
      expected = w;
    else if (fmt == lm1g || paletteBits)
      expected = (int64_t(w) + 7) / 8;
    else if (channels == 4)
      expected = int64_t(w) * 4;
    else if (channels == 3)
      expected = int64_t(w) * 3;
    int64_t pixels = 0, bytes = 0, fileRows = 0;
    if (rowBytes != expected || expected <= 0 || !LMCheckedMul(w, ht, pixels) ||
        !LMCheckedMul(pixels, fmt == lm48RGB ? 6 : 4, bytes) ||
        (gMemoryLimit > 0 && bytes > gMemoryLimit)) {
      aborting = true;
      return;
    }
    // Deflate packs at most 1032 bytes into one: rows of the file's own
    // depth beyond that for the bytes left are more than the file holds.
    const int64_t fileRowBytes = (int64_t(w) * depth * params.SamplesPerPixel + 7) / 8 + 1;
    if (!LMCheckedMul(fileRowBytes, ht, fileRows) ||
        !LMDecodeBudgetOk(fileRows, stream.Remaining(), kDeflateRatio)) {
      aborting = true;
      return;
    }
    if (!LMAdmitPicture(w, ht, fmt, params, progress)) {
      aborting = true;
      return;
    }
    // Streaming: rows that come straight from the library in one pass go
    // to the sink, and the bitmap stays empty.
    TLMRowSink* sink = params.RowSink;
    if (sink &&
        ((fmt != lm24RGB && fmt != lm48RGB) || channels != 3 || paletteBits || passes > 1)) {
      sink->NotServed();
      aborting = true;
      return;
    }
    if (sink ? !sink->Begin(w, ht, fmt) : !bitmap.Allocate(w, ht, fmt)) {
      aborting = true;
      return;
    }
    if (fmt == lm8p) {
      for (int i = 0; i < 256; ++i)
        bitmap.SetPalette(i, i < int(palette.size()) ? palette[i] : TRGB{0, 0, 0});
      bitmap.SetPaletteUsed(1 << std::min(depth, 8));
    }
    TLMBitmap* alpha = nullptr;
    const bool fourChannels = channels == 4 && fmt == lm24RGB;
    if (fourChannels) {
      alpha = bitmap.AlphaChannel();
      if (!alpha) throw ELMException("Cannot load PNG into alpha channel");
      alpha->SetFull(false);
    }
    // Rows that are not read straight into the image go through a buffer:
    // one row, or the whole image when passes must add up.
    const bool buffered = fourChannels || paletteBits;
    std::vector<uint8_t> buffer;
    if (buffered) {
      int64_t size = rowBytes;
      if (passes > 1 && !LMCheckedMul(rowBytes, ht, size)) {
        aborting = true;
        return;
      }
      buffer.assign(size_t(size), 0);
    }
    ReadRows(png, bitmap, sink, w, ht, alpha, paletteBits, palette, buffer, rowBytes, passes,
             progress, aborting);
    if (!aborting) {
      endReached = true;
      png.Decomp_readEnd();
    }
    if (nativePalette && layout.hasTRNS) AlphaFromTRNS(bitmap, layout.trns);
  } catch (const ELMException&) {
    aborting = !endReached;
    throw;
  } catch (...) {
    aborting = !endReached;
  }
}

}  // namespace

void LMSetPngMemoryLimit(int64_t bytes) { gMemoryLimit = bytes; }

bool LMReadPNG(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  bool aborting = false;
  params.ClearMetadata();
  TLumoraIO* io = progress.IO();
  if (io) params.PNG_Background = io->Background();
  bitmap.RemoveAlphaChannel(false);
  ReadImage(stream, bitmap, params, progress, aborting);
  const TLMIOSettings& gs = LMIOSettings();
  if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
  if (io) io->SetBackground(params.PNG_Background);
  if (aborting || progress.Aborting()) return progress.Abort();
  return true;
}

// Detection stays with the registry's own check (size above 8, the first
// four signature bytes).
extern "C" void LMRegister_PNG() { LMRegisterCodec(ioPNG, LMReadPNG, LMWritePNG, nullptr); }
