// The banded path: a ring of bands between the decoder (the calling
// thread), the operations (a thread of their own, each band split over the
// kernel threads as usual) and the encoder (a third thread).
#include "cli/batch_stream.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "cli/batch_options.h"
#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lmrowpipe.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"

namespace {

// Rows a band holds, and bands in the ring: enough for the three stages to
// work on different bands, few enough to stay small (a 96 MP picture's
// ring is about 18 MB).
constexpr int32_t kBandRows = 128;
constexpr int32_t kBands = 4;

// The ring. Row y lives in band y / kBandRows, in slot band % kBands; a slot
// is free again once the encoder has asked for a row past its band.
class TBandPipe final : public TLMRowSink {
 public:
  explicit TBandPipe(const TIOParams& readerParams) : fReaderParams(readerParams) {}

  // --- the decoder's side --------------------------------------------------
  bool Begin(int32_t width, int32_t height, TLMPixelFormat format) override {
    std::lock_guard<std::mutex> lock(fLock);
    if (format != lm24RGB || width < 1 || height < 1) return false;
    fWidth = width;
    fHeight = height;
    fStride = TLMBitmap::ComputeRowLength(width, 24, 32);
    for (auto& s : fSlots) s.assign(size_t(fStride) * kBandRows, 0);
    // The writer starts from the parameters as the header left them.
    fWriterParams = fReaderParams;
    fWriterParams.RowSink = nullptr;
    fBegun = true;
    fChanged.notify_all();
    return true;
  }
  uint8_t* Row(int32_t y) override {
    std::unique_lock<std::mutex> lock(fLock);
    const int32_t band = y / kBandRows;
    fChanged.wait(lock, [&] { return fFailed || band < fReleased + kBands; });
    // After a failure the rows go nowhere: the scratch row takes them.
    if (fFailed) {
      fScratch.resize(size_t(fStride));
      return fScratch.data();
    }
    return Slot(y);
  }
  void Done(int32_t end) override {
    std::lock_guard<std::mutex> lock(fLock);
    fDecoded = end;
    fChanged.notify_all();
  }
  // The decoder has returned; `ok`: the whole picture was read, undamaged.
  void Finish(bool ok) {
    std::lock_guard<std::mutex> lock(fLock);
    fFinished = true;
    if (!ok) FailLocked(kReader);
    fChanged.notify_all();
  }

  // --- the encoder's side --------------------------------------------------
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return fHeight; }
  const uint8_t* SourceRow(int32_t y) {
    std::unique_lock<std::mutex> lock(fLock);
    // Rows before y are written: their bands go back to the decoder.
    fReleased = std::max(fReleased, y / kBandRows);
    fChanged.notify_all();
    fChanged.wait(lock, [&] { return fFailed || fProcessed > y; });
    return fFailed ? nullptr : Slot(y);
  }
  // Waits for Begin; false when the read failed before it.
  bool WaitBegun(TIOParams& params) {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fBegun || fFailed; });
    if (!fBegun) return false;
    params = fWriterParams;
    return true;
  }
  // Which stage failed first: the others then fail because of it.
  enum TStage { kNone, kReader, kWork, kWriter };
  void Fail(TStage stage) {
    std::lock_guard<std::mutex> lock(fLock);
    FailLocked(stage);
    fChanged.notify_all();
  }
  TStage FirstFailure() {
    std::lock_guard<std::mutex> lock(fLock);
    return fFirst;
  }
  bool Failed() {
    std::lock_guard<std::mutex> lock(fLock);
    return fFailed;
  }

  // --- the operations' side ------------------------------------------------
  // Waits until band k is decoded (the last band: until the decoder has
  // given its verdict); its first row and row count, or false to stop.
  bool NextBand(int32_t k, uint8_t*& first, int32_t& rows) {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fBegun || fFailed; });
    if (fFailed) return false;
    const int32_t y0 = k * kBandRows, y1 = std::min(fHeight, y0 + kBandRows);
    if (y0 >= fHeight) return false;
    const bool last = y1 == fHeight;
    fChanged.wait(lock, [&] {
      return fFailed || (last ? fFinished : fDecoded >= y1) || (fFinished && fDecoded < y1);
    });
    if (fFailed || fDecoded < y1) {
      FailLocked(kReader);
      fChanged.notify_all();
      return false;
    }
    first = Slot(y0);
    rows = y1 - y0;
    return true;
  }
  void BandProcessed(int32_t k) {
    std::lock_guard<std::mutex> lock(fLock);
    fProcessed = std::min(fHeight, (k + 1) * kBandRows);
    fChanged.notify_all();
  }
  int64_t Stride() const { return fStride; }

 private:
  void FailLocked(TStage stage) {
    if (!fFailed) fFirst = stage;
    fFailed = true;
  }
  uint8_t* Slot(int32_t y) {
    const int32_t band = y / kBandRows;
    return fSlots[size_t(band % kBands)].data() + size_t(y % kBandRows) * size_t(fStride);
  }

  const TIOParams& fReaderParams;
  TIOParams fWriterParams{TIOParams::NoInit{}};
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<uint8_t> fSlots[kBands];
  std::vector<uint8_t> fScratch;
  int32_t fWidth = 0, fHeight = 0;
  int64_t fStride = 0;
  int32_t fDecoded = 0, fProcessed = 0, fReleased = 0;
  bool fBegun = false, fFinished = false, fFailed = false;
  TStage fFirst = kNone;
};

// The encoder's view of the pipe.
class TPipeSource final : public TLMRowSource {
 public:
  explicit TPipeSource(TBandPipe& p) : fPipe(p) {}
  int32_t Width() const override { return fPipe.Width(); }
  int32_t Height() const override { return fPipe.Height(); }
  TLMPixelFormat PixelFormat() const override { return lm24RGB; }
  const uint8_t* Row(int32_t y) override { return fPipe.SourceRow(y); }

 private:
  TBandPipe& fPipe;
};

bool AllRowLocal(const TBatchOptions& o) {
  if (o.ops.empty() || !o.preset.empty()) {
    for (const TChainStep& s : Chain())
      if (s.Selected(o.chain) && !s.Op->RowLocal) return false;
  }
  for (const TBatchOp& op : o.ops)
    if (!op.op->RowLocal) return false;
  return true;
}

}  // namespace

bool LMBatchCanStream(const TBatchOptions& o, const std::string& input, const std::string& output) {
  if (o.info || o.histogram || o.time || o.progress || o.toSRGB || !o.outputTemplate.empty() ||
      input == "-" || output.empty() || output == "-" || LMSaveTypeFromName(output) != ioJPEG ||
      !LMStreamsRows(ioJPEG) || LMIOSettings().EnableCMS || !AllRowLocal(o))
    return false;
  // The input by its content and header: a JPEG read as 24-bit rows that
  // need no turning (or are kept as stored).
  TLMBitmap none;
  TLumoraIO io(&none);
  io.Params().HeaderOnly = true;
  if (!io.LoadFromFile(input)) return false;
  const TIOParams& p = io.Params();
  return p.FileType == ioJPEG && p.HeaderPixelFormat == lm24RGB &&
         (p.EXIF_Orientation <= 1 || o.keepOrientation);
}

bool LMBatchStream(const TBatchOptions& o, const std::string& input, const std::string& output,
                   std::string& error) {
  TLMBitmap none;
  TLumoraIO reader(&none);
  TBandPipe pipe(reader.Params());
  std::string workError;

  // The operations: band after band, as the whole-picture path runs them
  // on the picture (row-local steps give the same rows either way).
  std::thread work([&] {
    try {
      for (int32_t k = 0;; ++k) {
        uint8_t* first = nullptr;
        int32_t rows = 0;
        if (!pipe.NextBand(k, first, rows)) break;
        TLMBitmap band;
        if (!band.EncapsulateMemory(first, pipe.Width(), rows, lm24RGB, lmboTOPLEFT) ||
            band.RowLen() != pipe.Stride())
          throw std::runtime_error("the rows cannot be reached");
        auto proc = TLumoraProc::CreateFromBitmap(&band);
        proc->SetAutoUndo(false);
        ApplyBatchWork(o, *proc, band);
        proc.reset();
        pipe.BandProcessed(k);
      }
    } catch (const std::exception& e) {
      workError = e.what();
      pipe.Fail(TBandPipe::kWork);
    } catch (...) {
      workError = "unknown error";
      pipe.Fail(TBandPipe::kWork);
    }
  });

  // The encoder: into a temporary file beside the output, renamed over it
  // only when every row came.
  bool written = false, writeThrew = false;
  std::string writeError;
  std::thread encode([&] {
    try {
      TLMBitmap empty;
      TLumoraIO writer(&empty);
      if (!pipe.WaitBegun(writer.Params())) return;
      LMApplyWriteQuality(writer.Params(), o.quality, o.lossless);
      TPipeSource source(pipe);
      writer.Params().RowSource = &source;
      writer.SaveToFile(output);
      written = !writer.Aborting();
      if (!written) writeError = writer.WriteError();
    } catch (const std::exception& e) {
      writeError = e.what();
      writeThrew = true;
    }
    if (!written) pipe.Fail(TBandPipe::kWriter);
  });

  bool read = false;
  try {
    // A failed encoder stops the read at the next row.
    reader.OnProgress = [&pipe](TLumoraIO* io, int32_t) {
      if (pipe.Failed()) io->SetAborting(true);
    };
    reader.Params().RowSink = &pipe;
    read = reader.LoadFromFile(input, ioJPEG);
  } catch (...) {
    read = false;
  }
  const bool damaged = reader.Params().DataIncomplete;
  pipe.Finish(read && !reader.Aborting() && !damaged);
  work.join();
  encode.join();
  if (written) return true;
  // Worded as the whole-picture path words the stage that failed first.
  const TBandPipe::TStage first = pipe.FirstFailure();
  if (first == TBandPipe::kWork) {
    error = input + ": cannot process: " + workError;
  } else if (first == TBandPipe::kWriter && writeThrew) {
    error = input + ": cannot write: " + writeError;
  } else if (first == TBandPipe::kWriter) {
    error = output + ": cannot write: " +
            (writeError.empty() ? "the format is unknown or cannot hold this picture" : writeError);
  } else if (!read || reader.Aborting()) {
    const std::string& why = reader.Params().ReadError;
    error = input +
            ": cannot read: " + (why.empty() ? "not a picture of a known format, or damaged" : why);
  } else {
    error = input + ": cannot read: the file is truncated or damaged";
  }
  return false;
}
