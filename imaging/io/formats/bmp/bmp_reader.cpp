// Windows bitmap reader. The file is hostile: every size and offset is
// checked before use, the decoded size is bounded by what the file can
// describe, and palette and run-length indices never leave their buffers.
#include <algorithm>
#include <array>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/bmp/bmp_private.h"

namespace {

constexpr uint32_t kBI_RGB = 0, kBI_RLE8 = 1, kBI_RLE4 = 2, kBI_BITFIELDS = 3;
// Decoded bytes per file byte a reader accepts (truncated files included).
constexpr int64_t kRawBudgetFactor = 8;
// A two-byte run code paints at most 255 pixels, about 128 per byte, so 256 leaves room for codes
// that skip pixels.
constexpr int64_t kRLEBudgetFactor = 256;  // pixels per byte of codes

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// The zero case is answered separately because __builtin_ctz(0) is undefined.
int LowestBit(uint32_t m) { return m == 0 ? 0 : __builtin_ctz(m); }
// Length of the unbroken run that starts at the lowest set bit: 0x03E0 gives 5. Bits above a gap
// are not counted, so 0xF0F0 gives 4.
int RunOfOnes(uint32_t m) {
  if (m == 0) return 0;
  m >>= LowestBit(m);
  int n = 0;
  while (n < 32 && (m & 1u)) {
    m >>= 1;
    ++n;
  }
  return n;
}
// Right shift by a signed amount (negative shifts left); 0 beyond 31.
inline uint32_t ShiftRight(uint32_t v, int s) {
  // C++ leaves a shift of a 32-bit value by 32 or more undefined, so such amounts never reach the
  // operators.
  if (s >= 32 || s <= -32) return 0;
  return s >= 0 ? v >> s : v << -s;
}

// Brings one masked channel of a 32-bit pixel to 8 bits. A wider channel loses its low bits and a
// narrower one is moved up: mask 0x3FF00000 has 10 ones, so shift is 20 and down 2, and 1023
// becomes 255. With 5 ones up is 3, and 31 becomes 248. A zero mask yields 0 for every pixel.
struct TChannel32 {
  uint32_t mask;
  int shift;
  int down;  // divide by 2^down
  int up;    // then multiply by 2^up
  explicit TChannel32(uint32_t m = 0) : mask(m) {
    shift = LowestBit(m);
    int n = RunOfOnes(m);
    down = std::max(0, n - 8);
    up = std::max(0, 8 - n);
  }
  uint8_t Value(uint32_t v) const {
    uint32_t x = ((v & mask) >> shift) >> down;
    x = up >= 32 ? 0 : x << up;
    // A mask with a gap lets bits above its first run through, and these can exceed 8 bits. Mask
    // 0xF0F counts 4 ones, so a full value becomes 0xF0F0 and is limited to 255.
    return static_cast<uint8_t>(std::min<uint32_t>(x, 255));
  }
};

// The header values in one form for all header kinds. Width and height are 64 bits wide so that a
// height of -2^31 can be negated. P0 is the stream position of the "BM" signature; offsets in the
// file header count from there, not from the start of the stream.
struct TInfo {
  int64_t P0 = 0;
  uint32_t fileSize = 0, offBits = 0, headerSize = 0;
  int64_t width = 0, height = 0;
  bool topDown = false;
  uint32_t bitCount = 0, compression = 0, sizeImage = 0, clrUsed = 0;
  int32_t xppm = 0, yppm = 0;
  bool haveMasks = false, alphaIgnored = false;
  uint32_t rMask = 0, gMask = 0, bMask = 0, aMask = 0;
};

// Dots per inch from pixels per metre: 2835 gives 72 and 3780 gives 96. Zero, negative and tiny
// values end below 2 and take the fallback.
int DpiFromPPM(int32_t ppm, int32_t fallback) {
  int dpi = RoundToInt(ppm / 100.0 * 2.54);
  return dpi < 2 ? fallback : dpi;
}

// Decodes one bitmap per object. Run reads the headers and palette, chooses format_ and the
// channel shifts, moves to the pixels, checks sizes, and only then allocates and calls DecodeRaw
// or DecodeRLE. Those rely on info_, pal_ and the format flags being final. ConvertRow gathers the
// alpha flags that FinishAlpha judges after the last row.
class TReader {
 public:
  TReader(TLMInStream& s, TLMBitmap& b, TIOParams& p, TLMProgressRec& pr)
      : s_(s), bmp_(b), p_(p), prog_(pr) {}
  bool Run();

 private:
  bool ReadHeaders();
  bool ReadPalette(int64_t entries, int entrySize);
  // Maps a row in file order to an image row. With height 10, file row 0 of a bottom-up picture is
  // image row 9.
  int ImageRow(int64_t k) const {
    return static_cast<int>(info_.topDown ? k : info_.height - 1 - k);
  }
  bool DecodeRaw();
  bool DecodeRLE();
  void ConvertRow(const uint8_t* src, int row);
  void FinishAlpha();

  TLMInStream& s_;
  TLMBitmap& bmp_;
  TIOParams& p_;
  TLMProgressRec& prog_;
  TInfo info_;
  std::array<TRGB, 256> pal_{};  // entries past ColorMapCount stay black
  int palCount_ = 0;
  TLMPixelFormat format_ = lm24RGB;
  bool invert1_ = false;    // 1 bit, palette white then black
  bool mapPal1_ = false;    // 1 bit through the palette into lm24RGB
  bool grey16_ = false;     // 16 bit with a full mask: the high byte is grey
  bool wantAlpha_ = false;  // 32 bit into lm24RGB with an alpha channel
  // Both start true and ConvertRow clears them as pixels contradict them. If no row is converted
  // both stay true, and FinishAlpha drops the channel.
  bool alphaAll0_ = true, alphaAll255_ = true;
  int r16_ = 0, g16_ = 0, b16_ = 0;  // shifts of the 16-bit channels
  TChannel32 c32_[4];
};

// Fills both p_.ColorMap and pal_. Entries are stored blue, green, red, the order in which TRGB is
// initialised here; the fourth byte of a 4-byte entry is skipped. A palette cut short is no error.
bool TReader::ReadPalette(int64_t entries, int entrySize) {
  std::vector<uint8_t> raw(static_cast<size_t>(entries * entrySize));
  int64_t got = s_.Read(raw.data(), static_cast<int64_t>(raw.size()));
  p_.ColorMap.clear();
  for (int64_t i = 0; i < entries; ++i) {
    TRGB c{0, 0, 0};
    // Only entries read in full count: with 10 bytes of 4-byte entries, entries 0 and 1 are taken
    // and entry 2, which would need 12, is black.
    if ((i + 1) * entrySize <= got) {
      const uint8_t* e = raw.data() + i * entrySize;
      c = TRGB{e[0], e[1], e[2]};
    }
    p_.ColorMap.push_back(c);
  }
  palCount_ = static_cast<int>(std::min<int64_t>(entries, 256));
  for (int i = 0; i < palCount_; ++i) pal_[i] = p_.ColorMap[i];
  return true;
}

// Leaves the stream just after the header, any separate masks and the palette, which is where the
// pixels are taken from when offBits is 0. Fields of p_ may already be set when it returns false.
bool TReader::ReadHeaders() {
  info_.P0 = s_.Position();
  uint8_t fh[14];
  if (!s_.ReadExact(fh, 14) || fh[0] != 'B' || fh[1] != 'M') return false;
  info_.fileSize = LE32(fh + 2);
  info_.offBits = LE32(fh + 10);
  uint32_t S;
  if (!s_.ReadLE32(S)) return false;
  // A header larger than the stream, or smaller than the smallest kind.
  if (int64_t(S) > s_.Size() || S < 12) return false;
  // Steps back over the size field so that the offsets into h below count from the header's start.
  s_.Seek(s_.Position() - 4);
  info_.headerSize = S;

  // The 12-byte header has unsigned 16-bit dimensions, so it cannot describe top-down rows, and
  // 3-byte palette entries. It states no resolution, so the default DPI applies.
  if (S == 12) {
    uint8_t h[12];
    if (!s_.ReadExact(h, 12)) return false;
    info_.width = LE16(h + 4);
    info_.height = LE16(h + 6);
    info_.bitCount = LE16(h + 10);
    info_.compression = kBI_RGB;
    p_.BMP_Version = ioBMP_BMOS2V1;
    info_.xppm = info_.yppm = 0;
    if (info_.bitCount <= 8 && info_.bitCount > 0) ReadPalette(int64_t(1) << info_.bitCount, 3);
  } else {
    const bool extended = S == 56 || S == 108 || S == 124;
    // Zeroed because a short header fills only its first bytes. With S = 16 the compression field
    // at offset 16 then reads as 0, plain pixels.
    uint8_t h[64] = {};
    uint32_t take = std::min<uint32_t>(S, extended ? 56 : 64);
    if (!s_.ReadExact(h, take)) return false;
    // Whatever lies beyond the bytes used here must still be passed, since masks or palette follow
    // the full header.
    if (S > take && !s_.Skip(S - take)) return false;
    info_.width = static_cast<int32_t>(LE32(h + 4));
    info_.height = static_cast<int32_t>(LE32(h + 8));
    info_.bitCount = LE16(h + 14);
    info_.compression = LE32(h + 16);
    info_.sizeImage = LE32(h + 20);
    info_.xppm = static_cast<int32_t>(LE32(h + 24));
    info_.yppm = static_cast<int32_t>(LE32(h + 28));
    info_.clrUsed = LE32(h + 32);
    if (extended) {
      p_.BMP_Version = S == 56 ? ioBMP_V3 : (S == 108 ? ioBMP_V4 : ioBMP_V5);
      // The profile is located from the header's start, 14 bytes after P0. The call restores the
      // stream position, so the palette read below still begins in the right place.
      if (S == kLMBmpV5HeaderSize && p_.GetMetaData) LMBMPReadProfile(s_, info_.P0 + 14, p_);
      if (info_.compression == kBI_BITFIELDS) {
        info_.haveMasks = true;
        info_.rMask = LE32(h + 40);
        info_.gMask = LE32(h + 44);
        info_.bMask = LE32(h + 48);
        info_.aMask = LE32(h + 52);
      }
    } else {
      p_.BMP_Version = S == 64 ? ioBMP_BMOS2V2 : (S == 40 ? ioBMP_BM3 : ioBMP_BM);
      if (info_.compression == kBI_BITFIELDS && (info_.bitCount == 16 || info_.bitCount == 32)) {
        info_.haveMasks = true;
        // A 40-byte header is followed by the three masks as 12 separate bytes. They must be
        // consumed here, or the position would be wrong when offBits is 0. The 64-byte header uses
        // the bytes at 40 for other fields, so it is excluded.
        if (S >= 52 && S != 64) {
          // The masks are part of this header.
          info_.rMask = LE32(h + 40);
          info_.gMask = LE32(h + 44);
          info_.bMask = LE32(h + 48);
        } else {
          uint8_t m[12];
          if (!s_.ReadExact(m, 12)) return false;
          info_.rMask = LE32(m);
          info_.gMask = LE32(m + 4);
          info_.bMask = LE32(m + 8);
        }
        info_.aMask = 0;
        // Three masks leave the fourth byte of a 32-bit pixel undefined. Run then chooses lm24RGB
        // without an alpha channel, even when native formats are asked for.
        info_.alphaIgnored = info_.bitCount == 32;
      }
    }
    if (info_.bitCount <= 8 && info_.bitCount > 0) {
      // A colour count of 0 or above 256 means a full palette. At 4 bits, 0 and 300 both give 16
      // entries, while 10 gives 10.
      int64_t n = info_.clrUsed > 256 ? 0 : info_.clrUsed;
      if (n == 0) n = int64_t(1) << info_.bitCount;
      ReadPalette(n, 4);
    }
  }

  // A negative height marks rows stored from the top. From here on height is not negative.
  if (info_.height < 0) {
    info_.topDown = true;
    info_.height = -info_.height;
  }
  if (info_.width < 0) return false;
  p_.Width = p_.OriginalWidth = static_cast<int32_t>(info_.width);
  p_.Height = p_.OriginalHeight = static_cast<int32_t>(std::min<int64_t>(info_.height, INT32_MAX));
  if (info_.height > INT32_MAX) return false;
  p_.DpiX = DpiFromPPM(info_.xppm, LMIOSettings().DefaultDpiX);
  p_.DpiY = DpiFromPPM(info_.yppm, LMIOSettings().DefaultDpiY);
  if (info_.bitCount > 32) return false;
  p_.ImageCount = 1;
  p_.BMP_Compression = (info_.compression == kBI_RLE8 || info_.compression == kBI_RLE4)
                           ? ioBMP_RLE
                           : ioBMP_UNCOMPRESSED;
  return true;
}

bool TReader::Run() {
  if (!ReadHeaders()) return false;

  const uint32_t bits = info_.bitCount;
  const uint32_t comp = info_.compression;
  // Only the combinations the format defines; anything else would decode
  // as noise.
  bool valid = false;
  // DecodeRLE takes the code width from the compression alone, so RLE8 must arrive with 8 bits and
  // RLE4 with 4.
  switch (bits) {
    case 1:
    case 2:
    case 24: valid = comp == kBI_RGB; break;
    case 4: valid = comp == kBI_RGB || comp == kBI_RLE4; break;
    case 8: valid = comp == kBI_RGB || comp == kBI_RLE8; break;
    case 16:
    case 32: valid = comp == kBI_RGB || comp == kBI_BITFIELDS; break;
    default: valid = false;
  }
  if (!valid) return false;
  switch (bits) {
    case 1:
      p_.BitsPerSample = 1;
      p_.SamplesPerPixel = 1;
      break;
    case 2:
      p_.BitsPerSample = 2;
      p_.SamplesPerPixel = 1;
      break;
    case 4:
      p_.BitsPerSample = 4;
      p_.SamplesPerPixel = 1;
      break;
    case 8:
      p_.BitsPerSample = 8;
      p_.SamplesPerPixel = 1;
      break;
    case 16:
      p_.BitsPerSample = 5;
      p_.SamplesPerPixel = 3;
      break;
    case 24:
      p_.BitsPerSample = 8;
      p_.SamplesPerPixel = 3;
      break;
    case 32:
      p_.BitsPerSample = 8;
      p_.SamplesPerPixel = 4;
      break;
  }

  // A stated offset overrides the position left by ReadHeaders and counts from P0. An offset of 0
  // keeps that position.
  if (info_.offBits != 0) {
    int64_t at;
    if (!LMCheckedAdd(info_.P0, info_.offBits, at) || at > s_.Size()) return false;
    s_.Seek(at);
  }

  // A picture without pixels is a success with an empty image; no decoding or budget check
  // follows.
  if (info_.width == 0 || info_.height == 0) {
    bmp_.FreeImage(true);
    return true;
  }

  const bool native = p_.NativePixelFormat;
  if (bits == 16) {
    // Without masks 16 bits mean 5-5-5, with the top bit unused.
    if (!info_.haveMasks) {
      info_.rMask = 0x7C00;
      info_.gMask = 0x03E0;
      info_.bMask = 0x001F;
    }
    bool allFull =
        info_.rMask == 0xFFFFFFFFu && info_.gMask == 0xFFFFFFFFu && info_.bMask == 0xFFFFFFFFu;
    grey16_ =
        info_.rMask == 0xFFFFFFFFu || info_.gMask == 0xFFFFFFFFu || info_.bMask == 0xFFFFFFFFu;
    // Full masks in all three channels mark 16-bit grey, which can be kept whole as lm16g. In
    // every other case where a mask is full, grey16_ makes ConvertRow reduce pixels to their high
    // byte.
    format_ = native && allFull ? lm16g : lm24RGB;
    int r = RunOfOnes(info_.rMask), g = RunOfOnes(info_.gMask), b = RunOfOnes(info_.bMask);
    // The shifts come from the run lengths alone and count on blue at bit 0 with green and red
    // directly above. For 5-5-5 they are 7, 2 and 3, for 5-6-5 they are 8, 3 and 3. In 5-6-5, full
    // red 0xF800 becomes 0xF8 and full green 0x07E0 becomes 0xFC. The blue shift has the opposite
    // sign and goes left.
    r16_ = r + g + b - 8;
    g16_ = g + b - 8;
    b16_ = 8 - b;
  } else if (bits == 32) {
    // Without masks the top byte is read as alpha for now; FinishAlpha drops it if it turns out to
    // be all 0 or all 255.
    if (!info_.haveMasks) {
      info_.rMask = 0x00FF0000;
      info_.gMask = 0x0000FF00;
      info_.bMask = 0x000000FF;
      info_.aMask = 0xFF000000;
    }
    // The order blue, green, red, alpha is the byte order of the output pixel, so ConvertRow can
    // use the index as the byte position.
    c32_[0] = TChannel32(info_.bMask);
    c32_[1] = TChannel32(info_.gMask);
    c32_[2] = TChannel32(info_.rMask);
    c32_[3] = TChannel32(info_.alphaIgnored ? 0 : info_.aMask);
    format_ = native && !info_.alphaIgnored ? lm32RGB : lm24RGB;
    wantAlpha_ = format_ == lm24RGB && !info_.alphaIgnored;
  } else if (bits == 1) {
    format_ = lm1g;
    // A black-then-white palette lets the bits be copied, and white-then-black needs them
    // inverted. Other pairs go through the palette into lm24RGB, unless native formats are asked
    // for, when the bits stay as stored.
    if (palCount_ == 2 && p_.ColorMapCount() == 2) {
      const TRGB white{255, 255, 255}, black{0, 0, 0};
      if (pal_[0] == white && pal_[1] == black)
        invert1_ = true;
      else if (!(pal_[0] == black && pal_[1] == white) && !native) {
        mapPal1_ = true;
        format_ = lm24RGB;
      }
    }
  } else if (bits <= 8) {
    format_ = native ? lm8p : lm24RGB;
  } else {
    format_ = lm24RGB;
  }

  int64_t fileRowLen = 0;
  {
    int64_t bitsRow;
    if (!LMCheckedMul(info_.width, bits, bitsRow) || !LMCheckedAdd(bitsRow, 31, bitsRow))
      return false;
    // File rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, and (120 + 31) / 32 * 4
    // gives 16 bytes.
    fileRowLen = bitsRow / 32 * 4;
  }
  const bool rle = comp == kBI_RLE8 || comp == kBI_RLE4;
  int64_t avail = s_.Size() - s_.Position();
  // Weighs the claimed picture against the bytes left in the stream before anything is allocated,
  // so a tiny file cannot demand a huge buffer. Run-length files are measured in pixels, the
  // others in stored bytes including padding.
  if (rle) {
    int64_t pixels;
    if (!LMCheckedMul(info_.width, info_.height, pixels) ||
        !LMDecodeBudgetOk(pixels, avail, kRLEBudgetFactor))
      return false;
  } else {
    int64_t total;
    if (!LMCheckedMul(fileRowLen, info_.height, total) ||
        !LMDecodeBudgetOk(total, avail, kRawBudgetFactor))
      return false;
  }
  if (int64_t(info_.width) > INT32_MAX) return false;
  if (!LMAdmitPicture(info_.width, info_.height, format_, p_, prog_)) return false;

  // Run-length codes may skip pixels or stop early, while DecodeRaw writes every row itself; hence
  // the different last argument.
  if (!bmp_.Allocate(static_cast<int32_t>(info_.width), static_cast<int32_t>(info_.height), format_,
                     rle ? 0 : -1))
    return false;
  bmp_.RemoveAlphaChannel(false);
  if (format_ == lm8p) {
    // All 256 entries are set, so an index past the file's palette shows as black.
    for (int i = 0; i < 256; ++i) bmp_.SetPalette(i, pal_[i]);
    bmp_.SetPaletteUsed(1 << bits);
  }
  // Must come before decoding, because ConvertRow writes alpha through AlphaChannelOpt.
  if (wantAlpha_) bmp_.AlphaChannel();

  // The decoders fail only when progress asks to stop. Data that ends early still succeeds, with
  // DataIncomplete set.
  bool ok = rle ? DecodeRLE() : DecodeRaw();
  if (!ok) return false;
  if (wantAlpha_) FinishAlpha();
  return !prog_.Aborting();
}

// Alpha that is 0 everywhere would hide the whole picture, and 255 everywhere adds nothing, so
// both are dropped. A mix of just 0 and 255 clears both flags and keeps the channel.
void TReader::FinishAlpha() {
  if (alphaAll0_ || alphaAll255_) {
    bmp_.RemoveAlphaChannel(false);
  } else {
    bmp_.AlphaChannel()->SetFull(false);
    p_.BMP_HandleTransparency = true;
  }
}

// One file row (its bytes as stored) into image row `row`.
void TReader::ConvertRow(const uint8_t* src, int row) {
  const int W = static_cast<int>(info_.width);
  uint8_t* dst = bmp_.Scanline(row);
  switch (info_.bitCount) {
    case 1:
      if (mapPal1_) {
        auto* d = reinterpret_cast<TRGB*>(dst);
        // The leftmost pixel is the highest bit: x = 10 is bit 5 of byte 1.
        for (int x = 0; x < W; ++x) d[x] = pal_[(src[x >> 3] >> (7 - (x & 7))) & 1];
      } else {
        // The limit by RowLen keeps the copy inside the image row; the file row's padding is not
        // copied.
        int64_t n = std::min<int64_t>(bmp_.RowLen(), (int64_t(W) + 7) / 8);
        if (invert1_)
          for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(~src[i]);
        else
          std::memcpy(dst, src, static_cast<size_t>(n));
      }
      break;
    case 2:
    case 4:
    case 8: {
      const int bits = static_cast<int>(info_.bitCount);
      const int perByte = 8 / bits;
      const int mask = (1 << bits) - 1;
      // Pixels are packed with the leftmost in the high bits. At 2 bits, x = 5 lies in byte 1 and
      // is shifted by (4 - 1 - 1) * 2 = 4. Indices are at most 255, so they stay inside pal_.
      if (format_ == lm8p) {
        if (bits == 8)
          std::memcpy(dst, src, static_cast<size_t>(W));
        else
          for (int x = 0; x < W; ++x)
            dst[x] = static_cast<uint8_t>(
                (src[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask);
      } else {
        auto* d = reinterpret_cast<TRGB*>(dst);
        if (bits == 8)
          for (int x = 0; x < W; ++x) d[x] = pal_[src[x]];
        else
          for (int x = 0; x < W; ++x)
            d[x] = pal_[(src[x / perByte] >> ((perByte - 1 - x % perByte) * bits)) & mask];
      }
      break;
    }
    case 16: {
      if (format_ == lm16g) {
        std::memcpy(dst, src, static_cast<size_t>(W) * 2);
        break;
      }
      auto* d = reinterpret_cast<TRGB*>(dst);
      for (int x = 0; x < W; ++x) {
        uint32_t v = LE16(src + 2 * x);
        if (grey16_) {
          uint8_t gv = static_cast<uint8_t>(v >> 8);
          d[x] = TRGB{gv, gv, gv};
        } else {
          d[x].r = static_cast<uint8_t>(ShiftRight(v & info_.rMask, r16_));
          d[x].g = static_cast<uint8_t>(ShiftRight(v & info_.gMask, g16_));
          // b16_ counts a left shift, so it is negated for ShiftRight: with 5 blue bits, 31
          // becomes 248.
          d[x].b = static_cast<uint8_t>(ShiftRight(v & info_.bMask, -b16_));
        }
      }
      break;
    }
    case 24:
      std::memcpy(dst, src, static_cast<size_t>(std::min<int64_t>(bmp_.RowLen(), int64_t(W) * 3)));
      break;
    case 32: {
      // With these masks the stored bytes already are blue, green, red and alpha, so no channel
      // needs extracting. Ignored alpha has mask 0 and takes the slower path.
      const bool plain = info_.bMask == 0xFF && info_.gMask == 0xFF00 && info_.rMask == 0xFF0000 &&
                         (c32_[3].mask == 0xFF000000u);
      uint8_t* arow = wantAlpha_ ? bmp_.AlphaChannelOpt()->Scanline(row) : nullptr;
      if (format_ == lm32RGB) {
        if (plain) {
          std::memcpy(dst, src, static_cast<size_t>(W) * 4);
        } else {
          for (int x = 0; x < W; ++x) {
            uint32_t v = LE32(src + 4 * x);
            for (int c = 0; c < 4; ++c) dst[4 * x + c] = c32_[c].Value(v);
          }
        }
        break;
      }
      auto* d = reinterpret_cast<TRGB*>(dst);
      for (int x = 0; x < W; ++x) {
        const uint8_t* q = src + 4 * x;
        uint8_t a;
        if (plain) {
          d[x] = TRGB{q[0], q[1], q[2]};
          a = q[3];
        } else {
          uint32_t v = LE32(q);
          d[x] = TRGB{c32_[0].Value(v), c32_[1].Value(v), c32_[2].Value(v)};
          a = c32_[3].Value(v);
        }
        if (arow != nullptr) {
          arow[x] = a;
          alphaAll0_ = alphaAll0_ && a == 0;
          alphaAll255_ = alphaAll255_ && a == 255;
        }
      }
      break;
    }
  }
}

// Reads about 4 MB of rows at a time, at least one row: with 3000-byte rows that is 1398. Run has
// already proved that the row and total sizes do not overflow.
bool TReader::DecodeRaw() {
  const int64_t H = info_.height;
  const int64_t rowLen = ((info_.width * info_.bitCount + 31) / 32) * 4;
  const int64_t chunkRows =
      std::clamp<int64_t>((int64_t(4) << 20) / std::max<int64_t>(rowLen, 1), 1, H);

  // Rows stored exactly as the image keeps them, in one bottom-up block:
  // the file's pixel data goes straight into the block.
  const bool sameBytes = (info_.bitCount == 24) || (info_.bitCount == 8 && format_ == lm8p) ||
                         (info_.bitCount == 1 && format_ == lm1g && !invert1_) ||
                         (info_.bitCount == 16 && format_ == lm16g);
  // One read covers many rows, so they must lie in memory without gaps, with the file's row length
  // and the bottom row at the lowest address. The last test compares the addresses of the top and
  // bottom rows to confirm that.
  const bool direct =
      sameBytes && !info_.topDown && bmp_.Location() == lmMemory && bmp_.FragmentsCount() == 0 &&
      bmp_.RowLen() == rowLen &&
      (H == 1 || bmp_.Scanline(0) == bmp_.Scanline(static_cast<int>(H) - 1) + (H - 1) * rowLen);
  std::vector<uint8_t> buf;
  if (!direct) buf.resize(static_cast<size_t>(chunkRows * rowLen));

  for (int64_t k0 = 0; k0 < H; k0 += chunkRows) {
    const int64_t n = std::min(chunkRows, H - k0);
    // Bottom-up block: file row k0 is the block's row k0 from its start.
    uint8_t* base = direct ? bmp_.Scanline(static_cast<int>(H - 1)) + k0 * rowLen : buf.data();
    const int64_t got = s_.Read(base, n * rowLen);
    // Bytes the data does not cover get a defined value (0).
    if (got < n * rowLen) {
      std::memset(base + got, 0, static_cast<size_t>(n * rowLen - got));
      p_.DataIncomplete = true;
    }
    for (int64_t r = 0; r < n; ++r) {
      const int64_t k = k0 + r;
      // A row that was read in part is converted with zeros for its missing bytes. Direct rows are
      // already in place, zero-filled where data ran out.
      if (r * rowLen < got || direct) {
        if (!direct) ConvertRow(base + r * rowLen, ImageRow(k));
      } else {
        // A row past the end of the data: black; its alpha stays opaque.
        std::memset(bmp_.Scanline(ImageRow(k)), 0, static_cast<size_t>(bmp_.RowLen()));
      }
      if (!prog_.RowsDone(k + 1, H)) return false;
    }
  }
  return true;
}

bool TReader::DecodeRLE() {
  const int64_t W = info_.width, H = info_.height;
  const bool eight = info_.compression == kBI_RLE8;
  // The length of the codes comes from the file size when stated, else from sizeImage. A result
  // that is not positive or exceeds the stream means everything that is left.
  int64_t len = info_.sizeImage;
  int64_t here = s_.Position() - info_.P0;
  if (info_.fileSize != 0) len = int64_t(info_.fileSize) - here;
  int64_t avail = s_.Size() - s_.Position();
  if (len <= 0 || len > avail) len = avail;
  std::vector<uint8_t> d(static_cast<size_t>(len));
  len = s_.Read(d.data(), len);

  const bool indexed = format_ == lm8p;
  int64_t x = 0, k = 0;
  uint8_t* row = bmp_.Scanline(ImageRow(0));
  // Writes one pixel and moves the column on. Past the row's end, 8-bit codes keep overwriting the
  // last column, while 4-bit codes write nothing but still advance. Neither leaves the row.
  auto put = [&](int idx) {
    if (eight) {
      int64_t col = x < W ? x : W - 1;
      if (indexed)
        row[col] = static_cast<uint8_t>(idx);
      else
        reinterpret_cast<TRGB*>(row)[col] = pal_[idx];
      ++x;
    } else {
      if (!indexed && idx >= palCount_) return;  // dropped; the column stays
      if (x < W) {
        if (indexed)
          row[x] = static_cast<uint8_t>(idx);
        else
          reinterpret_cast<TRGB*>(row)[x] = pal_[idx];
      }
      ++x;
    }
  };
  int64_t i = 0;
  // The codes end with end-of-bitmap, or once the last row is done; codes
  // that stop before are a file cut short.
  bool finished = false;
  // Codes come in pairs of bytes, so a single byte left at the end is not a code.
  while (i + 1 < len) {
    const uint8_t n = d[i], v = d[i + 1];
    i += 2;
    if (n > 0) {
      // A 4-bit run alternates between the two nibbles, high first: the bytes 05 12 (hex) give 1 2
      // 1 2 1.
      for (int j = 0; j < n; ++j) put(eight ? v : (j & 1 ? v & 0x0F : v >> 4));
      continue;
    }
    if (v == 0) {  // end of line
      ++k;
      x = 0;
      if (!prog_.RowsDone(k, H)) return false;
      if ((finished = k >= H)) break;
      row = bmp_.Scanline(ImageRow(k));
    } else if (v == 1) {  // end of bitmap
      finished = true;
      break;
    } else if (v == 2) {  // delta
      // The move is relative to the current position: right by the first byte and on by the second
      // in file row order, without resetting the column. Skipped pixels keep their initial value,
      // and row must be fetched again because k may have changed.
      if (i + 1 >= len) break;
      x += d[i];
      k += d[i + 1];
      i += 2;
      if ((finished = k >= H)) break;
      row = bmp_.Scanline(ImageRow(k));
    } else {  // absolute run
      // Literal pixels are padded to an even number of bytes. Five 4-bit pixels take 3 bytes and i
      // moves by 4; without the padding the next code would be read one byte off.
      const int64_t bytes = eight ? v : (v + 1) / 2;
      for (int j = 0; j < v; ++j) {
        int64_t at = i + (eight ? j : j / 2);
        // If the literals run out, i still moves past len below, which ends the loop with finished
        // false.
        if (at >= len) break;
        put(eight ? d[at] : (j & 1 ? d[at] & 0x0F : d[at] >> 4));
      }
      i += bytes + (bytes & 1);
    }
  }
  if (!finished) p_.DataIncomplete = true;
  return true;
}

}  // namespace

// A bad header, a refused size and a cancelled read all end in progress.Abort(), whose result is
// returned.
bool LMReadBMP(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  TReader r(stream, bitmap, params, progress);
  if (!r.Run()) return progress.Abort();
  return true;
}

// Asks for more than the 14 bytes of a file header before looking at the signature. The two bytes
// read are not given back to the stream.
bool LMTryBMP(TLMInStream& stream) {
  uint8_t h[2];
  return stream.Size() - stream.Position() > 14 && stream.ReadExact(h, 2) && h[0] == 'B' &&
         h[1] == 'M';
}

extern "C" void LMRegister_BMP() { LMRegisterCodec(ioBMP, LMReadBMP, LMWriteBMP, LMTryBMP); }
