// The tool preview over the main view.
#include "app/ToolOverlay.h"

#include <QPainter>
#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmsyscolors.h"

namespace {
// The clamp is done in 64 bits before the cast, so a huge zoom ends at 2^30 instead of overflowing
// int and a negative product becomes 0. 4000 pixels at 25 % give 1000.
int Zoomed(int32_t n, double zoom) {
  return static_cast<int>(std::clamp<int64_t>(RoundToInt64(n * zoom / 100.0), 0, int64_t(1) << 30));
}

TLMRowTable Rows(QImage& img) {
  return TLMRowTable(img.bits(), img.width(), img.height(), img.bytesPerLine());
}
}  // namespace

// Zoomed sizes here are in device pixels, client sizes in logical ones, and dpr converts between
// them. Every early return gives a null image and leaves drawnAt unwritten.
QImage LMShownPicture(TLumoraView* v, const TLMBitmap* other, QRect* drawnAt) {
  const TLMBitmap* own = v->LMBitmap();
  const TLMBitmap* b = other ? other : own;
  const int cw = v->ClientWidth(), ch = v->ClientHeight();
  const double dpr = v->Dpr();
  double zx = v->ZoomX(), zy = v->ZoomY();
  int viewX = v->ViewX(), viewY = v->ViewY();
  if (b->IsEmpty()) return QImage();
  // A 4000 by 3000 picture in an 800 by 600 view at ratio 1 gets min(100, 20, 20) = 20 %, so it
  // fills the view exactly.
  if (b->Width() != own->Width() || b->Height() != own->Height()) {
    // Another size: fitted into the view, not above 100 %.
    zx = zy = std::min({100.0, cw * dpr * 100.0 / b->Width(), ch * dpr * 100.0 / b->Height()});
    viewX = viewY = 0;
  }
  const int zw = Zoomed(b->Width(), zx), zh = Zoomed(b->Height(), zy);
  int ex = std::min(RoundToInt(zw / dpr), cw), ey = std::min(RoundToInt(zh / dpr), ch);
  if (ex <= 0 || ey <= 0) return QImage();
  // The same sampling as the view's own drawing (imaging/view/lumoraview.cpp).
  const int vx = RoundToInt(viewX * dpr), vy = RoundToInt(viewY * dpr);
  // Rounding to logical pixels and back can pass the picture's end: 1000 device pixels at ratio
  // 1.5 become 667, then 1000.5. The limit is what remains of the zoomed picture after scrolling,
  // and at least one pixel.
  ex = std::max(1, std::min(RoundToInt(ex * dpr), zw - vx));
  ey = std::max(1, std::min(RoundToInt(ey * dpr), zh - vy));
  QImage out(ex, ey, QImage::Format_BGR888);
  out.fill(Qt::white);
  TLMBitmap target;
  // The target writes straight into the image's memory, so both must agree on the row length,
  // padded to 32 bits.
  if (!target.EncapsulateMemory(out.bits(), ex, ey, lm24RGB, lmboTOPLEFT) ||
      out.bytesPerLine() != TLMBitmap::ComputeRowLength(ex, 24, 32))
    return QImage();
  // The whole picture is placed at its zoomed size, shifted by the scroll position, and only the
  // part that falls on the target is kept.
  b->RenderToTLMBitmapEx(&target, -vx, -vy, zw, zh, 0, 0, b->Width(), b->Height(),
                         b->AlphaChannelOpt() != nullptr, 1.0, nullptr);
  out.setDevicePixelRatio(dpr);
  if (drawnAt) {
    const QSize size(RoundToInt(ex / dpr), RoundToInt(ey / dpr));
    const QPoint o =
        b == own ? v->PictureOrigin() : QPoint((cw - size.width()) / 2, (ch - size.height()) / 2);
    *drawnAt = QRect(QPoint(std::max(0, o.x()), std::max(0, o.y())), size);
  }
  return out;
}

void TToolOverlay::Place() {
  // Over the picture's area, under the boxes that float over the view.
  setGeometry(0, 0, fView->ClientWidth(), fView->ClientHeight());
  show();
  lower();
  update();
}

TToolOverlay::TToolOverlay(TLumoraView* view) : QWidget(view), fView(view) {
  setObjectName("ToolOverlay");
  setAttribute(Qt::WA_TransparentForMouseEvents);
  hide();
}

void TToolOverlay::Begin() {
  fBase = LMShownPicture(fView, nullptr, &fRect);
  fShown = QImage();
}

// The base is replaced too, so a later ShowTables works on this picture.
void TToolOverlay::ShowPicture(const TLMBitmap& b) {
  fBase = LMShownPicture(fView, &b, &fRect);
  fShown = fBase;
  Place();
}

void TToolOverlay::End() {
  fBase = fShown = QImage();
  hide();
}

// Each call starts again from the untouched base, so the tables of successive slider moves don't
// add up.
void TToolOverlay::ShowTables(const std::array<const uint16_t*, 3>& tables) {
  if (fBase.isNull()) return;
  if (fShown.size() != fBase.size() || fShown.format() != fBase.format()) fShown = fBase.copy();
  // After ShowPicture both images share their pixels; scanLine detaches the shown one first, which
  // keeps the base intact.
  for (int y = 0; y < fBase.height(); ++y)
    std::memcpy(fShown.scanLine(y), fBase.constScanLine(y), static_cast<size_t>(fBase.width()) * 3);
  const TLMRowTable rows = Rows(fShown);
  LMApplyChannelTables(rows.View(), lm24RGB, 0, 0, fShown.width(), fShown.height(), tables);
  fShown.setDevicePixelRatio(fBase.devicePixelRatio());
  Place();
}

// Rendered pixel for pixel; the base stays as it was, and its pixel ratio is taken over so both
// are drawn at the same scale.
void TToolOverlay::ShowBitmap(const TLMBitmap& b) {
  if (fBase.isNull() || b.IsEmpty()) return;
  QImage img(b.Width(), b.Height(), QImage::Format_BGR888);
  TLMBitmap target;
  if (!target.EncapsulateMemory(img.bits(), b.Width(), b.Height(), lm24RGB, lmboTOPLEFT)) return;
  b.RenderToTLMBitmapEx(&target, 0, 0, b.Width(), b.Height(), 0, 0, b.Width(), b.Height());
  img.setDevicePixelRatio(fBase.devicePixelRatio());
  fShown = img;
  Place();
}

// Asking the local image for writable bits detaches it, so the members stay unchanged. It must
// outlive the row table, which points into it.
TLMHistogram TToolOverlay::Histogram() const {
  QImage img = fShown.isNull() ? fBase : fShown;
  if (img.isNull()) return {};
  const TLMRowTable rows = Rows(img);
  return LMHistogram(rows.View(), lm24RGB, 0, 0, img.width(), img.height());
}

void TToolOverlay::paintEvent(QPaintEvent*) {
  if (fShown.isNull()) return;
  QPainter p(this);
  const double dpr = fShown.devicePixelRatio();
  const QSizeF size(fShown.width() / dpr, fShown.height() / dpr);
  // Centred on where the copy was taken (a straightened copy is smaller).
  const QPointF c = QRectF(fRect).center();
  // The view's own picture may be larger than what is drawn over it.
  p.fillRect(rect(), LMToQColor(fView->Background()));
  // The copy holds the picture's colours; it is drawn in the screen's, as
  // the view draws the picture.
  const QImage* shown = &fShown;
  if (fView->DrawsConverted()) {
    // The cache key changes whenever the shown image is modified, so the colours are converted
    // once per change and not on every repaint.
    if (fDisplayedKey != fShown.cacheKey()) {
      fDisplayed = fShown.copy();
      fDisplayed.setDevicePixelRatio(dpr);
      fView->ToDisplayColors(fDisplayed);
      fDisplayedKey = fShown.cacheKey();
    }
    shown = &fDisplayed;
  }
  // With fRect 800 by 600 at 0,0 the centre is 400,300, and a copy of 600 by 400 starts at
  // 100,100.
  p.drawImage(QPointF(c.x() - size.width() / 2, c.y() - size.height() / 2), *shown);
}
