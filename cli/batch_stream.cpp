// The banded path: a ring of bands between the decoder (the calling
// thread), the operations (a thread of their own, each band split over the
// kernel threads as usual) and the encoder (a third thread).
#include "cli/batch_stream.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <filesystem>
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

// Rows a band holds at least, and bands in the ring: enough for the three
// stages to work on different bands, few enough to stay small (a 96 MP
// picture's ring of row-local work is about 18 MB).
constexpr int32_t kMinBandRows = 128;
constexpr int32_t kBands = 4;
// The largest halo the ring serves (Blur(100) reaches 100 rows); more goes
// the whole-picture way.
constexpr int64_t kMaxHalo = 128;

// Rows of a band for work of `halo` rows: tall enough that the halo rows,
// which every step computes again for each of the two bands beside them,
// stay a small part of the work, and at least twice the halo, so that a row
// lies in the halo of one neighbour at most.
int32_t BandRowsFor(int32_t halo) {
  return std::clamp(16 * halo, kMinBandRows, std::max(1024, 2 * halo));
}

// The ring. Band k (rows k * B .. (k + 1) * B - 1) lives in slot k % kBands
// as its window: the band with `halo` rows above and below it (clipped to
// the picture), all worked together, of which the band's own rows are kept.
// The decoder writes each row into its band's window and copies the rows
// that a neighbouring window also holds into it; a slot is free again once
// the encoder has asked for a row past its band.
class TBandPipe final : public TLMRowSink {
 public:
  TBandPipe(const TIOParams& readerParams, int32_t halo)
      : fReaderParams(readerParams), fHalo(halo), fBandRows(BandRowsFor(halo)) {}

  // --- the decoder's side --------------------------------------------------
  bool Begin(int32_t width, int32_t height, TLMPixelFormat format) override {
    std::lock_guard<std::mutex> lock(fLock);
    if ((format != lm24RGB && format != lm48RGB) || width < 1 || height < 1) return false;
    fWidth = width;
    fHeight = height;
    fFormat = format;
    fStride = TLMBitmap::ComputeRowLength(width, LMBitsPerPixel(format), 32);
    for (auto& s : fSlots) s.assign(size_t(fStride) * size_t(fBandRows + 2 * fHalo), 0);
    // The writer starts from the parameters as the header left them.
    fWriterParams = fReaderParams;
    fWriterParams.RowSink = nullptr;
    fBegun = true;
    fChanged.notify_all();
    return true;
  }
  uint8_t* Row(int32_t y) override {
    std::unique_lock<std::mutex> lock(fLock);
    // A row in the next band's halo goes into its window too.
    const int32_t band = y / fBandRows;
    const bool both = y % fBandRows >= fBandRows - fHalo && (band + 1) * fBandRows < fHeight;
    const int32_t needs = both ? band + 1 : band;
    fChanged.wait(lock, [&] { return fFailed || needs < fReleased + kBands; });
    // After a failure the rows go nowhere: the scratch row takes them.
    if (fFailed || fDiscarding) {
      fDiscarding = true;
      fScratch.resize(size_t(fStride));
      return fScratch.data();
    }
    return Slot(band, y);
  }
  void Done(int32_t end) override {
    // The rows the neighbouring windows hold as well (only this thread
    // writes them, and their windows are not worked before fDecoded says so).
    for (; fCopied < end && !fDiscarding; ++fCopied) {
      const int32_t y = fCopied, band = y / fBandRows, at = y % fBandRows;
      const uint8_t* row = Slot(band, y);
      if (at < fHalo && band > 0) std::memcpy(Slot(band - 1, y), row, size_t(fStride));
      if (at >= fBandRows - fHalo && (band + 1) * fBandRows < fHeight)
        std::memcpy(Slot(band + 1, y), row, size_t(fStride));
    }
    std::lock_guard<std::mutex> lock(fLock);
    fDecoded = end;
    // Only the operations wait for decoded rows, and only for a whole
    // window: waking them for every row would cost two switches a row.
    if (fDecoded >= fAwaited) fChanged.notify_all();
  }
  // A codec takes this picture whole after all: the whole-picture path
  // must do it.
  void NotServed() override {
    std::lock_guard<std::mutex> lock(fLock);
    fNotServed = true;
  }
  bool WasNotServed() {
    std::lock_guard<std::mutex> lock(fLock);
    return fNotServed;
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
  TLMPixelFormat Format() const { return fFormat; }
  const uint8_t* SourceRow(int32_t y) {
    std::unique_lock<std::mutex> lock(fLock);
    // Rows before y are written: their bands go back to the decoder (who
    // waits for nothing else from here).
    if (y / fBandRows > fReleased) {
      fReleased = y / fBandRows;
      fChanged.notify_all();
    }
    fChanged.wait(lock, [&] { return fFailed || fProcessed > y; });
    return fFailed ? nullptr : Slot(y / fBandRows, y);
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
  // Waits until band k's window is decoded (the last band: until the
  // decoder has given its verdict); the window's first row and row count,
  // or false to stop.
  bool NextBand(int32_t k, uint8_t*& first, int32_t& rows) {
    std::unique_lock<std::mutex> lock(fLock);
    fChanged.wait(lock, [&] { return fBegun || fFailed; });
    if (fFailed) return false;
    const int32_t y0 = k * fBandRows;
    if (y0 >= fHeight) return false;
    const int32_t y1 = std::min(fHeight, y0 + fBandRows);
    const bool last = y1 == fHeight;
    const int32_t end = WindowEnd(k);
    fAwaited = end;
    fChanged.wait(lock, [&] {
      return fFailed || (last ? fFinished : fDecoded >= end) || (fFinished && fDecoded < end);
    });
    if (fFailed || fDecoded < end) {
      FailLocked(kReader);
      fChanged.notify_all();
      return false;
    }
    first = fSlots[size_t(k % kBands)].data();
    rows = end - WindowStart(k);
    return true;
  }
  void BandProcessed(int32_t k) {
    std::lock_guard<std::mutex> lock(fLock);
    fProcessed = std::min(fHeight, (k + 1) * fBandRows);
    fChanged.notify_all();
  }
  int64_t Stride() const { return fStride; }

 private:
  void FailLocked(TStage stage) {
    if (!fFailed) fFirst = stage;
    fFailed = true;
  }
  int32_t WindowStart(int32_t band) const { return std::max(0, band * fBandRows - fHalo); }
  int32_t WindowEnd(int32_t band) const {
    return int32_t(std::min<int64_t>(fHeight, int64_t(band + 1) * fBandRows + fHalo));
  }
  // Row y in band's window.
  uint8_t* Slot(int32_t band, int32_t y) {
    return fSlots[size_t(band % kBands)].data() + size_t(y - WindowStart(band)) * size_t(fStride);
  }

  const TIOParams& fReaderParams;
  const int32_t fHalo, fBandRows;
  TIOParams fWriterParams{TIOParams::NoInit{}};
  std::mutex fLock;
  std::condition_variable fChanged;
  std::vector<uint8_t> fSlots[kBands];
  std::vector<uint8_t> fScratch;
  int32_t fWidth = 0, fHeight = 0;
  TLMPixelFormat fFormat = lm24RGB;
  int64_t fStride = 0;
  int32_t fDecoded = 0, fProcessed = 0, fReleased = 0;
  int32_t fAwaited = 0;      // the decoded rows the operations wait for
  int32_t fCopied = 0;       // the decoder's: rows given to the neighbouring windows
  bool fDiscarding = false;  // the decoder's: rows go to the scratch row
  bool fBegun = false, fFinished = false, fFailed = false, fNotServed = false;
  TStage fFirst = kNone;
};

// The encoder's view of the pipe.
class TPipeSource final : public TLMRowSource {
 public:
  explicit TPipeSource(TBandPipe& p) : fPipe(p) {}
  int32_t Width() const override { return fPipe.Width(); }
  int32_t Height() const override { return fPipe.Height(); }
  TLMPixelFormat PixelFormat() const override { return fPipe.Format(); }
  const uint8_t* Row(int32_t y) override { return fPipe.SourceRow(y); }
  void NotServed() override { fPipe.NotServed(); }

 private:
  TBandPipe& fPipe;
};

// The rows above and below a band that the work's steps read, all steps
// together (each step's halo rows must have been worked by the steps before
// it, so a window wide enough for all of them leaves the band's rows exact);
// -1 when a step needs the whole picture or the halo is too large.
// Calls step(op, args) for each step of the work in the order ApplyBatchWork
// runs them; false as soon as one returns false.
template <class TStep>
bool EachStep(const TBatchOptions& o, TStep step) {
  if (o.ops.empty() || !o.preset.empty()) {
    for (const TChainStep& s : Chain())
      if (s.Selected(o.chain) && !step(*s.Op, s.Args(o.chain))) return false;
  }
  for (const TBatchOp& op : o.ops)
    if (!step(*op.op, op.Args())) return false;
  return true;
}

int32_t WorkHalo(const TBatchOptions& o) {
  int64_t halo = 0;
  const bool served = EachStep(o, [&](const TLMOperation& op, const TLMOpArgs& args) {
    if (op.RowLocal) return true;
    if (!op.HaloRows) return false;
    halo += op.HaloRows(args);
    return halo <= kMaxHalo;
  });
  return served ? int32_t(halo) : -1;
}

// The output's writer takes 24-bit rows as they come: a JPEG, a PNG, a
// TIFF, a PCX or DCX, or a pixmap of the colour kind (a .pgm or .pbm name
// asks for grey or bilevel).
bool StreamedOutput(const std::string& output) {
  const TIOFileType type = LMSaveTypeFromName(output);
  if (!LMStreamsRows(type)) return false;
  if (type == ioJPEG || type == ioPNG || type == ioTIFF || type == ioPCX || type == ioDCX)
    return true;
  std::string ext = std::filesystem::path(output).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  return type == ioPXM && ext != ".pgm" && ext != ".pbm";
}

}  // namespace

bool LMBatchCanStream(const TBatchOptions& o, const std::string& input, const std::string& output) {
  if (o.info || o.histogram || o.time || o.progress || o.toSRGB || !o.outputTemplate.empty() ||
      input == "-" || output.empty() || output == "-" || !StreamedOutput(output) ||
      LMIOSettings().EnableCMS || WorkHalo(o) < 0)
    return false;
  // The input by its content and header: read as 24-bit rows that need no
  // turning (or are kept as stored).
  TLMBitmap none;
  TLumoraIO io(&none);
  io.Params().HeaderOnly = true;
  if (!io.LoadFromFile(input)) return false;
  const TIOParams& p = io.Params();
  // A PNG in rows: not interlaced, without an alpha channel (a palette or
  // a one-bit file that needs the whole picture the reader finds itself).
  const bool pngRows = p.FileType == ioPNG && !p.PNG_Interlaced &&
                       (p.SamplesPerPixel == 1 || p.SamplesPerPixel == 3);
  // The PNG writer takes the layout read: colour rows go out as they come,
  // one sample a pixel (grey, palette) is quantized over the whole picture.
  const bool pngOut =
      !p.PNG_Interlaced && (p.SamplesPerPixel != 1 || LMIOSettings().AutoSetBitDepth);
  // A TIFF in rows: 8-bit or 16-bit RGB samples side by side (tiles the
  // reader finds itself).
  const bool tiffRows = p.FileType == ioTIFF && p.SamplesPerPixel == 3 &&
                        (p.BitsPerSample == 8 || p.BitsPerSample == 16) && p.TIFF_PlanarConf == 1 &&
                        p.TIFF_PhotometInterpret == ioTIFF_RGB;
  // A grey picture read stays grey through most work, and the TIFF writer
  // writes it grey: found only after the last row, so not tried.
  const TIOFileType out = LMSaveTypeFromName(output);
  const bool greyIn = p.SamplesPerPixel == 1 && p.ColorMap.empty();
  // 48-bit rows from a PNG or a TIFF to a PNG or a TIFF, which write them
  // at 16 bits, when every step works on them as they are (a step without a
  // 16-bit path works on an 8-bit copy: the whole way).
  const bool deep = p.HeaderPixelFormat == lm48RGB && (pngRows || tiffRows) &&
                    (out == ioPNG || out == ioTIFF) &&
                    EachStep(o, [](const TLMOperation& op, const TLMOpArgs&) {
                      return op.Formats.Empty() || op.Formats.Contains(lm48RGB);
                    });
  if (deep) return !p.PNG_Interlaced && (p.EXIF_Orientation <= 1 || o.keepOrientation);
  if ((out == ioPNG && !pngOut) || (out == ioTIFF && greyIn)) return false;
  // A PCX: 24-bit rows of RGB planes or of palette indices (four planes, and
  // so alpha, the reader finds itself).
  const bool pcxRows = p.FileType == ioPCX || p.FileType == ioDCX;
  return (p.FileType == ioJPEG || p.FileType == ioPXM || pngRows || tiffRows || pcxRows) &&
         LMStreamsRows(p.FileType) && p.HeaderPixelFormat == lm24RGB &&
         (p.EXIF_Orientation <= 1 || o.keepOrientation);
}

bool LMBatchStream(const TBatchOptions& o, const std::string& input, const std::string& output,
                   std::string& error) {
  TLMBitmap none;
  TLumoraIO reader(&none);
  TBandPipe pipe(reader.Params(), std::max(0, WorkHalo(o)));
  std::string workError;

  // The operations: window after window, as the whole-picture path runs
  // them on the picture (row-local steps give the same rows either way, and
  // steps with a halo the same rows inside the window's halo).
  std::thread work([&] {
    try {
      for (int32_t k = 0;; ++k) {
        uint8_t* first = nullptr;
        int32_t rows = 0;
        if (!pipe.NextBand(k, first, rows)) break;
        TLMBitmap band;
        if (!band.EncapsulateMemory(first, pipe.Width(), rows, pipe.Format(), lmboTOPLEFT) ||
            band.RowLen() != pipe.Stride())
          throw std::runtime_error("the rows cannot be reached");
        auto proc = TLumoraProc::CreateFromBitmap(&band);
        proc->SetAutoUndo(false);
        ApplyBatchWork(o, *proc, band);
        proc.reset();
        // Every step keeps the format (LMBatchCanStream asks for it), so the
        // band is still the window's memory.
        if (band.PixelFormat() != pipe.Format() || band.Scanline(0) != first)
          throw std::runtime_error("a step changed the picture's format");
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
      ApplyBatchWriteOptions(o, writer.Params());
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
    read = reader.LoadFromFile(input);
  } catch (...) {
    read = false;
  }
  const bool damaged = reader.Params().DataIncomplete;
  pipe.Finish(read && !reader.Aborting() && !damaged);
  work.join();
  encode.join();
  if (written) return true;
  if (pipe.WasNotServed()) {
    error.clear();
    return false;
  }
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
