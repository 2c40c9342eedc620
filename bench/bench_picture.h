// The kernels' benchmark picture: 24 MP of noise (or another size; a fixed
// generator, so every run and every benchmark sees the same bytes), its rows
// in one block.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/proc/lmimageview.h"

namespace bench {

constexpr int32_t kWidth = 6000, kHeight = 4000;

struct TPicture {
  explicit TPicture(int32_t bytesPerPixel) : TPicture(kWidth, kHeight, bytesPerPixel) {}
  TPicture(int32_t w, int32_t h, int32_t bytesPerPixel)
      : stride(int64_t(w) * bytesPerPixel), data(size_t(stride) * h) {
    uint32_t s = 12345;
    for (auto& b : data) {
      s = s * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(s >> 24);
    }
    rows = TLMRowTable(data.data(), w, h, stride);
  }
  TLMImageView View() const { return rows.View(); }
  int64_t stride;
  std::vector<uint8_t> data;
  TLMRowTable rows;
};

}  // namespace bench
