// The colour and tone kernels on a 24-megapixel lm24RGB picture (6000 x
// 4000), each with one thread (argument 1) and with every core (argument 0),
// beside a plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_picture.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::TPicture;

// Built on first use and then shared by the 24-bit benchmarks, with nothing resetting it between
// runs. The --write-ppm branch of main returns before a benchmark starts, so it gets the picture
// as built.
TPicture& Rgb() {
  static TPicture p(3);
  return p;
}
TPicture& RgbCopy() {
  static TPicture p(3);
  return p;
}
TPicture& Rgb48() {
  static TPicture p(6);
  return p;
}

// The baseline: the picture's rows copied, in the same bands as the kernels.
void CopyRows(const uint8_t* src, uint8_t* dst, int64_t stride) {
  LMParallelRows(kHeight, LMDefaultBandRows(kHeight), [&](int64_t first, int64_t last) {
    // A band is half-open: at a stride of 18000 bytes, first 100 and last 150 copy 900000 bytes
    // from offset 1800000.
    std::memcpy(dst + first * stride, src + first * stride, size_t((last - first) * stride));
  });
}

// Times f under the thread count in the benchmark's first argument. ClobberMemory makes the
// compiler treat the written pixels as observed, so it cannot drop the work.
template <typename F>
void Run(benchmark::State& state, TPicture& pic, F&& f) {
  LMSetThreadCount(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    f();
    benchmark::ClobberMemory();
  }
  // Counts the picture's bytes once per iteration, even where f also fills a second buffer, so the
  // rates compare directly with the plain copy.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pic.data.size()));
  // The thread count outlives this benchmark, so it goes back to 0, every core.
  LMSetThreadCount(0);
}

void BM_Memcpy(benchmark::State& state) {
  TPicture& a = Rgb();
  TPicture& b = RgbCopy();
  Run(state, a, [&] { CopyRows(a.data.data(), b.data.data(), a.stride); });
}

void BM_Memcpy48(benchmark::State& state) {
  TPicture& a = Rgb48();
  // Static, because the library may call this function several times while it settles on an
  // iteration count; the buffer is allocated and zeroed once, outside the timed loop.
  static std::vector<uint8_t> b(a.data.size());
  Run(state, a, [&] { CopyRows(a.data.data(), b.data(), a.stride); });
}

void BM_BrightnessContrastSaturation(benchmark::State& state) {
  TPicture& p = Rgb();
  Run(state, p, [&] { LMAdjustBrightnessContrastSaturation(p.rows.View(), 20, 30, 40); });
}

void BM_Sharpen(benchmark::State& state) {
  TPicture& src = Rgb();
  TPicture& dst = RgbCopy();
  Run(state, src,
      [&] { LMSharpen(src.rows.View(), dst.rows.View(), 3, 0, 0, kWidth, kHeight, 50, 4); });
}

void BM_Blur(benchmark::State& state) {
  TPicture& p = Rgb();
  const double radius = static_cast<double>(state.range(1));
  Run(state, p, [&] { LMBlur(p.rows.View(), 3, radius); });
}

void BM_Temperature(benchmark::State& state) {
  TPicture& p = Rgb();
  Run(state, p, [&] { LMAdjustTemperature(p.rows.View(), 0, 0, kWidth, kHeight, 3300); });
}

void BM_Tint(benchmark::State& state) {
  TPicture& p = Rgb();
  Run(state, p, [&] { LMAdjustTint(p.rows.View(), 30, nullptr); });
}

void BM_Gamma(benchmark::State& state) {
  TPicture& p = Rgb();
  Run(state, p, [&] {
    LMGammaCorrect(p.rows.View(), lm24RGB, 2.2, TLMChannels{lmcRed, lmcGreen, lmcBlue});
  });
}

void BM_Gamma48(benchmark::State& state) {
  TPicture& p = Rgb48();
  Run(state, p, [&] {
    LMGammaCorrect(p.rows.View(), lm48RGB, 2.2, TLMChannels{lmcRed, lmcGreen, lmcBlue});
  });
}

// Real time is measured because the work may be spread over several threads, and the main thread's
// CPU time alone would leave out the others' share.
void Threads(benchmark::internal::Benchmark* b) {
  b->ArgName("threads")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_Memcpy)->Apply(Threads);
BENCHMARK(BM_BrightnessContrastSaturation)->Apply(Threads);
BENCHMARK(BM_Temperature)->Apply(Threads);
BENCHMARK(BM_Gamma)->Apply(Threads);
BENCHMARK(BM_Tint)->Apply(Threads);
BENCHMARK(BM_Sharpen)->Apply(Threads);
// Takes two arguments, so it cannot use Threads. The product gives six runs: radius 1, 10 and 100,
// each with one thread and with every core.
BENCHMARK(BM_Blur)
    ->ArgNames({"threads", "radius"})
    ->ArgsProduct({{1, 0}, {1, 10, 100}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Memcpy48)->Apply(Threads);
BENCHMARK(BM_Gamma48)->Apply(Threads);

// --write-ppm=FILE writes the benchmark picture (as RGB) for the peer
// tools of bench/compare_adjust, then exits.
int main(int argc, char** argv) {
  const std::string flag = "--write-ppm=";
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // rfind from position 0 can match only at the start, so this is a prefix test; the first
    // matching argument decides.
    if (a.rfind(flag, 0) != 0) continue;
    std::FILE* f = std::fopen(a.substr(flag.size()).c_str(), "wb");
    if (!f) return 1;
    std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
    const TPicture& p = Rgb();
    // Holds one row without stride padding, 6000 * 3 = 18000 bytes, as the P6 format expects.
    std::vector<uint8_t> row(size_t(kWidth) * 3);
    bool ok = true;
    for (int32_t y = 0; y < kHeight && ok; ++y) {
      const uint8_t* src = p.data.data() + y * p.stride;
      for (int32_t x = 0; x < kWidth; ++x) {  // blue, green, red -> red, green, blue
        row[3 * x] = src[3 * x + 2];
        row[3 * x + 1] = src[3 * x + 1];
        row[3 * x + 2] = src[3 * x];
      }
      ok = std::fwrite(row.data(), 1, row.size(), f) == row.size();
    }
    // fclose stands first so that the file is closed even after a short write, and an error while
    // flushing the last bytes also gives exit code 1.
    return std::fclose(f) == 0 && ok ? 0 : 1;
  }
  // Initialize takes the flags it knows out of argv, so whatever is left over is reported as
  // unrecognized and ends the program.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
