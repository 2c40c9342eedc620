// Portable pixmap writer: the kind the file name asks for (PBM P4, PGM P5,
// PPM P6), else the picture's own: lm1g as P4; grey formats as P5 (lm16g
// with the maximum value 65535); lm48RGB as a 16-bit P6; anything else as an
// 8-bit P6.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/pxm/pxm_private.h"
#include "imaging/io/lmrowpipe.h"

namespace {

std::unique_ptr<TLMBitmap> Converted(TLMBitmap& src, TLMPixelFormat pf) {
  auto out = std::make_unique<TLMBitmap>(src.Width(), src.Height(), pf);
  if (out->IsEmpty()) return nullptr;
  std::unique_ptr<TLMBitmap> reduced;  // 16 to 8 bits by the one rounding
  out->CopyAndConvertFormat(LMIs16BitFormat(pf) ? &src : &LMReducedTo8Bits(src, reduced));
  return out;
}

}  // namespace

namespace {

// The header of a picture of that size and pixel format.
bool WriteHeader(TLMOutStream& stream, int W, int H, TLMPixelFormat pf) {
  const char* magic = pf == lm1g ? "P4" : ((pf == lm8g || pf == lm16g) ? "P5" : "P6");
  std::string header =
      std::string(magic) + "\n" + std::to_string(W) + " " + std::to_string(H) + "\n";
  if (pf != lm1g) header += (pf == lm16g || pf == lm48RGB) ? "65535\n" : "255\n";
  return stream.Write(header.data(), static_cast<int64_t>(header.size()));
}

// Rows are gathered into blocks of about 256 KiB (they stay in the cache
// between building and writing).
int ChunkRows(int64_t rowBytes, int H) {
  return static_cast<int>(std::clamp<int64_t>((int64_t(256) << 10) / rowBytes, 1, H));
}

// Streaming: 24-bit rows from the source as a P6 (the kind of a .ppm or
// of a name that asks for none).
bool WriteRows(TLMOutStream& stream, TLMRowSource& source, const TIOParams& params,
               TLMProgressRec& progress) {
  const int W = source.Width(), H = source.Height();
  if (source.PixelFormat() != lm24RGB || W < 1 || H < 1 ||
      (params.PXM_Kind != 0 && params.PXM_Kind != 6) || !WriteHeader(stream, W, H, lm24RGB))
    return progress.Abort();
  const int64_t rowBytes = int64_t(W) * 3;
  const int chunk = ChunkRows(rowBytes, H);
  std::vector<uint8_t> buf(static_cast<size_t>(rowBytes * chunk));
  for (int y0 = 0; y0 < H; y0 += chunk) {
    const int n = std::min(chunk, H - y0);
    for (int r = 0; r < n; ++r) {
      const uint8_t* s = source.Row(y0 + r);
      if (s == nullptr) return progress.Abort();
      LMSwapRGB(s, buf.data() + int64_t(r) * rowBytes, W);
    }
    if (!stream.Write(buf.data(), rowBytes * n) || !progress.RowsDone(y0 + n, H))
      return progress.Abort();
  }
  return true;
}

}  // namespace

bool LMWritePXM(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  if (params.RowSource) return WriteRows(stream, *params.RowSource, params, progress);
  // 16 bits unless 8 are asked for.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bitmap = params.WriteBitsPerSample == 8 ? LMReducedTo8Bits(picture, reduced) : picture;
  if (bitmap.IsEmpty()) return progress.Abort();
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &bitmap;
  TLMPixelFormat pf = bitmap.PixelFormat();
  const bool deep = pf == lm16g || pf == lm48RGB || pf == lm32f;
  // The kind the file name asks for: PBM bilevel, PGM grey (16-bit from a
  // deep picture), PPM colour (likewise).
  TLMPixelFormat want = pf;
  switch (params.PXM_Kind) {
    case 4: want = lm1g; break;
    case 5: want = deep ? lm16g : lm8g; break;
    case 6: want = deep ? lm48RGB : lm24RGB; break;
    default: break;
  }
  if (want != pf) {
    copy = Converted(bitmap, want);
    pf = want;
  } else if (pf == lm32f) {
    copy = Converted(bitmap, lm16g);
    pf = lm16g;
  } else if (pf != lm1g && pf != lm8g && pf != lm16g && pf != lm24RGB && pf != lm48RGB) {
    copy = Converted(bitmap, lm24RGB);
    pf = lm24RGB;
  }
  if (copy) src = copy.get();
  if (src == nullptr || src->IsEmpty()) return progress.Abort();

  const int W = src->Width(), H = src->Height();
  if (!WriteHeader(stream, W, H, pf)) return progress.Abort();

  int64_t rowBytes;
  switch (pf) {
    case lm1g: rowBytes = (int64_t(W) + 7) / 8; break;
    case lm8g: rowBytes = W; break;
    case lm16g: rowBytes = int64_t(W) * 2; break;
    case lm48RGB: rowBytes = int64_t(W) * 6; break;
    default: rowBytes = int64_t(W) * 3;
  }
  const int chunk = ChunkRows(rowBytes, H);
  std::vector<uint8_t> buf(static_cast<size_t>(rowBytes * chunk));
  for (int y0 = 0; y0 < H; y0 += chunk) {
    const int n = std::min(chunk, H - y0);
    for (int r = 0; r < n; ++r) {
      const uint8_t* s = src->Scanline(y0 + r);
      uint8_t* d = buf.data() + int64_t(r) * rowBytes;
      switch (pf) {
        case lm1g: {
          for (int64_t i = 0; i < rowBytes; ++i) d[i] = static_cast<uint8_t>(~s[i]);
          if (W & 7) d[rowBytes - 1] &= static_cast<uint8_t>(0xFF00 >> (W & 7));
          break;
        }
        case lm8g: std::memcpy(d, s, static_cast<size_t>(W)); break;
        case lm16g: {
          const auto* v = reinterpret_cast<const uint16_t*>(s);
          for (int x = 0; x < W; ++x) {
            d[2 * x] = static_cast<uint8_t>(v[x] >> 8);
            d[2 * x + 1] = static_cast<uint8_t>(v[x]);
          }
          break;
        }
        case lm48RGB: {
          const auto* v = reinterpret_cast<const TRGB48*>(s);
          for (int x = 0; x < W; ++x) {
            const uint16_t c[3] = {v[x].r, v[x].g, v[x].b};
            for (int k = 0; k < 3; ++k) {
              d[6 * x + 2 * k] = static_cast<uint8_t>(c[k] >> 8);
              d[6 * x + 2 * k + 1] = static_cast<uint8_t>(c[k]);
            }
          }
          break;
        }
        default: LMSwapRGB(s, d, W);
      }
    }
    if (!stream.Write(buf.data(), rowBytes * n)) return progress.Abort();
    for (int r = 0; r < n; ++r)
      if (!progress.RowsDone(y0 + r + 1, H)) return progress.Abort();
  }
  return true;
}
