// Helpers shared by the processor frame, undo, resample and fill tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmmask.h"
#include "imaging/proc/lumoraproc.h"

namespace proctest {

// A recognisable colour for every pixel of a picture up to 4096 x 4096.
inline TRGB PatternPixel(int32_t x, int32_t y) {
  return TRGB{static_cast<uint8_t>(((x >> 8) & 0x0F) | ((y >> 4) & 0xF0)),
              static_cast<uint8_t>(y & 0xFF), static_cast<uint8_t>(x & 0xFF)};
}

// An lm24RGB picture of PatternPixel values.
inline void FillPattern(TLMBitmap& b, int32_t w, int32_t h) {
  ASSERT_TRUE(b.Allocate(w, h, lm24RGB));
  for (int32_t y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int32_t x = 0; x < w; ++x) row[x] = PatternPixel(x, y);
  }
}

// Everything a processor reports, in order: progress values as numbers and
// a finish as -1000.
struct TEventLog {
  static constexpr int kFinish = -1000;
  std::vector<int> events;
  void Attach(TLumoraProc& p) {
    p.OnProgress = [this](void*, int per) { events.push_back(per); };
    p.OnFinishWork = [this](TLumoraProc*) { events.push_back(kFinish); };
  }
  int Count(int v) const {
    int n = 0;
    for (int e : events) n += e == v;
    return n;
  }
};

// A display control stand-in: owns its picture and, optionally, a selection.
class TFakeView : public ILMDisplayBinding {
 public:
  TLMBitmap bitmap;
  TLMMask selection;
  bool hasSelection = false;
  int updates = 0;
  int waits = 0;
  std::vector<TLMTask> tasks;

  TLMBitmap* BoundBitmap() override { return &bitmap; }
  void BoundUpdate() override { ++updates; }
  const TLMMask* BoundSelection() const override { return hasSelection ? &selection : nullptr; }
  void BoundWaitReady() override { ++waits; }
  void BoundSetProgressTask(TLMTask t) override { tasks.push_back(t); }

  // Rectangular one-bit selection, inclusive corners.
  void Select(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
    selection.AllocateBits(bitmap.Width(), bitmap.Height(), true, 0, 1);
    for (int32_t y = y1; y <= y2; ++y)
      for (int32_t x = x1; x <= x2; ++x) selection.SetPixel(x, y, 1);
    hasSelection = true;
  }
};

}  // namespace proctest
