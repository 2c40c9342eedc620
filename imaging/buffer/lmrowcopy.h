// Internal to imaging/buffer: copying rows between two bitmaps.
#pragma once

#include <cstdint>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"

// Copies rows [first, last) of src into dst, `bytes` bytes a row.
inline void LMCopyRows(TLMBitmap* dst, const TLMBitmap* src, int64_t first, int64_t last,
                       int64_t bytes) {
  for (int64_t r = first; r < last; ++r) {
    int row = static_cast<int>(r);
    const uint8_t* s = src->GetRow(row);
    uint8_t* d = dst->GetRow(row);
    if (s && d) std::memcpy(d, s, static_cast<size_t>(bytes));
    dst->FreeRow(row);
    src->FreeRow(row);
  }
}
