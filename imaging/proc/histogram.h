// The histogram of a picture: red, green, blue and luminance counts in 256
// bins, over any pixel format. 16-bit pictures are counted at 16 bits and
// summarised in 256 bins (value >> 8); their 65 536 counts per channel can
// be kept as well. Counted in fixed row bands whose integer counts are
// summed, so the result is the same for every thread count.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmimageview.h"

// Channel order of the counts.
enum TLMHistogramChannel : uint8_t { lmhRed, lmhGreen, lmhBlue, lmhLuminance };
inline constexpr int kLMHistogramChannels = 4;

struct TLMHistogram {
  int32_t Bits = 8;    // sample depth counted: 8, or 16 for lm16g and lm48RGB
  uint64_t Total = 0;  // pixels counted
  // Bins[channel][v]: pixels whose channel value (16-bit: value >> 8) is v.
  std::array<std::array<uint64_t, 256>, kLMHistogramChannels> Bins{};
  // 16-bit pictures counted with fine counts: Fine[channel][v] for v in
  // 0..65535; empty otherwise.
  std::vector<std::array<uint64_t, 65536>> Fine;
};

// Luminance of one pixel on the samples' own scale (0..255 or 0..65535):
// Rec. 709 weights 0.2126, 0.7152, 0.0722 in units of 1/65536 (13933,
// 46871, 4732, summing to 65536 so that white stays white), rounded to the
// nearest value, halves up.
inline uint32_t LMLuminance709(uint32_t r, uint32_t g, uint32_t b) {
  return (13933u * r + 46871u * g + 4732u * b + 32768u) >> 16;
}

// Counts the pixels x1..x2 - 1 of rows y1..y2 - 1 of a view in format
// lm8g, lm16g, lm24RGB, lm32RGB or lm48RGB (grey: red = green = blue =
// luminance = the grey value; lm32RGB's fourth byte is not counted). fine:
// also keep the 16-bit counts (16-bit formats only).
TLMHistogram LMHistogram(const TLMImageView& img, TLMPixelFormat format, int32_t x1, int32_t y1,
                         int32_t x2, int32_t y2, bool fine = false,
                         const TLMUnitsDone& onRowsDone = {});
// The whole picture, any format: lm1g, lm8p, lm32f, lmCMYK and lmCIELab are
// counted on an lm24RGB copy (palette pictures through their palette).
TLMHistogram LMHistogram(const TLMBitmap& bmp, bool fine = false);
