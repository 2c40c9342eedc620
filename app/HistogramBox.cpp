// The histogram box: drawing the four channels and its drag.
#include "app/HistogramBox.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

namespace {
constexpr int kWidth = 276, kHeight = 150;
const QColor kChannelColour[kLMHistogramChannels] = {QColor(220, 40, 40), QColor(40, 170, 40),
                                                     QColor(50, 80, 230), QColor(90, 90, 90)};

double Share(const TLMHistogram& h, int bin) {
  if (h.Total == 0) return 0;
  uint64_t most = 0;
  for (int c = lmhRed; c <= lmhBlue; ++c) most = std::max(most, h.Bins[c][bin]);
  return static_cast<double>(most) / static_cast<double>(h.Total);
}
}  // namespace

THistogramBox::THistogramBox(QWidget* parent) : QGroupBox("Histogram", parent) {
  setObjectName("HistogramBox");
  resize(kWidth, kHeight);
  setAutoFillBackground(true);
  fLog = new QCheckBox("Log", this);
  fLog->setObjectName("HistogramLog");
  fLog->move(kWidth - 56, 0);
  connect(fLog, &QCheckBox::toggled, this, [this] { update(); });
  setCursor(Qt::SizeAllCursor);
  fLog->setCursor(Qt::ArrowCursor);
}

void THistogramBox::SetHistogram(const TLMHistogram& h) {
  fHistogram.Bits = h.Bits;
  fHistogram.Total = h.Total;
  fHistogram.Bins = h.Bins;  // the fine counts are not drawn
  ++fUpdates;
  update();
}

double THistogramBox::ClippedLow() const { return Share(fHistogram, 0); }
double THistogramBox::ClippedHigh() const { return Share(fHistogram, 255); }

QRect THistogramBox::PlotRect() const { return QRect(10, 20, 256, kHeight - 48); }

void THistogramBox::paintEvent(QPaintEvent* e) {
  QGroupBox::paintEvent(e);
  QPainter p(this);
  const QRect r = PlotRect();
  p.fillRect(r, QColor(250, 250, 250));
  p.setPen(QColor(200, 200, 200));
  p.drawRect(r.adjusted(0, 0, -1, -1));
  const bool log = LogScale();
  auto scaled = [log](uint64_t n) { return log ? std::log1p(static_cast<double>(n)) : double(n); };
  // One scale for the four curves; the end bins are left out of the peak so
  // that a clipped end does not flatten the rest (it is marked instead).
  double peak = 0;
  for (const auto& bins : fHistogram.Bins)
    for (int v = 1; v < 255; ++v) peak = std::max(peak, scaled(bins[v]));
  if (peak <= 0)
    for (const auto& bins : fHistogram.Bins)
      peak = std::max({peak, scaled(bins[0]), scaled(bins[255])});
  if (peak > 0) {
    p.setRenderHint(QPainter::Antialiasing);
    for (int c = 0; c < kLMHistogramChannels; ++c) {
      QPainterPath path;
      path.moveTo(r.left(), r.bottom());
      for (int v = 0; v < 256; ++v) {
        const double y = std::min(1.0, scaled(fHistogram.Bins[c][v]) / peak);
        path.lineTo(r.left() + v + 0.5, r.bottom() - y * (r.height() - 1));
      }
      path.lineTo(r.left() + 256, r.bottom());
      QColor fill = kChannelColour[c];
      fill.setAlpha(c == lmhLuminance ? 60 : 70);
      p.fillPath(path, fill);
      p.setPen(QPen(kChannelColour[c], 1));
      p.drawPath(path);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  // Clipping: a bar at each end as high as the share of clipped pixels
  // (at least a few pixels when any are), with the share written beside it.
  auto mark = [&](double share, int x, Qt::Alignment align) {
    if (share <= 0) return;
    const int h = std::max(4, static_cast<int>(std::lround(share * (r.height() - 1) * 4)));
    p.fillRect(QRect(x, r.bottom() - std::min(h, r.height()) + 1, 3, std::min(h, r.height())),
               QColor(255, 140, 0));
    p.setPen(Qt::black);
    p.drawText(QRect(r.left(), r.bottom() + 2, r.width(), 16), align,
               QString::number(share * 100, 'f', share < 0.001 ? 3 : 1) + " %");
  };
  p.setPen(Qt::black);
  mark(ClippedLow(), r.left(), Qt::AlignLeft);
  mark(ClippedHigh(), r.right() - 2, Qt::AlignRight | Qt::AlignVCenter);
}

void THistogramBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  fDragging = true;
  fOldPos = e->globalPosition().toPoint();
  grabMouse();
}

void THistogramBox::mouseMoveEvent(QMouseEvent* e) {
  if (!fDragging) return;
  const QPoint pos = e->globalPosition().toPoint();
  QPoint to = this->pos() + pos - fOldPos;
  // Kept inside the view, so that it can always be grabbed again.
  if (QWidget* v = parentWidget()) {
    to.setX(std::clamp(to.x(), 0, std::max(0, v->width() - width())));
    to.setY(std::clamp(to.y(), 0, std::max(0, v->height() - height())));
  }
  move(to);
  fOldPos = pos;
}

void THistogramBox::mouseReleaseEvent(QMouseEvent*) {
  if (!fDragging) return;
  fDragging = false;
  releaseMouse();
}
