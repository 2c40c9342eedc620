// Colour balance of an lm24RGB (or lm48RGB) picture: scaling by the colour of a light
// source of a given temperature, and a hue rotation that keeps luma.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmimageview.h"

// Gains (255 = 1) of the light source for `temperature` kelvin; values are
// cut to 1000..40000 K and down to the hundred.
struct TLMTemperatureGain {
  uint8_t r, g, b;
};
TLMTemperatureGain LMTemperatureGain(int32_t temperature);

// Scales the pixels of columns x1..x2-1 and rows y1..y2-1 (clipped to the
// picture) through the light source's tables.
void LMAdjustTemperature(const TLMImageView& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t temperature, const TLMUnitsDone& onRowsDone = {});
// The same on an lm48RGB picture (red, green, blue words): v * gain / 255
// on 0..65535.
void LMAdjustTemperature16(const TLMImageView& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t temperature, const TLMUnitsDone& onRowsDone = {});

// The rotation factors of an angle in degrees, held in single precision.
struct TLMTintFactors {
  float C;
  float S;
};
TLMTintFactors LMTintFactors(int32_t Amount);

// Colours that the tint leaves alone: every pixel whose blue, green and red
// each lie in lo..hi (inclusive).
struct TLMTintProtection {
  TRGB lo;
  TRGB hi;
};

// The new colour of one pixel.
TRGB LMTintPixel(TRGB p, const TLMTintFactors& f);

// The new colour of one lm48RGB pixel: the same differences, rotation and
// roundings on 0..65535.
TRGB48 LMTintPixel16(TRGB48 p, const TLMTintFactors& f);

// How the pixels are computed; every path gives the same bytes. Auto picks
// the fastest this processor has; the others are for tests.
enum class TLMTintPath { Auto, Pixel, Table, Vector };

// Every pixel of the picture; `protect` may be null.
void LMAdjustTint(const TLMImageView& img, int32_t Amount, const TLMTintProtection* protect,
                  const TLMUnitsDone& onRowsDone = {}, TLMTintPath path = TLMTintPath::Auto);

// Every pixel of an lm48RGB picture; a pixel is protected when the high
// bytes of its words lie in the range.
void LMAdjustTint16(const TLMImageView& img, int32_t Amount, const TLMTintProtection* protect,
                    const TLMUnitsDone& onRowsDone = {});
