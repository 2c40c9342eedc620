// The levels dialog's live preview in the main window (offscreen; argument
// 0: the default size, 1: 1920 x 1080) over a 24-megapixel picture (6000 x 4000 lm24RGB): the time
// of one change, from the new values to the preview drawn over the main view (the dialog's tables,
// mapping the screen-size copy, painting). Counters:
//   begin_ms     taking the screen-size copy when the dialog opens
//   full_ms      the same tables mapped over the whole picture (what a
//                preview on the picture itself would cost), for comparison
//   copy_pixels  the screen-size copy's pixels
// The aim is under 30 ms per change.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <chrono>
#include <memory>

#include "app/LevelsDialog.h"
#include "app/ToolOverlay.h"
#include "app/Unit1.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmimageview.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmsyscolors.h"

namespace {
using TClock = std::chrono::steady_clock;
double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_tools_window";
  static char* argv[] = {name, nullptr};
  // Never deleted: a static QApplication would be destroyed after Qt's own
  // statics at exit and crash there.
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    auto* a = new QApplication(argc, argv);
    LMInstallSystemColors();
    LMSetAnimationDuration(0);
    return a;
  }();
  return app;
}

void BM_LevelsPreview24MP(benchmark::State& state) {
  App();
  TForm1 form;
  if (state.range(0) == 1) form.resize(1920, 1080);
  form.show();
  QCoreApplication::processEvents();
  // A picture with every value in use: diagonal ramps in each channel.
  auto& pic = *form.LumoraView1->LMBitmap();
  pic.Allocate(6000, 4000, lm24RGB);
  for (int y = 0; y < 4000; ++y) {
    uint8_t* row = pic.Scanline(y);
    for (int x = 0; x < 6000; ++x) {
      row[3 * x] = static_cast<uint8_t>((x + y) / 39);
      row[3 * x + 1] = static_cast<uint8_t>(y / 16);
      row[3 * x + 2] = static_cast<uint8_t>(x / 24);
    }
  }
  form.LumoraView1->Fit(true, 0);
  form.LumoraView1->Update();
  QCoreApplication::processEvents();

  TToolOverlay* o = form.ToolOverlay();
  const auto b0 = TClock::now();
  o->Begin();
  const double beginMs = Ms(TClock::now() - b0);
  TLevelsDialog d(&form, LMHistogram(pic));
  d.OnChange = [&] {
    const auto t = d.Tables(255);
    o->ShowTables({t[0].data(), t[1].data(), t[2].data()});
    o->repaint();
  };
  int step = 0;
  for (auto _ : state) {
    // A drag of the black point: a new value every change.
    d.SetLevels(TLevelsDialog::lsRGB, {double(step++ % 100), 230, 1.2, 0, 255});
  }
  // The same tables over the whole picture.
  TLMBitmap copy(pic);
  const auto t = d.Tables(255);
  TLMRowTable rows(copy.Scanline(0), copy.Width(), copy.Height(),
                   copy.Scanline(1) - copy.Scanline(0));
  const auto f0 = TClock::now();
  LMApplyChannelTables(rows.View(), lm24RGB, 0, 0, copy.Width(), copy.Height(),
                       {t[0].data(), t[1].data(), t[2].data()});
  state.counters["full_ms"] = Ms(TClock::now() - f0);
  state.counters["begin_ms"] = beginMs;
  state.counters["copy_pixels"] = double(o->Base().width()) * o->Base().height();
  o->End();
}
BENCHMARK(BM_LevelsPreview24MP)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(1.0);

}  // namespace

BENCHMARK_MAIN();
