// The blur's passes over the picture, shared by blur*.cpp: the first pass
// along one row, the two-pass form (rows, then column blocks) and the fused
// one-pass form over bands of rows. Private to blur*.cpp.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "imaging/proc/blur_paths.h"
#include "imaging/proc/lmimageview.h"

namespace lmblur {

// The first pass over one row of n pixels: the row with r + 1 edge pixels
// repeated on each side, as pairs of a sample and the same channel of the
// next pixel, built piece by piece so that they stay in the first-level
// cache (each piece carries the pad samples its taps reach).
class TRowFilter {
 public:
  TRowFilter(const TSchedule& s, TConvolve conv, int32_t n, int32_t nc)
      : fS(s), fConv(conv), fNc(nc), fCount(n * nc), fPad((s.radius + 1) * nc) {
    const int32_t span = RoundUp(fCount);
    fBytes.assign(static_cast<size_t>(fPad + span + fPad + nc), 0);
    fPairs.assign(static_cast<size_t>(fPad + kPiece + fPad), 0);
    fOut.assign(static_cast<size_t>(span), 0);
    for (int32_t e = 0; e < s.entries; ++e) fTaps[e] = fPairs.data() + fPad + s.offset[e] * nc;
  }
  // dst may be src.
  void Run(const uint8_t* src, uint8_t* dst) {
    uint8_t* mid = fBytes.data() + fPad;
    std::memcpy(mid, src, static_cast<size_t>(fCount));
    for (int32_t i = 0; i < fPad; ++i) {
      fBytes[i] = src[i % fNc];
      mid[fCount + i] = src[fCount - fNc + i % fNc];
    }
    const int32_t valid = fPad + fCount + fPad - fNc;  // pairs whose second sample exists
    for (int32_t t0 = 0; t0 < fCount; t0 += kPiece) {
      const int32_t len = std::min(kPiece, fCount - t0);
      // Pair i of the piece is sample t0 - pad + i; later ones only feed
      // outputs past the row's end, which are dropped.
      const int32_t build = std::min(fPad + RoundUp(len) + fPad, valid - t0);
      MakePairs(fBytes.data() + t0, fBytes.data() + t0 + fNc, fPairs.data(), build);
      fConv(fS, fTaps, len, fOut.data() + t0);
    }
    std::memcpy(dst, fOut.data(), static_cast<size_t>(fCount));
  }

 private:
  static constexpr int32_t kPiece = 1024;
  const TSchedule& fS;
  TConvolve fConv;
  int32_t fNc, fCount, fPad;
  std::vector<uint8_t> fBytes, fOut;
  std::vector<uint32_t> fPairs;
  const uint32_t* fTaps[104];
};

// Rows, then column blocks, in place.
void TwoPasses(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
               const TLMUnitsDone& onUnitsDone);

// Both passes in one over bands of `bandRows` rows: with the symmetric
// routines where symPasses has them, else with convBytes where set, else
// with conv. rowsDone hears of the rows done.
void FusedBands(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                TConvolveBytes convBytes, const TSymSchedule& sym, const TSymPasses& symPasses,
                int64_t bandRows, const std::function<void(int64_t)>& rowsDone);

// The symmetric routines over all rows on the calling thread as one band;
// rowsDone hears of every `every` rows done.
void FusedWhole(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                const TSymSchedule& sym, const TSymPasses& symPasses,
                const std::function<void(int64_t)>& rowsDone, int64_t every);

}  // namespace lmblur
