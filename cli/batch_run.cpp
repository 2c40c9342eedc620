#include "batch_run.h"

#include <chrono>
#include <filesystem>
#include <iomanip>
#include <ostream>

#include "batch_histogram.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"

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

const char* FormatName(TLMPixelFormat f) {
  static const char* names[] = {"lmNull", "lm1g",   "lm8p",    "lm8g",     "lm16g",  "lm24RGB",
                                "lm32f",  "lmCMYK", "lm48RGB", "lmCIELab", "lm32RGB"};
  return f < kLMPixelFormatCount ? names[f] : "?";
}

void PrintInfo(const std::string& name, TLMBitmap& bmp, TLumoraIO& io, std::ostream& out) {
  const TIOParams& p = io.Params();
  out << name << ": type " << p.FileType << ", " << bmp.Width() << " x " << bmp.Height() << ", "
      << FormatName(bmp.PixelFormat()) << ", " << p.BitsPerSample << " bits x " << p.SamplesPerPixel
      << " samples, " << p.DpiX << " x " << p.DpiY << " dpi";
  if (p.ImageCount > 1) out << ", " << p.ImageCount << " images";
  if (bmp.HasAlphaChannel(false)) out << ", alpha";
  out << "\n";
}

}  // namespace

std::string BatchOutputName(const TBatchOptions& o, const std::string& input) {
  if (!o.output.empty()) return o.output;
  std::filesystem::path p = std::filesystem::path(input).filename();
  if (!o.format.empty()) p.replace_extension("." + o.format);
  return (std::filesystem::path(o.outDir) / p).string();
}

void ApplyBatchWork(const TBatchOptions& o, TLumoraProc& proc, TLMBitmap&) {
  // Display attributes an operation sets (the channel offsets) are baked at
  // once: what follows, and the written file, see what a screen shows.
  // A preset runs its settings' chain, then its steps, as Apply does.
  if (o.ops.empty() || !o.preset.empty()) RunChain(proc, o.chain);
  for (const TBatchOp& op : o.ops) op.op->RunBaked(proc, op.Args());
}

int RunBatch(const TBatchOptions& o, std::ostream& out, std::ostream& err) {
  if (o.threads > 0) LMSetThreadCount(o.threads);
  int failures = 0;
  for (const std::string& in : o.inputs) {
    std::string stage = "cannot read";
    try {
      TLMBitmap bmp;
      TLumoraIO io(&bmp);
      TProgressBar bar(err, in);
      if (o.progress) io.OnProgress = [&](TLumoraIO*, int32_t per) { bar.Show(per); };
      if (!std::filesystem::is_regular_file(in)) {
        err << in << ": no such file\n";
        ++failures;
        continue;
      }
      if (!io.LoadFromFile(in) || io.Aborting() || bmp.IsEmpty()) {
        bar.Done();
        err << in << ": cannot read: not a picture of a known format, or damaged\n";
        ++failures;
        continue;
      }
      if (io.Params().DataIncomplete) {
        // The window shows what could be read; a batch must not pass a
        // damaged picture off as a result.
        bar.Done();
        err << in << ": cannot read: the file is truncated or damaged\n";
        ++failures;
        continue;
      }
      if (o.info) {
        bar.Done();
        PrintInfo(in, bmp, io, out);
        continue;
      }
      stage = "cannot process";
      auto proc = TLumoraProc::CreateFromBitmap(&bmp);
      proc->SetAutoUndo(false);
      if (o.progress) proc->OnProgress = [&](void*, int32_t per) { bar.Show(per); };
      const auto t0 = std::chrono::steady_clock::now();
      ApplyBatchWork(o, *proc, bmp);
      proc.reset();
      if (o.time) {
        const std::chrono::duration<double> t = std::chrono::steady_clock::now() - t0;
        out << in << ": processed in " << std::fixed << std::setprecision(6) << t.count() << " s\n";
      }
      if (o.histogram) PrintHistogramJSON(in, bmp, out);
      if (o.output.empty() && o.outDir.empty()) {
        bar.Done();
        continue;
      }

      stage = "cannot write";
      std::string target = BatchOutputName(o, in);
      if (o.quality > 0) io.Params().JPEG_Quality = o.quality;
      io.SaveToFile(target);
      bar.Done();
      if (io.Aborting()) {
        err << target << ": cannot write: the format is unknown or cannot hold this picture\n";
        ++failures;
      }
    } catch (const std::exception& e) {
      err << in << ": " << stage << ": " << e.what() << "\n";
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
