// TCurvesDialog: tone curves for red, green and blue together (RGB) and for
// each of them, edited with the mouse on a 256 x 256 plot: a click adds a
// point (up to 16), dragging moves one between its neighbours, a right
// click (or dragging it off the plot) removes it. Changes are reported
// (OnChange) for the window's preview; the result is a list of table calls
// ("curves:X:Y;...,CHANNELS"), RGB first.
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "imaging/proc/levels_curves.h"

class QComboBox;

using TCurve = std::vector<TLMCurvePoint>;

// The plot and its points (0..255 on both axes, y upwards).
class TCurveEditor : public QWidget {
 public:
  explicit TCurveEditor(QWidget* parent);
  std::function<void()> OnChange;
  const TCurve& Points() const { return fPoints; }
  void SetPoints(const TCurve& p);
  // Plot coordinates of a curve value and back.
  QPointF ToWidget(double x, double y) const;
  QPointF ToCurve(QPointF p) const;

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;

 private:
  int PointAt(QPointF p) const;
  TCurve fPoints;
  int fDrag = -1;
};

class TCurvesDialog : public QDialog {
 public:
  enum TSet { csRGB, csRed, csGreen, csBlue };
  explicit TCurvesDialog(QWidget* parent);
  std::function<void()> OnChange;

  const TCurve& Curve(TSet s) const { return fCurves[s]; }
  void SetCurve(TSet s, const TCurve& c);
  void SelectSet(TSet s);
  TCurveEditor* Editor() const { return fEditor; }
  bool Identity() const;
  std::vector<std::string> Scripts() const;
  std::array<std::vector<uint16_t>, 3> Tables(int32_t M) const;

 private:
  std::array<TCurve, 4> fCurves;
  TSet fSet = csRGB;
  QComboBox* fChannel;
  TCurveEditor* fEditor;
};

// The straight curve from (0, 0) to (255, 255).
TCurve LMIdentityCurve();
