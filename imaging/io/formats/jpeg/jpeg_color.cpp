/*
 * Converts rows of 8-bit pixels between CMYK, embedded RGB profiles and the B,G,R order of the
 * bitmaps. The row functions pick a Little CMS transform or a plain formula for each call. The
 * CMYK transforms and the Adobe RGB profile are built on first use under a once flag and then
 * shared by all threads. TLMProfileTransform instead owns one transform per object and releases it
 * on destruction.
 */
#include "imaging/io/formats/jpeg/jpeg_color.h"

#include <lcms2.h>

#include <algorithm>
#include <mutex>

#include "imaging/buffer/lmcolorspace.h"
#include "imaging/io/lmcolormanage.h"

namespace {

// Where Debian's packages put CMYK profiles (ghostscript's default first).
const char* const kCMYKProfilePaths[] = {
    "/usr/share/color/icc/ghostscript/default_cmyk.icc",
    "/usr/share/color/icc/ghostscript/ps_cmyk.icc",
};

// Both handles are set or both are null, so the two directions use the same method.
struct CMYKTransforms {
  cmsHTRANSFORM toBGR = nullptr;
  cmsHTRANSFORM toCMYK = nullptr;
};

// The search runs once. If it finds nothing the handles stay null for the rest of the program, and
// a profile installed later is not noticed.
const CMYKTransforms& Transforms() {
  static CMYKTransforms t;
  static std::once_flag once;
  std::call_once(once, [] {
    cmsHPROFILE cmyk = nullptr;
    for (const char* p : kCMYKProfilePaths) {
      cmyk = cmsOpenProfileFromFile(p, "r");
      // A file that opens but does not hold CMYK is closed and the next path is tried.
      if (cmyk && cmsGetColorSpace(cmyk) == cmsSigCmykData) break;
      if (cmyk) cmsCloseProfile(cmyk);
      cmyk = nullptr;
    }
    if (!cmyk) return;
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // No cache: the transforms are shared by every thread.
    t.toBGR = cmsCreateTransform(cmyk, TYPE_CMYK_8_REV, srgb, TYPE_BGR_8, INTENT_PERCEPTUAL,
                                 cmsFLAGS_NOCACHE);
    t.toCMYK = cmsCreateTransform(srgb, TYPE_BGR_8, cmyk, TYPE_CMYK_8_REV, INTENT_PERCEPTUAL,
                                  cmsFLAGS_NOCACHE);
    // If one direction fails the other is discarded, so a picture is not read through the profile
    // and written by formula.
    if (!t.toBGR || !t.toCMYK) {
      if (t.toBGR) cmsDeleteTransform(t.toBGR);
      if (t.toCMYK) cmsDeleteTransform(t.toCMYK);
      t = CMYKTransforms{};
    }
    // Finished transforms no longer need the profiles they were made from.
    cmsCloseProfile(srgb);
    cmsCloseProfile(cmyk);
  });
  return t;
}

}  // namespace

bool LMCMYKProfileAvailable() { return Transforms().toBGR != nullptr; }

void LMCMYKToBGRFormula(const uint8_t* s, uint8_t* d, int32_t width) {
  // The buffer's own CMYK conversion (as a CMYK TIFF or a CMYK picture in
  // memory gets), on the inverted samples, so that a CMYK file shows the
  // same colours whatever its format.
  for (int32_t x = 0; x < width; ++x, s += 4, d += 3) {
    const TRGB c = LMCMYKToRGB(
        TCMYK{uint8_t(255 - s[0]), uint8_t(255 - s[1]), uint8_t(255 - s[2]), uint8_t(255 - s[3])});
    d[0] = c.b, d[1] = c.g, d[2] = c.r;
  }
}

// Integer division rounds down: R,G,B = 200,100,50 gives K = 200 and C,M,Y = 255,127,63. Black is
// handled apart because K would be a zero divisor.
void LMBGRToCMYKFormula(const uint8_t* s, uint8_t* d, int32_t width) {
  for (int32_t x = 0; x < width; ++x, s += 3, d += 4) {
    const uint32_t b = s[0], g = s[1], r = s[2];
    const uint32_t k = std::max({r, g, b});
    if (k == 0) {
      d[0] = d[1] = d[2] = 255;
      d[3] = 0;
    } else {
      d[0] = static_cast<uint8_t>(r * 255 / k);
      d[1] = static_cast<uint8_t>(g * 255 / k);
      d[2] = static_cast<uint8_t>(b * 255 / k);
      d[3] = static_cast<uint8_t>(k);
    }
  }
}

void LMCMYKToBGRRow(const uint8_t* cmyk, uint8_t* bgr, int32_t width, bool useProfile) {
  // Without useProfile the search is not started at all. The reference then binds to a temporary
  // holding two null handles, which lives until the function returns.
  const CMYKTransforms& t = useProfile ? Transforms() : CMYKTransforms{};
  if (t.toBGR && width > 0)
    cmsDoTransform(t.toBGR, cmyk, bgr, static_cast<cmsUInt32Number>(width));
  else
    LMCMYKToBGRFormula(cmyk, bgr, width);
}

void LMBGRToCMYKRow(const uint8_t* bgr, uint8_t* cmyk, int32_t width, bool useProfile) {
  const CMYKTransforms& t = useProfile ? Transforms() : CMYKTransforms{};
  if (t.toCMYK && width > 0)
    cmsDoTransform(t.toCMYK, bgr, cmyk, static_cast<cmsUInt32Number>(width));
  else
    LMBGRToCMYKFormula(bgr, cmyk, width);
}

const std::vector<uint8_t>& LMAdobeRGBProfile() {
  static std::vector<uint8_t> bytes;
  static std::once_flag once;
  std::call_once(once, [] {
    // D65 white, the 1998 primaries, gamma 563/256.
    cmsCIExyY white = {0.3127, 0.3290, 1.0};
    cmsCIExyYTRIPLE primaries = {
        {0.6400, 0.3300, 1.0}, {0.2100, 0.7100, 1.0}, {0.1500, 0.0600, 1.0}};
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 563.0 / 256.0);
    // One curve serves all three channels, so it is freed once.
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE p = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    bytes = LMSaveNamedProfile(p, "Adobe RGB (1998) compatible");
  });
  return bytes;
}

// An empty, unreadable or non-RGB profile leaves fTransform null, which Valid() reports; nothing
// is thrown here.
TLMProfileTransform::TLMProfileTransform(const std::vector<uint8_t>& profile, bool inputIsBGR) {
  if (profile.empty()) return;
  cmsHPROFILE in =
      cmsOpenProfileFromMem(profile.data(), static_cast<cmsUInt32Number>(profile.size()));
  if (!in) return;
  if (cmsGetColorSpace(in) == cmsSigRgbData) {
    cmsHPROFILE srgb = cmsCreate_sRGBProfile();
    // Output is blue first whichever order the input has.
    fTransform = cmsCreateTransform(in, inputIsBGR ? TYPE_BGR_8 : TYPE_RGB_8, srgb, TYPE_BGR_8,
                                    INTENT_PERCEPTUAL, cmsFLAGS_NOCACHE);
    cmsCloseProfile(srgb);
  }
  cmsCloseProfile(in);
}

TLMProfileTransform::~TLMProfileTransform() {
  if (fTransform) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fTransform));
}

// Does nothing without a transform, leaving bgr as it was, so callers must check Valid() first.
// Both rows hold 3 bytes per pixel.
void TLMProfileTransform::Apply(const uint8_t* src, uint8_t* bgr, int32_t width) const {
  if (fTransform && width > 0)
    cmsDoTransform(static_cast<cmsHTRANSFORM>(fTransform), src, bgr,
                   static_cast<cmsUInt32Number>(width));
}
