// Construction, storage, row access and notification of TLMBitmap.
#include "imaging/buffer/lmbitmap.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmstoragelimits.h"
#include "platform/lmsystem.h"

namespace {
// Compared with the request including its 128 spare bytes, so under lmmaAuto a picture of up to
// 1048447 bytes is tried on the heap first.
constexpr int64_t kHeapLimit = 1048575;
// Smallest band worth having, 10 MiB. The first split into four is exempt, so a small picture can
// still be tried in bands.
constexpr int64_t kBandMinimum = 10485760;
// No picture of ours comes near this; anything above it is a corrupt or
// hostile size and is refused before any allocation is tried.
constexpr int64_t kMaxImageBytes = int64_t(1) << 46;

// 0 means no limit. Atomic because allocations on several threads may read it while another sets
// it.
std::atomic<int64_t> gMaxBlock{0};

// Tests one block, not the whole picture: with a limit of 100 MB, a 300 MB picture is refused as
// one block but passes as four bands of 75 MB.
bool BlockAllowed(int64_t size) {
  int64_t limit = gMaxBlock.load();
  return limit <= 0 || size <= limit;
}

// Size above which a picture goes to a file. A setting of 0 or more wins, and 0 sends every
// picture to disk first; a negative one means about 91% of physical memory, so 16 GiB gives
// roughly 14.5 GiB. When the machine's memory is unknown (0), 32 MiB is used.
int64_t DefaultMinFileSize() {
  int64_t def = LMGlobalSettings().DefMinFileSize;
  if (def >= 0) return def;
  int64_t total = LMPhysicalMemorySize();
  if (total == 0) return 33554432;
  return TruncToInt64(static_cast<double>(total) / 1.1);
}
}  // namespace

void LMSetMaxBlockSize(int64_t bytes) { gMaxBlock.store(bytes < 0 ? 0 : bytes); }
int64_t LMMaxBlockSize() { return gMaxBlock.load(); }

namespace {
// Per thread, so a failure is read on the thread that allocated. A later success does not clear
// it, and a refused size of zero or lmNull sets no text; clear it before an allocation whose
// outcome is to be reported.
thread_local std::string gStorageError;

std::string SizeText(int64_t w, int64_t h) { return std::to_string(w) + " x " + std::to_string(h); }

// A picture that could not be had in memory.
void SetTooLarge(int64_t w, int64_t h, double bytes) {
  // The byte count comes as a double because the product may not fit in int64_t. It is rounded up,
  // so even one byte reads as 1 MB.
  gStorageError = "too large: " + SizeText(w, h) + " needs " +
                  std::to_string(static_cast<int64_t>(std::ceil(bytes / 1048576.0))) + " MB";
}

// A temporary file that could not be made or reserved; err is its errno.
void SetDiskError(int64_t w, int64_t h, int err) {
  std::string folder = LMGlobalSettings().TempPath;
  if (folder.empty()) folder = LMSystemTempFolder();
  if (err == ENOSPC || err == EDQUOT || err == EFBIG)
    gStorageError = "not enough disk space in " + folder + " for a " + SizeText(w, h) + " picture";
  else
    gStorageError = "cannot make a temporary file in " + folder + " for a " + SizeText(w, h) +
                    " picture: " + std::strerror(err);
}

// Whether a block of size bytes may stand in memory when its file cannot
// be had: not beyond what the machine has, or it would only be paged out.
bool FitsInMemory(int64_t size) {
  // An unknown memory size (0) lets the block through; the allocation itself then decides.
  const int64_t total = LMPhysicalMemorySize();
  return total == 0 || size <= total;
}
}  // namespace

const std::string& LMLastStorageError() { return gStorageError; }
void LMClearStorageError() { gStorageError.clear(); }

// ---------------------------------------------------------------------------
// Construction.

TLMBitmap::TLMBitmap() : fMemMap(std::make_unique<TLMFileBuffer>()) {
  // Read once here; a later change of the global setting reaches only bitmaps constructed
  // afterwards.
  fMinFileSize = DefaultMinFileSize();
}

TLMBitmap::TLMBitmap(int32_t ImageWidth, int32_t ImageHeight, TLMPixelFormat ImagePixelFormat,
                     double FillValue, int32_t Alpha)
    : TLMBitmap() {
  Allocate(ImageWidth, ImageHeight, ImagePixelFormat, FillValue, Alpha);
  // Allocate ends in Changed(), which marks the bitmap modified; a fresh one must start
  // unmodified.
  fModified = false;
}

TLMBitmap::TLMBitmap(const TLMBitmap& image) : TLMBitmap() {
  Assign(&image);
  fModified = false;
}

TLMBitmap::TLMBitmap(const TLMBitmap& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
    : TLMBitmap() {
  // Both corners are included, hence the + 1: (10, 10)-(19, 19) is 10 x 10. Computed in 64 bits
  // because extreme corners would overflow int32_t. Reversed corners give a size of zero or less
  // and leave the bitmap empty.
  int64_t w = int64_t(x2) - x1 + 1, h = int64_t(y2) - y1 + 1;
  if (w > 0 && h > 0 && w <= INT32_MAX && h <= INT32_MAX &&
      Allocate(static_cast<int32_t>(w), static_cast<int32_t>(h), image.PixelFormat())) {
    // Parts outside the source start black rather than undefined.
    if (x1 < 0 || y1 < 0 || x2 >= image.Width() || y2 >= image.Height()) Fill(0);
    image.CopyPaletteTo(this);
    image.CopyRectTo(this, x1, y1, 0, 0, static_cast<int32_t>(w), static_cast<int32_t>(h), true);
  }
  fModified = false;
}

TLMBitmap::~TLMBitmap() { ReleaseStorage(); }

std::unique_ptr<TLMBitmap> TLMBitmap::CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                           TLMLocation ImageLocation) {
  auto b = std::make_unique<TLMBitmap>();
  // Set before Allocate, which gives no alpha channel to a bitmap that is one itself.
  b->fIsAlpha = true;
  b->fLocation = ImageLocation == lmTBitmap ? lmMemory : ImageLocation;
  b->Allocate(ImageWidth, ImageHeight, lm8g, 255);
  // Must follow Allocate, since AllocateStorage clears fFull for new storage. It holds here
  // because every byte was just filled with 255.
  b->fFull = true;
  b->fModified = false;
  return b;
}

// ---------------------------------------------------------------------------
// Storage.

int64_t TLMBitmap::ComputeRowLength(int32_t Width, int32_t BitCount, int32_t BitAlignment) {
  if (Width <= 0 || BitCount <= 0) return 0;
  int64_t bits = int64_t(Width) * BitCount;
  if (BitAlignment == 32 || BitAlignment < 8 || BitAlignment % 8 != 0) return (bits + 31) / 32 * 4;
  return (bits + BitAlignment - 1) / BitAlignment * (BitAlignment / 8);
}

bool TLMBitmap::IsEmpty() const {
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}

// Over-allocates by 128 bytes and rounds the start up to a multiple of 64. An address ending in
// 0x10 moves 48 bytes on to 0x40; at most 63 bytes are skipped, so at least 65 remain after the
// last row.
bool TLMBitmap::AllocateAlignedBlock(int64_t size) {
  int64_t req;
  if (!LMCheckedAdd(size, 128, req) || !BlockAllowed(size)) return false;
  void* p = nullptr;
  bool fromSystem = false;
  switch (fMemoryAllocator) {
    case lmmaVCL: p = std::malloc(static_cast<size_t>(req)); break;
    case lmmaSystem:
      p = LMAllocZeroed(req);
      fromSystem = true;
      break;
    case lmmaAuto:
      if (req <= kHeapLimit) p = std::malloc(static_cast<size_t>(req));
      // Unfilled storage holds no promise of zeros (the heap's never did):
      // a block kept from a picture freed before is taken as it is.
      if (!p) {
        p = LMAllocBlock(req);
        fromSystem = true;
      }
      break;
  }
  if (!p) return false;
  // The unrounded pointer is what must be freed later; fMemory may point inside the block. The
  // flag selects the matching release function in ReleaseStorage.
  fRealMemory = p;
  fRealMemorySize = req;
  fRealMemoryFromSystem = fromSystem;
  auto addr = reinterpret_cast<uintptr_t>(p);
  fMemory = reinterpret_cast<uint8_t*>((addr + 63) & ~uintptr_t(63));
  return true;
}

bool TLMBitmap::AllocateFragments() {
  if (!LMGlobalSettings().AutoFragmentBitmap) return false;
  int64_t n = 4;
  for (;;) {
    int64_t rows = (fHeight + n - 1) / n;
    int64_t band = fRowLen * rows;
    if (band < kBandMinimum && n > 4) return false;
    // Rounding rows up can make fewer bands than n: 9 rows split by 4 give 3 rows per band and 3
    // bands. Each band has the full size, even when the last holds fewer rows.
    int64_t count = (fHeight + rows - 1) / rows;
    std::vector<uint8_t*> bands;
    bool ok = BlockAllowed(band);
    for (int64_t i = 0; ok && i < count; ++i) {
      auto* p = static_cast<uint8_t*>(LMAllocZeroed(band));
      if (!p)
        ok = false;
      else
        bands.push_back(p);
    }
    if (ok) {
      fFragments = std::move(bands);
      fFragmentsCount = static_cast<int32_t>(count);
      fRowsPerFragment = static_cast<int32_t>(rows);
      fFragmentSize = band;
      return true;
    }
    // Give back what this round obtained before asking again, or the partial set would use up the
    // memory the smaller bands need.
    for (uint8_t* p : bands) LMFreeZeroed(p, band);
    n *= 2;
    if (n >= fHeight) return false;
  }
}

bool TLMBitmap::AllocateOnDisk(int64_t size) {
  if (!fMemMap) fMemMap = std::make_unique<TLMFileBuffer>();
  return fMemMap->AllocateFile("IMG", size, true);
}

// Expects fWidth, fHeight and fPixelFormat to be set, and derives the rest. It tries the place the
// size calls for, then the fallbacks: file to memory, one block to bands, and finally a file if
// AutoLocateOnDisk allows. On failure the caller must release and reset.
bool TLMBitmap::AllocateStorage() {
  if (fWidth <= 0 || fHeight <= 0 || fPixelFormat == lmNull ||
      static_cast<int>(fPixelFormat) >= kLMPixelFormatCount)
    return false;
  // FreeImage leaves the palette alone, so existing entries survive here and only missing ones are
  // added.
  if (fPixelFormat == lm8p) fRGBPalette.resize(256);
  fBitCount = LMBitsPerPixel(fPixelFormat);
  fChannelCount = LMChannelsPerPixel(fPixelFormat);
  fRowLen = ComputeRowLength(fWidth, fBitCount, fBitAlignment);
  int64_t size;
  if (!LMCheckedMul(fRowLen, fHeight, size) || size > kMaxImageBytes) {
    SetTooLarge(fWidth, fHeight, double(fRowLen) * fHeight);
    fRowLen = 0;
    return false;
  }
  if (fLocation == lmTBitmap) fLocation = lmMemory;  // no platform bitmaps here
  // These two lines let the size overrule the requested location. With fMinFileSize at 1000000, a
  // picture of exactly 1000000 bytes stays in memory and a larger one goes to a file.
  if (fLocation == lmFile && size <= fMinFileSize) fLocation = lmMemory;
  if (fLocation == lmMemory && size > fMinFileSize) fLocation = lmFile;
  if (fLocation == lmFile && !AllocateOnDisk(size)) {
    // A full disk is said as such; memory serves only what the machine
    // can hold.
    if (!FitsInMemory(size)) {
      SetDiskError(fWidth, fHeight, fMemMap->AllocateError());
      fRowLen = 0;
      return false;
    }
    fLocation = lmMemory;
  }
  if (fLocation == lmMemory && !AllocateAlignedBlock(size) && !AllocateFragments()) {
    if (!LMGlobalSettings().AutoLocateOnDisk) {
      SetTooLarge(fWidth, fHeight, size);
      fRowLen = 0;
      return false;
    }
    fLocation = lmFile;
    if (!AllocateOnDisk(size)) {
      SetDiskError(fWidth, fHeight, fMemMap->AllocateError());
      fRowLen = 0;
      return false;
    }
  }
  fFull = false;
  return true;
}

// Leaves the dimensions in place, but a caller must not clear them first: writing back the working
// row needs fRowLen and fHeight. Memory taken by EncapsulateMemory is merely forgotten, because
// fRealMemory is null for it.
void TLMBitmap::ReleaseStorage() {
  // First, while the file is still allocated; otherwise changes in the working row would be lost.
  ReleaseRows();
  // The working buffer is exactly one row long, so it may not outlive this picture: a wider one
  // would overrun it.
  if (fWorkingMap) {
    std::free(fWorkingMap);
    fWorkingMap = nullptr;
  }
  if (fMemMap) fMemMap->DeAllocate();
  if (fRealMemory) {
    if (fRealMemoryFromSystem)
      LMFreeZeroed(fRealMemory, fRealMemorySize);
    else
      std::free(fRealMemory);
  }
  fRealMemory = nullptr;
  fRealMemorySize = 0;
  fMemory = nullptr;
  for (uint8_t* p : fFragments) LMFreeZeroed(p, fFragmentSize);
  fFragments.clear();
  fFragmentsCount = 0;
  fRowsPerFragment = 0;
  fFragmentSize = 0;
}

void TLMBitmap::ResetEmpty() {
  fWidth = fHeight = 0;
  fBitCount = fChannelCount = 0;
  fRowLen = 0;
}

void TLMBitmap::FreeImage(bool freeAlpha) {
  ReleaseStorage();
  if (freeAlpha) fAlphaChannel.reset();
  ResetEmpty();
  fEncapsulatedFromMemory = false;
  fFull = false;
  fColorProfile.Clear();
}

void TLMBitmap::Clear() {
  SetWidth(0);
  SetHeight(0);
}

void TLMBitmap::PrefaultStorage() {
  if (fLocation != lmMemory) return;
  // Blocks from malloc are left out; only memory from the system allocator is prefaulted.
  if (fRealMemory && fRealMemoryFromSystem) LMPrefaultZeroed(fRealMemory, fRealMemorySize);
  for (uint8_t* p : fFragments) LMPrefaultZeroed(p, fFragmentSize);
}

bool TLMBitmap::Allocate(int32_t ImageWidth, int32_t ImageHeight, TLMPixelFormat ImagePixelFormat,
                         double FillValue, int32_t Alpha) {
  bool ok = true;
  // Storage is reused only for the same shape without fill or alpha. The old pixels and alpha
  // channel then stay as they were; otherwise both are dropped, together with the colour profile.
  if (fFullReallocate || ImageWidth != fWidth || ImageHeight != fHeight ||
      ImagePixelFormat != fPixelFormat || FillValue != -1 || Alpha != 255 || IsEmpty()) {
    FreeImage(true);
    fWidth = ImageWidth;
    fHeight = ImageHeight;
    fPixelFormat = ImagePixelFormat;
    ok = AllocateStorage();
    if (!ok) {
      ReleaseStorage();
      ResetEmpty();
    }
    fFullReallocate = false;
  }
  if (ok) {
    if (FillValue == static_cast<double>(clNone)) {
      Fill(static_cast<double>(clWhite));
      if (!fIsAlpha) {
        EnsureAlphaChannel();
        fAlphaChannel->Fill(0);
      }
    } else if (FillValue != -1) {
      Fill(FillValue);
    }
    // Runs after the clNone branch, so clNone with an Alpha of 128 ends with a channel of 128, not
    // 0.
    if (Alpha < 255 && !fIsAlpha) {
      EnsureAlphaChannel();
      fAlphaChannel->Fill(Alpha < 0 ? 0 : Alpha);
    }
  }
  // Reached on failure as well; the handler then sees an empty bitmap.
  Changed();
  return ok;
}

bool TLMBitmap::EncapsulateMemory(void* Memory, int32_t ImageWidth, int32_t ImageHeight,
                                  TLMPixelFormat ImagePixelFormat, TLMBitmapOrigin ImageOrigin,
                                  bool DoFreeImage) {
  // The old picture goes before the arguments are checked, so a false return leaves the bitmap
  // empty. Without DoFreeImage the alpha channel and colour profile stay.
  if (DoFreeImage)
    FreeImage(true);
  else
    ReleaseStorage();
  ResetEmpty();
  if (!Memory || ImageWidth <= 0 || ImageHeight <= 0 || ImagePixelFormat == lmNull ||
      static_cast<int>(ImagePixelFormat) >= kLMPixelFormatCount)
    return false;
  // The foreign rows must be padded according to this bitmap's current BitAlignment; set that
  // beforehand.
  int64_t rowLen = ComputeRowLength(ImageWidth, LMBitsPerPixel(ImagePixelFormat), fBitAlignment);
  int64_t size;
  if (!LMCheckedMul(rowLen, ImageHeight, size)) return false;
  fWidth = ImageWidth;
  fHeight = ImageHeight;
  fPixelFormat = ImagePixelFormat;
  fBitCount = LMBitsPerPixel(ImagePixelFormat);
  fChannelCount = LMChannelsPerPixel(ImagePixelFormat);
  fRowLen = rowLen;
  fOrigin = ImageOrigin;
  fMemory = static_cast<uint8_t*>(Memory);
  fLocation = lmMemory;
  fEncapsulatedFromMemory = true;
  if (fPixelFormat == lm8p) fRGBPalette.resize(256);
  fFull = false;
  // Makes the next Allocate take storage of its own, even for the same shape, instead of reusing
  // the foreign block.
  fFullReallocate = true;
  Changed();
  return true;
}

// ---------------------------------------------------------------------------
// Row access.

uint8_t* TLMBitmap::RowAddress(int row) const {
  int64_t s = StoredRow(row);
  if (fFragmentsCount > 0)
    return fFragments[s / fRowsPerFragment] + (s % fRowsPerFragment) * fRowLen;
  return fMemory + (fHeight - 1 - s) * fRowLen;
}

// The caller must hold fRowLock, which is not recursive. The buffer itself is kept for the next
// row.
void TLMBitmap::ReleaseWorking() const {
  if (fWorkingRow >= 0 && fWorkingDirty && fMemMap && fMemMap->IsAllocated())
    fMemMap->WriteAt(fWorkingMap, fRowLen, int64_t(StoredRow(fWorkingRow)) * fRowLen);
  fWorkingRow = -1;
  fWorkingDirty = false;
}

// After this, no pointer from Scanline or GetRow in lmFile may be used.
void TLMBitmap::ReleaseRows() const {
  std::lock_guard<std::mutex> lk(fRowLock);
  ReleaseWorking();
  if (fMemMap) fMemMap->UnMapAll();
  fScanlinesToUnMapPtr.clear();
  fScanlinesToUnMapRow.clear();
}

uint8_t* TLMBitmap::MapFileRow(int row, bool forWrite) const {
  std::lock_guard<std::mutex> lk(fRowLock);
  // A row first fetched for reading becomes dirty when asked for again for writing, and stays
  // dirty until it is released.
  if (fWorkingRow == row) {
    if (forWrite && fAccess.Contains(lmdWrite)) fWorkingDirty = true;
    return fWorkingMap;
  }
  // The one buffer is about to be overwritten, so the previous row's changes go to the file first.
  ReleaseWorking();
  if (!fWorkingMap) {
    fWorkingMap = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(fRowLen)));
    if (!fWorkingMap) return nullptr;
  }
  // Without lmdRead the buffer keeps whatever it held, so the caller must write the whole row.
  // After a failed read fWorkingRow stays -1, and the next call reads afresh.
  if (fAccess.Contains(lmdRead) &&
      !fMemMap->ReadAt(fWorkingMap, fRowLen, int64_t(StoredRow(row)) * fRowLen))
    return nullptr;
  fWorkingRow = row;
  fWorkingDirty = forWrite && fAccess.Contains(lmdWrite);
  return fWorkingMap;
}

uint8_t* TLMBitmap::Scanline(int row) {
  if (row < 0 || row >= fHeight || IsEmpty()) return nullptr;
  // Asking through a non-const bitmap marks the row dirty even if it is only read; the const
  // overload avoids the write-back.
  if (fLocation == lmFile) return MapFileRow(row, true);
  return RowAddress(row);
}

const uint8_t* TLMBitmap::Scanline(int row) const {
  if (row < 0 || row >= fHeight || IsEmpty()) return nullptr;
  if (fLocation == lmFile) return MapFileRow(row, false);
  return RowAddress(row);
}

uint8_t* TLMBitmap::GetRow(int row) {
  return const_cast<uint8_t*>(static_cast<const TLMBitmap*>(this)->GetRow(row));
}

const uint8_t* TLMBitmap::GetRow(int row) const {
  if (row < 0 || row >= fHeight || IsEmpty()) return nullptr;
  if (fLocation != lmFile) return RowAddress(row);
  {
    std::lock_guard<std::mutex> lk(fRowLock);
    // Flushes the Scanline row so that the mapping below sees its changes. The lock is then let
    // go, so it is not held while the file is mapped.
    ReleaseWorking();
  }
  uint8_t* p = fMemMap->Map(int64_t(StoredRow(row)) * fRowLen, fRowLen, fAccess);
  if (!p) return nullptr;
  std::lock_guard<std::mutex> lk(fRowLock);
  fScanlinesToUnMapPtr.push_back(p);
  fScanlinesToUnMapRow.push_back(row);
  return p;
}

void TLMBitmap::FreeRow(int row) const {
  if (fLocation != lmFile) return;
  uint8_t* p = nullptr;
  {
    std::lock_guard<std::mutex> lk(fRowLock);
    // Searches from the newest, so a row obtained twice releases its latest mapping first. Both
    // vectors are erased at the same index to keep them paired; a row not held is ignored.
    for (size_t i = fScanlinesToUnMapRow.size(); i-- > 0;) {
      if (fScanlinesToUnMapRow[i] == row) {
        p = fScanlinesToUnMapPtr[i];
        fScanlinesToUnMapPtr.erase(fScanlinesToUnMapPtr.begin() + static_cast<ptrdiff_t>(i));
        fScanlinesToUnMapRow.erase(fScanlinesToUnMapRow.begin() + static_cast<ptrdiff_t>(i));
        break;
      }
    }
  }
  if (p) fMemMap->UnMap(p);
}

uint8_t* TLMBitmap::GetSegment(int row, int col, int count) {
  (void)count;
  uint8_t* p = Scanline(row);
  if (!p || col < 0 || col >= fWidth) return nullptr;
  // Gives the byte holding the pixel: column 10 at 24 bits is byte 30, and column 13 at 1 bit is
  // byte 1, with the bit left to the caller.
  return p + int64_t(col) * fBitCount / 8;
}

// ---------------------------------------------------------------------------
// Notification and owner.

void TLMBitmap::Changed() {
  fModified = true;
  fModified_UpdateLayer = true;
  // While a TNotifyHold is alive only the callback is skipped; the flags above are set regardless.
  if (OnChanged && fNotifyHold == 0) OnChanged(this);
}

// Setting true notifies like an edit; setting false clears fModified alone and leaves
// fModified_UpdateLayer.
void TLMBitmap::SetModified(bool v) {
  if (v)
    Changed();
  else
    fModified = false;
}

void TLMBitmap::UpdateOwner(int reason) {
  (void)reason;
  if (!fOwner) return;
  try {
    fOwner->BoundUpdate();
  } catch (...) {
    // A failing redraw must not undo the edit that asked for it.
  }
}

// ---------------------------------------------------------------------------
// Palette.

TRGB TLMBitmap::GetPalette(int index) const {
  if (index < 0 || index >= static_cast<int>(fRGBPalette.size())) return TRGB{0, 0, 0};
  return fRGBPalette[static_cast<size_t>(index)];
}

// The first write to a short palette grows it to 256 entries. No notification is sent; the caller
// calls Changed() when the picture should be redrawn.
void TLMBitmap::SetPalette(int index, TRGB color) {
  if (index < 0 || index > 255) return;
  if (index >= static_cast<int>(fRGBPalette.size())) fRGBPalette.resize(256);
  fRGBPalette[static_cast<size_t>(index)] = color;
}

void TLMBitmap::CopyPaletteTo(TLMBitmap* Dest) const {
  if (!Dest || Dest == this) return;
  Dest->fRGBPalette = fRGBPalette;
  Dest->fPaletteUsed = fPaletteUsed;
}

// ---------------------------------------------------------------------------
// Simple setters.

void TLMBitmap::SetMemoryAllocator(TLMMemoryAllocator v) {
  FreeImage(true);
  fMemoryAllocator = v;
}

void TLMBitmap::SetChannelOffset(TLMChannel Ch, int32_t value) {
  // The unsigned cast turns a negative channel into a huge number, so one test covers both ends.
  if (static_cast<unsigned>(Ch) > 2) return;
  fChannelOffset[Ch] = value;
  // Recomputed from all three, so the adjustment switches off once the last offset returns to 0.
  fEnableChannelOffset = fChannelOffset[0] != 0 || fChannelOffset[1] != 0 || fChannelOffset[2] != 0;
  Changed();
}

TLMMask* TLMBitmap::AdjustmentsMask() {
  if (!fAdjustmentsMask) fAdjustmentsMask = std::make_unique<TLMMask>();
  return fAdjustmentsMask.get();
}

void TLMBitmap::AssignColorMap(const std::vector<TRGB>* Map) {
  if (Map)
    fColorMap = *Map;
  else
    fColorMap.clear();
}
