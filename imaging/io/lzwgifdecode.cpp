// GIF LZW decoder. Strings are kept as (prefix, last byte, length) and
// written backwards straight into the output, so no stack is needed and
// every store is bounds-checked against the caller's buffer.
#include <cstring>

#include "imaging/io/lzwgif.h"

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxBits = 12;

inline uint8_t RootByte(int code) { return code < 256 ? static_cast<uint8_t>(code) : 0; }

}  // namespace

TLMGifLzwStatus LMGifLzwDecode(int minCodeSize, const uint8_t* data, size_t size, uint8_t* out,
                               int64_t outCount, int64_t* written) {
  if (written) *written = 0;
  if (minCodeSize < kLMGifMinCodeSizeLo || minCodeSize > kLMGifMinCodeSizeHi) return lzwBadCodeSize;
  if (outCount < 0) outCount = 0;

  uint16_t prefix[kTableSize];
  uint8_t suffix[kTableSize];
  uint8_t first[kTableSize];
  uint16_t length[kTableSize];

  const int clearCode = 1 << minCodeSize;
  const int endCode = clearCode + 1;
  for (int c = 0; c < clearCode; ++c) {
    prefix[c] = 0;
    suffix[c] = RootByte(c);
    first[c] = RootByte(c);
    length[c] = 1;
  }

  int width = minCodeSize + 1;
  int next = clearCode + 2;
  int prev = -1;  // -1: the next code starts a fresh table
  bool justCleared = false;

  uint64_t accum = 0;
  int accumBits = 0;
  size_t pos = 0;
  int64_t outPos = 0;

  // Stores the string of `code` at outPos, clipped to the buffer.
  auto emit = [&](int code) {
    const int len = length[code];
    int64_t room = outCount - outPos;
    if (room <= 0) return;
    int skip = 0;
    int keep = len;
    if (len > room) {
      keep = static_cast<int>(room);
      skip = len - keep;
    }
    int c = code;
    for (int i = 0; i < skip; ++i) c = prefix[c];
    uint8_t* p = out + outPos + keep - 1;
    for (int i = 0; i < keep; ++i) {
      *p-- = suffix[c];
      c = prefix[c];
    }
    outPos += keep;
  };

  for (;;) {
    while (accumBits < width && pos < size) {
      accum |= static_cast<uint64_t>(data[pos++]) << accumBits;
      accumBits += 8;
    }
    if (accumBits < width) break;  // data exhausted without an end code
    const int code = static_cast<int>(accum & ((1u << width) - 1));
    accum >>= width;
    accumBits -= width;

    if (code == clearCode) {
      width = minCodeSize + 1;
      next = clearCode + 2;
      prev = -1;
      justCleared = true;
      continue;
    }
    if (code == endCode) {
      // Whole bytes still unread after the end code right behind a clear.
      if (justCleared && (pos < size || accumBits >= 8)) {
        if (written) *written = outPos;
        return lzwBadCode;
      }
      break;
    }
    justCleared = false;

    if (prev < 0) {
      // First code of a table: emitted directly; anything but a root counts as 0.
      const int root = code < clearCode ? code : 0;
      emit(root);
      prev = root;
      continue;
    }
    if (code > next) {
      if (written) *written = outPos;
      return lzwBadCode;
    }
    if (code == next) {
      if (next >= kTableSize) {  // cannot happen: codes are below 4096
        if (written) *written = outPos;
        return lzwBadCode;
      }
      prefix[next] = static_cast<uint16_t>(prev);
      suffix[next] = first[prev];
      first[next] = first[prev];
      length[next] = static_cast<uint16_t>(length[prev] + 1);
      emit(next);
    } else {
      emit(code);
      if (next < kTableSize) {
        prefix[next] = static_cast<uint16_t>(prev);
        suffix[next] = first[code];
        first[next] = first[prev];
        length[next] = static_cast<uint16_t>(length[prev] + 1);
      }
    }
    prev = code;
    if (next < kTableSize) {
      ++next;
      if (next == (1 << width) && width < kMaxBits) ++width;
    }
  }
  if (written) *written = outPos;
  return lzwOk;
}
