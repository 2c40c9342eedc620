// Targa reader: colour-mapped, true-colour and grey pictures, raw or
// run-length encoded, with the version 2 extension area; the codec's
// registration.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/tga/tga_private.h"

namespace {

// Turns a Targa stream into a bitmap and fills the picture's parameters. The header is checked
// first, then the ID field and colour map are read in file order, and TRowSource hands over one
// stored row at a time, which LMReadTGA places by origin and converts to the target format.
// Nothing is allocated for pixels until size, data length and admission have passed. ReadExtension
// runs last, because it seeks away from the pixel data and overrides defaults set just before it.
inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
// Copies the top bits into the low ones so that the range ends stay exact: 31 gives 248 | 7 = 255,
// 16 gives 132, 0 stays 0.
inline uint8_t Expand5(int v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }

// Filled field by field from the 18 raw bytes, not by copying over the struct, whose padding would
// not match the file.
struct THeader {
  uint8_t IdLength, ColorMapType, ImageType;
  uint16_t MapFirst, MapLength;
  uint8_t MapEntryBits;
  uint16_t XOrigin, YOrigin, Width, Height;
  uint8_t Depth, Descriptor;
};

// A colour of `bits` bits (15/16: 5-5-5 with the attribute bit, 24: BGR,
// 32: BGRA) as BGRA.
inline TRGBA Decode(const uint8_t* p, int bits) {
  switch (bits) {
    case 15:
    case 16: {
      const int v = p[0] | (p[1] << 8);
      return TRGBA{Expand5(v & 31), Expand5((v >> 5) & 31), Expand5((v >> 10) & 31),
                   static_cast<uint8_t>((v & 0x8000) ? 255 : 0)};
    }
    case 24: return TRGBA{p[0], p[1], p[2], 255};
    default: return TRGBA{p[0], p[1], p[2], p[3]};
  }
}

// A field may fill all n bytes without a terminating zero, so the length is bounded by n before
// the padding spaces are cut.
std::string FieldText(const uint8_t* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != 0) ++len;
  std::string s(reinterpret_cast<const char*>(p), len);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The version 2 footer and extension area, when the file has them.
void ReadExtension(TLMInStream& s, int64_t start, TIOParams& params) {
  // Offsets in the footer count from the picture's first byte, so the size does too.
  const int64_t size = s.Size() - start;
  if (size < 26 + 18) return;
  uint8_t foot[26];
  if (!s.Seek(start + size - 26) || !s.ReadExact(foot, 26)) return;
  // Eighteen bytes are compared: the 17 characters and the closing zero.
  if (std::memcmp(foot + 8, "TRUEVISION-XFILE.", 18) != 0) return;
  const uint32_t ext = LE32(foot);
  // The area must start behind the 18-byte header and end before the footer. The sum is done in 64
  // bits, so a huge offset cannot wrap round and pass.
  if (ext == 0 || ext < 18 || int64_t(ext) + 495 > size - 26) return;
  uint8_t e[495];
  // The parameters are touched only after the whole area is in, so a short or failed read leaves
  // the defaults standing.
  if (!s.Seek(start + ext) || !s.ReadExact(e, 495) || LE16(e) < 495) return;
  params.TGA_Author = FieldText(e + 2, 41);
  params.TGA_ImageName = FieldText(e + 379, 41);
  params.TGA_Background = TRGB{e[470], e[471], e[472]};
  // A zero denominator leaves the default ratio in place and avoids the division; gamma below
  // works alike.
  if (LE16(e + 476) != 0) params.TGA_AspectRatio = double(LE16(e + 474)) / LE16(e + 476);
  if (LE16(e + 480) != 0) params.TGA_Gamma = double(LE16(e + 478)) / LE16(e + 480);
}

// Rows of stored pixels, read through a buffer; run-length packets may run
// on from one row into the next.
class TRowSource {
 public:
  TRowSource(TLMInStream& s, int width, int pixBytes, bool rle)
      : fS(s), fIn(s), fPB(pixBytes), fRle(rle), fRow(static_cast<size_t>(width) * pixBytes) {}
  // The next row, or nullptr when the data end first.
  const uint8_t* Next() {
    if (!fRle)
      return fS.ReadExact(fRow.data(), static_cast<int64_t>(fRow.size())) ? fRow.data() : nullptr;
    size_t op = 0;
    // A packet left open by the previous row is used up before a new packet header is read, which
    // is why fCount, fRun and fPixel are members.
    while (op < fRow.size()) {
      if (fCount == 0) {
        uint8_t c;
        if (!fIn.Byte(c)) return nullptr;
        // The low seven bits hold the count less one: 0x83 is a run of 4 pixels, 0x02 announces 3
        // literal ones.
        fCount = (c & 0x7F) + 1;
        fRun = (c & 0x80) != 0;
        if (fRun && !fIn.Bytes(fPixel, fPB)) return nullptr;
      }
      if (fRun) {
        std::memcpy(&fRow[op], fPixel, static_cast<size_t>(fPB));
      } else if (!fIn.Bytes(&fRow[op], fPB)) {
        return nullptr;
      }
      op += static_cast<size_t>(fPB);
      --fCount;
    }
    return fRow.data();
  }

 private:
  TLMInStream& fS;
  TLMByteReader fIn;
  int fPB;
  bool fRle;
  std::vector<uint8_t> fRow;
  int fCount = 0;
  bool fRun = false;
  uint8_t fPixel[4] = {0, 0, 0, 0};
};

}  // namespace

bool LMReadTGA(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  const int64_t start = stream.Position();
  uint8_t hb[18];
  if (!stream.ReadExact(hb, 18)) return progress.Abort();
  const THeader h{hb[0],        hb[1],         hb[2],         LE16(hb + 3),  LE16(hb + 5), hb[7],
                  LE16(hb + 8), LE16(hb + 10), LE16(hb + 12), LE16(hb + 14), hb[16],       hb[17]};
  // The low three bits give the kind and bit 3 the packing: type 10 is 8 + 2, run-length true
  // colour. The mask 0xB below rejects types with other bits set.
  const int base = h.ImageType & 7;
  const bool rle = (h.ImageType & 8) != 0;
  if ((base != 1 && base != 2 && base != 3) || (h.ImageType & ~0xB) != 0) return progress.Abort();
  if (h.Width == 0 || h.Height == 0 || h.ColorMapType > 1) return progress.Abort();
  const bool mapped = base == 1;
  if (mapped && (h.ColorMapType != 1 || (h.Depth != 8 && h.Depth != 16))) return progress.Abort();
  if (base == 2 && h.Depth != 15 && h.Depth != 16 && h.Depth != 24 && h.Depth != 32)
    return progress.Abort();
  if (base == 3 && h.Depth != 8 && h.Depth != 16) return progress.Abort();
  const int mapBits = h.MapEntryBits;
  // Checked for a true-colour or grey picture as well: its map is still read, since the pixels lie
  // behind it.
  if (h.ColorMapType == 1 && mapBits != 15 && mapBits != 16 && mapBits != 24 && mapBits != 32)
    return progress.Abort();

  // ID field, then the colour map.
  std::vector<uint8_t> id(h.IdLength);
  if (!stream.ReadExact(id.data(), h.IdLength)) return progress.Abort();
  std::vector<TRGBA> map;
  if (h.ColorMapType == 1) {
    const int entryBytes = (mapBits + 7) / 8;
    std::vector<uint8_t> raw(static_cast<size_t>(h.MapLength) * entryBytes);
    if (!stream.ReadExact(raw.data(), static_cast<int64_t>(raw.size()))) return progress.Abort();
    map.resize(h.MapLength);
    for (size_t i = 0; i < map.size(); ++i) map[i] = Decode(raw.data() + i * entryBytes, mapBits);
  }

  const int w = h.Width, ht = h.Height;
  const int pixBytes = (h.Depth + 7) / 8;
  int64_t total = 0, dataBytes = 0;
  if (!LMCheckedMul(w, ht, total) || !LMCheckedMul(total, pixBytes, dataBytes))
    return progress.Abort();
  // Run-length data packs at most 128 pixels into 1 + pixBytes bytes, so a
  // file too short for its size is refused before anything is allocated.
  const int64_t left = stream.Remaining();
  if (!rle && left < dataBytes) return progress.Abort();
  // For 300 pixels of 3 bytes: (300 + 127) / 128 = 3 packets of 4 bytes, so at least 12 bytes must
  // be left. The total is not rounded up row by row, because packets may cross rows.
  if (rle && left < (total + 127) / 128 * (1 + pixBytes)) return progress.Abort();

  TRowSource rows(stream, w, pixBytes, rle);
  const bool topDown = (h.Descriptor & 0x20) != 0;
  const bool rightToLeft = (h.Descriptor & 0x10) != 0;
  const int alphaBits = h.Descriptor & 15;
  // Alpha counts only when the descriptor declares it and the stored colour has room for it; for a
  // mapped picture that is the map entry, not the index.
  const bool hasAlpha = alphaBits > 0 && ((base == 2 && (h.Depth == 32 || h.Depth == 16)) ||
                                          (mapped && (mapBits == 32 || mapBits == 16)));
  TLMPixelFormat fmt = lm24RGB;
  // Indices are kept as they are only if the last map entry fits a 256-colour palette; otherwise
  // the picture is expanded to RGB.
  if (params.NativePixelFormat && mapped && h.Depth == 8 && h.MapFirst + h.MapLength <= 256)
    fmt = lm8p;
  if (params.NativePixelFormat && base == 3 && h.Depth == 8) fmt = lm8g;

  if (!LMAdmitPicture(w, ht, fmt, params, progress)) return false;
  bitmap.FreeImage(true);
  if (!bitmap.Allocate(w, ht, fmt)) return progress.Abort();
  if (fmt == lm8p) {
    // The palette is laid out by stored index: with MapFirst 16 and two entries, slots 16 and 17
    // are filled and the others are black.
    for (int i = 0; i < 256; ++i) {
      const int m = i - h.MapFirst;
      const TRGBA c =
          m >= 0 && m < int(map.size()) ? map[static_cast<size_t>(m)] : TRGBA{0, 0, 0, 0};
      bitmap.SetPalette(i, TRGB{c.b, c.g, c.r});
    }
  }
  TLMBitmap* alpha = nullptr;
  bool anyTransparent = false;
  std::vector<uint8_t> arow(static_cast<size_t>(w));
  for (int sy = 0; sy < ht; ++sy) {
    const int y = topDown ? sy : ht - 1 - sy;
    uint8_t* row = bitmap.Scanline(y);
    const uint8_t* src = rows.Next();
    if (!src) return progress.Abort();
    for (int sx = 0; sx < w; ++sx) {
      const int x = rightToLeft ? w - 1 - sx : sx;
      const uint8_t* p = src + static_cast<size_t>(sx) * pixBytes;
      TRGBA c;
      if (mapped) {
        const int index = h.Depth == 8 ? p[0] : LE16(p);
        if (fmt == lm8p) {
          row[x] = static_cast<uint8_t>(index);
          continue;
        }
        // An index outside the map becomes opaque black instead of reading past the vector.
        const int m = index - h.MapFirst;
        c = m >= 0 && m < int(map.size()) ? map[static_cast<size_t>(m)] : TRGBA{0, 0, 0, 255};
      } else if (base == 3) {
        const uint8_t v = p[0];  // 16-bit grey: the low byte holds grey, the high one alpha
        if (fmt == lm8g) {
          row[x] = v;
          continue;
        }
        c = TRGBA{v, v, v, static_cast<uint8_t>(h.Depth == 16 && alphaBits ? p[1] : 255)};
      } else {
        c = Decode(p, h.Depth);
      }
      reinterpret_cast<TRGB*>(row)[x] = TRGB{c.b, c.g, c.r};
      // Undeclared alpha is forced to opaque; otherwise 16-bit pixels with a clear attribute bit
      // would come out transparent.
      arow[static_cast<size_t>(x)] =
          hasAlpha || (base == 3 && h.Depth == 16 && alphaBits) ? c.a : 255;
    }
    if (fmt == lm24RGB) {
      const bool transparent =
          std::any_of(arow.begin(), arow.end(), [](uint8_t a) { return a != 255; });
      // The channel is made at the first row that needs it, so an opaque picture gets none.
      // Earlier rows are not revisited and keep what a new channel starts with; later rows are
      // copied even when opaque.
      if (transparent && !alpha) {
        alpha = bitmap.AlphaChannel();
        anyTransparent = true;
      }
      if (alpha) std::copy(arow.begin(), arow.end(), alpha->Scanline(y));
    }
    if (!progress.RowsDone(sy + 1, ht)) return false;
  }
  if (alpha && anyTransparent) alpha->SetFull(false);

  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = ht;
  params.ImageCount = 1;
  params.TGA_Compressed = rle;
  params.TGA_XPos = h.XOrigin;
  params.TGA_YPos = h.YOrigin;
  params.TGA_GrayLevel = base == 3;
  params.TGA_Descriptor = std::string(id.begin(), id.end());
  // Reset first, so that values from an earlier picture do not linger when the file has no
  // extension area.
  params.TGA_Author.clear();
  params.TGA_ImageName.clear();
  params.TGA_Background = TRGB{0, 0, 0};
  params.TGA_AspectRatio = 1.0;
  params.TGA_Gamma = 2.2;
  params.ColorMap.clear();
  // Entry 0 here is the map's first stored colour, without the MapFirst shift the palette has.
  for (const TRGBA& c : map) params.ColorMap.push_back(TRGB{c.b, c.g, c.r});
  if (mapped) {
    params.BitsPerSample = h.Depth;
    params.SamplesPerPixel = 1;
  } else if (base == 3) {
    params.BitsPerSample = 8;
    params.SamplesPerPixel = 1;
  } else {
    // 15 and 16-bit pixels count as three samples of 5 bits; the attribute bit is not reported as
    // a sample.
    params.BitsPerSample = h.Depth == 15 || h.Depth == 16 ? 5 : 8;
    params.SamplesPerPixel = h.Depth == 32 ? 4 : 3;
  }
  // Its outcome is not reported: a missing or damaged extension area does not fail a picture
  // already decoded.
  ReadExtension(stream, start, params);
  return true;
}

// No detector is given, as a Targa file has no signature at its start.
extern "C" void LMRegister_TGA() { LMRegisterCodec(ioTGA, LMReadTGA, LMWriteTGA, nullptr); }
