// The processor's resampling operations around the kernels of resample.h.
#include <memory>

#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample.h"
#include "imaging/proc/resample_release.h"

namespace {

// Below this size freeing the picture costs less than starting a thread.
constexpr int64_t kBackgroundReleaseBytes = int64_t{4} << 20;

// bmp->AssignEx(with, false), with bmp's old pixels (and its alpha channel,
// which AssignEx would drop) freed in the background when they are a large
// block of memory. They go first, so that the peak stays what it was; the
// new storage's mapping then waits at most for one piece of the release.
void ReplacePicture(TLMBitmap* bmp, const TLMBitmap* with) {
  if (bmp->Location() == lmMemory && !bmp->EncapsulatedFromMemory() &&
      bmp->RowLen() * bmp->Height() >= kBackgroundReleaseBytes) {
    auto old = std::make_unique<TLMBitmap>();
    bmp->SwitchTo(old.get());
    // The old storage must not call back into the picture's listeners.
    old->OnChanged = nullptr;
    old->OnProgress = nullptr;
    LMReleaseInBackground(std::move(old));
  }
  bmp->AssignEx(with, false);
}

}  // namespace

void TLumoraProc::ComputeResampleSize(int32_t& width, int32_t& height, int32_t OldWidth,
                                      int32_t OldHeight, bool MaintainAspectRatio) {
  ::ComputeResampleSize(width, height, OldWidth, OldHeight, MaintainAspectRatio);
}

void TLumoraProc::Resample(int32_t NewWidth, int32_t NewHeight, TResampleFilter FilterType,
                           bool MaintainAspectRatio) {
  if (!PrepareBitmapFormat({})) return;
  TLMBitmap* bmp = AttachedLMBitmap();
  int32_t w = NewWidth, h = NewHeight;
  ::ComputeResampleSize(w, h, bmp->Width(), bmp->Height(), MaintainAspectRatio);
  if (bmp->IsEmpty() || (w == bmp->Width() && h == bmp->Height())) return;
  // Two negative sizes stay negative; no picture can be made of them, and
  // the picture is kept rather than emptied.
  if (w < 1 || h < 1) return;
  if (fAutoUndo) {
    const TLMOperation& op = LMOperation("resample");
    SaveUndo(op.Caption, lmuImage, true, op.UndoId);
  }
  {
    auto temp = std::make_unique<TLMBitmap>();
    ResampleTo(temp.get(), w, h, FilterType, MaintainAspectRatio);
    // A target that could not be allocated would empty the picture: keep it.
    if (!temp->IsEmpty()) ReplacePicture(bmp, temp.get());
  }
  Update();
  FinishWork();
}

void TLumoraProc::Resample(double ScaleBy, TResampleFilter FilterType) {
  TLMBitmap* bmp = RequireBitmap();
  if (bmp->IsEmpty() || ScaleBy == 0) return;
  Resample(RoundToInt(ScaleBy * bmp->Width()), RoundToInt(ScaleBy * bmp->Height()), FilterType,
           false);
}

void TLumoraProc::ResampleTo(TLMBitmap* Target, int32_t TargetWidth, int32_t TargetHeight,
                             TResampleFilter FilterType, bool MaintainAspectRatio) {
  if (!Target || !PrepareBitmapFormat({})) return;
  TLMBitmap* bmp = AttachedLMBitmap();
  if (bmp->Width() == 0 || bmp->Height() == 0) return;
  if (Target == bmp) {
    // Allocating the target would destroy the source: go through a copy.
    auto temp = std::make_unique<TLMBitmap>();
    ResampleTo(temp.get(), TargetWidth, TargetHeight, FilterType, MaintainAspectRatio);
    if (!temp->IsEmpty()) ReplacePicture(bmp, temp.get());
    return;
  }
  SetProgressTask(lmtResampling);
  int32_t w = TargetWidth, h = TargetHeight;
  ::ComputeResampleSize(w, h, bmp->Width(), bmp->Height(), MaintainAspectRatio);
  Target->Allocate(w, h, bmp->PixelFormat(), -1, 255);
  ResampleBitmap(bmp, Target, FilterType, this, OnProgress);
  FinishWork();
}
