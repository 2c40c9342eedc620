// The colour and tone adjustments of TLumoraProc: each runs its kernel
// inside the frame of its table row and turns the kernel's finished-row
// counts into the operation's own progress percentages, on the calling
// thread.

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

// Percentages of a kernel that reports finished rows of the whole picture.
std::function<int32_t(int64_t)> RowsOfPicture(const TLMBitmap* pb) {
  const int32_t h = pb->Height();
  return [h](int64_t r) { return TruncToInt(r / double(h) * 100); };
}

}  // namespace

void TLumoraProc::AdjustBrightnessContrastSaturation(int32_t Brightness, int32_t Contrast,
                                                     int32_t Saturation) {
  LMRunInFrame(*this, LMOperation("bcs"), [&](TLMFrame& f) {
    const TLMUnitsDone progress = f.Progress(RowsOfPicture(f.Bitmap));
    TLMRowMap rows(f.Bitmap);
    if (f.Bitmap->PixelFormat() == lm48RGB)
      LMAdjustBrightnessContrastSaturation16(rows.View(), Brightness, Contrast, Saturation,
                                             progress);
    else
      LMAdjustBrightnessContrastSaturation(rows.View(), Brightness, Contrast, Saturation, progress);
  });
}

void TLumoraProc::Sharpen(int32_t Intensity, int32_t Neighbourhood) {
  LMRunInFrame(*this, LMOperation("sharpen"), [&](TLMFrame& f) {
    TLMBitmap* pb = f.Bitmap;
    const int32_t lastRow = std::min(f.y2, pb->Height()) - 1;
    const double s = 100 / ((lastRow - f.y1) + 0.5);
    const TLMUnitsDone progress = f.Progress([s](int64_t u) { return TruncToInt((u + 1) * s); });
    // The means read the picture as it was. In place, bands keep the few
    // rows they need as they were; wide windows read a copy of the picture
    // (the kernel writes the picture itself, so bytes it does not compute
    // keep their values without a second copy back).
    bool done = false;
    {
      TLMRowMap dst(pb);
      done = dst.Complete() && LMSharpenInPlace(dst.View(), pb->BitCount() / 8, f.x1, f.y1, f.x2,
                                                f.y2, Intensity, Neighbourhood, progress);
    }
    if (!done) {
      TLMBitmap source;
      source.AssignImage(pb);
      TLMRowMap src(&source), dst(pb);
      if (src.Complete())
        LMSharpen(src.View(), dst.View(), pb->BitCount() / 8, f.x1, f.y1, f.x2, f.y2, Intensity,
                  Neighbourhood, progress);
    }
  });
}

void TLumoraProc::Blur(double radius) {
  LMRunInFrame(*this, LMOperation("blur"), [&](TLMFrame& f) {
    if (!(radius > 0)) return;
    TLMBitmap* pb = f.Bitmap;
    const double s = 100.0 / (pb->Width() + pb->Height());
    const TLMUnitsDone progress = f.Progress([s](int64_t u) { return TruncToInt(u * s); });
    TLMRowMap rows(pb);
    if (!rows.Complete()) return;
    const TLMPixelFormat pf = pb->PixelFormat();
    const int32_t channels = pf == lm8g || pf == lm16g ? 1 : 3;
    if (pf == lm16g || pf == lm48RGB)
      LMBlur16(rows.View(), channels, radius, progress);
    else
      LMBlur(rows.View(), channels, radius, progress);
  });
}

void TLumoraProc::AdjustTemperature(int32_t temperature) {
  LMRunInFrame(*this, LMOperation("temperature"), [&](TLMFrame& f) {
    const int32_t lastRow = std::min(f.y2, f.Bitmap->Height()) - 1;
    const int32_t divisor = lastRow - f.y1;
    const int32_t first = f.y1;
    // The row number of the picture over the rectangle's span; a single row
    // divides by zero, which reports 0.
    const TLMUnitsDone progress = f.Progress([first, divisor](int64_t u) {
      return divisor == 0 ? 0 : TruncToInt((first + u) / double(divisor) * 100);
    });
    TLMRowMap rows(f.Bitmap);
    if (f.Bitmap->PixelFormat() == lm48RGB)
      LMAdjustTemperature16(rows.View(), f.x1, f.y1, f.x2, f.y2, temperature, progress);
    else
      LMAdjustTemperature(rows.View(), f.x1, f.y1, f.x2, f.y2, temperature, progress);
  });
}

namespace {

// The common body of the three tint forms: range, or the colour of the pixel
// at protectAt (read once, before the pass), is left unchanged.
void RunTint(TLumoraProc& proc, int32_t Amount, const TLMTintProtection* range,
             const TPoint* protectAt) {
  LMRunInFrame(proc, LMOperation("tint"), [&](TLMFrame& f) {
    TLMBitmap* pb = f.Bitmap;
    TLMTintProtection keep{};
    const TLMTintProtection* protect = range;
    if (protectAt) {
      // A position outside the picture protects nothing.
      if (protectAt->X >= 0 && protectAt->X < pb->Width() && protectAt->Y >= 0 &&
          protectAt->Y < pb->Height()) {
        // 16-bit pixels protect by their high bytes.
        const TRGB c = pb->PixelFormat() == lm48RGB
                           ? pb->Pixels(protectAt->X, protectAt->Y)
                           : pb->Pixels_lm24RGB(protectAt->X, protectAt->Y);
        keep = TLMTintProtection{c, c};
        protect = &keep;
      }
    }
    const TLMUnitsDone progress = f.Progress(RowsOfPicture(pb));
    TLMRowMap rows(pb);
    if (pb->PixelFormat() == lm48RGB)
      LMAdjustTint16(rows.View(), Amount, protect, progress);
    else
      LMAdjustTint(rows.View(), Amount, protect, progress);
  });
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
  LMRunInFrame(*this, LMOperation("gamma"), [&](TLMFrame& f) {
    const double p = 100.0 / f.Bitmap->Height();
    const TLMUnitsDone progress = f.Progress([p](int64_t r) { return TruncToInt(r * p); });
    TLMRowMap rows(f.Bitmap);
    LMGammaCorrect(rows.View(), f.Bitmap->PixelFormat(), Gamma, Channel, progress);
  });
}
