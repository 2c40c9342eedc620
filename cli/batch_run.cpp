#include "batch_run.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <sstream>
#include <thread>

#include "batch_color.h"
#include "batch_histogram.h"
#include "batch_info.h"
#include "batch_manifest.h"
#include "batch_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/upright.h"

// --quality reaches every lossy writer; --lossless makes WebP, JPEG 2000
// and JPEG XL lossless (a JPEG 2000 rate of 1 is lossless), with neither the
// writers keep what the read or their defaults gave.
void LMApplyWriteQuality(TIOParams& p, int quality, bool lossless) {
  if (quality > 0) {
    p.JPEG_Quality = p.TIFF_JPEGQuality = p.WEBP_Quality = p.HEIF_Quality = p.JXL_Quality = quality;
    p.J2000_Rate = quality / 100.0;
  }
  if (lossless) {
    p.WEBP_Lossless = p.JXL_Lossless = true;
    p.J2000_Rate = 1;
  } else if (quality > 0) {
    p.WEBP_Lossless = p.JXL_Lossless = false;  // a quality asks for the lossy coder
  }
}

void ApplyBatchWriteOptions(const TBatchOptions& o, TIOParams& p) {
  LMApplyWriteQuality(p, o.quality, o.lossless);
  if (o.strip) p.StripMetadata();
}

namespace {

// A one-line progress bar on standard error, redrawn only when it changes.
class TProgressBar {
 public:
  TProgressBar(std::ostream& err, std::string label) : fErr(err), fLabel(std::move(label)) {}
  void Show(int per) {
    if (per == fLast) return;
    fLast = per;
    int fill = per * 30 / 100;
    fErr << "\r" << fLabel << " [" << std::string(fill, '#') << std::string(30 - fill, ' ') << "] "
         << per << "%" << std::flush;
  }
  void Done() {
    if (fLast >= 0) fErr << "\n" << std::flush;
  }

 private:
  std::ostream& fErr;
  std::string fLabel;
  int fLast = -1;
};

// Why an input cannot be read at all, or empty when it is a file.
std::string InputProblem(const std::string& in) {
  std::error_code ec;
  const auto st = std::filesystem::status(in, ec);
  if (std::filesystem::is_regular_file(st)) return "";
  if (std::filesystem::is_directory(st)) return "is a folder";
  if (!std::filesystem::exists(st)) return "no such file";
  return "not a regular file";
}

}  // namespace

std::string BatchOutputName(const TBatchOptions& o, const std::string& input) {
  std::string output, error;
  BatchTarget(o, input, output, error);
  return output;
}

void ApplyBatchWork(const TBatchOptions& o, TLumoraProc& proc, TLMBitmap&) {
  // Display attributes an operation sets (the channel offsets) are baked at
  // once: what follows, and the written file, see what a screen shows.
  // A preset runs its settings' chain, then its steps, as Apply does.
  if (o.ops.empty() || !o.preset.empty()) RunChain(proc, o.chain);
  for (const TBatchOp& op : o.ops) op.op->RunBaked(proc, op.Args());
}

namespace {

// What one input gave: its manifest record and what it prints, kept until
// the inputs before it have printed theirs.
struct TItemResult {
  TManifestRecord record;
  std::string out, err;
  bool failed = false;
  bool ready = false;
};

std::string ReadStdin() { return {std::istreambuf_iterator<char>(std::cin), {}}; }

// Reads, runs the work and writes one input; liveErr, when given, gets the
// progress bar as it moves (one job at a time).
void ProcessItem(const TBatchOptions& o, const TBatchItem& item, std::ostream* liveErr,
                 std::ostream& stdoutBytes, std::mutex& stdoutLock, TItemResult& r) {
  const auto start = std::chrono::steady_clock::now();
  const std::string& in = item.input;
  r.record.input = in;
  r.record.output = item.output;
  std::ostringstream out, err;
  const auto finish = [&](const char* status) {
    r.record.status = status;
    r.record.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.out = out.str();
    r.err = err.str();
  };
  const auto fail = [&](const std::string& message) {
    err << message << "\n";
    if (o.info && o.json)
      PrintInfoErrorJSON(
          in, message.rfind(in + ": ", 0) == 0 ? message.substr(in.size() + 2) : message, out);
    r.record.error = message;
    r.failed = true;
    finish("failed");
  };
  if (o.skipExisting && item.output != "-" && !item.output.empty()) {
    std::error_code ec;
    if (std::filesystem::exists(item.output, ec)) return finish("skipped");
  }
  std::string stage = "cannot read";
  try {
    // Row-local work from JPEG to JPEG goes the banded way: the same bytes
    // with a few bands in memory, decoding, working and encoding at once.
    if (in != "-" && InputProblem(in).empty() && LMBatchCanStream(o, in, item.output)) {
      std::string error;
      const bool streamed = LMBatchStream(o, in, item.output, error);
      if (!streamed && !error.empty()) return fail(error);
      // Not streamed and no error: the picture goes the whole way below.
      if (streamed) {
        if (!o.manifest.empty() && !Sha256OfFile(item.output, r.record.sha256, r.record.bytes))
          return fail(item.output + ": cannot read back what was written");
        return finish("ok");
      }
    }
    TLMBitmap bmp;
    TLumoraIO io(&bmp);
    std::ostringstream quiet;
    TProgressBar bar(liveErr ? *liveErr : quiet, in);
    if (o.progress) io.OnProgress = [&](TLumoraIO*, int32_t per) { bar.Show(per); };
    io.Params().HeaderOnly = o.info;
    bool read;
    if (in == "-") {
      const std::string bytes = ReadStdin();
      TLMMemoryInStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
      read = io.LoadFromStream(stream);
    } else {
      if (const std::string problem = InputProblem(in); !problem.empty())
        return fail(in + ": " + problem);
      read = io.LoadFromFile(in);
    }
    if (!read || io.Aborting() || (!o.info && bmp.IsEmpty())) {
      bar.Done();
      const std::string& why = io.Params().ReadError;
      return fail(in + ": cannot read: " +
                  (why.empty() ? "not a picture of a known format, or damaged" : why));
    }
    if (io.Params().DataIncomplete) {
      // The window shows what could be read; a batch must not pass a
      // damaged picture off as a result.
      bar.Done();
      return fail(in + ": cannot read: the file is truncated or damaged");
    }
    if (o.info) {
      bar.Done();
      if (o.json)
        PrintInfoJSON(in, io.Params(), out);
      else
        PrintInfoText(in, io.Params(), out);
      return finish("ok");
    }
    // Upright unless asked to keep the stored pixels: the writers then
    // write orientation 1 (or, kept, the file's own tag).
    if (!o.keepOrientation) {
      if (!LMTurnUpright(bmp, io.Params().EXIF_Orientation))
        return fail(in + ": cannot read: not enough memory to turn the picture upright");
      LMMarkUpright(io.Params(), bmp.Width(), bmp.Height());
    }
    stage = "cannot process";
    if (o.toSRGB)
      if (const std::string why = BatchToSRGB(bmp, io.Params()); !why.empty())
        err << in << ": --to-srgb: " << why << "\n";
    auto proc = TLumoraProc::CreateFromBitmap(&bmp);
    proc->SetAutoUndo(false);
    if (o.progress) proc->OnProgress = [&](void*, int32_t per) { bar.Show(per); };
    const auto t0 = std::chrono::steady_clock::now();
    const auto deep = [](TLMPixelFormat f) { return f == lm48RGB || f == lm16g; };
    const bool wasDeep = deep(bmp.PixelFormat());
    ApplyBatchWork(o, *proc, bmp);
    proc.reset();
    // An operation without a 16-bit path works on an 8-bit copy: say so.
    if (wasDeep && !deep(bmp.PixelFormat()))
      err << in << ": note: reduced from 16 to 8 bits by an operation without a 16-bit path\n";
    if (o.time) {
      const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
      out << in << ": processed in " << std::fixed << std::setprecision(6) << t.count() << " s\n";
    }
    if (o.histogram) PrintHistogramJSON(in, bmp, out);
    if (item.output.empty()) {
      bar.Done();
      return finish("ok");
    }

    stage = "cannot write";
    const std::string& target = item.output;
    ApplyBatchWriteOptions(o, io.Params());
    if (target == "-") {
      const TIOFileType type = LMSaveTypeFromName("x." + o.format);
      if (type == ioHEIF) io.Params().HEIF_AVIF = o.format == "avif" || o.format == "avifs";
      TLMMemoryStream stream;
      const bool ok = io.SaveToStream(stream, type) && !io.Aborting() && stream.Ok();
      bar.Done();
      if (!ok) return fail("-: cannot write: the format cannot hold this picture");
      const std::vector<uint8_t> bytes = stream.TakeData();
      {
        std::lock_guard<std::mutex> lock(stdoutLock);
        stdoutBytes.write(reinterpret_cast<const char*>(bytes.data()),
                          static_cast<std::streamsize>(bytes.size()));
        stdoutBytes.flush();
      }
      r.record.bytes = bytes.size();
      r.record.sha256 = Sha256Of({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
      return finish("ok");
    }
    if (!o.outputTemplate.empty()) {
      // The template's folders are made as they are needed.
      const std::filesystem::path parent = std::filesystem::path(target).parent_path();
      std::error_code ec;
      if (!parent.empty()) std::filesystem::create_directories(parent, ec);
      if (ec) return fail(target + ": cannot write: cannot make its folder: " + ec.message());
    }
    io.SaveToFile(target);
    bar.Done();
    if (io.Aborting()) {
      const std::string& why = io.WriteError();
      return fail(target + ": cannot write: " +
                  (why.empty() ? "the format is unknown or cannot hold this picture" : why));
    }
    if (!o.manifest.empty() && !Sha256OfFile(target, r.record.sha256, r.record.bytes))
      return fail(target + ": cannot read back what was written");
    return finish("ok");
  } catch (const std::exception& e) {
    return fail(in + ": " + stage + ": " + e.what());
  }
}

int Cores() {
  const unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

// Bytes one decoded picture of the largest input takes (its header read),
// or 0 when it cannot be told.
uint64_t LargestPictureBytes(const std::vector<TBatchItem>& items) {
  std::string largest;
  uintmax_t size = 0;
  for (const TBatchItem& it : items) {
    std::error_code ec;
    const uintmax_t s = it.input == "-" ? 0 : std::filesystem::file_size(it.input, ec);
    if (!ec && s > size) size = s, largest = it.input;
  }
  if (largest.empty()) return 0;
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  io.Params().HeaderOnly = true;
  try {
    if (!io.LoadFromFile(largest)) return 0;
  } catch (const std::exception&) {
    return 0;
  }
  const uint64_t bytesPerPixel = io.Params().BitsPerSample > 8 ? 8 : 4;
  return static_cast<uint64_t>(std::max(0, io.Params().Width)) *
         static_cast<uint64_t>(std::max(0, io.Params().Height)) * bytesPerPixel;
}

}  // namespace

TBatchParallelism ChooseBatchParallelism(const TBatchOptions& o, size_t files, int cores,
                                         uint64_t pictureBytes, uint64_t memoryBytes) {
  TBatchParallelism p;
  cores = std::max(1, cores);
  if (o.jobs > 0) {
    p.jobs = o.jobs;
  } else if (o.progress) {
    p.jobs = 1;  // one progress bar at a time
  } else if (o.threads > 0) {
    p.jobs = std::max(1, cores / o.threads);
  } else {
    p.jobs = cores;
    // A picture in work takes about three times its decoded size (input,
    // result, the codec's rows): the jobs keep to half the memory.
    if (pictureBytes > 0 && memoryBytes > 0)
      p.jobs = static_cast<int>(std::clamp<uint64_t>(memoryBytes / 2 / (3 * pictureBytes), 1,
                                                     static_cast<uint64_t>(cores)));
  }
  p.jobs = static_cast<int>(std::clamp<size_t>(files, 1, static_cast<size_t>(p.jobs)));
  // The kernels' pool is shared: each job's calling thread works, and the
  // pool's cores - jobs workers help whichever picture is in a kernel.
  p.threads = o.threads > 0 ? o.threads : std::max(1, cores - p.jobs + 1);
  return p;
}

int RunBatch(const TBatchOptions& o, std::ostream& out, std::ostream& err) {
  std::vector<TBatchItem> items;
  std::string error;
  if (!PlanBatch(
          o, [](const char* name) { return std::getenv(name); }, items, error)) {
    err << "quillon-batch: " << error << "\n";
    return 2;
  }
  return RunBatchItems(o, items, out, err);
}

int RunBatchItems(const TBatchOptions& o, const std::vector<TBatchItem>& items, std::ostream& out,
                  std::ostream& err) {
  if (o.maxPixels >= 0) LMGlobalSettings().MaxPixels = o.maxPixels;
  if (!o.outDir.empty() && !o.info) {
    std::error_code ec;
    std::filesystem::create_directories(o.outDir, ec);
    if (ec) {
      err << "quillon-batch: " << o.outDir << ": cannot make the folder: " << ec.message() << "\n";
      return 1;
    }
  }
  std::ofstream manifestFile;
  std::ostream* manifest = nullptr;
  if (o.manifest == "-") {
    manifest = &out;
  } else if (!o.manifest.empty()) {
    manifestFile.open(o.manifest, std::ios::binary | std::ios::trunc);
    if (!manifestFile) {
      err << "quillon-batch: " << o.manifest << ": cannot write the manifest\n";
      return 2;
    }
    manifest = &manifestFile;
  }
  const long pages = sysconf(_SC_PHYS_PAGES), pageSize = sysconf(_SC_PAGE_SIZE);
  const uint64_t memory = pages > 0 && pageSize > 0
                              ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize)
                              : 0;
  const bool sized = o.jobs == 0 && o.threads == 0 && !o.progress && items.size() > 1;
  const TBatchParallelism par = ChooseBatchParallelism(
      o, items.size(), Cores(), sized ? LargestPictureBytes(items) : 0, memory);
  LMSetThreadCount(par.threads);

  std::vector<TItemResult> results(items.size());
  std::mutex lock, stdoutLock;
  size_t nextToPrint = 0;
  int failures = 0;
  std::atomic<size_t> next{0};
  // Results print in the order of the inputs, as soon as those before them
  // have printed.
  const auto publish = [&](size_t i) {
    std::lock_guard<std::mutex> guard(lock);
    results[i].ready = true;
    for (; nextToPrint < results.size() && results[nextToPrint].ready; ++nextToPrint) {
      TItemResult& r = results[nextToPrint];
      out << r.out;
      err << r.err;
      if (o.progress && par.jobs > 1)
        err << "[" << nextToPrint + 1 << "/" << results.size() << "] " << r.record.input << "\n";
      if (manifest) *manifest << ManifestLine(r.record) << "\n" << std::flush;
      failures += r.failed;
      r = TItemResult{};  // its texts are no longer needed
      r.ready = true;
    }
    out.flush();
    err.flush();
  };
  const auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      ProcessItem(o, items[i], par.jobs == 1 ? &err : nullptr, out, stdoutLock, results[i]);
      publish(i);
    }
  };
  std::vector<std::thread> pool;
  for (int j = 1; j < par.jobs; ++j) pool.emplace_back(work);
  work();
  for (std::thread& t : pool) t.join();
  return failures == 0 ? 0 : 1;
}
