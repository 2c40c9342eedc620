// PCX and DCX reader: planes of 1 to 8 bits, palettes in the header or
// after the image, run-length encoded or not; the codec's registration.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/pcx/pcx_private.h"
#include "imaging/io/lmrowpipe.h"

namespace {

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// The EGA palette PCX readers assume when a 16-colour file gives none.
const uint8_t kEgaPalette[48] = {0,   0,  0,  0,   0,  170, 0,   170, 0,  0,   170, 170,
                                 170, 0,  0,  170, 0,  170, 170, 85,  0,  170, 170, 170,
                                 85,  85, 85, 85,  85, 255, 85,  255, 85, 85,  255, 255,
                                 255, 85, 85, 255, 85, 255, 255, 255, 85, 255, 255, 255};

// Run-length decoding through a buffer: a byte 0xC0 + n repeats the next
// byte n times. Runs may carry on into the next line.
class TPcxDecoder {
 public:
  TPcxDecoder(TLMInStream& s, bool rle) : fIn(s), fRle(rle) {}
  // Fills exactly n bytes or fails when the input ends. What is left of a run stays in fCount, so
  // a run of 10 met with 4 bytes to go writes 4 and hands 6 to the next call; one decoder must
  // therefore serve the whole picture, line after line.
  bool Line(uint8_t* dst, size_t n) {
    size_t op = 0;
    while (op < n) {
      if (fCount > 0) {
        const size_t k = std::min<size_t>(fCount, n - op);
        std::memset(dst + op, fValue, k);
        op += k;
        fCount -= static_cast<int>(k);
        continue;
      }
      uint8_t b;
      if (!fIn.Byte(b)) return false;
      if (fRle && b >= 0xC0) {
        // The low six bits are the count, so 0xC5 repeats the next byte five times. A count of 0
        // (byte 0xC0) still consumes its value byte and writes nothing.
        fCount = b & 0x3F;
        if (!fIn.Byte(fValue)) return false;
      } else {
        dst[op++] = b;
      }
    }
    return true;
  }

 private:
  TLMByteReader fIn;
  bool fRle;
  int fCount = 0;
  uint8_t fValue = 0;
};

// Decodes one picture that starts at the stream's position and ends with the stream: checks the
// header, settles the palette, fills params, then turns each decoded line into a row of the bitmap
// or of the row sink. The 8-bit palette is looked for at the stream's end, so a caller must hand
// over a stream that stops where the picture does.
bool ReadPcx(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t fileSize = stream.Size() - start;
  uint8_t hd[128];
  if (!stream.ReadExact(hd, 128) || hd[0] != 10 || hd[1] > 5 || hd[2] > 1) return progress.Abort();
  const int bpp = hd[3], planes = hd[65];
  const int xmin = LE16(hd + 4), ymin = LE16(hd + 6), xmax = LE16(hd + 8), ymax = LE16(hd + 10);
  const int bytesPerLine = LE16(hd + 66);
  if (xmax < xmin || ymax < ymin) return progress.Abort();
  // Both corners belong to the picture, hence the + 1: columns 0 to 639 make 640.
  const int w = xmax - xmin + 1, h = ymax - ymin + 1;
  const bool mono = bpp == 1 && planes == 1;
  const bool planar16 = bpp == 1 && (planes == 2 || planes == 3 || planes == 4);
  const bool packed = (bpp == 2 || bpp == 4) && planes == 1;
  const bool pal8 = bpp == 8 && planes == 1;
  const bool rgb = bpp == 8 && (planes == 3 || planes == 4);
  if (!mono && !planar16 && !packed && !pal8 && !rgb) return progress.Abort();
  // Each plane line must hold at least w pixels, since the row loops below index by x without
  // checking again. With w = 10 at 1 bit, one byte (8 bits) is refused and two are enough.
  if (static_cast<int64_t>(bytesPerLine) * 8 < static_cast<int64_t>(w) * bpp)
    return progress.Abort();
  // The products are taken in 64 bits: 65535 bytes by 4 planes by 65536 lines is about 17 * 10^9,
  // more than 32 bits hold.
  int64_t lineBytes = 0, dataBytes = 0;
  if (!LMCheckedMul(bytesPerLine, planes, lineBytes) || !LMCheckedMul(lineBytes, h, dataBytes))
    return progress.Abort();
  const bool rle = hd[2] == 1;
  // Run-length bytes give at most 63 bytes each.
  const int64_t left = fileSize - 128;
  if ((!rle && left < dataBytes) || (rle && left * 63 < dataBytes)) return progress.Abort();

  // Palette: 16 colours in the header; 256 after a 12 byte at the end.
  TRGB pal[256];
  for (auto& c : pal) c = TRGB{0, 0, 0};
  int palCount = 0;
  if (mono) {
    pal[1] = TRGB{255, 255, 255};
    palCount = 2;
  } else if (planar16 || packed) {
    // Two, three or four 1-bit planes give 4, 8 or 16 colours, as one plane of 2 or 4 bits gives 4
    // or 16. Pixel values built below stay under this count.
    palCount = 1 << (bpp * planes);
    const uint8_t* src = hd + 16;
    // Version 3 files carry no palette; an all-black header palette means the same.
    bool empty = hd[1] == 3 || std::all_of(hd + 16, hd + 64, [](uint8_t b) { return b == 0; });
    if (empty) src = kEgaPalette;
    for (int i = 0; i < std::min(palCount, 16); ++i)
      pal[i] = TRGB{src[i * 3 + 2], src[i * 3 + 1], src[i * 3]};
  } else if (pal8) {
    palCount = 256;
    uint8_t tail[769];
    bool found = false;
    // The tail is the marker byte and 256 * 3 colour bytes, 769 in all. The size test keeps it
    // from overlapping the 128-byte header.
    if (fileSize >= 128 + 769 && stream.Seek(start + fileSize - 769) &&
        stream.ReadExact(tail, 769) && tail[0] == 12) {
      for (int i = 0; i < 256; ++i)
        pal[i] = TRGB{tail[1 + i * 3 + 2], tail[1 + i * 3 + 1], tail[1 + i * 3]};
      found = true;
    }
    if (!found) {
      // The palette comes last: a file cut short loses it first, and every
      // pixel would be a wrong grey.
      params.DataIncomplete = true;
      for (int i = 0; i < 256; ++i)
        pal[i] = TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    }
    // Looking for the palette moved the stream; the decoder starts reading wherever the stream
    // stands, so it goes back to the first byte after the header.
    if (!stream.Seek(start + 128)) return progress.Abort();
  }

  const bool bw = mono;
  TLMPixelFormat fmt = bw ? lm1g : lm24RGB;
  if (!bw && !rgb && params.NativePixelFormat) fmt = lm8p;
  // The parameters are known before the first row (a header-only read and
  // a row sink see them too).
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = h;
  // Indexed pictures count as one sample of all their bits: four 1-bit planes are reported as 4
  // bits, 1 sample.
  params.BitsPerSample = rgb ? 8 : bpp * planes;
  params.SamplesPerPixel = rgb ? planes : 1;
  params.PCX_Version = hd[1];
  params.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
  const int dx = LE16(hd + 12), dy = LE16(hd + 14);
  // A stored resolution of 0 or 1 is taken as not given and replaced by the default.
  params.DpiX = dx >= 2 ? dx : kIODefaultDpi;
  params.DpiY = dy >= 2 ? dy : kIODefaultDpi;
  params.ColorMap.assign(pal, pal + (rgb ? 0 : palCount));
  if (!LMAdmitPicture(w, h, fmt, params, progress)) return false;
  // Streaming: 24-bit rows without alpha go to the sink, the bitmap stays
  // empty.
  TLMRowSink* sink = params.RowSink;
  // Rows for a sink must be plain 24-bit colour, so 1-bit pictures, native palette output and
  // four-plane files are turned away before any row is decoded.
  if (sink && (fmt != lm24RGB || planes == 4)) {
    sink->NotServed();
    return progress.Abort();
  }
  if (sink) {
    if (!sink->Begin(w, h, fmt)) return progress.Abort();
  } else {
    bitmap.FreeImage(true);
    if (!bitmap.Allocate(w, h, fmt)) return progress.Abort();
  }
  if (fmt == lm8p) {
    for (int i = 0; i < 256; ++i) bitmap.SetPalette(i, pal[i]);
    bitmap.SetPaletteUsed(palCount);
  }
  TLMBitmap* alpha = nullptr;
  TPcxDecoder dec(stream, rle);
  std::vector<uint8_t> line(static_cast<size_t>(lineBytes));
  std::vector<uint8_t> idx(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    if (!dec.Line(line.data(), line.size())) return progress.Abort();
    uint8_t* row = sink ? sink->Row(y) : bitmap.Scanline(y);
    if (mono) {
      const int n = (w + 7) / 8;
      std::memcpy(row, line.data(), static_cast<size_t>(n));
      // Clears the bits past the width in the last byte: for w = 10 the mask is 0xC0, which keeps
      // pixels 8 and 9.
      if (w % 8) row[n - 1] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    } else if (rgb) {
      TRGB* p = reinterpret_cast<TRGB*>(row);
      const uint8_t* r = line.data();
      // The planes of a line follow one another, bytesPerLine apart and not w, because a line may
      // be padded.
      const uint8_t* g = r + bytesPerLine;
      const uint8_t* b = g + bytesPerLine;
      for (int x = 0; x < w; ++x) p[x] = TRGB{b[x], g[x], r[x]};
      if (planes == 4) {
        const uint8_t* a = b + bytesPerLine;
        // The alpha channel is created at the first row holding a value other than 255, so a
        // wholly opaque fourth plane adds none.
        if (!alpha && std::any_of(a, a + w, [](uint8_t v) { return v != 255; }))
          alpha = bitmap.AlphaChannel();
        if (alpha) std::memcpy(alpha->Scanline(y), a, static_cast<size_t>(w));
      }
    } else {
      for (int x = 0; x < w; ++x) {
        int v = 0;
        if (planar16) {
          // Plane p supplies bit p of the index, the leftmost pixel being the top bit. Pixel 10 is
          // read from byte 1, shifted right by 5.
          for (int p = 0; p < planes; ++p)
            v |= ((line[static_cast<size_t>(p) * bytesPerLine + x / 8] >> (7 - x % 8)) & 1) << p;
        } else if (packed) {
          // Pixels per byte, the leftmost in the high bits. At 2 bits, pixel 5 lies in byte 1 and
          // is shifted right by 4.
          const int per = 8 / bpp;
          v = (line[static_cast<size_t>(x / per)] >> ((per - 1 - x % per) * bpp)) &
              ((1 << bpp) - 1);
        } else {
          v = line[static_cast<size_t>(x)];
        }
        idx[static_cast<size_t>(x)] = static_cast<uint8_t>(v);
      }
      if (fmt == lm8p) {
        std::memcpy(row, idx.data(), static_cast<size_t>(w));
      } else {
        TRGB* p = reinterpret_cast<TRGB*>(row);
        for (int x = 0; x < w; ++x) p[x] = pal[idx[static_cast<size_t>(x)]];
      }
    }
    if (sink) sink->Done(y + 1);
    if (!progress.RowsDone(y + 1, h)) return false;
  }
  if (alpha) alpha->SetFull(false);
  return true;
}

// Page offsets of a DCX (relative to its start), in table order.
bool DcxPages(TLMInStream& s, std::vector<int64_t>& pages) {
  const int64_t start = s.Position();
  const int64_t size = s.Size() - start;
  uint32_t magic;
  if (!s.ReadLE32(magic) || magic != kLMDcxMagic) return false;
  for (int i = 0; i < kLMDcxMaxPages + 1; ++i) {
    uint32_t off;
    if (!s.ReadLE32(off)) return false;
    if (off == 0) break;
    // An offset must leave room for a 128-byte PCX header and may not point into the magic number
    // or the first table entry.
    if (int64_t(off) + 128 > size || off < 8) return false;
    pages.push_back(off);
  }
  return !pages.empty();
}

}  // namespace

bool LMReadPCX(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  if (!ReadPcx(stream, bitmap, params, progress)) return false;
  params.ImageCount = 1;
  return true;
}

bool LMReadDCX(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  std::vector<int64_t> pages;
  if (!DcxPages(stream, pages)) return progress.Abort();
  const int32_t index = params.ImageIndex;
  if (index < 0 || index >= static_cast<int32_t>(pages.size())) return progress.Abort();
  // A page ends where the next one in the file begins.
  const int64_t begin = pages[static_cast<size_t>(index)];
  // The table need not be in file order, so the nearest larger offset is searched: with 4100, 9000
  // and 6000 the first page ends at 6000. The page last in the file runs to the end.
  int64_t end = size;
  for (int64_t p : pages)
    if (p > begin) end = std::min(end, p);
  // Cutting the stream at the page's end lets ReadPcx find that page's own 256-colour palette.
  TLMSubInStream page(stream, start + begin, end - begin);
  if (!ReadPcx(page, bitmap, params, progress)) return false;
  params.ImageCount = static_cast<int32_t>(pages.size());
  return true;
}

extern "C" void LMRegister_PCX() {
  LMRegisterCodec(ioPCX, LMReadPCX, LMWritePCX, nullptr);
  LMRegisterCodec(ioDCX, LMReadDCX, LMWriteDCX, nullptr);
}
