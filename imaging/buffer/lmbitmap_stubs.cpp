// Temporary bodies while the buffer is being filled in.
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"

TLMBitmap::TLMBitmap() {}
// The result of Allocate is not passed on, so a caller learns nothing of a false return from the
// constructor itself. fModified is cleared after the call, so a new bitmap starts unmodified
// whatever Allocate did to the flag.
TLMBitmap::TLMBitmap(int32_t w, int32_t h, TLMPixelFormat pf, double fill, int32_t a) {
  Allocate(w, h, pf, fill, a);
  fModified = false;
}
// fModified is cleared last, so the copy starts unmodified even if the source was modified or
// Assign set the flag on the way.
TLMBitmap::TLMBitmap(const TLMBitmap& image) {
  Assign(&image);
  fModified = false;
}
TLMBitmap::TLMBitmap(const TLMBitmap& image, int32_t, int32_t, int32_t, int32_t) {
  Assign(&image);
  fModified = false;
}
TLMBitmap::~TLMBitmap() {}
// Builds an 8-bit gray bitmap filled with 255, the same value Alpha() reports for a bitmap with no
// channel, so attaching it leaves the picture opaque. fIsAlpha is set before Allocate so that the
// flag is already in place during allocation. The caller owns the result, which is non-null even
// when Allocate returns false.
std::unique_ptr<TLMBitmap> TLMBitmap::CreateAsAlphaChannel(int32_t w, int32_t h, TLMLocation) {
  auto b = std::make_unique<TLMBitmap>();
  b->fIsAlpha = true;
  b->Allocate(w, h, lm8g, 255);
  return b;
}
bool TLMBitmap::Allocate(int32_t, int32_t, TLMPixelFormat, double, int32_t) { return false; }
void TLMBitmap::FreeImage(bool) {}
void TLMBitmap::Clear() {}
void TLMBitmap::Resize(int32_t, int32_t, double, int32_t, TLMHAlign, TLMVAlign) {}
void TLMBitmap::Fill(double) {}
void TLMBitmap::FillRect(int32_t, int32_t, int32_t, int32_t, double) {}
void TLMBitmap::MoveRegion(int32_t, int32_t, int32_t, int32_t, int32_t, int32_t, double) {}
// Looks only at the layout fields; one zero among them is enough. Fill, FillRect and
// CopyAndConvertFormat return early on it, before they size a buffer from fRowLen or ask for a
// row.
bool TLMBitmap::IsEmpty() const {
  return fWidth == 0 || fHeight == 0 || fRowLen == 0 || fBitCount == 0;
}
bool TLMBitmap::EncapsulateMemory(void*, int32_t, int32_t, TLMPixelFormat, TLMBitmapOrigin, bool) {
  return false;
}
// Returns the bytes in a row of w pixels of b bits, rounded up to a multiple of a bits; a must be
// a positive multiple of 8. For w = 10, b = 24, a = 32: 240 bits round up to 8 units of 32, which
// is 32 bytes. For w = 5, b = 1, a = 8 the result is 1 byte. The product is formed in 64 bits so
// that wide rows do not overflow.
int64_t TLMBitmap::ComputeRowLength(int32_t w, int32_t b, int32_t a) {
  // Gives the same result as the general formula below, with the alignment as a constant.
  if (a == 32) return ((int64_t(w) * b + 31) / 32) * 4;
  return ((int64_t(w) * b + a - 1) / a) * (a / 8);
}
uint8_t* TLMBitmap::Scanline(int) { return nullptr; }
const uint8_t* TLMBitmap::Scanline(int) const { return nullptr; }
// Callers test the result for null before they touch the row, and call FreeRow for the same index
// in either case.
uint8_t* TLMBitmap::GetRow(int) { return nullptr; }
const uint8_t* TLMBitmap::GetRow(int) const { return nullptr; }
void TLMBitmap::FreeRow(int) const {}
uint8_t* TLMBitmap::GetSegment(int, int, int) { return nullptr; }
void TLMBitmap::AssignEx(const TLMBitmap*, bool) {}
void TLMBitmap::AssignImage(const TLMBitmap*) {}
void TLMBitmap::SwitchTo(TLMBitmap*) {}
void TLMBitmap::CopyRectTo(TLMBitmap*, int32_t, int32_t, int32_t, int32_t, int32_t, int32_t,
                           bool) const {}
void TLMBitmap::SaveState() {}
void TLMBitmap::RestoreState() {}
TLMBitmap* TLMBitmap::AlphaChannel() { return nullptr; }
bool TLMBitmap::HasAlphaChannel(bool) { return false; }
void TLMBitmap::RemoveAlphaChannel(bool, TColor) {}
void TLMBitmap::ReplaceAlphaChannel(std::unique_ptr<TLMBitmap>) {}
std::unique_ptr<TLMBitmap> TLMBitmap::DetachAlphaChannel(bool) { return nullptr; }
bool TLMBitmap::SyncFull() { return false; }
void TLMBitmap::SetAlphaLocation(TLMAlphaLocation v) { fAlphaLocation = v; }
// Both flags are set before the handler is called, so a handler that inspects the bitmap sees it
// as modified. The handler runs inside this call, and an exception it throws reaches whoever
// changed the bitmap.
void TLMBitmap::Changed() {
  fModified = true;
  fModified_UpdateLayer = true;
  if (OnChanged) OnChanged(this);
}
// The two directions differ. True goes through Changed, so it also marks the layer and notifies,
// even if the bitmap was already modified. False clears fModified alone: fModified_UpdateLayer
// keeps its value and no handler runs.
void TLMBitmap::SetModified(bool v) {
  if (v)
    Changed();
  else
    fModified = false;
}
void TLMBitmap::UpdateOwner(int) {
  if (!fOwner) return;
  // An exception from the owner's update is swallowed here, so a caller cannot tell whether the
  // update succeeded.
  try {
    fOwner->BoundUpdate();
  } catch (...) {
  }
}
bool TLMBitmap::CheckFormat(TLMPixelFormats, bool) { return false; }
void TLMBitmap::CopyAndConvertFormat(const TLMBitmap*) {}
void TLMBitmap::SetWidth(int32_t) {}
void TLMBitmap::SetHeight(int32_t) {}
void TLMBitmap::SetPixelFormat(TLMPixelFormat) {}
void TLMBitmap::SetLocation(TLMLocation) {}
void TLMBitmap::SetBitAlignment(int32_t) {}
void TLMBitmap::SetMemoryAllocator(TLMMemoryAllocator v) { fMemoryAllocator = v; }
TRGB TLMBitmap::GetPalette(int) const { return TRGB{}; }
void TLMBitmap::SetPalette(int, TRGB) {}
void TLMBitmap::CopyPaletteTo(TLMBitmap*) const {}
// ch is used directly as an index into fChannelOffset and must be valid for it. Changed runs even
// when the value is the same as before.
void TLMBitmap::SetChannelOffset(TLMChannel ch, int32_t v) {
  fChannelOffset[ch] = v;
  // Recomputed from all three offsets, so the feature goes off only when the last non-zero one is
  // cleared. With offsets 0, 10, 0 it is on; setting the middle one to 0 turns it off.
  fEnableChannelOffset = fChannelOffset[0] || fChannelOffset[1] || fChannelOffset[2];
  Changed();
}
// Creates the mask on first use, so the result is not null. The bitmap keeps ownership: callers
// must not delete the pointer, and it is good only as long as fAdjustmentsMask holds this object.
TLMMask* TLMBitmap::AdjustmentsMask() {
  if (!fAdjustmentsMask) fAdjustmentsMask = std::make_unique<TLMMask>();
  return fAdjustmentsMask.get();
}
// Takes a copy, so the caller's vector may change or go away afterwards. Null removes the map.
void TLMBitmap::AssignColorMap(const std::vector<TRGB>* m) {
  if (m)
    fColorMap = *m;
  else
    fColorMap.clear();
}
void TLMBitmap::FixChannelOffset() {}
void TLMBitmap::FixContrast() {}
void TLMBitmap::RenderToTLMBitmapEx(TLMBitmap*, int32_t, int32_t, int32_t, int32_t, int32_t,
                                    int32_t, int32_t, int32_t, bool, double, const TLMRect*) const {
}
void TLMBitmap::RenderToTLMBitmap(TLMBitmap*) const {}
TRGB TLMBitmap::Pixels(int32_t, int32_t) const { return TRGB{}; }
void TLMBitmap::SetPixels(int32_t, int32_t, TRGB) {}
bool TLMBitmap::Pixels_lm1g(int32_t, int32_t) const { return false; }
void TLMBitmap::SetPixels_lm1g(int32_t, int32_t, bool) {}
uint8_t TLMBitmap::Pixels_lm8(int32_t, int32_t) const { return 0; }
void TLMBitmap::SetPixels_lm8(int32_t, int32_t, uint8_t) {}
uint16_t TLMBitmap::Pixels_lm16g(int32_t, int32_t) const { return 0; }
void TLMBitmap::SetPixels_lm16g(int32_t, int32_t, uint16_t) {}
TRGB TLMBitmap::Pixels_lm24RGB(int32_t, int32_t) const { return TRGB{}; }
void TLMBitmap::SetPixels_lm24RGB(int32_t, int32_t, TRGB) {}
TRGBA TLMBitmap::Pixels_lm32RGB(int32_t, int32_t) const { return TRGBA{}; }
void TLMBitmap::SetPixels_lm32RGB(int32_t, int32_t, TRGBA) {}
float TLMBitmap::Pixels_lm32f(int32_t, int32_t) const { return 0; }
void TLMBitmap::SetPixels_lm32f(int32_t, int32_t, float) {}
TCMYK TLMBitmap::Pixels_lmCMYK(int32_t, int32_t) const { return TCMYK{}; }
void TLMBitmap::SetPixels_lmCMYK(int32_t, int32_t, TCMYK) {}
TCIELab TLMBitmap::Pixels_lmCIELab(int32_t, int32_t) const { return TCIELab{}; }
void TLMBitmap::SetPixels_lmCIELab(int32_t, int32_t, TCIELab) {}
TRGB48 TLMBitmap::Pixels_lm48RGB(int32_t, int32_t) const { return TRGB48{}; }
void TLMBitmap::SetPixels_lm48RGB(int32_t, int32_t, TRGB48) {}
TRGB* TLMBitmap::PPixels_lm24RGB(int32_t, int32_t) { return nullptr; }
TRGBA* TLMBitmap::PPixels_lm32RGB(int32_t, int32_t) { return nullptr; }
TRGB48* TLMBitmap::PPixels_lm48RGB(int32_t, int32_t) { return nullptr; }
uint8_t TLMBitmap::Alpha(int32_t, int32_t) const { return 255; }
void TLMBitmap::SetAlpha(int32_t, int32_t, uint8_t) {}

// Mask, store and settings.
bool TLMMask::AllocateBits(int32_t, int32_t, bool, int32_t, int32_t) { return false; }
int32_t TLMMask::GetPixel(int32_t, int32_t) const { return 0; }
bool TLMMask::IsPointInside(int32_t, int32_t) const { return false; }
void TLMMask::SetPixel(int32_t, int32_t, int32_t) {}
void TLMMask::Fill(int32_t) {}
void TLMMask::SyncRect() {}
uint8_t* TLMMask::GetScanline(int32_t) { return nullptr; }
void TLMMask::CopyLMBitmap(TLMBitmap*, TLMBitmap*, bool, bool, bool) {}

TLMTemporaryFileStream::TLMTemporaryFileStream(const std::string& n, bool a)
    : fFileName(n), fAutoDelete(a) {
  // Leaving by exception means that no stream object comes into being and the destructor does not
  // run; callers have to expect EInOutError from construction.
  throw EInOutError("Unable to create " + n);
}
TLMTemporaryFileStream::~TLMTemporaryFileStream() {}
bool TLMTemporaryFileStream::ReadAt(void*, int64_t, int64_t) { return false; }
bool TLMTemporaryFileStream::WriteAt(const void*, int64_t, int64_t) { return false; }
int64_t TLMTemporaryFileStream::Size() const { return 0; }
bool TLMTemporaryFileStream::SetSize(int64_t) { return false; }
TLMFileBuffer::~TLMFileBuffer() {}
bool TLMFileBuffer::AllocateFile(const std::string&, int64_t, bool) { return false; }
bool TLMFileBuffer::ReAllocateFile(int64_t) { return false; }
uint8_t* TLMFileBuffer::Map(int64_t, int64_t, TLMDataAccess) { return nullptr; }
void TLMFileBuffer::UnMap(void*) {}
void TLMFileBuffer::UnMapAll() {}
void TLMFileBuffer::DeAllocate() {}
bool TLMFileBuffer::CopyTo(TLMFileBuffer*, int64_t, int64_t) { return false; }
bool TLMFileBuffer::CopyTo(TLMStream*, int64_t, int64_t) { return false; }
bool TLMFileBuffer::CopyFrom(const void*, int64_t, int64_t) { return false; }
bool TLMFileBuffer::ReadAt(void*, int64_t, int64_t) { return false; }
bool TLMFileBuffer::WriteAt(const void*, int64_t, int64_t) { return false; }
int64_t TLMFileBuffer::Size() const { return 0; }
std::string TLMFileBuffer::MakeTempFileName(const std::string&, const std::string&,
                                            const std::string&) {
  return {};
}
