// The pixel-format conversions' row kernels give the same bytes at every
// vector level this processor has (levels above it repeat the widest path).
#include <gtest/gtest.h>

#include <vector>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmcpu.h"

namespace {

TEST(ConvertVectorLevels, EveryLevelGivesTheSameBytes) {
  // Each pair has a hot row kernel: into and out of lm24RGB.
  const struct {
    TLMPixelFormat from, to;
  } pairs[] = {{lm24RGB, lm32RGB}, {lm32RGB, lm24RGB}, {lm24RGB, lm8g},
               {lm8g, lm24RGB},    {lm24RGB, lm48RGB}, {lm48RGB, lm24RGB}};
  for (const auto& p : pairs)
    for (const int32_t width : {1, 3, 4, 37, 301}) {
      TLMBitmap src(width, 5, p.from, 0);
      FillPattern(src, static_cast<uint32_t>(width));
      std::vector<std::vector<uint8_t>> results;
      for (const TLMVectorLevel level : kLMVectorLevels) {
        const TLMVectorLevel before = LMVectorLimit();
        LMSetVectorLimit(level);
        TLMBitmap dst(width, 5, p.to, 0);
        dst.CopyAndConvertFormat(&src);
        LMSetVectorLimit(before);
        results.push_back(Digest(dst));
      }
      for (size_t l = 1; l < results.size(); ++l)
        EXPECT_EQ(results[l], results[0])
            << int(p.from) << " to " << int(p.to) << ", width " << width << ": "
            << LMVectorLevelName(kLMVectorLevels[l]) << " vs portable";
    }
}

}  // namespace
