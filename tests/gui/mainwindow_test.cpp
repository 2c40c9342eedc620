// The main window as a user meets it: layout, start-up state, the preview
// box drag, the tool panel, the Fit check box, progress, the status bar,
// the information window and the text functions.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/Unit1.h"
#include "app/Unit2.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmsyscolors.h"

namespace {
void MoveMouse(QWidget* w, QPoint p, Qt::MouseButtons held = Qt::NoButton) {
  QMouseEvent e(QEvent::MouseMove, p, w->mapToGlobal(p), Qt::NoButton, held, Qt::NoModifier);
  QApplication::sendEvent(w, &e);
}
}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
  std::unique_ptr<TForm1> form;

  void OpenPicture(int w, int h) {
    TLMBitmap pic(w, h, lm24RGB, 0);
    form->LumoraView1->Assign(&pic);
  }

 private slots:
  void initTestCase() {
    LMInstallSystemColors();
    LMSetAnimationDuration(0);
  }
  void init() {
    form = std::make_unique<TForm1>();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }
  void cleanup() { form.reset(); }

  void RegionsFromTopToBottom() {
    QCOMPARE(form->size(), QSize(1006, 765));
    QCOMPARE(form->minimumWidth(), 800);
    QCOMPARE(form->windowTitle(), QString("Multiple Image Processing Threads"));
    QCOMPARE(form->ProcessingPanel1->geometry(), QRect(0, 0, 1006, 32));
    QCOMPARE(form->Panel3->geometry(), QRect(0, 32, 1006, 4));
    QCOMPARE(form->LumoraView1->geometry(), QRect(0, 36, 1006, 674));
    QCOMPARE(form->Panel4->geometry(), QRect(0, 710, 1006, 4));
    QCOMPARE(form->Panel1->geometry(), QRect(0, 714, 1006, 32));
    QCOMPARE(form->StatusBar1->geometry(), QRect(0, 746, 1006, 19));
    QCOMPARE(form->ProcessingPanel1->Color(), clMoneyGreen);
    QCOMPARE(form->Panel3->Color(), clGreen);
    QCOMPARE(form->Panel4->Color(), clGreen);
    QCOMPARE(form->RightPanel1->geometry(), QRect(724, 0, 282, 674));
    QCOMPARE(form->GroupBox1->geometry(), QRect(10, 11, 189, 172));
    QCOMPARE(form->LumoraView2->geometry(), QRect(5, 16, 176, 116));
    QCOMPARE(form->Exit2->geometry(), QRect(846, 3, 75, 25));
    QCOMPARE(form->ViewRightPanel1->geometry(), QRect(927, 3, 75, 25));
    QCOMPARE(form->ProgressBar1->geometry(), QRect(771, 8, 150, 17));
    QCOMPARE(form->Exit1->geometry(), QRect(927, 3, 75, 25));
  }

  void RightAnchoredControlsFollowTheWidth() {
    form->resize(1206, 765);
    QTRY_COMPARE(form->Exit1->geometry(), QRect(1127, 3, 75, 25));
    QCOMPARE(form->ProgressBar1->x(), 971);
    QCOMPARE(form->ViewRightPanel1->x(), 1127);
    QCOMPARE(form->Open1->x(), 6);
    QCOMPARE(form->RightPanel1->geometry(), QRect(924, 0, 282, 674));
    QCOMPARE(form->GroupBox1->geometry(), QRect(10, 11, 389, 172));
    // Narrower than designed: the box keeps its own size.
    form->resize(800, 700);
    QTRY_COMPARE(form->LumoraView1->width(), 800);
    QCOMPARE(form->GroupBox1->geometry(), QRect(10, 11, 189, 172));
    QCOMPARE(form->Exit1->geometry(), QRect(721, 3, 75, 25));
    form->resize(1006, 765);
    QTRY_COMPARE(form->GroupBox1->geometry(), QRect(10, 11, 189, 172));
  }

  // A box dragged elsewhere keeps its new place when the window grows.
  void DraggedBoxKeepsItsPlace() {
    QWindow* win = form->windowHandle();
    QPoint from = form->GroupBox1->mapTo(form.get(), QPoint(60, 5));
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(win, from + QPoint(100, 50));
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, from + QPoint(100, 50));
    QCOMPARE(form->GroupBox1->geometry(), QRect(110, 61, 189, 172));
    form->resize(1106, 865);
    QTRY_COMPARE(form->GroupBox1->geometry(), QRect(110, 61, 289, 272));
  }

  void CommandBarCaptionsAndHints() {
    struct {
      QPushButton* b;
      const char* caption;
      const char* hint;
      QRect place;
    } rows[] = {
        {form->Open1, "Open", "Open an image from a file", {6, 3, 75, 25}},
        {form->Save1, "Save", "Save the image to disk", {87, 3, 75, 25}},
        {form->SaveAs1, "SaveAs", "Save the image to disk with a new filename", {168, 3, 75, 25}},
        {form->Undo1, "Undo", "Undo the last edit", {297, 3, 75, 25}},
        {form->Information1,
         "Information",
         "Information about threading and Lumora",
         {378, 3, 89, 25}},
        {form->RestoreImage1, "Restore", "Restore settings, image and preview", {473, 3, 75, 25}},
        {form->Apply1, "Apply", "Apply changes to original image", {554, 3, 75, 25}},
    };
    for (auto& r : rows) {
      QCOMPARE(r.b->text(), QString(r.caption));
      QCOMPARE(r.b->toolTip(), QString(r.hint));
      QCOMPARE(r.b->geometry(), r.place);
    }
    QCOMPARE(form->Fit1->geometry(), QRect(249, 6, 42, 17));
    QCOMPARE(form->Restore1->toolTip(), QString());  // hint kept but not shown
    QCOMPARE(LMHint(form->Restore1), QString("Restore preview image"));
    QCOMPARE(form->ProgressBar1->minimum(), 0);
    QCOMPARE(form->ProgressBar1->maximum(), 100);
  }

  void ToolPanelControls() {
    struct {
      QSlider* s;
      int lo, hi, pos;
      QLabel* value;
      const char* text;
    } rows[] = {
        {form->Brightness1, -255, 255, 0, form->LabelBrightness1, "0"},
        {form->Contrast1, -100, 100, 0, form->LabelContrast1, "0"},
        {form->Saturation1, 0, 512, 0, form->LabelSaturation1, "0"},
        {form->Sharpen1, -100, 100, 0, form->LabelSharpen1, "0"},
        {form->Blur1, -100, 100, 0, form->LabelBlur1, "0"},
        {form->Temperature1, 900, 40000, 900, form->LabelTemperature1, "900"},
        {form->Tint1, -180, 180, 0, form->LabelTint1, "0"},
        {form->Gamma1, -10, 10, 0, form->LabelGamma1, "0"},
        {form->Red1, -255, 255, 0, form->LabelRed1, "0"},
        {form->Green1, -255, 255, 0, form->LabelGreen1, "0"},
        {form->Blue1, -255, 255, 0, form->LabelBlue1, "0"},
    };
    for (auto& r : rows) {
      QCOMPARE(r.s->minimum(), r.lo);
      QCOMPARE(r.s->maximum(), r.hi);
      QCOMPARE(r.s->value(), r.pos);
      QCOMPARE(r.value->text(), QString(r.text));
    }
    QCOMPARE(form->Temperature1->pageStep(), 100);
    QCOMPARE(form->Brightness1->geometry(), QRect(20, 28, 181, 25));
    QCOMPARE(form->Blue1->geometry(), QRect(22, 581, 181, 29));
    QCOMPARE(form->RestoreBlue1->geometry(), QRect(244, 577, 25, 25));
    QCOMPARE(form->RestoreTemperature->text(), QString("..."));
    QCOMPARE(LMHint(form->RestoreTemperature), QString("Reset temperature"));
    QCOMPARE(form->AutoEnhance1->text(), QString("Auto Enhance"));
    QCOMPARE(form->WhiteBalanceAutoWhite1->text(), QString("White Balance Auto White"));
    QCOMPARE(form->WhiteBalanceAutoWhite1->toolTip(), QString("White balance auto white"));
    QVERIFY(!form->AutoEnhance1->Down());
    QVERIFY(!form->WhiteBalanceAutoWhite1->Down());
    for (QCheckBox* c : {form->CheckBoxRed1, form->CheckBoxGreen1, form->CheckBoxBlue1})
      QVERIFY(c->isChecked());
    QCOMPARE(form->CheckBoxGreen1->geometry(), QRect(98, 623, 75, 17));
  }

  void StartUpState() {
    QCOMPARE(form->LabelThread1->text(), QString("Thread is Not Running"));
    QCOMPARE(form->LabelProcedure1->text(), QString());
    QVERIFY(!form->Undo1->isEnabled());
    QVERIFY(form->AEnableThread);
    QVERIFY(!form->ApplyChange);
    QVERIFY(form->AThread == nullptr);
    QVERIFY(form->ALMBitmap && form->ALMBitmap->IsEmpty());
    QVERIFY(form->AMainLMBitmap && form->AMainLMBitmap->IsEmpty());
    QCOMPARE(form->LumoraView1->Proc()->UndoLimit(), 99);
    QCOMPARE(form->LumoraView2->Proc()->UndoLimit(), 999);
    QVERIFY(!form->LumoraView1->Proc()->AutoUndo());
    QVERIFY(!form->LumoraView2->Proc()->AutoUndo());
    TRGB px = form->LumoraView2->LMBitmap()->Pixels_lm24RGB(0, 0);
    QCOMPARE(TRGB2TColor(px), LMColorToRGB(clWindow));
    QVERIFY(form->Fit1->isChecked());
    QVERIFY(!form->RightPanel1->isHidden());
    QVERIFY(!form->ViewRightPanel1->Down());
    QCOMPARE(form->LumoraView1->Background(), clWindow);
    QVERIFY(form->LumoraView1->AutoShrink() && form->LumoraView1->AutoStretch());
    QVERIFY(!form->LumoraView1->Center());
    QVERIFY(form->LumoraView2->Center());
    QVERIFY(!form->LumoraView2->ScrollBars());
  }

  void StatusBarPanels() {
    QCOMPARE(form->StatusBar1->PanelCount(), 6);
    int widths[] = {200, 275, 100, 100, 75, 50};
    for (int i = 0; i < 6; ++i) {
      QCOMPARE(form->StatusBar1->PanelWidth(i), widths[i]);
      QCOMPARE(form->StatusBar1->PanelText(i), QString());
    }
  }

  void PreviewBoxFollowsTheDrag() {
    QPoint start = form->GroupBox1->pos();
    QTest::mousePress(form->GroupBox1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QVERIFY(form->Dragged);
    // The box holds the mouse: moves reach it wherever the cursor is.
    MoveMouse(form->GroupBox1, QPoint(90, -5), Qt::LeftButton);
    QCOMPARE(form->GroupBox1->pos(), start + QPoint(30, -10));
    QTest::mouseRelease(form->GroupBox1, Qt::LeftButton, Qt::NoModifier, QPoint(60, 5));
    QVERIFY(!form->Dragged);
    MoveMouse(form->GroupBox1, QPoint(200, 200));
    QCOMPARE(form->GroupBox1->pos(), start + QPoint(30, -10));
  }

  // Mouse input through the window, as the window system delivers it: the
  // move over another control still reaches the box that holds the mouse.
  void DragOverAnotherControl() {
    QWindow* win = form->windowHandle();
    QPoint start = form->GroupBox1->pos();
    QPoint from = form->LumoraView2->mapTo(form.get(), QPoint(20, 20));
    QPoint to = from + QPoint(30, -10);
    QTest::mousePress(win, Qt::LeftButton, Qt::NoModifier, from);
    QVERIFY(form->Dragged);
    QTest::mouseMove(win, to);
    QCOMPARE(form->GroupBox1->pos(), start + QPoint(30, -10));
    QTest::mouseMove(win, QPoint(700, 400));  // far over the main view
    QCOMPARE(form->GroupBox1->pos(), start + QPoint(700, 400) - from);
    QTest::mouseRelease(win, Qt::LeftButton, Qt::NoModifier, QPoint(700, 400));
    QVERIFY(!form->Dragged);
    QCOMPARE(form->LumoraView1->Zoom(), 100.0);  // the main view saw no click
  }

  void PreviewPictureStartsTheDragToo() {
    QPoint start = form->GroupBox1->pos();
    QTest::mousePress(form->LumoraView2, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(form->Dragged);
    MoveMouse(form->LumoraView2, QPoint(-480, 520), Qt::RightButton);  // out of sight is allowed
    QCOMPARE(form->GroupBox1->pos(), start + QPoint(-500, 500));
    QTest::mouseRelease(form->LumoraView2, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
    QVERIFY(!form->Dragged);
    QCOMPARE(form->LumoraView2->Zoom(), 100.0);  // the preview does not click-zoom
  }

  void ToolPanelRules() {
    TLumoraView* v = form->LumoraView1;
    MoveMouse(v, QPoint(300, 300));  // over the picture, "Tools" up: hides
    QVERIFY(form->RightPanel1->isHidden());
    MoveMouse(v, QPoint(v->ClientWidth() - 26, 300));
    QVERIFY(form->RightPanel1->isHidden());
    MoveMouse(v, QPoint(v->ClientWidth() - 25, 300));  // rightmost 25 pixels: slides in
    QVERIFY(!form->RightPanel1->isHidden());
    MoveMouse(v, QPoint(300, 300));
    QVERIFY(form->RightPanel1->isHidden());
    // "Tools" down pins the panel.
    QTest::mouseClick(form->ViewRightPanel1, Qt::LeftButton);
    QVERIFY(form->ViewRightPanel1->Down());
    QVERIFY(!form->RightPanel1->isHidden());
    MoveMouse(v, QPoint(300, 300));
    QVERIFY(!form->RightPanel1->isHidden());
    QTest::mouseClick(form->ViewRightPanel1, Qt::LeftButton);
    QVERIFY(form->RightPanel1->isHidden());
  }

  void ToolPanelAnimatesFor250ms() {
    LMSetAnimationDuration(250);
    MoveMouse(form->LumoraView1, QPoint(300, 300));
    QVERIFY(LMIsAnimating(form->RightPanel1));
    QVERIFY(!LMAnimationTargetVisible(form->RightPanel1));
    QTRY_VERIFY_WITH_TIMEOUT(form->RightPanel1->isHidden(), 3000);
    LMSetAnimationDuration(0);
  }

  void FitCheckBox() {
    OpenPicture(4000, 3000);
    QCOMPARE(form->LumoraView1->Zoom(), 674.0 / 30.0);
    form->Fit1->setChecked(false);
    QCOMPARE(form->LumoraView1->Zoom(), 100.0);
    QVERIFY(!form->LumoraView1->AutoShrink());
    form->Fit1->setChecked(true);
    QCOMPARE(form->LumoraView1->Zoom(), 674.0 / 30.0);
    QVERIFY(form->LumoraView1->AutoShrink());
    form->resize(1006, 565);  // the view is 474 high now
    QTRY_COMPARE(form->LumoraView1->height(), 474);
    QCOMPARE(form->LumoraView1->Zoom(), 474.0 / 30.0);
    // Unchecked: a resize leaves the zoom alone.
    form->Fit1->setChecked(false);
    form->resize(1006, 765);
    QTRY_COMPARE(form->LumoraView1->height(), 674);
    QCOMPARE(form->LumoraView1->Zoom(), 100.0);
  }

  void ProgressOfTheMainView() {
    form->LumoraView1Progress(nullptr, 50);
    QCOMPARE(form->ProgressBar1->value(), 49);
    form->LumoraView1Progress(nullptr, 0);
    QCOMPARE(form->ProgressBar1->value(), 0);
    form->LumoraView1Progress(nullptr, 100);
    QCOMPARE(form->ProgressBar1->value(), 99);
    form->LumoraView1FinishWork(nullptr);
    QCOMPARE(form->ProgressBar1->value(), 0);
    // The view hands its processor's events to the window.
    form->LumoraView1->OnProgress(form->LumoraView1->Proc(), 30);
    QCOMPARE(form->ProgressBar1->value(), 29);
    form->LumoraView1->OnFinishWork(form->LumoraView1->Proc());
    QCOMPARE(form->ProgressBar1->value(), 0);
  }

  void InformationWithoutDocument() {
    QTemporaryDir dir;
    std::string folder = dir.path().toStdString() + "/";
    TForm2 f(form.get(), folder);
    QCOMPARE(f.windowTitle(), QString("Information"));
    QCOMPARE(f.size(), QSize(738, 449));
    QCOMPARE(f.RichEdit1->geometry(), QRect(8, 8, 721, 435));
    QCOMPARE(f.RichEdit1->toPlainText(),
             QString::fromStdString("Can not find " + folder + "Threading.rtf."));
  }

  void InformationWithDocument() {
    QTemporaryDir dir;
    QVERIFY(QFile::copy(QUILLON_SOURCE_DIR "/app/Threading.rtf", dir.filePath("Threading.rtf")));
    TForm2 f(form.get(), dir.path().toStdString() + "/");
    QVERIFY(f.RichEdit1->toPlainText().contains("worker thread"));
    QVERIFY(f.RichEdit1->isReadOnly());
    QCOMPARE(f.RichEdit1->textCursor().position(), 0);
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
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "share/quillon/");
    put("bin");
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "bin/");
    put("share/quillon");
    QCOMPARE(TForm2::DocumentFolder(root + "bin/"), root + "share/quillon/");
    // The build tree: the program's own folder holds the copy the build made.
    const std::string built = TForm2::DocumentFolder(QUILLON_APP_DIR "/");
    QFile copy(QString::fromStdString(built + "Threading.rtf"));
    QFile source(QUILLON_SOURCE_DIR "/app/Threading.rtf");
    QVERIFY2(copy.open(QIODevice::ReadOnly), built.c_str());
    QVERIFY(source.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), source.readAll());
    QVERIFY(QString::fromStdString(built).endsWith("/share/quillon/"));
  }

  void InformationButtonShowsTheWindowModally() {
    bool seen = false;
    QTimer::singleShot(0, [&] {
      auto* d = qobject_cast<TForm2*>(QApplication::activeModalWidget());
      seen = d != nullptr && d->parent() == form.get();
      if (d) d->close();
    });
    QTest::mouseClick(form->Information1, Qt::LeftButton);
    QVERIFY(seen);
    QVERIFY(form->findChildren<TForm2*>().isEmpty());  // freed after closing
  }

  void ExitClosesTheWindow() {
    QTest::mouseClick(form->Exit2, Qt::LeftButton);
    QVERIFY(!form->isVisible());
  }

  void TextFunctions() {
    QCOMPARE(InsertThousandSeparators("1234567", ','), std::string("1,234,567"));
    QCOMPARE(InsertThousandSeparators("4000", ','), std::string("4,000"));
    QCOMPARE(InsertThousandSeparators("123", ','), std::string("123"));
    QCOMPARE(InsertThousandSeparators("", '.'), std::string(""));
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QCOMPARE(IntToThousands(3000), std::string("3,000"));
    QCOMPARE(IntToThousands(24000000), std::string("24,000,000"));
    QFontMetrics fm(form->font());
    QCOMPARE(ShortenTextToWidth(false, "short", fm, 275), std::string("short"));
    std::string longName(200, 'x');
    std::string cut = ShortenTextToWidth(false, longName, fm, 275);
    QVERIFY(cut.size() < longName.size() && cut.ends_with("..."));
  }
};

QTEST_MAIN(MainWindowTest)
#include "mainwindow_test.moc"
