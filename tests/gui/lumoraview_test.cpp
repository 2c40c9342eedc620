// The display control: fit, stretch and zoom-step numbers, automatic
// fitting, zoom keeping the centre, click zoom, drag scrolling, the wheel,
// placement and drawing through the picture's renderer.
#include "imaging/view/lumoraview.h"

#include <QtTest>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/view/lmzoom.h"
#include "platform/ui/lmsyscolors.h"

namespace {
// A view of the given client size holding a w x h picture.
struct TViewFixture {
  TLumoraView view;
  // pic dies with the constructor, so the tests rely on the view not needing it once Assign has
  // returned. Scroll bars are off so that the client area is the full W x H from which the
  // expected numbers are worked out.
  TViewFixture(int W, int H, int w, int h) {
    view.resize(W, H);
    view.SetScrollBars(false);
    view.show();
    TLMBitmap pic(w, h, lm24RGB, 0);
    view.Assign(&pic);
  }
};

// The event goes straight to the widget, at its centre, and is handled before this returns. Delta
// is in Qt's units, 120 to a notch; a negative one zooms in.
void SendWheel(QWidget* w, int delta) {
  QPointF p(w->width() / 2.0, w->height() / 2.0);
  QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                Qt::NoScrollPhase, false);
  QApplication::sendEvent(w, &e);
}

// Press and release fall on the same point, which makes it a click; DragScrolls covers a release
// elsewhere.
void Click(QWidget* w, Qt::MouseButton b, QPoint p, Qt::KeyboardModifiers m = Qt::NoModifier) {
  QTest::mousePress(w, b, m, p);
  QTest::mouseRelease(w, b, m, p);
}
}  // namespace

class LumoraViewTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { LMInstallSystemColors(); }

  void ZoomInSteps_data() {
    QTest::addColumn<double>("from");
    // A fit of 0 means that there is no fit stop between the listed steps.
    QTest::addColumn<double>("fit");
    QTest::addColumn<double>("to");
    QTest::newRow("150") << 150.0 << 0.0 << 200.0;
    QTest::newRow("480") << 480.0 << 0.0 << 500.0;
    QTest::newRow("500") << 500.0 << 0.0 << 750.0;
    QTest::newRow("list") << 26.0 << 0.0 << 33.0;
    QTest::newRow("below 1") << 0.5 << 0.0 << 1.0;
    // The zoom already stands at the fit, so the step goes on to the next listed value.
    QTest::newRow("fit same whole part") << 22.4666 << 22.4666 << 25.0;
    // The fit lies between 10 and the next listed step, 25, so the zoom stops there first.
    QTest::newRow("fit stop") << 10.0 << 22.4666 << 22.4666;
    // The step to 150 comes before the fit of 300, so the fit plays no part.
    QTest::newRow("fit beyond") << 100.0 << 300.0 << 150.0;
  }
  void ZoomInSteps() {
    QFETCH(double, from);
    QFETCH(double, fit);
    QFETCH(double, to);
    QCOMPARE(LMZoomInStep(from, fit), to);
  }

  void ZoomOutSteps_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<double>("fit");
    QTest::addColumn<double>("to");
    QTest::newRow("750") << 750.0 << 0.0 << 500.0;
    QTest::newRow("250") << 250.0 << 0.0 << 200.0;
    QTest::newRow("200") << 200.0 << 0.0 << 150.0;
    // 1 is the lowest step: zooming out from it stays there.
    QTest::newRow("1") << 1.0 << 0.0 << 1.0;
    QTest::newRow("501") << 501.0 << 0.0 << 500.0;
    QTest::newRow("fit stop") << 25.0 << 674.0 / 30.0 << 674.0 / 30.0;
    QTest::newRow("fit outside") << 750.0 << 22.4 << 500.0;
  }
  void ZoomOutSteps() {
    QFETCH(double, from);
    QFETCH(double, fit);
    QFETCH(double, to);
    QCOMPARE(LMZoomOutStep(from, fit), to);
  }

  void MaxZoomCapsZoomIn() {
    // Uncapped, these would give 750 and about 643 (595 plus 8 %); the last argument holds both to
    // 600.
    QCOMPARE(LMZoomInStep(500, 0, 600), 600.0);
    QCOMPARE(LMWheelZoomStep(595, true, 8, 600), 600.0);
  }

  void WheelSteps_data() {
    QTest::addColumn<double>("from");
    QTest::addColumn<bool>("in");
    QTest::addColumn<double>("to");
    QTest::newRow("100 in") << 100.0 << true << 108.0;
    // 8 % of 5 is 0.4, which would round to no change, so a step moves by at least 1.
    QTest::newRow("5 in") << 5.0 << true << 6.0;
    QTest::newRow("100 out") << 100.0 << false << 92.0;
    // The step function may return 0; it is SetZoom that ignores values not above 0.
    QTest::newRow("1 out") << 1.0 << false << 0.0;
  }
  void WheelSteps() {
    QFETCH(double, from);
    QFETCH(bool, in);
    QFETCH(double, to);
    QCOMPARE(LMWheelZoomStep(from, in, 8), to);
  }

  void FitNumbers() {
    TViewFixture f(1006, 674, 4000, 3000);
    f.view.Fit(true, 0);
    // The height limits the fit: 674 / 3000 is 22.47 %, while the width would allow 1006 / 4000,
    // or 25.15 %.
    QCOMPARE(f.view.Zoom(), 674.0 / 30.0);
    QCOMPARE(f.view.ZoomY(), 674.0 / 30.0);
    QVERIFY(!f.view.FitSuspended());

    TViewFixture s(1006, 674, 100, 50);
    s.view.Fit(true, 0);
    // Here the width limits: 1006 / 100 gives 1006 %, the height would allow 1348 %.
    QCOMPARE(s.view.Zoom(), 1006.0);
    s.view.SetZoom(50);
    // With false a picture smaller than the view is not enlarged to fill it, but it does return
    // from 50 to 100 %.
    s.view.Fit(false, 0);
    QCOMPARE(s.view.Zoom(), 100.0);
  }

  void FitIgnoresOnePixelPictures() {
    // One pixel in either direction is enough for Fit and Stretch to leave the zoom at 100 %.
    TViewFixture f(1006, 674, 1, 500);
    f.view.Fit(true, 0);
    QCOMPARE(f.view.Zoom(), 100.0);
    TViewFixture g(1006, 674, 500, 1);
    g.view.Stretch();
    QCOMPARE(g.view.ZoomX(), 100.0);
  }

  void StretchSetsAxesApart() {
    TViewFixture f(176, 116, 500, 375);
    f.view.Stretch();
    // Each axis gets its own ratio: 176 / 500 is 35.2 %, 116 / 375 about 30.93 %.
    QCOMPARE(f.view.ZoomX(), 35.2);
    QCOMPARE(f.view.ZoomY(), 116.0 / 3.75);
    QCOMPARE(f.view.ZoomedWidth(), 176);
    QCOMPARE(f.view.ZoomedHeight(), 116);
  }

  void ClickZoomStopsAtFit() {
    TViewFixture f(1006, 674, 4000, 3000);
    f.view.SetMouseInteractGeneral({miZoom, miScroll});
    f.view.Fit(true, 0);
    Click(&f.view, Qt::LeftButton, QPoint(503, 337));
    // From the fit of 22.47 % the next step in is 25; the right click then steps out and lands on
    // the fit again, not on 10.
    QCOMPARE(f.view.Zoom(), 25.0);
    QVERIFY(f.view.FitSuspended());
    Click(&f.view, Qt::RightButton, QPoint(503, 337));
    QCOMPARE(f.view.Zoom(), 674.0 / 30.0);
    // Control turns the left click into a step out.
    Click(&f.view, Qt::LeftButton, QPoint(503, 337), Qt::ControlModifier);
    QCOMPARE(f.view.Zoom(), 10.0);
  }

  void ClickZoomKeepsPointUnderCursor() {
    TViewFixture f(400, 300, 1000, 1000);
    f.view.SetMouseInteractGeneral({miZoom});
    f.view.SetZoom(100);
    f.view.SetViewXY(200, 300);
    // Picture point under (100, 50): (300, 350).
    Click(&f.view, Qt::LeftButton, QPoint(100, 50));
    QCOMPARE(f.view.Zoom(), 150.0);
    QPoint o = f.view.PictureOrigin();
    // At 150 % the point (300, 350) lies 450 and 525 pixels into the picture, so the origin should
    // be near (-350, -475); one pixel is left for rounding.
    QVERIFY(qAbs(o.x() + 300 * 1.5 - 100) <= 1);
    QVERIFY(qAbs(o.y() + 350 * 1.5 - 50) <= 1);
  }

  void ZoomWithoutInteractionDoesNothing() {
    TViewFixture f(400, 300, 1000, 1000);
    Click(&f.view, Qt::LeftButton, QPoint(100, 50));
    QCOMPARE(f.view.Zoom(), 100.0);
  }

  void ZoomChangeKeepsCentre() {
    TViewFixture f(400, 300, 2000, 2000);
    f.view.SetViewXY(600, 700);  // centre shows picture point (800, 850)
    f.view.SetZoom(200);
    // At 200 % the centre point is at (1600, 1700); half the view, 200 and 150, is taken off to
    // get the top left corner.
    QCOMPARE(f.view.ViewX(), 1600 - 200);
    QCOMPARE(f.view.ViewY(), 1700 - 150);
    f.view.SetZoom(200);  // same zoom: nothing
    QCOMPARE(f.view.ViewX(), 1400);
    f.view.SetZoom(0);  // not above 0: nothing
    f.view.SetZoom(-5);
    QCOMPARE(f.view.Zoom(), 200.0);
  }

  void ViewIsClamped() {
    TViewFixture f(400, 300, 1000, 500);
    f.view.SetViewXY(5000, -20);
    // The limit is the zoomed size less the view: 1000 - 400 across, 500 - 300 down.
    QCOMPARE(f.view.ViewX(), 600);
    QCOMPARE(f.view.ViewY(), 0);
    QCOMPARE(f.view.MaxViewY(), 200);
    // At 10 % the picture is 100 x 50, smaller than the view, so the limit and the old position of
    // 600 both drop to 0.
    f.view.SetZoom(10);
    QCOMPARE(f.view.MaxViewX(), 0);
    QCOMPARE(f.view.ViewX(), 0);
  }

  void AutomaticShrinkAndStretch() {
    TViewFixture f(1006, 674, 4000, 3000);
    f.view.SetAutoShrink(true);
    f.view.Update();
    QCOMPARE(f.view.Zoom(), 674.0 / 30.0);
    // A small picture is not stretched without AutoStretch...
    TLMBitmap small(100, 50, lm24RGB, 0);
    f.view.Assign(&small);
    QCOMPARE(f.view.Zoom(), 100.0);
    // ...and is with it.
    f.view.SetAutoStretch(true);
    f.view.Update();
    QCOMPARE(f.view.Zoom(), 1006.0);
    // A user zoom suspends the automatic fit until Fit or a setter.
    f.view.SetZoom(50);
    f.view.Update();
    QCOMPARE(f.view.Zoom(), 50.0);
    f.view.resize(800, 600);
    QCOMPARE(f.view.Zoom(), 50.0);
    // The value is already true; calling the setter is what ends the suspension. 100 x 50 in 800 x
    // 600 then fits at 800 %.
    f.view.SetAutoShrink(true);
    f.view.Update();
    QCOMPARE(f.view.Zoom(), 800.0);
  }

  void ResizeRefits() {
    TViewFixture f(1006, 674, 4000, 3000);
    f.view.SetAutoShrink(true);
    f.view.SetAutoStretch(true);
    f.view.resize(600, 600);
    // The resize alone refits, with no Update: 600 / 4000 is 15 %, less than the 20 % the height
    // allows.
    QCOMPARE(f.view.Zoom(), 15.0);
  }

  void DragScrolls() {
    TViewFixture f(400, 300, 1000, 1000);
    f.view.SetMouseInteractGeneral({miZoom, miScroll});
    f.view.SetViewXY(100, 100);
    f.view.setCursor(Qt::CrossCursor);
    QTest::mousePress(&f.view, Qt::LeftButton, Qt::NoModifier, QPoint(200, 150));
    QCOMPARE(f.view.cursor().shape(), Qt::ClosedHandCursor);
    QTest::mouseMove(&f.view, QPoint(170, 130));
    // The view moves against the mouse: 30 left and 20 up turn (100, 100) into (130, 120).
    QCOMPARE(f.view.ViewX(), 130);
    QCOMPARE(f.view.ViewY(), 120);
    QTest::mouseRelease(&f.view, Qt::LeftButton, Qt::NoModifier, QPoint(150, 200));
    // The release scrolls too, counted from the press point: 50 left and 50 down give (150, 50).
    QCOMPARE(f.view.ViewX(), 150);
    QCOMPARE(f.view.ViewY(), 50);
    QCOMPARE(f.view.cursor().shape(), Qt::CrossCursor);
    QCOMPARE(f.view.Zoom(), 100.0);  // a drag is not a click
  }

  void WheelZoomsEveryView() {
    TViewFixture f(400, 300, 1000, 1000);  // no mouse interaction set
    SendWheel(&f.view, -120);
    QCOMPARE(f.view.Zoom(), 108.0);
    SendWheel(&f.view, 120);
    QCOMPARE(f.view.Zoom(), 99.0);  // 108 - round(8.64)
    f.view.SetZoom(5);
    SendWheel(&f.view, -120);
    QCOMPARE(f.view.Zoom(), 6.0);
    // Partial notches add up until they make 120, as fine-grained wheels send them.
    SendWheel(&f.view, -60);  // half a notch does nothing yet
    QCOMPARE(f.view.Zoom(), 6.0);
    SendWheel(&f.view, -60);
    QCOMPARE(f.view.Zoom(), 7.0);
  }

  void PlacementCentredOrTopLeft() {
    TViewFixture f(400, 300, 100, 50);
    QCOMPARE(f.view.PictureOrigin(), QPoint(150, 125));
    f.view.SetCenter(false);
    QCOMPARE(f.view.PictureOrigin(), QPoint(0, 0));
  }

  void DrawsPictureWithOffsetsOverBackground() {
    TViewFixture f(40, 30, 10, 10);
    // TColor keeps red in its low byte.
    f.view.SetBackground(TColor(0x0000FF));  // red
    TLMBitmap pic(10, 10, lm24RGB, static_cast<double>(TColor(0x404040)));
    f.view.Assign(&pic);
    f.view.LMBitmap()->SetChannelOffset(lmcGreen, 100);
    // The offset was set on the bitmap itself, so Update is called before the grab. The picture
    // covers (15, 10) to (24, 19), which leaves (2, 2) as background.
    f.view.Update();
    QImage shot = f.view.grab().toImage();
    QCOMPARE(shot.pixelColor(2, 2), QColor(255, 0, 0));
    QCOMPARE(shot.pixelColor(20, 15), QColor(0x40, 0x40 + 100, 0x40));
    // The stored pixels are untouched.
    QCOMPARE(f.view.LMBitmap()->Pixels_lm24RGB(0, 0).g, 0x40);
  }

  void RendersOnlyWhatChangedAndWhatIsShown() {
    TViewFixture f(200, 100, 4000, 3000);
    f.view.SetZoom(100);
    (void)f.view.grab();
    // The grab before this settles any rendering still due, so that the count starts from a drawn
    // view.
    int64_t n = f.view.RenderCount();
    (void)f.view.grab();
    QCOMPARE(f.view.RenderCount(), n);  // nothing changed: no new rendering
    f.view.SetViewX(10);
    (void)f.view.grab();
    QCOMPARE(f.view.RenderCount(), n + 1);
    f.view.Update();
    (void)f.view.grab();
    QCOMPARE(f.view.RenderCount(), n + 2);
  }
};

QTEST_MAIN(LumoraViewTest)
#include "lumoraview_test.moc"
