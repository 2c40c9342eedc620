// Icon writer: one image per requested size, scaled from the picture, as
// a device-independent bitmap with an AND mask or as a PNG stream.
#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/ico/ico_private.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/neurquant.h"

namespace {

// Scales colour and alpha to w x h: averages of the covered source pixels
// when shrinking, the nearest pixel when growing.
std::unique_ptr<TLMBitmap> Scaled(const TLMBitmap& src, int32_t w, int32_t h) {
  // Returns null when the target cannot be allocated; LMWriteICO then aborts.
  auto out = std::make_unique<TLMBitmap>();
  if (!out->Allocate(w, h, lm24RGB)) return nullptr;
  const TLMBitmap* sa = src.AlphaChannelOpt();
  TLMBitmap* da = sa ? out->AlphaChannel() : nullptr;
  const int32_t sw = src.Width(), sh = src.Height();
  for (int32_t y = 0; y < h; ++y) {
    // Each target row covers the source rows y0 up to, but not including, y1. Shrinking 100 rows
    // to 32 gives 0..2 for row 0 and 3..5 for row 1. Growing 16 rows to 48 would leave some ranges
    // empty, so max() keeps at least one row: row 4 reads source row 1.
    const int32_t y0 = static_cast<int32_t>(int64_t(y) * sh / h);
    const int32_t y1 = std::max(y0 + 1, static_cast<int32_t>(int64_t(y + 1) * sh / h));
    TRGB* d = reinterpret_cast<TRGB*>(out->Scanline(y));
    uint8_t* drow = da ? da->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      const int32_t x0 = static_cast<int32_t>(int64_t(x) * sw / w);
      const int32_t x1 = std::max(x0 + 1, static_cast<int32_t>(int64_t(x + 1) * sw / w));
      // At least one pixel is always summed, so n is never zero in the divisions. Adding n / 2
      // rounds to the nearest value.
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

// Appends the low 16 bits, low byte first; higher bits are dropped.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Low half first, which together with Put16 gives little-endian order.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}

// One image as a device-independent bitmap with its AND mask.
std::vector<uint8_t> EncodeDib(const TLMBitmap& img, int bits) {
  // The layout is header, palette, colour rows, mask rows. LMWriteICO sends only images with both
  // sides below 256 here, so the int products below cannot overflow.
  const int32_t w = img.Width(), h = img.Height();
  const TLMBitmap* alpha = img.AlphaChannelOpt();
  const int64_t stride = (int64_t(w) * bits + 31) / 32 * 4;
  const int64_t maskStride = (int64_t(w) + 31) / 32 * 4;
  // Zero colours marks a 24- or 32-bit image: no quantizer is made and no palette is written.
  const int ncol = bits <= 8 ? 1 << bits : 0;
  TRGB pal[256];
  for (auto& c : pal) c = TRGB{0, 0, 0};
  std::unique_ptr<TLMQuantizer> q;
  // Colours under transparent pixels take no palette entry: the quantizer
  // sees them painted with the first opaque colour.
  std::unique_ptr<TLMBitmap> opaque;
  if (ncol && alpha) {
    // Works on a copy, because the caller's image may be the shared source for the sizes still to
    // come.
    opaque = std::make_unique<TLMBitmap>(img);
    opaque->RemoveAlphaChannel(false);
    // Stays black when no pixel is opaque enough to supply a colour.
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
  // The quantizer supplies the colours in pal, which are written after the header and searched
  // when an index is unusable.
  if (ncol) q = std::make_unique<TLMQuantizer>(opaque ? opaque.get() : &img, pal, ncol, false);
  std::vector<uint8_t> v;
  Put32(v, 40);
  Put32(v, static_cast<uint32_t>(w));
  // The height counts the colour rows and the mask rows together, as ReadDib expects: a 32-row
  // image stores 64.
  Put32(v, static_cast<uint32_t>(h * 2));
  Put16(v, 1);
  Put16(v, static_cast<uint32_t>(bits));
  Put32(v, 0);
  // Byte count of both parts. For 32 x 32 at 4 bits a row takes 16 bytes and a mask row 4, so (16
  // + 4) * 32 = 640.
  Put32(v, static_cast<uint32_t>((stride + maskStride) * h));
  Put32(v, 0);
  Put32(v, 0);
  Put32(v, static_cast<uint32_t>(ncol));
  Put32(v, 0);
  for (int i = 0; i < ncol; ++i) v.insert(v.end(), {pal[i].b, pal[i].g, pal[i].r, 0});
  // The mask holds one bit per pixel, so alpha is cut at 128: 127 becomes transparent, 128 opaque.
  // The palette preparation above uses the same limit and must stay in step with it.
  auto transparent = [&](int32_t x, int32_t y) { return alpha && img.Alpha(x, y) < 128; };
  // The stored height is positive, so the bottom row goes first; the mask below follows the same
  // order.
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> row(static_cast<size_t>(stride), 0);
    for (int32_t x = 0; x < w; ++x) {
      const TRGB c = img.Pixels(x, y);
      if (bits == 32) {
        uint8_t* p = &row[static_cast<size_t>(x) * 4];
        // Only this depth keeps graded alpha. Without an alpha channel it writes 255, because
        // ReadDib takes an all-zero alpha as none.
        p[0] = c.b, p[1] = c.g, p[2] = c.r, p[3] = alpha ? img.Alpha(x, y) : 255;
        continue;
      }
      if (bits == 24) {
        uint8_t* p = &row[static_cast<size_t>(x) * 3];
        p[0] = c.b, p[1] = c.g, p[2] = c.r;
        continue;
      }
      // Transparent pixels take index 0 without a lookup, since their own colour was withheld from
      // the quantizer. The quantizer exists here because 24 and 32 bits have already moved on.
      int i = transparent(x, y) ? 0 : q->GetRGBIndex(c);
      // An index outside the palette is replaced by the entry with the smallest sum of channel
      // differences. That sum is at most 765, so the first entry always beats the starting value.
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
      // The even pixel fills the high half of the byte and the odd one the low half: indices 3 and
      // 10 give 0x3A.
      if (bits == 4) row[static_cast<size_t>(x / 2)] |= static_cast<uint8_t>(i << (x % 2 ? 0 : 4));
      if (bits == 1)
        row[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>((i & 1) << (7 - x % 8));
    }
    v.insert(v.end(), row.begin(), row.end());
  }
  // The mask is written at every depth, 32 bits included, and is all zero when there is no alpha
  // channel.
  for (int32_t y = h - 1; y >= 0; --y) {
    std::vector<uint8_t> mrow(static_cast<size_t>(maskStride), 0);
    for (int32_t x = 0; x < w; ++x)
      if (transparent(x, y))
        mrow[static_cast<size_t>(x / 8)] |= static_cast<uint8_t>(0x80 >> (x % 8));
    v.insert(v.end(), mrow.begin(), mrow.end());
  }
  return v;
}

// Encodes into memory because the directory needs each image's size before anything is written.
// The bytes returned are usable only when ok is true.
std::vector<uint8_t> EncodePng(TLMBitmap& img, TLMProgressRec& progress, bool& ok) {
  TIOParams p;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = img.AlphaChannelOpt() ? 4 : 3;
  TLMMemoryStream out;
  // A private flag and progress record keep the PNG writer's steps out of the icon's progress,
  // which advances once per image.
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

bool LMWriteICO(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                TLMProgressRec& progress) {
  // A 16-bit picture is rounded to 8 bits once, here.
  std::unique_ptr<TLMBitmap> reduced;
  // The result may refer to the object held by reduced, which therefore has to live until the
  // function ends.
  TLMBitmap& bitmap = LMReducedTo8Bits(picture, reduced);
  if (bitmap.IsEmpty()) return progress.Abort();
  std::vector<TIOICOSize> sizes = params.ICO_Sizes;
  // A directory entry holds at most 256 x 256: a larger picture becomes an
  // icon scaled to fit (aspect kept); a larger size asked for is refused.
  if (sizes.empty()) {
    // The longer side becomes 256 and the other is rounded: 1024 x 600 gives 256 x 150. For 2000 x
    // 1 the height would come out as 0, so it is raised to 1.
    const int32_t w = bitmap.Width(), h = bitmap.Height(), side = std::max(w, h);
    if (side <= kLMIcoMaxWriteSide)
      sizes.push_back(TIOICOSize{w, h});
    else
      sizes.push_back(TIOICOSize{
          std::max<int32_t>(1, int32_t((int64_t(w) * kLMIcoMaxWriteSide + side / 2) / side)),
          std::max<int32_t>(1, int32_t((int64_t(h) * kLMIcoMaxWriteSide + side / 2) / side))});
  }
  if (sizes.size() > 64) return progress.Abort();
  // The picture in lm24RGB (with its alpha) to scale from.
  std::unique_ptr<TLMBitmap> rgb;
  // Points at the picture itself or at its converted copy; every size is scaled from this one
  // source, so errors do not build up from image to image.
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
    if (sz.Width <= 0 || sz.Height <= 0 || sz.Width > kLMIcoMaxWriteSide ||
        sz.Height > kLMIcoMaxWriteSide)
      return progress.Abort();
    // Depths pair with sizes by position. A missing entry, or one the encoder has no form for,
    // such as 16, becomes 32.
    int bits = i < params.ICO_BitCount.size() ? params.ICO_BitCount[i] : 32;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) bits = 32;
    std::unique_ptr<TLMBitmap> scaled;
    const TLMBitmap* img = src;
    // An image already at the wanted size is encoded straight from the source, without a copy.
    if (sz.Width != src->Width() || sz.Height != src->Height()) {
      scaled = Scaled(*src, sz.Width, sz.Height);
      if (!scaled) return progress.Abort();
      img = scaled.get();
    }
    // One side of 256 is enough: 256 x 150 is stored as PNG. The requested depth is not used then,
    // and the directory says 32.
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
    // Records the depth really used, which the directory below has to state.
    depths.push_back(bits);
    if (!progress.RowsDone(static_cast<int64_t>(i) + 1, static_cast<int64_t>(sizes.size())))
      return false;
  }
  std::vector<uint8_t> dir;
  Put16(dir, 0);
  Put16(dir, 1);
  Put16(dir, static_cast<uint32_t>(sizes.size()));
  // Image data starts right behind the directory: at 6 + 16 * 2 = 38 for two images. If the first
  // takes 100 bytes, the second is placed at 138.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  for (size_t i = 0; i < sizes.size(); ++i) {
    dir.push_back(static_cast<uint8_t>(sizes[i].Width >= 256 ? 0 : sizes[i].Width));
    dir.push_back(static_cast<uint8_t>(sizes[i].Height >= 256 ? 0 : sizes[i].Height));
    // The colour count has one byte: 2 for 1 bit, 16 for 4 bits, and 0 from 8 bits up, since 256
    // does not fit.
    dir.push_back(static_cast<uint8_t>(depths[i] < 8 ? 1 << depths[i] : 0));
    dir.push_back(0);
    Put16(dir, 1);
    Put16(dir, static_cast<uint32_t>(depths[i]));
    Put32(dir, static_cast<uint32_t>(images[i].size()));
    Put32(dir, offset);
    offset += static_cast<uint32_t>(images[i].size());
  }
  // Nothing reaches the stream before this point, so a refused size or failed encoding leaves it
  // untouched. The images must follow in directory order to match their offsets.
  stream.Write(dir.data(), static_cast<int64_t>(dir.size()));
  for (const auto& img : images) stream.Write(img.data(), static_cast<int64_t>(img.size()));
  if (!stream.Ok()) return progress.Abort();
  return true;
}
