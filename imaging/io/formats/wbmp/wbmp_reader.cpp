// Wireless Bitmap reader and content check; the codec's registration.
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/wbmp/wbmp_private.h"

namespace {

// Multi-byte integer: 7 bits a byte, most significant first, high bit set
// on all but the last byte. At most 4 bytes (28 bits) are accepted.
bool ReadMultiByte(TLMInStream& s, int64_t& v) {
  // Each pass shifts the value up by 7 bits and adds the low 7 of the next byte: 0x81 0x48 gives
  // 1, then 128 + 72 = 200. A fourth byte that still has its high bit set ends the loop and fails.
  v = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t b;
    if (!s.ReadU8(b)) return false;
    v = (v << 7) | (b & 0x7F);
    if ((b & 0x80) == 0) return true;
  }
  return false;
}

struct THeader {
  int64_t Width = 0, Height = 0, RowBytes = 0, DataBytes = 0;
};

bool ReadHeader(TLMInStream& s, THeader& h) {
  int64_t type = 0;
  uint8_t fix = 0;
  if (!ReadMultiByte(s, type) || type != 0 || !s.ReadU8(fix) || fix != 0) return false;
  if (!ReadMultiByte(s, h.Width) || !ReadMultiByte(s, h.Height)) return false;
  // The upper bound keeps the later casts to int32_t lossless, and the lower one rules out an
  // empty picture.
  if (h.Width <= 0 || h.Height <= 0 || h.Width > 65535 || h.Height > 65535) return false;
  // Rounds up to whole bytes: a width of 10 gives 17 / 8 = 2.
  h.RowBytes = (h.Width + 7) / 8;
  return LMCheckedMul(h.RowBytes, h.Height, h.DataBytes);
}

}  // namespace

bool LMDetectWBMP(TLMInStream& stream) {
  const int64_t start = stream.Position();
  THeader h;
  if (!ReadHeader(stream, h)) return false;
  // ReadHeader has left the stream at the first pixel byte, so the position difference is the
  // header's length. A 10 x 3 picture must be exactly 4 + 2 * 3 = 10 bytes; one trailing byte
  // fails here, though LMReadWBMP accepts it.
  return stream.Size() - start == (stream.Position() - start) + h.DataBytes;
}

bool LMReadWBMP(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  THeader h;
  // Checking the length before allocating keeps a short file with large dimensions from claiming
  // memory.
  if (!ReadHeader(stream, h) || stream.Remaining() < h.DataBytes) return progress.Abort();
  const int32_t w = static_cast<int32_t>(h.Width), ht = static_cast<int32_t>(h.Height);
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  if (!LMAdmitPicture(w, ht, lm1g, params, progress)) return false;
  bitmap.FreeImage(true);
  if (!bitmap.Allocate(w, ht, lm1g)) return progress.Abort();
  std::vector<uint8_t> row(static_cast<size_t>(h.RowBytes));
  for (int32_t y = 0; y < ht; ++y) {
    // For a width of 10 the mask below is 0xFF << 6, cut to 0xC0, which keeps the last byte's top
    // two bits.
    if (!stream.ReadExact(row.data(), h.RowBytes)) return progress.Abort();
    // Bits past the width stay clear.
    if (w % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    std::copy(row.begin(), row.end(), bitmap.Scanline(y));
    if (!progress.RowsDone(y + 1, ht)) return false;
  }
  params.Width = params.OriginalWidth = w;
  params.Height = params.OriginalHeight = ht;
  params.BitsPerSample = 1;
  params.SamplesPerPixel = 1;
  params.ImageCount = 1;
  params.ColorMap.clear();
  return true;
}

extern "C" void LMRegister_WBMP() {
  LMRegisterCodec(ioWBMP, LMReadWBMP, LMWriteWBMP, LMDetectWBMP);
}
