// The blur as it is defined, for tests: both passes by the reference line
// convolution, channel by channel.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "adjust_pictures.h"
#include "imaging/proc/blur.h"

inline void BlurByDefinition(TTestPicture& p, int32_t nc, double sigma) {
  const TLMBlurKernel k = LMBuildBlurKernel(sigma);
  const int32_t W = p.Width(), H = p.Height();
  std::vector<uint8_t> a(std::max(W, H)), b(std::max(W, H));
  for (int32_t y = 0; y < H; ++y)
    for (int32_t c = 0; c < nc; ++c) {
      for (int32_t x = 0; x < W; ++x) a[x] = p.At(x, y)[c];
      LMBlurLineReference(k, a.data(), b.data(), W, 1);
      for (int32_t x = 0; x < W; ++x) p.At(x, y)[c] = b[x];
    }
  for (int32_t x = 0; x < W; ++x)
    for (int32_t c = 0; c < nc; ++c) {
      for (int32_t y = 0; y < H; ++y) a[y] = p.At(x, y)[c];
      LMBlurLineReference(k, a.data(), b.data(), H, 1);
      for (int32_t y = 0; y < H; ++y) p.At(x, y)[c] = b[y];
    }
}
