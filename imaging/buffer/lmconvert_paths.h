// The pixel-format conversion's hot row kernels by vector level: plain
// index loops over restrict pointers, which the compiler vectorises.
// lmconvert.cpp builds the portable instance, lmconvert_avx2.cpp the AVX2 one
// under that level's compile flags. Private to lmconvert*.cpp.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmtypes.h"

// Gray weights are percentages; the defaults add up to 100, so white stays 255.
struct TLMConvContext {
  const TRGB* palette = nullptr;  // source palette (lm8p)
  int paletteSize = 0;
  const uint8_t* lut8 = nullptr;   // lm8g -> byte, display range
  const uint8_t* lut16 = nullptr;  // lm16g -> byte, display range
  int32_t grayR = 21, grayG = 71, grayB = 8;
};

namespace {

// Takes weights of any sum: the division truncates and ClampByte bounds the result. With the
// defaults, r 200, g 100, b 50 give 11700 / 100 = 117.
inline uint8_t ConvertGray(const TLMConvContext& c, int r, int g, int b) {
  return ClampByte((c.grayR * r + c.grayG * g + c.grayB * b) / 100);
}

// n / 100 for 0 <= n <= 25500, exactly: (n * 5243) >> 19.
inline uint32_t ConvertDiv100(uint32_t n) { return (n * 5243u) >> 19; }

}  // namespace

// Each kernel converts w pixels of one row; a w of zero or less does nothing. The __restrict
// pointers promise that source and destination don't overlap, so a row must not be converted in
// place.
template <TLMVectorLevel L>
struct TConvertRows {
  static void Rgb24ToRgba(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w);
  static void RgbaToRgb24(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w);
  static void Rgb24ToGray(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w,
                          const TLMConvContext& c);
  static void GrayToRgb24(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w);
  static void Rgb24ToRgb48(const uint8_t* __restrict s, uint16_t* __restrict d, int32_t w);
  static void Rgb48ToRgb24(const uint16_t* __restrict s, uint8_t* __restrict d, int32_t w);
};

// Four pixels at a time through 32-bit words (little-endian).
template <TLMVectorLevel L>
void TConvertRows<L>::Rgb24ToRgba(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) {
  int32_t x = 0;
  // Each round reads 12 bytes and writes 16; the bound keeps these whole-word copies inside the
  // row's w pixels.
  for (; x + 4 <= w; x += 4) {
    uint32_t w0, w1, w2;
    std::memcpy(&w0, s + 3 * x, 4);
    std::memcpy(&w1, s + 3 * x + 4, 4);
    std::memcpy(&w2, s + 3 * x + 8, 4);
    // Source bytes 0 to 11 give w0 = 0x03020100 and w1 = 0x07060504, so p1 = 0xFF050403. The OR
    // sets alpha and also covers the next pixel's byte that the shifts leave on top.
    const uint32_t p0 = w0 | 0xFF000000u, p1 = (w0 >> 24) | (w1 << 8) | 0xFF000000u,
                   p2 = (w1 >> 16) | (w2 << 16) | 0xFF000000u, p3 = (w2 >> 8) | 0xFF000000u;
    std::memcpy(d + 4 * x, &p0, 4);
    std::memcpy(d + 4 * x + 4, &p1, 4);
    std::memcpy(d + 4 * x + 8, &p2, 4);
    std::memcpy(d + 4 * x + 12, &p3, 4);
  }
  for (; x < w; ++x) {
    d[4 * x] = s[3 * x];
    d[4 * x + 1] = s[3 * x + 1];
    d[4 * x + 2] = s[3 * x + 2];
    d[4 * x + 3] = 255;
  }
}

template <TLMVectorLevel L>
void TConvertRows<L>::RgbaToRgb24(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) {
  int32_t x = 0;
  for (; x + 4 <= w; x += 4) {
    uint32_t p0, p1, p2, p3;
    std::memcpy(&p0, s + 4 * x, 4);
    std::memcpy(&p1, s + 4 * x + 4, 4);
    std::memcpy(&p2, s + 4 * x + 8, 4);
    std::memcpy(&p3, s + 4 * x + 12, 4);
    // Three separate word stores: one 12-byte copy of a local would stall on
    // store forwarding.
    const uint32_t q0 = (p0 & 0xFFFFFFu) | (p1 << 24);
    // The 0xFFFF mask drops p1's alpha, which would otherwise mix into p2's first byte.
    const uint32_t q1 = ((p1 >> 8) & 0xFFFFu) | (p2 << 16);
    const uint32_t q2 = ((p2 >> 16) & 0xFFu) | (p3 << 8);
    std::memcpy(d + 3 * x, &q0, 4);
    std::memcpy(d + 3 * x + 4, &q1, 4);
    std::memcpy(d + 3 * x + 8, &q2, 4);
  }
  for (; x < w; ++x) {
    d[3 * x] = s[4 * x];
    d[3 * x + 1] = s[4 * x + 1];
    d[3 * x + 2] = s[4 * x + 2];
  }
}

template <TLMVectorLevel L>
void TConvertRows<L>::Rgb24ToGray(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w,
                                  const TLMConvContext& c) {
  const uint32_t kr = static_cast<uint32_t>(c.grayR), kg = static_cast<uint32_t>(c.grayG),
                 kb = static_cast<uint32_t>(c.grayB);
  // With non-negative weights adding up to at most 100, the weighted sum stays within 100 * 255 =
  // 25500, the range where ConvertDiv100 is exact, and the quotient fits a byte unclamped.
  if (kr + kg + kb > 100) {  // coefficients beyond 100 % need the clamp
    for (int32_t x = 0; x < w; ++x) d[x] = ConvertGray(c, s[3 * x + 2], s[3 * x + 1], s[3 * x]);
    return;
  }
  for (int32_t x = 0; x < w; ++x)
    d[x] =
        static_cast<uint8_t>(ConvertDiv100(kr * s[3 * x + 2] + kg * s[3 * x + 1] + kb * s[3 * x]));
}

template <TLMVectorLevel L>
void TConvertRows<L>::GrayToRgb24(const uint8_t* __restrict s, uint8_t* __restrict d, int32_t w) {
  for (int32_t x = 0; x < w; ++x) d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}

template <TLMVectorLevel L>
void TConvertRows<L>::Rgb24ToRgb48(const uint8_t* __restrict s, uint16_t* __restrict d, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    // Times 257 repeats the byte in both halves: 0 stays 0, 128 becomes 0x8080, 255 becomes 65535.
    // Channels 0 and 2 trade places.
    d[3 * x] = static_cast<uint16_t>(s[3 * x + 2] * 257);
    d[3 * x + 1] = static_cast<uint16_t>(s[3 * x + 1] * 257);
    d[3 * x + 2] = static_cast<uint16_t>(s[3 * x] * 257);
  }
}

template <TLMVectorLevel L>
void TConvertRows<L>::Rgb48ToRgb24(const uint16_t* __restrict s, uint8_t* __restrict d, int32_t w) {
  for (int32_t x = 0; x < w; ++x) {
    // Keeps the high byte without rounding, so 0x80FF gives 0x80. The channels swap again, so a
    // row from Rgb24ToRgb48 comes back unchanged.
    d[3 * x] = static_cast<uint8_t>(s[3 * x + 2] >> 8);
    d[3 * x + 1] = static_cast<uint8_t>(s[3 * x + 1] >> 8);
    d[3 * x + 2] = static_cast<uint8_t>(s[3 * x] >> 8);
  }
}

// Keeps files that include this header from instantiating the AVX2 kernels under their own flags;
// the one explicit instance in lmconvert_avx2.cpp serves them all.
extern template struct TConvertRows<lmvAVX2>;

// One level's kernels.
struct TLMConvertRowSteps {
  void (*rgb24ToRgba)(const uint8_t*, uint8_t*, int32_t);
  void (*rgbaToRgb24)(const uint8_t*, uint8_t*, int32_t);
  void (*rgb24ToGray)(const uint8_t*, uint8_t*, int32_t, const TLMConvContext&);
  void (*grayToRgb24)(const uint8_t*, uint8_t*, int32_t);
  void (*rgb24ToRgb48)(const uint8_t*, uint16_t*, int32_t);
  void (*rgb48ToRgb24)(const uint16_t*, uint8_t*, int32_t);
};

// Building the table runs no kernel, but its entries may be called only on a processor that has
// level L.
template <TLMVectorLevel L>
constexpr TLMConvertRowSteps LMConvertRowSteps() {
  using R = TConvertRows<L>;
  return {R::Rgb24ToRgba, R::RgbaToRgb24,  R::Rgb24ToGray,
          R::GrayToRgb24, R::Rgb24ToRgb48, R::Rgb48ToRgb24};
}
