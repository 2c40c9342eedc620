// Icon and cursor reader: the directory, then each image as a
// device-independent bitmap with its AND mask or as a PNG stream; the
// codec's registration.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/ico/ico_private.h"
#include "imaging/io/formats/png/png_private.h"

namespace {

// The directory and bitmap header are little-endian. Assembling values byte by byte works at any
// alignment and on any host.
inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// One directory entry, widened to plain integers. In a cursor file Planes and BitCount carry the
// hot spot's x and y instead.
struct TEntry {
  int32_t Width, Height, Colors, Planes, BitCount;
  uint32_t Size, Offset;
};

// Reads a device-independent bitmap with its AND mask (height doubled).
bool ReadDib(TLMInStream& s, int64_t size, int32_t entryHeight, TLMBitmap& bitmap,
             TIOParams& params, TLMProgressRec& progress) {
  // Every early false from here makes ReadIconFile free the bitmap and abort, so no path has to
  // clean up by itself.
  uint8_t hd[40];
  if (size < 40 || !s.ReadExact(hd, 40)) return false;
  const uint32_t hdrSize = LE32(hd);
  const int32_t w = static_cast<int32_t>(LE32(hd + 4));
  const int32_t h2 = static_cast<int32_t>(LE32(hd + 8));
  const int bits = LE16(hd + 14);
  const uint32_t compression = LE32(hd + 16);
  uint32_t used = LE32(hd + 32);
  // The fields read below need the 40-byte header, so shorter ones are refused. A longer one must
  // still fit in the image's own bytes.
  if (hdrSize < 40 || hdrSize > size || w <= 0 || w > kLMIcoMaxSide || h2 == 0) return false;
  // XOR image, then AND mask: the height counts both, except in files that
  // give the image's own height (the directory tells).
  const int32_t h = std::abs(h2) == entryHeight && entryHeight % 256 != 0 && entryHeight > 1
                        ? std::abs(h2)
                        : std::abs(h2) / 2;
  // Checked after halving: a stored height of 1 gives 0 here and is refused.
  if (h <= 0 || h > kLMIcoMaxSide) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return false;
  if (!s.Skip(hdrSize - 40)) return false;
  // Default channel masks in red, green, blue order: 5 bits each for 16-bit pixels, replaced below
  // for 32-bit pixels or by masks read from the file.
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3) {
    uint8_t m[12];
    if (!s.ReadExact(m, 12)) return false;
    for (int i = 0; i < 3; ++i) masks[i] = LE32(m + 4 * i);
  }
  TRGB pal[256];
  // Entries the file does not supply stay black, so a pixel index beyond a short palette still
  // reads a defined colour.
  for (auto& c : pal) c = TRGB{0, 0, 0};
  if (bits <= 8) {
    // A count of zero or one too large for the depth means a full palette. At 4 bits, 0 and 300
    // both give 16 entries, while 10 gives 10.
    const uint32_t n = used == 0 || used > (1u << bits) ? 1u << bits : used;
    std::vector<uint8_t> raw(n * 4);
    if (!s.ReadExact(raw.data(), static_cast<int64_t>(raw.size()))) return false;
    for (uint32_t i = 0; i < n; ++i) pal[i] = TRGB{raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2]};
  }
  // Rows are padded to 4 bytes: 10 pixels at 4 bits are 40 bits, (40 + 31) / 32 * 4 = 8 bytes. The
  // mask row for the same width takes 4.
  const int64_t stride = (static_cast<int64_t>(w) * bits + 31) / 32 * 4;
  const int64_t maskStride = (static_cast<int64_t>(w) + 31) / 32 * 4;
  // Tested before anything is allocated, so a short stream cannot ask for a large bitmap. The mask
  // is left out of the sum because a missing one is accepted.
  if (s.Remaining() < stride * h) return false;
  if (!LMAdmitPicture(w, h, lm24RGB, params, progress)) return false;

  bitmap.FreeImage(true);
  if (!bitmap.Allocate(w, h, lm24RGB)) return false;
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * h, 255);
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  const bool bottomUp = h2 > 0;
  // Extracts one channel and stretches it to 0..255. With mask 0x03E0 the shift is 5 and max is
  // 31, so a stored 16 becomes 16 * 255 / 31 = 131. The zero test comes first because the shift
  // loop would never end on an empty mask.
  auto field = [](uint32_t v, uint32_t mask) -> uint8_t {
    if (mask == 0) return 0;
    int shift = 0;
    while (!((mask >> shift) & 1)) ++shift;
    const uint32_t max = mask >> shift;
    return static_cast<uint8_t>(((v & mask) >> shift) * 255 / max);
  };
  bool anyAlpha = false;
  for (int32_t sy = 0; sy < h; ++sy) {
    if (!s.ReadExact(row.data(), stride)) return false;
    // A positive height means the file's first row is the bottom one; a negative height stores the
    // rows top down.
    const int32_t y = bottomUp ? h - 1 - sy : sy;
    TRGB* px = reinterpret_cast<TRGB*>(bitmap.Scanline(y));
    uint8_t* a = alpha.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      switch (bits) {
        // The leftmost pixel sits in the highest bit: x = 10 reads byte 1, bit 5.
        case 1: px[x] = pal[(row[x / 8] >> (7 - x % 8)) & 1]; break;
        case 4: px[x] = pal[(row[x / 2] >> (x % 2 ? 0 : 4)) & 15]; break;
        case 8: px[x] = pal[row[x]]; break;
        case 16: {
          const uint32_t v = LE16(&row[static_cast<size_t>(x) * 2]);
          px[x] = TRGB{field(v, masks[2]), field(v, masks[1]), field(v, masks[0])};
          break;
        }
        case 24: px[x] = TRGB{row[x * 3], row[x * 3 + 1], row[x * 3 + 2]}; break;
        default: {
          const uint8_t* p = &row[static_cast<size_t>(x) * 4];
          if (compression == 3) {
            const uint32_t v = LE32(p);
            px[x] = TRGB{field(v, masks[2]), field(v, masks[1]), field(v, masks[0])};
          } else {
            px[x] = TRGB{p[0], p[1], p[2]};
          }
          a[x] = p[3];
          // Records whether any fourth byte is non-zero, which decides below between this alpha
          // and the mask.
          anyAlpha |= p[3] != 0;
        }
      }
    }
    if (!progress.RowsDone(sy + 1, 2 * h)) return false;
  }
  // The AND mask gives the transparency unless a 32-bit image has its own
  // alpha (an all-zero alpha counts as none). A missing mask means opaque.
  const bool useMask = !(bits == 32 && anyAlpha);
  if (useMask) {
    // Drops the fourth bytes collected from a 32-bit image whose alpha was all zero; otherwise the
    // mask would be applied to a fully transparent picture.
    std::fill(alpha.begin(), alpha.end(), 255);
    std::vector<uint8_t> mrow(static_cast<size_t>(maskStride));
    // A failed read ends the loop without an error, so rows whose mask is missing stay opaque.
    for (int32_t sy = 0; sy < h && s.ReadExact(mrow.data(), maskStride); ++sy) {
      const int32_t y = bottomUp ? h - 1 - sy : sy;
      uint8_t* a = alpha.data() + static_cast<size_t>(y) * w;
      for (int32_t x = 0; x < w; ++x)
        if ((mrow[x / 8] >> (7 - x % 8)) & 1) a[x] = 0;
    }
  }
  // A fully opaque image gets no alpha channel, and ReadIconFile then reports 3 samples per pixel
  // instead of 4.
  if (std::any_of(alpha.begin(), alpha.end(), [](uint8_t v) { return v != 255; })) {
    TLMBitmap* ach = bitmap.AlphaChannel();
    for (int32_t y = 0; y < h; ++y)
      std::memcpy(ach->Scanline(y), alpha.data() + static_cast<size_t>(y) * w,
                  static_cast<size_t>(w));
    ach->SetFull(false);
  }
  return true;
}

bool ReadIconFile(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                  TLMProgressRec& progress, uint16_t type) {
  // Image offsets count from the start of the icon data, which need not be the start of the
  // stream, so this position is added to each.
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  uint8_t hd[6];
  if (!stream.ReadExact(hd, 6) || LE16(hd) != 0 || LE16(hd + 2) != type) return progress.Abort();
  const int count = LE16(hd + 4);
  // The whole directory must fit before any entry is read: two entries need 6 + 2 * 16 = 38 bytes.
  if (count == 0 || 6 + int64_t(count) * 16 > size) return progress.Abort();
  std::vector<TEntry> entries;
  for (int i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!stream.ReadExact(e, 16)) return progress.Abort();
    // The size bytes cannot hold 256, so a 0 is turned into 256 here and later code sees real
    // sizes.
    entries.push_back(TEntry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, e[2], LE16(e + 4), LE16(e + 6),
                             LE32(e + 8), LE32(e + 12)});
  }
  const int32_t index = params.ImageIndex;
  if (index < 0 || index >= count) return progress.Abort();
  const TEntry& en = entries[static_cast<size_t>(index)];
  // An image may not overlap the directory: with two entries the lowest valid offset is 38.
  if (en.Offset < 6 + uint32_t(count) * 16 || en.Offset >= size || en.Size == 0)
    return progress.Abort();
  // An image that runs past the end of the file was cut short (its mask
  // first, which would read as opaque).
  if (int64_t(en.Offset) + en.Size > size) params.DataIncomplete = true;
  // The sub-stream confines decoding to the entry's own bytes, so a bad header cannot read into
  // the next image.
  TLMSubInStream img(stream, start + en.Offset, en.Size);
  // Zeroed so that an image shorter than 8 bytes cannot match the signature by chance.
  uint8_t sig[8] = {};
  img.Peek(sig, 8);
  if (std::memcmp(sig, kPngSignature, 8) == 0) {
    // The PNG decoder gets its own parameters, so its results do not overwrite the icon's; the
    // needed ones are copied back by hand.
    TIOParams png;
    png.NativePixelFormat = false;
    png.HeaderOnly = params.HeaderOnly;
    try {
      const bool ok = LMReadPNG(img, bitmap, png, progress);
      params.ReadError = png.ReadError;
      // Copied before the success test, so the caller learns the size and format even when the
      // pixels fail to decode.
      if (png.HeaderRead) {
        params.HeaderRead = true;
        params.HeaderPixelFormat = png.HeaderPixelFormat;
        params.Width = png.Width;
        params.Height = png.Height;
      }
      if (!ok) return progress.Abort();
    } catch (const std::exception&) {
      return progress.Abort();
    }
    progress.Report(100);
  } else if (!ReadDib(img, img.Size(), en.Height, bitmap, params, progress)) {
    bitmap.FreeImage(true);
    return progress.Abort();
  }
  // The size comes from the decoded image, not from the directory, whose entry may disagree.
  params.Width = params.OriginalWidth = bitmap.Width();
  params.Height = params.OriginalHeight = bitmap.Height();
  params.BitsPerSample = 8;
  params.SamplesPerPixel = bitmap.AlphaChannelOpt() ? 4 : 3;
  params.ImageCount = count;
  params.ICO_ImageIndex = index;
  params.ICO_Sizes.clear();
  params.ICO_BitCount.clear();
  for (const TEntry& e : entries) {
    params.ICO_Sizes.push_back(TIOICOSize{e.Width, e.Height});
    // Cursor entries have no depth, since that field is the hot spot's y, so 0 is listed for them.
    params.ICO_BitCount.push_back(type == 1 ? e.BitCount : 0);
  }
  if (type == 2) {
    params.CUR_XHotSpot = en.Planes;
    params.CUR_YHotSpot = en.BitCount;
  }
  // Palettes were resolved into colours while decoding, so no colour map belongs to the result.
  params.ColorMap.clear();
  return true;
}

}  // namespace

bool LMReadICO(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  return ReadIconFile(stream, bitmap, params, progress, 1);
}

bool LMReadCUR(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  return ReadIconFile(stream, bitmap, params, progress, 2);
}

extern "C" void LMRegister_ICO() {
  LMRegisterCodec(ioICO, LMReadICO, LMWriteICO, nullptr);
  LMRegisterCodec(ioCUR, LMReadCUR, nullptr, nullptr);
}
