// Icon and cursor reader, icon writer.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/ico/ico_private.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/lmcodecstreams.h"
#include "imaging/io/neurquant.h"

namespace {

inline uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t LE32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Larger images are refused: the format's directory names at most 256.
constexpr int32_t kMaxSide = 4096;

struct TEntry {
  int32_t Width, Height, Colors, Planes, BitCount;
  uint32_t Size, Offset;
};

// Reads a device-independent bitmap with its AND mask (height doubled).
bool ReadDib(TLMInStream& s, int64_t size, int32_t entryHeight, TLMBitmap& bitmap,
             TIOParams& params, TLMProgressRec& progress) {
  uint8_t hd[40];
  if (size < 40 || !s.ReadExact(hd, 40)) return false;
  const uint32_t hdrSize = LE32(hd);
  const int32_t w = static_cast<int32_t>(LE32(hd + 4));
  const int32_t h2 = static_cast<int32_t>(LE32(hd + 8));
  const int bits = LE16(hd + 14);
  const uint32_t compression = LE32(hd + 16);
  uint32_t used = LE32(hd + 32);
  if (hdrSize < 40 || hdrSize > size || w <= 0 || w > kMaxSide || h2 == 0) return false;
  // XOR image, then AND mask: the height counts both, except in files that
  // give the image's own height (the directory tells).
  const int32_t h = std::abs(h2) == entryHeight && entryHeight % 256 != 0 && entryHeight > 1
                        ? std::abs(h2)
                        : std::abs(h2) / 2;
  if (h <= 0 || h > kMaxSide) return false;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
  if (compression != 0 && !(compression == 3 && (bits == 16 || bits == 32))) return false;
  if (!s.Skip(hdrSize - 40)) return false;
  uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};
  if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  if (compression == 3) {
    uint8_t m[12];
    if (!s.ReadExact(m, 12)) return false;
    for (int i = 0; i < 3; ++i) masks[i] = LE32(m + 4 * i);
  }
  TRGB pal[256];
  for (auto& c : pal) c = TRGB{0, 0, 0};
  if (bits <= 8) {
    const uint32_t n = used == 0 || used > (1u << bits) ? 1u << bits : used;
    std::vector<uint8_t> raw(n * 4);
    if (!s.ReadExact(raw.data(), static_cast<int64_t>(raw.size()))) return false;
    for (uint32_t i = 0; i < n; ++i) pal[i] = TRGB{raw[i * 4], raw[i * 4 + 1], raw[i * 4 + 2]};
  }
  const int64_t stride = (static_cast<int64_t>(w) * bits + 31) / 32 * 4;
  const int64_t maskStride = (static_cast<int64_t>(w) + 31) / 32 * 4;
  if (s.Remaining() < stride * h) return false;
  if (!LMAdmitPicture(w, h, lm24RGB, params, progress)) return false;

  bitmap.FreeImage(true);
  if (!bitmap.Allocate(w, h, lm24RGB)) return false;
  std::vector<uint8_t> alpha(static_cast<size_t>(w) * h, 255);
  std::vector<uint8_t> row(static_cast<size_t>(stride));
  const bool bottomUp = h2 > 0;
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
    const int32_t y = bottomUp ? h - 1 - sy : sy;
    TRGB* px = reinterpret_cast<TRGB*>(bitmap.Scanline(y));
    uint8_t* a = alpha.data() + static_cast<size_t>(y) * w;
    for (int32_t x = 0; x < w; ++x) {
      switch (bits) {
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
    std::fill(alpha.begin(), alpha.end(), 255);
    std::vector<uint8_t> mrow(static_cast<size_t>(maskStride));
    for (int32_t sy = 0; sy < h && s.ReadExact(mrow.data(), maskStride); ++sy) {
      const int32_t y = bottomUp ? h - 1 - sy : sy;
      uint8_t* a = alpha.data() + static_cast<size_t>(y) * w;
      for (int32_t x = 0; x < w; ++x)
        if ((mrow[x / 8] >> (7 - x % 8)) & 1) a[x] = 0;
    }
  }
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
  const int64_t start = stream.Position();
  const int64_t size = stream.Size() - start;
  uint8_t hd[6];
  if (!stream.ReadExact(hd, 6) || LE16(hd) != 0 || LE16(hd + 2) != type) return progress.Abort();
  const int count = LE16(hd + 4);
  if (count == 0 || 6 + int64_t(count) * 16 > size) return progress.Abort();
  std::vector<TEntry> entries;
  for (int i = 0; i < count; ++i) {
    uint8_t e[16];
    if (!stream.ReadExact(e, 16)) return progress.Abort();
    entries.push_back(TEntry{e[0] ? e[0] : 256, e[1] ? e[1] : 256, e[2], LE16(e + 4), LE16(e + 6),
                             LE32(e + 8), LE32(e + 12)});
  }
  const int32_t index = params.ImageIndex;
  if (index < 0 || index >= count) return progress.Abort();
  const TEntry& en = entries[static_cast<size_t>(index)];
  if (en.Offset < 6 + uint32_t(count) * 16 || en.Offset >= size || en.Size == 0)
    return progress.Abort();
  // An image that runs past the end of the file was cut short (its mask
  // first, which would read as opaque).
  if (int64_t(en.Offset) + en.Size > size) params.DataIncomplete = true;
  TLMSubInStream img(stream, start + en.Offset, en.Size);
  uint8_t sig[8] = {};
  img.Peek(sig, 8);
  if (std::memcmp(sig, kPngSignature, 8) == 0) {
    TIOParams png;
    png.NativePixelFormat = false;
    png.HeaderOnly = params.HeaderOnly;
    try {
      const bool ok = LMReadPNG(img, bitmap, png, progress);
      params.ReadError = png.ReadError;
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
    params.ICO_BitCount.push_back(type == 1 ? e.BitCount : 0);
  }
  if (type == 2) {
    params.CUR_XHotSpot = en.Planes;
    params.CUR_YHotSpot = en.BitCount;
  }
  params.ColorMap.clear();
  return true;
}

// ---------------------------------------------------------------------------
// Writing.

// Scales colour and alpha to w x h: averages of the covered source pixels
// when shrinking, the nearest pixel when growing.
std::unique_ptr<TLMBitmap> Scaled(const TLMBitmap& src, int32_t w, int32_t h) {
  auto out = std::make_unique<TLMBitmap>();
  if (!out->Allocate(w, h, lm24RGB)) return nullptr;
  const TLMBitmap* sa = src.AlphaChannelOpt();
  TLMBitmap* da = sa ? out->AlphaChannel() : nullptr;
  const int32_t sw = src.Width(), sh = src.Height();
  for (int32_t y = 0; y < h; ++y) {
    const int32_t y0 = static_cast<int32_t>(int64_t(y) * sh / h);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(int64_t(y + 1) * sh / h));
    TRGB* d = reinterpret_cast<TRGB*>(out->Scanline(y));
    uint8_t* drow = da ? da->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = static_cast<int32_t>(int64_t(x) * sw / w);
      const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(int64_t(x + 1) * sw / w));
      int64_t r = 0, g = 0, b = 0, a = 0, n = 0;
      for (int32_t yy = y0; yy < y1; ++yy)
        for (int32_t xx = x0; xx < x1; ++xx) {
          const TRGB c = src.Pixels(xx, yy);
          r += c.r;
          g += c.g;
          b += c.b;
          a += sa ? src.Alpha(xx, yy) : 255;
          ++n;
        }
      d[x] = TRGB{static_cast<uint8_t>((b + n / 2) / n), static_cast<uint8_t>((g + n / 2) / n),
                  static_cast<uint8_t>((r + n / 2) / n)};
      if (drow) drow[x] = static_cast<uint8_t>((a + n / 2) / n);
    }
  }
  if (da) da->SetFull(false);
  return out;
}

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// One image as a device-independent bitmap with its AND mask.
std::vector<uint8_t> EncodeDib(const TLMBitmap& img, int bits) {
  const int32_t w = img.Width(), h = img.Height();
  const TLMBitmap* alpha = img.AlphaChannelOpt();
  const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
  const int64_t maskStride = (int64_t(w) + 31) / 32 * 4;
  const int ncol = bits <= 8 ? 1 << bits : 0;
  TRGB pal[256];
  for (auto& c : pal) c = TRGB{0, 0, 0};
  std::unique_ptr<TLMQuantizer> q;
  // Colours under transparent pixels take no palette entry: the quantizer
  // sees them painted with the first opaque colour.
  std::unique_ptr<TLMBitmap> opaque;
  if (ncol && alpha) {
    opaque = std::make_unique<TLMBitmap>(img);
    opaque->RemoveAlphaChannel(false);
    TRGB fill{0, 0, 0};
    for (int32_t i = 0, n = w * h; i < n; ++i)
      if (img.Alpha(i % w, i / w) >= 128) {
        fill = img.Pixels(i % w, i / w);
        break;
      }
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x)
        if (img.Alpha(x, y) < 128) opaque->SetPixels(x, y, fill);
  }
  if (ncol) q = std::make_unique<TLMQuantizer>(opaque ? opaque.get() : &img, pal, ncol, false);
  std::vector<uint8_t> v;
  Put32(v, 40);
  Put32(v, static_cast<uint32_t>(w));
  Put32(v, static_cast<uint32_t>(h * 2));
  Put16(v, 1);
  Put16(v, static_cast<uint32_t>(bits));
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>((stride + maskStride) * h));
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(ncol));
  Put32(v, 0);
  for (int i = 0; i < ncol; ++i) v.insert(v.end(), {pal[i].b, pal[i].g, pal[i].r, 0});
  auto transparent = [&](int32_t x, int32_t y) { return alpha && img.Alpha(x, y) < 128; };
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = img.Pixels(x, y);
      if (bits == 32) {
        uint8_t* p = &row[static_cast<size_t>(x) * 4];
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = alpha ? img.Alpha(x, y) : 255;
        continue;
      }
      if (bits == 24) {
        uint8_t* p = &row[static_cast<size_t>(x) * 3];
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        continue;
      }
      int i = transparent(x, y) ? 0 : q->GetRGBIndex(c);
      if (i < 0 || i >= ncol) {
        int best = 0, bestD = 1 << 30;
        for (int k = 0; k < ncol; ++k) {
          const int d =
              std::abs(pal[k].r - c.r) + std::abs(pal[k].g - c.g) + std::abs(pal[k].b - c.b);
          if (d < bestD) bestD = d, best = k;
        }
        i = best;
      }
      if (bits == 8) row[static_cast<size_t>(x)] = static_cast<uint8_t>(i);
      if (bits == 4) row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(i << (x % 2 ? 0 : 4));
      if (bits == 1)
        row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>((i & 1) << (7 - x % 8));
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> mrow(static_cast<size_t>(maskStride), 0);
    for (int32_t x = 0; x < w; ++x)
      if (transparent(x, y))
        mrow[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    v.insert(v.end(), mrow.begin(), mrow.end());
  }
  return v;
}

std::vector<uint8_t> EncodePng(TLMBitmap& img, TLMProgressRec& progress, bool& ok) {
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = img.AlphaChannelOpt() ? 4 : 3;
  TLMMemoryOutStream out;
  bool aborting = false;
  TLMProgressRec inner(&aborting, {});
  try {
    ok = LMWritePNG(out, img, p, inner) && !aborting;
  } catch (const std::exception&) {
    ok = false;
  }
  (void)progress;
  return out.TakeData();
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

bool LMWriteICO(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  if (bitmap.IsEmpty()) return progress.Abort();
  std::vector<TIOICOSize> sizes = params.ICO_Sizes;
  if (sizes.empty()) sizes.push_back(TIOICOSize{bitmap.Width(), bitmap.Height()});
  if (sizes.size() > 64) return progress.Abort();
  // The picture in lm24RGB (with its alpha) to scale from.
  std::unique_ptr<TLMBitmap> rgb;
  const TLMBitmap* src = &bitmap;
  if (bitmap.PixelFormat() != lm24RGB) {
    rgb = std::make_unique<TLMBitmap>(bitmap.Width(), bitmap.Height(), lm24RGB);
    rgb->CopyAndConvertFormat(&bitmap);
    if (const TLMBitmap* a = bitmap.AlphaChannelOpt())
      rgb->ReplaceAlphaChannel(std::make_unique<TLMBitmap>(*a));
    if (rgb->IsEmpty()) return progress.Abort();
    src = rgb.get();
  }
  std::vector<std::vector<uint8_t>> images;
  std::vector<int> depths;
  for (size_t i = 0; i < sizes.size(); ++i) {
    const TIOICOSize sz = sizes[i];
    if (sz.Width <= 0 || sz.Height <= 0 || sz.Width > kMaxSide || sz.Height > kMaxSide)
      return progress.Abort();
    int bits = i < params.ICO_BitCount.size() ? params.ICO_BitCount[i] : 32;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) bits = 32;
    std::unique_ptr<TLMBitmap> scaled;
    const TLMBitmap* img = src;
    if (sz.Width != src->Width() || sz.Height != src->Height()) {
      scaled = Scaled(*src, sz.Width, sz.Height);
      if (!scaled) return progress.Abort();
      img = scaled.get();
    }
    if (sz.Width >= 256 || sz.Height >= 256) {
      // Large images as PNG, the way the system's own icons store them.
      TLMBitmap copy(*img);
      bool ok = false;
      images.push_back(EncodePng(copy, progress, ok));
      if (!ok) return progress.Abort();
      bits = 32;
    } else {
      images.push_back(EncodeDib(*img, bits));
    }
    depths.push_back(bits);
    if (!progress.RowsDone(static_cast<int64_t>(i) + 1, static_cast<int64_t>(sizes.size())))
      return false;
  }
  std::vector<uint8_t> dir;
  Put16(dir, 0);
  Put16(dir, 1);
  Put16(dir, static_cast<uint32_t>(sizes.size()));
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    dir.push_back(static_cast<uint8_t>(sizes[i].Width >= 256 ? 0 : sizes[i].Width));
    dir.push_back(static_cast<uint8_t>(sizes[i].Height >= 256 ? 0 : sizes[i].Height));
    dir.push_back(static_cast<uint8_t>(depths[i] < 8 ? 1 << depths[i] : 0));
    dir.push_back(0);
    Put16(dir, 1);
    Put16(dir, static_cast<uint32_t>(depths[i]));
    Put32(dir, static_cast<uint32_t>(images[i].size()));
    Put32(dir, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  stream.Write(dir.data(), static_cast<int64_t>(dir.size()));
  for (const auto& img : images) stream.Write(img.data(), static_cast<int64_t>(img.size()));
  if (!stream.Ok()) return progress.Abort();
  return true;
}

extern "C" void LMRegister_ICO() {
  LMRegisterCodec(ioICO, LMReadICO, LMWriteICO, nullptr);
  LMRegisterCodec(ioCUR, LMReadCUR, nullptr, nullptr);
}
