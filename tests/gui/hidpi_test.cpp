// At a device-pixel ratio of 2 the main view draws the picture at device
// pixels: 100 % is one picture pixel per screen pixel, the fit fills the
// view, and the preview keeps enough pixels to be sharp.
#include "tests/gui/form_fixture.h"

namespace {
// One-pixel black and white squares: any scaling blurs or merges them.
std::unique_ptr<TLMBitmap> Checkerboard(int w, int h) {
  auto b = std::make_unique<TLMBitmap>(w, h, lm24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t v = (x + y) % 2 ? 255 : 0;
      b->SetPixels_lm24RGB(x, y, TRGB{v, v, v});
    }
  return b;
}
}  // namespace

class HiDpiTest : public TFormTest {
  Q_OBJECT

 private slots:
  void OnePicturePixelPerScreenPixel() {
    QCOMPARE(f->devicePixelRatioF(), 2.0);
    QVERIFY(fx->OpenThroughDialog(fx->Write("board.png", *Checkerboard(240, 160))));
    TLumoraView* v = f->LumoraView1;
    // Fitted: the picture fills the view's width in device pixels.
    QCOMPARE(v->Zoom(), 2 * 1006 / 2.40);
    QCOMPARE(v->ZoomedWidth(), 1006);
    // The preview keeps as many pixels as the box shows (here all 240 of
    // the picture, not 30), and fills the box.
    QCOMPARE(f->LumoraView2->LMBitmap()->Width(), 240);
    QCOMPARE(f->LumoraView2->ZoomX(), 2 * 176 / 2.40);
    f->Fit1->setChecked(false);
    QCOMPARE(v->Zoom(), 100.0);
    QCOMPARE(v->ZoomedWidth(), 120);
    QImage shot = v->grab().toImage();
    QCOMPARE(shot.devicePixelRatio(), 2.0);
    QPoint o = v->PictureOrigin() * 2;
    for (int k = 0; k < 8; ++k) {
      QColor want = k % 2 ? Qt::white : Qt::black;
      QCOMPARE(shot.pixelColor(o + QPoint(k, 0)), want);
      QCOMPARE(shot.pixelColor(o + QPoint(0, k)), want);
    }
  }
};

int main(int argc, char** argv) {
  qputenv("QT_SCALE_FACTOR", "2");
  QApplication app(argc, argv);
  HiDpiTest test;
  return QTest::qExec(&test, argc, argv);
}
#include "hidpi_test.moc"
