// The filtered resampling kernels: separable two-pass convolution (also used
// for the linear and cubic interpolations) and the black/white detail
// projection. Source and destination share one format of lm8g, lm16g,
// lm24RGB, lm32RGB and lm48RGB; D is allocated at the target size.
//
// Destination rows are split over LMParallelRows; each is computed from its
// own source rows with fixed integer weights, so results are the same for
// any thread count.
#pragma once

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmprocsettings.h"

void ResampleFilteredRows(const TLMBitmap* S, TLMBitmap* D, TResampleFilter filter, void* Sender,
                          const TLMProgressEvent& handler);

// Each destination pixel takes, per channel, the minimum (black detail on
// white, blackOnWhite) or the maximum of the source pixels it covers.
void ResampleProject(const TLMBitmap* S, TLMBitmap* D, bool blackOnWhite, void* Sender,
                     const TLMProgressEvent& handler);

// The filter function of a convolution filter and its support radius (in
// source pixels at scale 1). widen: the support grows with the reduction
// factor when shrinking (area-aware filters); the interpolations (fast
// linear, bilinear, bicubic) sample without widening.
struct TLMResampleKernel {
  double (*Fn)(double x);
  double Support;
  bool Widen;
};
TLMResampleKernel LMResampleKernel(TResampleFilter filter);
