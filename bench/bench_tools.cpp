// The photographer's tools on a 24-megapixel picture (6000 x 4000) on every
// core, each beside its yardstick in the same run: the histogram, quarter
// turns and flips beside a copy of the picture's rows; levels and curves
// beside the gamma lookup; straightening beside the Lanczos resample to the
// same size. The BM_Paired rows time a tool and its yardstick in turn in
// every iteration (the order swapped each time), so that on a shared
// machine both see the same load: their counters are each one's median
// time and the median of the iterations' ratios.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "bench/bench_picture.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/resample_filtered.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::TPicture;
constexpr double kStraighten = 4.0;  // degrees

TPicture& Picture(int32_t bpp) {
  static TPicture rgb(kWidth, kHeight, 3), rgb48(kWidth, kHeight, 6);
  return bpp == 3 ? rgb : rgb48;
}
// A second picture of the same size, and one turned on its side.
TPicture& Target(int32_t bpp) {
  static TPicture rgb(kWidth, kHeight, 3), rgb48(kWidth, kHeight, 6);
  return bpp == 3 ? rgb : rgb48;
}
TPicture& Turned() {
  static TPicture p(kHeight, kWidth, 3);
  return p;
}

// The yardsticks and tools as plain calls, shared by the single and the
// paired rows.
void CopyRows(int32_t bpp) {
  TPicture& a = Picture(bpp);
  TPicture& b = Target(bpp);
  LMParallelRows(kHeight, LMDefaultBandRows(kHeight), [&](int64_t first, int64_t last) {
    std::memcpy(b.data.data() + first * a.stride, a.data.data() + first * a.stride,
                size_t((last - first) * a.stride));
  });
}
TLMPixelFormat FormatOf(int32_t bpp) { return bpp == 3 ? lm24RGB : lm48RGB; }
void Histogram(int32_t bpp) {
  benchmark::DoNotOptimize(LMHistogram(Picture(bpp).View(), FormatOf(bpp), 0, 0, kWidth, kHeight));
}
void Gamma(int32_t bpp) {
  LMGammaCorrect(Picture(bpp).View(), FormatOf(bpp), 1.3, {lmcRed, lmcGreen, lmcBlue});
}
// The table built per call, as the operation does.
void Levels(int32_t bpp) {
  const std::vector<uint16_t> t = LMLevelsTable({10, 240, 1.3, 5, 250}, bpp == 3 ? 255 : 65535);
  LMApplyChannelTables(Picture(bpp).View(), FormatOf(bpp), 0, 0, kWidth, kHeight,
                       {t.data(), t.data(), t.data()});
}
void Curves(int32_t bpp) {
  const std::vector<TLMCurvePoint> points{{0, 0}, {64, 80}, {128, 140}, {192, 200}, {255, 255}};
  const std::vector<uint16_t> t = LMCurveTable(points, bpp == 3 ? 255 : 65535);
  LMApplyChannelTables(Picture(bpp).View(), FormatOf(bpp), 0, 0, kWidth, kHeight,
                       {t.data(), t.data(), t.data()});
}
TPicture& Straightened() {
  int32_t w, h;
  LMStraightenedSize(kWidth, kHeight, kStraighten, w, h);
  static TPicture out(w, h, 3);
  return out;
}
void Straighten() {
  LMStraighten(Picture(3).View(), Straightened().View(), lm24RGB, kStraighten, rfLanczos3);
}
// The peer: the same picture resampled with the same filter (Lanczos 3) to
// the straightened size, from a bitmap of the same pixels.
void ResampleSameSize() {
  int32_t w, h;
  LMStraightenedSize(kWidth, kHeight, kStraighten, w, h);
  static TLMBitmap src(kWidth, kHeight, lm24RGB), dst(w, h, lm24RGB);
  static const bool filled = [] {
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(src.Scanline(y), Picture(3).data.data() + y * Picture(3).stride,
                  size_t(Picture(3).stride));
    return true;
  }();
  (void)filled;
  ResampleFilteredRows(&src, &dst, rfLanczos3, nullptr, TLMProgressEvent{});
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename A, typename B>
void Paired(benchmark::State& state, A&& tool, B&& peer) {
  LMSetThreadCount(0);
  using TClock = std::chrono::steady_clock;
  auto time = [](auto& f) {
    const TClock::time_point t0 = TClock::now();
    f();
    benchmark::ClobberMemory();
    return std::chrono::duration<double, std::milli>(TClock::now() - t0).count();
  };
  tool();  // first touches outside the timing
  peer();
  std::vector<double> a, b, r;
  bool swap = false;
  for (auto _ : state) {
    double ta, tb;
    if (swap) {
      tb = time(peer);
      ta = time(tool);
    } else {
      ta = time(tool);
      tb = time(peer);
    }
    swap = !swap;
    a.push_back(ta);
    b.push_back(tb);
    r.push_back(ta / tb);
  }
  state.counters["tool_ms"] = Median(a);
  state.counters["peer_ms"] = Median(b);
  state.counters["ratio"] = Median(r);
}

void BM_PairedHistogramMemcpy(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Paired(
      state, [&] { Histogram(bpp); }, [&] { CopyRows(bpp); });
}
void BM_PairedLevelsGamma(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Paired(
      state, [&] { Levels(bpp); }, [&] { Gamma(bpp); });
}
void BM_PairedCurvesGamma(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Paired(
      state, [&] { Curves(bpp); }, [&] { Gamma(bpp); });
}
void BM_PairedStraightenResample(benchmark::State& state) {
  Paired(state, Straighten, ResampleSameSize);
}

template <typename F>
void Run(benchmark::State& state, int64_t bytes, F&& f) {
  LMSetThreadCount(0);
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * bytes);
}

void BM_Memcpy(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Run(state, int64_t(Picture(bpp).data.size()), [&] { CopyRows(bpp); });
}

void BM_Histogram(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Run(state, int64_t(Picture(bpp).data.size()), [&] { Histogram(bpp); });
}

void BM_Orient(benchmark::State& state) {
  const auto move = static_cast<TLMOrientation>(state.range(0));
  TPicture& a = Picture(3);
  TPicture& b = move == lmoRotate90 || move == lmoRotate270 ? Turned() : Target(3);
  Run(state, int64_t(a.data.size()), [&] { LMOrientPixels(a.View(), b.View(), 24, move); });
}

void BM_GammaLookup(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Run(state, int64_t(Picture(bpp).data.size()), [&] { Gamma(bpp); });
}

void BM_Levels(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Run(state, int64_t(Picture(bpp).data.size()), [&] { Levels(bpp); });
}

void BM_Curves(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  Run(state, int64_t(Picture(bpp).data.size()), [&] { Curves(bpp); });
}

void BM_Straighten(benchmark::State& state) {
  Run(state, int64_t(Straightened().data.size()), Straighten);
}

void BM_ResampleSameSize(benchmark::State& state) {
  Run(state, int64_t(Straightened().data.size()), ResampleSameSize);
}

void Depths(benchmark::internal::Benchmark* b) {
  b->Arg(3)->Arg(6)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(Depths);
BENCHMARK(BM_Histogram)->Apply(Depths);
BENCHMARK(BM_Orient)
    ->Arg(lmoRotate90)
    ->Arg(lmoRotate180)
    ->Arg(lmoRotate270)
    ->Arg(lmoFlipH)
    ->Arg(lmoFlipV)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_GammaLookup)->Apply(Depths);
BENCHMARK(BM_Levels)->Apply(Depths);
BENCHMARK(BM_Curves)->Apply(Depths);
BENCHMARK(BM_Straighten)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResampleSameSize)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PairedHistogramMemcpy)->Apply(Depths);
BENCHMARK(BM_PairedLevelsGamma)->Apply(Depths);
BENCHMARK(BM_PairedCurvesGamma)->Apply(Depths);
BENCHMARK(BM_PairedStraightenResample)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
