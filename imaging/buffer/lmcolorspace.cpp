/*
 * Converts single pixels between 24-bit RGB and CMYK or CIELab, and reduces a colour to one gray
 * level. The Lab path decodes bytes to linear light, goes through XYZ relative to a D65 white and
 * then to Lab; the way back inverts these steps and applies the sRGB curve again. CMYK stays in
 * rounded integer arithmetic. The only state is a table built on first use and the gray
 * coefficients read from the global settings.
 */
#include "imaging/buffer/lmcolorspace.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "imaging/buffer/lmsettings.h"

namespace {
constexpr double kXn = 0.95047, kYn = 1.0, kZn = 1.08883;
constexpr double kDelta = 6.0 / 29.0;

// Built once on the first call. Initialisation of a local static is thread-safe, which matters
// because conversion bands call this in parallel.
const std::array<double, 256>& LinearTable() {
  static const std::array<double, 256> t = [] {
    std::array<double, 256> a{};
    for (int i = 0; i < 256; ++i) {
      double v = i / 255.0;
      a[i] = v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    }
    return a;
  }();
  return t;
}

// The straight part near zero replaces the cube root where its slope grows without bound; the two
// meet at (6/29)^3, about 0.008856.
double LabF(double t) {
  return t > kDelta * kDelta * kDelta ? std::cbrt(t) : t / (3 * kDelta * kDelta) + 4.0 / 29.0;
}

double LabFInv(double t) { return t > kDelta ? t * t * t : 3 * kDelta * kDelta * (t - 4.0 / 29.0); }

uint8_t ToByteGamma(double v) {
  // Negative results from colours outside the RGB cube end here, and so does a NaN.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  double g = v <= 0.0031308 ? 12.92 * v : 1.055 * std::pow(v, 1 / 2.4) - 0.055;
  return ClampByte(RoundToInt(g * 255));
}

uint8_t Mul255(int a, int b) { return static_cast<uint8_t>((a * b + 127) / 255); }
}  // namespace

TRGB LMCMYKToRGB(TCMYK c) {
  int k = 255 - c.k;
  // TRGB is initialised blue first, so yellow comes first and cyan last.
  return TRGB{Mul255(255 - c.y, k), Mul255(255 - c.m, k), Mul255(255 - c.c, k)};
}

TCMYK LMRGBToCMYK(TRGB c) {
  int mx = std::max({static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b)});
  int k = 255 - mx;
  // Black returns before part, which divides by mx.
  if (mx == 0) return TCMYK{0, 0, 0, 255};
  auto part = [mx](int v) { return static_cast<uint8_t>(((mx - v) * 255 + mx / 2) / mx); };
  return TCMYK{part(c.r), part(c.g), part(c.b), static_cast<uint8_t>(k)};
}

TCIELab LMRGBToCIELab(TRGB c) {
  const auto& lin = LinearTable();
  double r = lin[c.r], g = lin[c.g], b = lin[c.b];
  double x = 0.4124564 * r + 0.3575761 * g + 0.1804375 * b;
  double y = 0.2126729 * r + 0.7151522 * g + 0.0721750 * b;
  double z = 0.0193339 * r + 0.1191920 * g + 0.9503041 * b;
  double fx = LabF(x / kXn), fy = LabF(y / kYn), fz = LabF(z / kZn);
  double L = 116 * fy - 16, A = 500 * (fx - fy), B = 200 * (fy - fz);
  auto s8 = [](double v) {
    int i = RoundToInt(v);
    // Limited before the cast, since 130 would otherwise wrap to -126.
    return static_cast<int8_t>(i < -128 ? -128 : (i > 127 ? 127 : i));
  };
  return TCIELab{ClampByte(RoundToInt(L * 255 / 100)), s8(A), s8(B)};
}

TRGB LMCIELabToRGB(TCIELab c) {
  double L = c.l * 100.0 / 255.0;
  double fy = (L + 16) / 116, fx = fy + c.a / 500.0, fz = fy - c.b / 200.0;
  double x = kXn * LabFInv(fx), y = kYn * LabFInv(fy), z = kZn * LabFInv(fz);
  double r = 3.2404542 * x - 1.5371385 * y - 0.4985314 * z;
  double g = -0.9692660 * x + 1.8760108 * y + 0.0415560 * z;
  double b = 0.0556434 * x - 0.2040259 * y + 1.0572252 * z;
  return TRGB{ToByteGamma(b), ToByteGamma(g), ToByteGamma(r)};
}

uint8_t LMRGBToGray(TRGB c) {
  const TLMGlobalSettings& s = LMGlobalSettings();
  int v = (s.RedToGrayCoef * c.r + s.GreenToGrayCoef * c.g + s.BlueToGrayCoef * c.b) / 100;
  return ClampByte(v);
}
