/*
 * Small painted or adapted Qt widgets, and helpers for label captions and tooltips. The setters of
 * the panel and the status bar store a value and request a repaint only when it changed;
 * paintEvent then draws everything from the stored values. Hints live in dynamic properties of the
 * widget, from which the tooltip is rebuilt after each change, so hint and shortcut may be set in
 * either order.
 */
#include "platform/ui/lmcontrols.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>
#include <QTimer>

#include "platform/ui/lmsyscolors.h"

TLMPanel::TLMPanel(QWidget* parent, TColor color) : QWidget(parent), fColor(color) {}

void TLMPanel::SetColor(TColor c) {
  if (c == fColor) return;
  fColor = c;
  update();
}

void TLMPanel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), LMToQColor(fColor));
}

// The texts are sized from the member because the parameter has been moved from; this needs
// fWidths to be initialised before fTexts, which their declaration order decides.
TLMStatusBar::TLMStatusBar(QWidget* parent, std::vector<int> widths)
    : QWidget(parent), fWidths(std::move(widths)), fTexts(fWidths.size()) {}

void TLMStatusBar::SetPanelText(int i, const QString& text) {
  // at() throws std::out_of_range for an index without a panel.
  if (fTexts.at(i) == text) return;
  fTexts.at(i) = text;
  update();
}

void TLMStatusBar::ShowMessage(const QString& text, int ms) {
  // Each call takes a new serial, and a timer clears the notice only if its own is still current.
  // If A is shown for 3000 ms and B replaces it after 2000, A's timer finds a newer serial and
  // leaves B alone. Counting before the comparison below lets a repeated text restart its time.
  // With ms <= 0 the notice stays until the next call.
  int serial = ++fMessageSerial;
  if (ms > 0 && !text.isEmpty())
    QTimer::singleShot(ms, this, [this, serial] {
      if (serial == fMessageSerial) ShowMessage(QString());
    });
  if (fMessage == text) return;
  fMessage = text;
  update();
}

void TLMStatusBar::SetPermanentText(const QString& text) {
  if (fPermanent == text) return;
  fPermanent = text;
  update();
}

void TLMStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  QColor line = palette().color(QPalette::Mid);
  int x = 0;
  // The notice covers the first two panels.
  const size_t under = fMessage.isEmpty() ? 0 : std::min<size_t>(2, fTexts.size());
  if (under > 0) {
    int w = 0;
    for (size_t i = 0; i < under; ++i) w += fWidths[i];
    // When the notice covers all the panels there are, it takes the full width of the bar.
    QRect r(0, 0, under == fTexts.size() ? width() : w, height());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft,
               fontMetrics().elidedText(fMessage, Qt::ElideRight, r.width() - 6));
    x = r.width();
  }
  for (size_t i = under; i < fTexts.size(); ++i) {
    bool last = i + 1 == fTexts.size();
    // The last panel takes whatever is left instead of its own width: with widths 100, 80 and 50
    // in a bar 400 wide it gets 220.
    int w = last ? std::max(0, width() - x) : fWidths[i];
    QRect r(x, 0, w, height());
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(r.adjusted(3, 0, -3, 0), Qt::AlignVCenter | Qt::AlignLeft, fTexts[i]);
    if (!last) {
      p.setPen(line);
      p.drawLine(x + w - 1, 2, x + w - 1, height() - 3);
    }
    x += w;
  }
  // Drawn last, over the right end of whatever the panels show.
  if (!fPermanent.isEmpty()) {
    p.setPen(palette().color(QPalette::WindowText));
    p.drawText(rect().adjusted(3, 0, -6, 0), Qt::AlignVCenter | Qt::AlignRight, fPermanent);
  }
}

TLMGroupBox::TLMGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

// A handler that is set replaces the group box's own processing, here and in the two methods
// below; it does not run in addition to it.
void TLMGroupBox::mousePressEvent(QMouseEvent* e) {
  if (OnMouseDown)
    OnMouseDown(e);
  else
    QGroupBox::mousePressEvent(e);
}
void TLMGroupBox::mouseMoveEvent(QMouseEvent* e) {
  if (OnMouseMove)
    OnMouseMove(e);
  else
    QGroupBox::mouseMoveEvent(e);
}
void TLMGroupBox::mouseReleaseEvent(QMouseEvent* e) {
  if (OnMouseUp)
    OnMouseUp(e);
  else
    QGroupBox::mouseReleaseEvent(e);
}

TLMSpeedButton::TLMSpeedButton(const QString& caption, QWidget* parent) : QToolButton(parent) {
  setText(caption);
  setCheckable(true);
  setToolButtonStyle(Qt::ToolButtonTextOnly);
}

void TLMSpeedButton::SetDown(bool v) {
  // Keeps toggled from being emitted, so setting the state from code does not run the handlers
  // meant for the user's clicks.
  QSignalBlocker b(this);
  setChecked(v);
}

void LMSetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

namespace {
void ShowToolTip(QWidget* w) {
  if (!w->property("lmHintShown").toBool()) {
    w->setToolTip(QString());
    return;
  }
  QString hint = w->property("lmHint").toString();
  QString keys = w->property("lmKeys").toString();
  // A hint "Zoom" with keys "Z" gives "Zoom (Z)"; either one alone stands without brackets.
  if (keys.isEmpty())
    w->setToolTip(hint);
  else
    w->setToolTip(hint.isEmpty() ? keys : hint + " (" + keys + ")");
}
}  // namespace

void LMSetHint(QWidget* w, const QString& text, bool shown) {
  // Stored even when not shown, so LMHint still returns it.
  w->setProperty("lmHint", text);
  w->setProperty("lmHintShown", shown);
  ShowToolTip(w);
}

void LMSetShortcutHint(QWidget* w, const QString& keys) {
  w->setProperty("lmKeys", keys);
  // Only a flag that was never set becomes true; a hint explicitly switched off stays off.
  if (!w->property("lmHintShown").isValid()) w->setProperty("lmHintShown", true);
  ShowToolTip(w);
}

QString LMHint(const QWidget* w) { return w->property("lmHint").toString(); }
