// The crop rubber band.
#include "app/CropTool.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/view/lumoraview.h"

namespace {
// Lets the user pick a crop rectangle on a widget laid over the view. The band lives in picture
// pixels in fBand, and painting and hit tests derive widget positions from it afresh through the
// view's zoom and origin. A press picks a handle and stores the starting band, each move rebuilds
// the band from that start, and Constrain then fits it to the picture and the preset. Begin has to
// run before the band is used, and the view must hold a bitmap by then. Apply closes the tool and
// hands out the rounded, clipped band.
constexpr double kHandle = 7;  // handle size in widget pixels
// Handles: corners 0 top-left, 1 top-right, 2 bottom-right, 3 bottom-left;
// edges 4 top, 5 right, 6 bottom, 7 left.
QPointF HandlePoint(const QRectF& r, int i) {
  switch (i) {
    case 0: return r.topLeft();
    case 1: return r.topRight();
    case 2: return r.bottomRight();
    case 3: return r.bottomLeft();
    case 4: return {r.center().x(), r.top()};
    case 5: return {r.right(), r.center().y()};
    case 6: return {r.center().x(), r.bottom()};
    default: return {r.left(), r.center().y()};
  }
}
}  // namespace

TCropTool::TCropTool(TLumoraView* view) : QWidget(view), fView(view) {
  setObjectName("CropTool");
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  // A ratio of 0 leaves the shape free. -1 and -2 are markers that Ratio() resolves against the
  // bitmap of the moment, so those two presets follow the picture. The combo box is filled in this
  // order, so its index is also the index into fAspects.
  fAspects = {{"Free", 0},        {"Original", -1},  {"Original portrait", -2}, {"1:1", 1},
              {"4:3", 4.0 / 3},   {"3:4", 3.0 / 4},  {"3:2", 3.0 / 2},          {"2:3", 2.0 / 3},
              {"16:9", 16.0 / 9}, {"9:16", 9.0 / 16}};
  fBar = new QWidget(this);
  fBar->setObjectName("CropBar");
  fBar->setAutoFillBackground(true);
  auto* lay = new QHBoxLayout(fBar);
  lay->setContentsMargins(6, 4, 6, 4);
  fAspectBox = new QComboBox(fBar);
  fAspectBox->setObjectName("CropAspect");
  for (const TAspect& a : fAspects) fAspectBox->addItem(QString::fromStdString(a.Name));
  auto* crop = new QPushButton("Crop", fBar);
  crop->setObjectName("CropApply");
  auto* cancel = new QPushButton("Cancel", fBar);
  cancel->setObjectName("CropCancel");
  // The bar's controls take no focus: Enter and Escape stay the band's.
  for (QWidget* w : {static_cast<QWidget*>(fAspectBox), static_cast<QWidget*>(crop),
                     static_cast<QWidget*>(cancel)})
    w->setFocusPolicy(Qt::NoFocus);
  lay->addWidget(fAspectBox);
  lay->addWidget(crop);
  lay->addWidget(cancel);
  fBar->adjustSize();
  // Connected after the items are added: the first addItem moves the index from -1 to 0, which
  // would otherwise run SetAspect, and with it read the bitmap, inside the constructor.
  connect(fAspectBox, &QComboBox::currentIndexChanged, this, [this](int i) { SetAspect(i); });
  connect(crop, &QPushButton::clicked, this, [this] { Apply(); });
  connect(cancel, &QPushButton::clicked, this, [this] { Leave(); });
  view->installEventFilter(this);
  // Visibility doubles as the active flag: Active(), Leave, Apply and the resize filter all go by
  // isVisible().
  hide();
}

// Only watches the view: the base class result is passed on, so the view still handles its own
// resize.
bool TCropTool::eventFilter(QObject* o, QEvent* e) {
  // The band covers the view whatever its size.
  if (o == fView && e->type() == QEvent::Resize && isVisible()) setGeometry(fView->rect());
  return QWidget::eventFilter(o, e);
}

void TCropTool::Begin() {
  const TLMBitmap* b = fView->LMBitmap();
  // Reset before SetAspect below, which centres the new shape on this band. With the free preset
  // the whole picture stays selected. fAspect itself is kept from the last use.
  fBand = QRectF(0, 0, b->Width(), b->Height());
  fDrag = -1;
  setGeometry(fView->rect());
  fBar->move(8, 8);
  show();
  raise();
  setFocus(Qt::OtherFocusReason);
  SetAspect(fAspect);
}

void TCropTool::Leave() {
  // Makes a second call harmless, so OnLeave runs once for each time the tool is shown.
  if (!isVisible()) return;
  hide();
  fView->setFocus(Qt::OtherFocusReason);
  if (OnLeave) OnLeave();
}

void TCropTool::Apply() {
  if (!isVisible()) return;
  // Taken before the tool closes, and OnApply runs last, so a callback that replaces the picture
  // finds the tool already inactive. An empty band closes the tool without a callback.
  const QRect band = Band();
  hide();
  fView->setFocus(Qt::OtherFocusReason);
  if (OnApply && !band.isEmpty()) OnApply(band);
}

// Width over height, or 0 for a free shape. For a 4000 x 3000 picture -1 gives 1.333 and -2 gives
// 0.75.
double TCropTool::Ratio() const {
  const double r = fAspects[static_cast<size_t>(fAspect)].Ratio;
  const TLMBitmap* b = fView->LMBitmap();
  if (r == -1) return double(b->Width()) / b->Height();
  if (r == -2) return double(b->Height()) / b->Width();
  return r;
}

void TCropTool::SetAspect(int index) {
  fAspect = std::clamp(index, 0, static_cast<int>(fAspects.size()) - 1);
  if (fAspectBox->currentIndex() != fAspect) {
    // setCurrentIndex would emit currentIndexChanged and enter SetAspect a second time.
    QSignalBlocker quiet(fAspectBox);
    fAspectBox->setCurrentIndex(fAspect);
  }
  const double r = Ratio();
  if (r > 0) {
    // The largest band of that shape inside the picture, centred on the band.
    const TLMBitmap* b = fView->LMBitmap();
    // Tries the full width first, then falls back to the full height. For 1:1 on 4000 x 3000, h
    // starts at 4000, which is too tall, so h becomes 3000 and w 3000.
    double w = b->Width(), h = w / r;
    if (h > b->Height()) {
      h = b->Height();
      w = h * r;
    }
    w = std::max(1.0, std::round(w));
    h = std::max(1.0, std::round(h));
    QPointF c = fBand.center();
    double x = std::clamp(c.x() - w / 2, 0.0, b->Width() - w);
    double y = std::clamp(c.y() - h / 2, 0.0, b->Height() - h);
    fBand = QRectF(std::round(x), std::round(y), w, h);
  }
  update();
}

// Position and size are rounded separately, so the sum can pass the edge by a pixel, and the
// intersection cuts it off. In a picture 100 wide, left 0.5 and width 99.5 round to 1 and 100, and
// the result is 99 wide.
QRect TCropTool::Band() const {
  const TLMBitmap* b = fView->LMBitmap();
  QRect r(static_cast<int>(std::lround(fBand.left())), static_cast<int>(std::lround(fBand.top())),
          static_cast<int>(std::lround(fBand.width())),
          static_cast<int>(std::lround(fBand.height())));
  return r.intersected(QRect(0, 0, b->Width(), b->Height()));
}

// Takes the rectangle as it is, without the preset's shape or the picture's limits; Band() clips
// it when read.
void TCropTool::SetBand(const QRect& r) {
  fBand = QRectF(r);
  update();
}

// Widget pixels per picture pixel. The zoom is a percentage in device pixels, hence the division
// by Dpr: 200 % at a Dpr of 2 gives 1.
double TCropTool::Scale() const { return fView->ZoomX() / 100.0 / fView->Dpr(); }

QPointF TCropTool::ToWidget(QPointF p) const {
  return QPointF(fView->PictureOrigin()) + p * Scale();
}

QPointF TCropTool::ToPicture(QPointF w) const {
  return (w - QPointF(fView->PictureOrigin())) / Scale();
}

QRectF TCropTool::WidgetBand() const {
  return QRectF(ToWidget(fBand.topLeft()), ToWidget(fBand.bottomRight()));
}

// Corners come first in the numbering, so they win over edges where a small band makes the handles
// overlap. The hit area reaches kHandle to each side, twice as wide as the drawn square.
int TCropTool::HandleAt(QPointF p) const {
  const QRectF r = WidgetBand();
  for (int i = 0; i < 8; ++i)
    if (std::abs(HandlePoint(r, i).x() - p.x()) <= kHandle &&
        std::abs(HandlePoint(r, i).y() - p.y()) <= kHandle)
      return i;
  return r.contains(p) ? 8 : -1;
}

void TCropTool::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF band = WidgetBand();
  QPainterPath outside;
  outside.addRect(QRectF(rect()));
  QPainterPath inside;
  inside.addRect(band);
  p.fillPath(outside.subtracted(inside), QColor(0, 0, 0, 130));
  p.setPen(QPen(Qt::white, 1, Qt::DashLine));
  p.drawRect(band);
  // Thirds, as a guide for the composition.
  p.setPen(QPen(QColor(255, 255, 255, 90), 1));
  for (int i = 1; i < 3; ++i) {
    const double x = band.left() + band.width() * i / 3, y = band.top() + band.height() * i / 3;
    p.drawLine(QPointF(x, band.top()), QPointF(x, band.bottom()));
    p.drawLine(QPointF(band.left(), y), QPointF(band.right(), y));
  }
  p.setPen(Qt::black);
  p.setBrush(Qt::white);
  for (int i = 0; i < 8; ++i) {
    const QPointF h = HandlePoint(band, i);
    p.drawRect(QRectF(h.x() - kHandle / 2, h.y() - kHandle / 2, kHandle, kHandle));
  }
  // The label shows the rounded and clipped size, the same one Apply delivers, not the raw fBand.
  const QRect b = Band();
  p.setPen(Qt::white);
  p.drawText(QPointF(band.left() + 4, band.bottom() - 6),
             QString("%1 x %2").arg(b.width()).arg(b.height()));
}

void TCropTool::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::LeftButton) return;
  fDrag = HandleAt(e->position());
  fDragStart = ToPicture(e->position());
  fBandAtStart = fBand;
  if (fDrag < 0) {
    // A new band from here: its bottom-right corner follows the mouse.
    fBand = QRectF(fDragStart, QSizeF(0, 0));
    // The moves build on fBandAtStart, so the empty band must be stored there too.
    fBandAtStart = fBand;
    fDrag = 2;
  }
}

void TCropTool::mouseMoveEvent(QMouseEvent* e) {
  if (fDrag < 0) {
    const int h = HandleAt(e->position());
    // Indexed by the result of HandleAt, so the order follows the handle numbers, with 8 (inside)
    // last.
    static const Qt::CursorShape shapes[] = {
        Qt::SizeFDiagCursor, Qt::SizeBDiagCursor, Qt::SizeFDiagCursor,
        Qt::SizeBDiagCursor, Qt::SizeVerCursor,   Qt::SizeHorCursor,
        Qt::SizeVerCursor,   Qt::SizeHorCursor,   Qt::SizeAllCursor};
    setCursor(h < 0 ? Qt::CrossCursor : shapes[h]);
    return;
  }
  const QPointF d = ToPicture(e->position()) - fDragStart;
  // The whole offset is applied to the starting band, not the last step to the current one. A band
  // stopped at the picture's edge therefore recovers when the mouse comes back.
  QRectF r = fBandAtStart;
  switch (fDrag) {
    case 0: r.setTopLeft(r.topLeft() + d); break;
    case 1: r.setTopRight(r.topRight() + d); break;
    case 2: r.setBottomRight(r.bottomRight() + d); break;
    case 3: r.setBottomLeft(r.bottomLeft() + d); break;
    case 4: r.setTop(r.top() + d.y()); break;
    case 5: r.setRight(r.right() + d.x()); break;
    case 6: r.setBottom(r.bottom() + d.y()); break;
    case 7: r.setLeft(r.left() + d.x()); break;
    default: r.translate(d); break;
  }
  // A handle pulled past the opposite side gives a negative size. With left 10 and right 50,
  // moving the left by 60 gives 70 to 50, which becomes 50 to 70.
  fBand = r.normalized();
  Constrain(fDrag);
  update();
}

void TCropTool::mouseReleaseEvent(QMouseEvent*) { fDrag = -1; }

void TCropTool::Constrain(int handle) {
  const TLMBitmap* b = fView->LMBitmap();
  const QRectF all(0, 0, b->Width(), b->Height());
  if (handle == 8) {
    // Moved whole: kept inside without changing its size.
    QRectF r = fBand;
    // The inner max keeps the clamp's upper bound from falling below 0 when the band is wider than
    // the picture.
    r.moveLeft(std::clamp(r.left(), 0.0, std::max(0.0, all.width() - r.width())));
    r.moveTop(std::clamp(r.top(), 0.0, std::max(0.0, all.height() - r.height())));
    fBand = r;
    return;
  }
  QRectF r = fBand.intersected(all);
  const double ratio = Ratio();
  if (ratio > 0 && r.width() > 0 && r.height() > 0) {
    // The shape is kept: the side the mouse moves less follows the other,
    // shrinking where the picture ends.
    const bool byWidth =
        handle == 5 || handle == 7 || (handle < 4 && r.width() / r.height() > ratio);
    double w = byWidth ? r.width() : r.height() * ratio;
    double h = w / ratio;
    // The corner opposite the dragged one, which stays put while the shape is corrected.
    QPointF anchor = handle == 0   ? r.bottomRight()
                     : handle == 1 ? r.bottomLeft()
                     : handle == 3 ? r.topRight()
                                   : r.topLeft();
    QRectF c;
    if (handle >= 4) {
      // Edges: the other side grows about the centre.
      const QPointF m = r.center();
      c = QRectF(m.x() - w / 2, m.y() - h / 2, w, h);
      if (handle == 4) c.moveBottom(r.bottom());
      if (handle == 6) c.moveTop(r.top());
      if (handle == 5) c.moveLeft(r.left());
      if (handle == 7) c.moveRight(r.right());
    } else {
      // Negative sizes make the rectangle grow left or up from the anchor; normalized() then turns
      // it the right way round.
      c = QRectF(anchor,
                 QSizeF(handle == 0 || handle == 3 ? -w : w, handle == 0 || handle == 1 ? -h : h))
              .normalized();
    }
    if (!all.contains(c)) {
      const QRectF in = c.intersected(all);
      // One factor for both sides keeps the ratio. A 300 x 300 band of which 300 x 200 fits gives
      // min(1, 0.667) and becomes 200 x 200.
      const double s = std::min(in.width() / c.width(), in.height() / c.height());
      const QSizeF size(c.width() * s, c.height() * s);
      c = handle < 4
              ? QRectF(anchor, QSizeF(handle == 0 || handle == 3 ? -size.width() : size.width(),
                                      handle == 0 || handle == 1 ? -size.height() : size.height()))
                    .normalized()
              : QRectF(in.topLeft(), size);
    }
    r = c;
  }
  fBand = r;
}

bool TCropTool::event(QEvent* e) {
  // Enter and Escape are the tool's while it is shown, before any shortcut.
  if (e->type() == QEvent::ShortcutOverride) {
    const int k = static_cast<QKeyEvent*>(e)->key();
    if (k == Qt::Key_Escape || k == Qt::Key_Return || k == Qt::Key_Enter) {
      // An accepted override makes Qt deliver the key as an ordinary press, which reaches
      // keyPressEvent, instead of firing a shortcut.
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

void TCropTool::keyPressEvent(QKeyEvent* e) {
  switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: Apply(); break;
    case Qt::Key_Escape: Leave(); break;
    default: QWidget::keyPressEvent(e);
  }
}
