// Internal to imaging/proc: the frame helper, row maps and progress relay
// the thin TLumoraProc methods wrap around their kernels.
#pragma once

#include <algorithm>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"

// Rows of a bitmap held through GetRow until the map goes away: every row of
// the picture, or the rows of a rectangle of pixels (3 bytes each unless
// told otherwise).
class TLMRowMap {
 public:
  // Every row of bmp.
  explicit TLMRowMap(const TLMBitmap* bmp) : fBitmap(bmp) {
    const int32_t h = bmp->IsEmpty() ? 0 : bmp->Height();
    fWidth = bmp->Width();
    fWanted = bmp->Height();
    Map(0, h, 0);
  }
  // The rectangle (exclusive right/bottom, clipped to the picture), each row
  // pointing at its x1 pixel.
  TLMRowMap(TLMBitmap* bmp, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
            int32_t bytesPerPixel = 3)
      : fBitmap(bmp) {
    x1 = std::max(x1, 0);
    y1 = std::max(y1, 0);
    x2 = std::min(x2, bmp->Width());
    y2 = std::min(y2, bmp->Height());
    fWidth = std::max(0, x2 - x1);
    const int32_t h = fWidth > 0 ? std::max(0, y2 - y1) : 0;
    fWanted = h;
    Map(y1, h, static_cast<int64_t>(x1) * bytesPerPixel);
  }
  ~TLMRowMap() {
    for (size_t i = 0; i < fRows.size(); ++i) fBitmap->FreeRow(fFirst + static_cast<int32_t>(i));
  }
  TLMRowMap(const TLMRowMap&) = delete;
  TLMRowMap& operator=(const TLMRowMap&) = delete;

  uint8_t* const* Rows() const { return fRows.data(); }
  int32_t Width() const { return fWidth; }
  int32_t Height() const { return static_cast<int32_t>(fRows.size()); }
  // Every wanted row could be reached: a kernel that needs the whole area
  // would give a different picture from a part of it.
  bool Complete() const { return static_cast<int64_t>(fRows.size()) == fWanted; }
  TLMImageView View() const { return TLMImageView{fWidth, Height(), fRows.data()}; }

 private:
  void Map(int32_t first, int32_t count, int64_t offset) {
    fFirst = first;
    fRows.reserve(count > 0 ? count : 0);
    for (int32_t y = first; y < first + count; ++y) {
      uint8_t* p = const_cast<uint8_t*>(fBitmap->GetRow(y));
      if (!p) break;  // storage that cannot be mapped: work on what we have
      fRows.push_back(p + offset);
    }
  }

  const TLMBitmap* fBitmap;
  std::vector<uint8_t*> fRows;
  int32_t fWidth = 0;
  int32_t fFirst = 0;
  int64_t fWanted = 0;
};

// Reports the percentage of every finished unit in unit order, so the
// values reach OnProgress exactly as a row-by-row pass would give them. A
// throwing handler stops the reports; its exception is raised again once the
// kernel has returned (the kernel's threads must not be left running).
class TLMUnitProgress {
 public:
  TLMUnitProgress(TLumoraProc* proc, std::function<int32_t(int64_t unit)> value)
      : fProc(proc), fValue(std::move(value)) {}
  TLMUnitProgress(const TLMUnitProgress&) = delete;
  TLMUnitProgress& operator=(const TLMUnitProgress&) = delete;
  TLMUnitsDone Callback() {
    return [this](int64_t done) {
      if (fError) return;
      try {
        for (; fNext < done; ++fNext) fProc->ReportProgress(fValue(fNext), fLast);
      } catch (...) {
        fError = std::current_exception();
      }
    };
  }
  void RethrowIfFailed() const {
    if (fError) std::rethrow_exception(fError);
  }

 private:
  TLumoraProc* fProc;
  std::function<int32_t(int64_t)> fValue;
  int32_t fLast = -1;
  int64_t fNext = 0;
  std::exception_ptr fError;
};

// What an operation's work sees inside the processor frame: the picture
// handed out (the selection's cut-out or the whole picture), in one of the
// operation's formats and not empty, and the working rectangle (exclusive
// right/bottom).
class TLMFrame {
 public:
  TLMFrame(TLumoraProc& proc, TLMBitmap* bitmap, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
      : Proc(proc), Bitmap(bitmap), x1(x1), y1(y1), x2(x2), y2(y2) {}
  TLMFrame(const TLMFrame&) = delete;
  TLMFrame& operator=(const TLMFrame&) = delete;

  // The kernel's finished-unit callback: reports percent(unit) for every
  // finished unit (one relay per frame; later calls return the same one).
  // A handler's exception is raised again once the work has returned.
  TLMUnitsDone Progress(std::function<int32_t(int64_t unit)> percent) {
    if (!fProgress) fProgress.emplace(&Proc, std::move(percent));
    return fProgress->Callback();
  }
  void RethrowIfFailed() const {
    if (fProgress) fProgress->RethrowIfFailed();
  }

  TLumoraProc& Proc;
  TLMBitmap* const Bitmap;
  int32_t x1, y1, x2, y2;

 private:
  std::optional<TLMUnitProgress> fProgress;
};

// The frame every pixel operation runs in: BeginImageProcessing with op's
// formats, caption and undo number; check (if any) once the frame has begun;
// work when the handed-out picture holds pixels in one of op's formats (any
// format when op takes every one); EndImageProcessing; FinishWork. An
// exception from check or work leaves the frame unfinished.
void LMRunInFrame(TLumoraProc& proc, const TLMOperation& op,
                  const std::function<void(TLMFrame&)>& work,
                  const std::function<void()>& check = {});
