// The next and previous picture of a folder (Page Down / Page Up) against
// Open, in the main window (offscreen), on three 24-megapixel JPEGs
// (6000 x 4000): each iteration opens a picture and draws the main view.
//   BM_OpenAndDraw         Open of the file (the window's OpenFile)
//   BM_NextPreviousAndDraw the folder's next or previous picture; counter
//                          ratio = its median / Open's median (aim: <= 1.2)
//   BM_CancelDuringAStep   Apply (blur, brightness) cancelled as the blur
//                          starts; the time from the request to the window's
//                          end of the run, and beyond_ms = that less the
//                          blur's own time (aim: <= 100)
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "bench/run_clock.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmsyscolors.h"

namespace {
using TClock = std::chrono::steady_clock;

double MedianMs(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Three photograph-like JPEGs in a folder and a window over them.
struct TFolder {
  QTemporaryDir dir;
  std::vector<std::string> files;
  std::unique_ptr<TForm1> form;
  double openMedianMs = 0;

  TFolder() {
    for (int k = 0; k < 3; ++k) {
      TLMBitmap pic(6000, 4000, lm24RGB);
      for (int y = 0; y < pic.Height(); ++y) {
        uint8_t* row = pic.Scanline(y);
        for (int x = 0; x < pic.Width(); ++x) {
          const int ripple = ((x * 7 + y * 13 + k * 31) % 23) - 11;
          row[3 * x] = static_cast<uint8_t>(std::clamp(50 + x / 40 + ripple, 0, 255));
          row[3 * x + 1] = static_cast<uint8_t>(std::clamp(70 + y / 30 + ripple, 0, 255));
          row[3 * x + 2] = static_cast<uint8_t>(std::clamp(90 + (x + y) / 80 - ripple, 0, 255));
        }
      }
      std::string name = dir.filePath(QString("photo %1.jpg").arg(k + 1)).toStdString();
      TLumoraIO io(&pic);
      io.Params().JPEG_Quality = 90;
      io.SaveToFile(name);
      files.push_back(name);
    }
    form = std::make_unique<TForm1>();
    form->show();
    QCoreApplication::processEvents();
  }

  // One step and the view drawn (ms).
  template <typename F>
  double Timed(F&& open) {
    const auto t0 = TClock::now();
    open();
    form->LumoraView1->repaint();
    return std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
  }
};

TFolder& Folder() {
  static TFolder f;
  return f;
}

void BM_OpenAndDraw(benchmark::State& state) {
  TFolder& f = Folder();
  std::vector<double> ms;
  size_t i = 0;
  for (auto _ : state) {
    const std::string& file = f.files[i++ % f.files.size()];
    const double t = f.Timed([&] { f.form->OpenFile(file); });
    ms.push_back(t);
    state.SetIterationTime(t / 1000.0);
  }
  f.openMedianMs = MedianMs(ms);
  state.counters["median_ms"] = f.openMedianMs;
}
BENCHMARK(BM_OpenAndDraw)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_NextPreviousAndDraw(benchmark::State& state) {
  TFolder& f = Folder();
  f.form->OpenFile(f.files[0]);
  std::vector<double> ms;
  int direction = +1;
  for (auto _ : state) {
    if (f.form->DocumentFile() == f.files.back()) direction = -1;
    if (f.form->DocumentFile() == f.files.front()) direction = +1;
    const double t = f.Timed([&] { f.form->OpenNeighbour(direction); });
    ms.push_back(t);
    state.SetIterationTime(t / 1000.0);
  }
  state.counters["median_ms"] = MedianMs(ms);
  if (f.openMedianMs > 0) state.counters["ratio"] = MedianMs(ms) / f.openMedianMs;
}
BENCHMARK(BM_NextPreviousAndDraw)->Iterations(6)->UseManualTime()->Unit(benchmark::kMillisecond);
void BM_CancelDuringAStep(benchmark::State& state) {
  TFolder& f = Folder();
  TForm1& w = *f.form;
  w.OpenFile(f.files[0]);
  w.SetPosition(w.Blur1, 3);
  w.SetPosition(w.Brightness1, 20);
  TProcessingThread::PauseMs = 20;
  std::vector<double> total, beyond;
  for (auto _ : state) {
    std::atomic<int64_t> asked{0};
    TProcessingThread::BeforeStepRuns = [&](const TChainStep& s) {
      if (std::string(s.Caption) != "Blur Filter") return;
      asked = TClock::now().time_since_epoch().count();
      QMetaObject::invokeMethod(
          &w, [&w] { w.CancelRun(); }, Qt::QueuedConnection);
    };
    TRunClock clock;
    w.Apply1Click();
    while (w.AThread) QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    const auto end = TClock::now().time_since_epoch().count();
    TProcessingThread::BeforeStepRuns = {};
    const double ms = (end - asked.load()) / 1e6;
    total.push_back(ms);
    beyond.push_back(ms - clock.Times().StepOperations[0]);
    state.SetIterationTime(ms / 1000.0);
  }
  state.counters["total_ms"] = MedianMs(total);
  state.counters["beyond_ms"] = MedianMs(beyond);
}
BENCHMARK(BM_CancelDuringAStep)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  LMInstallSystemColors();
  LMSetAnimationDuration(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  Folder().form.reset();
  benchmark::Shutdown();
  return 0;
}
