// Windows bitmap writer: bottom-up rows at 1, 4, 8, 24 or 32 bits, optional
// RLE at 4 and 8 bits, OS/2 1.x, Windows 3 or OS/2 2.x header.
#include <algorithm>
#include <cstring>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/bmp/bmp_private.h"
#include "imaging/io/metadata.h"
#include "imaging/io/neurquant.h"

namespace {

// Returns null if the new bitmap comes out empty; callers then report a failed write. The caller
// owns the copy.
std::unique_ptr<TLMBitmap> CopyAs24(const TLMBitmap& src) {
  auto out = std::make_unique<TLMBitmap>(src.Width(), src.Height(), lm24RGB);
  if (out->IsEmpty()) return nullptr;
  out->CopyAndConvertFormat(&src);
  return out;
}

// Reads one byte per pixel, so it suits 8-bit images only.
bool HasIndexAbove(const TLMBitmap& b, int limit) {
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x)
      if (p[x] > limit) return true;
  }
  return false;
}

// Writes one bitmap. Run settles header kind, compression and row length first, because the other
// methods read them from the fields below. The arguments are held by reference and must outlive
// the object.
class TWriter {
 public:
  TWriter(TLMOutStream& s, TLMBitmap& b, TIOParams& p, TLMProgressRec& pr)
      : s_(s), bmp_(b), p_(p), prog_(pr) {}
  bool Run();

 private:
  bool WritePalette(const TRGB* pal, int n);
  bool WriteRows(const std::function<void(int row, uint8_t* out)>& build);
  bool WriteBlockRows(TLMBitmap& src);
  bool WriteIndexed(int bits);
  bool Write1();
  bool Write24();
  bool Write32();

  TLMOutStream& s_;
  TLMBitmap& bmp_;
  TIOParams& p_;
  TLMProgressRec& prog_;
  bool os2v1_ = false;
  bool rle_ = false;
  // Bytes per uncompressed row in the file, padded to a multiple of 4.
  int64_t rowLen_ = 0;
  // Stream position of the first pixel byte. Run sets it after the header and WritePalette moves
  // it past the palette.
  int64_t pixelStart_ = 0;
};

// Entries take 3 bytes under the OS/2 1.x header and 4 otherwise, so 256 colours need 768 or 1024
// bytes.
bool TWriter::WritePalette(const TRGB* pal, int n) {
  std::vector<uint8_t> out;
  for (int i = 0; i < n; ++i) {
    out.insert(out.end(), {pal[i].b, pal[i].g, pal[i].r});
    if (!os2v1_) out.push_back(0);
  }
  bool ok = s_.Write(out.data(), static_cast<int64_t>(out.size()));
  pixelStart_ = s_.Position();
  return ok;
}

// Rows bottom-up, each built into a zero-padded buffer.
bool TWriter::WriteRows(const std::function<void(int row, uint8_t* out)>& build) {
  const int H = bmp_.Height();
  std::vector<uint8_t> row(static_cast<size_t>(rowLen_));
  for (int i = H - 1; i >= 0; --i) {
    // Cleared for each row because some builders OR their bits into the buffer; pixels of the
    // previous row would otherwise show through. It also zeroes the padding.
    std::fill(row.begin(), row.end(), 0);
    build(i, row.data());
    if (!s_.Write(row.data(), rowLen_)) return false;
    // Rows run from H - 1 down to 0 while progress counts up from 1 to H. A false result stops the
    // write.
    if (!prog_.RowsDone(H - i, H)) return false;
  }
  return true;
}

// Rows that the image stores exactly as the file does (1 bit lm1g, 8-bit
// indices or grey, 24 bits): straight from the image, padding zeroed.
bool TWriter::WriteBlockRows(TLMBitmap& src) {
  const int H = src.Height();
  // Bytes that carry pixels, without padding: 5 pixels at 24 bits use 15 bytes of a 16-byte row.
  const int64_t used = (int64_t(src.Width()) * src.BitCount() + 7) / 8;
  // The image pads its rows differently from the file, so each row is copied into a file-sized
  // buffer.
  if (src.RowLen() != rowLen_) {
    return WriteRows([&](int r, uint8_t* out) {
      std::memcpy(out, src.Scanline(r), static_cast<size_t>(std::min(used, rowLen_)));
    });
  }
  // Whole-block writing needs one unfragmented piece of memory with the last row at the lowest
  // address and rows exactly rowLen_ apart. Otherwise the rows go out one at a time.
  const bool block = src.Location() == lmMemory && src.FragmentsCount() == 0 &&
                     (H == 1 || src.Scanline(0) == src.Scanline(H - 1) + int64_t(H - 1) * rowLen_);
  if (!block) {
    return WriteRows(
        [&](int r, uint8_t* out) { std::memcpy(out, src.Scanline(r), static_cast<size_t>(used)); });
  }
  // One bottom-up block: the file's rows in memory order.
  if (used < rowLen_)
    for (int r = 0; r < H; ++r)
      std::memset(src.Scanline(r) + used, 0, static_cast<size_t>(rowLen_ - used));
  // Up to 4 MiB per write, but at least one row and at most H. With 3000-byte rows that is 1398
  // rows. Progress is still reported for each row, after its chunk has been written.
  const int chunk = static_cast<int>(
      std::clamp<int64_t>((int64_t(4) << 20) / std::max<int64_t>(rowLen_, 1), 1, H));
  const uint8_t* base = src.Scanline(H - 1);
  for (int k0 = 0; k0 < H; k0 += chunk) {
    const int n = std::min(chunk, H - k0);
    if (!s_.Write(base + int64_t(k0) * rowLen_, int64_t(n) * rowLen_)) return false;
    for (int k = k0; k < k0 + n; ++k)
      if (!prog_.RowsDone(k + 1, H)) return false;
  }
  return true;
}

// Writes palette and pixels for 4 or 8 bits. Sources that cannot be used as they are go through a
// 24-bit copy, whose pixels are then mapped to palette indices.
bool TWriter::WriteIndexed(int bits) {
  const int ncol = 1 << bits;
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &bmp_;
  TLMPixelFormat pf = bmp_.PixelFormat();
  bool direct = pf == lm8p || pf == lm24RGB || (pf == lm8g && bits == 8);
  // Packing keeps just the low four bits, so index 16 would turn into 0. Such an image is
  // requantized from a 24-bit copy instead.
  if (direct && pf == lm8p && bits == 4 && HasIndexAbove(bmp_, 15)) direct = false;
  if (!direct) {
    copy = CopyAs24(bmp_);
    if (!copy) return false;
    src = copy.get();
    pf = lm24RGB;
  }
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  TLMQuantizer q(src, pal.data(), ncol);
  if (!WritePalette(pal.data(), ncol)) return false;

  const int W = src->Width(), H = src->Height();
  const bool rawIndices = pf == lm8p || pf == lm8g;
  std::vector<uint8_t> idx(static_cast<size_t>(W));
  // Fills idx with one byte per pixel for row r, whatever the source format, so the RLE and
  // packing branches below can share it. The clamp keeps a mapped index inside the ncol entries
  // written to the file.
  auto indices = [&](int r) {
    const uint8_t* p = src->Scanline(r);
    if (rawIndices) {
      std::memcpy(idx.data(), p, static_cast<size_t>(W));
    } else {
      const auto* c = reinterpret_cast<const TRGB*>(p);
      for (int x = 0; x < W; ++x)
        idx[x] = static_cast<uint8_t>(std::clamp(q.GetRGBIndex(c[x]), 0, ncol - 1));
    }
  };
  // Encoded rows vary in length, so they bypass WriteRows and rowLen_. The codes buffer is emptied
  // for each row but reused.
  if (rle_) {
    std::vector<uint8_t> codes;
    for (int i = H - 1; i >= 0; --i) {
      indices(i);
      codes.clear();
      LMBMPEncodeRLERow(idx.data(), W, bits, codes);
      if (!s_.Write(codes.data(), static_cast<int64_t>(codes.size()))) return false;
      if (!prog_.RowsDone(H - i, H)) return false;
    }
  } else if (bits == 8 && rawIndices && src == &bmp_) {
    // The image already holds the file's bytes here, so no index row is built.
    if (!WriteBlockRows(bmp_)) return false;
  } else {
    bool ok = WriteRows([&](int r, uint8_t* out) {
      indices(r);
      if (bits == 8) {
        std::memcpy(out, idx.data(), static_cast<size_t>(W));
      } else {
        // Even pixels take the high half of a byte and odd ones the low half: pixel 5 lands in the
        // low half of byte 2. The OR relies on WriteRows having cleared the buffer.
        for (int x = 0; x < W; ++x)
          out[x >> 1] |= static_cast<uint8_t>((idx[x] & 0x0F) << (x & 1 ? 0 : 4));
      }
    });
    if (!ok) return false;
  }
  if (p_.BMP_Compression == ioBMP_RLE) {
    const uint8_t eob[2] = {0, 1};
    if (!s_.Write(eob, 2)) return false;
  }
  return true;
}

bool TWriter::Write1() {
  // Bits are stored as they are, with 0 as black and 1 as white, which the fixed palette spells
  // out.
  if (bmp_.PixelFormat() == lm1g) {
    const TRGB pal[2] = {{0, 0, 0}, {255, 255, 255}};
    if (!WritePalette(pal, 2)) return false;
    return WriteBlockRows(bmp_);
  }
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &bmp_;
  if (bmp_.PixelFormat() != lm24RGB) {
    copy = CopyAs24(bmp_);
    if (!copy) return false;
    src = copy.get();
  }
  TRGB pal[2] = {{0, 0, 0}, {255, 255, 255}};
  TLMQuantizer q(src, pal, 2);
  if (!WritePalette(pal, 2)) return false;
  const int W = src->Width();
  return WriteRows([&](int r, uint8_t* out) {
    const auto* c = reinterpret_cast<const TRGB*>(src->Scanline(r));
    // The leftmost pixel is the top bit: pixel 10 sets 0x20 in byte 1. Pixels of index 0 stay at
    // the cleared value.
    for (int x = 0; x < W; ++x)
      if (q.GetRGBIndex(c[x]) == 1) out[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
  });
}

bool TWriter::Write24() {
  if (bmp_.PixelFormat() == lm24RGB) return WriteBlockRows(bmp_);
  auto copy = CopyAs24(bmp_);
  if (!copy) return false;
  return WriteBlockRows(*copy);
}

// Colour comes from the 24-bit source, but alpha is read from the original bitmap, as the local
// copy serves for colour only. Without an alpha channel the fourth byte is 255.
bool TWriter::Write32() {
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &bmp_;
  if (bmp_.PixelFormat() != lm24RGB) {
    copy = CopyAs24(bmp_);
    if (!copy) return false;
    src = copy.get();
  }
  TLMBitmap* alpha = bmp_.AlphaChannelOpt();
  const int W = src->Width();
  return WriteRows([&](int r, uint8_t* out) {
    const auto* c = reinterpret_cast<const TRGB*>(src->Scanline(r));
    const uint8_t* a = alpha != nullptr ? alpha->Scanline(r) : nullptr;
    for (int x = 0; x < W; ++x) {
      out[4 * x] = c[x].b;
      out[4 * x + 1] = c[x].g;
      out[4 * x + 2] = c[x].r;
      out[4 * x + 3] = a != nullptr ? a[x] : 255;
    }
  });
}

bool TWriter::Run() {
  const int W = bmp_.Width(), H = bmp_.Height();
  int bits;
  // An explicit depth of 1 or 4 wins over everything else, so an alpha channel is not written at
  // those depths, nor for single-sample output.
  if (p_.BitsPerSample == 1 || p_.BitsPerSample == 4)
    bits = p_.BitsPerSample;
  else if (p_.SamplesPerPixel == 1)
    bits = 8;
  else if (bmp_.AlphaChannelOpt() != nullptr)
    bits = 32;
  else
    bits = 24;

  os2v1_ = p_.BMP_Version == ioBMP_BMOS2V1;
  // The OS/2 1.x header holds 16-bit sizes.
  if (os2v1_ && (W > 65535 || H > 65535)) return false;
  // A profile needs the V5 header; without one the header stays as it was.
  const std::vector<uint8_t>* icc =
      os2v1_ || p_.BMP_Version == ioBMP_BMOS2V2 ? nullptr : LMProfileForWrite(p_);
  const uint32_t hdrSize =
      os2v1_ ? 12 : (p_.BMP_Version == ioBMP_BMOS2V2 ? 64 : (icc ? kLMBmpV5HeaderSize : 40));
  // RLE applies to 4 and 8 bits only, and the 12-byte header has no field to announce it.
  rle_ = !os2v1_ && p_.BMP_Compression == ioBMP_RLE && (bits == 4 || bits == 8);
  int64_t bitsRow;
  if (!LMCheckedMul(W, bits, bitsRow)) return false;
  // Rounds up to whole 32-bit units: 10 pixels at 1 bit give 41 / 32 = 1 unit, or 4 bytes.
  rowLen_ = (bitsRow + 31) / 32 * 4;

  // Offsets stored in the file are relative to this position, so the bitmap may begin in the
  // middle of a stream.
  const int64_t start = s_.Position();
  // The remaining bytes are zero for now; file size and pixel offset are patched in once known.
  uint8_t fh[14] = {'B', 'M'};
  if (!s_.Write(fh, 14)) return false;
  if (os2v1_) {
    s_.WriteLE32(12);
    s_.WriteLE16(static_cast<uint16_t>(W));
    s_.WriteLE16(static_cast<uint16_t>(H));
    s_.WriteLE16(1);
    s_.WriteLE16(static_cast<uint16_t>(bits));
  } else {
    const uint32_t ncolors = bits <= 8 ? (1u << bits) : 0;
    const uint32_t important = bits <= 8 ? (1u << bits) : (bits == 24 ? 16777216u : 1u);
    s_.WriteLE32(hdrSize);
    s_.WriteLE32(static_cast<uint32_t>(W));
    s_.WriteLE32(static_cast<uint32_t>(H));
    s_.WriteLE16(1);
    s_.WriteLE16(static_cast<uint16_t>(bits));
    s_.WriteLE32(rle_ ? (bits == 4 ? 2u : 1u) : 0u);
    s_.WriteLE32(0);  // image size, filled in at the end
    // Dots per inch become pixels per metre: 300 dpi gives 11811.
    s_.WriteLE32(static_cast<uint32_t>(RoundToInt(p_.DpiX / 2.54 * 100)));
    s_.WriteLE32(static_cast<uint32_t>(RoundToInt(p_.DpiY / 2.54 * 100)));
    s_.WriteLE32(ncolors);
    s_.WriteLE32(important);
    // The 40 bytes common to both headers are followed by 24 zeros to reach the declared 64.
    if (hdrSize == 64) s_.WriteZeros(24);
    if (icc) LMBMPWriteV5Tail(s_, uint32_t(icc->size()));
  }
  if (!s_.Ok()) return false;

  // Stands as it is for 24 and 32 bits, which write no palette.
  pixelStart_ = s_.Position();
  bool ok;
  switch (bits) {
    case 1: ok = Write1(); break;
    case 4:
    case 8: ok = WriteIndexed(bits); break;
    case 32: ok = Write32(); break;
    default: ok = Write24();
  }
  if (!ok || prog_.Aborting() || !s_.Ok()) return false;
  const int64_t pixelStart = pixelStart_;

  // Taken before the profile is appended, so the image size leaves the profile out while the file
  // size includes it.
  const int64_t pixelEnd = s_.Position();
  if (icc && !LMBMPWriteProfile(s_, start + 14, *icc)) return false;
  const int64_t end = s_.Position();
  if (!s_.Seek(start + 2) || !s_.WriteLE32(static_cast<uint32_t>(end - start))) return false;
  if (!s_.Seek(start + 10) || !s_.WriteLE32(static_cast<uint32_t>(pixelStart - start)))
    return false;
  // The image size sits 20 bytes into the info header, which itself follows the 14-byte file
  // header. The 12-byte header has no such field.
  if (!os2v1_ &&
      (!s_.Seek(start + 14 + 20) || !s_.WriteLE32(static_cast<uint32_t>(pixelEnd - pixelStart))))
    return false;
  // Leaves the stream after the bitmap, not at the last patched field.
  return s_.Seek(end) && s_.Ok();
}

}  // namespace

bool LMWriteBMP(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bitmap = LMReducedTo8Bits(picture, reduced);
  if (bitmap.IsEmpty()) return progress.Abort();
  bool restore = false;
  // Run would pick 32 bits for a colour picture with alpha, so the channel is removed beforehand.
  // The state is saved first because the bitmap may be the caller's own.
  if (bitmap.AlphaChannelOpt() != nullptr && !params.BMP_HandleTransparency) {
    bitmap.SaveState();
    bitmap.RemoveAlphaChannel(true, clWhite);
    restore = true;
  }
  bool ok = false;
  try {
    TWriter w(stream, bitmap, params, progress);
    ok = w.Run();
  } catch (...) {
    // The picture must get its alpha channel back on an exception too.
    if (restore) bitmap.RestoreState();
    throw;
  }
  if (restore) bitmap.RestoreState();
  return ok ? true : progress.Abort();
}
