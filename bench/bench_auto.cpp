// Speed of the automatic corrections on a 24-megapixel picture, with one
// thread and with all of them, next to a plain copy of the picture.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/white_balance.h"

namespace {

constexpr int32_t kW = 6000, kH = 4000;

struct Picture {
  std::vector<uint8_t> px;
  std::vector<uint8_t*> rows;
  Picture() : px(static_cast<size_t>(kW) * kH * 3) {
    for (int32_t y = 0; y < kH; ++y) {
      rows.push_back(px.data() + static_cast<size_t>(y) * kW * 3);
      uint8_t* q = rows.back();
      for (int32_t x = 0; x < kW; ++x, q += 3) {
        q[0] = static_cast<uint8_t>(128 + 100 * std::sin(x / 90.0) + (x * 7 + y * 3) % 23);
        q[1] = static_cast<uint8_t>(120 + 90 * std::cos(y / 70.0 + x / 300.0) + (x + y) % 17);
        q[2] = static_cast<uint8_t>(130 + 110 * std::sin(y / 50.0) * std::cos(x / 400.0));
      }
    }
  }
};

Picture& Shared() {
  static Picture p;
  return p;
}

void SetThreads(benchmark::State& state) { LMSetThreadCount(static_cast<int>(state.range(0))); }

void BM_AutoEnhance3(benchmark::State& state) {
  SetThreads(state);
  Picture& p = Shared();
  for (auto _ : state) AutoEnhance3Kernel(p.rows.data(), kW, kH, 0.35, 80);
  state.SetBytesProcessed(state.iterations() * int64_t{kW} * kH * 3);
  LMSetThreadCount(0);
}

void BM_WhiteBalanceEstimate(benchmark::State& state) {
  SetThreads(state);
  Picture& p = Shared();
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
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(p.px.size()));
}

int AllThreads() {
  LMSetThreadCount(0);
  return LMThreadCount();
}

}  // namespace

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
