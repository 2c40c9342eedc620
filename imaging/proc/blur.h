// Gaussian blur of an lm8g or lm24RGB picture (or lm16g, lm48RGB): separable, in place, rows
// first and then columns, with one kernel of fixed-point weights (16
// fraction bits, at most 201 taps) and the edge pixels repeated beyond the
// border. The sums are exact integers, so the result does not depend on how
// the work is split or vectorised.
#pragma once

#include <cstdint>

#include "imaging/proc/lmimageview.h"

struct TLMBlurKernel {
  int32_t radius = 1;         // taps -radius..radius are used
  int32_t weights[201] = {};  // W[i] at weights[i + 100]
  int32_t W(int32_t i) const { return weights[i + 100]; }
};

// Weights for the standard deviation `sigma` (in pixels).
TLMBlurKernel LMBuildBlurKernel(double sigma);

// One channel of n samples, src and dst apart by `step` bytes (no overlap):
// the reference convolution the fast passes must match.
void LMBlurLineReference(const TLMBlurKernel& k, const uint8_t* src, uint8_t* dst, int32_t n,
                         int32_t step);

// Blurs the picture (channels 1 for lm8g, 3 for lm24RGB) when radius > 0.
// onUnitsDone counts the rows of the first pass, then the columns of the
// second (height + width units in all).
void LMBlur(const TLMImageView& img, int32_t channels, double radius,
            const TLMUnitsDone& onUnitsDone = {});

// The same kernel on 16-bit samples (channels 1 for lm16g, 3 for lm48RGB):
// each output (32768 + sum of weight x sample) >> 16, rows then columns,
// the edge pixels repeated.
void LMBlur16(const TLMImageView& img, int32_t channels, double radius,
              const TLMUnitsDone& onUnitsDone = {});
