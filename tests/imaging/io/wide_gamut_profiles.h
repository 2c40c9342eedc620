// Synthetic ICC profiles for the colour tests, built with Little CMS: a
// wide-gamut RGB space (Display P3 primaries, D65, gamma 2.2), a second one
// standing in for a display (Adobe RGB primaries, gamma 1.8), a grey space,
// and Little CMS's own transform of pixels between two profiles, which the
// program's conversions are compared with.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <vector>

namespace testprofiles {

inline std::vector<uint8_t> Save(cmsHPROFILE p) {
  std::vector<uint8_t> bytes;
  cmsUInt32Number n = 0;
  if (p && cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
    bytes.resize(n);
    if (!cmsSaveProfileToMem(p, bytes.data(), &n)) bytes.clear();
  }
  if (p) cmsCloseProfile(p);
  return bytes;
}

inline std::vector<uint8_t> RGB(const cmsCIExyYTRIPLE& primaries, double gamma) {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  cmsToneCurve* g = cmsBuildGamma(nullptr, gamma);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE p = cmsCreateRGBProfile(&d65, &primaries, curves);
  cmsFreeToneCurve(g);
  return Save(p);
}

inline const std::vector<uint8_t>& DisplayP3() {
  static const std::vector<uint8_t> p =
      RGB({{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}, 2.2);
  return p;
}

inline const std::vector<uint8_t>& AdobeDisplay() {
  static const std::vector<uint8_t> p =
      RGB({{0.640, 0.330, 1.0}, {0.210, 0.710, 1.0}, {0.150, 0.060, 1.0}}, 1.8);
  return p;
}

inline const std::vector<uint8_t>& Gray() {
  static const std::vector<uint8_t> p = [] {
    cmsToneCurve* g = cmsBuildGamma(nullptr, 1.0);
    cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), g);
    cmsFreeToneCurve(g);
    return Save(h);
  }();
  return p;
}

// n pixels through Little CMS from `from` to `to` (empty: sRGB), perceptual.
inline std::vector<uint8_t> Reference(const std::vector<uint8_t>& from,
                                      const std::vector<uint8_t>& to, const void* pixels, size_t n,
                                      cmsUInt32Number inFormat, cmsUInt32Number outFormat,
                                      size_t outBytesPerPixel) {
  cmsHPROFILE a = cmsOpenProfileFromMem(from.data(), cmsUInt32Number(from.size()));
  cmsHPROFILE b = to.empty() ? cmsCreate_sRGBProfile()
                             : cmsOpenProfileFromMem(to.data(), cmsUInt32Number(to.size()));
  cmsHTRANSFORM t = cmsCreateTransform(a, inFormat, b, outFormat, INTENT_PERCEPTUAL, 0);
  std::vector<uint8_t> out(n * outBytesPerPixel);
  if (t) cmsDoTransform(t, pixels, out.data(), cmsUInt32Number(n));
  if (t) cmsDeleteTransform(t);
  cmsCloseProfile(a);
  cmsCloseProfile(b);
  return out;
}

}  // namespace testprofiles
