// Brightness, contrast and saturation of an lm24RGB picture in one pass:
// saturation on the pixel as read, then one curve applying brightness and
// then contrast. All floating point goes into per-call tables; the pixel
// work is integer only.
#pragma once

#include <cstdint>

#include "imaging/proc/lmimageview.h"

struct TLMBCSTables {
  uint8_t contrast[256];  // level after contrast
  uint8_t combined[256];  // level after brightness, then contrast
  int32_t steps[256];     // floor((k + 1) * S / 256)
  int32_t base[768];      // grey level of a channel sum minus its step
};

TLMBCSTables LMBuildBCSTables(int32_t Brightness, int32_t Contrast, int32_t Saturation);

// One row of `width` lm24RGB pixels, in place.
void LMAdjustBCSRow(const TLMBCSTables& t, uint8_t* row, int32_t width);

// The whole picture (lm24RGB), rows in parallel bands.
void LMAdjustBrightnessContrastSaturation(const TLMImageView& img, int32_t Brightness,
                                          int32_t Contrast, int32_t Saturation,
                                          const TLMUnitsDone& onRowsDone = {});
