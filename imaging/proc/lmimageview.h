// The picture as the pixel kernels see it: its size and the address of each
// row. TLMBitmap rows are not consecutive in every storage layout, so the
// kernels never step from one row to the next by address arithmetic.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

struct TLMImageView {
  int32_t width = 0;
  int32_t height = 0;
  uint8_t* const* rows = nullptr;  // height entries, row 0 the top row
  uint8_t* Row(int32_t y) const { return rows[y]; }
};

// Told on the calling thread, with a non-decreasing count, how many units
// (rows, or rows then columns for two-pass kernels) are finished.
using TLMUnitsDone = std::function<void(int64_t done)>;

// A view over one block of memory whose rows are `stride` bytes apart; for
// pictures that do not live in a TLMBitmap (tests, benchmarks).
class TLMRowTable {
 public:
  TLMRowTable() = default;
  TLMRowTable(uint8_t* base, int32_t width, int32_t height, int64_t stride)
      : fWidth(width), fHeight(height), fRows(height > 0 ? height : 0) {
    for (int32_t y = 0; y < height; ++y) fRows[y] = base + y * stride;
  }
  TLMImageView View() const { return TLMImageView{fWidth, fHeight, fRows.data()}; }

 private:
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  std::vector<uint8_t*> fRows;
};

// A pixel position (column X, row Y).
struct TPoint {
  int32_t X = 0;
  int32_t Y = 0;
};
