// TLumoraProc, the image processor: works on a TLMBitmap that normally
// belongs to someone else (a display control's picture or a bitmap handed to
// it), keeps the undo and redo history, and hosts every image operation.
//
// Every operation runs inside one frame:
//   BeginImageProcessing (format check and conversion, undo snapshot, cut-out
//   of the selected region) -> pixel work on ProcBitmap inside x1..x2, y1..y2
//   (exclusive right/bottom), reporting progress with ReportProgress ->
//   EndImageProcessing (region put back, view refreshed) -> FinishWork
//   (OnProgress(100), then OnFinishWork).
// If BeginImageProcessing answers false the operation does nothing more.
// The methods run that frame through one helper (LMRunInFrame, proc_rows.h)
// with the caption, undo number and formats of their row in the operation
// table (lmoperations.h).
//
// A processor and its bitmap belong to one thread at a time; events are
// raised on the calling thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmmask.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmprocsettings.h"
#include "imaging/proc/undo_store.h"

class TLumoraProc;

using TLMNotifyEvent = std::function<void(TLumoraProc* Sender)>;
using TLMSaveUndoEvent = std::function<void(TLumoraProc* Sender, TLMUndoSource Source)>;
// Raised before a snapshot is restored; setting Handled skips the restoring.
// UndoObj is the snapshot bitmap (nullptr for kinds this build stores empty).
using TLMOnUndoRedoEvent =
    std::function<void(TLumoraProc* Sender, bool bIsUndo, TLMUndoSource Source, TLMBitmap* UndoObj,
                       int32_t iIndex, bool& Handled)>;

// Progress record of operations that may be aborted (second ReportProgress
// form): a handler whose exceptions are swallowed, and an optional abort flag.
struct TLMProcProgressRec {
  TLMProgressEvent fOnProgress;
  void* Sender = nullptr;
  bool* Aborting = nullptr;
};

class TLumoraProc {
 public:
  // Own empty bitmap. AutoUndo starts as HasOwner (a display control creates
  // its processor with itself as owner).
  explicit TLumoraProc(bool HasOwner = false);
  // Works directly on Bitmap, never frees it; AutoUndo false.
  static std::unique_ptr<TLumoraProc> CreateFromBitmap(TLMBitmap* Bitmap);
  virtual ~TLumoraProc();
  TLumoraProc(const TLumoraProc&) = delete;
  TLumoraProc& operator=(const TLumoraProc&) = delete;

  // --- binding ---------------------------------------------------------------
  // The bitmap operations work on (the control's current one when attached).
  TLMBitmap* AttachedLMBitmap() const;
  // nullptr while a control is attached changes nothing; otherwise the
  // processor drops its own bitmap, uses Bitmap without owning it and
  // detaches from the control.
  void SetAttachedLMBitmap(TLMBitmap* Bitmap);
  ILMDisplayBinding* AttachedLumora() const { return fLumoraView; }
  // Binds to a display control (its picture is looked up at every use), or
  // with nullptr makes a new own empty bitmap. The control must detach
  // (SetAttachedLumora(nullptr)) or destroy the processor before it goes.
  void SetAttachedLumora(ILMDisplayBinding* View);

  // --- settings ----------------------------------------------------------------
  bool AutoUndo() const { return fAutoUndo; }
  void SetAutoUndo(bool v) { fAutoUndo = v; }
  bool AutoConvertFormat() const { return fAutoConvertFormat; }
  void SetAutoConvertFormat(bool v) { fAutoConvertFormat = v; }
  TColor Background() const { return fBackground; }
  void SetBackground(TColor v) { fBackground = v; }
  // Selection of a processor without a control (exclusive right/bottom).
  bool Selected() const { return fSelected; }
  void SetSelected(bool v) { fSelected = v; }
  TLMRect SelectedRect() const { return fSelectedRect; }
  void SetSelectedRect(const TLMRect& r) { fSelectedRect = r; }
  TLMTask ProgressTask() const { return fProgressTask; }
  void SetProgressTask(TLMTask v);
  int32_t MViewIndex() const { return fMViewIndex; }

  // --- events (empty = not assigned) ------------------------------------------
  TLMProgressEvent OnProgress;  // Sender is this processor
  TLMNotifyEvent OnFinishWork;
  TLMSaveUndoEvent OnSaveUndo;
  TLMOnUndoRedoEvent OnUndoRedo;

  // --- frame -------------------------------------------------------------------
  // See the file comment. mask is the control's selection (not owned) or
  // nullptr. With ExtractROI and a non-empty mask, ProcBitmap is a cut-out of
  // the mask's box (owned by the processor until EndImageProcessing) and the
  // rectangle is (0, 0, its width, its height). OpID -1 takes no snapshot.
  // Throws ELMException("Active layer does not contain bitmap").
  bool BeginImageProcessing(TLMPixelFormats allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                            int32_t& y2, const std::string& OpName, TLMBitmap*& ProcBitmap,
                            const TLMMask*& mask, int32_t OpID, bool ExtractROI = true);
  void EndImageProcessing(TLMBitmap* ProcBitmap, const TLMMask* mask);
  // Read-only pair: no snapshot, nothing refreshed.
  bool BeginImageAnalysis(TLMPixelFormats allowedFormats, int32_t& x1, int32_t& y1, int32_t& x2,
                          int32_t& y2, TLMBitmap*& ProcBitmap, const TLMMask*& mask);
  void EndImageAnalysis(TLMBitmap* ProcBitmap);
  // The working rectangle; answers whether a selection restricts the work.
  virtual bool GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2, const TLMMask*& mask);
  // OnProgress(100), OnFinishWork, ProgressTask := lmtUnknown.
  virtual void FinishWork();
  // Tells the bitmap and the control that the picture changed.
  void Update();

  // Forwards per to handler when it is assigned and per differs from last.
  // Exceptions from the handler reach the caller. Start with last = -1.
  static void ReportProgress(void* Sender, int32_t per, int32_t& last,
                             const TLMProgressEvent& handler) {
    if (handler && per != last) {
      handler(Sender, per);
      last = per;
    }
  }
  // Same suppression; a throwing handler counts as not delivered. Answers
  // whether to go on (not *Aborting, or true without a flag).
  static bool ReportProgress(TLMProcProgressRec& rec, int32_t per, int32_t& last);
  // Shorthand of the first form with this processor and its OnProgress.
  void ReportProgress(int32_t per, int32_t& last) { ReportProgress(this, per, last, OnProgress); }

  // --- undo history (positions count from the newest: 0 = newest) -------------
  virtual bool GetCanUndo() const;
  virtual bool GetCanRedo() const;
  virtual int32_t GetUndoCount() const;
  virtual int32_t GetRedoCount() const;
  virtual std::string GetRedoCaptions(int32_t index) const;
  virtual std::string GetUndoCaptions(int32_t index) const;
  bool CanUndo() const { return GetCanUndo(); }
  bool CanRedo() const { return GetCanRedo(); }
  int32_t UndoCount() const { return GetUndoCount(); }
  int32_t RedoCount() const { return GetRedoCount(); }
  std::string UndoCaptions(int32_t index) const { return GetUndoCaptions(index); }
  void SetUndoCaptions(int32_t index, const std::string& value);
  std::string RedoCaptions(int32_t index) const { return GetRedoCaptions(index); }
  void SetRedoCaptions(int32_t index, const std::string& value);

  int32_t UndoLimit() const { return fUndoLimit; }
  void SetUndoLimit(int32_t v) { fUndoLimit = v; }
  TLMLocation UndoLocation() const { return fUndoLocation; }
  // A change first drops the newest undo snapshot.
  void SetUndoLocation(TLMLocation v);

  virtual void SaveUndo(TLMUndoSource Source = lmuImage, bool ClearRedo = false);
  // UndoBmp, when given, is stored instead of the picture.
  virtual void SaveUndo(const std::string& Caption, TLMUndoSource Source, bool ClearRedo,
                        int32_t Operation = 0, const TLMBitmap* UndoBmp = nullptr);
  // Stores and raises OnSaveUndo; never clears the redo list.
  void SaveUndoCaptioned(const std::string& Caption, TLMUndoSource Source = lmuImage);
  // Starts writing a snapshot of the picture on a background thread, so that
  // the next SaveUndo of the picture (lmuImage, no UndoBmp) lists it instead
  // of copying the picture then; its display attributes are taken at that
  // SaveUndo. Until then, or until WaitForUndoWrites, the caller leaves the
  // picture's pixels as they are (reading them is fine). Prepares nothing
  // for a picture that is not one block in memory, has an alpha channel or
  // a palette; SaveUndo then copies as usual.
  void PrepareUndo();
  // Waits for a snapshot being written ahead and drops it. Call it before
  // changing the picture other than through this processor's own methods.
  void WaitForUndoWrites();
  virtual void ClearUndo();
  void ClearUndoAt(int32_t Position);
  virtual void ClearAllUndo();
  virtual void Undo(bool AutoUndoRedo = false);
  virtual void UndoAt(int32_t Position, bool AutoUndoRedo = false);
  virtual void GetUndoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation,
                           std::string& UndoCaption, int32_t& UndoIndex) const;
  virtual void GetUndoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation) const;

  virtual void SaveRedo(TLMUndoSource Source = lmuImage);
  virtual void SaveRedo(const std::string& Caption, TLMUndoSource Source);
  virtual void ClearAllRedo();
  virtual void ClearRedo();
  virtual void ClearRedoAt(int32_t Position);
  virtual void Redo(bool AutoUndoRedo = false);
  virtual void RedoAt(int32_t Position, bool AutoUndoRedo = false);
  virtual void GetRedoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation,
                           std::string& UndoCaption, int32_t& UndoIndex) const;
  virtual void GetRedoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation) const;

  // --- resampling ----------------------------------------------------------------
  // In place. The size rule is ComputeResampleSize; the current size or an
  // empty picture does nothing at all. Raises OnProgress(100)/OnFinishWork
  // twice: when the copy is ready and after the picture was replaced.
  void Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType = rfNone,
                bool MaintainAspectRatio = false);
  // round(ScaleBy * side) for both sides; nothing for an empty picture or 0.
  void Resample(double ScaleBy, TResampleFilter FilterType);
  // A resampled copy into Target; the picture stays as it is.
  void ResampleTo(TLMBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                  TResampleFilter FilterType, bool MaintainAspectRatio = false);
  static void ComputeResampleSize(int32_t& width, int32_t& height, int32_t OldWidth,
                                  int32_t OldHeight, bool MaintainAspectRatio);

  // --- fill ----------------------------------------------------------------------
  // System colours resolve through LMColorToRGB. Opacity < 1 blends.
  void Fill(TColor FillColor, double Opacity = 1.0);
  void Fill(TRGB FillColor, double Opacity = 1.0);

  // --- Colour and tone adjustments (declared by their own source files) ---
  // Brightness, contrast and saturation of an lm24RGB picture in one pass;
  // 0 is neutral for each (-1 is an ordinary, small setting).
  void AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast, int32_t Saturation);
  // Pushes each channel away from the mean of its window (Intensity in
  // tenths; Neighbourhood div 2 is the half-width). lm24RGB, lm32RGB.
  void Sharpen(int32_t Intensity, int32_t Neighbourhood);
  // Gaussian blur with standard deviation radius (pixels); radius <= 0
  // changes nothing. lm8g, lm24RGB.
  void Blur(double radius);
  // Scales red, green, blue by the light source of temperature kelvin.
  void AdjustTemperature(int32_t temperature);
  // Rotates the hue by Amount degrees keeping luma; the two other forms
  // leave the colours within FixedColorStart..FixedColorEnd, or the colour
  // at FixedColorPos (none when outside the picture), unchanged.
  void AdjustTint(int32_t Amount);
  void AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd);
  void AdjustTint(int32_t Amount, const struct TPoint& FixedColorPos);
  // Power curve v^(1/Gamma) on the selected channels (lm24RGB, lm32RGB,
  // lm48RGB).
  void GammaCorrect(double Gamma, TLMChannels Channel);
  // Automatic corrections of lm24RGB pictures. AutoEnhance3 adapts the tone
  // to the local brightness and scales the saturation by Saturation percent
  // (the program uses 0.35, 80); Gamma <= 0 raises ELMException "Invalid
  // Gamma value". WhiteBalance_AutoWhite scales each channel so that the
  // light, nearly neutral pixels average to white.
  void AutoEnhance3(double Gamma, int32_t Saturation);
  void WhiteBalance_AutoWhite();
  // Sets the picture's display-time channel offsets (no sample changes,
  // nothing refreshed): the chain's closing step.
  void SetChannelOffsets(int32_t Red, int32_t Green, int32_t Blue);
  // --- end of adjustments ---

 protected:
  // Throws when there is no bitmap to work on.
  TLMBitmap* RequireBitmap();
  // Waits for the control, then CheckFormat with AutoConvertFormat.
  // RequireBmp false: a missing bitmap answers false instead of throwing.
  bool PrepareBitmapFormat(TLMPixelFormats allowedFormats, bool RequireBmp = true);

 private:
  bool StoreUndoItem(TLMUndoStore& store, const std::string& caption, const TLMBitmap* bitmap,
                     int32_t operation, TLMUndoSource source);
  void RestoreAt(bool isUndo, int32_t Position, bool AutoUndoRedo);
  // An empty image snapshot with the storage settings of the history.
  std::unique_ptr<TLMBitmap> NewUndoSnapshot() const;

  bool fAutoUndo = false;
  ILMDisplayBinding* fLumoraView = nullptr;
  TColor fBackground = 0;
  TLMBitmap* fLMBitmap = nullptr;
  std::unique_ptr<TLMBitmap> fOwnBitmap;  // set when the processor owns fLMBitmap
  bool fAutoConvertFormat = true;
  bool fSelected = false;
  TLMRect fSelectedRect;
  std::unique_ptr<TLMUndoStore> fUndoList;
  std::unique_ptr<TLMUndoStore> fRedoList;
  TLMLocation fUndoLocation = lmFile;
  int32_t fUndoLimit = 1;
  TLMTask fProgressTask = lmtUnknown;
  int32_t fMViewIndex = -1;
  std::unique_ptr<TLMBitmap> fRegion;          // cut-out handed out by BeginImageProcessing
  std::unique_ptr<TLMBitmap> fAnalysisRegion;  // copy handed out by BeginImageAnalysis
};
