// The main window as a user meets it: layout, start-up state, the preview
// box drag, the tool panel, the Fit check box, progress, the status bar,
// the information window and the text functions.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Unit2.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
// Sends the move straight to w, past the window's own routing, so p may lie outside w. The buttons
// in held count as pressed during the move.
void MoveMouse(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::NoButton) {
  QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
}  // namespace

// The base builds a new window for each test function, so a test may leave panels moved or the
// window closed. OpensPicture is not overridden: the tests start without a picture, and those that
// need one call OpenPicture.
class MainWindowTest : public TFormTest {
  Q_OBJECT

  void OpenPicture(int w, int h) {
    // Goes to the main view directly, without a file or the open command. The bitmap is local, so
    // the tests rely on the view not needing it afterwards.
    TLMBitmap pic(w, h, lm24RGB, 0);
    f->LumoraView1->Assign(&pic);
  }

 private slots:
  void RegionsFromTopToBottom() {
    // The rows below stack without gaps: 32 + 4 + 674 + 4 + 32 + 19 = 765. A change to one height
    // therefore moves every row under it.
    QCOMPARE(f->size(), QSize(1006, 765));
    QCOMPARE(f->minimumWidth(), 800);
    QCOMPARE(f->windowTitle(), QString("Multiple Image Processing Threads"));
    QCOMPARE(f->ProcessingPanel1->geometry(), QRect(0, 0, 1006, 32));
    QCOMPARE(f->Panel3->geometry(), QRect(0, 32, 1006, 4));
    QCOMPARE(f->LumoraView1->geometry(), QRect(0, 36, 1006, 674));
    QCOMPARE(f->Panel4->geometry(), QRect(0, 710, 1006, 4));
    QCOMPARE(f->Panel1->geometry(), QRect(0, 714, 1006, 32));
    QCOMPARE(f->StatusBar1->geometry(), QRect(0, 746, 1006, 19));
    QCOMPARE(f->ProcessingPanel1->Color(), clMoneyGreen);
    QCOMPARE(f->Panel3->Color(), clGreen);
    QCOMPARE(f->Panel4->Color(), clGreen);
    // Geometry is relative to the parent, hence a top of 0 here. 724 + 282 reaches the right edge
    // at 1006, and the height is that of the main view.
    QCOMPARE(f->RightPanel1->geometry(), QRect(724, 0, 282, 674));
    QCOMPARE(f->GroupBox1->geometry(), QRect(10, 11, 189, 172));
    QCOMPARE(f->LumoraView2->geometry(), QRect(5, 16, 176, 116));
    QCOMPARE(f->Exit2->geometry(), QRect(846, 3, 75, 25));
    QCOMPARE(f->ViewRightPanel1->geometry(), QRect(927, 3, 75, 25));
    QCOMPARE(f->ProgressBar1->geometry(), QRect(771, 8, 150, 17));
    QCOMPARE(f->Exit1->geometry(), QRect(927, 3, 75, 25));
  }

  void RightAnchoredControlsFollowTheWidth() {
    f->resize(1206, 765);
    // The layout may settle only after resize returns, so the first comparison waits. Everything
    // anchored right moves by the added 200: 927 becomes 1127, while Open1 stays at 6.
    QTRY_COMPARE(f->Exit1->geometry(), QRect(1127, 3, 75, 25));
    QCOMPARE(f->ProgressBar1->x(), 971);
    QCOMPARE(f->ViewRightPanel1->x(), 1127);
    QCOMPARE(f->Open1->x(), 6);
    QCOMPARE(f->RightPanel1->geometry(), QRect(924, 0, 282, 674));
    // The box is anchored on both sides, so it widens by the same 200, from 189 to 389.
    QCOMPARE(f->GroupBox1->geometry(), QRect(10, 11, 389, 172));
    // Narrower than designed: the box keeps its own size.
    f->resize(800, 700);
    QTRY_COMPARE(f->LumoraView1->width(), 800);
    QCOMPARE(f->GroupBox1->geometry(), QRect(10, 11, 189, 172));
    // The window is 206 narrower than designed, and 927 - 206 = 721. The button follows to the
    // left although the box above does not shrink.
    QCOMPARE(f->Exit1->geometry(), QRect(721, 3, 75, 25));
    // Back at the designed width the box must have its designed size again, with nothing left over
    // from the two changes.
    f->resize(1006, 765);
    QTRY_COMPARE(f->GroupBox1->geometry(), QRect(10, 11, 189, 172));
  }

  // A box dragged elsewhere keeps its new place when the window grows.
  void DraggedBoxKeepsItsPlace() {
    QWindow* win = f->windowHandle();
    // The press goes to the native window, so the point in the box is turned into window
    // coordinates and Qt finds the control under it.
    QPoint from = f->GroupBox1->mapTo(f, QPoint(60, 5));
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(win, from + QPoint(100, 50));
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, from + QPoint(100, 50));
    // The box started at (10, 11) and moved by (100, 50).
    QCOMPARE(f->GroupBox1->geometry(), QRect(110, 61, 189, 172));
    f->resize(1106, 865);
    // The window grew by 100 each way. The box takes that as size, 189 x 172 to 289 x 272, and its
    // corner stays where the drag left it.
    QTRY_COMPARE(f->GroupBox1->geometry(), QRect(110, 61, 289, 272));
  }

  // Captions, hints and places as designed; a button's tool tip adds the
  // keys of its command.
  void CommandBarCaptionsAndHints() {
    // An empty keys string marks a command without a shortcut; its tool tip is then the bare hint.
    struct {
      QPushButton* b;
      const char* caption;
      const char* hint;
      QRect place;
      const char* keys;
    } rows[] = {
        {f->Open1, "Open", "Open an image from a file", {6, 3, 75, 25}, "Ctrl+O"},
        {f->Save1, "Save", "Save the image to disk", {87, 3, 75, 25}, "Ctrl+S"},
        {f->SaveAs1,
         "SaveAs",
         "Save the image to disk with a new filename",
         {168, 3, 75, 25},
         "Ctrl+Shift+S"},
        {f->Undo1, "Undo", "Undo the last edit", {297, 3, 75, 25}, "Ctrl+Z"},
        {f->Information1,
         "Information",
         "Information about threading and Lumora",
         {378, 3, 89, 25},
         "F1"},
        {f->RestoreImage1, "Restore", "Restore settings, image and preview", {473, 3, 75, 25}, ""},
        {f->Apply1, "Apply", "Apply changes to original image", {554, 3, 75, 25}, "Ctrl+Return"},
    };
    for (auto& r : rows) {
      QCOMPARE(r.b->text(), QString(r.caption));
      QCOMPARE(LMHint(r.b), QString(r.hint));
      // For example "Undo the last edit (Ctrl+Z)".
      QString tip = *r.keys ? QString("%1 (%2)").arg(r.hint, r.keys) : QString(r.hint);
      QCOMPARE(r.b->toolTip(), tip);
      QCOMPARE(r.b->geometry(), r.place);
    }
    QCOMPARE(f->Fit1->geometry(), QRect(249, 6, 42, 17));
    QCOMPARE(f->Restore1->toolTip(), QString());  // hint kept but not shown
    QCOMPARE(LMHint(f->Restore1), QString("Restore preview image"));
    QCOMPARE(f->ProgressBar1->minimum(), 0);
    QCOMPARE(f->ProgressBar1->maximum(), 100);
  }

  void ToolPanelControls() {
    // Each slider is paired with the label that shows its value, so a label that is not set at
    // start-up is caught too. Temperature1 has no zero: it starts at its minimum, 900.
    struct {
      QSlider* s;
      int lo, hi, pos;
      QLabel* value;
      const char* text;
    } rows[] = {
        {f->Brightness1, -255, 255, 0, f->LabelBrightness1, "0"},
        {f->Contrast1, -100, 100, 0, f->LabelContrast1, "0"},
        {f->Saturation1, 0, 512, 0, f->LabelSaturation1, "0"},
        {f->Sharpen1, -100, 100, 0, f->LabelSharpen1, "0"},
        {f->Blur1, -100, 100, 0, f->LabelBlur1, "0"},
        {f->Temperature1, 900, 40000, 900, f->LabelTemperature1, "900"},
        {f->Tint1, -180, 180, 0, f->LabelTint1, "0"},
        {f->Gamma1, -10, 10, 0, f->LabelGamma1, "0"},
        {f->Red1, -255, 255, 0, f->LabelRed1, "0"},
        {f->Green1, -255, 255, 0, f->LabelGreen1, "0"},
        {f->Blue1, -255, 255, 0, f->LabelBlue1, "0"},
    };
    for (auto& r : rows) {
      QCOMPARE(r.s->minimum(), r.lo);
      QCOMPARE(r.s->maximum(), r.hi);
      QCOMPARE(r.s->value(), r.pos);
      QCOMPARE(r.value->text(), QString(r.text));
    }
    QCOMPARE(f->Temperature1->pageStep(), 100);
    QCOMPARE(f->Brightness1->geometry(), QRect(20, 28, 181, 25));
    QCOMPARE(f->Blue1->geometry(), QRect(22, 581, 181, 29));
    QCOMPARE(f->RestoreBlue1->geometry(), QRect(244, 577, 25, 25));
    QCOMPARE(f->RestoreTemperature->text(), QString("..."));
    QCOMPARE(LMHint(f->RestoreTemperature), QString("Reset temperature"));
    QCOMPARE(f->AutoEnhance1->text(), QString("Auto Enhance"));
    QCOMPARE(f->WhiteBalanceAutoWhite1->text(), QString("White Balance Auto White"));
    QCOMPARE(f->WhiteBalanceAutoWhite1->toolTip(), QString("White balance auto white"));
    // Both are buttons that can stay down, and neither may start that way.
    QVERIFY(!f->AutoEnhance1->Down());
    QVERIFY(!f->WhiteBalanceAutoWhite1->Down());
    for (QCheckBox* c : {f->CheckBoxRed1, f->CheckBoxGreen1, f->CheckBoxBlue1})
      QVERIFY(c->isChecked());
    QCOMPARE(f->CheckBoxGreen1->geometry(), QRect(98, 623, 75, 17));
  }

  void StartUpState() {
    QCOMPARE(f->LabelThread1->text(), QString("Thread is Not Running"));
    QCOMPARE(f->LabelProcedure1->text(), QString());
    QVERIFY(!f->Undo1->isEnabled());
    QVERIFY(f->AEnableThread);
    QVERIFY(!f->ApplyChange);
    QVERIFY(f->AThread == nullptr);
    // The bitmaps exist from the start but are empty. The null test comes first so that a missing
    // one fails the check instead of crashing.
    QVERIFY(f->ALMBitmap && f->ALMBitmap->IsEmpty());
    QVERIFY(f->AMainLMBitmap && f->AMainLMBitmap->IsEmpty());
    QCOMPARE(f->LumoraView1->Proc()->UndoLimit(), 99);
    QCOMPARE(f->LumoraView2->Proc()->UndoLimit(), 999);
    QVERIFY(!f->LumoraView1->Proc()->AutoUndo());
    QVERIFY(!f->LumoraView2->Proc()->AutoUndo());
    // The preview has a bitmap with at least one pixel even before a picture is opened. clWindow
    // is resolved with LMColorToRGB first, because a pixel holds a real colour.
    TRGB px = f->LumoraView2->LMBitmap()->Pixels_lm24RGB(0, 0);
    QCOMPARE(TRGB2TColor(px), LMColorToRGB(clWindow));
    QVERIFY(f->Fit1->isChecked());
    QVERIFY(!f->RightPanel1->isHidden());
    QVERIFY(!f->ViewRightPanel1->Down());
    // Background gives back the system colour as it was set, so this comparison needs no
    // resolving.
    QCOMPARE(f->LumoraView1->Background(), clWindow);
    QVERIFY(f->LumoraView1->AutoShrink() && f->LumoraView1->AutoStretch());
    QVERIFY(f->LumoraView1->Center());  // a small picture sits in the middle
    QVERIFY(f->LumoraView2->Center());
    QVERIFY(!f->LumoraView2->ScrollBars());
  }

  void StatusBarPanels() {
    QCOMPARE(f->StatusBar1->PanelCount(), 6);
    // The widths add up to 800, the minimum width of the window.
    int widths[] = {200, 275, 100, 100, 75, 50};
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(f->StatusBar1->PanelWidth(i), widths[i]);
      QCOMPARE(f->StatusBar1->PanelText(i), QString());
    }
  }

  void PreviewBoxFollowsTheDrag() {
    QPoint start = f->GroupBox1->pos();
    QTest::mousePress(f->GroupBox1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QVERIFY(f->Dragged);
    // The box holds the mouse: moves reach it wherever the cursor is.
    MoveMouse(f->GroupBox1, QPoint(90, -5), Qt::LeftButton);
    // The box moves by the mouse's way since the press: (90, -5) less (60, 5) is (30, -10).
    QCOMPARE(f->GroupBox1->pos(), start + QPoint(30, -10));
    // The box has moved with the mouse, so the cursor is again at (60, 5) in the box's own
    // coordinates.
    QTest::mouseRelease(f->GroupBox1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QVERIFY(!f->Dragged);
    // After the release a move must leave the box where it is.
    MoveMouse(f->GroupBox1, QPoint(200, 200));
    QCOMPARE(f->GroupBox1->pos(), start + QPoint(30, -10));
  }

  // Mouse input through the window, as the window system delivers it: the
  // move over another control still reaches the box that holds the mouse.
  void DragOverAnotherControl() {
    QWindow* win = f->windowHandle();
    QPoint start = f->GroupBox1->pos();
    // The press lands on the preview picture inside the box, and all the points here are in window
    // coordinates.
    QPoint from = f->LumoraView2->mapTo(f, QPoint(20, 20));
    QPoint to = from + QPoint(30, -10);
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    QVERIFY(f->Dragged);
    QTest::mouseMove(win, to);
    QCOMPARE(f->GroupBox1->pos(), start + QPoint(30, -10));
    QTest::mouseMove(win, QPoint(700, 400));  // far over the main view
    // The place is counted from the press point, not added to the previous move, so the first step
    // of (30, -10) does not show up in it.
    QCOMPARE(f->GroupBox1->pos(), start + QPoint(700, 400) - from);
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, QPoint(700, 400));
    QVERIFY(!f->Dragged);
    // The release happens over the main view. Had it been taken for a click there, the zoom would
    // have changed.
    QCOMPARE(f->LumoraView1->Zoom(), 100.0);  // the main view saw no click
  }

  void PreviewPictureStartsTheDragToo() {
    QPoint start = f->GroupBox1->pos();
    QTest::mousePress(f->LumoraView2, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(f->Dragged);
    MoveMouse(f->LumoraView2, QPoint(-480, 520), Qt::RightButton);  // out of sight is allowed
    // (-480, 520) less the press at (20, 20) is (-500, 500). The position is not held inside the
    // window.
    QCOMPARE(f->GroupBox1->pos(), start + QPoint(-500, 500));
    QTest::mouseRelease(f->LumoraView2, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(!f->Dragged);
    QCOMPARE(f->LumoraView2->Zoom(), 100.0);  // the preview does not click-zoom
  }

  void ToolPanelRules() {
    TLumoraView* v = f->LumoraView1;
    // The fixture sets the animation duration to 0, so the panel is hidden or shown as soon as the
    // event returns. The next test covers the time in between.
    MoveMouse(v, QPoint(300, 300));  // over the picture, "Tools" up: hides
    QVERIFY(f->RightPanel1->isHidden());
    // With a client width of 1006 the strip starts at x = 981; 980 is still outside it and must
    // not bring the panel in.
    MoveMouse(v, QPoint(v->ClientWidth() - 26, 300));
    QVERIFY(f->RightPanel1->isHidden());
    MoveMouse(v, QPoint(v->ClientWidth() - 25, 300));  // rightmost 25 pixels: slides in
    QVERIFY(!f->RightPanel1->isHidden());
    MoveMouse(v, QPoint(300, 300));
    QVERIFY(f->RightPanel1->isHidden());
    // "Tools" down pins the panel.
    QTest::mouseClick(f->ViewRightPanel1, Qt::LeftButton);
    QVERIFY(f->ViewRightPanel1->Down());
    QVERIFY(!f->RightPanel1->isHidden());
    MoveMouse(v, QPoint(300, 300));
    QVERIFY(!f->RightPanel1->isHidden());
    QTest::mouseClick(f->ViewRightPanel1, Qt::LeftButton);
    QVERIFY(f->RightPanel1->isHidden());
  }

  void ToolPanelAnimatesFor250ms() {
    LMSetAnimationDuration(250);
    MoveMouse(f->LumoraView1, QPoint(300, 300));
    // While the slide runs the panel is not hidden yet; only the animation's target tells where it
    // is going.
    QVERIFY(LMIsAnimating(f->RightPanel1));
    QVERIFY(!LMAnimationTargetVisible(f->RightPanel1));
    QTRY_VERIFY_WITH_TIMEOUT(f->RightPanel1->isHidden(), 3000);
    // If a check above fails, this line is not reached; the next fixture sets the duration to 0 as
    // well.
    LMSetAnimationDuration(0);
  }

  void FitCheckBox() {
    OpenPicture(4000, 3000);
    QCOMPARE(f->LumoraView1->Zoom(), 674.0 / 30.0);
    // Unchecking does more than stop the fitting: it also brings the picture to 100 %.
    f->Fit1->setChecked(false);
    QCOMPARE(f->LumoraView1->Zoom(), 100.0);
    QVERIFY(!f->LumoraView1->AutoShrink());
    f->Fit1->setChecked(true);
    QCOMPARE(f->LumoraView1->Zoom(), 674.0 / 30.0);
    QVERIFY(f->LumoraView1->AutoShrink());
    // The window loses 200 in height and the main view takes all of it, 674 to 474. Height still
    // limits the fit, so the zoom becomes 15.8 %.
    f->resize(1006, 565);  // the view is 474 high now
    QTRY_COMPARE(f->LumoraView1->height(), 474);
    QCOMPARE(f->LumoraView1->Zoom(), 474.0 / 30.0);
    // Unchecked: a resize leaves the zoom alone.
    f->Fit1->setChecked(false);
    f->resize(1006, 765);
    QTRY_COMPARE(f->LumoraView1->height(), 674);
    QCOMPARE(f->LumoraView1->Zoom(), 100.0);
  }

  void ProgressOfTheMainView() {
    f->LumoraView1Progress(nullptr, 50);
    // The bar shows one less than the reported percentage, but not less than 0: 50 gives 49, 0
    // stays 0, and 100 gives 99. The finish event, not 100, ends the display by setting it to 0.
    QCOMPARE(f->ProgressBar1->value(), 49);
    f->LumoraView1Progress(nullptr, 0);
    QCOMPARE(f->ProgressBar1->value(), 0);
    f->LumoraView1Progress(nullptr, 100);
    QCOMPARE(f->ProgressBar1->value(), 99);
    f->LumoraView1FinishWork(nullptr);
    QCOMPARE(f->ProgressBar1->value(), 0);
    // The view hands its processor's events to the window.
    f->LumoraView1->OnProgress(f->LumoraView1->Proc(), 30);
    QCOMPARE(f->ProgressBar1->value(), 29);
    f->LumoraView1->OnFinishWork(f->LumoraView1->Proc());
    QCOMPARE(f->ProgressBar1->value(), 0);
  }

  void InformationWithoutDocument() {
    QTemporaryDir dir;
    // The folder has to end in a slash, since the file name is simply added to it, as the expected
    // message shows.
    std::string folder = dir.path().toStdString() + "/";
    TForm2 info(f, folder);
    QCOMPARE(info.windowTitle(), QString("Information"));
    QCOMPARE(info.size(), QSize(738, 449));
    QCOMPARE(info.RichEdit1->geometry(), QRect(8, 8, 721, 435));
    // The last full stop belongs to the sentence, not to the file name.
    QCOMPARE(info.RichEdit1->toPlainText(),
             QString::fromStdString("Can not find " + folder + "Threading.rtf."));
  }

  void InformationWithDocument() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QUILLON_SOURCE_DIR "/app/Threading.rtf", dir.filePath("Threading.rtf")));
    TForm2 info(f, dir.path().toStdString() + "/");
    QVERIFY(info.RichEdit1->toPlainText().contains("worker thread"));
    QVERIFY(info.RichEdit1->isReadOnly());
    // The cursor is at the start, so the window does not open scrolled to the end of the text.
    QCOMPARE(info.RichEdit1->textCursor().position(), 0);
  }

  // The document is found from the executable's folder: share/quillon next
  // to it in an installed tree and in the build tree, the executable's own
  // folder where older installs put it, and the installed place is named
  // when it is nowhere.
  void InformationDocumentFolder() {
    QTemporaryDir dir;
    const std::string root = dir.path().toStdString() + "/";
    auto put = [&](const QString& sub) {
      QVERIFY(QDir(dir.path()).mkpath(sub));
      QVERIFY(QFile::copy(QUILLON_SOURCE_DIR "/app/Threading.rtf",
                          dir.filePath(sub + "/Threading.rtf")));
    };
    QVERIFY(QDir(dir.path()).mkpath("bin"));
    // The steps build on each other: first the document is nowhere, then only in bin, then in both
    // places, where share/quillon wins.
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "share/quillon/");
    put("bin");
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "bin/");
    put("share/quillon");
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "share/quillon/");
    // The build tree: the program's own folder holds the copy the build made.
    const std::string built = TForm2::DocumentFolder(QUILLON_APP_DIR "/");
    QFile copy(QString::fromStdString(built + "Threading.rtf"));
    QFile source(QUILLON_SOURCE_DIR "/app/Threading.rtf");
    // On failure this prints the folder that was found, which tells a wrong folder from a missing
    // copy.
    QVERIFY2(copy.open(QIODevice::ReadOnly), built.c_str());
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Compares the bytes, so an outdated copy in the build tree fails as well.
    QCOMPARE(copy.readAll(), source.readAll());
    QVERIFY(QString::fromStdString(built).endsWith("/share/quillon/"));
  }

  void InformationButtonShowsTheWindowModally() {
    bool seen = false;
    // Has to be queued before the click: the modal window runs its own event loop, and the click
    // returns only after the window is closed. The timer fires inside that loop, notes the window
    // and closes it.
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<TForm2*>(QApplication::activeModalWidget());
      seen = d != nullptr && d->parent() == f;
      if (d) d->close();
    });
    QTest::mouseClick(f->Information1, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(f->findChildren<TForm2*>().isEmpty());  // freed after closing
  }

  void ExitClosesTheWindow() {
    QTest::mouseClick(f->Exit2, Qt::LeftButton);
    // The fixture still owns the form, so it can be asked after closing.
    QVERIFY(!f->isVisible());
  }

  void TextFunctions() {
    QCOMPARE(InsertThousandSeparators("1234567", ','), std::string("1,234,567"));
    QCOMPARE(InsertThousandSeparators("4000", ','), std::string("4,000"));
    QCOMPARE(InsertThousandSeparators("123", ','), std::string("123"));
    QCOMPARE(InsertThousandSeparators("", '.'), std::string(""));
    // Fixes the default locale so that the commas expected below do not depend on the machine. It
    // stays set for the rest of the process.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(IntToThousands(3000), std::string("3,000"));
    QCOMPARE(IntToThousands(24000000), std::string("24,000,000"));
    QFontMetrics fm(f->font());
    // 275 is the width of the second status bar panel. A text that fits comes back unchanged; a
    // longer one is cut and ends in three dots.
    QCOMPARE(ShortenTextToWidth(false, "short", fm, 275), std::string("short"));
    std::string longName(200, 'x');
    std::string cut = ShortenTextToWidth(false, longName, fm, 275);
    QVERIFY(cut.size() < longName.size() && cut.ends_with("..."));
  }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
