// Small controls the forms need where Qt's own differ: a coloured panel, a
// status bar of fixed-width panels, a group box that reports its mouse
// events, a toggle speed button, and caption/hint helpers.
#pragma once

#include <QGroupBox>
#include <QLabel>
#include <QToolButton>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

#include "platform/lmcolor.h"

class QMouseEvent;

// A plain panel painted in one colour (system colours resolved).
class TLMPanel : public QWidget {
 public:
  explicit TLMPanel(QWidget* parent = nullptr, TColor color = clBtnFace);
  TColor Color() const { return fColor; }
  void SetColor(TColor c);

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  TColor fColor;
};

// A status bar with panels of fixed widths; the last one takes the rest.
class TLMStatusBar : public QWidget {
 public:
  TLMStatusBar(QWidget* parent, std::vector<int> widths);
  int PanelCount() const { return static_cast<int>(fTexts.size()); }
  int PanelWidth(int i) const { return fWidths.at(i); }
  QString PanelText(int i) const { return fTexts.at(i); }
  void SetPanelText(int i, const QString& text);
  // A notice shown over the first two panels (their texts stay) until it
  // is replaced or cleared, or for ms milliseconds when ms > 0.
  void ShowMessage(const QString& text, int ms = 0);
  void ClearMessage() { ShowMessage(QString()); }
  QString Message() const { return fMessage; }
  // A short text kept at the right end of the bar, over the last panel's
  // free space (the zoom, for instance).
  void SetPermanentText(const QString& text);
  QString PermanentText() const { return fPermanent; }

 protected:
  void paintEvent(QPaintEvent* e) override;

 private:
  std::vector<int> fWidths;
  std::vector<QString> fTexts;
  QString fMessage;
  QString fPermanent;
  int fMessageSerial = 0;
};

// Mouse events of a control, for the form's handlers. A handler that is set
// takes the event (it does not reach the parent).
struct TLMMouseHandlers {
  std::function<void(QMouseEvent*)> OnMouseDown, OnMouseMove, OnMouseUp;
};

class TLMGroupBox : public QGroupBox, public TLMMouseHandlers {
 public:
  TLMGroupBox(const QString& title, QWidget* parent);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

// A toggle button: clicking flips Down; OnClick sees the new state.
class TLMSpeedButton : public QToolButton {
 public:
  TLMSpeedButton(const QString& caption, QWidget* parent);
  bool Down() const { return isChecked(); }
  // From code: no click event, as the original's Down property.
  void SetDown(bool v);
};

// Label caption with the label sized to its text (auto size).
void LMSetCaption(QLabel* label, const QString& text);
// Hint text; shown as a tool tip only when `shown`. A shortcut set with
// LMSetShortcutHint follows the hint in the tool tip.
void LMSetHint(QWidget* w, const QString& text, bool shown = true);
// The keys of a control's command, shown in its tool tip after the hint.
void LMSetShortcutHint(QWidget* w, const QString& keys);
QString LMHint(const QWidget* w);
