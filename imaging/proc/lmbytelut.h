// Byte lookup tables over interleaved channels, the inner loop of the
// table-driven adjustments (temperature, 8-bit gamma).
#pragma once

#include <cstdint>

// Maps n bytes at p in place: byte i goes through luts[i % period]
// (period 1..4, p at the start of a pixel).
void LMMapBytes(uint8_t* p, int64_t n, const uint8_t* const* luts, int period);
