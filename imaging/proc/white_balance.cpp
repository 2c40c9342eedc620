/*
 * Finds the white of a picture from its light, nearly neutral pixels and scales the channels up to
 * it, once for bytes and once for 16-bit words. An estimate marks candidates with a cheap integer
 * test, confirms them with an exact HSL test and averages those that pass. The reference then goes
 * through WhiteBalanceTables into WhiteBalanceApply for bytes, or straight into
 * WhiteBalanceApply16 for words. Rows are shared out in bands, and the inner loops are picked by
 * vector level. Byte pixels run blue, green, red and word pixels red, green, blue; a reference
 * keeps its pixels' order and scale, so the two kinds must not be mixed.
 */
#include "imaging/proc/white_balance.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/white_balance_paths.h"

template struct TWhiteBalanceRows<lmvPortable>;

namespace {

// Exact HSL test in double on levels of 0..M, as the integer pre-checks
// assume.
bool AcceptsHslOf(int32_t ri, int32_t gi, int32_t bi, double M) {
  const double r = ri / M, g = gi / M, b = bi / M;
  const double mx = std::max(r, std::max(g, b));
  const double mn = std::min(r, std::min(g, b));
  const double l = (mx + mn) / 2;
  double s = 0, h = 0;
  // A grey pixel skips the divisions by zero and keeps s = h = 0. Hue 0 lies outside the rejected
  // bands, so grey passes on lightness alone.
  if (mx != mn) {
    s = l < 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2 - mx - mn);
    double hh;
    if (r == mx)
      hh = (g - b) / (mx - mn);
    else if (g != mx)
      hh = (r - g) / (mx - mn) + 4;
    else
      hh = (b - r) / (mx - mn) + 2;
    // With red as the maximum hh may be negative; adding 1 wraps the hue into 0..1.
    h = hh / 6;
    if (h < 0) h += 1;
  }
  // For example r 200, g 195, b 194 is light and weakly saturated, but its hue (1 / 6) / 6 = 0.028
  // falls in the first band. A coloured pixel with a channel at full level has s = 1 and fails as
  // well, while pure white passes.
  if ((h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59)) return false;
  return s < 0.3 && l > 0.7;
}
bool AcceptsHsl(uint8_t r, uint8_t g, uint8_t b) { return AcceptsHslOf(r, g, b, 255.0); }

}  // namespace

void LMWhiteBalanceMapRowPortable(uint8_t* px, int32_t width, const uint8_t table[3][256]) {
  const uint8_t* tb = table[0];
  const uint8_t* tg = table[1];
  const uint8_t* tr = table[2];
  for (int32_t x = 0; x < width; ++x, px += 3) {
    px[0] = tb[px[0]];
    px[1] = tg[px[1]];
    px[2] = tr[px[2]];
  }
}

namespace {

// Sums and count of one band, in the sample order of the pixels.
struct TPartial {
  int64_t sum[3] = {0, 0, 0};
  int64_t count = 0;
};

}  // namespace

bool WhiteBalanceAccepts(uint8_t r, uint8_t g, uint8_t b) {
  const int mx = std::max<int>(r, std::max<int>(g, b));
  const int mn = std::min<int>(r, std::min<int>(g, b));
  // The shortcut may reject only what the exact test rejects too; otherwise the answer would
  // change.
  if (!WhiteBalanceMayPass(mx, mn)) return false;
  return AcceptsHsl(r, g, b);
}

namespace {

// The mean of the accepted pixels: T the sample type (candidates by mark,
// then the exact test by accepts).
template <typename T, typename Mark, typename Accepts>
TLMWhiteReference Estimate(const uint8_t* const* rows, int32_t width, int32_t height,
                           Mark markCandidates, Accepts accepts) {
  TLMWhiteReference white;
  if (width <= 0 || height <= 0) return white;
  // Sample sums are integers well below 2^53, so adding them up band by
  // band gives exactly the pixel-by-pixel double sum.
  const int64_t bandRows = LMDefaultBandRows(height);
  // One slot per band, rounded up: 100 rows in bands of 32 need (100 + 31) / 32 = 4. Threads then
  // add without a lock.
  std::vector<TPartial> parts(static_cast<size_t>((height + bandRows - 1) / bandRows));
  LMParallelRows(height, bandRows, [&](int64_t first, int64_t last) {
    // Relies on each range starting at a multiple of bandRows; two ranges in one slot would race.
    TPartial& p = parts[static_cast<size_t>(first / bandRows)];
    constexpr int32_t kChunk = 1024;
    uint8_t mark[kChunk];
    for (int64_t y = first; y < last; ++y) {
      for (int32_t x0 = 0; x0 < width; x0 += kChunk) {
        const int32_t n = std::min(kChunk, width - x0);
        const T* px = reinterpret_cast<const T*>(rows[y]) + static_cast<int64_t>(x0) * 3;
        markCandidates(px, n, mark);
        // The groups below are read 8 marks at a time, so the last one is padded with zeros: n =
        // 13 clears marks 13 to 15. kChunk is a multiple of 8, which keeps the padding inside the
        // buffer.
        std::fill(mark + n, mark + ((n + 7) & ~7), uint8_t{0});
        for (int32_t x = 0; x < n; ++x) {
          if ((x & 7) == 0) {
            uint64_t eight;  // candidates are rare: skip empty groups of 8
            std::memcpy(&eight, mark + x, 8);
            if (!eight) {
              // Together with the loop's own ++x this lands on the next group of 8.
              x += 7;
              continue;
            }
          }
          if (!mark[x]) continue;
          const T* q = px + 3 * x;
          if (accepts(q)) {
            p.sum[0] += q[0];
            p.sum[1] += q[1];
            p.sum[2] += q[2];
            ++p.count;
          }
        }
      }
    }
  });
  TPartial total;
  for (const TPartial& p : parts) {
    for (int ch = 0; ch < 3; ++ch) total.sum[ch] += p.sum[ch];
    total.count += p.count;
  }
  for (int ch = 0; ch < 3; ++ch) {
    // A pixel is accepted as a whole, so the three counts are equal. The stored count stops at
    // INT32_MAX, but the mean divides by the full 64-bit one.
    white.count[ch] = static_cast<int32_t>(std::min<int64_t>(total.count, INT32_MAX));
    if (total.count > 0)
      white.ref[ch] = static_cast<double>(total.sum[ch]) / static_cast<double>(total.count);
  }
  return white;
}

}  // namespace

TLMWhiteReference WhiteBalanceEstimate(const uint8_t* const* rows, int32_t width, int32_t height) {
  using TMark = void (*)(const uint8_t*, int32_t, uint8_t*);
  const TMark mark =
      TLMVectorPaths<TMark>{.portable = TWhiteBalanceRows<lmvPortable>::MarkCandidates,
                            .avx2 = LM_X86_PATH(TWhiteBalanceRows<lmvAVX2>::MarkCandidates),
                            .avx512 = LM_X86_PATH(TWhiteBalanceRows<lmvAVX512>::MarkCandidates)}
          .Pick();
  return Estimate<uint8_t>(rows, width, height, mark,
                           [](const uint8_t* q) { return AcceptsHsl(q[2], q[1], q[0]); });
}

bool WhiteBalanceAccepts16(uint16_t r, uint16_t g, uint16_t b) {
  const int32_t mx = std::max<int32_t>(r, std::max<int32_t>(g, b));
  const int32_t mn = std::min<int32_t>(r, std::min<int32_t>(g, b));
  return WhiteBalanceMayPass16(mx, mn) && AcceptsHslOf(r, g, b, 65535.0);
}

TLMWhiteReference WhiteBalanceEstimate16(const uint8_t* const* rows, int32_t width,
                                         int32_t height) {
  using TMark = void (*)(const uint16_t*, int32_t, uint8_t*);
  const TMark mark =
      TLMVectorPaths<TMark>{.portable = TWhiteBalanceRows<lmvPortable>::MarkCandidates16,
                            .avx2 = LM_X86_PATH(TWhiteBalanceRows<lmvAVX2>::MarkCandidates16)}
          .Pick();
  // Without accepted pixels Estimate leaves 255, which on word levels would mean a gain of 65535 /
  // 255 = 257.
  TLMWhiteReference white = Estimate<uint16_t>(rows, width, height, mark, [](const uint16_t* q) {
    return AcceptsHslOf(q[0], q[1], q[2], 65535.0);
  });
  // No accepted pixel: the channel is taken as white already.
  for (int ch = 0; ch < 3; ++ch)
    if (white.count[ch] == 0) white.ref[ch] = 65535.0;
  return white;
}

void WhiteBalanceApply16(uint8_t* const* rows, int32_t width, int32_t height,
                         const TLMWhiteReference& white,
                         const std::function<void(int64_t rowsDone)>& onRowsDone) {
  if (height <= 0) {
    if (onRowsDone) onRowsDone(0);
    return;
  }
  using TScale = void (*)(uint16_t*, int32_t, double, double, double);
  const TScale scale =
      TLMVectorPaths<TScale>{.portable = TWhiteBalanceRows<lmvPortable>::Scale16,
                             .avx2 = LM_X86_PATH(TWhiteBalanceRows<lmvAVX2>::Scale16)}
          .Pick();
  // An estimated reference cannot be zero, since accepted pixels are light in all channels. A
  // reference of 60000 gives a gain of 1.09225: word 50000 becomes 54612, and words above 60000
  // end at 65535.
  const double gr = 65535 / white.ref[0], gg = 65535 / white.ref[1], gb = 65535 / white.ref[2];
  LMParallelRows(
      height, LMDefaultBandRows(height),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y)
          scale(reinterpret_cast<uint16_t*>(rows[y]), width, gr, gg, gb);
      },
      onRowsDone);
}

void WhiteBalanceTables(const TLMWhiteReference& white, uint8_t table[3][256]) {
  for (int ch = 0; ch < 3; ++ch) {
    // A reference of 240 gives a gain of 1.0625, so 200 becomes 212 (from 212.5) and 250 is
    // clamped from 265 to 255.
    const double gain = 255 / white.ref[ch];
    for (int v = 0; v < 256; ++v) table[ch][v] = ClampByte(TruncToInt(v * gain));
  }
}

void WhiteBalanceApply(uint8_t* const* rows, int32_t width, int32_t height,
                       const uint8_t table[3][256],
                       const std::function<void(int64_t rowsDone)>& onRowsDone) {
  if (height <= 0) {
    if (onRowsDone) onRowsDone(0);
    return;
  }
  const TLMWhiteBalanceMapRow mapRow =
      TLMVectorPaths<TLMWhiteBalanceMapRow>{.portable = LMWhiteBalanceMapRowPortable,
                                            .avx512 = LM_X86_PATH(LMWhiteBalanceMapRowAVX512)}
          .Pick();
  LMParallelRows(
      height, LMDefaultBandRows(height),
      [&](int64_t first, int64_t last) {
        // Bands hold separate rows and only read the table, so mapping in place needs no lock.
        for (int64_t y = first; y < last; ++y) mapRow(rows[y], width, table);
      },
      onRowsDone);
}
