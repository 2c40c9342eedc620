/*
 * Counts how often each sample value occurs in a region of a picture, for red, green, blue and
 * luminance. The bitmap overload passes the rows to the view overload, or first makes an lm24RGB
 * copy. The view overload clips the region and splits its rows into bands. Each band counts into
 * its own TBandCounts without a lock, flushes its 32-bit counters into 64-bit sums, then adds
 * those to the shared totals under a mutex. Colour rows go through a luminance loop in short runs
 * before their counts are taken.
 */
#include "imaging/proc/histogram.h"

#include <algorithm>
#include <memory>
#include <mutex>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/histogram_paths.h"

// With the empty prefix this is an explicit instantiation definition, so the portable loops are
// compiled here. The AVX2 and AVX-512 instances are declared extern in the header and defined in
// their own files.
LM_HISTOGRAM_ROWS_INSTANCES(, lmvPortable)

namespace {

using TCounts = std::array<std::array<uint64_t, 256>, kLMHistogramChannels>;

// One band's counts. Two sets of 32-bit coarse counters taken in turn, so
// that neighbouring pixels of one value do not wait on each other's
// increments; emptied into 64-bit sums before they could overflow.
struct TBandCounts {
  std::array<std::array<std::array<uint32_t, 256>, kLMHistogramChannels>, 2> coarse{};
  std::vector<std::array<uint32_t, 65536>> fine;
  TCounts sum{};
  // Sized together with fine, one entry per counted channel. Both stay empty when no fine counts
  // are wanted, and the row functions test that.
  std::vector<std::array<uint64_t, 65536>> fineSum;
  int64_t pending = 0;  // pixels in the 32-bit counters

  // Moves the 32-bit counts into the 64-bit sums and zeroes them, so it can run several times in a
  // band without counting a pixel twice.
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

// The level's luminance loops, chosen once per call.
struct TLumaPaths {
  void (*luma24)(const uint8_t*, int32_t, uint8_t*);
  void (*luma32)(const uint8_t*, int32_t, uint8_t*);
  void (*luma48)(const uint16_t*, int32_t, uint16_t*);
  static TLumaPaths Pick() {
    static const TLMVectorPaths<decltype(luma24)> p24{
        .portable = THistogramRows<lmvPortable>::Luma8<3>,
        .avx2 = LM_X86_PATH(LMHistogramLuma24AVX2)};
    static const TLMVectorPaths<decltype(luma32)> p32{
        .portable = THistogramRows<lmvPortable>::Luma8<4>,
        .avx2 = LM_X86_PATH(LMHistogramLuma32AVX2)};
    static const TLMVectorPaths<decltype(luma48)> p48{
        .portable = THistogramRows<lmvPortable>::Luma16,
        .avx2 = LM_X86_PATH(THistogramRows<lmvAVX2>::Luma16),
        .avx512 = LM_X86_PATH(THistogramRows<lmvAVX512>::Luma16)};
    return {p24.Pick(), p32.Pick(), p48.Pick()};
  }
};

// Pixels a luminance run takes at once (a buffer on the stack).
constexpr int32_t kRun = 512;

// Grey counts go into channel 0 alone; LMHistogram copies them to the other channels at the end.
void CountGrey8(const uint8_t* p, int32_t n, TBandCounts& c) {
  auto &k0 = c.coarse[0][0], &k1 = c.coarse[1][0];
  int32_t x = 0;
  for (; x + 2 <= n; x += 2) {
    const uint32_t v0 = p[x], v1 = p[x + 1];
    ++k0[v0];
    ++k1[v1];
  }
  // An odd last pixel goes to the first set. Flush adds both sets, so the choice does not affect
  // the result.
  if (x < n) ++k0[p[x]];
}

// Colour pixels: the run's luminance first, then the four counts of two
// pixels at a time into the two sets, every value loaded before the
// increments (the counters could otherwise alias the bytes).
template <int Step>
void CountColour8(const uint8_t* p, int32_t n, TBandCounts& c,
                  void (*luma)(const uint8_t*, int32_t, uint8_t*)) {
  auto &k0 = c.coarse[0], &k1 = c.coarse[1];
  uint8_t lum[kRun];
  // With n = 1025 the runs are 512, 512 and 1 pixels, and the last goes straight to the odd-pixel
  // branch below.
  for (int32_t x0 = 0; x0 < n; x0 += kRun) {
    const int32_t m = std::min(kRun, n - x0);
    const uint8_t* q = p + int64_t(x0) * Step;
    luma(q, m, lum);
    int32_t x = 0;
    // q moves along with x, so after the loop it points at the odd pixel that is left, if there is
    // one.
    for (; x + 2 <= m; x += 2, q += 2 * Step) {
      // Bytes lie blue, green, red. With Step 4 the fourth byte is stepped over and not counted.
      const uint32_t b0 = q[0], g0 = q[1], r0 = q[2], l0 = lum[x];
      const uint32_t b1 = q[Step], g1 = q[Step + 1], r1 = q[Step + 2], l1 = lum[x + 1];
      ++k0[lmhRed][r0];
      ++k0[lmhGreen][g0];
      ++k0[lmhBlue][b0];
      ++k0[lmhLuminance][l0];
      ++k1[lmhRed][r1];
      ++k1[lmhGreen][g1];
      ++k1[lmhBlue][b1];
      ++k1[lmhLuminance][l1];
    }
    if (x < m) {
      ++k0[lmhRed][q[2]];
      ++k0[lmhGreen][q[1]];
      ++k0[lmhBlue][q[0]];
      ++k0[lmhLuminance][lum[x]];
    }
  }
}

// The coarse bin is the high byte: 0x1234 counts in bin 0x12, which is 18.
void CountGrey16(const uint16_t* p, int32_t n, TBandCounts& c) {
  auto &k0 = c.coarse[0][0], &k1 = c.coarse[1][0];
  int32_t x = 0;
  for (; x + 2 <= n; x += 2) {
    const uint32_t v0 = p[x], v1 = p[x + 1];
    ++k0[v0 >> 8];
    ++k1[v1 >> 8];
  }
  if (x < n) ++k0[p[x] >> 8];
  // Fine counts take a second pass over the row and use a single set of counters, so one of them
  // can grow by n in a row.
  if (!c.fine.empty())
    for (x = 0; x < n; ++x) ++c.fine[0][p[x]];
}

void CountColour16(const uint16_t* p, int32_t n, TBandCounts& c,
                   void (*luma)(const uint16_t*, int32_t, uint16_t*)) {
  auto &k0 = c.coarse[0], &k1 = c.coarse[1];
  const bool fine = !c.fine.empty();
  uint16_t lum[kRun];
  for (int32_t x0 = 0; x0 < n; x0 += kRun) {
    const int32_t m = std::min(kRun, n - x0);
    const uint16_t* q = p + int64_t(x0) * 3;
    luma(q, m, lum);
    int32_t x = 0;
    for (; x + 2 <= m; x += 2) {
      const uint16_t* a = q + x * 3;
      const uint32_t r0 = a[0], g0 = a[1], b0 = a[2], l0 = lum[x];
      const uint32_t r1 = a[3], g1 = a[4], b1 = a[5], l1 = lum[x + 1];
      ++k0[lmhRed][r0 >> 8];
      ++k0[lmhGreen][g0 >> 8];
      ++k0[lmhBlue][b0 >> 8];
      ++k0[lmhLuminance][l0 >> 8];
      ++k1[lmhRed][r1 >> 8];
      ++k1[lmhGreen][g1 >> 8];
      ++k1[lmhBlue][b1 >> 8];
      ++k1[lmhLuminance][l1 >> 8];
    }
    if (x < m) {
      const uint16_t* a = q + x * 3;
      ++k0[lmhRed][a[0] >> 8];
      ++k0[lmhGreen][a[1] >> 8];
      ++k0[lmhBlue][a[2] >> 8];
      ++k0[lmhLuminance][lum[x] >> 8];
    }
    // Fine counts must be taken inside the run, because the next run overwrites lum.
    if (fine)
      for (x = 0; x < m; ++x) {
        const uint16_t* a = q + x * 3;
        const uint32_t r = a[0], g = a[1], b = a[2], l = lum[x];
        ++c.fine[lmhRed][r];
        ++c.fine[lmhGreen][g];
        ++c.fine[lmhBlue][b];
        ++c.fine[lmhLuminance][l];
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
  // The result gets four fine channels even for grey, while a grey band holds one; the copy at the
  // end fills the others.
  if (fine) h.Fine.assign(kLMHistogramChannels, {});
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, img.width);
  y2 = std::min(y2, img.height);
  const bool known = grey || format == lm24RGB || format == lm32RGB || format == lm48RGB;
  // An unsupported format or an empty region returns zero counts and Total 0, but Bits is set and
  // Fine, if wanted, already has its zeroed channels.
  if (!known || x1 >= x2 || y1 >= y2) return h;
  const int32_t n = x2 - x1;
  const int bpp = format == lm8g ? 1 : format == lm16g ? 2 : format == lm24RGB ? 3 : 4;
  const int64_t rowBytes = int64_t(n) * (format == lm48RGB ? 6 : bpp);
  // Fine counts are large: bands of at least 8 MiB of pixels, so that few
  // band counters are cleared and summed.
  const char* env = getenv("HB");
  const int64_t minBytes = env ? atoll(env) : 1 << 18;
  const int64_t band = fine ? LMBandRowsForBytes(y2 - y1, rowBytes, int64_t(8) << 20)
                            : std::max<int64_t>(1, (minBytes + rowBytes - 1) / rowBytes);
  std::mutex lock;
  TCounts coarse{};
  const TLumaPaths luma = TLumaPaths::Pick();
  LMParallelRows(
      y2 - y1, band,
      [&](int64_t first, int64_t last) {
        // The coarse arrays and their sums take 16 KiB, kept off the stack. Fine counts add 768
        // KiB a channel, 3 MiB for a colour band.
        auto c = std::make_unique<TBandCounts>();
        if (fine) {
          c->fine.assign(static_cast<size_t>(channels), {});
          c->fineSum.assign(static_cast<size_t>(channels), {});
        }
        for (int64_t y = first; y < last; ++y) {
          // A fine counter can gain one for every pixel, so pending is held to 2^31, which a
          // uint32_t can store. With n = 4000 the flush comes after 536870 rows. It must precede
          // the row, since the row functions do not check.
          if (c->pending + n > (int64_t(1) << 31)) c->Flush();
          c->pending += n;
          const uint8_t* row = img.Row(static_cast<int32_t>(y1 + y));
          const uint16_t* words = reinterpret_cast<const uint16_t*>(row);
          switch (format) {
            case lm8g: CountGrey8(row + x1, n, *c); break;
            case lm24RGB: CountColour8<3>(row + int64_t(x1) * 3, n, *c, luma.luma24); break;
            case lm32RGB: CountColour8<4>(row + int64_t(x1) * 4, n, *c, luma.luma32); break;
            // words + x1 steps in 16-bit samples, not bytes; the colour case below needs three
            // samples a pixel.
            case lm16g: CountGrey16(words + x1, n, *c); break;
            default: CountColour16(words + int64_t(x1) * 3, n, *c, luma.luma48);
          }
        }
        // Counts still in the 32-bit counters would be lost without this last flush. Doing it
        // before taking the lock keeps the locked part down to the additions.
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
  // Computed from the clipped region, not from the bins.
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
    // One null row leaves h at its defaults with Total 0. The rows that were obtained are still
    // freed below.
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
  // The format test also ends the recursion: an lm24RGB copy takes the direct path in the call
  // below. Its samples are 8-bit, so fine has no effect there.
  if (!copy.CheckFormat({lm24RGB}, true) || copy.PixelFormat() != lm24RGB) return {};
  return LMHistogram(copy, fine);
}
