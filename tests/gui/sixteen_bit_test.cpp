// A 16-bit picture in the window: it opens as lm48RGB / lm16g, the views
// draw it without changing it, Save writes it back at 16 bits with the same
// samples, and Apply on it ends cleanly: a 16-bit adjustment (gamma) keeps
// 16 bits, one without a 16-bit path says that the picture is now 8 bits.
#include "imaging/proc/lmoperations.h"
#include "tests/gui/form_fixture.h"

namespace {

// Every pixel a level of its own, colour channels apart.
TLMBitmap Gradient(TLMPixelFormat pf) {
  TLMBitmap b(160, 120, pf);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const auto v = uint16_t((y * 160 + x) * 3 + 11);
      if (pf == lm16g)
        b.SetPixels_lm16g(x, y, v);
      else
        b.SetPixels_lm48RGB(x, y, TRGB48{v, uint16_t(65535 - v), uint16_t(v / 2)});
    }
  return b;
}

bool SameSamples(const TLMBitmap& a, const TLMBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x) {
      if (a.PixelFormat() == lm16g ? a.Pixels_lm16g(x, y) != b.Pixels_lm16g(x, y)
                                   : !(a.Pixels_lm48RGB(x, y) == b.Pixels_lm48RGB(x, y)))
        return false;
    }
  return true;
}

bool Deep(const TLMBitmap& b) { return b.PixelFormat() == lm48RGB || b.PixelFormat() == lm16g; }

}  // namespace

class SixteenBitTest : public TFormTest {
  Q_OBJECT

 private slots:
  void OpensShowsAndSavesBackAtSixteenBits_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("format");
    QTest::newRow("rgb png") << "rgb.png" << int(lm48RGB);
    QTest::newRow("grey png") << "grey.png" << int(lm16g);
    QTest::newRow("rgb tiff") << "rgb.tif" << int(lm48RGB);
    QTest::newRow("grey tiff") << "grey.tif" << int(lm16g);
    QTest::newRow("ppm") << "rgb.ppm" << int(lm48RGB);
    QTest::newRow("pgm") << "grey.pgm" << int(lm16g);
  }
  void OpensShowsAndSavesBackAtSixteenBits() {
    QFETCH(QString, name);
    QFETCH(int, format);
    const auto pf = static_cast<TLMPixelFormat>(format);
    const TLMBitmap pic = Gradient(pf);
    const std::string path = fx->Write(name.toStdString(), pic);
    QVERIFY(!path.empty());
    QVERIFY(fx->OpenThroughDialog(path));
    const TLMBitmap* shown = f->LumoraView1->LMBitmap();
    QCOMPARE(int(shown->PixelFormat()), format);
    QVERIFY(SameSamples(*shown, pic));
    // Drawing converts for the screen only.
    const QImage drawn = f->LumoraView1->grab().toImage();
    (void)f->LumoraView2->grab();
    QVERIFY(!drawn.isNull());
    QVERIFY(SameSamples(*f->LumoraView1->LMBitmap(), pic));
    QVERIFY(SameSamples(*f->AMainLMBitmap, pic));

    f->Save1Click();
    QVERIFY(fx->messages.empty());
    auto back = LoadPicture(path);
    QVERIFY(back);
    QVERIFY(SameSamples(*back, pic));
  }

  void ApplyOnASixteenBitPictureEndsCleanly() {
    const TLMBitmap pic = Gradient(lm48RGB);
    const std::string path = fx->Write("rgb.png", pic);
    QVERIFY(fx->OpenThroughDialog(path));
    f->Gamma1->setValue(3);
    QVERIFY(fx->ApplyAndWait());
    const TLMBitmap* shown = f->LumoraView1->LMBitmap();
    QCOMPARE(int(shown->PixelFormat()), int(lm48RGB));
    QVERIFY(!SameSamples(*shown, pic));
    QVERIFY(!f->StatusBar1->Message().contains("8 bits"));

    // Brightness: 16-bit once its kernel has a 16-bit path; until then the
    // window says the picture is now 8 bits.
    f->Gamma1->setValue(0);
    f->Brightness1->setValue(40);
    QVERIFY(fx->ApplyAndWait());
    const bool has16 = LMOperation("bcs").Formats.Contains(lm48RGB);
    QCOMPARE(Deep(*f->LumoraView1->LMBitmap()), has16);
    QCOMPARE(f->StatusBar1->Message().contains("8 bits"), !has16);
    QVERIFY(fx->messages.empty());
  }
};

QTEST_MAIN(SixteenBitTest)
#include "sixteen_bit_test.moc"
