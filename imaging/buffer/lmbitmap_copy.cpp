// Copying images between bitmaps: Assign, AssignImage, SwitchTo,
// CopyRectTo and the saved-state stack.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmrowcopy.h"

namespace {
// Restores a bitmap's row access when a copy ends, also on an exception.
class TAccessGuard {
 public:
  // The old access is read in the initializer list, before the body replaces it. The bitmap must
  // outlive the guard.
  TAccessGuard(const TLMBitmap* b, TLMDataAccess a) : b_(b), old_(b->Access()) { b->SetAccess(a); }
  ~TAccessGuard() { b_->SetAccess(old_); }

 private:
  const TLMBitmap* b_;
  TLMDataAccess old_;
};
}  // namespace

// Meant for use right after SwitchTo, which leaves this bitmap without its palette and with a
// default origin. Putting these settings back before the next allocation gives the new storage the
// old layout. Size, pixels and handlers are not touched.
void TLMBitmap::TakeLayoutFrom(const TLMBitmap& old) {
  fOrigin = old.fOrigin;
  fBitAlignment = old.fBitAlignment;
  fMemoryAllocator = old.fMemoryAllocator;
  fDefaultDitherMethod = old.fDefaultDitherMethod;
  fRGBPalette = old.fRGBPalette;
  fPaletteUsed = old.fPaletteUsed;
  fAlphaLocation = old.fAlphaLocation;
}

// Hands the whole image to Target without copying pixels. Whatever Target held is freed, and this
// bitmap ends up empty with format lmNull, ready to be allocated again. A null Target or the
// bitmap itself changes nothing.
void TLMBitmap::SwitchTo(TLMBitmap* Target) {
  if (!Target || Target == this) return;
  // Must come before the pointers below are overwritten, or Target would lose track of the storage
  // it owned.
  Target->FreeImage(true);
  ReleaseWorking();
  Target->fWidth = fWidth;
  Target->fHeight = fHeight;
  Target->fBitCount = fBitCount;
  Target->fChannelCount = fChannelCount;
  Target->fRowLen = fRowLen;
  Target->fPixelFormat = fPixelFormat;
  Target->fRGBPalette = std::move(fRGBPalette);
  Target->fPaletteUsed = fPaletteUsed;
  Target->fAlphaChannel = std::move(fAlphaChannel);
  Target->fIsAlpha = fIsAlpha;
  Target->fMemory = fMemory;
  Target->fRealMemory = fRealMemory;
  Target->fRealMemorySize = fRealMemorySize;
  Target->fRealMemoryFromSystem = fRealMemoryFromSystem;
  Target->fLocation = fLocation;
  Target->fAlphaLocation = fAlphaLocation;
  Target->fFull = fFull;
  Target->fEncapsulatedFromMemory = fEncapsulatedFromMemory;
  Target->fFragments = std::move(fFragments);
  Target->fFragmentsCount = fFragmentsCount;
  Target->fRowsPerFragment = fRowsPerFragment;
  Target->fFragmentSize = fFragmentSize;
  Target->fOrigin = fOrigin;
  std::swap(Target->fMemMap, fMemMap);  // Target's store was emptied by FreeImage
  Target->fScanlinesToUnMapPtr = std::move(fScanlinesToUnMapPtr);
  Target->fScanlinesToUnMapRow = std::move(fScanlinesToUnMapRow);
  std::swap(Target->fWorkingMap, fWorkingMap);
  Target->fDefaultDitherMethod = fDefaultDitherMethod;
  Target->fBitAlignment = fBitAlignment;
  Target->fMemoryAllocator = fMemoryAllocator;
  // Handlers are shared, not taken away: this bitmap keeps notifying its
  // listeners after it has been rebuilt.
  Target->OnChanged = OnChanged;
  Target->OnProgress = OnProgress;
  Target->fModified = fModified;
  Target->fColorProfile = fColorProfile;

  fRGBPalette.clear();
  fScanlinesToUnMapPtr.clear();
  fScanlinesToUnMapRow.clear();
  fFragments.clear();
  fFragmentsCount = fRowsPerFragment = 0;
  fFragmentSize = 0;
  // The block now belongs to Target; clearing the pointers here keeps two bitmaps from owning the
  // same memory.
  fMemory = nullptr;
  fRealMemory = nullptr;
  fRealMemorySize = 0;
  fEncapsulatedFromMemory = false;
  fFull = false;
  ResetEmpty();
  fPixelFormat = lmNull;
  fOrigin = lmboBOTTOMLEFT;
  fFullReallocate = true;
  fColorProfile.Clear();
  // The swap may have brought back a null store, while the file transfers call through fMemMap, so
  // an object is put in its place.
  if (!fMemMap) fMemMap = std::make_unique<TLMFileBuffer>();
}

bool TLMBitmap::ReuseStorageFor(const TLMBitmap* Source) const {
  // Same shape in one memory block of our own: the pixels are overwritten
  // in full, so the block can stay (saves the page faults of a new one).
  return fLocation == lmMemory && fRealMemory && !fEncapsulatedFromMemory && fFragmentsCount == 0 &&
         fWidth == Source->fWidth && fHeight == Source->fHeight &&
         fPixelFormat == Source->fPixelFormat && fBitAlignment == Source->fBitAlignment &&
         !Source->IsEmpty() && fRowLen == Source->fRowLen && fRowLen * fHeight <= fMinFileSize;
}

// Both bitmaps must agree in height, row length and origin, which CopyPixelsFrom checks
// beforehand. The result is false as soon as one band fails, and the caller then falls back to
// copying row by row.
bool TLMBitmap::TransferRows(const TLMBitmap* file, const TLMBitmap* memory, bool toFile) {
  const int32_t h = file->fHeight;
  const int64_t rowLen = file->fRowLen;
  // Atomic because bands that read in parallel may clear it at the same time.
  std::atomic<bool> ok{true};
  // Bands of stored rows, which are consecutive in the file. Reads run in
  // parallel; writers to one file queue on its lock, so writes go in order
  // from this thread.
  auto band = [&](int64_t first, int64_t last) {
    std::vector<uint8_t*> rows;
    rows.reserve(static_cast<size_t>(last - first));
    for (int64_t s = first; s < last; ++s) {
      // Turns a stored position into a row number. With a bottom-left origin the two are equal;
      // otherwise, in an image of 100 rows, stored row 0 is row 99.
      int row = file->fOrigin == lmboBOTTOMLEFT ? static_cast<int>(s) : static_cast<int>(h - 1 - s);
      rows.push_back(memory->RowAddress(row));
    }
    const int n = static_cast<int>(rows.size());
    const bool done = toFile ? file->fMemMap->WriteRowsAt(rows.data(), n, rowLen, first * rowLen)
                             : file->fMemMap->ReadRowsAt(rows.data(), n, rowLen, first * rowLen);
    if (!done) ok = false;
  };
  if (toFile) {
    const int64_t rows = 256;
    // An image of 600 rows is written as 0 to 255, 256 to 511 and 512 to 599. The loop ends at the
    // first band that fails.
    for (int64_t first = 0; first < h && ok; first += rows)
      band(first, std::min<int64_t>(h, first + rows));
  } else {
    LMParallelRows(h, LMBandRowsForBytes(h, rowLen), band);
  }
  return ok;
}

// Tries the quickest way the two storages allow: file to file, file to memory or back, one block
// copy, and last row by row. It neither allocates nor converts, so the caller must have set up
// storage of the same pixel format. Empty bitmaps or different heights make it return without
// copying.
void TLMBitmap::CopyPixelsFrom(const TLMBitmap* Source) {
  if (IsEmpty() || Source->IsEmpty() || fHeight != Source->fHeight) return;
  Source->ReleaseWorking();
  ReleaseWorking();
  const int64_t bytes = std::min(fRowLen, Source->fRowLen);
  // With equal row length and origin, each row lies at the same offset in both stores, so whole
  // runs of rows can be copied as raw bytes.
  const bool sameLayout = fRowLen == Source->fRowLen && fOrigin == Source->fOrigin;
  if (fLocation == lmFile && Source->fLocation == lmFile && sameLayout) {
    Source->ReleaseRows();
    ReleaseRows();
    // If the file copy fails, control goes on to the row copy at the end.
    if (Source->fMemMap->CopyTo(fMemMap.get(), fRowLen * fHeight, 0)) return;
  }
  if (sameLayout && ((fLocation == lmFile && Source->fLocation == lmMemory) ||
                     (fLocation == lmMemory && Source->fLocation == lmFile))) {
    // Memory to temporary file or back (undo snapshots and their restores):
    // bands of rows, many rows per system call, straight from and to the
    // rows' memory.
    const bool toFile = fLocation == lmFile;
    const TLMBitmap* file = toFile ? this : Source;
    if (file->fMemMap && file->fMemMap->IsAllocated()) {
      Source->ReleaseRows();
      ReleaseRows();
      if (toFile ? TransferRows(this, Source, true) : TransferRows(Source, this, false)) return;
    }
  }
  // A fragmented image has no single block behind fMemory, so it has to take the row copy below.
  if (fLocation == lmMemory && Source->fLocation == lmMemory && fFragmentsCount == 0 &&
      Source->fFragmentsCount == 0 && sameLayout) {
    // Both blocks hold the rows in the same order: one block copy, in bands.
    const int64_t total = fRowLen * fHeight;
    const int64_t chunk = 1 << 20;
    // Rounds up so that a partial chunk counts: 2.5 MB makes 3 chunks, and the min below trims the
    // last one to the bytes that are left.
    const int64_t chunks = (total + chunk - 1) / chunk;
    uint8_t* d = fMemory;
    const uint8_t* s = Source->fMemory;
    LMParallelRows(chunks, LMDefaultBandRows(chunks, 4), [&](int64_t first, int64_t last) {
      int64_t a = first * chunk, b = std::min(total, last * chunk);
      std::memcpy(d + a, s + a, static_cast<size_t>(b - a));
    });
    return;
  }
  TAccessGuard srcAccess(Source, TLMDataAccess{lmdRead});
  // If the destination rows are longer than the bytes copied, their tails must survive, so the
  // rows are opened for reading too. Rows that are overwritten in full need write access only.
  TAccessGuard dstAccess(
      this, bytes == fRowLen ? TLMDataAccess{lmdWrite} : TLMDataAccess{lmdRead, lmdWrite});
  LMParallelRows(fHeight, LMBandRowsForBytes(fHeight, fRowLen), [&](int64_t first, int64_t last) {
    LMCopyRows(this, Source, first, last, bytes);
  });
}

// Takes over the settings that go with the pixels; origin and alpha location are left to the
// caller. The I/O parameters are cloned, so each bitmap owns its set, and they stay unchanged if
// the source has them disabled.
void TLMBitmap::CopyAttributes(const TLMBitmap* Source, bool AssignParams) {
  fRGBPalette = Source->fRGBPalette;
  fPaletteUsed = Source->fPaletteUsed;
  fDefaultDitherMethod = Source->fDefaultDitherMethod;
  fBlackValue = Source->fBlackValue;
  fWhiteValue = Source->fWhiteValue;
  fChannelOffset = Source->fChannelOffset;
  fEnableChannelOffset = Source->fEnableChannelOffset;
  fContrast = Source->fContrast;
  fColorProfile = Source->fColorProfile;
  fColorMap = Source->fColorMap;
  if (AssignParams && Source->fParamsEnabled && Source->fIOParams)
    fIOParams = Source->fIOParams->Clone();
}

// Makes this bitmap a full copy of Source: pixels, alpha channel and settings. If Source is empty
// or the allocation fails, it ends up empty but still takes the settings. Listeners are told once,
// after everything is in place.
void TLMBitmap::AssignEx(const TLMBitmap* Source, bool AssignParams) {
  if (!Source || Source == this) return;
  fFullReallocate = true;
  bool ok;
  // When the present block fits, it is kept and overwritten; otherwise the image is freed and
  // allocated in the source's shape.
  if (ReuseStorageFor(Source)) {
    ReleaseRows();
    ok = true;
  } else {
    FreeImage(true);
    fWidth = Source->fWidth;
    fHeight = Source->fHeight;
    fPixelFormat = Source->fPixelFormat;
    fBitAlignment = Source->fBitAlignment;
    ok = !Source->IsEmpty() && AllocateStorage();
    if (!ok) {
      ReleaseStorage();
      ResetEmpty();
    }
  }
  fAlphaLocation = Source->fAlphaLocation;
  // Has to be set before CopyPixelsFrom, which compares the origins to choose its method.
  fOrigin = Source->fOrigin;
  fFullReallocate = false;
  if (ok) {
    CopyPixelsFrom(Source);
    fFull = Source->fFull;
  }
  if (!fIsAlpha) {
    if (Source->fAlphaChannel && ok) {
      if (!fAlphaChannel) {
        fAlphaChannel = std::make_unique<TLMBitmap>();
        fAlphaChannel->fIsAlpha = true;
        fAlphaChannel->fLocation = fLocation;
        fAlphaChannel->fMinFileSize = fMinFileSize;
      }
      // The recursion is one level deep, because a bitmap marked fIsAlpha skips this block.
      fAlphaChannel->AssignEx(Source->fAlphaChannel.get(), false);
    } else {
      fAlphaChannel.reset();
    }
  }
  CopyAttributes(Source, AssignParams);
  Changed();
}

// Replaces pixels, palette and color profile but keeps this bitmap's own alpha channel, unlike
// AssignEx, which copies the source's. An empty source leaves everything as it was.
void TLMBitmap::AssignImage(const TLMBitmap* Source) {
  if (!Source || Source == this || Source->IsEmpty()) return;
  {
    TNotifyHold hold(this);
    // Alpha stored in the pixels would be lost with them, so it is first moved to a separate
    // channel. The hold keeps this step quiet, since Changed is called at the end.
    SetAlphaLocation(iaAlphaChannel);
  }
  fFullReallocate = true;
  // The channel is set aside while the image is freed and rebuilt, and put back below even if the
  // allocation failed. It keeps its own size.
  std::unique_ptr<TLMBitmap> alpha = std::move(fAlphaChannel);
  FreeImage(false);
  fWidth = Source->fWidth;
  fHeight = Source->fHeight;
  fPixelFormat = Source->fPixelFormat;
  fBitAlignment = Source->fBitAlignment;
  fOrigin = Source->fOrigin;
  bool ok = AllocateStorage();
  fFullReallocate = false;
  fFull = false;
  if (ok) {
    CopyPixelsFrom(Source);
  } else {
    ReleaseStorage();
    ResetEmpty();
  }
  fAlphaChannel = std::move(alpha);
  fRGBPalette = Source->fRGBPalette;
  fPaletteUsed = Source->fPaletteUsed;
  fColorProfile = Source->fColorProfile;
  Changed();
}

// Copies the part of the rectangle that lies inside both bitmaps, converting pixels if the formats
// differ. Parts outside are cut off, and if nothing remains, Dest is neither changed nor notified.
void TLMBitmap::CopyRectTo(TLMBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                           int32_t RectWidth, int32_t RectHeight, bool CopyAlpha) const {
  if (!Dest || RectWidth < 1 || RectHeight < 1 || IsEmpty() || Dest->IsEmpty()) return;
  if (Dest == this) {
    // Overlapping source and target: go through a copy of the source part.
    int64_t x0 = std::max<int64_t>(SrcX, 0), y0 = std::max<int64_t>(SrcY, 0);
    // The sum is taken in 64 bits, so a very large RectWidth cannot overflow before it is limited
    // to the image.
    int64_t x1 = std::min<int64_t>(int64_t(SrcX) + RectWidth, fWidth);
    int64_t y1 = std::min<int64_t>(int64_t(SrcY) + RectHeight, fHeight);
    if (x1 <= x0 || y1 <= y0) return;
    TLMBitmap part(*this, static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                   static_cast<int32_t>(x1 - 1), static_cast<int32_t>(y1 - 1));
    // The target moves by what was cut off: with SrcX -5 and DstX 10 the part starts at column 0
    // and lands at 15. Alpha is not copied within one bitmap.
    part.CopyRectTo(Dest, 0, 0, static_cast<int32_t>(DstX + (x0 - SrcX)),
                    static_cast<int32_t>(DstY + (y0 - SrcY)), static_cast<int32_t>(x1 - x0),
                    static_cast<int32_t>(y1 - y0), false);
    return;
  }
  // Clip against both bitmaps.
  int64_t sx = SrcX, sy = SrcY, dx = DstX, dy = DstY, w = RectWidth, h = RectHeight;
  // Cutting one side shifts the other by the same amount. A source x of -3, target x of 10 and
  // width of 8 become 0, 13 and 5.
  if (sx < 0) {
    dx -= sx;
    w += sx;
    sx = 0;
  }
  if (sy < 0) {
    dy -= sy;
    h += sy;
    sy = 0;
  }
  // A target x of -4 with source x 0 and width 10 becomes target 0, source 4 and width 6.
  if (dx < 0) {
    sx -= dx;
    w += dx;
    dx = 0;
  }
  if (dy < 0) {
    sy -= dy;
    h += dy;
    dy = 0;
  }
  w = std::min({w, fWidth - sx, Dest->fWidth - dx});
  h = std::min({h, fHeight - sy, Dest->fHeight - dy});
  if (w <= 0 || h <= 0) return;
  // lm1g is left out because its pixels are not whole bytes; fBitCount / 8 would give 0 for it.
  const bool same = Dest->fPixelFormat == fPixelFormat && fPixelFormat != lm1g;
  const int64_t bpp = fBitCount / 8;
  for (int64_t y = 0; y < h; ++y) {
    int srow = static_cast<int>(sy + y), drow = static_cast<int>(dy + y);
    if (same) {
      const uint8_t* s = GetRow(srow);
      uint8_t* d = Dest->GetRow(drow);
      if (s && d) std::memmove(d + dx * bpp, s + sx * bpp, static_cast<size_t>(w * bpp));
      Dest->FreeRow(drow);
      FreeRow(srow);
    } else if (Dest->fPixelFormat == lm1g && fPixelFormat == lm1g) {
      for (int64_t x = 0; x < w; ++x)
        Dest->SetPixels_lm1g(static_cast<int32_t>(dx + x), drow,
                             Pixels_lm1g(static_cast<int32_t>(sx + x), srow));
    } else {
      for (int64_t x = 0; x < w; ++x)
        Dest->SetPixels(static_cast<int32_t>(dx + x), drow,
                        Pixels(static_cast<int32_t>(sx + x), srow));
    }
  }
  // The copied indices refer to the source's palette, so Dest needs it as well.
  if (fPixelFormat == lm8p && Dest->fPixelFormat == lm8p) CopyPaletteTo(Dest);
  // The clipped values are passed on, so alpha covers exactly the area of the pixels. AlphaChannel
  // creates a channel in Dest if it has none, and returns null for an alpha bitmap, which the
  // called method accepts.
  if (CopyAlpha && fAlphaChannel)
    fAlphaChannel->CopyRectTo(Dest->AlphaChannel(), static_cast<int32_t>(sx),
                              static_cast<int32_t>(sy), static_cast<int32_t>(dx),
                              static_cast<int32_t>(dy), static_cast<int32_t>(w),
                              static_cast<int32_t>(h), false);
  Dest->Changed();
}

// Pushes the present image onto the state stack. The original storage moves into the saved state,
// and this bitmap goes on with a fresh copy.
void TLMBitmap::SaveState() {
  // The picture stays as it was: no notification.
  TNotifyHold hold(this);
  auto state = std::make_unique<TLMBitmap>();
  state->fMinFileSize = fMinFileSize;
  auto changed = OnChanged;
  auto progress = OnProgress;
  TLMLocation loc = fLocation;
  SwitchTo(state.get());
  // SwitchTo has emptied this bitmap, so location and layout are put back before AssignImage
  // allocates the copy.
  fLocation = loc;
  TakeLayoutFrom(*state);
  // Leave a copy in place.
  AssignImage(state.get());
  // AssignImage does not copy the source's channel, and the bitmap's own went away with SwitchTo,
  // so it is duplicated here.
  if (state->fAlphaChannel) {
    fAlphaChannel = std::make_unique<TLMBitmap>();
    fAlphaChannel->fIsAlpha = true;
    fAlphaChannel->AssignEx(state->fAlphaChannel.get(), false);
  }
  OnChanged = changed;
  OnProgress = progress;
  fStates.push_back(std::move(state));
}

// Takes back the most recently saved image by moving its storage, without copying pixels. The
// present image is discarded. With no saved state nothing happens.
void TLMBitmap::RestoreState() {
  if (fStates.empty()) return;
  std::unique_ptr<TLMBitmap> state = std::move(fStates.back());
  fStates.pop_back();
  // SwitchTo overwrites the handlers with those from the time of saving, so the present ones are
  // kept and set again afterwards.
  auto changed = OnChanged;
  auto progress = OnProgress;
  state->SwitchTo(this);
  OnChanged = changed;
  OnProgress = progress;
  Changed();
}
