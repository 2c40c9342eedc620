// The window shows photographs upright whatever format says how they are
// stored turned (JPEG EXIF, PNG eXIf, TIFF's tag), pixel for pixel, with the
// upright size in the status bar, and a saved file says orientation 1.
#include <QDir>

#include "imaging/io/lumoraio.h"
#include "tests/gui/form_fixture.h"
#include "tests/imaging/io/oriented_files.h"

class OrientationTest : public TFormTest {
  Q_OBJECT

  std::string Path(const std::string& name) const {
    return QDir(fx->dir.path()).filePath(QString::fromStdString(name)).toStdString();
  }

  // The file as its reader gives it, not turned.
  static bool ReadStored(const std::string& file, TLMBitmap& b, TIOParams& p) {
    TLumoraIO io(&b);
    if (!io.LoadFromFile(file)) return false;
    p = io.Params();
    return true;
  }

 private slots:
  void EveryFormatOpensUprightAndSavesWithOrientationOne_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("orientation");
    QTest::addColumn<QString>("ext");
    for (const TOrientedFormat& f : OrientedFormats())
      for (int o : {3, 5, 6, 8})
        QTest::newRow((std::string(f.name) + "-" + std::to_string(o)).c_str())
            << int(f.kind) << o << QString(f.ext);
  }
  void EveryFormatOpensUprightAndSavesWithOrientationOne() {
    QFETCH(int, kind);
    QFETCH(int, orientation);
    QFETCH(QString, ext);
    const int w = 12, h = 7;
    const std::string in = Path("in" + std::to_string(kind) + "-" + std::to_string(orientation) +
                                "." + ext.toStdString());
    QVERIFY(WriteOrientedFile(TOrientedKind(kind), orientation, w, h, in));
    TLMBitmap stored;
    TIOParams storedParams;
    QVERIFY(ReadStored(in, stored, storedParams));
    QCOMPARE(storedParams.EXIF_Orientation, orientation);

    QVERIFY(fx->OpenThroughDialog(in));
    const TLMBitmap* b = f->LumoraView1->LMBitmap();
    const bool swaps = orientation >= 5;
    QCOMPARE(b->Width(), swaps ? h : w);
    QCOMPARE(b->Height(), swaps ? w : h);
    QCOMPARE(f->StatusBar1->PanelText(2), QString("Width: %1").arg(swaps ? h : w));
    QCOMPARE(f->LumoraView1->IO()->Params().EXIF_Orientation, 1);
    for (int Y = 0; Y < b->Height(); ++Y)
      for (int X = 0; X < b->Width(); ++X) {
        int x, y;
        OrientedSource(orientation, w, h, X, Y, x, y);
        QVERIFY2(b->Pixels_lm24RGB(X, Y) == stored.Pixels_lm24RGB(x, y),
                 qPrintable(QString("%1,%2").arg(X).arg(Y)));
      }

    // Saved as JPEG, which keeps the EXIF block: it says 1 now.
    const std::string saved = Path("saved.jpg");
    TFormFixture::Answer(saved);
    f->SaveAs1Click();
    TLMBitmap back;
    TIOParams backParams;
    QVERIFY(ReadStored(saved, back, backParams));
    QCOMPARE(backParams.EXIF_Orientation, 1);
    QCOMPARE(back.Width(), b->Width());
  }
};

QTEST_MAIN(OrientationTest)
#include "orientation_test.moc"
