// THistogramBox: the floating box over the main view that draws the red,
// green, blue and luminance histogram of what the view shows, on a linear
// or logarithmic scale, with the pixels clipped at black and at white marked
// at both ends. It is dragged by its frame like the preview box.
#pragma once

#include <QCheckBox>
#include <QGroupBox>
#include <QPoint>

#include "imaging/proc/histogram.h"

class THistogramBox : public QGroupBox {
 public:
  explicit THistogramBox(QWidget* parent);
  // The counts drawn from now on.
  void SetHistogram(const TLMHistogram& h);
  const TLMHistogram& Shown() const { return fHistogram; }
  // How many times new counts came in (tests follow the updates).
  int Updates() const { return fUpdates; }
  bool LogScale() const { return fLog->isChecked(); }
  void SetLogScale(bool on) { fLog->setChecked(on); }
  // Shares of the pixels at 0 and at 255 in any of red, green and blue, as
  // the clipping marks show them.
  double ClippedLow() const;
  double ClippedHigh() const;
  // The plot: the area the curves are drawn in.
  QRect PlotRect() const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  TLMHistogram fHistogram;
  QCheckBox* fLog;
  int fUpdates = 0;
  bool fDragging = false;
  QPoint fOldPos;
};
