// Targa writer: true colour, grey or colour-mapped, raw or run-length encoded,
// with the version 2 extension area.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/tga/tga_private.h"

namespace {

// Run-length packets for one row of `n` pixels of `pb` bytes; runs of two
// or more equal pixels are packed, packets stop at the row's end.
void EncodeRleRow(const uint8_t* px, int n, int pb, std::vector<uint8_t>& out) {
  int i = 0;
  auto same = [&](int a, int b) { return std::memcmp(px + a * pb, px + b * pb, pb) == 0; };
  while (i < n) {
    // A run stops at 128 pixels, the most that the seven count bits can hold; five equal pixels
    // give the header 0x84.
    int run = 1;
    while (i + run < n && run < 128 && same(i, i + run)) ++run;
    if (run >= 2) {
      out.push_back(static_cast<uint8_t>(0x80 | (run - 1)));
      out.insert(out.end(), px + i * pb, px + (i + 1) * pb);
      i += run;
      continue;
    }
    // Literals stop just before a pixel that equals its successor, so that the pair opens a run.
    // For A B C C this gives header 1 with A B, then header 0x81 with C. Pixel i is already known
    // to differ from the next, so at least one pixel is taken and the loop moves on.
    int raw = 1;
    while (i + raw < n && raw < 128 && !(i + raw + 1 < n && same(i + raw, i + raw + 1))) ++raw;
    out.push_back(static_cast<uint8_t>(raw - 1));
    out.insert(out.end(), px + i * pb, px + (i + raw) * pb);
    i += raw;
  }
}

void PutLE16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x & 0xFF));
  v.push_back(static_cast<uint8_t>((x >> 8) & 0xFF));
}

void PutText(std::vector<uint8_t>& v, const std::string& s, size_t n) {
  // Exactly n bytes go out, at most n - 1 of them text, so a long string is cut and the field
  // still ends in zero.
  for (size_t i = 0; i < n; ++i) v.push_back(i + 1 < n && i < s.size() ? uint8_t(s[i]) : 0);
}

}  // namespace

// Brings the picture to 8-bit palette, 8-bit grey or 24-bit colour, then writes header, ID,
// palette, rows and footer in that order. The vector out gathers each block and is cleared before
// the next use.
bool LMWriteTGA(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bitmap = LMReducedTo8Bits(picture, reduced);
  // Width and height are 16-bit fields in the header.
  if (bitmap.IsEmpty() || bitmap.Width() > 65535 || bitmap.Height() > 65535)
    return progress.Abort();
  const TLMBitmap* src = &bitmap;
  std::unique_ptr<TLMBitmap> temp;
  TLMPixelFormat fmt = bitmap.PixelFormat();
  if (fmt == lm1g) {
    temp = std::make_unique<TLMBitmap>(bitmap.Width(), bitmap.Height(), lm8g);
    temp->CopyAndConvertFormat(&bitmap);
  } else if (fmt != lm8p && fmt != lm8g && fmt != lm24RGB) {
    temp = std::make_unique<TLMBitmap>(bitmap.Width(), bitmap.Height(), lm24RGB);
    temp->CopyAndConvertFormat(&bitmap);
  }
  if (temp) {
    if (temp->IsEmpty()) return progress.Abort();
    src = temp.get();
    fmt = src->PixelFormat();
  }
  // Taken from the source bitmap, not from the converted copy, so alpha survives a change of pixel
  // format.
  const TLMBitmap* alpha = fmt == lm24RGB ? bitmap.AlphaChannelOpt() : nullptr;
  const int w = src->Width(), h = src->Height();
  const bool rle = params.TGA_Compressed;
  const int pb = fmt == lm24RGB ? (alpha ? 4 : 3) : 1;
  // The ID length is a single byte, hence the cut at 255.
  const std::string id = params.TGA_Descriptor.substr(0, 255);

  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(id.size()));
  out.push_back(fmt == lm8p ? 1 : 0);
  out.push_back(static_cast<uint8_t>((fmt == lm8p ? 1 : fmt == lm8g ? 3 : 2) + (rle ? 8 : 0)));
  PutLE16(out, 0);
  // A palette goes out whole, 256 entries of 3 bytes, however few are in use; header and loop
  // below must agree on this.
  PutLE16(out, fmt == lm8p ? 256 : 0);
  out.push_back(fmt == lm8p ? 24 : 0);
  PutLE16(out, static_cast<uint32_t>(std::clamp(params.TGA_XPos, 0, 65535)));
  PutLE16(out, static_cast<uint32_t>(std::clamp(params.TGA_YPos, 0, 65535)));
  PutLE16(out, static_cast<uint32_t>(w));
  PutLE16(out, static_cast<uint32_t>(h));
  out.push_back(static_cast<uint8_t>(pb * 8));
  // The 8 declares eight alpha bits; without it LMReadTGA would take the fourth byte of each pixel
  // as opaque.
  out.push_back(static_cast<uint8_t>(0x20 | (pb == 4 ? 8 : 0)));  // top-left origin
  out.insert(out.end(), id.begin(), id.end());
  if (fmt == lm8p)
    for (int i = 0; i < 256; ++i) {
      const TRGB c = src->GetPalette(i);
      out.insert(out.end(), {c.b, c.g, c.r});
    }
  stream.Write(out.data(), static_cast<int64_t>(out.size()));

  std::vector<uint8_t> row(static_cast<size_t>(w) * pb);
  for (int y = 0; y < h; ++y) {
    const uint8_t* s = src->Scanline(y);
    if (pb == 1) {
      std::memcpy(row.data(), s, static_cast<size_t>(w));
    } else {
      const TRGB* p = reinterpret_cast<const TRGB*>(s);
      const uint8_t* a = alpha ? alpha->GetRow(y) : nullptr;
      for (int x = 0; x < w; ++x) {
        uint8_t* d = row.data() + static_cast<size_t>(x) * pb;
        d[0] = p[x].b;
        d[1] = p[x].g;
        d[2] = p[x].r;
        if (pb == 4) d[3] = a[x];
      }
      // Pairs with GetRow above; an exit added between the two would have to release the row as
      // well.
      if (alpha) alpha->FreeRow(y);
    }
    if (rle) {
      out.clear();
      // Each row is encoded by itself, so no packet crosses a row's end, though the reader accepts
      // those that do.
      EncodeRleRow(row.data(), w, pb, out);
      stream.Write(out.data(), static_cast<int64_t>(out.size()));
    } else {
      stream.Write(row.data(), static_cast<int64_t>(row.size()));
    }
    if (!progress.RowsDone(y + 1, h)) return false;
  }

  // Extension area and footer, for the fields that have nowhere else to go.
  out.clear();
  // Author or image name decides whether the area is written; key colour, aspect ratio and gamma
  // go along with it.
  const bool ext = !params.TGA_Author.empty() || !params.TGA_ImageName.empty();
  const int64_t extOffset = stream.Position();
  if (ext) {
    PutLE16(out, 495);
    PutText(out, params.TGA_Author, 41);
    // These 336 bytes bring the image name to offset 2 + 41 + 336 = 379, where ReadExtension looks
    // for it. Field sizes here and offsets there must change together.
    PutText(out, "", 324 + 12);
    PutText(out, params.TGA_ImageName, 41);
    PutText(out, "", 6 + 41 + 3);
    const TRGB k = params.TGA_Background;
    out.insert(out.end(), {k.b, k.g, k.r, 0});
    // Stored as a fraction over 1000: a ratio of 1.5 becomes 1500 / 1000. Clamping keeps the
    // numerator within 16 bits.
    PutLE16(out,
            static_cast<uint32_t>(std::clamp(RoundToInt(params.TGA_AspectRatio * 1000), 0, 65535)));
    PutLE16(out, 1000);
    PutLE16(out, static_cast<uint32_t>(std::clamp(RoundToInt(params.TGA_Gamma * 1000), 0, 65535)));
    PutLE16(out, 1000);
    PutText(out, "", 12);
    // Byte 494, the last of the 495 announced at the start of the area.
    out.push_back(pb == 4 ? 3 : 0);
  }
  const uint32_t e = ext ? static_cast<uint32_t>(extOffset) : 0;
  out.insert(out.end(), {static_cast<uint8_t>(e), static_cast<uint8_t>(e >> 8),
                         static_cast<uint8_t>(e >> 16), static_cast<uint8_t>(e >> 24), 0, 0, 0, 0});
  const char* sig = "TRUEVISION-XFILE.";
  // Eighteen bytes take in the string's closing zero, which the reader compares too.
  out.insert(out.end(), sig, sig + 18);
  stream.Write(out.data(), static_cast<int64_t>(out.size()));
  // Results of the single writes are not looked at; the stream's state is asked once, here.
  if (!stream.Ok()) return progress.Abort();
  return true;
}
