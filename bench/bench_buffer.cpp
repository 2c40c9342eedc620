// Image buffer speed on a 24-megapixel lm24RGB picture (6000 x 4000):
// Assign, CopyAndConvertFormat to and from lm24RGB, and rendering with
// channel offsets at 25 % zoom, each next to a plain memcpy of the same
// bytes as the memory-speed yardstick.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// The bitmap is built once and handed out as const. Benchmarks that need another format or channel
// offsets change a copy of their own, so the others keep seeing the same pixels.
const TLMBitmap& Source() {
  static const std::unique_ptr<TLMBitmap> src = [] {
    auto b = std::make_unique<TLMBitmap>(kW, kH, lm24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = b->Scanline(y);
      // The cast keeps the low eight bits: in row 2, byte 40 gives 40 * 7 + 2 = 282, stored as 26.
      for (int64_t i = 0; i < b->RowLen(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
    }
    return b;
  }();
  return *src;
}

int64_t Bytes(const TLMBitmap& b) { return b.RowLen() * b.Height(); }

// One argument of a run is the worker count (0: all cores); a plain
// memcpy runs on one thread.
class TThreads {
 public:
  // arg is the position of the worker count among the benchmark's arguments, not the count itself.
  // Keep the object in a named variable for the whole benchmark; a temporary would reset the count
  // at once.
  TThreads(const benchmark::State& state, int arg) : n_(static_cast<int>(state.range(arg))) {
    LMSetThreadCount(n_);
  }
  // Back to all cores on leaving the benchmark, so that a one-thread run does not slow the next
  // one.
  ~TThreads() { LMSetThreadCount(0); }
  std::string Label() const { return n_ ? std::to_string(n_) + " thread" : "all cores"; }

 private:
  int n_;
};

void BM_Memcpy(benchmark::State& state) {
  const int64_t n = Bytes(Source());
  // Filling both vectors touches their memory before the clock starts, so the loop measures
  // copying alone.
  std::vector<uint8_t> a(static_cast<size_t>(n), 1), b(static_cast<size_t>(n), 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Assign(benchmark::State& state) {
  TThreads threads(state, 0);
  const TLMBitmap& src = Source();
  // Starting as a copy gives dst the size and format of src before the first timed Assign.
  TLMBitmap dst(src);
  for (auto _ : state) {
    dst.Assign(&src);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(src));
  state.SetLabel(threads.Label());
}
BENCHMARK(BM_Assign)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// A new bitmap each time: includes getting (and faulting in) the block.
void BM_CopyConstruct(benchmark::State& state) {
  const TLMBitmap& src = Source();
  for (auto _ : state) {
    // The bitmap is also destroyed within the iteration, so releasing its block is part of the
    // time.
    TLMBitmap dst(src);
    benchmark::DoNotOptimize(dst.Scanline(0));
  }
  state.SetBytesProcessed(state.iterations() * Bytes(src));
}
BENCHMARK(BM_CopyConstruct)->Unit(benchmark::kMillisecond)->UseRealTime();

// Its yardstick: memcpy into a newly obtained block of the same size.
void BM_MemcpyFresh(benchmark::State& state) {
  const int64_t n = Bytes(Source());
  std::vector<uint8_t> a(static_cast<size_t>(n), 1);
  for (auto _ : state) {
    // A plain new[] leaves the bytes uninitialised. A vector or make_unique would zero them first
    // and add a second pass over the memory to the measurement.
    std::unique_ptr<uint8_t[]> b(new uint8_t[static_cast<size_t>(n)]);
    std::memcpy(b.get(), a.data(), a.size());
    benchmark::DoNotOptimize(b.get());
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ConvertFrom24(benchmark::State& state) {
  // Argument 0 is the pixel format here, so the worker count is argument 1.
  TThreads threads(state, 1);
  const auto pf = static_cast<TLMPixelFormat>(state.range(0));
  const TLMBitmap& src = Source();
  // The target format is set by the bitmap that receives the copy; it is created once, outside the
  // timed loop.
  TLMBitmap dst(kW, kH, pf);
  for (auto _ : state) {
    dst.CopyAndConvertFormat(&src);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * Bytes(src));
  state.SetLabel("lm24RGB -> format " + std::to_string(state.range(0)) + ", " + threads.Label());
}
// Three formats times two worker counts give six runs; the 0 in the second list stands for all
// cores.
BENCHMARK(BM_ConvertFrom24)
    ->ArgsProduct({{lm32RGB, lm8g, lm48RGB}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ConvertTo24(benchmark::State& state) {
  TThreads threads(state, 1);
  const auto pf = static_cast<TLMPixelFormat>(state.range(0));
  TLMBitmap src(Source());
  // The shared picture is const, so a copy is brought into the starting format. Doing this before
  // the loop leaves only the way back to lm24RGB in the time.
  src.SetPixelFormat(pf);
  TLMBitmap dst(kW, kH, lm24RGB);
  for (auto _ : state) {
    dst.CopyAndConvertFormat(&src);
    benchmark::ClobberMemory();
  }
  // Counts the 24-bit side, as BM_ConvertFrom24 does, so the rates can be compared whatever the
  // size of a pixel in the other format.
  state.SetBytesProcessed(state.iterations() * Bytes(dst));
  state.SetLabel("format " + std::to_string(state.range(0)) + " -> lm24RGB, " + threads.Label());
}
BENCHMARK(BM_ConvertTo24)
    ->ArgsProduct({{lm32RGB, lm8g, lm48RGB}, {1, 0}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The view paints a quarter-size picture; arg 1 = with channel offsets.
void BM_Render25(benchmark::State& state) {
  TThreads threads(state, 1);
  TLMBitmap src(Source());
  // The offsets go on the private copy; with argument 0 the same rendering runs without them.
  if (state.range(0)) {
    src.SetChannelOffset(lmcRed, 40);
    src.SetChannelOffset(lmcGreen, -20);
    src.SetChannelOffset(lmcBlue, 10);
  }
  TLMBitmap view(kW / 4, kH / 4, lm24RGB, 0);
  for (auto _ : state) {
    // The whole 6000 x 4000 source goes into a 1500 x 1000 view, a step of four source pixels per
    // view pixel in both directions.
    src.RenderToTLMBitmapEx(&view, 0, 0, kW / 4, kH / 4, 0, 0, kW, kH);
    benchmark::ClobberMemory();
  }
  // The rate is based on the bytes of the small view, not on the source, which makes
  // BM_MemcpyRenderSize its direct counterpart.
  state.SetBytesProcessed(state.iterations() * Bytes(view));
  state.SetLabel(std::string(state.range(0) ? "offsets" : "plain") + ", " + threads.Label());
}
BENCHMARK(BM_Render25)->ArgsProduct({{0, 1}, {1, 0}})->Unit(benchmark::kMillisecond)->UseRealTime();

// The bytes a 25 % render writes, copied plainly.
void BM_MemcpyRenderSize(benchmark::State& state) {
  // 1500 * 3 * 1000 = 4,500,000 bytes.
  const int64_t n = int64_t(kW / 4) * 3 * (kH / 4);
  std::vector<uint8_t> a(static_cast<size_t>(n), 1), b(static_cast<size_t>(n), 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_MemcpyRenderSize)->Unit(benchmark::kMillisecond)->UseRealTime();

// The source rows a 25 % render reads (every fourth row), copied plainly.
void BM_MemcpyRenderRows(benchmark::State& state) {
  const TLMBitmap& src = Source();
  std::vector<uint8_t> out(static_cast<size_t>(src.RowLen()) * (kH / 4));
  for (auto _ : state) {
    // y * 4 runs over 0, 4, 8 up to 3996, so the last row read is still inside the 4000 rows. The
    // 1000 rows are packed one after the other in out.
    for (int y = 0; y < kH / 4; ++y)
      std::memcpy(out.data() + static_cast<size_t>(y) * src.RowLen(), src.Scanline(y * 4),
                  static_cast<size_t>(src.RowLen()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(out.size()));
}
BENCHMARK(BM_MemcpyRenderRows)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
