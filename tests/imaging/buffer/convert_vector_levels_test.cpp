// The pixel-format conversions' row kernels give the same bytes at every
// vector level this processor has (levels above it repeat the widest path).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcpu.h"

namespace {

std::vector<uint8_t> BytesOf(const TLMBitmap& b) {
  std::vector<uint8_t> v;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.Scanline(y);
    v.insert(v.end(), row, row + b.RowLen());
  }
  return v;
}

TEST(ConvertVectorLevels, EveryLevelGivesTheSameBytes) {
  // Each pair has a hot row kernel: into and out of lm24RGB.
  const struct {
    TLMPixelFormat from, to;
  } pairs[] = {{lm24RGB, lm32RGB}, {lm32RGB, lm24RGB}, {lm24RGB, lm8g},
               {lm8g, lm24RGB},    {lm24RGB, lm48RGB}, {lm48RGB, lm24RGB}};
  for (const auto& p : pairs)
    for (const int32_t width : {1, 3, 4, 37, 301}) {
      TLMBitmap src(width, 5, p.from, 0);
      uint32_t s = static_cast<uint32_t>(width);
      for (int32_t y = 0; y < 5; ++y) {
        uint8_t* row = src.Scanline(y);
        for (int64_t i = 0; i < src.RowLen(); ++i) {
          s = s * 1664525u + 1013904223u;
          row[i] = static_cast<uint8_t>(s >> 24);
        }
      }
      std::vector<std::vector<uint8_t>> results;
      for (const TLMVectorLevel level : kLMVectorLevels) {
        const TLMVectorLevel before = LMVectorLimit();
        LMSetVectorLimit(level);
        TLMBitmap dst(width, 5, p.to, 0);
        dst.CopyAndConvertFormat(&src);
        LMSetVectorLimit(before);
        results.push_back(BytesOf(dst));
      }
      for (size_t l = 1; l < results.size(); ++l)
        EXPECT_EQ(results[l], results[0])
            << int(p.from) << " to " << int(p.to) << ", width " << width << ": "
            << LMVectorLevelName(kLMVectorLevels[l]) << " vs portable";
    }
}

}  // namespace
