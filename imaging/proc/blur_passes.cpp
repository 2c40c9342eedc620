#include "imaging/proc/blur_passes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"

namespace lmblur {

namespace {

void HorizontalPass(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                    int64_t first, int64_t last) {
  TRowFilter f(s, conv, img.width, nc);
  for (int64_t y = first; y < last; ++y) {
    uint8_t* row = img.Row(static_cast<int32_t>(y));
    f.Run(row, row);
  }
}

// Columns per block of the second pass. Small kernels: the block's ring of
// 2r + 2 pair rows fits the first-level cache. Large ones: it stays within
// about 512 KiB, and blocks are as wide as that allows so that each picture
// row is visited few times.
int32_t BlockPixels(int32_t radius, int32_t nc) {
  const int32_t rows = 2 * radius + 2;
  int32_t samples = 6144 / rows / kChunk * kChunk;
  if (samples < 256) samples = std::max(kChunk, 131072 / rows / kChunk * kChunk);
  return std::max(1, std::min(2048, samples) / nc);
}

// Columns x0 .. x0 + px - 1, in place. A ring holds the pair rows
// (c[k], c[k + 1]) for k = y - r - 1 .. y + r around the output row y, built
// from the first-pass values before the rows are overwritten.
void VerticalBlock(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                   int64_t x0, int32_t px, std::vector<uint32_t>& ring, std::vector<uint8_t>& out) {
  const int32_t H = img.height, r = s.radius, R = 2 * r + 2;
  const int32_t bytes = px * nc;
  const int32_t pitch = RoundUp(bytes);
  const int64_t b0 = x0 * nc;
  ring.assign(static_cast<size_t>(R) * pitch, 0);
  out.resize(static_cast<size_t>(pitch));
  auto slot = [&](int32_t k) {
    return ring.data() + static_cast<int64_t>((k + r + 1) % R) * pitch;
  };
  // Pair row k from rows k and k + 1 (clamped), both still holding their
  // first-pass values: only rows above y + r have been rewritten.
  auto build = [&](int32_t k) {
    MakePairs(img.Row(std::clamp(k, 0, H - 1)) + b0, img.Row(std::clamp(k + 1, 0, H - 1)) + b0,
              slot(k), bytes);
    // Rows are far apart in memory, beyond what the hardware prefetches:
    // ask for the block's part of a row a few rows ahead.
    const uint8_t* ahead = img.Row(std::clamp(k + 9, 0, H - 1)) + b0;
    for (int32_t i = 0; i < bytes; i += 64) __builtin_prefetch(ahead + i);
  };
  for (int32_t k = -r - 1; k < r; ++k) build(k);
  const uint32_t* taps[104];
  for (int32_t y = 0; y < H; ++y) {
    build(y + r);  // rows y + r and y + r + 1: not yet overwritten
    for (int32_t e = 0; e < s.entries; ++e) taps[e] = slot(y + s.offset[e]);
    conv(s, taps, bytes, out.data());
    std::memcpy(img.Row(y) + b0, out.data(), static_cast<size_t>(bytes));
  }
}

}  // namespace

void TwoPasses(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
               const TLMUnitsDone& onUnitsDone) {
  const int32_t W = img.width, H = img.height;
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) { HorizontalPass(img, nc, s, conv, first, last); },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(d);
      });
  // Enough blocks to keep every core busy (the values do not depend on the
  // cut: each output is computed on its own).
  const int32_t blockPixels =
      std::max(1, std::min(BlockPixels(s.radius, nc), (W + 47) / 48 / 8 * 8 + 8));
  const int64_t blocks = (W + blockPixels - 1) / blockPixels;
  LMParallelRows(
      blocks, 1,
      [&](int64_t first, int64_t last) {
        std::vector<uint32_t> ring;
        std::vector<uint8_t> out;
        for (int64_t b = first; b < last; ++b) {
          const int64_t x0 = b * blockPixels;
          VerticalBlock(img, nc, s, conv, x0,
                        static_cast<int32_t>(std::min<int64_t>(blockPixels, W - x0)), ring, out);
        }
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(H + std::min<int64_t>(d * blockPixels, W));
      });
}

}  // namespace lmblur
