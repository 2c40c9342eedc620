/*
 * A Qt widget that shows a bitmap zoomed, scrolled and blended over a background. Its state is a
 * zoom in percent per axis and a view offset in logical control pixels, from which the geometry
 * helpers derive sizes, limits and the picture's place. Mouse, wheel and property changes end in
 * Update, which refits, lays out and clamps, or in SetViewXY, which just scrolls. Both schedule a
 * repaint, and paintEvent calls RenderCache when the cached image no longer matches. The scroll
 * bar flags must be settled before client sizes and offset limits are used, because those depend
 * on them.
 */
#include "imaging/view/lumoraview.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcolormanage.h"
#include "imaging/view/lmzoom.h"
#include "platform/ui/lmsyscolors.h"

namespace {
// Zoomed sizes are kept well inside int so that offsets cannot overflow.
constexpr int64_t kMaxZoomedSize = int64_t(1) << 30;
// Rows per rendering call (the renderer splits no further below this).
constexpr int kStripRows = 8;

int ZoomedSize(int32_t n, double zoom) {
  // Rounded in 64 bits and clamped before narrowing to int. The result may be 0 for a tiny zoom,
  // which painting treats as nothing to draw.
  int64_t v = RoundToInt64(n * zoom / 100.0);
  return static_cast<int>(std::clamp<int64_t>(v, 0, kMaxZoomedSize));
}
}  // namespace

TLumoraView::TLumoraView(QWidget* parent) : QWidget(parent) {
  // A 1 x 1 white picture stands in until one is assigned, so fBitmap is never null here; Fit and
  // Stretch ignore pictures under 2 pixels.
  fBitmap = std::make_unique<TLMBitmap>(1, 1, lm24RGB, static_cast<double>(clWhite));
  fBitmap->SetOwner(this);
  fHBar = new QScrollBar(Qt::Horizontal, this);
  fVBar = new QScrollBar(Qt::Vertical, this);
  fHBar->hide();
  fVBar->hide();
  connect(fHBar, &QScrollBar::valueChanged, this, [this](int v) {
    if (!fSyncingBars) SetViewX(v);
  });
  connect(fVBar, &QScrollBar::valueChanged, this, [this](int v) {
    if (!fSyncingBars) SetViewY(v);
  });
  // Qt no longer erases the widget before painting, so paintEvent has to cover the whole area
  // itself.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setMouseTracking(true);
  setFocusPolicy(Qt::ClickFocus);
}

TLumoraView::~TLumoraView() {
  // The workers refer to the picture; they go first.
  fProc.reset();
  fIO.reset();
  fBitmap->SetOwner(nullptr);
}

TLMBitmap* TLumoraView::Bitmap() {
  // Not a plain getter: the flag records that the picture was handed out here.
  fLegacyBitmap = true;
  return fBitmap.get();
}

// --- geometry -------------------------------------------------------------------

// Zoom 100 % is one picture pixel per device pixel: at a device-pixel ratio
// above 1 the picture takes fewer (logical) control pixels.
double TLumoraView::Dpr() const { return std::max(1.0, devicePixelRatioF()); }
// Logical control pixels per picture pixel: zoom 200 at a device-pixel ratio of 2 gives 1.
double TLumoraView::ScaleX() const { return fZoomX / 100.0 / Dpr(); }
double TLumoraView::ScaleY() const { return fZoomY / 100.0 / Dpr(); }

int TLumoraView::ZoomedWidth() const { return ZoomedSize(fBitmap->Width(), fZoomX / Dpr()); }
int TLumoraView::ZoomedHeight() const { return ZoomedSize(fBitmap->Height(), fZoomY / Dpr()); }

int TLumoraView::ClientWidth() const {
  return std::max(0, width() - (fVBarOn ? fVBar->sizeHint().width() : 0));
}
int TLumoraView::ClientHeight() const {
  return std::max(0, height() - (fHBarOn ? fHBar->sizeHint().height() : 0));
}

int TLumoraView::MaxViewX() const { return std::max(0, ZoomedWidth() - ClientWidth()); }
int TLumoraView::MaxViewY() const { return std::max(0, ZoomedHeight() - ClientHeight()); }

// Where the picture's top left corner falls in the control. A 600 pixel wide picture centred in
// 800 starts at 100; one 2000 wide scrolled by 300 starts at -300.
QPoint TLumoraView::PictureOrigin() const {
  int cw = ClientWidth(), ch = ClientHeight();
  int ex = std::min(ZoomedWidth(), cw), ey = std::min(ZoomedHeight(), ch);
  int ox = (ex < cw && fCenter) ? (cw - ex) / 2 : 0;
  int oy = (ey < ch && fCenter) ? (ch - ey) / 2 : 0;
  return QPoint(ox - fViewX, oy - fViewY);
}

void TLumoraView::LayoutScrollBars() {
  bool h = false, v = false;
  if (fScrollBars) {
    int zw = ZoomedWidth(), zh = ZoomedHeight();
    int sbw = fVBar->sizeHint().width(), sbh = fHBar->sizeHint().height();
    // Each bar takes room from the other axis, hence two passes. With 16 pixel bars, an 800 x 600
    // control and a 790 x 900 picture, the first pass finds only the vertical bar; the second sees
    // 790 > 784 and adds the horizontal one.
    for (int i = 0; i < 2; ++i) {
      h = zw > width() - (v ? sbw : 0);
      v = zh > height() - (h ? sbh : 0);
    }
  }
  fHBarOn = h;
  fVBarOn = v;
  int sbw = fVBar->sizeHint().width(), sbh = fHBar->sizeHint().height();
  if (h) fHBar->setGeometry(0, height() - sbh, width() - (v ? sbw : 0), sbh);
  if (v) fVBar->setGeometry(width() - sbw, 0, sbw, height() - (h ? sbh : 0));
  fHBar->setVisible(h);
  fVBar->setVisible(v);
}

void TLumoraView::ClampView() {
  fViewX = std::clamp(fViewX, 0, MaxViewX());
  fViewY = std::clamp(fViewY, 0, MaxViewY());
}

void TLumoraView::SyncScrollBars() {
  // Setting range and value makes the bars emit valueChanged. The flag keeps the constructor's
  // handlers from feeding half-updated values back into the view.
  fSyncingBars = true;
  fHBar->setRange(0, MaxViewX());
  fHBar->setPageStep(std::max(1, ClientWidth()));
  fHBar->setValue(fViewX);
  fVBar->setRange(0, MaxViewY());
  fVBar->setPageStep(std::max(1, ClientHeight()));
  fVBar->setValue(fViewY);
  fSyncingBars = false;
}

void TLumoraView::Invalidate() { QWidget::update(); }

// --- zoom -----------------------------------------------------------------------

void TLumoraView::ApplyZoom(double zx, double zy) {
  // Keeps the picture point at the centre of the client area in place. At scale 1, 800 wide and
  // scrolled by 300, that point is 700; at scale 2 the new offset is 1400 - 400 = 1000. The point
  // must be taken before the zoom changes.
  int cw = ClientWidth(), ch = ClientHeight();
  QPoint o = PictureOrigin();
  double px = (cw / 2 - o.x()) / ScaleX();
  double py = (ch / 2 - o.y()) / ScaleY();
  fZoomX = zx;
  fZoomY = zy;
  LayoutScrollBars();
  // Read again because the new zoom may have shown or hidden a bar.
  cw = ClientWidth();
  ch = ClientHeight();
  fViewX = RoundToInt(px * ScaleX()) - cw / 2;
  fViewY = RoundToInt(py * ScaleY()) - ch / 2;
  ClampView();
  if (OnZoomChange) OnZoomChange(this);
}

void TLumoraView::ChangeZoom(double zx, double zy) {
  // Written as a negation so that NaN is refused along with zero and negative zooms.
  if (!(zx > 0) || !(zy > 0)) return;
  if (zx == fZoomX && zy == fZoomY) return;
  // Set before Update runs; otherwise AutoFit would replace the chosen zoom at once.
  fFitSuspended = true;
  ApplyZoom(zx, zy);
  Update();
}

void TLumoraView::SetZoom(double z) { ChangeZoom(z, z); }
void TLumoraView::SetZoomX(double z) {
  if (z != fZoomX) ChangeZoom(z, fZoomY);
}
void TLumoraView::SetZoomY(double z) {
  if (z != fZoomY) ChangeZoom(fZoomX, z);
}

void TLumoraView::SetViewX(int v) { SetViewXY(v, fViewY); }
void TLumoraView::SetViewY(int v) { SetViewXY(fViewX, v); }
void TLumoraView::SetViewXY(int x, int y) {
  int ox = fViewX, oy = fViewY;
  fViewX = x;
  fViewY = y;
  ClampView();
  // Compared after clamping, so pushing against an edge costs no repaint. The cache needs no
  // invalidation here: paintEvent compares the offsets itself.
  if (fViewX == ox && fViewY == oy) return;
  SyncScrollBars();
  Invalidate();
}

double TLumoraView::GetIdealZoom(double Cropping) const {
  // Uses the whole control, without taking off scroll bars. In 800 x 600 at ratio 1 a 1600 x 900
  // picture gives 50 and 66.7; Cropping 0 picks the first (all visible), 1 the second (area
  // filled), 0.5 gives 58.3. The width and height modes ignore Cropping.
  int w = std::max(1, fBitmap->Width()), h = std::max(1, fBitmap->Height());
  double zw = width() * Dpr() / (w / 100.0);
  double zh = height() * Dpr() / (h / 100.0);
  switch (fFitMode) {
    case lmfmWidth: return zw;
    case lmfmHeight: return zh;
    default: break;
  }
  double lo = std::min(zw, zh), hi = std::max(zw, zh);
  double c = std::clamp(Cropping, 0.0, 1.0);
  return lo + (hi - lo) * c;
}

void TLumoraView::Fit(bool StretchSmall, double Cropping) {
  if (fBitmap->Width() < 2 || fBitmap->Height() < 2) return;
  double z = GetIdealZoom(Cropping);
  if (!StretchSmall && z > 100) z = 100;
  ChangeZoom(z, z);
  // ChangeZoom suspends automatic fitting when it changes the zoom; a fit lifts that again, so
  // later resizes can refit.
  fFitSuspended = false;
}

void TLumoraView::Stretch() {
  int w = fBitmap->Width(), h = fBitmap->Height();
  if (w < 2 || h < 2) return;
  // The axes are set one after the other, so OnZoomChange may be raised twice, the first time with
  // only the width fitted.
  SetZoomX(width() * Dpr() / (w / 100.0));
  SetZoomY(height() * Dpr() / (h / 100.0));
}

void TLumoraView::SetAutoShrink(bool v) {
  fAutoShrink = v;
  // Takes effect at the next Update; nothing is laid out here.
  fFitSuspended = false;
}
void TLumoraView::SetAutoStretch(bool v) {
  fAutoStretch = v;
  fFitSuspended = false;
}

void TLumoraView::AutoFit() {
  if (!(fAutoShrink || fAutoStretch) || fFitSuspended) return;
  int w = fBitmap->Width(), h = fBitmap->Height();
  if (w <= 0 || h <= 0) return;
  double t = 100;
  int W = width(), H = height();
  if (W > 0 && H > 0 && w > 1 && h > 1) {
    // The axis with the larger picture-to-control ratio decides: 1600 x 900 in 800 x 600 compares
    // 2 with 1.5 and goes by width. If the option for that case (shrink or stretch) is off, the
    // zoom becomes 100.
    bool byWidth = static_cast<double>(w) / W > static_cast<double>(h) / H;
    bool larger = byWidth ? W * Dpr() < w : H * Dpr() < h;
    if (larger ? fAutoShrink : fAutoStretch) t = GetIdealZoom(fFitCropping);
  }
  if (t < 0.01) t = 0.01;
  // Calls ApplyZoom directly, since ChangeZoom would suspend fitting and call Update, which is
  // already running.
  if (t != fZoomX || t != fZoomY) ApplyZoom(t, t);
}

void TLumoraView::ZoomInAt(int x, int y) {
  double z = LMZoomInStep(fZoomX, GetIdealZoom(0), fMaxZoom);
  QPoint o = PictureOrigin();
  // The picture point under the cursor, taken at the old zoom and put back under it afterwards. At
  // scale 1 with origin 0, a click at 100 followed by zoom 150 gives offset 150 - 100 = 50.
  // Clamping may still shift it near the edges.
  double px = (x - o.x()) / ScaleX(), py = (y - o.y()) / ScaleY();
  ChangeZoom(z, z);
  SetViewXY(RoundToInt(px * ScaleX()) - x, RoundToInt(py * ScaleY()) - y);
}

void TLumoraView::ZoomOutAt(int x, int y) {
  // The step starts from the horizontal zoom and is given to both axes, so a stretched picture
  // gets its proportions back.
  double z = LMZoomOutStep(fZoomX, GetIdealZoom(0));
  QPoint o = PictureOrigin();
  double px = (x - o.x()) / ScaleX(), py = (y - o.y()) / ScaleY();
  ChangeZoom(z, z);
  SetViewXY(RoundToInt(px * ScaleX()) - x, RoundToInt(py * ScaleY()) - y);
}

// --- commands ---------------------------------------------------------------------

void TLumoraView::Update() {
  if (fLock > 0) return;
  // The order matters: fitting sets the zoom, the zoom decides the bars, the bars decide the
  // client size, and that limits the offsets the bars then show.
  AutoFit();
  LayoutScrollBars();
  ClampView();
  SyncScrollBars();
  // The pixels may have changed, which the comparisons in paintEvent cannot detect.
  fCacheValid = false;
  Invalidate();
}

void TLumoraView::UnlockUpdate() {
  // Updates skipped under the lock are made up for by a single one when the last lock goes. An
  // unlock without a lock does nothing.
  if (fLock > 0 && --fLock == 0) Update();
}

void TLumoraView::Clear() {
  TColor c = LMColorToRGB(fBackground);
  switch (fBitmap->PixelFormat()) {
    case lm24RGB:
    case lm32RGB:
    case lm48RGB:
    case lmCMYK:
    case lmCIELab: fBitmap->Fill(static_cast<double>(c)); break;
    // The weights add up to 100, so 0xFFFFFF gives 255 and 0x0000FF gives 5355 / 100 = 53.
    default: {
      // Grey formats take the colour's grey value.
      int g = ((c & 0xFF) * 21 + ((c >> 8) & 0xFF) * 71 + ((c >> 16) & 0xFF) * 8) / 100;
      if (!fBitmap->IsEmpty()) fBitmap->Fill(g);
      break;
    }
  }
  fBitmap->RemoveAlphaChannel();
  Update();
  if (OnImageChange) OnImageChange(this);
}

void TLumoraView::Assign(TLumoraView* Source) {
  if (!Source) {
    Clear();
    return;
  }
  if (Source == this) return;
  fBackground = Source->fBackground;
  AssignIOParams(Source);
  fBitmap->Assign(Source->LMBitmap());
  fBitmap->SetOwner(this);
  Update();
  if (OnImageChange) OnImageChange(this);
}

void TLumoraView::Assign(const TLMBitmap* Source) {
  if (!Source) {
    Clear();
    return;
  }
  // Passing the view's own picture skips the copy and acts as a refresh. Unlike the overload for a
  // view, this one does not raise OnImageChange for a non-null source.
  if (Source != fBitmap.get()) fBitmap->Assign(Source);
  fBitmap->SetOwner(this);
  Update();
}

void TLumoraView::SetCenter(bool v) {
  fCenter = v;
  Update();
}

void TLumoraView::SetBackground(TColor c) {
  fBackground = c;
  if (fProc) ProcSetBackground(c);
  Invalidate();
}

void TLumoraView::SetScrollBars(bool v) {
  fScrollBars = v;
  Update();
}

// --- painting -----------------------------------------------------------------------

void TLumoraView::RenderCache() {
  int cw = ClientWidth(), ch = ClientHeight();
  int ex = std::min(ZoomedWidth(), cw), ey = std::min(ZoomedHeight(), ch);
  // The keys are stored before the early return, so an empty result counts as cached too and is
  // not retried at every paint.
  fCacheZoomX = fZoomX;
  fCacheZoomY = fZoomY;
  fCacheViewX = fViewX;
  fCacheViewY = fViewY;
  fCacheW = cw;
  fCacheH = ch;
  fCacheValid = true;
  if (ex <= 0 || ey <= 0 || fBitmap->IsEmpty()) {
    fCache = QImage();
    return;
  }
  // Rendered in device pixels: at a ratio above 1 the picture is as sharp
  // as the screen (at 100 % one picture pixel per screen pixel).
  const double dpr = Dpr();
  const int zw = ZoomedSize(fBitmap->Width(), fZoomX), zh = ZoomedSize(fBitmap->Height(), fZoomY);
  const int vx = RoundToInt(fViewX * dpr), vy = RoundToInt(fViewY * dpr);
  // Offset and size are rounded separately and may overshoot by a pixel. A 303 pixel picture at
  // 100 % and ratio 1.5, scrolled by 101 with 101 visible, gives 152 + 152 = 304, so the width is
  // cut to 151.
  ex = std::max(1, std::min(RoundToInt(ex * dpr), zw - vx));
  ey = std::max(1, std::min(RoundToInt(ey * dpr), zh - vy));
  // The renderer's fastest path writes 24-bit rows; they are widened into
  // the 32-bit picture that painting copies. Both buffers are kept.
  if (fRender24.size() != QSize(ex, ey)) fRender24 = QImage(ex, ey, QImage::Format_BGR888);
  if (fCache.size() != QSize(ex, ey)) fCache = QImage(ex, ey, QImage::Format_RGB32);
  bool alpha = fBitmap->AlphaChannelOpt() != nullptr;
  if (alpha) fRender24.fill(LMToQColor(fBackground));
  TLMBitmap target;
  TLMRect clip{0, 0, ex, ey};
  // A picture with a profile: each row drawn goes through the display
  // transform before it is blended over the background.
  const TLMColorTransform* display = DisplayTransform();
  const TLMBitmap::TColorRowHook toDisplay = [display](uint8_t* bgr, int32_t n) {
    display->Apply(bgr, bgr, n);
  };
  // The target draws straight into fRender24's memory, which works only if Qt's row length equals
  // the bitmap's: 5 pixels are 15 bytes, padded to 16.
  if (fRender24.bytesPerLine() == TLMBitmap::ComputeRowLength(ex, 24, 32) &&
      target.EncapsulateMemory(fRender24.bits(), ex, ey, lm24RGB, lmboTOPLEFT)) {
    // In strips of a few rows the renderer works on this thread: a shown
    // area is small, and starting worker threads for every paint costs more
    // than it saves (and much more on a busy machine). Converting colours
    // costs far more than copying them: then the renderer spreads the rows
    // over the kernels' threads in one call.
    const int strip = display ? ey : kStripRows;
    for (int y = 0; y < ey; y += strip) {
      clip.Top = y;
      clip.Bottom = std::min(ey, y + strip);
      // Every strip passes the same full zoomed rectangle and differs only in the clip, so the
      // scaling lines up from strip to strip.
      fBitmap->RenderToTLMBitmapEx(&target, -vx, -vy, zw, zh, 0, 0, fBitmap->Width(),
                                   fBitmap->Height(), alpha, 1.0, &clip,
                                   display ? &toDisplay : nullptr);
    }
  }
  for (int y = 0; y < ey; ++y) {
    const uint8_t* s = fRender24.constScanLine(y);
    auto* d = reinterpret_cast<uint32_t*>(fCache.scanLine(y));
    for (int x = 0; x < ex; ++x, s += 3)
      d[x] = 0xFF000000u | (uint32_t(s[2]) << 16) | (uint32_t(s[1]) << 8) | s[0];
  }
  // Makes drawImage show the device-pixel image at its logical size.
  fCache.setDevicePixelRatio(dpr);
  ++fRenderCount;
}

void TLumoraView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  int cw = ClientWidth(), ch = ClientHeight();
  QPoint o = PictureOrigin();
  int ex = std::min(ZoomedWidth(), cw), ey = std::min(ZoomedHeight(), ch);
  // Adding the offset back cancels the scrolling in the origin and leaves the visible rectangle,
  // which starts at the centring margin.
  QRect pic(o.x() + fViewX, o.y() + fViewY, ex, ey);
  QColor bg = LMToQColor(fBackground);
  if (bg.alpha() == 0) bg = palette().color(QPalette::Window);
  QRegion rest = QRegion(0, 0, width(), height()) - QRegion(pic);
  for (const QRect& r : rest) p.fillRect(r, bg);
  if (ex <= 0 || ey <= 0) return;
  if (!fCacheValid || DisplayProfileChanged() || fCacheZoomX != fZoomX || fCacheZoomY != fZoomY ||
      fCacheViewX != fViewX || fCacheViewY != fViewY || fCacheW != cw || fCacheH != ch)
    RenderCache();
  if (fCache.isNull()) return;
  // Device pixels may leave part of a logical pixel at the edge uncovered.
  if (fCache.devicePixelRatio() > 1) p.fillRect(pic, bg);
  p.drawImage(pic.topLeft(), fCache);
}

// --- events ---------------------------------------------------------------------------

void TLumoraView::resizeEvent(QResizeEvent*) {
  Update();
  if (OnResize) OnResize(this);
}

void TLumoraView::mousePressEvent(QMouseEvent* e) {
  if (window()->isVisible()) setFocus(Qt::MouseFocusReason);
  if (OnMouseDown) OnMouseDown(this, e);
  fHeld = e->buttons();
  fDownPos = e->position().toPoint();
  fDownViewX = fViewX;
  fDownViewY = fViewY;
  fDownButton = e->button();
  // The hand cursor appears only when there is something to scroll; the old cursor is kept for the
  // release.
  if (fMouseInteract.Contains(miScroll) && e->button() == Qt::LeftButton &&
      (ZoomedWidth() > ClientWidth() || ZoomedHeight() > ClientHeight())) {
    fCursorBeforeScroll = cursor();
    setCursor(Qt::ClosedHandCursor);
    fScrollCursor = true;
  }
}

void TLumoraView::mouseMoveEvent(QMouseEvent* e) {
  if (OnMouseMove) OnMouseMove(this, e);
  if (fHeld != Qt::NoButton && fMouseInteract.Contains(miScroll)) {
    QPoint d = e->position().toPoint() - fDownPos;
    // Measured from the press position, not the last move, so a drag past an edge and back brings
    // the picture under the cursor again.
    SetViewXY(fDownViewX - d.x(), fDownViewY - d.y());
  }
}

void TLumoraView::mouseReleaseEvent(QMouseEvent* e) {
  if (OnMouseUp) OnMouseUp(this, e);
  QPoint pos = e->position().toPoint();
  // Read before fHeld is overwritten; a release whose press was not seen here goes no further.
  bool wasHeld = fHeld != Qt::NoButton;
  fHeld = e->buttons();
  if (!wasHeld) return;
  if (fMouseInteract.Contains(miScroll) && e->button() == Qt::LeftButton) {
    QPoint d = pos - fDownPos;
    SetViewXY(fDownViewX - d.x(), fDownViewY - d.y());
  }
  if (fScrollCursor && e->button() == Qt::LeftButton) {
    setCursor(fCursorBeforeScroll);
    fScrollCursor = false;
  }
  // A click zooms only if the pointer is exactly where it was pressed, so the end of a drag does
  // not zoom.
  if (fMouseInteract.Contains(miZoom) && pos == fDownPos && e->button() == fDownButton) {
    bool ctrl = e->modifiers().testFlag(Qt::ControlModifier);
    if (e->button() == Qt::LeftButton && !ctrl) {
      ZoomInAt(pos.x(), pos.y());
    } else if (e->button() == Qt::RightButton || (e->button() == Qt::LeftButton && ctrl)) {
      ZoomOutAt(pos.x(), pos.y());
    }
  }
}

void TLumoraView::wheelEvent(QWheelEvent* e) {
  e->accept();
  if (fWheel.Action == lmmwNone) return;
  // A usual wheel notch is 120 units. Finer devices send less, so the rest is carried over: four
  // events of 30 make one step, and 250 makes two and leaves 10.
  fWheelRest += e->angleDelta().y();
  while (fWheelRest >= 120 || fWheelRest <= -120) {
    bool away = fWheelRest > 0;
    fWheelRest += away ? -120 : 120;
    bool zoomIn = !away;
    if (fWheel.InverseDirection) zoomIn = !zoomIn;
    double z;
    if (fWheel.Variation == lmmwAbsolute) {
      // May fall to zero or below, for instance 5 - 10; ChangeZoom refuses that and the zoom stays
      // at 5.
      z = fZoomX + (zoomIn ? fWheel.Value : -fWheel.Value);
      if (zoomIn && fMaxZoom > 0 && z > fMaxZoom) z = fMaxZoom;
    } else {
      z = LMWheelZoomStep(fZoomX, zoomIn, fWheel.Value, fMaxZoom);
    }
    SetZoom(z);
  }
}
