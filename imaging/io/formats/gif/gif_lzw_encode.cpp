// GIF LZW encoder with the classic open-addressed string table of 5,003
// slots: a string is keyed by (appended index << 12) + prefix code.
#include <algorithm>
#include <cstring>

#include "imaging/io/formats/gif/gif_lzw.h"

namespace {
// Turns palette indices into a GIF code stream, matching the longest known string across calls to
// Add. Codes pass through Output, which packs them low bit first, to PutByte, which frames the
// bytes as sub-blocks. Finish has to follow the last Add, because the current match, leftover bits
// and a partial block are still held back.
constexpr int kMaxBits = 12;
constexpr int kMaxMaxCode = 1 << kMaxBits;  // 4096: no code is assigned at or past it
constexpr int kHashShift = 4;               // spreads the index over the 5,003 slots
}  // namespace

TLMGifLzwEncoder::TLMGifLzwEncoder(int depth, std::vector<uint8_t>& sink) : fSink(sink) {
  const int minCodeSize = std::clamp(depth, 2, 8);
  fInitBits = minCodeSize + 1;
  fClearCode = 1 << minCodeSize;
  fEndCode = fClearCode + 1;
  fMask = static_cast<uint8_t>(fClearCode - 1);
  fBits = fInitBits;
  fMaxCode = (1 << fBits) - 1;
  fFreeCode = fClearCode + 2;
  std::fill(std::begin(fHashKey), std::end(fHashKey), -1);
  fSink.push_back(static_cast<uint8_t>(minCodeSize));
}

void TLMGifLzwEncoder::PutByte(uint8_t b) {
  fBlock[fBlockLen++] = b;
  if (fBlockLen == 254) {
    fSink.push_back(254);
    fSink.insert(fSink.end(), fBlock, fBlock + 254);
    fBlockLen = 0;
  }
}

void TLMGifLzwEncoder::Output(int code) {
  fAccum |= static_cast<uint64_t>(code) << fAccumBits;
  fAccumBits += fBits;
  while (fAccumBits >= 8) {
    PutByte(static_cast<uint8_t>(fAccum & 0xFF));
    fAccum >>= 8;
    fAccumBits -= 8;
  }
  // The width follows the table; after a clear it starts again.
  if (fClearPending) {
    // The clear code itself has already gone out at the old width; only the codes after it use the
    // initial one.
    fBits = fInitBits;
    fMaxCode = (1 << fBits) - 1;
    fClearPending = false;
  } else if (fFreeCode > fMaxCode) {
    ++fBits;
    // At 12 bits the limit becomes 4096, which fFreeCode reaches but never exceeds, so the width
    // cannot grow to 13.
    fMaxCode = fBits == kMaxBits ? kMaxMaxCode : (1 << fBits) - 1;
  }
}

void TLMGifLzwEncoder::ClearTable() {
  std::fill(std::begin(fHashKey), std::end(fHashKey), -1);
  fFreeCode = fClearCode + 2;
  fClearPending = true;
  Output(fClearCode);
}

void TLMGifLzwEncoder::Add(const uint8_t* indices, size_t count) {
  if (fFinished || count == 0) return;
  size_t i = 0;
  if (!fStarted) {
    Output(fClearCode);
    fPrefix = indices[0] & fMask;
    fStarted = true;
    i = 1;
  }
  int prefix = fPrefix;
  for (; i < count; ++i) {
    const int c = indices[i] & fMask;
    const int32_t key = (c << kMaxBits) + prefix;
    // Both operands stay below 4096, so the slot is within the table: index 3 after prefix 5 gives
    // key 12293 and slot 48 ^ 5 = 53.
    int slot = (c << kHashShift) ^ prefix;
    if (fHashKey[slot] == key) {
      prefix = fHashCode[slot];
      continue;
    }
    if (fHashKey[slot] >= 0) {
      // 5,003 is prime, so any step visits every slot, and at most 4,090 strings are stored, so
      // the probe always meets a match or a free slot.
      const int step = slot == 0 ? 1 : kHashSize - slot;
      bool found = false;
      for (;;) {
        slot -= step;
        if (slot < 0) slot += kHashSize;
        if (fHashKey[slot] == key) {
          prefix = fHashCode[slot];
          found = true;
          break;
        }
        if (fHashKey[slot] < 0) break;
      }
      if (found) continue;
    }
    Output(prefix);
    prefix = c;
    if (fFreeCode < kMaxMaxCode) {
      fHashCode[slot] = static_cast<uint16_t>(fFreeCode++);
      fHashKey[slot] = key;
    } else {
      // The unmatched index stays in prefix and becomes the first code after the clear.
      ClearTable();
    }
  }
  fPrefix = prefix;
}

void TLMGifLzwEncoder::Finish() {
  if (fFinished) return;
  fFinished = true;
  if (!fStarted) {
    Output(fClearCode);
  } else {
    Output(fPrefix);
  }
  Output(fEndCode);
  // The last partial byte is padded with zero bits.
  if (fAccumBits > 0) PutByte(static_cast<uint8_t>(fAccum & 0xFF));
  fAccum = 0;
  fAccumBits = 0;
  if (fBlockLen > 0) {
    fSink.push_back(static_cast<uint8_t>(fBlockLen));
    fSink.insert(fSink.end(), fBlock, fBlock + fBlockLen);
    fBlockLen = 0;
  }
  fSink.push_back(0);
}
