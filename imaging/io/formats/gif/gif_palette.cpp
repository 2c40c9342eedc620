// GIF writer palette: the colour quantizer behind a colour cache.
#include "imaging/io/formats/gif/gif_palette.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/neurquant.h"

TLMGifIndexer::~TLMGifIndexer() = default;

int TLMGifIndexer::Lookup(TRGB c) const {
  int i = Index(c);
  if (i < 0 || i >= fColors) {
    int best = 0, bestDist = 1 << 30;
    for (int k = 0; k < fColors; ++k) {
      const TRGB& p = fPalette[k];
      const int d = std::abs(p.r - c.r) + std::abs(p.g - c.g) + std::abs(p.b - c.b);
      if (d < bestDist) {
        bestDist = d;
        best = k;
      }
    }
    i = best;
  }
  return i;
}

namespace {
// A small direct-mapped cache per band of rows: entry = colour key << 8 |
// index, with a key that cannot occur marking a free slot. Private to one
// thread, it stays in that core's cache; photographs repeat colours within
// a neighbourhood, so most lookups hit.
constexpr int kMaxCacheBits = 20;
constexpr uint32_t kFree = 0xFFFFFFFFu;
// No bigger than the band's pixel count needs.
int CacheBits(int64_t pixels) {
  int bits = 8;
  while (bits < kMaxCacheBits && (int64_t(1) << bits) < pixels) ++bits;
  return bits;
}
}  // namespace

void TLMGifIndexer::IndexRow(const TRGB* px, uint8_t* idx, int32_t count) {
  const int bits = CacheBits(count);
  std::vector<uint32_t> cache(size_t(1) << bits, kFree);
  IndexRowCached(px, idx, count, cache.data(), bits, nullptr);
}

void TLMGifIndexer::IndexRowCached(const TRGB* px, uint8_t* idx, int32_t count, uint32_t* cache,
                                   int cacheBits, uint16_t* shared) const {
  uint32_t lastKey = 0xFFFFFFFFu;
  uint8_t last = 0;
  for (int32_t x = 0; x < count; ++x) {
    const TRGB c = px[x];
    const uint32_t key = (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
    if (key != lastKey) {
      uint32_t& e = cache[(key * 2654435761u) >> (32 - cacheBits)];
      if (e != kFree && (e >> 8) == key) {
        last = static_cast<uint8_t>(e & 0xFF);
      } else {
        // The table all bands share holds index + 1 of every colour looked
        // up so far; a colour's index is the same whichever band finds it.
        uint16_t v = 0;
        if (shared) v = std::atomic_ref<uint16_t>(shared[key]).load(std::memory_order_relaxed);
        if (v != 0) {
          last = static_cast<uint8_t>(v - 1);
        } else {
          last = static_cast<uint8_t>(Lookup(c));
          if (shared)
            std::atomic_ref<uint16_t>(shared[key])
                .store(static_cast<uint16_t>(last + 1), std::memory_order_relaxed);
        }
        e = (key << 8) | last;
      }
      lastKey = key;
    }
    idx[x] = last;
  }
}

void TLMGifIndexer::IndexImage(const TLMBitmap& src, uint8_t* out) {
  const int32_t w = src.Width();
  // Big pictures meet the same colours in many bands: behind the bands'
  // own caches sits one table for all 24-bit colours, cleared here on the
  // calling thread (pages first touched by several threads cost more).
  std::vector<uint16_t> shared;
  if (int64_t(w) * src.Height() >= (int64_t(1) << 22)) shared.assign(size_t(1) << 24, 0);
  LMParallelRows(src.Height(), LMDefaultBandRows(src.Height()), [&](int64_t first, int64_t last) {
    const int bits = CacheBits((last - first) * w);
    std::vector<uint32_t> cache(size_t(1) << bits, kFree);
    for (int64_t y = first; y < last; ++y) {
      const int row = static_cast<int>(y);
      IndexRowCached(reinterpret_cast<const TRGB*>(src.GetRow(row)), out + y * w, w, cache.data(),
                     bits, shared.empty() ? nullptr : shared.data());
      src.FreeRow(row);
    }
  });
}

namespace {

class TQuantizerIndexer final : public TLMGifIndexer {
 public:
  TQuantizerIndexer(const TLMBitmap& src, TRGB* pal, int ncol)
      : TLMGifIndexer(pal, ncol), fQuantizer(&src, pal, ncol, false) {}
  int Index(TRGB c) const override { return fQuantizer.GetRGBIndex(c); }

 private:
  TLMQuantizer fQuantizer;
};

}  // namespace

std::unique_ptr<TLMGifIndexer> LMGifMakeIndexer(const TLMBitmap& src, TRGB (&pal)[256], int ncol) {
  ncol = std::clamp(ncol, 1, 256);
  return std::make_unique<TQuantizerIndexer>(src, pal, ncol);
}
