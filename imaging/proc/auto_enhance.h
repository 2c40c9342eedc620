// Automatic tone and colour enhancement of 24-bit pictures (blue, green, red
// bytes) and 48-bit ones: the luminance is adapted twice to its local level (recursive
// Gaussian smoothing, sigma 3 then 1.5), the colour is put back onto the
// adapted luminance through two gamma curves, and the saturation is scaled.
//
// The picture is worked on as if it had 8 black columns on its left and 8
// black rows below it (the margin); the margin is never materialised.
// Floating point: filter states and per-pixel arithmetic in double, every
// stored working value rounded to float, the two level sums accumulated
// pixel by pixel in row order. Results do not depend on the thread count.
#pragma once

#include <cstdint>
#include <functional>

#include "imaging/proc/auto_enhance_sum.h"

// The passes of one enhancement, in the order their progress is reported.
// The upward halves of the vertical passes report one row less (their last
// row comes from the boundary condition).
enum TLMAutoEnhancePass : uint8_t {
  aepLuminance,
  aepHorizontal1,
  aepVertical1Down,
  aepVertical1Up,
  aepAdapt1,
  aepHorizontal2,
  aepVertical2Down,
  aepVertical2Up,
  aepAdapt2,
  aepColour,
  aepSaturation
};
inline constexpr int kLMAutoEnhancePassCount = 11;
inline constexpr int32_t kLMAutoEnhanceMargin = 8;

// Rows pass `pass` reports for a picture of `height` rows (margin included).
int64_t AutoEnhancePassRows(int32_t height, int pass);
// All rows of all passes: the unit count AutoEnhance3Kernel reports against.
int64_t AutoEnhanceUnitCount(int32_t height);
// Row number r of the i-th row pass `pass` reports (upward halves count down).
int64_t AutoEnhancePassRow(int32_t height, int pass, int64_t i);

// curve[i] = round(255 * (i/255)^(1/g)) clamped to 0..255 (ties to even).
void AutoEnhanceCurve(double g, uint8_t curve[256]);

// Coefficients of the third-order recursive Gaussian for one sigma, with the
// right-hand boundary matrix; the backward coefficients equal the forward.
struct TLMRecursiveGaussian {
  double a1 = 0, a2 = 0, a3 = 0, B = 0;
  double M[3][3] = {};
  static TLMRecursiveGaussian ForSigma(double sigma);
};

// Scales the saturation of one row of BGR pixels by percent/100 (100 keeps
// the colours, 0 makes them grey); ties round to even.
void LMScaleSaturationRow(uint8_t* row, int32_t width, int32_t percent);

// Enhances width x height pixels in place; rows[y] points at row y's first
// pixel. Throws ELMException("Invalid Gamma value") when gamma is not above
// 0, before any pixel changes. onUnits, when given, is called on the calling
// thread with the non-decreasing number of rows of all passes finished so far
// (see AutoEnhancePassRows), ending with AutoEnhanceUnitCount(height).
void AutoEnhance3Kernel(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                        int32_t saturation,
                        const std::function<void(int64_t unitsDone)>& onUnits = {});

// The same on lm48RGB rows (red, green, blue words): the adapted luminance
// from the picture rounded to bytes, then the colour step on the words (the
// encoding and output curves by their formulas, not rounded to bytes, and
// the saturation on 0..65535), so that smooth 16-bit tones keep their
// levels.
void AutoEnhance3Kernel16(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                          int32_t saturation,
                          const std::function<void(int64_t unitsDone)>& onUnits = {});
