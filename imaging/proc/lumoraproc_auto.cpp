// The automatic corrections of TLumoraProc: each runs its kernel inside the
// frame of its table row and turns the kernel's finished-row counts into the
// operation's progress percentages, on the calling thread.

#include <cmath>
#include <vector>

#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/proc_rows.h"
#include "imaging/proc/white_balance.h"

namespace {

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
  LMRunInFrame(
      *this, LMOperation("autoenhance"),
      [&](TLMFrame& f) {
        const bool wide = f.Bitmap->PixelFormat() == lm48RGB;
        TLMRowMap rows(f.Bitmap, f.x1, f.y1, f.x2, f.y2, wide ? 6 : 3);
        if (!rows.Complete()) return;
        const std::vector<int32_t> percent = AutoEnhancePercentages(rows.Height());
        (wide ? AutoEnhance3Kernel16 : AutoEnhance3Kernel)(
            rows.Rows(), rows.Width(), rows.Height(), Gamma, Saturation,
            f.Progress([&percent](int64_t u) { return percent[static_cast<size_t>(u)]; }));
        f.RethrowIfFailed();
      },
      [Gamma] {
        if (!(Gamma > 0)) throw ELMException("Invalid Gamma value");
      });
}

void TLumoraProc::WhiteBalance_AutoWhite() {
  LMRunInFrame(*this, LMOperation("whitebalance"), [&](TLMFrame& f) {
    const bool wide = f.Bitmap->PixelFormat() == lm48RGB;
    TLMRowMap rows(f.Bitmap, f.x1, f.y1, f.x2, f.y2, wide ? 6 : 3);
    if (!rows.Complete()) return;
    const double step = 100.0 / rows.Height();
    if (wide) {
      const TLMWhiteReference white =
          WhiteBalanceEstimate16(rows.Rows(), rows.Width(), rows.Height());
      WhiteBalanceApply16(rows.Rows(), rows.Width(), rows.Height(), white,
                          f.Progress([step](int64_t y) { return TruncToInt(y * step); }));
      return;
    }
    const TLMWhiteReference white = WhiteBalanceEstimate(rows.Rows(), rows.Width(), rows.Height());
    uint8_t tables[3][256];
    WhiteBalanceTables(white, tables);
    WhiteBalanceApply(rows.Rows(), rows.Width(), rows.Height(), tables,
                      f.Progress([step](int64_t y) { return TruncToInt(y * step); }));
  });
}
