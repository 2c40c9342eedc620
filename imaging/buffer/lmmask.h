// Selection and adjustment mask: a one-bit or eight-bit map of a picture's
// size plus the inclusive bounding box of its non-zero pixels. It limits
// processor operations (a view's selection) and the display-time
// adjustments of a bitmap.
#pragma once

#include <cstdint>
#include <vector>

class TLMBitmap;

class TLMMask {
 public:
  static constexpr int32_t kEmptyCoord = 2147483647;

  TLMMask() = default;
  TLMMask(const TLMMask&) = default;
  TLMMask& operator=(const TLMMask&) = default;

  // Frees the map, sets size, depth (1 or 8) and row length. ResetSelRect
  // empties the bounding box and clears Full; FillValue >= 0 fills every byte.
  // false (and a 0 x 0 mask) for a size that cannot be held.
  bool AllocateBits(int32_t Width, int32_t Height, bool ResetSelRect = true, int32_t FillValue = -1,
                    int32_t BitsPerPixel = 1);
  bool IsEmpty() const { return fX1 == kEmptyCoord; }
  // 0 outside the map; the bit (non-zero when set) or the byte.
  int32_t GetPixel(int32_t x, int32_t y) const;
  bool IsPointInside(int32_t x, int32_t y) const;
  // Ignored outside the map; a non-zero value extends the bounding box.
  void SetPixel(int32_t x, int32_t y, int32_t Alpha);
  void Fill(int32_t Alpha);
  // Recomputes the bounding box from the map.
  void SyncRect();
  // Map row of picture row `row` (rows are stored bottom-up); allocates the
  // map on first use. nullptr outside the map.
  uint8_t* GetScanline(int32_t row);
  // Copies the selected pixels of Source into Dest.
  void CopyLMBitmap(TLMBitmap* Dest, TLMBitmap* Source, bool DstOnlyMask, bool SrcOnlyMask,
                    bool UseAlphaChannel);

  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  int32_t BitsPerPixel() const { return fBitsperpixel; }
  int64_t RowLen() const { return fRowLen; }
  int32_t X1() const { return fX1; }
  int32_t Y1() const { return fY1; }
  int32_t X2() const { return fX2; }
  int32_t Y2() const { return fY2; }
  bool Full() const { return fFull; }
  // Whether the map has been allocated (it is allocated on first access).
  bool HasBits() const { return !fBits.empty(); }

 private:
  bool EnsureBits();
  void ResetRect();

  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitsperpixel = 1;
  int64_t fRowLen = 0;
  std::vector<uint8_t> fBits;
  int32_t fX1 = kEmptyCoord;
  int32_t fY1 = kEmptyCoord;
  int32_t fX2 = 0;
  int32_t fY2 = 0;
  bool fFull = false;
};
