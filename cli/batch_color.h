// quillon-batch --to-srgb: a picture's colours converted from its embedded
// profile to sRGB right after reading, and the sRGB profile put in the
// profile's place, so that every writer embeds it.
#pragma once

#include <string>

class TLMBitmap;
class TIOParams;

// Converts `picture` (lm24RGB, lm32RGB, lm48RGB) from its profile (its own,
// else the one the read put into params) to sRGB and replaces the profile
// with the sRGB one. A picture without a profile is taken as sRGB and left
// alone; one whose colours a reader already brought to sRGB (a profile
// applied on reading, a CMYK file read as RGB) only gets the sRGB profile.
// Returns "" or why the colours were left as they are.
std::string BatchToSRGB(TLMBitmap& picture, TIOParams& params);
