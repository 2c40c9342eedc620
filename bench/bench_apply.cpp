// The disk work of one Apply with every step selected on a 24-megapixel
// lm24RGB picture (6000 x 4000, 72 MB): eleven undo snapshots saved by the
// processor into files of their own that stay (as the history keeps them),
// next to plain sequential writes of the same bytes, once into files that
// stay and once into a file deleted at once (the page cache reuses its
// pages then). Time per snapshot is the "per_snapshot_ms" counter; each run
// takes about 3 s of settling besides.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/proc/lumoraproc.h"

namespace {

constexpr int kW = 6000, kH = 4000;
constexpr int kSnapshots = 11;  // ten steps and the channel step

TLMBitmap& Picture() {
  static const std::unique_ptr<TLMBitmap> pic = [] {
    auto b = std::make_unique<TLMBitmap>(kW, kH, lm24RGB);
    for (int y = 0; y < kH; ++y) {
      uint8_t* row = b->Scanline(y);
      for (int64_t i = 0; i < b->RowLen(); ++i) row[i] = static_cast<uint8_t>(i * 7 + y);
    }
    return b;
  }();
  return *pic;
}

int64_t Bytes() { return Picture().RowLen() * Picture().Height(); }

// Times the snapshots of each run apart from the tidying between runs.
class TSnapshotClock {
 public:
  void Start() { t0_ = std::chrono::steady_clock::now(); }
  void Stop() {
    ms_ +=
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0_).count();
  }
  void Report(benchmark::State& state) const {
    state.SetBytesProcessed(state.iterations() * kSnapshots * Bytes());
    state.counters["per_snapshot_ms"] = ms_ / static_cast<double>(state.iterations() * kSnapshots);
  }

 private:
  std::chrono::steady_clock::time_point t0_;
  double ms_ = 0;
};

// Between runs, outside the timing, the files go, the disk catches up, and
// the memory their pages held has time to be handed back to the host of a
// virtual machine, so that every run starts as a first Apply does.
void Settle() {
  LMDrainTemporaryWrites();
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

void BM_ApplySnapshots(benchmark::State& state) {
  TLMBitmap& pic = Picture();
  auto proc = TLumoraProc::CreateFromBitmap(&pic);
  proc->SetUndoLimit(99);
  TSnapshotClock clock;
  for (auto _ : state) {
    clock.Start();
    for (int i = 0; i < kSnapshots; ++i) proc->SaveUndo("Step", lmuImage, false, 0, nullptr);
    clock.Stop();
    state.PauseTiming();
    proc->ClearAllUndo();
    Settle();
    state.ResumeTiming();
  }
  clock.Report(state);
}
BENCHMARK(BM_ApplySnapshots)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

// Plain writes of the picture's bytes from one block in 4 MiB pieces.
bool WriteAll(int fd, const uint8_t* p, int64_t n) {
  for (int64_t done = 0; done < n;) {
    const ssize_t k =
        pwrite(fd, p + done, static_cast<size_t>(std::min<int64_t>(n - done, 4 << 20)),
               static_cast<off_t>(done));
    if (k <= 0) return false;
    done += k;
  }
  return true;
}

void SequentialWrites(benchmark::State& state, bool keep) {
  const int64_t n = Bytes();
  std::vector<uint8_t> block(static_cast<size_t>(n));
  for (int y = 0; y < kH; ++y)
    std::memcpy(block.data() + y * Picture().RowLen(), Picture().Scanline(y),
                static_cast<size_t>(Picture().RowLen()));
  TSnapshotClock clock;
  for (auto _ : state) {
    clock.Start();
    std::vector<std::string> names;
    for (int i = 0; i < kSnapshots; ++i) {
      const std::string name = TLMFileBuffer::MakeTempFileName("BENCH");
      const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      if (fd < 0 || !WriteAll(fd, block.data(), n)) {
        state.SkipWithError("cannot write a temporary file");
        if (fd >= 0) close(fd);
        unlink(name.c_str());
        break;
      }
      close(fd);
      if (keep)
        names.push_back(name);
      else
        unlink(name.c_str());
    }
    clock.Stop();
    state.PauseTiming();
    for (const auto& name : names) unlink(name.c_str());
    Settle();
    state.ResumeTiming();
  }
  clock.Report(state);
}

void BM_SequentialWriteKept(benchmark::State& state) { SequentialWrites(state, true); }
BENCHMARK(BM_SequentialWriteKept)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

void BM_SequentialWriteDeleted(benchmark::State& state) { SequentialWrites(state, false); }
BENCHMARK(BM_SequentialWriteDeleted)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(4);

}  // namespace

BENCHMARK_MAIN();
