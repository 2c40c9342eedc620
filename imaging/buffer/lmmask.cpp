/*
 * Holds a selection map and copies the selected pixels between bitmaps. AllocateBits only fixes
 * the geometry unless a fill is asked for; the zeroed map appears when SetPixel, Fill or
 * GetScanline first needs it, and until then GetPixel reads 0. CopyLMBitmap walks the bounding box
 * alone, so the box has to cover the selected pixels. SetPixel and Fill keep it up to date, but
 * writes through GetScanline do not, and SyncRect must follow them.
 */
#include "imaging/buffer/lmmask.h"

#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"

namespace {
// Same bound as for pictures: larger maps come only from corrupt sizes.
constexpr int64_t kMaxMaskBytes = int64_t(1) << 46;
}  // namespace

// fX1 alone marks the empty state that IsEmpty tests. With fX1 above fX2, a loop over the box also
// runs zero times.
void TLMMask::ResetRect() {
  fX1 = fY1 = kEmptyCoord;
  fX2 = fY2 = 0;
}

bool TLMMask::AllocateBits(int32_t Width, int32_t Height, bool ResetSelRect, int32_t FillValue,
                           int32_t BitsPerPixel) {
  fBits.clear();
  fBits.shrink_to_fit();
  if (BitsPerPixel != 8) BitsPerPixel = 1;
  int64_t bits = 0, total = 0;
  // Both products are checked before the size is compared with the bound. Rows are padded to four
  // bytes: 33 pixels at one bit give (33 + 31) / 32 * 4 = 8 bytes.
  if (Width < 0 || Height < 0 || !LMCheckedMul(Width, BitsPerPixel, bits) ||
      !LMCheckedMul((bits + 31) / 32 * 4, Height, total) || total > kMaxMaskBytes) {
    fWidth = fHeight = 0;
    fRowLen = 0;
    ResetRect();
    fFull = false;
    return false;
  }
  fWidth = Width;
  fHeight = Height;
  fBitsperpixel = BitsPerPixel;
  fRowLen = (bits + 31) / 32 * 4;
  if (ResetSelRect) {
    ResetRect();
    fFull = false;
  }
  // The fill writes bytes, not pixels, and leaves the box as it is. For a mask of zero width or
  // height EnsureBits has nothing to allocate, so asking for a fill then returns false.
  if (FillValue >= 0) {
    if (!EnsureBits()) return false;
    std::memset(fBits.data(), FillValue & 0xFF, fBits.size());
  }
  return true;
}

// Allocates the zeroed map once. An empty area and a failed allocation both give false, so callers
// need no exception handling of their own.
bool TLMMask::EnsureBits() {
  if (!fBits.empty()) return true;
  int64_t total = fRowLen * fHeight;
  if (total <= 0) return false;
  try {
    fBits.assign(static_cast<size_t>(total), 0);
  } catch (...) {
    return false;
  }
  return true;
}

int32_t TLMMask::GetPixel(int32_t x, int32_t y) const {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || fBits.empty()) return 0;
  // Rows are stored bottom-up: in a mask 100 rows high, y = 0 is stored row 99. The leftmost pixel
  // is the highest bit, so x = 10 is byte 1, bit 0x20.
  const uint8_t* row = fBits.data() + (fHeight - 1 - y) * fRowLen;
  if (fBitsperpixel == 1) return (row[x >> 3] & (0x80 >> (x & 7))) ? 1 : 0;
  return row[x];
}

bool TLMMask::IsPointInside(int32_t x, int32_t y) const {
  return !fBits.empty() && GetPixel(x, y) != 0;
}

void TLMMask::SetPixel(int32_t x, int32_t y, int32_t Alpha) {
  if (x < 0 || y < 0 || x >= fWidth || y >= fHeight || !EnsureBits()) return;
  // Clearing a pixel never shrinks the box, which may then be larger than the content until
  // SyncRect runs.
  if (Alpha != 0) {
    if (IsEmpty()) {
      fX1 = fX2 = x;
      fY1 = fY2 = y;
    } else {
      fX1 = std::min(fX1, x);
      fY1 = std::min(fY1, y);
      fX2 = std::max(fX2, x);
      fY2 = std::max(fY2, y);
    }
  }
  uint8_t* row = fBits.data() + (fHeight - 1 - y) * fRowLen;
  if (fBitsperpixel == 1) {
    uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
    if (Alpha != 0)
      row[x >> 3] |= bit;
    else
      row[x >> 3] &= static_cast<uint8_t>(~bit);
  } else {
    row[x] = static_cast<uint8_t>(Alpha);
  }
}

void TLMMask::Fill(int32_t Alpha) {
  if (!EnsureBits()) return;
  std::memset(fBits.data(), Alpha & 0xFF, fBits.size());
  // The box follows the content: a filled map is selected everywhere, a
  // cleared one nowhere.
  if ((Alpha & 0xFF) != 0) {
    fX1 = fY1 = 0;
    fX2 = fWidth - 1;
    fY2 = fHeight - 1;
  } else {
    ResetRect();
  }
  // In an eight-bit map only 255 counts as full, because lower values are partial weights.
  fFull = (Alpha & 0xFF) != 0 && (fBitsperpixel == 1 || (Alpha & 0xFF) == 255);
}

// Rows are visited in ascending y, so fY2 can simply take the latest non-empty row, while the
// columns need min and max.
void TLMMask::SyncRect() {
  ResetRect();
  if (fBits.empty()) return;
  for (int32_t y = 0; y < fHeight; ++y) {
    const uint8_t* row = fBits.data() + (fHeight - 1 - y) * fRowLen;
    int32_t first = -1, last = -1;
    for (int32_t x = 0; x < fWidth; ++x) {
      bool set = fBitsperpixel == 1 ? (row[x >> 3] & (0x80 >> (x & 7))) != 0 : row[x] != 0;
      if (set) {
        if (first < 0) first = x;
        last = x;
      }
    }
    if (first < 0) continue;
    if (IsEmpty()) {
      fX1 = first;
      fX2 = last;
      fY1 = fY2 = y;
    } else {
      fX1 = std::min(fX1, first);
      fX2 = std::max(fX2, last);
      fY2 = y;
    }
  }
}

uint8_t* TLMMask::GetScanline(int32_t row) {
  if (row < 0 || row >= fHeight || !EnsureBits()) return nullptr;
  return fBits.data() + (fHeight - 1 - row) * fRowLen;
}

namespace {
// The weight is m / 256, so m = 255 falls just short of the source: d = 0, s = 255 gives 65025 /
// 256 = 254. The largest product, 255 * 255 * 1024, fits in 32 bits.
inline uint8_t Blend(uint8_t d, uint8_t s, int32_t m) {
  // d + floor((s - d) * m * 1024 / 262144); >> floors for negatives.
  return static_cast<uint8_t>(d + (((static_cast<int32_t>(s) - d) * m * 1024) >> 18));
}
}  // namespace

void TLMMask::CopyLMBitmap(TLMBitmap* Dest, TLMBitmap* Source, bool DstOnlyMask, bool SrcOnlyMask,
                           bool UseAlphaChannel) {
  if (!Dest || !Source || IsEmpty() || fBits.empty()) return;
  if (Dest == Source && DstOnlyMask == SrcOnlyMask) return;  // every pixel onto itself
  int32_t endX, endY;
  // A source that holds only the masked area starts at the box corner, so its size limits the box:
  // fX1 = 10, fX2 = 50 and a source 20 wide end at column 29, if Dest reaches that far.
  if (SrcOnlyMask) {
    endX = std::min(fX1 + std::min(fX2 - fX1, Source->Width() - 1), Dest->Width() - 1);
    endY = std::min(fY1 + std::min(fY2 - fY1, Source->Height() - 1), Dest->Height() - 1);
  } else {
    endX = fX2;
    endY = fY2;
  }
  if (endX < fX1 && endY < fY1) return;
  const TLMPixelFormat sf = Source->PixelFormat(), df = Dest->PixelFormat();
  const bool rgb = (sf == lm24RGB || sf == lm32RGB) && (df == lm24RGB || df == lm32RGB);
  // Whole rows are held when pixels can be reached by address; the other
  // pairs go through the pixel accessors.
  const bool rowPath = rgb || (sf == df && sf != lm1g);
  const int sb = Source->BitCount() / 8, db = Dest->BitCount() / 8;
  for (int32_t y = fY1; y <= endY; ++y) {
    // x and y stay in mask coordinates; a bitmap that holds only the masked area is addressed
    // relative to the box corner.
    int32_t sy = SrcOnlyMask ? y - fY1 : y;
    int32_t dy = DstOnlyMask ? y - fY1 : y;
    if (sy < 0 || dy < 0 || sy >= Source->Height() || dy >= Dest->Height()) continue;
    const uint8_t* srow = rowPath ? static_cast<const TLMBitmap*>(Source)->GetRow(sy) : nullptr;
    uint8_t* drow = rowPath ? Dest->GetRow(dy) : nullptr;
    // Both rows are released even if just one was obtained, then the row is skipped.
    if (rowPath && (!srow || !drow)) {
      Dest->FreeRow(dy);
      Source->FreeRow(sy);
      continue;
    }
    for (int32_t x = fX1; x <= endX; ++x) {
      int32_t sx = SrcOnlyMask ? x - fX1 : x;
      int32_t dx = DstOnlyMask ? x - fX1 : x;
      if (sx < 0 || dx < 0 || sx >= Source->Width() || dx >= Dest->Width()) continue;
      const int32_t m = GetPixel(x, y);
      if (m == 0) continue;
      if (!rowPath) {
        if (sf == lm1g && df == lm1g)
          Dest->SetPixels_lm1g(dx, dy, Source->Pixels_lm1g(sx, sy));
        else
          Dest->SetPixels(dx, dy, Source->Pixels(sx, sy));
        continue;
      }
      const uint8_t* sp = srow + static_cast<int64_t>(sx) * sb;
      uint8_t* dp = drow + static_cast<int64_t>(dx) * db;
      // A one-bit mask copies whole pixels. Between RGB formats that means three bytes, so the
      // fourth byte of a 32-bit target keeps its value.
      if (fBitsperpixel == 1) {
        std::memcpy(dp, sp, static_cast<size_t>(rgb ? 3 : sb));
      } else if (rgb) {
        for (int c = 0; c < 3; ++c) dp[c] = Blend(dp[c], sp[c], m);
      } else if (sf == lm8g || sf == lm8p) {
        dp[0] = static_cast<uint8_t>(dp[0] + (((sp[0] - dp[0]) * m) >> 8));
      } else {
        // The remaining formats are not weighted: a non-zero mask value copies the whole pixel.
        std::memcpy(dp, sp, static_cast<size_t>(sb));
      }
    }
    if (rowPath) {
      Dest->FreeRow(dy);
      Source->FreeRow(sy);
    }
  }
  // The copied indices mean the same colours only with the palette of Source.
  if (sf == lm8p && df == lm8p) Source->CopyPaletteTo(Dest);
  if (UseAlphaChannel && (Source->AlphaChannelOpt() || Dest->AlphaChannelOpt())) {
    // A source without a channel is opaque.
    std::unique_ptr<TLMBitmap> opaque;
    TLMBitmap* srcAlpha = Source->AlphaChannelOpt();
    if (!srcAlpha) {
      opaque = TLMBitmap::CreateAsAlphaChannel(Source->Width(), Source->Height(), lmMemory);
      srcAlpha = opaque.get();
    }
    // The channels are copied under the same mask and offsets. Passing false for UseAlphaChannel
    // ends the recursion after this one level.
    CopyLMBitmap(Dest->AlphaChannel(), srcAlpha, DstOnlyMask, SrcOnlyMask, false);
  }
}
