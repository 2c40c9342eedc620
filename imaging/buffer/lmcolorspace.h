// Colour-space conversions between 24-bit RGB and the CMYK and CIELab pixel
// formats, and the gray level of a colour, shared by conversion, rendering
// and the pixel accessors.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmtypes.h"

// Naive device CMYK: r = (255 - c) * (255 - k) / 255, and its inverse.
TRGB LMCMYKToRGB(TCMYK c);
TCMYK LMRGBToCMYK(TRGB c);
// sRGB (D65) to CIE L*a*b*: l = L* * 255 / 100, a and b = a*, b* clamped to
// -128..127; and back, clamped to the RGB cube.
TCIELab LMRGBToCIELab(TRGB c);
TRGB LMCIELabToRGB(TCIELab c);
// Gray level with the global colour-to-gray coefficients (percent), 0..255.
uint8_t LMRGBToGray(TRGB c);
