// Automatic white balance of 24-bit pictures (blue, green, red bytes) and
// 48-bit ones (red, green, blue words): the
// average of the light, nearly neutral pixels is taken as the picture's white
// and each channel is scaled so that it becomes white.
#pragma once

#include <cstdint>
#include <functional>

// Channel statistics in pixel byte order (blue, green, red).
struct TLMWhiteReference {
  double ref[3] = {255.0, 255.0, 255.0};
  int32_t count[3] = {0, 0, 0};
};

// HSL test of one pixel: light (L > 0.7), weakly saturated (S < 0.3) and not
// in the hue bands 0.01..0.04, 0.35..0.5, 0.57..0.59 (bounds inside).
bool WhiteBalanceAccepts(uint8_t r, uint8_t g, uint8_t b);

// Averages the accepted pixels of width x height pixels (rows[y] points at
// row y's first pixel); a channel with no accepted pixel keeps 255.
TLMWhiteReference WhiteBalanceEstimate(const uint8_t* const* rows, int32_t width, int32_t height);

// table[ch][v] = clamp(trunc(v * 255 / ref[ch]), 0, 255).
void WhiteBalanceTables(const TLMWhiteReference& white, uint8_t table[3][256]);

// The same on lm48RGB rows (red, green, blue words): the test on levels of
// 0..65535; ref and count in that order.
bool WhiteBalanceAccepts16(uint16_t r, uint16_t g, uint16_t b);
TLMWhiteReference WhiteBalanceEstimate16(const uint8_t* const* rows, int32_t width, int32_t height);
// Each word v becomes min(trunc(v * 65535 / ref[ch]), 65535).
void WhiteBalanceApply16(uint8_t* const* rows, int32_t width, int32_t height,
                         const TLMWhiteReference& white,
                         const std::function<void(int64_t rowsDone)>& onRowsDone = {});

// Maps every byte through its channel's table, in place. onRowsDone, when
// given, is called on the calling thread with the non-decreasing number of
// finished rows, ending with height.
void WhiteBalanceApply(uint8_t* const* rows, int32_t width, int32_t height,
                       const uint8_t table[3][256],
                       const std::function<void(int64_t rowsDone)>& onRowsDone = {});
