// The operations of the table as 16-bit pictures meet them: one call per
// case (the row, its arguments), the pictures the contract compares (an
// 8-bit picture and its v x 257 copy, a smooth 16-bit gradient), shared by
// the 16/8 contract test and the vector level test.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmopscript.h"
#include "imaging/proc/lumoraproc.h"

namespace sixteen {

struct TCase {
  const char* call;         // NAME:ARGS as scripts write it (fill: its arguments)
  bool keepsLevels = true;  // a smooth gradient keeps more than 256 levels
};

inline const std::vector<TCase>& Cases() {
  static const std::vector<TCase> cases = {
      {"bcs:40,-1,-1"},
      {"bcs:-70,-1,-1"},
      {"bcs:-1,25,-1"},
      {"bcs:-1,-40,-1"},
      {"bcs:-1,-1,60"},
      {"bcs:-1,-1,140"},
      {"temperature:3200"},
      {"temperature:9000"},
      {"tint:45"},
      {"tint:-120"},
      {"offsets:40,-25,10"},
      {"offsets:-255,255,0"},
      {"whitebalance"},
      {"sharpen:5,4"},
      {"sharpen:-8,2"},
      {"sharpen:4,20"},
      {"blur:1.5"},
      {"blur:6"},
      {"resample:613,101,lanczos3"},
      {"resample:97,61,mitchell"},
      {"resample:300,71,triangle"},
      {"resample:411,90,bilinear"},
      {"resample:129,40,bicubic"},
      {"resample:700,57,nearest"},
      {"resample:513,97,none"},
      {"autoenhance:0.35,80"},
      {"autoenhance:0.6,130"},
      {"fill:200,30,90,0.4"},
      // An opaque fill leaves one colour: no levels to keep.
      {"fill:12,240,99", false},
  };
  return cases;
}

// Runs the case's call on the picture through its row of the table, as
// quillon-batch does (attributes baked).
inline void Run(const TCase& c, TLMBitmap& bmp) {
  const std::string s = c.call;
  auto proc = TLumoraProc::CreateFromBitmap(&bmp);
  if (s.rfind("fill:", 0) == 0) {
    // Not scripted: the numbers go to the row directly.
    std::vector<double> args;
    for (size_t i = 5; i < s.size();) {
      const size_t j = s.find(',', i);
      args.push_back(std::stod(s.substr(i, j == std::string::npos ? j : j - i)));
      i = j == std::string::npos ? s.size() : j + 1;
    }
    const TLMOperation& op = LMOperation("fill");
    op.RunBaked(*proc, op.Args(args, "", ""));
    return;
  }
  TLMOpCall call;
  std::string error;
  ASSERT_TRUE(LMParseOpCall(s, call, error)) << s << ": " << error;
  call.op->RunBaked(*proc, call.Args());
}

// An lm24RGB picture whose red runs through every level along each row and
// whose green and blue vary smoothly and by pixel, so that both the tone
// curves (every v) and the spatial operations (neighbours differ) are met.
inline TLMBitmap EightBitPicture(int32_t w = 256, int32_t h = 48) {
  TLMBitmap b;
  EXPECT_TRUE(b.Allocate(w, h, lm24RGB));
  for (int32_t y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < w; ++x)
      row[x] = TRGB{static_cast<uint8_t>((255 - x + 5 * y + ((x * y) % 7)) & 255),
                    static_cast<uint8_t>((x / 2 + 3 * y) & 255), static_cast<uint8_t>(x & 255)};
  }
  return b;
}

// Its 16-bit copy: every sample v becomes v x 257.
inline TLMBitmap Widened(const TLMBitmap& b8) {
  TLMBitmap b;
  EXPECT_TRUE(b.Allocate(b8.Width(), b8.Height(), lm48RGB));
  for (int32_t y = 0; y < b8.Height(); ++y)
    for (int32_t x = 0; x < b8.Width(); ++x) {
      const TRGB c = b8.Pixels_lm24RGB(x, y);
      b.SetPixels_lm48RGB(x, y,
                          TRGB48{static_cast<uint16_t>(c.r * 257), static_cast<uint16_t>(c.g * 257),
                                 static_cast<uint16_t>(c.b * 257)});
    }
  return b;
}

// A smooth lm48RGB gradient: 4096 levels of red across, green the other
// way, blue a slower ramp over light values.
inline TLMBitmap Gradient(int32_t w = 4096, int32_t h = 6) {
  TLMBitmap b;
  EXPECT_TRUE(b.Allocate(w, h, lm48RGB));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      b.SetPixels_lm48RGB(x, y,
                          TRGB48{static_cast<uint16_t>(x * 65535 / (w - 1)),
                                 static_cast<uint16_t>(65535 - x * 65535 / (w - 1) + y),
                                 static_cast<uint16_t>(40000 + x * 25535 / (w - 1))});
  return b;
}

// Every byte of the rows.
inline std::vector<uint8_t> Bytes(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y)
    out.insert(out.end(), b.Scanline(y), b.Scanline(y) + b.Width() * (b.BitCount() / 8));
  return out;
}

}  // namespace sixteen
