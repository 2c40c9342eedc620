// Gamma correction: a power curve applied through a lookup table to the
// selected colour channels (8-bit for lm24RGB/lm32RGB, 16-bit for lm48RGB).
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmimageview.h"

// M + 1 entries (M = 255 or 65535): clamp(round(M * (i / M)^(1 / Gamma))).
// Gamma 0 gives all 0; a negative Gamma gives 0 for level 0, M for the rest.
std::vector<uint16_t> LMBuildGammaTable(double Gamma, int32_t M);
// Entries first .. last - 1 of the same table.
std::vector<uint16_t> LMBuildGammaTablePart(double Gamma, int32_t M, int64_t first, int64_t last);

// base^e, by repeated multiplication when e is whole (so e = 1 is exact).
double LMGammaPower(double base, double e);

// n words at p through a table of 32-bit entries (65 536 of them for
// 16-bit samples), by the widest path the vector level allows.
void LMMapWords(uint16_t* p, int64_t n, const uint32_t* lut);

// Maps the selected channels of every pixel; `format` is lm24RGB, lm32RGB
// or lm48RGB (other formats change nothing).
void LMGammaCorrect(const TLMImageView& img, TLMPixelFormat format, double Gamma,
                    TLMChannels Channel, const TLMUnitsDone& onRowsDone = {});
