// The byte tables' paths by vector level (see LMMapBytes); private to
// lmbytelut*.cpp.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmcpu.h"

using TLMMapBytes = void (*)(uint8_t* p, int64_t n, const uint8_t* const* luts, int period);
void LMMapBytesPortable(uint8_t* p, int64_t n, const uint8_t* const* luts, int period);
void LMMapBytesAVX512(uint8_t* p, int64_t n, const uint8_t* const* luts, int period);
