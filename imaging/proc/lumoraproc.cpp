// Construction, binding and the frame every operation runs in.
#include "imaging/proc/lumoraproc.h"

#include <algorithm>

#include "imaging/proc/proc_rows.h"

namespace {
const char* const kNoBitmap = "Active layer does not contain bitmap";
}

TLumoraProc::TLumoraProc(bool HasOwner)
    : fAutoUndo(HasOwner),
      fOwnBitmap(std::make_unique<TLMBitmap>()),
      fUndoList(std::make_unique<TLMUndoStore>()),
      fRedoList(std::make_unique<TLMUndoStore>()) {
  fLMBitmap = fOwnBitmap.get();
}

std::unique_ptr<TLumoraProc> TLumoraProc::CreateFromBitmap(TLMBitmap* Bitmap) {
  auto p = std::make_unique<TLumoraProc>(false);
  p->SetAutoUndo(false);
  p->SetAttachedLMBitmap(Bitmap);
  return p;
}

TLumoraProc::~TLumoraProc() {
  fLumoraView = nullptr;
  // Snapshots go first: their temporary files are deleted with them.
  fUndoList->ClearAll();
  fRedoList->ClearAll();
}

TLMBitmap* TLumoraProc::AttachedLMBitmap() const {
  // A control may replace its bitmap object at any time; ask it every time.
  if (fLumoraView) return fLumoraView->BoundBitmap();
  return fLMBitmap;
}

void TLumoraProc::SetAttachedLMBitmap(TLMBitmap* Bitmap) {
  if (!Bitmap && fLumoraView) return;
  fLumoraView = nullptr;
  fOwnBitmap.reset();
  fLMBitmap = Bitmap;
}

void TLumoraProc::SetAttachedLumora(ILMDisplayBinding* View) {
  fLumoraView = View;
  if (View) {
    fOwnBitmap.reset();
    fLMBitmap = nullptr;
  } else {
    fOwnBitmap = std::make_unique<TLMBitmap>();
    fLMBitmap = fOwnBitmap.get();
  }
}

void TLumoraProc::SetProgressTask(TLMTask v) {
  fProgressTask = v;
  if (fLumoraView) fLumoraView->BoundSetProgressTask(v);
}

TLMBitmap* TLumoraProc::RequireBitmap() {
  if (fLumoraView) fLumoraView->BoundWaitReady();
  TLMBitmap* bmp = AttachedLMBitmap();
  if (!bmp) throw ELMException(kNoBitmap);
  return bmp;
}

bool TLumoraProc::PrepareBitmapFormat(TLMPixelFormats allowedFormats, bool RequireBmp) {
  TLMBitmap* bmp;
  if (RequireBmp) {
    bmp = RequireBitmap();
  } else {
    if (fLumoraView) fLumoraView->BoundWaitReady();
    bmp = AttachedLMBitmap();
    if (!bmp) return false;
  }
  return bmp->CheckFormat(allowedFormats, fAutoConvertFormat);
}

bool TLumoraProc::GetReSel(int32_t& x1, int32_t& y1, int32_t& x2, int32_t& y2,
                           const TLMMask*& mask) {
  TLMBitmap* bmp = AttachedLMBitmap();
  mask = nullptr;
  x1 = 0;
  y1 = 0;
  x2 = bmp ? bmp->Width() : 0;
  y2 = bmp ? bmp->Height() : 0;
  if (fLumoraView) {
    mask = fLumoraView->BoundSelection();
    if (!mask) return false;
    if (mask->IsEmpty()) return true;
    // The mask has the picture's size; clip anyway so that a stale mask can
    // never send an operation outside the picture.
    x1 = std::clamp(mask->X1(), 0, x2);
    y1 = std::clamp(mask->Y1(), 0, y2);
    x2 = std::clamp(mask->X2() + 1, x1, x2);
    y2 = std::clamp(mask->Y2() + 1, y1, y2);
    return true;
  }
  if (!fSelected || fSelectedRect.Right <= 0 || fSelectedRect.Bottom <= 0) return false;
  x1 = std::max(fSelectedRect.Left, 0);
  y1 = std::max(fSelectedRect.Top, 0);
  x2 = std::min(fSelectedRect.Right, x2);
  y2 = std::min(fSelectedRect.Bottom, y2);
  return true;
}

namespace {
// Hands out the picture, or (cut = true) a copy of the mask's bounding box
// clipped to the picture, which `holder` keeps; the rectangle then becomes
// the whole copy.
TLMBitmap* HandOut(TLMBitmap* bmp, const TLMMask* mask, bool cut, bool withAlpha,
                   std::unique_ptr<TLMBitmap>& holder, int32_t& x1, int32_t& y1, int32_t& x2,
                   int32_t& y2) {
  holder.reset();
  if (!cut) return bmp;
  holder = std::make_unique<TLMBitmap>();
  const int32_t rx1 = std::max(mask->X1(), 0), ry1 = std::max(mask->Y1(), 0);
  const int32_t rx2 = std::min(mask->X2(), bmp->Width() - 1);
  const int32_t ry2 = std::min(mask->Y2(), bmp->Height() - 1);
  // A box off the picture leaves the copy empty.
  if (rx2 >= rx1 && ry2 >= ry1 &&
      holder->Allocate(rx2 - rx1 + 1, ry2 - ry1 + 1, bmp->PixelFormat())) {
    bmp->CopyPaletteTo(holder.get());
    bmp->CopyRectTo(holder.get(), rx1, ry1, 0, 0, holder->Width(), holder->Height(), withAlpha);
  }
  x1 = 0;
  y1 = 0;
  x2 = holder->Width();
  y2 = holder->Height();
  return holder.get();
}
}  // namespace

bool TLumoraProc::BeginImageProcessing(TLMPixelFormats allowedFormats, int32_t& x1, int32_t& y1,
                                       int32_t& x2, int32_t& y2, const std::string& OpName,
                                       TLMBitmap*& ProcBitmap, const TLMMask*& mask, int32_t OpID,
                                       bool ExtractROI) {
  RequireBitmap();
  // Taken before the format check, so a refused operation still leaves it.
  if (fAutoUndo && OpID != -1) SaveUndo(OpName, lmuImage, true, OpID, nullptr);
  if (!PrepareBitmapFormat(allowedFormats)) return false;
  TLMBitmap* bmp = AttachedLMBitmap();
  GetReSel(x1, y1, x2, y2, mask);
  ProcBitmap =
      HandOut(bmp, mask, ExtractROI && mask && !mask->IsEmpty(), true, fRegion, x1, y1, x2, y2);
  SetProgressTask(lmtProcessing);
  return true;
}

void LMRunInFrame(TLumoraProc& proc, const TLMOperation& op,
                  const std::function<void(TLMFrame&)>& work, const std::function<void()>& check) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!proc.BeginImageProcessing(op.Formats, x1, y1, x2, y2, op.Caption ? op.Caption : "", pb, mask,
                                 op.UndoId, true))
    return;
  if (check) check();
  if (pb && !pb->IsEmpty() && (op.Formats.Empty() || op.Formats.Contains(pb->PixelFormat()))) {
    TLMFrame frame(proc, pb, x1, y1, x2, y2);
    work(frame);
    frame.RethrowIfFailed();
  }
  proc.EndImageProcessing(pb, mask);
  proc.FinishWork();
}

void TLumoraProc::SetChannelOffsets(int32_t Red, int32_t Green, int32_t Blue) {
  TLMBitmap* bmp = RequireBitmap();
  // The offsets are levels of 0..255; a 16-bit picture keeps its display
  // offsets on the word scale, so one level is 257 words there.
  const int64_t scale = bmp->PixelFormat() == lm48RGB ? 257 : 1;
  const auto scaled = [scale](int32_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v * scale, INT32_MIN, INT32_MAX));
  };
  bmp->SetChannelOffset(lmcRed, scaled(Red));
  bmp->SetChannelOffset(lmcGreen, scaled(Green));
  bmp->SetChannelOffset(lmcBlue, scaled(Blue));
}

void TLumoraProc::EndImageProcessing(TLMBitmap* ProcBitmap, const TLMMask* mask) {
  TLMBitmap* bmp = AttachedLMBitmap();
  if (ProcBitmap && ProcBitmap != bmp && ProcBitmap == fRegion.get() && mask && bmp) {
    // Copying through the mask only reads it; its map is merely allocated on
    // first access, which is why the call is not const.
    TLMMask* m = const_cast<TLMMask*>(mask);
    if (!ProcBitmap->IsEmpty()) {
      m->CopyLMBitmap(bmp, ProcBitmap, false, true, false);
      if (ProcBitmap->HasAlphaChannel(true)) {
        m->CopyLMBitmap(bmp->AlphaChannel(), ProcBitmap->AlphaChannelOpt(), false, true, false);
        bmp->AlphaChannel()->SetFull(false);
      }
    }
    fRegion.reset();
  }
  Update();
}

bool TLumoraProc::BeginImageAnalysis(TLMPixelFormats allowedFormats, int32_t& x1, int32_t& y1,
                                     int32_t& x2, int32_t& y2, TLMBitmap*& ProcBitmap,
                                     const TLMMask*& mask) {
  if (!PrepareBitmapFormat(allowedFormats)) return false;
  TLMBitmap* bmp = AttachedLMBitmap();
  GetReSel(x1, y1, x2, y2, mask);
  ProcBitmap = HandOut(bmp, mask, mask && !mask->IsEmpty(), false, fAnalysisRegion, x1, y1, x2, y2);
  SetProgressTask(lmtAnalysis);
  return true;
}

void TLumoraProc::EndImageAnalysis(TLMBitmap* ProcBitmap) {
  if (ProcBitmap && ProcBitmap == fAnalysisRegion.get()) fAnalysisRegion.reset();
}

void TLumoraProc::Update() {
  if (TLMBitmap* bmp = AttachedLMBitmap()) bmp->Changed();
  if (fLumoraView) fLumoraView->BoundUpdate();
}

void TLumoraProc::FinishWork() {
  if (OnProgress) OnProgress(this, 100);
  if (OnFinishWork) OnFinishWork(this);
  SetProgressTask(lmtUnknown);
}

bool TLumoraProc::ReportProgress(TLMProcProgressRec& rec, int32_t per, int32_t& last) {
  if (rec.fOnProgress && per != last) {
    try {
      rec.fOnProgress(rec.Sender, per);
      last = per;
    } catch (...) {
      // A failing progress display must not stop the work.
    }
  }
  return rec.Aborting ? !*rec.Aborting : true;
}
