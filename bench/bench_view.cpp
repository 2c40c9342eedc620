// Painting the main view with a 24-megapixel picture fitted to a
// 1006 x 674 view: a repaint after the picture changed renders only the
// shown part; a repaint with nothing changed copies the kept rendering.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmsyscolors.h"

namespace {
QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_view";
  static char* argv[] = {name, nullptr};
  static std::unique_ptr<QApplication> app = [] {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    auto a = std::make_unique<QApplication>(argc, argv);
    LMInstallSystemColors();
    return a;
  }();
  return app.get();
}

struct TFittedView {
  TLumoraView view;
  QImage target{1006, 674, QImage::Format_RGB32};
  TFittedView() {
    view.resize(1006, 674);
    view.SetBackground(clWindow);
    TLMBitmap pic(6000, 4000, lm24RGB);
    for (int y = 0; y < pic.Height(); ++y) {
      uint8_t* row = pic.Scanline(y);
      for (int x = 0; x < pic.Width() * 3; ++x) row[x] = static_cast<uint8_t>(x ^ y);
    }
    view.Assign(&pic);
    view.Fit(true, 0);
  }
  void Paint() {
    QPainter p(&target);
    view.render(&p);
  }
};

TFittedView& Fixture() {
  App();
  static TFittedView f;
  return f;
}

// Argument: renderer threads (0 = one per core).
void BM_RepaintFitted24MP_AfterChange(benchmark::State& state) {
  TFittedView& f = Fixture();
  LMSetThreadCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f.view.Update();  // the picture changed: render again
    f.Paint();
  }
  LMSetThreadCount(0);
}
BENCHMARK(BM_RepaintFitted24MP_AfterChange)
    ->Arg(0)
    ->Arg(1)
    ->Arg(4)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RepaintFitted24MP_Unchanged(benchmark::State& state) {
  TFittedView& f = Fixture();
  f.Paint();
  for (auto _ : state) f.Paint();
}
BENCHMARK(BM_RepaintFitted24MP_Unchanged)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RepaintFitted24MP_WithChannelOffsets(benchmark::State& state) {
  TFittedView& f = Fixture();
  f.view.LMBitmap()->SetChannelOffset(lmcRed, 40);
  for (auto _ : state) {
    f.view.Update();
    f.Paint();
  }
  f.view.LMBitmap()->SetChannelOffset(lmcRed, 0);
}
BENCHMARK(BM_RepaintFitted24MP_WithChannelOffsets)->Unit(benchmark::kMillisecond)->UseRealTime();

// Scrolling at 100 %: each step shows a new part of the picture.
void BM_Scroll24MPAt100(benchmark::State& state) {
  TFittedView& f = Fixture();
  f.view.SetZoom(100);
  int x = 0;
  for (auto _ : state) {
    x = (x + 37) % 4000;
    f.view.SetViewX(x);
    f.Paint();
  }
  f.view.Fit(true, 0);
}
BENCHMARK(BM_Scroll24MPAt100)->Unit(benchmark::kMillisecond)->UseRealTime();
}  // namespace

BENCHMARK_MAIN();
