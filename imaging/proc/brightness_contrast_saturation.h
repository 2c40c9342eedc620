// Brightness, contrast and saturation of an lm24RGB (or lm48RGB) picture in one pass:
// saturation on the pixel as read, then one curve applying brightness and
// then contrast. All floating point goes into per-call tables; the pixel
// work is integer only.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/proc/lmimageview.h"

struct TLMBCSTables {
  uint8_t contrast[256];  // level after contrast
  uint8_t combined[256];  // level after brightness, then contrast
  int32_t steps[256];     // floor((k + 1) * S / 256)
  int32_t base[768];      // grey level of a channel sum minus its step
};

TLMBCSTables LMBuildBCSTables(int32_t Brightness, int32_t Contrast, int32_t Saturation);

// The combined curve of the same settings on 16-bit levels (65 536
// entries): the brightness index floored at 8-bit levels as there and
// linear between them, contrast by its formula on words (pivot 170 * 257).
std::vector<uint32_t> LMBuildBCSCurve16(int32_t Brightness, int32_t Contrast);

// One row of `width` lm24RGB pixels, in place.
void LMAdjustBCSRow(const TLMBCSTables& t, uint8_t* row, int32_t width);

// The whole picture (lm24RGB), rows in parallel bands.
void LMAdjustBrightnessContrastSaturation(const TLMImageView& img, int32_t Brightness,
                                          int32_t Contrast, int32_t Saturation,
                                          const TLMUnitsDone& onRowsDone = {});

// The same on an lm48RGB picture (red, green, blue words), at 16-bit
// precision: the grey and the saturation steps floored at 8-bit levels as
// there and linear between them (v x 257 gives 257 times the 8-bit index),
// then the combined curve of LMBuildBCSCurve16.
void LMAdjustBrightnessContrastSaturation16(const TLMImageView& img, int32_t Brightness,
                                            int32_t Contrast, int32_t Saturation,
                                            const TLMUnitsDone& onRowsDone = {});
