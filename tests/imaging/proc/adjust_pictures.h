// Small pictures for the adjustment kernel tests: one block of bytes with a
// row table, filled from values or from a fixed pseudo-random sequence.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmimageview.h"

class TTestPicture {
 public:
  TTestPicture(int32_t width, int32_t height, int32_t bytesPerPixel, uint8_t fill = 0)
      : width_(width),
        height_(height),
        bpp_(bytesPerPixel),
        stride_(static_cast<int64_t>(width) * bytesPerPixel + 8),  // rows not packed
        data_(static_cast<size_t>(stride_ * height + 1), fill) {
    rows_ = TLMRowTable(data_.data(), width, height, stride_);
  }
  TTestPicture(const TTestPicture& o) : TTestPicture(o.width_, o.height_, o.bpp_) {
    data_ = o.data_;
    rows_ = TLMRowTable(data_.data(), width_, height_, stride_);
  }
  TTestPicture& operator=(const TTestPicture&) = delete;

  TLMImageView View() const { return rows_.View(); }
  uint8_t* At(int32_t x, int32_t y) { return data_.data() + y * stride_ + x * bpp_; }
  const uint8_t* At(int32_t x, int32_t y) const { return data_.data() + y * stride_ + x * bpp_; }
  TRGB Rgb(int32_t x, int32_t y) const {
    TRGB p;
    std::memcpy(&p, At(x, y), 3);
    return p;
  }
  void SetRgb(int32_t x, int32_t y, TRGB p) { std::memcpy(At(x, y), &p, 3); }
  void FillRgb(TRGB p) {
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t x = 0; x < width_; ++x) SetRgb(x, y, p);
  }
  // Deterministic noise, every byte of every pixel (padding left alone).
  void FillNoise(uint32_t seed) {
    uint32_t s = seed * 2654435761u + 1;
    for (int32_t y = 0; y < height_; ++y)
      for (int32_t i = 0; i < width_ * bpp_; ++i) {
        s = s * 1664525u + 1013904223u;
        data_[y * stride_ + i] = static_cast<uint8_t>(s >> 24);
      }
  }
  bool SamePixels(const TTestPicture& o) const { return data_ == o.data_; }
  int32_t Width() const { return width_; }
  int32_t Height() const { return height_; }

 private:
  int32_t width_, height_, bpp_;
  int64_t stride_;
  std::vector<uint8_t> data_;
  TLMRowTable rows_;
};

// Restores the default thread count when a test ends.
struct TThreadCountGuard {
  explicit TThreadCountGuard(int n) { LMSetThreadCount(n); }
  ~TThreadCountGuard() { LMSetThreadCount(0); }
};
