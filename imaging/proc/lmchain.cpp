/*
 * Applies a fixed list of picture adjustments, each guarded by a test on the captured settings.
 * RunChain walks the list from blur to auto-enhance, calls the selected steps on the processor and
 * finally writes the three channel offsets to the bitmap. ChainSteps exposes the same list, so a
 * caller that runs the steps itself follows the same order.
 */
#include "lmchain.h"

#include "imaging/buffer/lmbitmap.h"
#include "lumoraproc.h"

namespace {

// Row order is execution order: moving a row changes which adjustment runs on the result of which.
const TChainStep kSteps[] = {
    {"Applying Blur Filter...", "Blur Filter", [](const TChainSettings& s) { return s.iBlur != 0; },
     [](TLumoraProc& p, const TChainSettings& s) { p.Blur(static_cast<double>(s.iBlur)); }},
    {"Applying Brightness Filter...", "Brightness Filter",
     [](const TChainSettings& s) { return s.iBrightness != 0; },
     [](TLumoraProc& p, const TChainSettings& s) {
       // A brightness of 40 calls (40, -1, -1); contrast and saturation put their value in the
       // second and third place.
       p.AdjustBrightnessContrastSaturation(s.iBrightness, -1, -1);
     }},
    {"Applying Contrast Filter...", "Contrast Filter",
     [](const TChainSettings& s) { return s.iContrast != 0; },
     [](TLumoraProc& p, const TChainSettings& s) {
       p.AdjustBrightnessContrastSaturation(-1, s.iContrast, -1);
     }},
    // This banner text has no dots, as the window has always shown it.
    {"Applying Saturation Filter", "Saturation Filter",
     [](const TChainSettings& s) { return s.iSaturation != 0; },
     [](TLumoraProc& p, const TChainSettings& s) {
       p.AdjustBrightnessContrastSaturation(-1, -1, s.iSaturation);
     }},
    {"Applying Sharpen Filter...", "Sharpen Filter",
     [](const TChainSettings& s) { return s.iSharpen != 0; },
     [](TLumoraProc& p, const TChainSettings& s) { p.Sharpen(s.iSharpen, 4); }},
    // The slider starts at 900; 900..999 select no temperature step.
    {"Applying Temperature Filter...", "Temperature Filter",
     [](const TChainSettings& s) { return s.iTemperature >= 1000; },
     [](TLumoraProc& p, const TChainSettings& s) { p.AdjustTemperature(s.iTemperature); }},
    {"Applying Tint Filter...", "Tint Filter", [](const TChainSettings& s) { return s.iTint != 0; },
     [](TLumoraProc& p, const TChainSettings& s) { p.AdjustTint(s.iTint); }},
    {"Applying Gamma Filter...", "Gamma Filter",
     [](const TChainSettings& s) { return s.iGamma != 0; },
     [](TLumoraProc& p, const TChainSettings& s) {
       p.GammaCorrect(static_cast<double>(s.iGamma), TLMChannels{lmcRed, lmcGreen, lmcBlue});
     }},
    {"Applying White Balance AutoWhite Filter...", "White Balance Filter",
     [](const TChainSettings& s) { return s.iWhiteBalanceAutoWhite; },
     [](TLumoraProc& p, const TChainSettings&) { p.WhiteBalance_AutoWhite(); }},
    {"Applying AutoEnhance Filter...", "AutoEnhance Filter",
     [](const TChainSettings& s) { return s.iAutoEnhance; },
     [](TLumoraProc& p, const TChainSettings&) { p.AutoEnhance3(0.35, 80); }},
};

}  // namespace

std::span<const TChainStep> ChainSteps() { return kSteps; }

// The steps act through proc and the offsets go straight to bitmap, so the caller must pass the
// bitmap that proc works on.
void RunChain(TLumoraProc& proc, TLMBitmap& bitmap, const TChainSettings& s) {
  for (const TChainStep& step : kSteps)
    if (step.Selected(s)) step.Run(proc, s);
  // Set without a test, unlike the steps above: an offset of 0 must also be written, to replace
  // one left on the bitmap by an earlier run.
  bitmap.SetChannelOffset(lmcRed, s.iRed);
  bitmap.SetChannelOffset(lmcGreen, s.iGreen);
  bitmap.SetChannelOffset(lmcBlue, s.iBlue);
}
