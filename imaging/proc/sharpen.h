// Sharpen (or soften): pushes each colour channel away from the mean of its
// neighbourhood, a square window without the pixel's own row and column.
#pragma once

#include <cstdint>

#include "imaging/proc/lmimageview.h"

// Reads `src`, writes the computed pixels of columns x1..x2-1 and rows
// y1..y2-1 (clipped to the picture) into `dst`, which has src's size and
// holds a copy of it. bytesPerPixel is 3 (lm24RGB), 4 (lm32RGB; only the
// first three bytes of a pixel are computed) or 6 (lm48RGB words, the same
// formula on 0..65535). Means are taken over the whole
// picture, so pixels outside the rectangle count near its border.
void LMSharpen(const TLMImageView& src, const TLMImageView& dst, int32_t bytesPerPixel, int32_t x1,
               int32_t y1, int32_t x2, int32_t y2, int32_t Intensity, int32_t Neighbourhood,
               const TLMUnitsDone& onRowsDone = {});

// The same computed in place on `img`, without a copy of the whole picture:
// bands keep the few rows they need as they were. False (and nothing done)
// for windows too wide for that; LMSharpen with a copy serves those.
bool LMSharpenInPlace(const TLMImageView& img, int32_t bytesPerPixel, int32_t x1, int32_t y1,
                      int32_t x2, int32_t y2, int32_t Intensity, int32_t Neighbourhood,
                      const TLMUnitsDone& onRowsDone = {});
