// Wireless Bitmap writer: type 0, the picture brought to one bit a pixel.
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/wbmp/wbmp_private.h"

namespace {

// Multi-byte integer: 7 bits a byte, most significant first, high bit set
// on all but the last byte.
void PutMultiByte(std::vector<uint8_t>& out, uint32_t v) {
  uint8_t tmp[5];
  int n = 0;
  do {
    tmp[n++] = static_cast<uint8_t>(v & 0x7F);
    v >>= 7;
  } while (v != 0);
  while (n > 1) out.push_back(static_cast<uint8_t>(tmp[--n] | 0x80));
  out.push_back(tmp[0]);
}

}  // namespace

bool LMWriteWBMP(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                 TLMProgressRec& progress) {
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bitmap = LMReducedTo8Bits(picture, reduced);
  (void)params;
  if (bitmap.IsEmpty()) return progress.Abort();
  const TLMBitmap* src = &bitmap;
  std::unique_ptr<TLMBitmap> temp;
  if (bitmap.PixelFormat() != lm1g) {
    temp = std::make_unique<TLMBitmap>(bitmap.Width(), bitmap.Height(), lm1g);
    temp->CopyAndConvertFormat(&bitmap);
    if (temp->IsEmpty()) return progress.Abort();
    src = temp.get();
  }
  const int32_t w = src->Width(), h = src->Height();
  std::vector<uint8_t> out = {0, 0};
  PutMultiByte(out, static_cast<uint32_t>(w));
  PutMultiByte(out, static_cast<uint32_t>(h));
  stream.Write(out.data(), static_cast<int64_t>(out.size()));
  const int64_t rowBytes = (w + 7) / 8;
  std::vector<uint8_t> row(static_cast<size_t>(rowBytes));
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src->Scanline(y);
    std::copy(s, s + rowBytes, row.begin());
    if (w % 8) row.back() &= static_cast<uint8_t>(0xFF << (8 - w % 8));
    stream.Write(row.data(), rowBytes);
    if (!progress.RowsDone(y + 1, h)) return false;
  }
  if (!stream.Ok()) return progress.Abort();
  return true;
}
