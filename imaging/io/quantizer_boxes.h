// Variance-based box splitting of a 32-level colour histogram. Internal to
// TLMQuantizer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/buffer/lmtypes.h"

class TLMBitmap;

class TLMBoxQuantizer {
 public:
  // Splits the histogram of the lm24RGB image `src` into at most nCol boxes
  // and writes one colour per box into colorMap.
  TLMBoxQuantizer(const TLMBitmap& src, int32_t nCol, TRGB* colorMap);
  int32_t Index(TRGB cl) const {
    return fTable[((cl.r >> 3) << 10) | ((cl.g >> 3) << 5) | (cl.b >> 3)];
  }
  int32_t BoxCount() const { return static_cast<int32_t>(fBoxes.size()); }

  // One box of the histogram; axes 0 red, 1 green, 2 blue.
  struct TBox {
    std::array<int32_t, 3> lo{}, hi{};
    std::array<std::array<double, 32>, 3> counts{};  // pixels per value along each axis
    double count = 0;
    std::array<double, 3> mean{};
    double weight = 0;
  };

 private:
  void Measure(TBox& box) const;
  double Weight(const TBox& box) const;
  // The best cut on an axis: false when the axis cannot be split.
  bool Cut(const TBox& box, int axis, TBox& lower, TBox& upper) const;

  std::vector<uint32_t> fHist;  // 32 x 32 x 32, index r << 10 | g << 5 | b
  double fPixels = 0;
  std::vector<TBox> fBoxes;
  std::vector<int32_t> fTable;  // 32 768 cells -> box index
};
