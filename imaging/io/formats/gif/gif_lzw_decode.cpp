// GIF LZW decoder. Strings are kept as (prefix, last byte, length) and
// written backwards straight into a staging buffer, so no stack is needed
// and every store is bounds-checked; full pieces go to the caller's sink.
#include <cstring>

#include "imaging/io/formats/gif/gif_lzw.h"

namespace {

constexpr int kTableSize = 4096;
constexpr int kMaxBits = 12;
constexpr int64_t kPiece = 1 << 16;

inline uint8_t RootByte(int code) { return code < 256 ? static_cast<uint8_t>(code) : 0; }

}  // namespace

TLMGifLzwStatus LMGifLzwDecodeTo(int minCodeSize, const uint8_t* data, size_t size,
                                 int64_t maxCount, const TLMGifIndexSink& sink, int64_t* written) {
  if (written) *written = 0;
  if (minCodeSize < kLMGifMinCodeSizeLo || minCodeSize > kLMGifMinCodeSizeHi) return lzwBadCodeSize;
  if (maxCount < 0) maxCount = 0;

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

  // Staging: a piece plus room for the longest string.
  std::vector<uint8_t> stageBuf(static_cast<size_t>(kPiece + kTableSize));
  uint8_t* const stage = stageBuf.data();
  int64_t stageLen = 0;
  int64_t total = 0;  // indices produced so far (including staged ones)

  auto flush = [&]() {
    if (stageLen > 0) sink(stage, stageLen);
    stageLen = 0;
  };
  // Stores the string of `code`, clipped to maxCount.
  auto emit = [&](int code) {
    const int len = length[code];
    const int64_t room = maxCount - total;
    if (room <= 0) return;
    int skip = 0;
    int keep = len;
    if (len > room) {
      keep = static_cast<int>(room);
      skip = len - keep;
    }
    int c = code;
    for (int i = 0; i < skip; ++i) c = prefix[c];
    uint8_t* p = stage + stageLen + keep - 1;
    for (int i = 0; i < keep; ++i) {
      *p-- = suffix[c];
      c = prefix[c];
    }
    stageLen += keep;
    total += keep;
    if (stageLen >= kPiece) flush();
  };
  auto fail = [&]() {
    flush();
    if (written) *written = total;
    return lzwBadCode;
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
      // Whole bytes still unread after an end code right behind a clear.
      if (justCleared && (pos < size || accumBits >= 8)) return fail();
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
    if (code > next) return fail();
    if (code == next) {
      // Only reachable while the table has room: codes stay below 4096.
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
  flush();
  if (written) *written = total;
  return lzwOk;
}

TLMGifLzwStatus LMGifLzwDecode(int minCodeSize, const uint8_t* data, size_t size, uint8_t* out,
                               int64_t outCount, int64_t* written) {
  int64_t at = 0;
  return LMGifLzwDecodeTo(
      minCodeSize, data, size, outCount,
      [&](const uint8_t* px, int64_t n) {
        std::memcpy(out + at, px, static_cast<size_t>(n));
        at += n;
      },
      written);
}
