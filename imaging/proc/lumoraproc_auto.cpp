// The automatic corrections of TLumoraProc: each runs its kernel inside the
// processor frame and turns the kernel's finished-row counts into the
// operation's progress percentages, on the calling thread.

#include <cmath>
#include <vector>

#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/proc_rows.h"
#include "imaging/proc/white_balance.h"

namespace {

constexpr const char* kCaptionAutoEnhance = "Auto-Enhance";
constexpr const char* kCaptionWhiteBalance = "White Balance";
constexpr int32_t kOpAutoEnhance = 12;
constexpr int32_t kOpWhiteBalance = 103;

int32_t TruncLong(long double v) { return TruncToInt(static_cast<double>(std::trunc(v))); }

// Percentages of the enhancement's rows, unit by unit: each of the ten
// passes goes from its running total up by share x r / (rows - 1) x 100 and
// then adds trunc(share x 100) = 8; the saturation step adds r / rows x
// share x 100 to the final total. Evaluated in extended precision.
std::vector<int32_t> AutoEnhancePercentages(int32_t height) {
  const double share = 0.09;
  const int64_t rows = static_cast<int64_t>(height) + kLMAutoEnhanceMargin;
  const int32_t passShare = TruncLong(static_cast<long double>(share) * 100);
  std::vector<int32_t> out;
  out.reserve(static_cast<size_t>(AutoEnhanceUnitCount(height)));
  int32_t total = 0;
  for (int pass = 0; pass < kLMAutoEnhancePassCount; ++pass) {
    const int64_t n = AutoEnhancePassRows(height, pass);
    for (int64_t i = 0; i < n; ++i) {
      const long double r = static_cast<long double>(AutoEnhancePassRow(height, pass, i));
      const long double v = pass == aepSaturation
                                ? r / rows * share * 100
                                : static_cast<long double>(share) * r / (rows - 1) * 100;
      out.push_back(TruncLong(v) + total);
    }
    if (pass != aepSaturation) total += passShare;
  }
  return out;
}

}  // namespace

void TLumoraProc::AutoEnhance3(double Gamma, int32_t Saturation) {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB}, x1, y1, x2, y2, kCaptionAutoEnhance, pb, mask,
                            kOpAutoEnhance, true))
    return;
  if (!(Gamma > 0)) throw ELMException("Invalid Gamma value");
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB})) {
    TLMRowMap rows(pb, x1, y1, x2, y2);
    if (rows.Complete()) {
      const std::vector<int32_t> percent = AutoEnhancePercentages(rows.Height());
      TLMUnitProgress report(this,
                             [&percent](int64_t u) { return percent[static_cast<size_t>(u)]; });
      AutoEnhance3Kernel(rows.Rows(), rows.Width(), rows.Height(), Gamma, Saturation,
                         report.Callback());
      report.RethrowIfFailed();
    }
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}

void TLumoraProc::WhiteBalance_AutoWhite() {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  if (!BeginImageProcessing(TLMPixelFormats{lm24RGB}, x1, y1, x2, y2, kCaptionWhiteBalance, pb,
                            mask, kOpWhiteBalance, true))
    return;
  if (LMIsFormat(pb, TLMPixelFormats{lm24RGB})) {
    TLMRowMap rows(pb, x1, y1, x2, y2);
    if (rows.Complete()) {
      const TLMWhiteReference white =
          WhiteBalanceEstimate(rows.Rows(), rows.Width(), rows.Height());
      uint8_t tables[3][256];
      WhiteBalanceTables(white, tables);
      const double step = 100.0 / rows.Height();
      TLMUnitProgress report(this, [step](int64_t y) { return TruncToInt(y * step); });
      WhiteBalanceApply(rows.Rows(), rows.Width(), rows.Height(), tables, report.Callback());
      report.RethrowIfFailed();
    }
  }
  EndImageProcessing(pb, mask);
  FinishWork();
}
