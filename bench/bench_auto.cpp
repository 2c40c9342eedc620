// Speed of the automatic corrections on a 24-megapixel picture, with one
// thread and with all of them, next to a plain copy of the picture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/white_balance.h"

namespace {

// The picture holds 24,000,000 pixels, or 72,000,000 bytes at three bytes each. One picture still
// fits in 32 bits, but a total over many iterations does not.
constexpr int32_t kW = 6000, kH = 4000;

// The entries of rows point into px, so px must keep its size once the constructor has run, and a
// copied Picture would still point at the pixels of the original. Use it by reference.
struct Picture {
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rows;
  Picture() : px(static_cast<size_t>(kW) * kH * 3) {
    for (int32_t y = 0; y < kH; ++y) {
      rows.push_back(px.data() + static_cast<size_t>(y) * kW * 3);
      uint8_t* q = rows.back();
      for (int32_t x = 0; x < kW; ++x, q += 3) {
        // The formulas stay inside a byte, so the casts never wrap: here 128 - 100 + 0 = 28 up to
        // 128 + 100 + 22 = 250, then 30 to 226 for q[1] and 20 to 240 for q[2].
        q[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 90.0) + (x * 7 + y * 3) % 23);
        q[1] = static_cast<uint8_t>(120 + 90 * std::cos(y / 70.0 + x / 300.0) + (x + y) % 17);
        q[2] = static_cast<uint8_t>(130 + 110 * std::sin(y / 50.0) * std::cos(x / 400.0));
      }
    }
  }
};

// Built on the first call and kept for the whole run. The benchmarks call it ahead of their timed
// loops, so filling the picture is not measured.
Picture& Shared() {
  static Picture p;
  return p;
}

// The setting is global to the process, so each benchmark that calls this puts the count back to 0
// after its loop.
void SetThreads(benchmark::State& state) { LMSetThreadCount(static_cast<int>(state.range(0))); }

void BM_AutoEnhance3(benchmark::State& state) {
  SetThreads(state);
  Picture& p = Shared();
  for (auto _ : state) AutoEnhance3Kernel(p.rows.data(), kW, kH, 0.35, 80);
  // The 64-bit factor matters: at 72,000,000 bytes an iteration, the total passes the signed
  // 32-bit limit at the 30th.
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  LMSetThreadCount(0);
}

void BM_WhiteBalanceEstimate(benchmark::State& state) {
  SetThreads(state);
  Picture& p = Shared();
  // The estimate is not used otherwise, so DoNotOptimize keeps the compiler from dropping the
  // work.
  for (auto _ : state) benchmark::DoNotOptimize(WhiteBalanceEstimate(p.rows.data(), kW, kH));
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  LMSetThreadCount(0);
}

void BM_WhiteBalanceCorrection(benchmark::State& state) {
  SetThreads(state);
  Picture& p = Shared();
  TLMWhiteReference white;
  white.ref[0] = 240;
  white.ref[1] = 250;
  white.ref[2] = 230;
  uint8_t tables[3][256];
  // The tables are computed once, before the loop, so only applying them is timed.
  WhiteBalanceTables(white, tables);
  for (auto _ : state) WhiteBalanceApply(p.rows.data(), kW, kH, tables);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  LMSetThreadCount(0);
}

void BM_MemcpyPicture(benchmark::State& state) {
  Picture& p = Shared();
  std::vector<uint8_t> dst(p.px.size());
  for (auto _ : state) {
    std::memcpy(dst.data(), p.px.data(), p.px.size());
    // Nothing reads dst, so without this barrier the compiler could remove the copy.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.px.size()));
}

// OpenCV's CLAHE (clip 2, 8 x 8 tiles) on the luminance of the same picture,
// timed inside Python around the apply call only; threads 1 or all.
void BM_OpenCvClahe(benchmark::State& state) {
  Picture& p = Shared();
  // mkstemp writes the final name over the X characters, so this must be a writable array and not
  // a pointer to a literal.
  char path[] = "/tmp/quillon-bench-XXXXXX";
  const int fd = mkstemp(path);
  if (fd < 0 || write(fd, p.px.data(), p.px.size()) != static_cast<ssize_t>(p.px.size())) {
    if (fd >= 0) close(fd);
    state.SkipWithError("cannot write the picture for Python");
    return;
  }
  close(fd);
  const char* python = access("/usr/bin/python3", X_OK) == 0 ? "/usr/bin/python3" : "python3";
  // The shell sees the Python program inside double quotes, so the program itself must not contain
  // any. It prints one time in seconds per line. The L channel is a view with gaps between its
  // samples, hence the contiguous copy before timing.
  const std::string cmd =
      std::string(python) +
      " -c \"import sys, time, numpy, cv2\n"
      "cv2.setNumThreads(" +
      std::to_string(state.range(0) == 1 ? 1 : 0) +
      ")\n"
      "img = numpy.fromfile(sys.argv[1], numpy.uint8).reshape(" +
      std::to_string(kH) + ", " + std::to_string(kW) +
      ", 3)\n"
      "l = numpy.ascontiguousarray(cv2.cvtColor(img, cv2.COLOR_BGR2LAB)[:, :, 0])\n"
      "c = cv2.createCLAHE(clipLimit=2.0, tileGridSize=(8, 8))\n"
      "for i in range(" +
      std::to_string(state.max_iterations) +
      "):\n"
      "    t = time.perf_counter(); c.apply(l); print(time.perf_counter() - t)\n\" " +
      path + " 2>/dev/null";
  FILE* f = popen(cmd.c_str(), "r");
  std::vector<double> times;
  // Reading stops at the end of the output or at the first text that is not a number; a Python
  // that failed to start leaves times empty.
  double t = 0;
  while (f && std::fscanf(f, "%lf", &t) == 1) times.push_back(t);
  // pclose waits for Python to end, so the picture file is removed only after its reader is gone.
  if (f) pclose(f);
  std::remove(path);
  // The loop below takes one entry per iteration, so fewer entries than max_iterations would index
  // past the end.
  if (times.size() < static_cast<size_t>(state.max_iterations)) {
    state.SkipWithError("python3 with cv2 is not available");
    return;
  }
  size_t i = 0;
  for (auto _ : state) state.SetIterationTime(times[i++]);
}

// Runs while the benchmarks are being registered, before main, and turns the setting 0 into the
// actual count, which then shows in the benchmark's name.
int AllThreads() {
  LMSetThreadCount(0);
  return LMThreadCount();
}

}  // namespace

// Wall-clock time is needed because the processor time of the main thread leaves out work done by
// other threads.
BENCHMARK(BM_AutoEnhance3)->Arg(1)->Arg(AllThreads())->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_WhiteBalanceEstimate)
    ->Arg(1)
    ->Arg(AllThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_WhiteBalanceCorrection)
    ->Arg(1)
    ->Arg(AllThreads())
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_MemcpyPicture)->Unit(benchmark::kMillisecond)->UseRealTime();
// A fixed count of 5 keeps the library from calling the function again and again to find a
// suitable count, each time starting Python. The reported time is the one passed to
// SetIterationTime.
BENCHMARK(BM_OpenCvClahe)
    ->Arg(1)
    ->Arg(AllThreads())
    ->Iterations(5)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
