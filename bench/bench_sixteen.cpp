// Each operation's 16-bit path on a 24-megapixel lm48RGB picture (6000 x
// 4000) beside its 8-bit path on the lm24RGB picture of the same size, on
// every core (or QUILLON_BENCH_THREADS of them: 1 gives the arithmetic's
// cost apart from a shared machine's load): argument 8 or 16 is the depth.
// The ratio of the two is the 16-bit path's cost; run with
// --benchmark_repetitions and --benchmark_enable_random_interleaving so the
// two depths alternate.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "bench/bench_picture.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/brightness_contrast_saturation.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample_filtered.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"
#include "imaging/proc/white_balance.h"

namespace {

using bench::kHeight;
using bench::kWidth;
using bench::TPicture;

// The first argument of each benchmark here is the depth; any value but 16 takes the 8-bit path.
bool Wide(const benchmark::State& state) { return state.range(0) == 16; }

// Both pictures are built on the first call, whichever depth is asked for: 6000 x 4000 x 3 is 72
// MB, and with 6 bytes a pixel 144 MB. Benchmarks must therefore call this before Run, or the
// filling would be timed. The reference stays valid for the whole program, and the benchmarks
// share the samples.
TPicture& Picture(bool wide) {
  static TPicture rgb(3), rgb48(6);
  return wide ? rgb48 : rgb;
}

// A bitmap of either format for the operations that work on bitmaps.
TLMBitmap& Bitmap(bool wide) {
  static TLMBitmap rgb, rgb48;
  TLMBitmap& b = wide ? rgb48 : rgb;
  // Unlike Picture, each bitmap is allocated and filled only when its own depth is first asked
  // for; later calls return it as it then stands.
  if (b.IsEmpty()) {
    b.Allocate(kWidth, kHeight, wide ? lm48RGB : lm24RGB);
    uint32_t s = 777;
    for (int32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = b.Scanline(y);
      // The loop runs over bytes, not samples, so an lm48RGB sample gets two generated bytes. The
      // generator's state carries on from row to row, which keeps the rows different.
      for (int64_t i = 0; i < b.RowLen(); ++i) {
        s = s * 1664525u + 1013904223u;
        // The top byte is kept because the low bits of such a generator repeat after short
        // periods. The first step from 777 gives 2307240148, whose top byte is 137.
        row[i] = static_cast<uint8_t>(s >> 24);
      }
    }
  }
  return b;
}

template <typename F>
void Run(benchmark::State& state, F&& f) {
  const char* threads = std::getenv("QUILLON_BENCH_THREADS");
  // Set on every run, so a count left by an earlier benchmark has no effect. Text that is not a
  // number gives 0 from atoi, the same as leaving the variable unset: all cores.
  LMSetThreadCount(threads ? std::atoi(threads) : 0);
  for (auto _ : state) {
    f();
    // Makes the compiler treat the written pixels as read, so it cannot drop the work.
    benchmark::ClobberMemory();
  }
  state.SetLabel(Wide(state) ? "lm48RGB" : "lm24RGB");
}

void BM_BCS(benchmark::State& state) {
  const TLMImageView v = Picture(Wide(state)).View();
  Run(state, [&] {
    if (Wide(state))
      LMAdjustBrightnessContrastSaturation16(v, 20, 15, 130);
    else
      LMAdjustBrightnessContrastSaturation(v, 20, 15, 130);
  });
}

void BM_Temperature(benchmark::State& state) {
  const TLMImageView v = Picture(Wide(state)).View();
  Run(state, [&] {
    if (Wide(state))
      LMAdjustTemperature16(v, 0, 0, kWidth, kHeight, 4500);
    else
      LMAdjustTemperature(v, 0, 0, kWidth, kHeight, 4500);
  });
}

void BM_Tint(benchmark::State& state) {
  const TLMImageView v = Picture(Wide(state)).View();
  Run(state, [&] {
    if (Wide(state))
      LMAdjustTint16(v, 40, nullptr);
    else
      LMAdjustTint(v, 40, nullptr);
  });
}

// Baking channel offsets into the samples.
void BM_Offsets(benchmark::State& state) {
  TLMBitmap& b = Bitmap(Wide(state));
  auto proc = TLumoraProc::CreateFromBitmap(&b);
  const TLMOperation& op = LMOperation("offsets");
  Run(state, [&] { op.RunBaked(*proc, op.Args(std::vector<double>{12, -7, 3}, "", "")); });
}

void BM_WhiteBalance(benchmark::State& state) {
  TPicture& p = Picture(Wide(state));
  // The row pointers are gathered once, outside the timing; they stay valid because the picture's
  // data is never resized.
  std::vector<uint8_t*> rows(kHeight);
  for (int32_t y = 0; y < kHeight; ++y) rows[y] = p.View().Row(y);
  Run(state, [&] {
    if (Wide(state)) {
      const TLMWhiteReference w = WhiteBalanceEstimate16(rows.data(), kWidth, kHeight);
      WhiteBalanceApply16(rows.data(), kWidth, kHeight, w);
    } else {
      // The 8-bit path turns the estimate into one 256-entry table per channel and applies those,
      // while the 16-bit path applies the estimate directly. The estimate is part of the timed
      // work in both.
      const TLMWhiteReference w = WhiteBalanceEstimate(rows.data(), kWidth, kHeight);
      uint8_t t[3][256];
      WhiteBalanceTables(w, t);
      WhiteBalanceApply(rows.data(), kWidth, kHeight, t);
    }
  });
}

void BM_Sharpen(benchmark::State& state) {
  TPicture& p = Picture(Wide(state));
  // One function serves both depths here, told apart by the bytes per pixel.
  Run(state,
      [&] { LMSharpenInPlace(p.View(), Wide(state) ? 6 : 3, 0, 0, kWidth, kHeight, 50, 4); });
}

void BM_Blur(benchmark::State& state) {
  const TLMImageView v = Picture(Wide(state)).View();
  const double radius = static_cast<double>(state.range(1));
  Run(state, [&] {
    if (Wide(state))
      LMBlur16(v, 3, radius);
    else
      LMBlur(v, 3, radius);
  });
}

// Lanczos 3 to half the size, and nearest to a tenth.
void BM_Resample(benchmark::State& state) {
  const bool wide = Wide(state);
  // The second argument picks the case: 0 is Lanczos 3 to 3000 x 2000, anything else nearest to
  // 600 x 400. The target is allocated once and reused by every iteration.
  const TResampleFilter f = state.range(1) == 0 ? rfLanczos3 : rfNearest;
  const int32_t w = f == rfLanczos3 ? kWidth / 2 : kWidth / 10;
  const int32_t h = f == rfLanczos3 ? kHeight / 2 : kHeight / 10;
  TLMBitmap& src = Bitmap(wide);
  TLMBitmap dst;
  dst.Allocate(w, h, wide ? lm48RGB : lm24RGB);
  Run(state, [&] { ResampleFilteredRows(&src, &dst, f, nullptr, {}); });
}

void BM_AutoEnhance(benchmark::State& state) {
  TPicture& p = Picture(Wide(state));
  std::vector<uint8_t*> rows(kHeight);
  for (int32_t y = 0; y < kHeight; ++y) rows[y] = p.View().Row(y);
  Run(state, [&] {
    if (Wide(state))
      AutoEnhance3Kernel16(rows.data(), kWidth, kHeight, 0.35, 80);
    else
      AutoEnhance3Kernel(rows.data(), kWidth, kHeight, 0.35, 80);
  });
}

// A half-opaque fill over the whole picture.
void BM_Fill(benchmark::State& state) {
  TLMBitmap& b = Bitmap(Wide(state));
  auto proc = TLumoraProc::CreateFromBitmap(&b);
  Run(state, [&] { proc->Fill(TRGB{10, 200, 90}, 0.5); });
}

void Depths(benchmark::internal::Benchmark* b) {
  // Wall time is reported because the work may be spread over several threads, which the calling
  // thread's CPU time would miss.
  b->ArgName("bits")->Arg(8)->Arg(16)->Unit(benchmark::kMillisecond)->UseRealTime();
}

}  // namespace

BENCHMARK(BM_BCS)->Apply(Depths);
BENCHMARK(BM_Temperature)->Apply(Depths);
BENCHMARK(BM_Tint)->Apply(Depths);
BENCHMARK(BM_Offsets)->Apply(Depths);
BENCHMARK(BM_WhiteBalance)->Apply(Depths);
BENCHMARK(BM_Sharpen)->Apply(Depths);
// Registered by hand rather than through Depths, since BM_Blur also reads a second argument, the
// radius.
BENCHMARK(BM_Blur)
    ->ArgNames({"bits", "radius"})
    ->Args({8, 2})
    ->Args({16, 2})
    ->Args({8, 8})
    ->Args({16, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Resample)
    ->ArgNames({"bits", "nearest"})
    ->Args({8, 0})
    ->Args({16, 0})
    ->Args({8, 1})
    ->Args({16, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_AutoEnhance)->Apply(Depths);
BENCHMARK(BM_Fill)->Apply(Depths);

BENCHMARK_MAIN();
