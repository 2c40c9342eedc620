// A second read of a fuzz input through a row sink, as quillon-batch's
// banded path reads: rows must come in order and inside the picture, and
// when both reads succeed with the same layout the rows must be the
// whole read's pixels.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmrowpipe.h"

class TFuzzRowSink final : public TLMRowSink {
 public:
  bool Begin(int32_t width, int32_t height, TLMPixelFormat format) override {
    if (begun_ || width <= 0 || height <= 0) abort();
    begun_ = true;
    if (int64_t(width) * height > (int64_t{1} << 22)) return false;
    width_ = width;
    height_ = height;
    format_ = format;
    stride_ = TLMBitmap::ComputeRowLength(width, LMBitsPerPixel(format), 32);
    rows_.assign(size_t(stride_ * height), 0);
    return true;
  }
  uint8_t* Row(int32_t y) override {
    if (!begun_ || y < 0 || y >= height_ || y < done_) abort();
    return rows_.data() + int64_t(y) * stride_;
  }
  void Done(int32_t end) override {
    if (end < done_ || end > height_) abort();
    done_ = end;
  }
  void NotServed() override { notServed_ = true; }

  // Whether the rows equal the whole read's picture (same size and layout).
  bool Matches(const TLMBitmap& bmp) const {
    if (bmp.Width() != width_ || bmp.Height() != height_ || bmp.PixelFormat() != format_)
      return true;  // another layout: nothing to compare
    const int64_t used = (int64_t(width_) * LMBitsPerPixel(format_) + 7) / 8;
    for (int32_t y = 0; y < height_; ++y)
      if (std::memcmp(bmp.Scanline(y), rows_.data() + int64_t(y) * stride_, size_t(used)) != 0)
        return false;
    return true;
  }
  bool Complete() const { return begun_ && done_ == height_; }

 private:
  bool begun_ = false, notServed_ = false;
  int32_t width_ = 0, height_ = 0, done_ = 0;
  TLMPixelFormat format_ = lm24RGB;
  int64_t stride_ = 0;
  std::vector<uint8_t> rows_;
};

// Reads the input again through a row sink with the same parameters; the
// whole read's picture (when it succeeded) is the oracle.
template <typename Read>
void FuzzStreamRead(Read read, const uint8_t* data, size_t size, const TIOParams& params,
                    const TLMBitmap* whole) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  TLMBitmap none;
  TIOParams p = params;
  TFuzzRowSink sink;
  p.RowSink = &sink;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  bool ok = false;
  try {
    ok = read(in, none, p, progress);
  } catch (const ELMException&) {
    return;
  }
  if (!none.IsEmpty()) abort();  // a streaming read leaves the bitmap alone
  if (ok && !sink.Complete()) abort();
  if (ok && whole != nullptr && !whole->IsEmpty() && !p.DataIncomplete && !sink.Matches(*whole))
    abort();
}
