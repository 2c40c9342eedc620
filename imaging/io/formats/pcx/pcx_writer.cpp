// PCX and DCX writer: 1, 8 and 24 bits, run-length encoded; a DCX holds
// one page.
#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/pcx/pcx_private.h"
#include "imaging/io/lmrowpipe.h"

namespace {

// Run-length encoding of one plane line: runs up to 63, single bytes below
// 0xC0 as they are.
void EncodeLine(const uint8_t* p, int n, std::vector<uint8_t>& out) {
  int i = 0;
  while (i < n) {
    // The cap of 63 is what the six count bits hold; 100 equal bytes become a run of 63 and one of
    // 37.
    int run = 1;
    while (i + run < n && run < 63 && p[i + run] == p[i]) ++run;
    // A single byte of 0xC0 or more would be read back as a count, so it gets a count of 1. The
    // bytes 5, 5, 5, 0xC1 become C3 05 C1 C1.
    if (run > 1 || p[i] >= 0xC0) out.push_back(static_cast<uint8_t>(0xC0 | run));
    out.push_back(p[i]);
    i += run;
  }
}

// Writes header, lines and, for 8-bit pictures, the closing palette at the stream's current
// position. Rows come from params.RowSource when there is one, and the bitmap is then not looked
// at.
bool WritePcx(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
              TLMProgressRec& progress) {
  // Streaming: 24-bit rows from the source, written as a 24-bit picture.
  TLMRowSource* source = params.RowSource;
  if (source && (source->PixelFormat() != lm24RGB || source->Width() < 1 || source->Height() < 1 ||
                 source->Width() > 65535 || source->Height() > 65535))
    return progress.Abort();
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  // The result may refer to the bitmap held by reduced, which therefore has to live until the last
  // row is written.
  TLMBitmap& bitmap = source ? picture : LMReducedTo8Bits(picture, reduced);
  if (!source && (bitmap.IsEmpty() || bitmap.Width() > 65535 || bitmap.Height() > 65535))
    return progress.Abort();
  const TLMBitmap* src = &bitmap;
  std::unique_ptr<TLMBitmap> temp;
  TLMPixelFormat fmt = source ? lm24RGB : bitmap.PixelFormat();
  if (fmt != lm1g && fmt != lm8p && fmt != lm8g && fmt != lm24RGB) {
    temp = std::make_unique<TLMBitmap>(bitmap.Width(), bitmap.Height(), lm24RGB);
    temp->CopyAndConvertFormat(&bitmap);
    if (temp->IsEmpty()) return progress.Abort();
    src = temp.get();
    fmt = lm24RGB;
  }
  const int w = source ? source->Width() : src->Width();
  const int h = source ? source->Height() : src->Height();
  const int bpp = fmt == lm1g ? 1 : 8;
  const int planes = fmt == lm24RGB ? 3 : 1;
  int bytesPerLine = (w * bpp + 7) / 8;
  // An odd count is rounded up: 17 pixels at 1 bit take 3 bytes, stored as 4.
  bytesPerLine += bytesPerLine & 1;  // even, as the format wants
  const bool rle = params.PCX_Compression == ioPCX_RLE;

  uint8_t hd[128] = {};
  hd[0] = 10;
  hd[1] = static_cast<uint8_t>(std::clamp(params.PCX_Version, 0, 5));
  hd[2] = rle ? 1 : 0;
  hd[3] = static_cast<uint8_t>(bpp);
  auto put16 = [&](int at, int v) {
    hd[at] = static_cast<uint8_t>(v & 0xFF);
    hd[at + 1] = static_cast<uint8_t>((v >> 8) & 0xFF);
  };
  // The header stores the last column and row, the first ones staying 0: a width of 640 is written
  // as 639.
  put16(8, w - 1);
  put16(10, h - 1);
  put16(12, std::clamp(params.DpiX, 0, 65535));
  put16(14, std::clamp(params.DpiY, 0, 65535));
  if (fmt == lm1g) {
    hd[19] = hd[20] = hd[21] = 255;  // entry 1 white
  }
  hd[65] = static_cast<uint8_t>(planes);
  put16(66, bytesPerLine);
  put16(68, fmt == lm8g ? 2 : 1);
  stream.Write(hd, 128);

  std::vector<uint8_t> line(static_cast<size_t>(bytesPerLine) * planes);
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y) {
    // Padding bytes are written with the line, so they are zeroed rather than left to chance.
    std::fill(line.begin(), line.end(), 0);
    const uint8_t* s = source ? source->Row(y) : src->Scanline(y);
    if (s == nullptr) return progress.Abort();
    if (fmt == lm24RGB) {
      const TRGB* p = reinterpret_cast<const TRGB*>(s);
      for (int x = 0; x < w; ++x) {
        // Splits the pixels into a red, a green and a blue plane, bytesPerLine apart, as ReadPcx
        // expects them.
        line[static_cast<size_t>(x)] = p[x].r;
        line[static_cast<size_t>(bytesPerLine + x)] = p[x].g;
        line[static_cast<size_t>(2 * bytesPerLine + x)] = p[x].b;
      }
    } else {
      std::memcpy(line.data(), s, static_cast<size_t>((w * bpp + 7) / 8));
      if (fmt == lm1g && w % 8)
        line[static_cast<size_t>((w - 1) / 8)] &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    }
    out.clear();
    if (rle) {
      // Planes are encoded one by one, so no run crosses from one plane or line into the next.
      for (int p = 0; p < planes; ++p)
        EncodeLine(line.data() + static_cast<size_t>(p) * bytesPerLine, bytesPerLine, out);
      stream.Write(out.data(), static_cast<int64_t>(out.size()));
    } else {
      stream.Write(line.data(), static_cast<int64_t>(line.size()));
    }
    if (!progress.RowsDone(y + 1, h)) return false;
  }
  if (fmt == lm8p || fmt == lm8g) {
    // The marker 12 and 768 colour bytes must be the last thing written, because ReadPcx seeks
    // them 769 bytes before the end. Grey pictures get a ramp where entry i is (i, i, i).
    std::vector<uint8_t> tail = {12};
    for (int i = 0; i < 256; ++i) {
      const TRGB c = fmt == lm8p ? src->GetPalette(i)
                                 : TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i),
                                        static_cast<uint8_t>(i)};
      tail.insert(tail.end(), {c.r, c.g, c.b});
    }
    stream.Write(tail.data(), static_cast<int64_t>(tail.size()));
  }
  // The results of the single writes are not looked at; a failure in one of them is picked up here
  // from the stream's state.
  if (!stream.Ok()) return progress.Abort();
  return true;
}

}  // namespace

bool LMWritePCX(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  return WritePcx(stream, bitmap, params, progress);
}

bool LMWriteDCX(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  // Refused here already, before the page table goes out; WritePcx would notice only afterwards.
  if (bitmap.IsEmpty() && !params.RowSource) return progress.Abort();
  // Magic number and 1024 offsets make 4100 bytes, which is also where the only page starts. The
  // zeros left after the first offset end the table.
  std::vector<uint8_t> table(4 + 4 * (kLMDcxMaxPages + 1), 0);
  const uint32_t first = static_cast<uint32_t>(table.size());
  for (int i = 0; i < 4; ++i) {
    table[static_cast<size_t>(i)] = static_cast<uint8_t>(kLMDcxMagic >> (8 * i));
    table[static_cast<size_t>(4 + i)] = static_cast<uint8_t>(first >> (8 * i));
  }
  stream.Write(table.data(), static_cast<int64_t>(table.size()));
  return WritePcx(stream, bitmap, params, progress);
}
