// The photographer's tools on a 24-megapixel picture (6000 x 4000) on every
// core, each beside its yardstick in the same run: the histogram, quarter
// turns and flips beside a copy of the picture's rows; levels and curves
// beside the gamma lookup; straightening beside the Lanczos resample to the
// same size.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/resample_filtered.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;
constexpr double kStraighten = 4.0;  // degrees

struct TPicture {
  TPicture(int32_t w, int32_t h, int32_t bytesPerPixel)
      : stride(int64_t(w) * bytesPerPixel), data(size_t(stride) * h) {
    uint32_t s = 12345;
    for (auto& b : data) {
      s = s * 1664525u + 1013904223u;
      b = static_cast<uint8_t>(s >> 24);
    }
    rows = TLMRowTable(data.data(), w, h, stride);
  }
  TLMImageView View() const { return rows.View(); }
  int64_t stride;
  std::vector<uint8_t> data;
  TLMRowTable rows;
};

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
  TPicture& a = Picture(bpp);
  TPicture& b = Target(bpp);
  Run(state, int64_t(a.data.size()), [&] {
    LMParallelRows(kHeight, LMDefaultBandRows(kHeight), [&](int64_t first, int64_t last) {
      std::memcpy(b.data.data() + first * a.stride, a.data.data() + first * a.stride,
                  size_t((last - first) * a.stride));
    });
  });
}

void BM_Histogram(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  TPicture& a = Picture(bpp);
  Run(state, int64_t(a.data.size()), [&] {
    benchmark::DoNotOptimize(
        LMHistogram(a.View(), bpp == 3 ? lm24RGB : lm48RGB, 0, 0, kWidth, kHeight));
  });
}

void BM_Orient(benchmark::State& state) {
  const auto move = static_cast<TLMOrientation>(state.range(0));
  TPicture& a = Picture(3);
  TPicture& b = move == lmoRotate90 || move == lmoRotate270 ? Turned() : Target(3);
  Run(state, int64_t(a.data.size()), [&] { LMOrientPixels(a.View(), b.View(), 24, move); });
}

void BM_GammaLookup(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  TPicture& a = Picture(bpp);
  Run(state, int64_t(a.data.size()), [&] {
    LMGammaCorrect(a.View(), bpp == 3 ? lm24RGB : lm48RGB, 1.3, {lmcRed, lmcGreen, lmcBlue});
  });
}

// The table built per call, as the operation does.
void BM_Levels(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  TPicture& a = Picture(bpp);
  const TLMPixelFormat f = bpp == 3 ? lm24RGB : lm48RGB;
  Run(state, int64_t(a.data.size()), [&] {
    const std::vector<uint16_t> t = LMLevelsTable({10, 240, 1.3, 5, 250}, bpp == 3 ? 255 : 65535);
    LMApplyChannelTables(a.View(), f, 0, 0, kWidth, kHeight, {t.data(), t.data(), t.data()});
  });
}

void BM_Curves(benchmark::State& state) {
  const int32_t bpp = static_cast<int32_t>(state.range(0));
  TPicture& a = Picture(bpp);
  const TLMPixelFormat f = bpp == 3 ? lm24RGB : lm48RGB;
  const std::vector<TLMCurvePoint> points{{0, 0}, {64, 80}, {128, 140}, {192, 200}, {255, 255}};
  Run(state, int64_t(a.data.size()), [&] {
    const std::vector<uint16_t> t = LMCurveTable(points, bpp == 3 ? 255 : 65535);
    LMApplyChannelTables(a.View(), f, 0, 0, kWidth, kHeight, {t.data(), t.data(), t.data()});
  });
}

void BM_Straighten(benchmark::State& state) {
  int32_t w, h;
  LMStraightenedSize(kWidth, kHeight, kStraighten, w, h);
  static TPicture out(w, h, 3);
  TPicture& a = Picture(3);
  Run(state, int64_t(out.data.size()),
      [&] { LMStraighten(a.View(), out.View(), lm24RGB, kStraighten, rfLanczos3); });
}

// The peer: the picture resampled with Lanczos 3 to the straightened size.
void BM_ResampleSameSize(benchmark::State& state) {
  int32_t w, h;
  LMStraightenedSize(kWidth, kHeight, kStraighten, w, h);
  static TLMBitmap src(kWidth, kHeight, lm24RGB), dst(w, h, lm24RGB);
  static bool filled = false;
  if (!filled) {
    for (int32_t y = 0; y < kHeight; ++y)
      std::memcpy(src.Scanline(y), Picture(3).data.data() + y * Picture(3).stride,
                  size_t(Picture(3).stride));
    filled = true;
  }
  Run(state, int64_t(w) * h * 3,
      [&] { ResampleFilteredRows(&src, &dst, rfLanczos3, nullptr, TLMProgressEvent{}); });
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
BENCHMARK_MAIN();
