// The colour and tone adjustments of TLumoraProc: each runs its kernel
// inside the processor frame and turns the kernel's finished-row counts into
// the operation's own progress percentages, on the calling thread.

#include <algorithm>

#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/proc_rows.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"

namespace {

// Undo captions and operation numbers of the adjustments.
constexpr const char* kCaptionBCS = "Adjust Brightness/Contrast/Saturation";
constexpr const char* kCaptionSharpen = "Sharpen";
constexpr const char* kCaptionBlur = "Blur";
constexpr const char* kCaptionTemperature = "Adjust Temperature";
constexpr const char* kCaptionTint = "Adjust Tint";
constexpr const char* kCaptionGamma = "Gamma Correction";
constexpr int32_t kOpBCS = 3;
constexpr int32_t kOpTemperature = 7;
constexpr int32_t kOpTint = 8;
constexpr int32_t kOpBlur = 14;
constexpr int32_t kOpGamma = 51;
constexpr int32_t kOpSharpen = 91;

}  // namespace

void TLumoraProc::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast,
                                                     int32_t Saturation) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB}, x1, y1, x2, y2, kCaptionBCS, pb, mask, kOpBCS,
                            true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB})) {
    const int32_t h = pb->Height();
    TLMUnitProgress progress(this, [h](int64_t r) { return TruncToInt(r / double(h) * 100); });
    {
      TLMRowMap rows(pb);
      LMAdjustBrightnessContrastSaturation(rows.View(), Brightness, Contrast, Saturation,
                                           progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}

void TLumoraProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB, lm32RGB}, x1, y1, x2, y2, kCaptionSharpen, pb,
                            mask, kOpSharpen, true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB, lm32RGB})) {
    const int32_t lastRow = std::min(y2, pb->Height()) - 1;
    const double s = 100 / ((lastRow - y1) + 0.5);
    TLMUnitProgress progress(this, [s](int64_t u) { return TruncToInt((u + 1) * s); });
    // The means read the picture as it was. In place, bands keep the few
    // rows they need as they were; wide windows read a copy of the picture
    // (the kernel writes the picture itself, so bytes it does not compute
    // keep their values without a second copy back).
    bool done = false;
    {
      TLMRowMap dst(pb);
      done = dst.Complete() && LMSharpenInPlace(dst.View(), pb->BitCount() / 8, x1, y1, x2, y2,
                                                Intensity, Neighbourhood, progress.Callback());
    }
    if (!done) {
      TLMBitmap source;
      source.AssignImage(pb);
      TLMRowMap src(&source), dst(pb);
      if (src.Complete())
        LMSharpen(src.View(), dst.View(), pb->BitCount() / 8, x1, y1, x2, y2, Intensity,
                  Neighbourhood, progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}

void TLumoraProc::Blur(double radius) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm8g, lm24RGB}, x1, y1, x2, y2, kCaptionBlur, pb, mask,
                            kOpBlur, true))
    return;
  if (radius > 0 && LMIsFormat(pb, TLMPixelFormats{lm8g, lm24RGB})) {
    const double s = 100.0 / (pb->Width() + pb->Height());
    TLMUnitProgress progress(this, [s](int64_t u) { return TruncToInt(u * s); });
    {
      TLMRowMap rows(pb);
      if (rows.Complete())
        LMBlur(rows.View(), pb->PixelFormat() == lm8g ? 1 : 3, radius, progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}

void TLumoraProc::AdjustTemperature(int32_t temperature) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB}, x1, y1, x2, y2, kCaptionTemperature, pb, mask,
                            kOpTemperature, true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB})) {
    const int32_t lastRow = std::min(y2, pb->Height()) - 1;
    const int32_t divisor = lastRow - y1;
    const int32_t first = y1;
    // The row number of the picture over the rectangle's span; a single row
    // divides by zero, which reports 0.
    TLMUnitProgress progress(this, [first, divisor](int64_t u) {
      return divisor == 0 ? 0 : TruncToInt((first + u) / double(divisor) * 100);
    });
    {
      TLMRowMap rows(pb);
      LMAdjustTemperature(rows.View(), x1, y1, x2, y2, temperature, progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}

namespace {

// The common body of the three tint forms: range, or the colour of the pixel
// at protectAt (read once, before the pass), is left unchanged.
void RunTint(TLumoraProc& proc, int32_t Amount, const TLMTintProtection* range,
             const TPoint* protectAt) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!proc.BeginImageProcessing(TLMPixelFormats{lm24RGB}, x1, y1, x2, y2, kCaptionTint, pb, mask,
                                 kOpTint, true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB})) {
    TLMTintProtection keep{};
    const TLMTintProtection* protect = range;
    if (protectAt) {
      // A position outside the picture protects nothing.
      if (protectAt->X >= 0 && protectAt->X < pb->Width() && protectAt->Y >= 0 &&
          protectAt->Y < pb->Height()) {
        const TRGB c = pb->Pixels_lm24RGB(protectAt->X, protectAt->Y);
        keep = TLMTintProtection{c, c};
        protect = &keep;
      }
    }
    const int32_t h = pb->Height();
    TLMUnitProgress progress(&proc, [h](int64_t r) { return TruncToInt(r / double(h) * 100); });
    {
      TLMRowMap rows(pb);
      LMAdjustTint(rows.View(), Amount, protect, progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  proc.EndImageProcessing(pb, mask);
  proc.FinishWork();
}

}  // namespace

void TLumoraProc::AdjustTint(int32_t Amount) { RunTint(*this, Amount, nullptr, nullptr); }

void TLumoraProc::AdjustTint(int32_t Amount, TRGB FixedColorStart, TRGB FixedColorEnd) {
  // Each channel between the two colours' values, whichever is the larger.
  const TLMTintProtection range{TRGB{std::min(FixedColorStart.b, FixedColorEnd.b),
                                     std::min(FixedColorStart.g, FixedColorEnd.g),
                                     std::min(FixedColorStart.r, FixedColorEnd.r)},
                                TRGB{std::max(FixedColorStart.b, FixedColorEnd.b),
                                     std::max(FixedColorStart.g, FixedColorEnd.g),
                                     std::max(FixedColorStart.r, FixedColorEnd.r)}};
  RunTint(*this, Amount, &range, nullptr);
}

void TLumoraProc::AdjustTint(int32_t Amount, const TPoint& FixedColorPos) {
  RunTint(*this, Amount, nullptr, &FixedColorPos);
}

void TLumoraProc::GammaCorrect(double Gamma, TLMChannels Channel) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB, lm48RGB, lm32RGB}, x1, y1, x2, y2,
                            kCaptionGamma, pb, mask, kOpGamma, true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB, lm48RGB, lm32RGB})) {
    const double p = 100.0 / pb->Height();
    TLMUnitProgress progress(this, [p](int64_t r) { return TruncToInt(r * p); });
    {
      TLMRowMap rows(pb);
      LMGammaCorrect(rows.View(), pb->PixelFormat(), Gamma, Channel, progress.Callback());
    }
    progress.RethrowIfFailed();
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}
