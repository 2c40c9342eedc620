// Reading and writing a 24-megapixel 24-bit picture as BMP and PPM, next to
// a plain sequential read or write of the same bytes in 1 MiB pieces from or
// into memory (the floor any codec can reach through the same file system).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/bmp/bmp_private.h"
#include "imaging/io/formats/pxm/pxm_private.h"
#include "imaging/io/lumoraio.h"

namespace {

constexpr int kWidth = 6000;
constexpr int kHeight = 4000;

// The process id keeps simultaneous runs apart, and the tag keeps the benchmarks of one run apart.
// All files land in the same directory, so codec and plain runs meet the same file system.
std::string TempName(const char* what) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr ? dir : "/tmp") + "/quillon-bench-io-" +
         std::to_string(::getpid()) + "-" + what;
}

// Created on the first call and kept until the process ends. The first caller pays for filling it,
// which may happen inside a timed loop when no earlier benchmark has used it.
TLMBitmap& Picture() {
  static TLMBitmap* pic = [] {
    auto* b = new TLMBitmap(kWidth, kHeight, lm24RGB, 0);
    for (int y = 0; y < kHeight; ++y) {
      auto* row = reinterpret_cast<TRGB*>(b->Scanline(y));
      for (int x = 0; x < kWidth; ++x)
        row[x] = TRGB{uint8_t(x * 7 + y), uint8_t(x ^ y), uint8_t(y * 3 + (x >> 4))};
    }
    return b;
  }();
  return *pic;
}

// Opens the file by name, so callers must ask for the size before they unlink it.
int64_t FileSize(const std::string& name) {
  TLMFileInStream in(name);
  return in.Size();
}

// Writes `bytes` (the codec's file, held in memory) in 1 MiB pieces.
void PlainWrite(const std::string& name, const std::vector<uint8_t>& bytes) {
  // O_TRUNC makes each pass start from an empty file, even though the name is used again.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (size_t done = 0; done < bytes.size();) {
    // The last piece is shorter: 72,000,000 bytes make 68 full pieces of 1,048,576 and one of
    // 696,832.
    size_t n = std::min<size_t>(bytes.size() - done, 1 << 20);
    if (::write(fd, bytes.data() + done, n) != static_cast<ssize_t>(n)) break;
    done += n;
  }
  ::close(fd);
}

void PlainRead(const std::string& name, std::vector<uint8_t>& into) {
  int fd = ::open(name.c_str(), O_RDONLY);
  // When the caller passes the same vector again and the file has not changed size, this allocates
  // nothing, so only the first pass pays for new memory.
  into.resize(static_cast<size_t>(FileSize(name)));
  size_t done = 0;
  while (done < into.size()) {
    // A read may return less than asked. The loop then goes on from the new position, and the
    // limit keeps the last piece inside the vector.
    ssize_t r = ::read(fd, into.data() + done, std::min<size_t>(1 << 20, into.size() - done));
    if (r <= 0) break;
    done += static_cast<size_t>(r);
  }
  ::close(fd);
}

using TWrite = bool (*)(TLMOutStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);
using TRead = bool (*)(TLMInStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);

// Serves both as the timed work of BM_WriteCodec and as the way the other benchmarks get their
// input file. Parameters, progress and stream are new on each call, so no pass inherits state from
// the one before.
void CodecWrite(TWrite write, const std::string& name) {
  TIOParams params;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TLMFileOutStream out(name, false);
  write(out, Picture(), params, progress);
  out.Close();
}

void BM_WriteCodec(benchmark::State& state, TWrite write, const char* tag) {
  std::string name = TempName(tag);
  for (auto _ : state) CodecWrite(write, name);
  state.SetBytesProcessed(state.iterations() * FileSize(name));
  ::unlink(name.c_str());
}

void BM_WritePlain(benchmark::State& state, TWrite write, const char* tag) {
  std::string name = TempName(tag);
  CodecWrite(write, name);
  std::vector<uint8_t> bytes;
  // The codec's own output is read back, so the plain write stores exactly the same bytes and the
  // two times can be compared.
  PlainRead(name, bytes);
  for (auto _ : state) PlainWrite(name, bytes);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  ::unlink(name.c_str());
}

// The writer is needed only to produce the input file; the timed part is the reader.
void BM_ReadCodec(benchmark::State& state, TWrite write, TRead read, const char* tag) {
  std::string name = TempName(tag);
  CodecWrite(write, name);
  // One bitmap receives every pass, so later passes load into an object that already holds a
  // picture of this size.
  TLMBitmap target;
  for (auto _ : state) {
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, {});
    TLMFileInStream in(name);
    if (!read(in, target, params, progress)) state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * FileSize(name));
  ::unlink(name.c_str());
}

void BM_ReadPlain(benchmark::State& state, TWrite write, const char* tag) {
  std::string name = TempName(tag);
  CodecWrite(write, name);
  // Kept outside the loop so that PlainRead can reuse its storage.
  std::vector<uint8_t> buf;
  for (auto _ : state) {
    PlainRead(name, buf);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * FileSize(name));
  ::unlink(name.c_str());
}

// The whole save of TLumoraIO: temporary file, forced to disk, renamed.
void BM_SaveToFileBMP(benchmark::State& state) {
  std::string name = TempName("save.bmp");
  // io works on the shared picture through a pointer; each pass saves over the same name.
  TLumoraIO io(&Picture());
  for (auto _ : state) io.SaveToFile(name);
  state.SetBytesProcessed(state.iterations() * FileSize(name));
  ::unlink(name.c_str());
}

void BM_SavePlainSynced(benchmark::State& state) {
  std::string name = TempName("plainsync.bmp");
  CodecWrite(LMWriteBMP, name);
  std::vector<uint8_t> bytes;
  PlainRead(name, bytes);
  for (auto _ : state) {
    PlainWrite(name, bytes);
    // PlainWrite has already closed its descriptor. fsync works on the file, so a newly opened
    // descriptor also forces out the data written through the earlier one. This matches the forced
    // write in BM_SaveToFileBMP, without the temporary file and the rename.
    int fd = ::open(name.c_str(), O_WRONLY);
    ::fsync(fd);
    ::close(fd);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
  ::unlink(name.c_str());
}

}  // namespace

// The second argument becomes part of the benchmark's name and the rest are passed on to the
// function. Each registration has its own tag, so none finds a file left by another.
BENCHMARK_CAPTURE(BM_WritePlain, bmp, LMWriteBMP, "plain.bmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteCodec, bmp, LMWriteBMP, "codec.bmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPlain, bmp, LMWriteBMP, "rplain.bmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadCodec, bmp, LMWriteBMP, LMReadBMP, "rcodec.bmp")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WritePlain, ppm, LMWritePXM, "plain.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_WriteCodec, ppm, LMWritePXM, "codec.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadPlain, ppm, LMWritePXM, "rplain.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_ReadCodec, ppm, LMWritePXM, LMReadPXM, "rcodec.ppm")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_SavePlainSynced)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SaveToFileBMP)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
