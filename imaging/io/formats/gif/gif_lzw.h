// LZW coding of GIF image data (the variable-width code stream of a frame,
// without the sub-block framing on the reading side).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

enum TLMGifLzwStatus : uint8_t {
  lzwOk,           // decoded up to the end code or the end of the data
  lzwBadCodeSize,  // the minimum code size is outside 2..9
  lzwBadCode,      // a code beyond the table, or clear + end code with data left
};

// Smallest and largest minimum code size the reader accepts.
inline constexpr int kLMGifMinCodeSizeLo = 2;
inline constexpr int kLMGifMinCodeSizeHi = 9;

// Decodes the joined data sub-blocks of one frame into at most outCount
// palette indices in stream order; indices past outCount are dropped and the
// rest of `out` is left untouched. Roots above 255 (code size 9) give 0.
// `written` receives the number of indices stored.
TLMGifLzwStatus LMGifLzwDecode(int minCodeSize, const uint8_t* data, size_t size, uint8_t* out,
                               int64_t outCount, int64_t* written);

// The same, handing the indices to `sink` in consecutive pieces (at most
// maxCount in all) instead of storing them, so a frame can be written row by
// row without a buffer of its whole size.
using TLMGifIndexSink = std::function<void(const uint8_t* indices, int64_t count)>;
TLMGifLzwStatus LMGifLzwDecodeTo(int minCodeSize, const uint8_t* data, size_t size,
                                 int64_t maxCount, const TLMGifIndexSink& sink, int64_t* written);

// Encodes palette indices as GIF image data: the minimum code size byte,
// data sub-blocks of 254 bytes (the last one shorter) and the zero-length
// terminator. Bytes are appended to `sink`, which the caller may drain
// between calls to Add.
class TLMGifLzwEncoder {
 public:
  // depth: bits per index (1..8); the minimum code size is max(2, depth).
  TLMGifLzwEncoder(int depth, std::vector<uint8_t>& sink);
  TLMGifLzwEncoder(const TLMGifLzwEncoder&) = delete;
  TLMGifLzwEncoder& operator=(const TLMGifLzwEncoder&) = delete;

  // Indices are masked to the code size, so a stray value cannot emit a
  // control code.
  void Add(const uint8_t* indices, size_t count);
  // Writes the pending code, the end code and the terminator.
  void Finish();

 private:
  static constexpr int kHashSize = 5003;
  void Output(int code);
  void ClearTable();
  void PutByte(uint8_t b);

  std::vector<uint8_t>& fSink;
  int fInitBits;
  int fClearCode;
  int fEndCode;
  int fBits;
  int fMaxCode;
  int fFreeCode;
  bool fClearPending = false;
  bool fStarted = false;
  bool fFinished = false;
  int fPrefix = 0;  // code of the string matched so far
  uint8_t fMask;
  uint64_t fAccum = 0;
  int fAccumBits = 0;
  uint8_t fBlock[255];
  int fBlockLen = 0;
  int32_t fHashKey[kHashSize];
  uint16_t fHashCode[kHashSize];
};
