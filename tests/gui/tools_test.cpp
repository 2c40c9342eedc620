// The window's editing tools driven like a user: the histogram box follows
// the main view, compare draws the picture before the last Apply without
// touching pixels, crop with every aspect preset, quarter turns and flips
// as undo steps, the levels and curves dialogs (OK one step, Cancel none)
// and presets that quillon-batch runs to the same bytes as the window.
#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QProcess>
#include <QTimer>
#include <cmath>
#include <functional>

#include "app/CropTool.h"
#include "app/CurvesDialog.h"
#include "app/HistogramBox.h"
#include "app/LevelsDialog.h"
#include "app/ParkedPicture.h"
#include "app/ToolOverlay.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmpreset.h"
#include "tests/gui/form_fixture.h"

namespace {
// Compares the pixel total and the bins, nothing else the histograms may hold.
bool SameCounts(const TLMHistogram& a, const TLMHistogram& b) {
  return a.Total == b.Total && a.Bins == b.Bins;
}

// Answers the next modal dialog of type D (once it is shown) with `answer`,
// which also says whether it is accepted; what it saw is kept in `seen`.
template <class D>
void AnswerDialog(std::function<bool(D&)> answer, bool* seen) {
  // The timer fires in the event loop that the modal dialog runs, so this has to be called before
  // the action that opens the dialog. The lambda keeps its own copy of answer, as this function
  // has returned by then; the flag behind seen must still be alive.
  QTimer::singleShot(0, [answer, seen] {
    auto* d = dynamic_cast<D*>(QApplication::activeModalWidget());
    if (!d) return;  // the test fails on *seen
    *seen = true;
    if (answer(*d))
      d->accept();
    else
      d->reject();
  });
}

// The picture with its red, green and blue samples through 8-bit tables.
TLMBitmap Mapped(const TLMBitmap& src, const std::array<std::vector<uint16_t>, 3>& t) {
  TLMBitmap out(src);
  out.SetOwner(nullptr);
  for (int y = 0; y < out.Height(); ++y)
    for (int x = 0; x < out.Width(); ++x) {
      // The tables come in the order red, green, blue while TRGB is filled blue first, hence t[2]
      // for p.b. Each table needs 256 entries with values up to 255, or the casts would cut them.
      TRGB p = out.Pixels_lm24RGB(x, y);
      out.SetPixels_lm24RGB(x, y,
                            TRGB{static_cast<uint8_t>(t[2][p.b]), static_cast<uint8_t>(t[1][p.g]),
                                 static_cast<uint8_t>(t[0][p.r])});
    }
  return out;
}

// The tool is found relative to the application's build folder, so it has to be built before the
// preset test runs.
std::string BatchTool() { return QUILLON_APP_DIR "/../cli/quillon-batch"; }
}  // namespace

// The tests start with a picture of 240 by 160 pixels open and nothing to undo; the literal sizes
// and undo counts below rest on that. Dialog tests collect what they saw in flags and check them
// after the dialog has closed.
class ToolsTest : public TFormTest {
  Q_OBJECT
  bool OpensPicture() const override { return true; }

  // A copy to compare with later: it keeps its pixels when the view's own picture is edited or
  // replaced.
  TLMBitmap Picture() const {
    TLMBitmap b(*f->LumoraView1->LMBitmap());
    b.SetOwner(nullptr);
    return b;
  }

 private slots:
  void HistogramFollowsTheMainView() {
    THistogramBox* h = f->Histogram();
    QVERIFY(!h->isVisible());
    QTest::keyClick(f->LumoraView1, Qt::Key_H);
    QVERIFY(h->isVisible());
    const TLMHistogram opened = LMHistogram(*f->LumoraView1->LMBitmap());
    // Every pixel is counted once: 240 * 160 = 38400.
    QCOMPARE(h->Shown().Total, uint64_t(240 * 160));
    QVERIFY(SameCounts(h->Shown(), opened));

    struct TStep {
      const char* What;
      std::function<void()> Do;
    };
    // The order matters: Undo needs the Apply before it, and Redo the Undo. A QVERIFY that fails
    // inside a lambda marks the test as failed but leaves only the lambda, so the loop goes on to
    // its own checks.
    const TStep steps[] = {
        {"Apply",
         [&] {
           f->Brightness1->setValue(120);
           QVERIFY(fx->ApplyAndWait());
         }},
        {"Undo", [&] { f->Undo1Click(); }},
        {"Redo", [&] { f->Redo1Click(); }},
        {"Restore", [&] { f->RestoreImage1Click(); }},
        {"Flip", [&] { f->Action("FlipH")->trigger(); }},
    };
    for (const TStep& s : steps) {
      // A flip moves pixels without changing any count, so equal bins alone would not prove that
      // the box was refreshed; the update counter does.
      const int before = h->Updates();
      s.Do();
      QVERIFY2(h->Updates() > before, s.What);
      QVERIFY2(SameCounts(h->Shown(), LMHistogram(*f->LumoraView1->LMBitmap())), s.What);
    }
    // Brightness 120 clips the light end of the gradient: marked there only.
    f->Brightness1->setValue(120);
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(h->ClippedHigh() > 0);
    QCOMPARE(h->ClippedLow(), 0.0);
    h->SetLogScale(true);
    QVERIFY(h->LogScale());
    QTest::keyClick(f->LumoraView1, Qt::Key_H);
    QVERIFY(!h->isVisible());
  }

  void CompareShowsThePictureBeforeApply() {
    const TLMBitmap opened = Picture();
    QTest::keyPress(f->LumoraView1, Qt::Key_Backslash);
    // Compare needs an earlier picture to show; before the first Apply the key must do nothing.
    QVERIFY(!f->Comparing());  // nothing applied yet
    QTest::keyRelease(f->LumoraView1, Qt::Key_Backslash);

    f->Brightness1->setValue(80);
    QVERIFY(fx->ApplyAndWait());
    const TLMBitmap edited = Picture();
    const QImage editShown = LMShownPicture(f->LumoraView1);
    // The opened picture drawn the way the view would draw it, which is what the overlay has to
    // show while the key is held.
    const QImage beforeShown = LMShownPicture(f->LumoraView1, &opened);
    // If both drawings were equal, the checks on the overlay below could not tell which picture it
    // shows.
    QVERIFY(editShown != beforeShown);

    QTest::keyPress(f->LumoraView1, Qt::Key_Backslash);
    QVERIFY(f->Comparing());
    QVERIFY(f->ToolOverlay()->isVisible());
    QCOMPARE(f->ToolOverlay()->Shown(), beforeShown);
    // The preview box shows its base; the pictures themselves stay.
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), edited));
    QTest::keyRelease(f->LumoraView1, Qt::Key_Backslash);
    QVERIFY(!f->Comparing());
    QVERIFY(!f->ToolOverlay()->isVisible());
    QCOMPARE(LMShownPicture(f->LumoraView1), editShown);

    // The menu's toggle does the same until it is switched off.
    f->Action("Compare")->trigger();
    QVERIFY(f->Comparing());
    f->Action("Compare")->trigger();
    QVERIFY(!f->Comparing());
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), edited));
  }

  void ComparePictureLeavesMemoryWhenLarge() {
    // A picture of at least the file threshold moves to a file, a smaller
    // one stays in memory; both come back with their pixels.
    for (const int side : {64, 2400}) {
      auto pic = std::make_unique<TLMBitmap>();
      QVERIFY(pic->Allocate(side, side, lm24RGB));
      // Only every fifth pixel of every seventh row is set, which keeps the large case quick. The
      // casts wrap at 256, so x = 300 is stored as 44.
      for (int y = 0; y < side; y += 7)
        for (int x = 0; x < side; x += 5)
          pic->SetPixels_lm24RGB(x, y, TRGB{uint8_t(x), uint8_t(y), uint8_t(x ^ y)});
      // Taken before Park, which receives the picture itself and leaves pic empty.
      const TLMBitmap copy(*pic);
      TParkedPicture parked;
      QVERIFY(parked.Empty());
      parked.Park(std::move(pic));
      QVERIFY(!parked.Empty());
      // Asked for while parked: 64 * 64 * 3 = 12288 bytes stay in memory, 2400 * 2400 * 3 =
      // 17280000 bytes go to a file. A threshold moved outside that span breaks this line.
      QCOMPARE(parked.InFile(), side == 2400);
      QVERIFY(parked.Get());
      QVERIFY(SamePixels(*parked.Get(), copy));
      parked.Reset();
      QVERIFY(parked.Empty());
      QVERIFY(!parked.Get());
    }
  }

  // Takes each preset through the same round: open the tool, choose the shape, crop with Enter,
  // compare with the opened picture, undo. The undo at the end gives the next preset the full 240
  // by 160 again.
  void CropWithEveryAspectPreset() {
    const TLMBitmap opened = Picture();
    const int n = static_cast<int>(f->CropTool()->Aspects().size());
    QCOMPARE(n, 10);
    for (int i = 0; i < n; ++i) {
      const TCropTool::TAspect& a = f->CropTool()->Aspects()[static_cast<size_t>(i)];
      const QByteArray name = QByteArray::fromStdString(a.Name);
      QTest::keyClick(f->LumoraView1, Qt::Key_C);
      QVERIFY2(f->CropTool()->Active(), name);
      // Opening the list with the mouse could move the keyboard focus to the box; the focus check
      // before Enter depends on this click having happened.
      QTest::mouseClick(f->CropTool()->AspectBox(), Qt::LeftButton);  // the user's way there
      f->CropTool()->AspectBox()->hidePopup();
      f->CropTool()->AspectBox()->setCurrentIndex(i);
      // Ratio 0 prescribes no shape, so the test draws its own band: 100 by 50, which makes the
      // 2.0 expected below.
      if (a.Ratio == 0) f->CropTool()->SetBand(QRect(10, 20, 100, 50));
      const QRect band = f->CropTool()->Band();
      // Two negative ratios are markers, not numbers to divide by: -1 is the picture's own shape,
      // 240 / 160 = 1.5, and -2 the same turned, about 0.667. A positive ratio is width over
      // height.
      const double want = a.Ratio == 0    ? 2.0
                          : a.Ratio == -1 ? 240.0 / 160
                          : a.Ratio == -2 ? 160.0 / 240
                                          : a.Ratio;
      // The largest band of the shape: one side is the picture's.
      QVERIFY2(std::abs(double(band.width()) / band.height() - want) < 0.02, name);
      if (a.Ratio != 0) QVERIFY2(band.width() == 240 || band.height() == 160, name);
      const int undo = f->LumoraView1->Proc()->UndoCount();
      // Enter goes to the focus widget, which the bar does not take.
      QVERIFY2(QApplication::focusWidget() == f->CropTool(), name);
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
      QVERIFY2(!f->CropTool()->Active(), name);
      const TLMBitmap* pic = f->LumoraView1->LMBitmap();
      QCOMPARE(pic->Width(), band.width());
      QCOMPARE(pic->Height(), band.height());
      // Pixel (0, 0) of the result must come from the band's corner; for the band drawn by hand
      // that is (10, 20) of the opened picture. A sample of the pixels is enough to show a shifted
      // crop.
      for (int y = 0; y < band.height(); y += 7)
        for (int x = 0; x < band.width(); x += 5)
          QVERIFY2(pic->Pixels_lm24RGB(x, y) == opened.Pixels_lm24RGB(band.x() + x, band.y() + y),
                   name);
      QCOMPARE(f->LumoraView1->Proc()->UndoCount(), undo + 1);
      QCOMPARE(f->LumoraView1->Proc()->UndoCaptions(0), std::string("Crop"));
      // The base copies follow as after Open.
      QCOMPARE(f->AMainLMBitmap->Width(), band.width());
      // The smaller working copy has to match the second view again, or the preview would go on
      // with the size from before the crop.
      QCOMPARE(f->ALMBitmap->Width(), f->LumoraView2->LMBitmap()->Width());
      QCOMPARE(f->StatusBar1->PanelText(2), QString("Width: %1").arg(band.width()));
      f->Undo1Click();
      QVERIFY2(SamePixels(*f->LumoraView1->LMBitmap(), opened), name);
      QCOMPARE(f->AMainLMBitmap->Width(), 240);
    }
    // Escape leaves without a step.
    QTest::keyClick(f->LumoraView1, Qt::Key_C);
    QVERIFY(f->CropTool()->Active());
    QTest::keyClick(f->CropTool(), Qt::Key_Escape);
    QVERIFY(!f->CropTool()->Active());
    // Zero shows two things: the crops in the loop were all undone, and Escape added nothing.
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 0);
  }

  void QuarterTurnsAndFlipsUndo() {
    const TLMBitmap src = Picture();
    const int W = src.Width(), H = src.Height();
    struct TCase {
      const char* Action;
      const char* Caption;
      bool Turned;
      // Gives, for a pixel of the result, the colour it must have, by looking up where it came
      // from in the source.
      std::function<TRGB(int x, int y)> Expected;
    };
    // For a quarter turn clockwise the result's (0, 0) comes from the bottom left, (0, 159), and
    // its (159, 0) from the source's (0, 0). For 270 degrees (0, 0) comes from the top right,
    // (239, 0).
    const TCase cases[] = {
        {"Rotate90", "Rotate 90°", true,
         [&](int x, int y) { return src.Pixels_lm24RGB(y, H - 1 - x); }},
        {"Rotate180", "Rotate 180°", false,
         [&](int x, int y) { return src.Pixels_lm24RGB(W - 1 - x, H - 1 - y); }},
        {"Rotate270", "Rotate 270°", true,
         [&](int x, int y) { return src.Pixels_lm24RGB(W - 1 - y, x); }},
        {"FlipH", "Flip Horizontal", false,
         [&](int x, int y) { return src.Pixels_lm24RGB(W - 1 - x, y); }},
        {"FlipV", "Flip Vertical", false,
         [&](int x, int y) { return src.Pixels_lm24RGB(x, H - 1 - y); }},
    };
    for (const TCase& c : cases) {
      f->Action(c.Action)->trigger();
      const TLMBitmap* pic = f->LumoraView1->LMBitmap();
      // Turned says that width and height change places: 240 by 160 becomes 160 by 240.
      QCOMPARE(pic->Width(), c.Turned ? H : W);
      QCOMPARE(pic->Height(), c.Turned ? W : H);
      for (int y = 0; y < pic->Height(); ++y)
        for (int x = 0; x < pic->Width(); ++x)
          if (!(pic->Pixels_lm24RGB(x, y) == c.Expected(x, y)))
            QFAIL(qPrintable(QString("%1 at %2,%3").arg(c.Action).arg(x).arg(y)));
      QCOMPARE(f->LumoraView1->Proc()->UndoCaptions(0), std::string(c.Caption));
      // The caption holds a degree sign in UTF-8, so it is decoded before it is compared with the
      // button's hint.
      QCOMPARE(LMHint(f->Undo1), QString::fromUtf8(c.Caption));
      // One and not a growing number, because each round ends with an undo and the new step takes
      // the place of the undone one.
      QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
      f->Undo1Click();
      QVERIFY2(SamePixels(*f->LumoraView1->LMBitmap(), src), c.Action);
      QCOMPARE(f->AMainLMBitmap->Width(), W);
      f->Redo1Click();
      QCOMPARE(f->LumoraView1->LMBitmap()->Width(), c.Turned ? H : W);
      // Back to the source once more, as the next case computes its expected pixels from src.
      f->Undo1Click();
    }
  }

  void LevelsDialogAppliesOneStepOrNone() {
    const TLMBitmap src = Picture();
    // Both sets change the values, so the pixels also show whether they were applied in the right
    // order.
    const TLMLevels rgb{10, 240, 1.25, 0, 255}, red{0, 200, 1, 20, 255};
    bool seen = false, previewed = false, counted = false;
    // Opens the histogram box, whose counts are compared while the dialog is up and after it has
    // closed.
    f->Action("Histogram")->trigger();
    // Cancel: the preview showed the change (and the histogram counted it),
    // the picture has none.
    AnswerDialog<TLevelsDialog>(
        [&](TLevelsDialog& d) {
          d.SetLevels(TLevelsDialog::lsRGB, rgb);
          // Noted in flags because QVERIFY leaves with a plain return, which a lambda returning
          // bool does not allow.
          previewed = f->ToolOverlay()->isVisible();
          // Two conditions: the box counts the previewed picture, and that picture really differs
          // from the source. Without the second, a preview that did nothing would pass.
          counted = SameCounts(f->Histogram()->Shown(), f->ToolOverlay()->Histogram()) &&
                    !SameCounts(f->Histogram()->Shown(), LMHistogram(src));
          return false;
        },
        &seen);
    f->Action("Levels")->trigger();
    QVERIFY(seen);
    QVERIFY(previewed);
    QVERIFY(counted);
    // After Cancel the box must count the real picture again, not the last preview.
    QVERIFY(SameCounts(f->Histogram()->Shown(), LMHistogram(src)));
    QVERIFY(!f->ToolOverlay()->isVisible());
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 0);
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), src));

    seen = false;
    AnswerDialog<TLevelsDialog>(
        [&](TLevelsDialog& d) {
          d.SetLevels(TLevelsDialog::lsRGB, rgb);
          // Switches the dialog to red as a user would, while the RGB levels set before have to be
          // kept for OK.
          d.SelectSet(TLevelsDialog::lsRed);
          d.SetLevels(TLevelsDialog::lsRed, red);
          return true;
        },
        &seen);
    f->Action("Levels")->trigger();
    QVERIFY(seen);
    // Two sets were changed, yet OK makes a single step of them.
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
    QCOMPARE(f->LumoraView1->Proc()->UndoCaptions(0), std::string("Levels"));
    // RGB first, then red's own, on the kernel's tables.
    std::array<std::vector<uint16_t>, 3> own{LMLevelsTable(red, 255), LMLevelsTable({}, 255),
                                             LMLevelsTable({}, 255)};
    // Green and blue keep default levels of their own, so only the RGB table changes them; red
    // goes through both.
    const auto t = LMComposeTables(LMLevelsTable(rgb, 255), own);
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), Mapped(src, t)));

    // Auto stretches each channel of the gradient to about 0..255.
    f->Undo1Click();
    seen = false;
    AnswerDialog<TLevelsDialog>(
        [&](TLevelsDialog& d) {
          d.AutoClick();
          return true;
        },
        &seen);
    f->Action("Levels")->trigger();
    QVERIFY(seen);
    const TLMHistogram h = LMHistogram(*f->LumoraView1->LMBitmap());
    // Each channel must reach both ends of the scale by itself. Counting two bins at each end
    // leaves room for a rounding of one level.
    for (int c = lmhRed; c <= lmhBlue; ++c) {
      QVERIFY(h.Bins[c][0] + h.Bins[c][1] > 0);
      QVERIFY(h.Bins[c][254] + h.Bins[c][255] > 0);
    }
  }

  void CurvesDialogAppliesOneStepOrNone() {
    const TLMBitmap src = Picture();
    const TCurve lift{{0, 0}, {128, 170}, {255, 255}};
    bool seen = false;
    AnswerDialog<TCurvesDialog>(
        [&](TCurvesDialog& d) {
          d.SetCurve(TCurvesDialog::csRGB, lift);
          return false;
        },
        &seen);
    f->Action("Curves")->trigger();
    QVERIFY(seen);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 0);
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), src));

    // With the mouse: a point added and moved on the blue curve, one added
    // and removed again on RGB.
    seen = false;
    // Carries the number of points on the blue curve out of the dialog, which is gone when it is
    // checked.
    size_t points = 0;
    AnswerDialog<TCurvesDialog>(
        [&](TCurvesDialog& d) {
          d.SetCurve(TCurvesDialog::csRGB, lift);
          TCurveEditor* e = d.Editor();
          // ToWidget turns curve values into a place in the editor. Both clicks use the same
          // rounded place, so the right one hits the point that the left one has added.
          const QPoint add = e->ToWidget(64, 64).toPoint();
          QTest::mouseClick(e, Qt::LeftButton, {}, add);
          QTest::mouseClick(e, Qt::RightButton, {}, add);
          d.SelectSet(TCurvesDialog::csBlue);
          // On the untouched blue curve (100, 100) lies on the diagonal. The press adds a point
          // there and the drag takes it down to (100, 60); with the two end points that makes
          // three.
          const QPoint at = e->ToWidget(100, 100).toPoint();
          QTest::mousePress(e, Qt::LeftButton, {}, at);
          QTest::mouseMove(e, e->ToWidget(100, 60).toPoint());
          QTest::mouseRelease(e, Qt::LeftButton, {}, e->ToWidget(100, 60).toPoint());
          points = d.Curve(TCurvesDialog::csBlue).size();
          // Accepts only if the RGB curve is back to its three points. Otherwise the dialog is
          // cancelled and the check for one undo step fails.
          return d.Curve(TCurvesDialog::csRGB).size() == 3;
        },
        &seen);
    f->Action("Curves")->trigger();
    QVERIFY(seen);
    QCOMPARE(points, size_t(3));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
    QCOMPARE(f->LumoraView1->Proc()->UndoCaptions(0), std::string("Curves"));
    // The curve the drag should have left behind, written out so that the expected pixels do not
    // depend on what the editor reports.
    const TCurve blue{{0, 0}, {100, 60}, {255, 255}};
    std::array<std::vector<uint16_t>, 3> own{LMCurveTable(LMIdentityCurve(), 255),
                                             LMCurveTable(LMIdentityCurve(), 255),
                                             LMCurveTable(blue, 255)};
    const auto t = LMComposeTables(LMCurveTable(lift, 255), own);
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), Mapped(src, t)));
  }

  // The same edits are run three ways: in the window by hand, in the batch tool from the saved
  // preset, and in a fresh window that loads the preset. All three files must have the same bytes.
  void PresetRunsInTheBatchToolAsInTheWindow() {
    // The window: sliders and a button, Apply, then tool steps.
    f->Brightness1->setValue(25);
    f->Contrast1->setValue(15);
    f->Gamma1->setValue(2);
    f->CheckBoxGreen1->click();  // green off
    f->AutoEnhance1->SetDown(true);
    // Apply comes before the tool steps because a preset holds the settings first and the steps
    // after them.
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(f->RunTools({"levels:5,245,1.1,0,250,rgb", "levels:0,255,0.9,0,255,b"}, "Levels"));
    QVERIFY(f->RunTool("rotate:90", "Rotate 90°"));
    // Measured on the turned picture, now 160 by 240, so the crop must not change places with the
    // rotation.
    QVERIFY(f->RunTool("crop:3,4,100,150", "Crop"));
    const std::string fromWindow = fx->dir.filePath("window.png").toStdString();
    TFormFixture::Answer(fromWindow);
    f->SaveAs1Click();
    // Takes back the answer set above, so that it does not serve a later file dialog.
    TLMFileDialog::SetResponder({});
    const std::string preset = fx->dir.filePath("look.json").toStdString();
    QVERIFY(f->SavePreset(preset));
    TLMPreset read;
    std::string error;
    QVERIFY2(LMLoadPreset(preset, read, error), error.c_str());
    // The preset is checked before the batch tool gets it; a fault in saving then shows here and
    // not as a difference between two pictures.
    QVERIFY(read.Settings.iAutoEnhance);
    // The green box switched off is stored as -255.
    QCOMPARE(read.Settings.iGreen, -255);
    // Four, because the two levels scripts run under one caption count one by one, next to the
    // turn and the crop.
    QCOMPARE(read.Steps.size(), size_t(4));

    const std::string fromBatch = fx->dir.filePath("batch.png").toStdString();
    QProcess batch;
    batch.start(QString::fromStdString(BatchTool()),
                {"--preset", QString::fromStdString(preset), QString::fromStdString(fx->file), "-o",
                 QString::fromStdString(fromBatch)});
    QVERIFY(batch.waitForFinished(60000));
    QVERIFY2(batch.exitCode() == 0, batch.readAllStandardError().constData());
    const QByteArray windowBytes = FileBytes(fromWindow);
    // Two empty results would compare as equal, so the window's file is checked first.
    QVERIFY(!windowBytes.isEmpty());
    QCOMPARE(FileBytes(fromBatch), windowBytes);

    // And back: a fresh window loads the preset, Apply runs it and its steps.
    const QByteArray presetBytes = FileBytes(preset), batchBytes = FileBytes(fromBatch);
    // Reset first, so that the old window is gone before the new one is made; assigning straight
    // away would have both alive for a moment. The plain pointer f has to follow, or it would
    // still point to the old form.
    fx.reset();
    fx = std::make_unique<TFormFixture>();
    f = fx->form.get();
    QVERIFY(fx->Open());
    const std::string copy = fx->dir.filePath("look.json").toStdString();
    QFile out(QString::fromStdString(copy));
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(presetBytes);
    out.close();
    QVERIFY(f->LoadPreset(copy));
    // Loading only sets the controls, which is checked here; the pixels change with the Apply
    // below.
    QCOMPARE(f->Brightness1->value(), 25);
    QVERIFY(!f->CheckBoxGreen1->isChecked());
    QVERIFY(f->AutoEnhance1->Down());
    QVERIFY(fx->ApplyAndWait());
    const std::string again = fx->dir.filePath("again.png").toStdString();
    TFormFixture::Answer(again);
    f->SaveAs1Click();
    TLMFileDialog::SetResponder({});
    // Compared with the batch tool's file, which already equals the first window's.
    QCOMPARE(FileBytes(again), batchBytes);
  }

  void StraightenIsOneStep() {
    bool seen = false, previewed = false;
    AnswerDialog<QDialog>(
        [&](QDialog& d) {
          // The spin box is found by its object name, so renaming it breaks this test: the dialog
          // is then cancelled and previewed stays false.
          auto* angle = d.findChild<QDoubleSpinBox*>("StraightenAngle");
          if (!angle) return false;
          angle->setValue(3);
          previewed = f->ToolOverlay()->isVisible();
          return true;
        },
        &seen);
    f->Action("Straighten")->trigger();
    QVERIFY(seen);
    QVERIFY(previewed);
    QVERIFY(!f->ToolOverlay()->isVisible());
    int32_t w = 0, h = 0;
    // The expected size comes from the geometry code itself, for 3 degrees on 240 by 160, so the
    // test does not repeat its formula.
    LMStraightenedSize(240, 160, 3, w, h);
    QCOMPARE(f->LumoraView1->LMBitmap()->Width(), w);
    QCOMPARE(f->LumoraView1->LMBitmap()->Height(), h);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
    QCOMPARE(f->LumoraView1->Proc()->UndoCaptions(0), std::string("Straighten 3.0°"));
    QCOMPARE(f->AMainLMBitmap->Width(), w);
  }

  void PresetSaysWhatItLeavesOut() {
    // A crop before Apply is in the picture Apply starts from, which a
    // preset (its chain, then its steps) cannot say: the user is told.
    QVERIFY(f->RunTool("crop:0,0,120,80", "Crop"));
    f->Brightness1->setValue(10);
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(f->RunTool("flip:h", "Flip Horizontal"));
    const std::string preset = fx->dir.filePath("p.json").toStdString();
    QVERIFY(f->SavePreset(preset));
    // The number in brackets counts the steps left out, here the one crop.
    QVERIFY(f->StatusBar1->Message().contains("without the tool steps before Apply (1)"));
    TLMPreset read;
    std::string error;
    QVERIFY(LMLoadPreset(preset, read, error));
    // Only the flip is left, as it came after Apply.
    QCOMPARE(read.Steps.size(), size_t(1));
    QCOMPARE(read.Steps[0].Script(), std::string("flip:h"));
    // An undone step is not in the preset either.
    f->Undo1Click();
    QVERIFY(f->SavePreset(preset));
    QVERIFY(LMLoadPreset(preset, read, error));
    QCOMPARE(read.Steps.size(), size_t(0));
  }

  void BadPresetSaysWhy() {
    const std::string bad = fx->dir.filePath("bad.json").toStdString();
    QFile out(QString::fromStdString(bad));
    QVERIFY(out.open(QIODevice::WriteOnly));
    // The key lacks its last letter on purpose: an unknown setting must be refused, not skipped in
    // silence.
    out.write(R"({"version": 1, "settings": {"brightnes": 3}})");
    out.close();
    QVERIFY(!f->LoadPreset(bad));
    QCOMPARE(fx->messages.size(), size_t(1));
    // The message has to name the key with its section, so that the user can find it in the file.
    QVERIFY(fx->messages[0].Text.find("settings.brightnes") != std::string::npos);
  }
};

QTEST_MAIN(ToolsTest)
#include "tools_test.moc"
