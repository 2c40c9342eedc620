// TLMBitmap, the image buffer of the whole program: a rectangle of pixels in
// one of eleven formats, an optional separate 8-bit alpha channel, a palette,
// display-time attributes (channel offsets, contrast, display range, colour
// map) and change notification.
//
// Storage follows the size: one 64-byte aligned block, row bands when one
// block cannot be had, or a temporary file above MinFileSize. Rows are reached
// only through Scanline / GetRow / GetSegment (row 0 is the top row):
// consecutive rows are not consecutive in memory in every layout.
//
// Threads: a bitmap belongs to one thread at a time, with one exception for
// row-parallel kernels: GetRow/FreeRow may be called from several threads at
// once for different rows, in every location. Scanline (and GetSegment and
// the pixel accessors, which use it) may be used that way only while
// Location() is lmMemory; in lmFile it maps one working row that the next
// Scanline call releases.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <vector>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmmask.h"
#include "imaging/buffer/lmtypes.h"

class TLMFileBuffer;

enum TLMLocation : uint8_t { lmMemory, lmFile, lmTBitmap };
enum TLMAlphaLocation : uint8_t { iaAlphaChannel, iaRGBA };
enum TLMMemoryAllocator : uint8_t { lmmaVCL, lmmaSystem, lmmaAuto };
enum TLMBitmapOrigin : uint8_t { lmboBOTTOMLEFT, lmboTOPLEFT };
enum TLMHAlign : uint8_t { lmhLeft, lmhCenter, lmhRight };
enum TLMVAlign : uint8_t { lmvTop, lmvCenter, lmvBottom };
// Dithering used when reducing to lm1g.
enum TLMDitherMethod : uint8_t { lmdmThreshold, lmdmOrdered, lmdmFloydSteinberg };
// Why a display control is asked to redraw.
enum TLMUpdateReason : int32_t { lmurUnknown = 0, lmurImageEdited = 1 };

// Opaque I/O parameters carried by a bitmap. The file layer derives its
// parameter record from it; the buffer only owns and clones it.
class TLMBitmapParams {
 public:
  virtual ~TLMBitmapParams() = default;
  virtual std::unique_ptr<TLMBitmapParams> Clone() const = 0;
  // The file the image came from and its file type code (0 = none), for the
  // bitmap's Filename and FileType.
  virtual std::string ParamsFileName() const { return {}; }
  virtual int32_t ParamsFileType() const { return 0; }
};

// An embedded colour profile (ICC bytes); empty when the image has none.
class TLMColorProfile {
 public:
  bool IsValid() const { return !RawData.empty(); }
  void Clear() { RawData.clear(); }
  std::vector<uint8_t> RawData;
};

class TLMBitmap {
 public:
  // --- construction -------------------------------------------------------
  TLMBitmap();
  TLMBitmap(int32_t ImageWidth, int32_t ImageHeight, TLMPixelFormat ImagePixelFormat,
            double FillValue = -1, int32_t Alpha = 255);
  // lm24RGB filled with a colour (pass a TColor, e.g. clWhite or TColor(x)).
  template <typename C, std::enable_if_t<std::is_same_v<C, TColor>, int> = 0>
  TLMBitmap(int32_t ImageWidth, int32_t ImageHeight, C FillColor, int32_t Alpha = 255)
      : TLMBitmap() {
    Allocate(ImageWidth, ImageHeight, lm24RGB, static_cast<double>(FillColor), Alpha);
    fModified = false;
  }
  // Copy: pixels, alpha channel, palette and display attributes (Assign).
  TLMBitmap(const TLMBitmap& image);
  // Copy of the inclusive rectangle (x1, y1)-(x2, y2), in the source's format.
  TLMBitmap(const TLMBitmap& image, int32_t x1, int32_t y1, int32_t x2, int32_t y2);
  TLMBitmap& operator=(const TLMBitmap&) = delete;
  ~TLMBitmap();
  // An lm8g alpha channel of the given size, all 255 (lmTBitmap -> lmMemory).
  static std::unique_ptr<TLMBitmap> CreateAsAlphaChannel(int32_t ImageWidth, int32_t ImageHeight,
                                                         TLMLocation ImageLocation);

  // --- storage --------------------------------------------------------------
  // FillValue -1: no fill; clNone (0x1FFFFFFF): white with a transparent alpha
  // channel. Alpha < 255 creates an alpha channel of that value. false (and an
  // empty bitmap) for a zero, negative or unrepresentable size, lmNull, or
  // when no storage can be had.
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, TLMPixelFormat ImagePixelFormat,
                double FillValue = -1, int32_t Alpha = 255);
  // lm24RGB filled with a colour (pass a TColor, e.g. clWhite or TColor(x)).
  template <typename C, std::enable_if_t<std::is_same_v<C, TColor>, int> = 0>
  bool Allocate(int32_t ImageWidth, int32_t ImageHeight, C FillColor, int32_t Alpha = 255) {
    return Allocate(ImageWidth, ImageHeight, lm24RGB, static_cast<double>(FillColor), Alpha);
  }
  void FreeImage(bool freeAlpha = true);
  // For a decoder about to write every row: faults the picture's storage in
  // on a helper thread meanwhile (LMPrefaultZeroed), so that the writes do
  // not each wait for the kernel's fresh pages.
  void PrefaultStorage();
  void Clear();
  // Canvas size change without scaling; raises ELMException("Invalid size")
  // for a negative size.
  void Resize(int32_t NewWidth, int32_t NewHeight, double BackgroundValue = 0,
              int32_t FillAlpha = 255, TLMHAlign HorizAlign = lmhLeft,
              TLMVAlign VertAlign = lmvTop);
  // Fill: lm1g 0/255 bytes, lm8p/lm8g bytes, lm16g words, lm24RGB/lm32RGB a
  // colour (TColor, system colours resolved), lm32f the value as float,
  // lm48RGB a colour widened to 16 bits, lmCMYK/lmCIELab the colour converted.
  void Fill(double Value);
  // Inclusive rectangle, clipped.
  void FillRect(int32_t x1, int32_t y1, int32_t x2, int32_t y2, double Value);
  // Moves the inclusive rectangle to (DstX, DstY); the part of the source
  // rectangle left uncovered is painted with BackgroundValue (when not -1).
  void MoveRegion(int32_t x1, int32_t y1, int32_t x2, int32_t y2, int32_t DstX, int32_t DstY,
                  double BackgroundValue = -1);
  bool IsEmpty() const;
  // Makes this bitmap a view on memory owned by someone else (never freed
  // here). The rows are RowLen apart, top row first with lmboTOPLEFT.
  bool EncapsulateMemory(void* Memory, int32_t ImageWidth, int32_t ImageHeight,
                         TLMPixelFormat ImagePixelFormat, TLMBitmapOrigin ImageOrigin,
                         bool DoFreeImage = true);
  static int64_t ComputeRowLength(int32_t Width, int32_t BitCount, int32_t BitAlignment);

  // --- row access ---------------------------------------------------------
  // Address of row `row` (0 = top); nullptr outside the picture. In lmFile
  // it stays valid until the next Scanline call on this bitmap, and changes
  // are written back when the row is released (with lmdWrite access).
  uint8_t* Scanline(int row);
  const uint8_t* Scanline(int row) const;
  // Like Scanline, but in lmFile every call maps its own copy of the row,
  // valid (and written back) until FreeRow(row). FreeRow does nothing in
  // memory. Use these when several rows are held at once.
  uint8_t* GetRow(int row);
  const uint8_t* GetRow(int row) const;
  void FreeRow(int row) const;
  // Address of pixel `col` of row `row` (through Scanline).
  uint8_t* GetSegment(int row, int col, int count);

  // --- copying ------------------------------------------------------------
  void Assign(const TLMBitmap* Source) { AssignEx(Source, true); }
  void AssignEx(const TLMBitmap* Source, bool AssignParams);
  void AssignImage(const TLMBitmap* Source);
  void SwitchTo(TLMBitmap* Target);
  void CopyRectTo(TLMBitmap* Dest, int32_t SrcX, int32_t SrcY, int32_t DstX, int32_t DstY,
                  int32_t RectWidth, int32_t RectHeight, bool CopyAlpha = false) const;
  void SaveState();
  void RestoreState();
  int32_t SavedStateCount() const { return static_cast<int32_t>(fStates.size()); }

  // --- alpha channel --------------------------------------------------------
  TLMBitmap* AlphaChannel();  // creates one (all 255) when missing
  TLMBitmap* AlphaChannelOpt() const { return fAlphaChannel.get(); }
  bool HasAlphaChannel(bool Validate = false);
  void RemoveAlphaChannel(bool Merge = false, TColor BackgroundColor = clWhite);
  void ReplaceAlphaChannel(std::unique_ptr<TLMBitmap> bitmap);
  std::unique_ptr<TLMBitmap> DetachAlphaChannel(bool CreateIfNotExists = false);
  bool SyncFull();
  TLMAlphaLocation AlphaLocation() const { return fAlphaLocation; }
  void SetAlphaLocation(TLMAlphaLocation v);

  // --- notification -------------------------------------------------------
  void Changed();
  bool Modified() const { return fModified; }
  void SetModified(bool v);
  bool ModifiedUpdateLayer() const { return fModified_UpdateLayer; }
  void SetModifiedUpdateLayer(bool v) { fModified_UpdateLayer = v; }
  // The display control that shows this bitmap (not owned), or nullptr.
  ILMDisplayBinding* Owner() const { return fOwner; }
  void SetOwner(ILMDisplayBinding* owner) { fOwner = owner; }
  // Asks the owner to redraw; its exceptions are swallowed.
  void UpdateOwner(int reason);

  std::function<void(TLMBitmap* sender)> OnChanged;
  TLMProgressEvent OnProgress;

  // --- format check and conversion ----------------------------------------
  bool CheckFormat(TLMPixelFormats AllowedFormats, bool AutoConvert);
  // Fills this bitmap (same size as Source) with Source's pixels converted to
  // this bitmap's format. Nothing when the sizes differ.
  void CopyAndConvertFormat(const TLMBitmap* Source);

  // --- properties -----------------------------------------------------------
  int32_t Width() const { return fWidth; }
  void SetWidth(int32_t v);
  int32_t Height() const { return fHeight; }
  void SetHeight(int32_t v);
  TLMPixelFormat PixelFormat() const { return fPixelFormat; }
  void SetPixelFormat(TLMPixelFormat v);
  int64_t RowLen() const { return fRowLen; }
  int32_t BitCount() const { return fBitCount; }
  int32_t ChannelCount() const { return fChannelCount; }
  TLMLocation Location() const { return fLocation; }
  void SetLocation(TLMLocation v);
  TLMBitmapOrigin Origin() const { return fOrigin; }
  // Row order of the storage; changing it on an allocated image reinterprets
  // the rows (the picture turns upside down), as for a foreign block.
  void SetOrigin(TLMBitmapOrigin v) { fOrigin = v; }
  int32_t BitAlignment() const { return fBitAlignment; }
  void SetBitAlignment(int32_t v);
  TLMMemoryAllocator MemoryAllocator() const { return fMemoryAllocator; }
  void SetMemoryAllocator(TLMMemoryAllocator v);
  int64_t MinFileSize() const { return fMinFileSize; }
  void SetMinFileSize(int64_t v) { fMinFileSize = v; }
  bool Full() const { return fFull; }
  void SetFull(bool v) { fFull = v; }
  bool IsAlpha() const { return fIsAlpha; }
  bool EncapsulatedFromMemory() const { return fEncapsulatedFromMemory; }
  bool EncapsulatedFromTBitmap() const { return false; }
  // Row bands in use (0 when the image is one block or not in memory).
  int32_t FragmentsCount() const { return fFragmentsCount; }
  TLMDataAccess Access() const { return fAccess; }
  void SetAccess(TLMDataAccess v) const { fAccess = v; }
  TLMDitherMethod DefaultDitherMethod() const { return fDefaultDitherMethod; }
  void SetDefaultDitherMethod(TLMDitherMethod v) { fDefaultDitherMethod = v; }
  TLMColorProfile& ColorProfile() { return fColorProfile; }
  const TLMColorProfile& ColorProfile() const { return fColorProfile; }

  // Palette (256 entries for lm8p).
  TRGB GetPalette(int index) const;
  void SetPalette(int index, TRGB color);
  TRGB* PaletteBuffer() { return fRGBPalette.data(); }
  const TRGB* PaletteBuffer() const { return fRGBPalette.data(); }
  int32_t PaletteLength() const { return static_cast<int32_t>(fRGBPalette.size()); }
  int32_t PaletteUsed() const { return fPaletteUsed; }
  void SetPaletteUsed(int32_t v) { fPaletteUsed = v; }
  void CopyPaletteTo(TLMBitmap* Dest) const;

  // I/O parameters of the file the image came from (owned; may be null).
  TLMBitmapParams* ParamsPtr() const { return fIOParams.get(); }
  void SetParamsPtr(std::unique_ptr<TLMBitmapParams> params) { fIOParams = std::move(params); }
  bool ParamsEnabled() const { return fParamsEnabled; }
  void SetParamsEnabled(bool v) { fParamsEnabled = v; }
  // From the I/O parameters; empty and 0 without them.
  std::string Filename() const { return fIOParams ? fIOParams->ParamsFileName() : std::string(); }
  int32_t FileType() const { return fIOParams ? fIOParams->ParamsFileType() : 0; }

  // --- display-time adjustments -------------------------------------------
  int32_t ChannelOffset(TLMChannel Ch) const { return fChannelOffset[Ch]; }
  void SetChannelOffset(TLMChannel Ch, int32_t value);
  bool EnableChannelOffset() const { return fEnableChannelOffset; }
  int32_t Contrast() const { return fContrast; }
  void SetContrast(int32_t v) { fContrast = v; }
  double BlackValue() const { return fBlackValue; }
  void SetBlackValue(double v) { fBlackValue = v; }
  double WhiteValue() const { return fWhiteValue; }
  void SetWhiteValue(double v) { fWhiteValue = v; }
  // Created empty on first use.
  TLMMask* AdjustmentsMask();
  TLMMask* AdjustmentsMaskOpt() const { return fAdjustmentsMask.get(); }
  // Copies the map, or empties it when Map is null.
  void AssignColorMap(const std::vector<TRGB>* Map);
  const std::vector<TRGB>& ColorMap() const { return fColorMap; }
  void FixChannelOffset();
  void FixContrast();

  // Renders the source rectangle (SrcX, SrcY, SrcWidth, SrcHeight) of this
  // bitmap, scaled by nearest column and row maps, into the destination
  // rectangle (DstX, DstY, DstWidth, DstHeight) of an lm24RGB Dest (or an
  // lm32RGB one, whose fourth bytes become 255 where painted), applying
  // the display adjustments. Only target pixels inside Clip (Dest
  // coordinates; null = the whole destination rectangle) and inside Dest are
  // written. With EnableAlpha and an alpha channel, or with Opacity < 1, the
  // adjusted colour is blended over Dest. ColorRow, when given, converts
  // each row of adjusted colours (n pixels of b, g, r bytes, in place) before
  // they are blended: the display's colour transform, which must leave the
  // background they are blended over alone. It is called from the kernels'
  // threads at once.
  using TColorRowHook = std::function<void(uint8_t* bgr, int32_t n)>;
  void RenderToTLMBitmapEx(TLMBitmap* Dest, int32_t DstX, int32_t DstY, int32_t DstWidth,
                           int32_t DstHeight, int32_t SrcX, int32_t SrcY, int32_t SrcWidth,
                           int32_t SrcHeight, bool EnableAlpha = false, double Opacity = 1.0,
                           const TLMRect* Clip = nullptr,
                           const TColorRowHook* ColorRow = nullptr) const;
  // The whole bitmap into the whole of Dest.
  void RenderToTLMBitmap(TLMBitmap* Dest) const;

  // --- pixel accessors (x, y: column and row from the top-left) ------------
  TRGB Pixels(int32_t x, int32_t y) const;
  void SetPixels(int32_t x, int32_t y, TRGB v);
  bool Pixels_lm1g(int32_t x, int32_t y) const;
  void SetPixels_lm1g(int32_t x, int32_t y, bool v);
  uint8_t Pixels_lm8(int32_t x, int32_t y) const;
  void SetPixels_lm8(int32_t x, int32_t y, uint8_t v);
  uint16_t Pixels_lm16g(int32_t x, int32_t y) const;
  void SetPixels_lm16g(int32_t x, int32_t y, uint16_t v);
  TRGB Pixels_lm24RGB(int32_t x, int32_t y) const;
  void SetPixels_lm24RGB(int32_t x, int32_t y, TRGB v);
  TRGBA Pixels_lm32RGB(int32_t x, int32_t y) const;
  void SetPixels_lm32RGB(int32_t x, int32_t y, TRGBA v);
  float Pixels_lm32f(int32_t x, int32_t y) const;
  void SetPixels_lm32f(int32_t x, int32_t y, float v);
  TCMYK Pixels_lmCMYK(int32_t x, int32_t y) const;
  void SetPixels_lmCMYK(int32_t x, int32_t y, TCMYK v);
  TCIELab Pixels_lmCIELab(int32_t x, int32_t y) const;
  void SetPixels_lmCIELab(int32_t x, int32_t y, TCIELab v);
  TRGB48 Pixels_lm48RGB(int32_t x, int32_t y) const;
  void SetPixels_lm48RGB(int32_t x, int32_t y, TRGB48 v);
  // Pointer to the pixel (in lmFile valid until the next Scanline call).
  TRGB* PPixels_lm24RGB(int32_t x, int32_t y);
  TRGBA* PPixels_lm32RGB(int32_t x, int32_t y);
  TRGB48* PPixels_lm48RGB(int32_t x, int32_t y);
  // Alpha value (255 without an alpha channel); writing creates the channel.
  uint8_t Alpha(int32_t x, int32_t y) const;
  void SetAlpha(int32_t x, int32_t y, uint8_t v);

 private:
  // Holds back OnChanged while an operation rebuilds the image in several
  // steps; the operation notifies once when it is done.
  class TNotifyHold {
   public:
    explicit TNotifyHold(TLMBitmap* b) : b_(b) { ++b_->fNotifyHold; }
    ~TNotifyHold() { --b_->fNotifyHold; }
    TNotifyHold(const TNotifyHold&) = delete;
    TNotifyHold& operator=(const TNotifyHold&) = delete;

   private:
    TLMBitmap* b_;
  };

  bool AllocateStorage();
  void ResizeCanvas(int32_t NewWidth, int32_t NewHeight, double BackgroundValue, int32_t FillAlpha,
                    TLMHAlign HorizAlign, TLMVAlign VertAlign);
  bool AllocateAlignedBlock(int64_t size);
  bool AllocateFragments();
  bool AllocateOnDisk(int64_t size);
  void ReleaseStorage();
  void CopyAttributes(const TLMBitmap* Source, bool AssignParams);
  void CopyPixelsFrom(const TLMBitmap* Source);
  void EnsureAlphaChannel();
  void ConvertPixelFormat(TLMPixelFormat f);
  // Reduction to lm1g by the ordered or error-diffusion dither; context is
  // the converter's row context.
  void DitherTo1g(const TLMBitmap* Source, const void* context);
  void ResetEmpty();
  uint8_t* RowAddress(int row) const;
  int StoredRow(int row) const { return fOrigin == lmboBOTTOMLEFT ? row : fHeight - 1 - row; }
  uint8_t* MapFileRow(int row, bool forWrite) const;
  // Writes back (when changed) and drops the Scanline row of lmFile.
  void ReleaseWorking() const;
  // Releases every mapped row of lmFile.
  void ReleaseRows() const;
  // Row layout settings that survive a SwitchTo-and-rebuild.
  void TakeLayoutFrom(const TLMBitmap& old);
  bool ReuseStorageFor(const TLMBitmap* Source) const;
  // Whole rows between a file-backed bitmap and a memory one of the same
  // shape; false when the file could not be read or written.
  static bool TransferRows(const TLMBitmap* file, const TLMBitmap* memory, bool toFile);

  // Storage.
  std::unique_ptr<TLMFileBuffer> fMemMap;
  mutable uint8_t* fWorkingMap = nullptr;
  std::vector<TRGB> fRGBPalette;
  int32_t fPaletteUsed = 256;
  std::unique_ptr<TLMBitmap> fAlphaChannel;
  uint8_t* fMemory = nullptr;
  void* fRealMemory = nullptr;
  int64_t fRealMemorySize = 0;
  bool fRealMemoryFromSystem = false;
  mutable std::vector<uint8_t*> fScanlinesToUnMapPtr;
  mutable std::vector<int> fScanlinesToUnMapRow;
  TLMBitmapOrigin fOrigin = lmboBOTTOMLEFT;
  int32_t fWidth = 0;
  int32_t fHeight = 0;
  int32_t fBitCount = 0;
  int32_t fChannelCount = 0;
  int64_t fRowLen = 0;
  TLMPixelFormat fPixelFormat = lmNull;
  bool fIsAlpha = false;
  TLMLocation fLocation = lmFile;
  bool fFull = false;
  bool fEncapsulatedFromMemory = false;
  int64_t fMinFileSize = 0;
  TLMDitherMethod fDefaultDitherMethod = lmdmThreshold;
  TLMColorProfile fColorProfile;
  double fBlackValue = 0;
  double fWhiteValue = 0;
  std::array<int32_t, 3> fChannelOffset{0, 0, 0};
  bool fEnableChannelOffset = false;
  int32_t fContrast = 0;
  std::unique_ptr<TLMMask> fAdjustmentsMask;
  std::vector<TRGB> fColorMap;
  int32_t fBitAlignment = 32;
  TLMMemoryAllocator fMemoryAllocator = lmmaAuto;
  bool fFullReallocate = true;
  bool fModified = false;
  int32_t fFragmentsCount = 0;
  int32_t fRowsPerFragment = 0;
  std::vector<uint8_t*> fFragments;
  int64_t fFragmentSize = 0;
  ILMDisplayBinding* fOwner = nullptr;
  std::unique_ptr<TLMBitmapParams> fIOParams;
  bool fParamsEnabled = true;
  TLMAlphaLocation fAlphaLocation = iaAlphaChannel;
  bool fModified_UpdateLayer = false;
  mutable TLMDataAccess fAccess{lmdRead, lmdWrite};
  mutable int fWorkingRow = -1;
  mutable bool fWorkingDirty = false;
  mutable std::mutex fRowLock;
  int fNotifyHold = 0;
  std::vector<std::unique_ptr<TLMBitmap>> fStates;
};
