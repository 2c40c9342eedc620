// GIF writing and reading of a 24-megapixel photograph-like picture (smooth
// gradients with sensor-like noise, millions of distinct colours): palette
// by the colour quantizer, index mapping, LZW encoding; then decoding.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <random>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/formats/gif/gif_private.h"

namespace {

constexpr int kWidth = 6000, kHeight = 4000;

// The generator starts from a fixed seed and std::mt19937 yields a fixed sequence, so every run
// encodes the same picture.
const TLMBitmap& Photo() {
  static std::unique_ptr<TLMBitmap> photo = [] {
    auto b = std::make_unique<TLMBitmap>();
    b->Allocate(kWidth, kHeight, lm24RGB);
    std::mt19937 rng(42);
    for (int y = 0; y < kHeight; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(b->Scanline(y));
      for (int x = 0; x < kWidth; ++x) {
        // One noise value from -6 to 6 is shared by the three channels of a pixel, so it changes
        // brightness rather than hue.
        const int n = static_cast<int>(rng() % 13) - 6;
        // A left-to-right ramp plus a checkerboard of 300 x 200 cells: in row 0, x = 3000 gives
        // 127 + 0, and x = 3300 gives 140 + 40 = 180.
        const int r = (x * 255 / kWidth + ((x / 300 + y / 200) % 2) * 40) % 256;
        const int g = (y * 255 / kHeight + (x * y / 9000) % 64) % 256;
        const int bl = ((x + y) * 255 / (kWidth + kHeight) + 30 * ((x / 700) % 3)) % 256;
        // Pixels are stored blue first. The noise can push a value below 0 or above 255, hence the
        // clamping.
        row[x] = TRGB{ClampByte(bl + n), ClampByte(g + n), ClampByte(r + n)};
      }
    }
    return b;
  }();
  return *photo;
}

// progress holds the address of aborting, so the flag must live until the writer returns.
std::vector<uint8_t> Encode(TLMBitmap& bmp, bool interlaced) {
  TIOParams params;
  params.GIF_Interlaced = interlaced;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TLMMemoryStream out;
  LMWriteGIF(out, bmp, params, progress);
  return out.TakeData();
}

// Arguments: interlaced (0/1), worker threads (0: all cores).
void BM_WriteGif24MP(benchmark::State& state) {
  TLMBitmap bmp(Photo());
  LMSetThreadCount(static_cast<int>(state.range(1)));
  size_t bytes = 0;
  for (auto _ : state) bytes = Encode(bmp, state.range(0) != 0).size();
  LMSetThreadCount(0);
  // Size of the last encoded file, in units of 1,000,000 bytes.
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_WriteGif24MP)
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 2})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ReadGif24MP(benchmark::State& state) {
  TLMBitmap src(Photo());
  // Encoded once, ahead of the loop. The bitmap is new in each iteration, so getting its storage
  // counts towards the decoding time.
  const std::vector<uint8_t> gif = Encode(src, false);
  for (auto _ : state) {
    TLMMemoryInStream in(gif.data(), static_cast<int64_t>(gif.size()));
    TLMBitmap bmp;
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, {});
    benchmark::DoNotOptimize(LMReadGIF(in, bmp, params, progress));
  }
}
BENCHMARK(BM_ReadGif24MP)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
