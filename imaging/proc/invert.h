// Invert: every colour sample becomes its complement (255 - v, or 65535 - v
// for 16-bit samples). The worked example of docs/ARCHITECTURE.md: a kernel
// over rows plus its row in the operation table, nothing else.
#pragma once

#include <cstdint>

#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"

// Complements the bytes of the pixels x1..x2 - 1 of rows y1..y2 - 1 (every
// byte of a pixel of bytesPerPixel bytes: lm8g, lm24RGB, lm48RGB).
void LMInvert(const TLMImageView& img, int32_t bytesPerPixel, int32_t x1, int32_t y1, int32_t x2,
              int32_t y2, const TLMUnitsDone& onRowsDone = {});

// The table row's call: the kernel inside the frame of the "invert" row.
void LMInvertOperation(TLumoraProc& proc, const TLMOpArgs& args);
