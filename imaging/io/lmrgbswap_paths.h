// The byte-order swap's paths by vector level (see LMSwapRGB); private to
// lmrgbswap*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

using TLMSwapRGB = void (*)(const uint8_t* src, uint8_t* dst, int64_t count);
void LMSwapRGBPortable(const uint8_t* src, uint8_t* dst, int64_t count);
void LMSwapRGBAVX2(const uint8_t* src, uint8_t* dst, int64_t count);
