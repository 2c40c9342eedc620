// Helpers shared by the image buffer tests: patterned pictures and a byte
// digest of the pixels (padding excluded) that compares storages.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"

// Where a test picture keeps its pixels.
enum class TStorage { Memory, Bands, File };

inline const char* StorageName(TStorage s) {
  return s == TStorage::Memory ? "Memory" : s == TStorage::Bands ? "Bands" : "File";
}

// Writes a deterministic pattern into every pixel byte.
inline void FillPattern(TLMBitmap& b, uint32_t seed = 1) {
  const int64_t bytes = (int64_t(b.Width()) * b.BitCount() + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* row = b.GetRow(y);
    for (int64_t i = 0; i < bytes; ++i)
      row[i] = static_cast<uint8_t>((i * 7 + y * 13 + seed * 31 + ((i * y) >> 3)) & 0xFF);
    // lm32f rows hold floats 0..1 so that conversions see sensible values.
    if (b.PixelFormat() == lm32f)
      for (int x = 0; x < b.Width(); ++x) {
        float f = static_cast<float>(((x * 3 + y * 5 + seed) % 256) / 255.0);
        std::memcpy(row + 4 * int64_t(x), &f, 4);
      }
    b.FreeRow(y);
  }
}

// Pixel bytes of every row, then those of the alpha channel; the unused
// bits of a last lm1g byte are cleared.
inline std::vector<uint8_t> Digest(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(b.PixelFormat()));
  for (int32_t v : {b.Width(), b.Height()})
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(v >> (8 * k)));
  const int64_t bits = int64_t(b.Width()) * b.BitCount();
  const int64_t bytes = (bits + 7) / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* row = b.GetRow(y);
    size_t at = out.size();
    out.insert(out.end(), row, row + bytes);
    if (bits % 8)
      out[at + static_cast<size_t>(bytes) - 1] &= static_cast<uint8_t>(0xFF << (8 - bits % 8));
    b.FreeRow(y);
  }
  if (b.AlphaChannelOpt()) {
    out.push_back(0xAA);
    std::vector<uint8_t> a = Digest(*b.AlphaChannelOpt());
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}
