// Pictures with an embedded profile drawn in the display's colours: what
// the main view and the preview box draw equals Little CMS's own transform
// of the same pixels to the display's profile (set through the test hook, as
// an offscreen platform has no screen profile), with alpha blended over the
// background after the conversion; pictures without a profile draw their
// samples as they are; the picture itself is never converted.
#include <QtTest>

#include "app/ToolOverlay.h"
#include "imaging/io/lmcolormanage.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmdisplayprofile.h"
#include "tests/gui/form_fixture.h"
#include "tests/imaging/io/wide_gamut_profiles.h"

namespace {

using testprofiles::AdobeDisplay;
using testprofiles::DisplayP3;
using testprofiles::Reference;

// Saturated colours, so that a wide-gamut conversion changes them.
std::unique_ptr<TLMBitmap> Saturated(int w, int h) {
  auto b = std::make_unique<TLMBitmap>(w, h, lm24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_lm24RGB(x, y,
                           TRGB{static_cast<uint8_t>(x * 255 / (w - 1)),
                                static_cast<uint8_t>(255 - y * 255 / (h - 1)),
                                static_cast<uint8_t>((x * 7 + y * 13) & 255)});
  return b;
}

// The b, g, r bytes of the picture's rows.
std::vector<uint8_t> Rows(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const TRGB p = b.Pixels_lm24RGB(x, y);
      out.insert(out.end(), {p.b, p.g, p.r});
    }
  return out;
}

// The w x h pixels the view draws at (x0, y0), as b, g, r bytes.
std::vector<uint8_t> Drawn(TLumoraView& v, int x0, int y0, int w, int h) {
  const QImage shot = v.grab().toImage();
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const QRgb c = shot.pixel(x0 + x, y0 + y);
      out.insert(out.end(), {uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))});
    }
  return out;
}

// What the view itself draws, without the boxes floating over it.
QImage Shot(TLumoraView* v) {
  QImage img(v->size(), QImage::Format_RGB32);
  v->render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
  return img;
}

int MaxDifference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  if (a.size() != b.size()) return 256;
  int d = 0;
  for (size_t i = 0; i < a.size(); ++i) d = std::max(d, std::abs(int(a[i]) - int(b[i])));
  return d;
}

// A view at 100 %, the picture at its top-left corner.
struct TView {
  TLumoraView view;
  explicit TView(const TLMBitmap& pic) {
    view.resize(pic.Width(), pic.Height());
    view.SetScrollBars(false);
    view.SetCenter(false);
    view.show();
    view.Assign(&pic);
    view.SetZoom(100);
  }
};

}  // namespace

class DisplayColorTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { LMInstallSystemColors(); }
  void cleanup() { LMSetDisplayProfileOverride(nullptr); }

  // The display's profile: a second wide space, or none (sRGB).
  void DrawnAsLittleCMSConverts_data() {
    QTest::addColumn<bool>("adobeDisplay");
    QTest::newRow("Adobe RGB display") << true;
    QTest::newRow("sRGB display") << false;
  }
  void DrawnAsLittleCMSConverts() {
    QFETCH(bool, adobeDisplay);
    const std::vector<uint8_t> display = adobeDisplay ? AdobeDisplay() : std::vector<uint8_t>();
    LMSetDisplayProfileOverride(&display);
    auto pic = Saturated(64, 48);
    pic->ColorProfile().RawData = DisplayP3();
    const std::vector<uint8_t> before = Rows(*pic);
    TView v(*pic);
    const std::vector<uint8_t> want =
        Reference(DisplayP3(), display, before.data(), 64 * 48, TYPE_BGR_8, TYPE_BGR_8, 3);
    QVERIFY(v.view.DrawsConverted());
    const std::vector<uint8_t> drawn = Drawn(v.view, 0, 0, 64, 48);
    QVERIFY(MaxDifference(drawn, want) == 0);
    QVERIFY(MaxDifference(drawn, before) > 10);  // the conversion shows
    // Only the drawing was converted.
    QVERIFY(Rows(*v.view.LMBitmap()) == before);
  }

  // Another screen profile (the window moved): drawn again through it.
  void RedrawnForAnotherDisplayProfile() {
    LMSetDisplayProfileOverride(nullptr);
    auto pic = Saturated(24, 16);
    pic->ColorProfile().RawData = DisplayP3();
    TView v(*pic);
    const std::vector<uint8_t> before = Rows(*pic);
    QVERIFY(Drawn(v.view, 0, 0, 24, 16) ==
            Reference(DisplayP3(), {}, before.data(), 24 * 16, TYPE_BGR_8, TYPE_BGR_8, 3));
    const int64_t renders = v.view.RenderCount();
    LMSetDisplayProfileOverride(&AdobeDisplay());
    QVERIFY(Drawn(v.view, 0, 0, 24, 16) == Reference(DisplayP3(), AdobeDisplay(), before.data(),
                                                     24 * 16, TYPE_BGR_8, TYPE_BGR_8, 3));
    QCOMPARE(v.view.RenderCount(), renders + 1);
  }

  void ProfileFromTheFileParametersToo() {
    LMSetDisplayProfileOverride(&AdobeDisplay());
    auto pic = Saturated(32, 32);
    TView v(*pic);
    v.view.IO()->Params().InputICCProfile.LoadFromBuffer(DisplayP3().data(),
                                                         int64_t(DisplayP3().size()));
    v.view.Update();
    const std::vector<uint8_t> before = Rows(*pic);
    QVERIFY(Drawn(v.view, 0, 0, 32, 32) == Reference(DisplayP3(), AdobeDisplay(), before.data(),
                                                     32 * 32, TYPE_BGR_8, TYPE_BGR_8, 3));
    // A reader that converted through its profile already: drawn as stored.
    v.view.IO()->Params().InputICCProfile.Applied = true;
    v.view.Update();
    QVERIFY(Drawn(v.view, 0, 0, 32, 32) == before);
  }

  // Without a usable profile the samples are drawn as they are: the same
  // pixels as without any display profile.
  void WithoutAProfileDrawnUnchanged_data() {
    QTest::addColumn<QByteArray>("profile");
    QTest::newRow("none") << QByteArray();
    QTest::newRow("garbage") << QByteArray(900, char(0x5A));
    const std::vector<uint8_t>& p3 = DisplayP3();
    QTest::newRow("the display's own")
        << QByteArray(reinterpret_cast<const char*>(p3.data()), qsizetype(p3.size()));
  }
  void WithoutAProfileDrawnUnchanged() {
    QFETCH(QByteArray, profile);
    LMSetDisplayProfileOverride(&DisplayP3());
    auto pic = Saturated(40, 30);
    pic->ColorProfile().RawData.assign(profile.begin(), profile.end());
    TView v(*pic);
    QVERIFY(!v.view.DrawsConverted());
    QVERIFY(Drawn(v.view, 0, 0, 40, 30) == Rows(*pic));
  }

  // Transparent parts show the background as it is; the picture's colour is
  // converted before it is blended over it.
  void AlphaBlendedAfterTheConversion() {
    LMSetDisplayProfileOverride(nullptr);
    const TColor bg = TColor(0x3060C0);
    TLMBitmap pic(20, 10, lm24RGB, static_cast<double>(TColor(0x10E020)), 128);
    pic.ColorProfile().RawData = DisplayP3();
    TView v(pic);
    v.view.SetBackground(bg);
    v.view.Update();
    const uint8_t px[3] = {0x10, 0xE0, 0x20};  // b, g, r of the fill
    const std::vector<uint8_t> c = Reference(DisplayP3(), {}, px, 1, TYPE_BGR_8, TYPE_BGR_8, 3);
    const uint8_t back[3] = {0x30, 0x60, 0xC0};
    std::vector<uint8_t> want;
    for (int j = 0; j < 3; ++j) want.push_back(uint8_t((c[j] * 128 + back[j] * 127 + 127) / 255));
    const std::vector<uint8_t> drawn = Drawn(v.view, 5, 5, 1, 1);
    QVERIFY2(MaxDifference(drawn, want) <= 1, "blend of the converted colour");
  }

  // A grey picture with a grey profile is drawn through it.
  void GreyPictureThroughAGreyProfile() {
    LMSetDisplayProfileOverride(nullptr);
    TLMBitmap pic(16, 1, lm8g);
    std::vector<uint8_t> grey(16);
    for (int x = 0; x < 16; ++x) pic.SetPixels_lm8(x, 0, grey[size_t(x)] = uint8_t(x * 17));
    pic.ColorProfile().RawData = testprofiles::Gray();
    TView v(pic);
    v.view.resize(16, 4);
    QVERIFY(Drawn(v.view, 0, 0, 16, 1) ==
            Reference(testprofiles::Gray(), {}, grey.data(), 16, TYPE_GRAY_8, TYPE_BGR_8, 3));
  }

  // A tool's live preview keeps the picture's colours for its own work and
  // paints them in the screen's.
  void ToolOverlayPaintsConverted() {
    LMSetDisplayProfileOverride(&AdobeDisplay());
    TLMBitmap pic(30, 20, lm24RGB, static_cast<double>(TColor(0x2040E0)));
    pic.ColorProfile().RawData = DisplayP3();
    TView v(pic);
    TToolOverlay overlay(&v.view);
    overlay.Begin();
    uint16_t identity[256];
    for (int i = 0; i < 256; ++i) identity[i] = uint16_t(i);
    overlay.ShowTables({identity, identity, identity});
    const uint8_t* base = overlay.Base().constScanLine(5);
    QCOMPARE(std::vector<uint8_t>(base, base + 3),
             std::vector<uint8_t>({0x20, 0x40, 0xE0}));  // b, g, r
    QImage img(overlay.size(), QImage::Format_RGB32);
    overlay.render(&img);
    const QRgb c = img.pixel(15, 10);
    const std::vector<uint8_t> want =
        Reference(DisplayP3(), AdobeDisplay(), base, 1, TYPE_BGR_8, TYPE_BGR_8, 3);
    QCOMPARE(std::vector<uint8_t>({uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))}), want);
  }

  // The window: a file with a wide-gamut profile opens into the main view and
  // the preview box, both drawn converted; saving writes the samples and profile as read.
  void WindowViewsDrawConverted() {
    LMSetDisplayProfileOverride(&AdobeDisplay());
    QTemporaryDir dir;
    const std::string file = dir.filePath("p3.jpg").toStdString();
    {
      auto pic = Saturated(96, 64);
      TLumoraIO io(pic.get());
      io.Params().InputICCProfile.LoadFromBuffer(DisplayP3().data(), int64_t(DisplayP3().size()));
      io.SaveToFile(file);
      QVERIFY(!io.Aborting());
    }
    TForm1 form;
    form.resize(1024, 700);
    form.show();
    QVERIFY(form.OpenFile(file));
    QCOMPARE(form.LumoraView1->IO()->Params().InputICCProfile.Raw, DisplayP3());
    QVERIFY(form.LumoraView1->DrawsConverted());
    QVERIFY(form.LumoraView2->DrawsConverted());
    const std::vector<uint8_t> before = Rows(*form.LumoraView1->LMBitmap());
    // Each view's drawing against the conversion of what it draws unconverted.
    for (TLumoraView* v : {form.LumoraView1, form.LumoraView2}) {
      const QImage converted = Shot(v);
      LMSetDisplayProfileOverride(&DisplayP3());  // the picture's own: drawn as stored
      v->Update();
      QImage plain = Shot(v).convertToFormat(QImage::Format_BGR888);
      LMSetDisplayProfileOverride(&AdobeDisplay());
      v->Update();
      const QPoint o = v->PictureOrigin();
      const int w = std::min(v->ZoomedWidth(), v->ClientWidth()) - 1;
      const int h = std::min(v->ZoomedHeight(), v->ClientHeight()) - 1;
      QVERIFY(w > 8 && h > 8);
      QImage part = plain.copy(o.x(), o.y(), w, h);
      std::vector<uint8_t> drawn, want;
      for (int y = 0; y < h; ++y) {
        const uint8_t* s = part.constScanLine(y);
        std::vector<uint8_t> row(s, s + size_t(w) * 3);
        std::vector<uint8_t> ref = Reference(DisplayP3(), AdobeDisplay(), row.data(), size_t(w),
                                             TYPE_BGR_8, TYPE_BGR_8, 3);
        want.insert(want.end(), ref.begin(), ref.end());
        for (int x = 0; x < w; ++x) {
          const QRgb c = converted.pixel(o.x() + x, o.y() + y);
          drawn.insert(drawn.end(), {uint8_t(qBlue(c)), uint8_t(qGreen(c)), uint8_t(qRed(c))});
        }
      }
      QCOMPARE(MaxDifference(drawn, want), 0);
    }
    QVERIFY(Rows(*form.LumoraView1->LMBitmap()) == before);
    // Saved as the picture is: its own samples and profile.
    form.Save1Click();
    TLMBitmap back;
    TLumoraIO io(&back);
    QVERIFY(io.LoadFromFile(file));
    QCOMPARE(io.Params().InputICCProfile.Raw, DisplayP3());
  }
};

QTEST_MAIN(DisplayColorTest)
#include "display_color_test.moc"
