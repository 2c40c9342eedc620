// Basic value types of the imaging layer: pixel formats, pixel records,
// colours as pixels, the layer's exception and the float-to-integer
// conversions every kernel uses. Colours themselves and the small bit sets
// come from the platform layer.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>

#include "platform/lmcolor.h"
#include "platform/lmset.h"

// ---------------------------------------------------------------------------
// Pixel formats.
enum TLMPixelFormat : uint8_t {
  lmNull,
  lm1g,
  lm8p,
  lm8g,
  lm16g,
  lm24RGB,
  lm32f,
  lmCMYK,
  lm48RGB,
  lmCIELab,
  lm32RGB
};
using TLMPixelFormats = TLMSet<TLMPixelFormat, uint16_t>;

inline constexpr int kLMPixelFormatCount = 11;
// Indexed by (format & 0x7F); formats past the table have 0 bits.
inline constexpr int32_t LMBitsPerPixel(TLMPixelFormat f) {
  constexpr int32_t t[kLMPixelFormatCount] = {0, 1, 8, 8, 16, 24, 32, 32, 48, 24, 32};
  unsigned i = static_cast<unsigned>(f) & 0x7F;
  return i < kLMPixelFormatCount ? t[i] : 0;
}
inline constexpr int32_t LMChannelsPerPixel(TLMPixelFormat f) {
  constexpr int32_t t[kLMPixelFormatCount] = {0, 1, 1, 1, 1, 3, 1, 4, 3, 3, 4};
  unsigned i = static_cast<unsigned>(f) & 0x7F;
  return i < kLMPixelFormatCount ? t[i] : 0;
}

// ---------------------------------------------------------------------------
// Pixel records, packed, in memory order.
#pragma pack(push, 1)
struct TRGB {
  uint8_t b, g, r;
  constexpr bool operator==(const TRGB&) const = default;
};
struct TRGB48 {
  uint16_t r, g, b;
  constexpr bool operator==(const TRGB48&) const = default;
};
struct TRGBA {
  uint8_t b, g, r, a;
  constexpr bool operator==(const TRGBA&) const = default;
};
struct TCMYK {
  uint8_t c, m, y, k;
  constexpr bool operator==(const TCMYK&) const = default;
};
struct TCIELab {
  uint8_t l;
  int8_t a;
  int8_t b;
  constexpr bool operator==(const TCIELab&) const = default;
};
#pragma pack(pop)
static_assert(sizeof(TRGB) == 3 && sizeof(TRGB48) == 6 && sizeof(TRGBA) == 4 &&
              sizeof(TCMYK) == 4 && sizeof(TCIELab) == 3);

// ---------------------------------------------------------------------------
// Colours (TColor, platform/lmcolor.h) as pixel records and back.
inline constexpr TRGB TColor2TRGB(TColor c) {
  return TRGB{static_cast<uint8_t>((c >> 16) & 0xFF), static_cast<uint8_t>((c >> 8) & 0xFF),
              static_cast<uint8_t>(c & 0xFF)};
}
inline constexpr TColor TRGB2TColor(TRGB c) {
  return static_cast<TColor>(c.r) | (static_cast<TColor>(c.g) << 8) |
         (static_cast<TColor>(c.b) << 16);
}

// ---------------------------------------------------------------------------
// Channels.
enum TLMChannel : uint8_t { lmcRed, lmcGreen, lmcBlue };
using TLMChannels = TLMSet<TLMChannel, uint8_t>;

// ---------------------------------------------------------------------------
// Row access asked of a storage (read, write or both).
enum TLMDataAccessItem : uint8_t { lmdRead, lmdWrite };
using TLMDataAccess = TLMSet<TLMDataAccessItem, uint8_t>;

// Progress of a long operation: per is the percentage done (0..100).
using TLMProgressEvent = std::function<void(void* sender, int per)>;

// A rectangle of pixels; Right and Bottom are exclusive.
struct TLMRect {
  int32_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  constexpr int32_t Width() const { return Right - Left; }
  constexpr int32_t Height() const { return Bottom - Top; }
  constexpr bool operator==(const TLMRect&) const = default;
};

// ---------------------------------------------------------------------------
// Failures of the imaging layer; messages are the English texts users see.
class ELMException : public std::runtime_error {
 public:
  explicit ELMException(const std::string& msg) : std::runtime_error(msg) {}
};

// ---------------------------------------------------------------------------
// Float-to-integer conversions. Data may produce NaN or infinities (a
// division by zero is not an error in this layer); those convert to 0 and
// out-of-range values saturate, never undefined behaviour.
inline int32_t TruncToInt(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}
inline int64_t TruncToInt64(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}
// Round to nearest, ties to even (the default rounding mode).
inline int32_t RoundToInt(double v) {
  if (std::isnan(v)) return 0;
  return TruncToInt(std::nearbyint(v));
}
inline int64_t RoundToInt64(double v) {
  if (std::isnan(v)) return 0;
  return TruncToInt64(std::nearbyint(v));
}
inline uint8_t ClampByte(int32_t v) {
  return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
}
inline uint16_t ClampWord(int32_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}

// Overflow-checked size arithmetic: false when the result does not fit.
inline bool LMCheckedMul(int64_t a, int64_t b, int64_t& out) {
  return !__builtin_mul_overflow(a, b, &out) && out >= 0;
}
inline bool LMCheckedAdd(int64_t a, int64_t b, int64_t& out) {
  return !__builtin_add_overflow(a, b, &out) && out >= 0;
}
