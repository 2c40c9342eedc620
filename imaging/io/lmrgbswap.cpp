// Byte-order swap of 3-byte pixels for the formats that store red first.
#include <cstring>

#include "imaging/io/lmcodec.h"
#include "imaging/io/lmrgbswap_paths.h"

void LMSwapRGBPortable(const uint8_t* src, uint8_t* dst, int64_t count) {
  for (int64_t x = 0; x < count; ++x, src += 3, dst += 3) {
    dst[0] = src[2];
    dst[1] = src[1];
    dst[2] = src[0];
  }
}

void LMSwapRGB(const uint8_t* src, uint8_t* dst, int64_t count) {
  static const TLMVectorPaths<TLMSwapRGB> paths{.portable = LMSwapRGBPortable,
                                                .avx2 = LM_X86_PATH(LMSwapRGBAVX2)};
  paths.Pick()(src, dst, count);
}
