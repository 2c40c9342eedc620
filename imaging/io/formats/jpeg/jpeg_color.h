// Colour conversions of the JPEG codec, on Little CMS 2: CMYK rows to and
// from B,G,R (through a CMYK profile when the system has one, else by the
// plain formulas), the Adobe RGB (1998) profile for files whose EXIF asks
// for it, and transforms from an embedded profile to sRGB.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

// True when a CMYK profile was found and its transforms could be built.
// Looked up once; the transforms live for the life of the program.
bool LMCMYKProfileAvailable();

// CMYK as the library delivers it (Adobe convention: 255 = no ink) to
// B,G,R. With useProfile and a profile available the colours go through the
// profile, otherwise by the buffer's formula (LMCMYKToRGB of lmcolorspace.h
// on the inverted samples: R = round(K*C/255), ...), the one CMYK TIFFs get.
void LMCMYKToBGRRow(const uint8_t* cmyk, uint8_t* bgr, int32_t width, bool useProfile);
// B,G,R to CMYK as written to a file (255 = no ink). Without the profile:
// K = max(R,G,B); K = 0 gives C = M = Y = 255, K = 0; else C = R*255/K,
// M = G*255/K, Y = B*255/K and the fourth byte is K.
void LMBGRToCMYKRow(const uint8_t* bgr, uint8_t* cmyk, int32_t width, bool useProfile);

// The formulas alone (the fallback, exposed for tests and benchmarks).
void LMCMYKToBGRFormula(const uint8_t* cmyk, uint8_t* bgr, int32_t width);
void LMBGRToCMYKFormula(const uint8_t* bgr, uint8_t* cmyk, int32_t width);

// An ICC profile equivalent to Adobe RGB (1998), built once.
const std::vector<uint8_t>& LMAdobeRGBProfile();

// Converts rows through an embedded profile to sRGB B,G,R. Built only for
// RGB profiles; Valid() is false for anything it cannot use.
class TLMProfileTransform {
 public:
  // inputIsBGR: the rows hold blue first (else red first).
  TLMProfileTransform(const std::vector<uint8_t>& profile, bool inputIsBGR);
  ~TLMProfileTransform();
  TLMProfileTransform(const TLMProfileTransform&) = delete;
  TLMProfileTransform& operator=(const TLMProfileTransform&) = delete;
  bool Valid() const { return fTransform != nullptr; }
  void Apply(const uint8_t* src, uint8_t* bgr, int32_t width) const;

 private:
  void* fTransform = nullptr;
};
