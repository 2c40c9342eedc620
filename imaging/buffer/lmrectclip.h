// Internal to imaging/buffer: putting an inclusive rectangle in order and
// clipping it to a picture.
#pragma once

#include <algorithm>
#include <cstdint>
#include <utility>

// Orders the corners of (x1, y1)-(x2, y2), both inclusive, and clips them to
// a width x height picture. False when nothing of it is left.
inline bool LMClipInclusiveRect(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, int32_t width,
                                int32_t height) {
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, width - 1);
  y2 = std::min(y2, height - 1);
  return x2 >= x1 && y2 >= y1;
}
