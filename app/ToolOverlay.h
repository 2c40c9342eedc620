// TToolOverlay: a tool's live preview drawn over the main view. When a tool
// dialog opens it takes the part of the picture the view shows, at the size
// it is drawn there (device pixels), and shows changes on that small copy,
// so that dragging stays fluid on large pictures; the picture itself is not
// touched until the tool is applied.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>

#include "imaging/proc/histogram.h"

class TLumoraView;
class TLMBitmap;

class TToolOverlay : public QWidget {
 public:
  explicit TToolOverlay(TLumoraView* view);
  // Takes the shown part of the view's picture; the overlay stays hidden
  // until something is shown.
  void Begin();
  void End();
  bool Active() const { return !fBase.isNull(); }
  // The copy with red, green and blue mapped through 256-entry tables.
  void ShowTables(const std::array<const uint16_t*, 3>& tables);
  // Another picture of about the copy's size, centred where the view draws.
  void ShowBitmap(const TLMBitmap& b);
  // Another picture drawn where the view draws its own: at the view's zoom
  // and scroll position when it has the same size, else fitted into it.
  void ShowPicture(const TLMBitmap& b);
  // The copy as taken (for tools that change it another way).
  const QImage& Base() const { return fBase; }
  const QImage& Shown() const { return fShown; }
  // Counts of what the overlay shows.
  TLMHistogram Histogram() const;

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  void Place();
  TLumoraView* fView;
  QImage fBase, fShown;
  QImage fDisplayed;  // fShown in the screen's colours, when the view converts
  qint64 fDisplayedKey = 0;
  QRect fRect;  // where the copy is drawn, in view coordinates
};

// The shown part of a view's picture at the size it is drawn, in device
// pixels (24-bit, display attributes applied), and where it is drawn. With
// another picture: that one as ShowPicture draws it.
QImage LMShownPicture(TLumoraView* view, const TLMBitmap* other = nullptr,
                      QRect* drawnAt = nullptr);
