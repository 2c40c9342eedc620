// Apply in the main window (offscreen) with every step selected on a
// 24-megapixel photograph-like picture (6000 x 4000 lm24RGB, 72 MB), or on
// the picture named by QUILLON_BENCH_PICTURE. The argument is the fixed
// pause in ms (500 as in the program). The manual time of an iteration is
// the run's wall time from the click to its end minus its eleven pauses;
// counters:
//   beyond_ms    the median of the iterations' wall time minus the pauses
//   ops_ms       the same operations run directly on a TLumoraProc (sum,
//                median of the iterations)
//   ratio        beyond_ms / ops_ms; the aim is at most 1.2
//   ops_paused_ms, ratio_paused: the same with the operations run after a
//                sleep of the pause each, as in the run (a machine that
//                lowers its clock or hands memory back while idle is slower
//                then)
//   announce_ms, publish_ms, progress_ms, copy_ms, channel_ms: the main
//                thread's hand-overs of the run, by kind (progress: the
//                worker's time for passing its values on)
//   run_ops_ms   the operations as they ran in the worker
//   click_ms, start_ms, end_ms: Apply's click handler, from its end to the
//                worker's start, from the worker's end to the window's
//   rest_mb      resident memory with the picture open above the empty
//                window's, at the start of the run
//   peak_mb      peak resident memory during the run above the empty
//                window's (the kernel's high-water mark, reset before)
//   picture_mb   the picture's bytes
// and on stderr for each step: the operation's median time run directly,
// directly after a pause and in the run; the run's peak memory (sampled
// every ms) above the empty window, that less 2.5 pictures (to set against
// quillon-batch's peak for the operation), and what the step took beyond
// what was there when it began, in the run and run directly.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <QApplication>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "bench/run_clock.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/lmsystem.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmsyscolors.h"
#include "platform/ui/lmthread.h"

namespace {

using TClock = std::chrono::steady_clock;
double Ms(TClock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_apply_window";
  static char* argv[] = {name, nullptr};
  // Never deleted: a static QApplication would be destroyed after Qt's own
  // statics at exit and crash there.
  static QApplication* app = [] {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    LMMapLargeBlocks();  // as the program does
    auto* a = new QApplication(argc, argv);
    LMInstallSystemColors();
    LMSetAnimationDuration(0);
    return a;
  }();
  return app;
}

// kB of a field of /proc/self/status ("VmRSS", "VmHWM").
int64_t StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::atoll(line.c_str() + key.size());
  return 0;
}

void ResetPeakRss() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
}

// Smooth light with texture and edges, as a photograph has: every operation
// has work to do and the automatic corrections find a cast to remove.
std::unique_ptr<TLMBitmap> MakePhotograph(int w, int h) {
  auto b = std::make_unique<TLMBitmap>(w, h, lm24RGB);
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int x = 0; x < w; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = static_cast<int>(seed >> 28) - 8;
      const int edge = ((x / 400 + y / 300) & 1) ? 30 : 0;
      const int r = 60 + (x * 140) / w + edge + noise;
      const int g = 50 + (y * 120) / h + edge / 2 + noise;
      const int bl = 40 + ((x + y) * 90) / (w + h) + noise;
      row[3 * x] = static_cast<uint8_t>(std::clamp(bl, 0, 255));
      row[3 * x + 1] = static_cast<uint8_t>(std::clamp(g, 0, 255));
      row[3 * x + 2] = static_cast<uint8_t>(std::clamp(r, 0, 255));
    }
  }
  return b;
}

// Every step selected: each slider away from its default, both buttons down.
void SelectEveryStep(TForm1& f) {
  f.SetPosition(f.Blur1, 3);
  f.SetPosition(f.Brightness1, 20);
  f.SetPosition(f.Contrast1, 15);
  f.SetPosition(f.Saturation1, 40);
  f.SetPosition(f.Sharpen1, 30);
  f.SetPosition(f.Temperature1, 5500);
  f.SetPosition(f.Tint1, 10);
  f.SetPosition(f.Gamma1, 2);
  f.SetPosition(f.Red1, 5);
  f.SetPosition(f.Green1, -5);
  f.SetPosition(f.Blue1, 3);
  f.AutoEnhance1->SetDown(true);
  f.WhiteBalanceAutoWhite1->SetDown(true);
}

TChainSettings Settings(TForm1& f) {
  TChainSettings s;
  s.iBlur = f.Blur1->value();
  s.iBrightness = f.Brightness1->value();
  s.iContrast = f.Contrast1->value();
  s.iSaturation = f.Saturation1->value();
  s.iSharpen = f.Sharpen1->value();
  s.iTemperature = f.Temperature1->value();
  s.iTint = f.Tint1->value();
  s.iGamma = f.Gamma1->value();
  s.iRed = f.Red1->value();
  s.iGreen = f.Green1->value();
  s.iBlue = f.Blue1->value();
  s.iAutoEnhance = s.iWhiteBalanceAutoWhite = true;
  return s;
}

// Samples the resident memory every millisecond and keeps, for each step,
// the value when it began and the highest value until the next step began
// (in the run: the step's operation, publication and pause).
class TStepPeaks {
 public:
  explicit TStepPeaks(bool inRun) : inRun_(inRun) {
    if (inRun_)
      TProcessingThread::BeforeStepRuns = [this](const TChainStep& s) {
        Mark(static_cast<int>(&s - Chain().data()));
      };
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        const int k = step_.load();
        if (k >= 0) peakKb_[k] = std::max(peakKb_[k].load(), StatusKb("VmRSS"));
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  ~TStepPeaks() {
    stop_.store(true);
    thread_.join();
    if (inRun_) TProcessingThread::BeforeStepRuns = {};
  }
  void Mark(int step) {
    startKb_[step] = StatusKb("VmRSS");
    peakKb_[step] = startKb_[step].load();
    step_.store(step);
  }
  int64_t PeakKb(size_t step) const { return peakKb_[step]; }
  // What the step took beyond what was there when it began.
  int64_t NeedKb(size_t step) const { return peakKb_[step] - startKb_[step]; }

 private:
  bool inRun_;
  std::atomic<int> step_{-1};
  std::atomic<bool> stop_{false};
  std::vector<std::atomic<int64_t>> startKb_ = std::vector<std::atomic<int64_t>>(Chain().size()),
                                    peakKb_ = std::vector<std::atomic<int64_t>>(Chain().size());
  std::thread thread_;
};

// By chain index.
using TStepTimes = std::vector<std::vector<double>>;
TStepTimes StepTimes() { return TStepTimes(Chain().size()); }

// The selected operations straight on a processor over a copy of the
// picture, in the chain's order, each after pauseMs of sleep; ms in total,
// and each step's time added to steps.
double DirectOperationsMs(const TLMBitmap& picture, const TChainSettings& s, TStepTimes& steps,
                          int pauseMs = 0, TStepPeaks* peaks = nullptr) {
  TLMBitmap work(picture);
  auto proc = TLumoraProc::CreateFromBitmap(&work);
  proc->SetAutoUndo(false);
  double total = 0;
  for (const TChainStep& step : Chain()) {
    // The channel step only sets display attributes on the shown picture.
    if (!step.Selected(s) || step.AttributesOnly()) continue;
    if (pauseMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    if (peaks) peaks->Mark(static_cast<int>(&step - Chain().data()));
    const auto t0 = TClock::now();
    step.Run(*proc, s);
    const double ms = Ms(TClock::now() - t0);
    steps[&step - Chain().data()].push_back(ms);
    total += ms;
  }
  return total;
}

struct TWindow {
  QTemporaryDir dir;
  std::unique_ptr<TForm1> form;
  int64_t emptyKb = 0;
  int64_t pictureBytes = 0;
  TWindow() {
    App();
    form = std::make_unique<TForm1>();
    form->show();
    QCoreApplication::processEvents();
    emptyKb = StatusKb("VmRSS");
    std::string file;
    if (const char* given = std::getenv("QUILLON_BENCH_PICTURE")) {
      file = given;
    } else {
      file = dir.filePath("photograph.bmp").toStdString();
      auto pic = MakePhotograph(6000, 4000);
      TLumoraIO io(pic.get());
      io.SaveToFile(file);
    }
    if (!form->OpenFile(file)) std::fprintf(stderr, "cannot open %s\n", file.c_str());
    const TLMBitmap* b = form->LumoraView1->LMBitmap();
    pictureBytes = b->RowLen() * b->Height();
    SelectEveryStep(*form);
    QCoreApplication::processEvents();
  }
};

void BM_ApplyEveryStep24MP(benchmark::State& state) {
  static TWindow w;
  TForm1& f = *w.form;
  TProcessingThread::PauseMs = static_cast<int>(state.range(0));
  const int pauses = 11;  // after "Thread is running..." and after each of the ten steps
  std::vector<double> stepPeakMb(Chain().size()), directNeedMb(Chain().size()),
      runNeedMb(Chain().size());
  std::vector<double> opsV, opsPausedV, beyondV, runOpsV;
  TStepTimes directSteps = StepTimes(), pausedSteps = StepTimes(), runSteps = StepTimes();
  double restMb = 0, peakMb = 0, click = 0, start = 0, end = 0;
  TRunClock::TTimes parts;
  for (auto _ : state) {
    state.PauseTiming();
    // Old runs' undo files out of the way, as after a fresh start.
    f.LumoraView1->Proc()->ClearAllUndo();
    LMDrainTemporaryWrites();
    {
      TStepPeaks direct(false);
      opsV.push_back(DirectOperationsMs(*f.AMainLMBitmap, Settings(f), directSteps, 0, &direct));
      for (size_t k = 0; k < directNeedMb.size(); ++k)
        directNeedMb[k] = std::max(directNeedMb[k], direct.NeedKb(k) / 1024.0);
    }
    opsPausedV.push_back(
        DirectOperationsMs(*f.AMainLMBitmap, Settings(f), pausedSteps, TProcessingThread::PauseMs));
    f.AutoEnhance1->SetDown(true);
    f.WhiteBalanceAutoWhite1->SetDown(true);
    QCoreApplication::processEvents();
    // The direct operations' memory is the benchmark's own: it goes back
    // before the window is measured at rest.
    malloc_trim(0);
    const int64_t restKb = StatusKb("VmRSS");
    ResetPeakRss();
    state.ResumeTiming();

    auto peaks = std::make_unique<TStepPeaks>(true);
    TRunClock clock;
    const auto t0 = TClock::now();
    f.Apply1Click();
    const auto t1 = TClock::now();
    // The program's own event loop serves the run (hand-overs, paints).
    while (f.AThread) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const auto t2 = TClock::now();
    const std::unique_ptr<TStepPeaks> done = std::move(peaks);
    for (size_t k = 0; k < stepPeakMb.size(); ++k) {
      stepPeakMb[k] = std::max(stepPeakMb[k], (done->PeakKb(k) - w.emptyKb) / 1024.0);
      runNeedMb[k] = std::max(runNeedMb[k], done->NeedKb(k) / 1024.0);
    }
    const double wall = Ms(t2 - t0);
    click += Ms(t1 - t0);
    const TRunClock::TTimes& t = clock.Times();
    start += Ms(t.Started - t1);
    end += Ms(t2 - t.Ended);

    const double b = wall - pauses * TProcessingThread::PauseMs;
    state.SetIterationTime(b / 1000.0);
    beyondV.push_back(b);
    restMb = std::max(restMb, (restKb - w.emptyKb) / 1024.0);
    peakMb = std::max(peakMb, (StatusKb("VmHWM") - w.emptyKb) / 1024.0);
    parts.Announce += t.Announce;
    parts.Publish += t.Publish;
    parts.Progress += t.Progress;
    parts.ProgressHandOvers += t.ProgressHandOvers;
    parts.Copy += t.Copy;
    parts.Channel += t.Channel;
    runOpsV.push_back(t.Operations);
    for (size_t k = 0; k < runSteps.size(); ++k) runSteps[k].push_back(t.StepOperations[k]);
  }
  const double n = static_cast<double>(state.iterations());
  // Medians: other work on the machine makes single runs vary widely.
  const double ops = Median(opsV), opsPaused = Median(opsPausedV), beyond = Median(beyondV);
  state.counters["beyond_ms"] = beyond;
  state.counters["ops_ms"] = ops;
  state.counters["ratio"] = beyond / ops;
  state.counters["ops_paused_ms"] = opsPaused;
  state.counters["ratio_paused"] = beyond / opsPaused;
  state.counters["announce_ms"] = parts.Announce / n;
  state.counters["publish_ms"] = parts.Publish / n;
  state.counters["progress_ms"] = parts.Progress / n;
  state.counters["progress_n"] = parts.ProgressHandOvers / n;
  state.counters["copy_ms"] = parts.Copy / n;
  state.counters["channel_ms"] = parts.Channel / n;
  state.counters["run_ops_ms"] = Median(runOpsV);
  state.counters["click_ms"] = click / n;
  state.counters["start_ms"] = start / n;
  state.counters["end_ms"] = end / n;
  state.counters["rest_mb"] = restMb;
  state.counters["peak_mb"] = peakMb;
  state.counters["picture_mb"] = w.pictureBytes / 1048576.0;
  // Each step's peak above the empty window, less the 2.5 pictures allowed
  // at rest: what the step itself took, to set against quillon-batch's
  // peak for the same operation.
  const double allowance = 2.5 * w.pictureBytes / 1048576.0;
  std::fprintf(stderr, "%-22s %8s %8s %8s | %8s %8s %8s %8s\n", "step", "direct", "paused",
               "in run", "peak", "-2.5pic", "need", "need");
  std::fprintf(stderr, "%-22s %8s %8s %8s | %8s %8s %8s %8s\n", "", "ms", "ms", "ms", "run MB",
               "run MB", "run MB", "op MB");
  for (size_t k = 0; k < stepPeakMb.size(); ++k)
    if (!Chain()[k].AttributesOnly())
      std::fprintf(stderr, "%-22s %8.1f %8.1f %8.1f | %8.1f %8.1f %8.1f %8.1f\n",
                   Chain()[k].Caption, Median(directSteps[k]), Median(pausedSteps[k]),
                   Median(runSteps[k]), stepPeakMb[k], stepPeakMb[k] - allowance, runNeedMb[k],
                   directNeedMb[k]);
}
BENCHMARK(BM_ApplyEveryStep24MP)
    ->Arg(500)
    ->Arg(20)
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
