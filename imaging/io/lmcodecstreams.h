// Small stream helpers for the codecs: a window of a stream that reads as a
// stream of its own, and a buffered byte reader for run-length decoders.
#pragma once

#include <algorithm>
#include <cstdint>

#include "imaging/io/lmcodec.h"

// A window [start, start + size) of another input stream: a page of a
// multipage file or an image inside an icon is handed to a reader that
// expects a whole file.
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

// Bytes from the current position of a stream through a 64 KiB buffer, for
// decoders that take one byte at a time.
class TLMByteReader {
 public:
  explicit TLMByteReader(TLMInStream& s) : fS(s) {}
  TLMByteReader(const TLMByteReader&) = delete;
  TLMByteReader& operator=(const TLMByteReader&) = delete;
  // False at the end of the stream.
  bool Byte(uint8_t& b) {
    if (fPos == fLen) {
      fLen = fS.Read(fBuf, sizeof fBuf);
      fPos = 0;
      if (fLen <= 0) {
        fLen = 0;
        return false;
      }
    }
    b = fBuf[fPos++];
    return true;
  }
  bool Bytes(uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i)
      if (!Byte(dst[i])) return false;
    return true;
  }

 private:
  TLMInStream& fS;
  uint8_t fBuf[1 << 16];
  int64_t fPos = 0, fLen = 0;
};
