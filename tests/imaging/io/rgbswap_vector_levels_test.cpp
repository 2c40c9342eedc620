// The byte-order swap of three-byte pixels at every vector level this
// processor has, against the swap written out, for counts around the
// vector step.
#include <gtest/gtest.h>

#include <vector>

#include "imaging/buffer/lmcpu.h"
#include "imaging/io/lmcodec.h"

namespace {

TEST(SwapRGBVectorLevels, EveryLevelSwapsEveryPixel) {
  for (const TLMVectorLevel level : kLMVectorLevels)
    for (int64_t count = 0; count <= 40; ++count) {
      std::vector<uint8_t> src(static_cast<size_t>(3 * count) + 1), dst(src.size(), 0xEE);
      for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i * 37 + 11);
      std::vector<uint8_t> want(dst);
      for (int64_t x = 0; x < count; ++x)
        for (int c = 0; c < 3; ++c) want[3 * x + c] = src[3 * x + 2 - c];
      const TLMVectorLevel before = LMVectorLimit();
      LMSetVectorLimit(level);
      LMSwapRGB(src.data(), dst.data(), count);
      LMSetVectorLimit(before);
      EXPECT_EQ(dst, want) << LMVectorLevelName(level) << ", " << count << " pixels";
    }
}

}  // namespace
