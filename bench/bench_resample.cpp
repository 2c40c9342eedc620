// Resampling and undo snapshots on a 24-megapixel lm24RGB picture (6000 x
// 4000):
//   - the preview's call, one eighth of the width with rfNone, which reads
//     only the 500 source rows it needs, into a reused picture and into a
//     new one each time (as the window's preview is built);
//   - filtered downscales (Lanczos 3 to a quarter, triangle and bilinear to
//     an eighth) with one thread (argument 1) and every core (argument 0);
//   - saving and restoring an undo snapshot beside a plain sequential write
//     and read of the same bytes to a temporary file.
//
// `bench_resample --write-ppm FILE` writes the picture as binary PPM instead,
// so that bench/compare_resample can hand the very same pixels to the peer
// tools.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample.h"
#include "imaging/proc/resample_release.h"

namespace {

constexpr int32_t kWidth = 6000, kHeight = 4000;

// Smooth gradients plus texture, the same formula as bench/compare uses.
void MakeRow(int32_t y, int32_t w, int32_t h, uint8_t* rgb /* r, g, b order */) {
  for (int32_t x = 0; x < w; ++x) {
    const int32_t v = (x * 3 * 7 + y * 13) & 255;
    rgb[x * 3] = static_cast<uint8_t>((x * 255 / w + (v >> 5)) & 255);
    rgb[x * 3 + 1] = static_cast<uint8_t>((y * 255 / h + (v >> 4)) & 255);
    rgb[x * 3 + 2] = static_cast<uint8_t>(((x + y) * 255 / (w + h) + (v >> 3)) & 255);
  }
}

const TLMBitmap& Picture() {
  static TLMBitmap* b = [] {
    auto* p = new TLMBitmap();
    p->SetMinFileSize(int64_t(1) << 40);  // keep it in memory whatever the machine
    p->Allocate(kWidth, kHeight, lm24RGB);
    std::vector<uint8_t> rgb(size_t(kWidth) * 3);
    for (int32_t y = 0; y < kHeight; ++y) {
      MakeRow(y, kWidth, kHeight, rgb.data());
      uint8_t* row = p->Scanline(y);
      for (int32_t x = 0; x < kWidth; ++x) {
        row[x * 3] = rgb[x * 3 + 2];
        row[x * 3 + 1] = rgb[x * 3 + 1];
        row[x * 3 + 2] = rgb[x * 3];
      }
    }
    return p;
  }();
  return *b;
}

TLMBitmap* Source() { return const_cast<TLMBitmap*>(&Picture()); }

void SetThreads(benchmark::State& state) { LMSetThreadCount(static_cast<int>(state.range(0))); }

// The preview's call without replacing the picture: ResampleTo does the
// whole pixel work of Resample.
void BM_ResampleNearestEighth(benchmark::State& state) {
  auto proc = TLumoraProc::CreateFromBitmap(Source());
  TLMBitmap target;
  for (auto _ : state) {
    proc->ResampleTo(&target, kWidth / 8, -1, rfNone, false);
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  state.counters["source_rows_read"] = target.Height();
}
BENCHMARK(BM_ResampleNearestEighth)->Unit(benchmark::kMillisecond);

// The same with a given number of threads (1, or 0 for all).
void BM_ResampleNearestEighthThreads(benchmark::State& state) {
  SetThreads(state);
  BM_ResampleNearestEighth(state);
  LMSetThreadCount(0);
}
BENCHMARK(BM_ResampleNearestEighthThreads)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The window's preview: a new picture each time, allocated, filled and
// freed, as RebuildPreview does (argument: threads, 0 for all).
void BM_ResampleNearestEighthFresh(benchmark::State& state) {
  SetThreads(state);
  TLMBitmap* src = Source();
  for (auto _ : state) {
    TLMBitmap target;
    target.Allocate(kWidth / 8, kHeight / 8, src->PixelFormat(), -1, 255);
    ResampleBitmap(src, &target, rfNone, nullptr, {});
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  LMSetThreadCount(0);
}
BENCHMARK(BM_ResampleNearestEighthFresh)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// Resample in place, as the program calls it; the 24-megapixel source is put
// back outside the timing, after the previous picture's background release
// has finished (the time is the caller's, the release runs on its own thread).
void BM_ResampleNearestEighthInPlace(benchmark::State& state) {
  TLMBitmap pic;
  pic.SetMinFileSize(int64_t(1) << 40);
  auto proc = TLumoraProc::CreateFromBitmap(&pic);
  for (auto _ : state) {
    state.PauseTiming();
    LMWaitForBackgroundReleases();
    pic.Assign(&Picture());
    state.ResumeTiming();
    proc->Resample(pic.Width() / 8, -1, rfNone, false);
    benchmark::DoNotOptimize(pic.Scanline(0));
  }
}
BENCHMARK(BM_ResampleNearestEighthInPlace)->Unit(benchmark::kMillisecond);

void FilteredTo(benchmark::State& state, TResampleFilter f, int32_t w) {
  SetThreads(state);
  auto proc = TLumoraProc::CreateFromBitmap(Source());
  TLMBitmap target;
  for (auto _ : state) {
    proc->ResampleTo(&target, w, -1, f, false);
    benchmark::DoNotOptimize(target.Scanline(0));
  }
  LMSetThreadCount(0);
}
void BM_ResampleLanczos3Quarter(benchmark::State& s) { FilteredTo(s, rfLanczos3, kWidth / 4); }
void BM_ResampleTriangleEighth(benchmark::State& s) { FilteredTo(s, rfTriangle, kWidth / 8); }
void BM_ResampleBilinearEighth(benchmark::State& s) { FilteredTo(s, rfBilinear, kWidth / 8); }
void BM_ResampleMitchellDouble(benchmark::State& s) { FilteredTo(s, rfMitchell, kWidth * 2); }
BENCHMARK(BM_ResampleLanczos3Quarter)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleTriangleEighth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleBilinearEighth)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ResampleMitchellDouble)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(2);

// --- undo snapshots -------------------------------------------------------------

int64_t PictureBytes() { return Picture().RowLen() * Picture().Height(); }

// With the default limit of 1 every save also drops the previous snapshot.
void BM_UndoSave(benchmark::State& state) {
  auto proc = TLumoraProc::CreateFromBitmap(Source());
  for (auto _ : state) proc->SaveUndo(lmuImage, false);
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}
BENCHMARK(BM_UndoSave)->Unit(benchmark::kMillisecond);

void BM_UndoRestore(benchmark::State& state) {
  TLMBitmap pic;
  pic.SetMinFileSize(int64_t(1) << 40);
  pic.Assign(&Picture());
  auto proc = TLumoraProc::CreateFromBitmap(&pic);
  proc->SaveUndo(lmuImage, false);
  for (auto _ : state) proc->Undo(false);
  state.SetBytesProcessed(state.iterations() * PictureBytes());
}
BENCHMARK(BM_UndoRestore)->Unit(benchmark::kMillisecond);

// The yardstick: the picture's bytes written to a new temporary file in
// 1 MiB pieces (file created and deleted each time, as a snapshot's is), and
// read back.
void BM_SequentialWrite(benchmark::State& state) {
  const int64_t n = PictureBytes();
  std::vector<uint8_t> buf(size_t(1) << 20, 7);
  for (auto _ : state) {
    const std::string name = TLMFileBuffer::MakeTempFileName("BEN");
    const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    for (int64_t done = 0; done < n; done += int64_t(buf.size())) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(buf.size(), n - done));
      if (write(fd, buf.data(), k) != static_cast<ssize_t>(k)) state.SkipWithError("write");
    }
    close(fd);
    unlink(name.c_str());
  }
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_SequentialWrite)->Unit(benchmark::kMillisecond);

void BM_SequentialRead(benchmark::State& state) {
  const int64_t n = PictureBytes();
  std::vector<uint8_t> buf(size_t(1) << 20, 7);
  const std::string name = TLMFileBuffer::MakeTempFileName("BEN");
  const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  for (int64_t done = 0; done < n; done += int64_t(buf.size()))
    if (write(fd, buf.data(), std::min<int64_t>(buf.size(), n - done)) < 0) break;
  std::vector<uint8_t> dst(static_cast<size_t>(n));
  for (auto _ : state) {
    for (int64_t done = 0; done < n; done += int64_t(buf.size())) {
      const size_t k = static_cast<size_t>(std::min<int64_t>(buf.size(), n - done));
      if (pread(fd, dst.data() + done, k, done) != static_cast<ssize_t>(k))
        state.SkipWithError("read");
    }
    benchmark::DoNotOptimize(dst.data());
  }
  close(fd);
  unlink(name.c_str());
  state.SetBytesProcessed(state.iterations() * n);
}
BENCHMARK(BM_SequentialRead)->Unit(benchmark::kMillisecond);

int WritePpm(const char* path) {
  FILE* f = std::fopen(path, "wb");
  if (!f) return 1;
  std::fprintf(f, "P6\n%d %d\n255\n", kWidth, kHeight);
  std::vector<uint8_t> rgb(size_t(kWidth) * 3);
  for (int32_t y = 0; y < kHeight; ++y) {
    MakeRow(y, kWidth, kHeight, rgb.data());
    std::fwrite(rgb.data(), 1, rgb.size(), f);
  }
  return std::fclose(f) == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--write-ppm") == 0) return WritePpm(argv[2]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
