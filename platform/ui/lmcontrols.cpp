#include "platform/ui/lmcontrols.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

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

TLMStatusBar::TLMStatusBar(QWidget* parent, std::vector<int> widths)
    : QWidget(parent), fWidths(std::move(widths)), fTexts(fWidths.size()) {}

void TLMStatusBar::SetPanelText(int i, const QString& text) {
  if (fTexts.at(i) == text) return;
  fTexts.at(i) = text;
  update();
}

void TLMStatusBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), palette().color(QPalette::Window));
  QColor line = palette().color(QPalette::Mid);
  int x = 0;
  for (size_t i = 0; i < fTexts.size(); ++i) {
    bool last = i + 1 == fTexts.size();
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
}

TLMGroupBox::TLMGroupBox(const QString& title, QWidget* parent) : QGroupBox(title, parent) {}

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
  QSignalBlocker b(this);
  setChecked(v);
}

void LMSetCaption(QLabel* label, const QString& text) {
  label->setText(text);
  label->adjustSize();
}

void LMSetHint(QWidget* w, const QString& text, bool shown) {
  w->setProperty("lmHint", text);
  w->setToolTip(shown ? text : QString());
}

QString LMHint(const QWidget* w) { return w->property("lmHint").toString(); }
