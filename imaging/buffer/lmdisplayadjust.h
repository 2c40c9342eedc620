// The arithmetic of the display-time adjustments (channel offsets, contrast
// and display range), shared by the renderer and by FixChannelOffset /
// FixContrast so that a baked picture looks as it rendered.
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/buffer/lmtypes.h"

// Contrast factor f: c >= 0: c / 10 + 1; c < 0: 1 - sqrt(-c) / 10.
inline double LMContrastFactor(int32_t c) {
  return c >= 0 ? c / 10.0 + 1 : 1 - std::sqrt(-static_cast<double>(c)) / 10;
}
// Its fixed-point form for 8-bit samples: trunc(f * 65536).
inline int32_t LMContrastFactor8(int32_t c) { return TruncToInt(LMContrastFactor(c) * 65536); }

// clamp(((v + o - 128) * F) div 65536 + 128), div toward zero.
inline uint8_t LMAdjustSample8(int32_t v, int32_t o, int32_t F) {
  int64_t t = (int64_t(v) + o - 128) * F / 65536 + 128;
  return static_cast<uint8_t>(t < 0 ? 0 : (t > 255 ? 255 : t));
}

// 16-bit sample to a displayed byte: clamp(trunc((s + o - 32768) * f +
// 32768) shr 8); a value negative before the shift shows as 0.
inline uint8_t LMAdjustSample16To8(int32_t s, int32_t o, double f) {
  int64_t t = TruncToInt64((static_cast<double>(s) + o - 32768) * f + 32768);
  if (t < 0) return 0;
  t >>= 8;
  return static_cast<uint8_t>(t > 255 ? 255 : t);
}

// Display range (black B, white W, W != B): 0 at or below m - d/2, 255 above
// m + d/2, else floor(((x - m) / d + 0.5) * 255 + 0.5).
inline uint8_t LMDisplayRange(double x, double black, double white) {
  double d = white - black, m = (white + black) / 2;
  if (x <= m - d / 2) return 0;
  if (x > m + d / 2) return 255;
  return ClampByte(TruncToInt(std::floor(((x - m) / d + 0.5) * 255 + 0.5)));
}
