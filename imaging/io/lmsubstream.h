// A window [start, start + size) of another input stream that reads as a
// stream of its own: a page of a multipage file or an image inside an icon
// is handed to a reader that expects a whole file.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/io/lmcodec.h"

class TLMSubInStream final : public TLMInStream {
 public:
  // The window is cut to what the outer stream holds.
  TLMSubInStream(TLMInStream& outer, int64_t start, int64_t size)
      : fOuter(outer),
        fStart(std::clamp<int64_t>(start, 0, outer.Size())),
        fSize(std::clamp<int64_t>(size, 0, outer.Size() - fStart)) {}
  int64_t Size() const override { return fSize; }
  int64_t Position() const override { return fPos; }
  bool Seek(int64_t pos) override {
    if (pos < 0 || pos > fSize) return false;
    fPos = pos;
    return true;
  }
  int64_t Read(void* dst, int64_t count) override {
    count = std::min(count, fSize - fPos);
    if (count <= 0 || !fOuter.Seek(fStart + fPos)) return 0;
    const int64_t n = fOuter.Read(dst, count);
    fPos += n;
    return n;
  }

 private:
  TLMInStream& fOuter;
  int64_t fStart, fSize, fPos = 0;
};
