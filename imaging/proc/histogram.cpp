#include "imaging/proc/histogram.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "imaging/buffer/lmparallel.h"

namespace {

using TCounts = std::array<std::array<uint64_t, 256>, kLMHistogramChannels>;

// One band's counts. Two sets of 32-bit coarse counters taken in turn, so
// that neighbouring pixels of one value do not wait on each other's
// increments; emptied into 64-bit sums before they could overflow.
struct TBandCounts {
  std::array<std::array<std::array<uint32_t, 256>, kLMHistogramChannels>, 2> coarse{};
  std::vector<std::array<uint32_t, 65536>> fine;
  TCounts sum{};
  std::vector<std::array<uint64_t, 65536>> fineSum;
  int64_t pending = 0;  // pixels in the 32-bit counters

  void Flush() {
    for (int ch = 0; ch < kLMHistogramChannels; ++ch)
      for (int v = 0; v < 256; ++v) {
        sum[ch][v] += uint64_t(coarse[0][ch][v]) + coarse[1][ch][v];
        coarse[0][ch][v] = coarse[1][ch][v] = 0;
      }
    for (size_t ch = 0; ch < fine.size(); ++ch)
      for (int v = 0; v < 65536; ++v) {
        fineSum[ch][v] += fine[ch][v];
        fine[ch][v] = 0;
      }
    pending = 0;
  }
};

template <int Channels, int Step>  // Channels 1 (grey) or 3; Step samples per pixel
void Count8(const uint8_t* p, int32_t n, TBandCounts& c) {
  for (int32_t x = 0; x < n; ++x, p += Step) {
    auto& k = c.coarse[x & 1];
    if constexpr (Channels == 1) {
      ++k[0][p[0]];
    } else {
      const uint32_t b = p[0], g = p[1], r = p[2];
      ++k[lmhRed][r];
      ++k[lmhGreen][g];
      ++k[lmhBlue][b];
      ++k[lmhLuminance][LMLuminance709(r, g, b)];
    }
  }
}

template <int Channels>
void Count16(const uint16_t* p, int32_t n, TBandCounts& c) {
  const bool fine = !c.fine.empty();
  for (int32_t x = 0; x < n; ++x, p += Channels) {
    auto& k = c.coarse[x & 1];
    if constexpr (Channels == 1) {
      ++k[0][p[0] >> 8];
      if (fine) ++c.fine[0][p[0]];
    } else {
      const uint32_t r = p[0], g = p[1], b = p[2], l = LMLuminance709(r, g, b);
      ++k[lmhRed][r >> 8];
      ++k[lmhGreen][g >> 8];
      ++k[lmhBlue][b >> 8];
      ++k[lmhLuminance][l >> 8];
      if (fine) {
        ++c.fine[lmhRed][r];
        ++c.fine[lmhGreen][g];
        ++c.fine[lmhBlue][b];
        ++c.fine[lmhLuminance][l];
      }
    }
  }
}

}  // namespace

TLMHistogram LMHistogram(const TLMImageView& img, TLMPixelFormat format, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, bool fine, const TLMUnitsDone& onRowsDone) {
  TLMHistogram h;
  const bool wide = format == lm16g || format == lm48RGB;
  const bool grey = format == lm8g || format == lm16g;
  h.Bits = wide ? 16 : 8;
  fine = fine && wide;
  const int channels = grey ? 1 : kLMHistogramChannels;
  if (fine) h.Fine.assign(kLMHistogramChannels, {});
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, img.width);
  y2 = std::min(y2, img.height);
  const bool known = grey || format == lm24RGB || format == lm32RGB || format == lm48RGB;
  if (!known || x1 >= x2 || y1 >= y2) return h;
  const int32_t n = x2 - x1;
  const int bpp = format == lm8g ? 1 : format == lm16g ? 2 : format == lm24RGB ? 3 : 4;
  const int64_t rowBytes = int64_t(n) * (format == lm48RGB ? 6 : bpp);
  // Fine counts are large: bands of at least 8 MiB of pixels, so that few
  // band counters are cleared and summed.
  const int64_t band = LMBandRowsForBytes(y2 - y1, rowBytes, fine ? int64_t(8) << 20 : 1 << 18);
  std::mutex lock;
  TCounts coarse{};
  LMParallelRows(
      y2 - y1, band,
      [&](int64_t first, int64_t last) {
        auto c = std::make_unique<TBandCounts>();
        if (fine) {
          c->fine.assign(static_cast<size_t>(channels), {});
          c->fineSum.assign(static_cast<size_t>(channels), {});
        }
        for (int64_t y = first; y < last; ++y) {
          if (c->pending + n > (int64_t(1) << 31)) c->Flush();
          c->pending += n;
          const uint8_t* row = img.Row(static_cast<int32_t>(y1 + y));
          switch (format) {
            case lm8g: Count8<1, 1>(row + x1, n, *c); break;
            case lm24RGB: Count8<3, 3>(row + int64_t(x1) * 3, n, *c); break;
            case lm32RGB: Count8<3, 4>(row + int64_t(x1) * 4, n, *c); break;
            case lm16g: Count16<1>(reinterpret_cast<const uint16_t*>(row) + x1, n, *c); break;
            default: Count16<3>(reinterpret_cast<const uint16_t*>(row) + int64_t(x1) * 3, n, *c);
          }
        }
        c->Flush();
        // Integer sums: the order bands finish in does not matter.
        const std::lock_guard<std::mutex> g(lock);
        for (int ch = 0; ch < channels; ++ch)
          for (int v = 0; v < 256; ++v) coarse[ch][v] += c->sum[ch][v];
        for (size_t ch = 0; ch < c->fineSum.size(); ++ch)
          for (int v = 0; v < 65536; ++v) h.Fine[ch][v] += c->fineSum[ch][v];
      },
      onRowsDone);
  h.Bins = coarse;
  if (grey) {
    for (int ch = 1; ch < kLMHistogramChannels; ++ch) h.Bins[ch] = h.Bins[0];
    if (fine)
      for (int ch = 1; ch < kLMHistogramChannels; ++ch) h.Fine[ch] = h.Fine[0];
  }
  h.Total = uint64_t(n) * uint64_t(y2 - y1);
  return h;
}

TLMHistogram LMHistogram(const TLMBitmap& bmp, bool fine) {
  if (bmp.IsEmpty()) return {};
  const TLMPixelFormat f = bmp.PixelFormat();
  const bool direct = f == lm8g || f == lm16g || f == lm24RGB || f == lm32RGB || f == lm48RGB;
  if (direct) {
    std::vector<uint8_t*> rows(static_cast<size_t>(bmp.Height()));
    for (int32_t y = 0; y < bmp.Height(); ++y) rows[y] = const_cast<uint8_t*>(bmp.GetRow(y));
    const bool all = std::all_of(rows.begin(), rows.end(), [](uint8_t* r) { return r; });
    TLMHistogram h;
    if (all)
      h = LMHistogram(TLMImageView{bmp.Width(), bmp.Height(), rows.data()}, f, 0, 0, bmp.Width(),
                      bmp.Height(), fine);
    for (int32_t y = 0; y < bmp.Height(); ++y)
      if (rows[y]) bmp.FreeRow(y);
    return h;
  }
  TLMBitmap copy(bmp);
  if (!copy.CheckFormat({lm24RGB}, true) || copy.PixelFormat() != lm24RGB) return {};
  return LMHistogram(copy, fine);
}
