// The command bar's file and history commands driven like a user: Open,
// Save, Save As, Undo and Restore, with the mended behaviours (a failed Open
// changes nothing and says why; saving writes what the user sees).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

// Drives the main form's command handlers directly and compares pixels, undo counts, hints,
// captions and status panels before and after. The fixture fx supplies a picture file, collects
// message boxes in messages, and runs Apply to its end with ApplyAndWait; f is the form under
// test. File dialogs are answered by a static responder, which has to be in place before the click
// that opens the dialog and is cleared afterwards so that it does not answer a later one. Tests
// that need a history open a picture first, then apply, then undo or restore.
class CommandsTest : public TFormTest {
  Q_OBJECT

 private slots:
  // The handlers are called directly, so they have to cope with having no picture even where a
  // button would be disabled.
  void BeforeAnyOpen() {
    QVERIFY(!f->Undo1->isEnabled());
    f->Save1Click();  // writes nothing: no file yet
    QVERIFY(fx->messages.empty());
    f->RestoreImage1Click();
    QVERIFY(f->AEnableThread);
  }

  void CancelledOpenChangesNothing() {
    // Returning false stands for the user cancelling the dialog.
    TLMFileDialog::SetResponder([](TLMFileDialog&) { return false; });
    f->Open1Click();
    QCOMPARE(f->windowTitle(), QString("Multiple Image Processing Threads"));
    TLMFileDialog::SetResponder({});
  }

  void FailedOpenLeavesTheWindowAsItWas() {
    QVERIFY(fx->Open());
    f->Brightness1->setValue(20);
    QVERIFY(fx->ApplyAndWait());
    QString title = f->windowTitle();
    // Copies, because the views' own bitmaps are what the failed open might alter.
    TLMBitmap main(*f->LumoraView1->LMBitmap());
    TLMBitmap preview(*f->LumoraView2->LMBitmap());
    int undo = f->LumoraView1->Proc()->UndoCount();
    std::vector<QString> panels;
    for (int i = 0; i < 6; ++i) panels.push_back(f->StatusBar1->PanelText(i));

    std::string bad = fx->dir.filePath("broken.png").toStdString();
    QFile out(QString::fromStdString(bad));
    QVERIFY(out.open(QIODevice::WriteOnly));
    // A valid PNG signature followed by text: the name and the first bytes say PNG, so only
    // reading further shows that there is no picture.
    out.write("\x89PNG\r\n\x1a\n not really a picture");
    out.close();
    TFormFixture::Answer(bad);
    f->Open1Click();
    TLMFileDialog::SetResponder({});

    QCOMPARE(fx->messages.size(), size_t(1));
    QVERIFY(fx->messages[0].Text.find(bad) != std::string::npos);
    QCOMPARE(f->windowTitle(), title);
    QVERIFY(SamePixels(main, *f->LumoraView1->LMBitmap()));
    QVERIFY(SamePixels(preview, *f->LumoraView2->LMBitmap()));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), undo);
    for (int i = 0; i < 6; ++i) QCOMPARE(f->StatusBar1->PanelText(i), panels[i]);
    QCOMPARE(f->OpenLumoraDialog1.FileName(), fx->file);  // Save still writes the opened file
    QCOMPARE(f->ALMBitmap->Width(), 30);
  }

  void UndoStepsBackWithCaptions() {
    QVERIFY(fx->Open());
    f->Gamma1->setValue(2);
    QVERIFY(fx->ApplyAndWait());
    // The gamma step plus the channel step, which the run adds even with the colour sliders
    // untouched; the channel step comes last, so it is undone first.
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 2);
    QCOMPARE(LMHint(f->Undo1), QString("RGB Channel Filter"));
    f->Undo1Click();
    QCOMPARE(LMHint(f->Undo1), QString("Gamma Filter"));
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 1"));
    QVERIFY(f->Undo1->isEnabled());
    QCOMPARE(f->LabelProcedure1->text(), QString());
    f->Undo1Click();
    QCOMPARE(LMHint(f->Undo1), QString());
    QVERIFY(!f->Undo1->isEnabled());
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 0"));
    // Back at the picture as opened; the preview was rebuilt from it.
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), *f->AMainLMBitmap));
    QCOMPARE(f->LumoraView2->LMBitmap()->Width(), 30);
    QCOMPARE(f->LumoraView2->Proc()->UndoCount(), 0);
  }

  void UndoShowsItsBannerForAQuarterSecond() {
    TForm1::UndoPauseMs = 250;
    QVERIFY(fx->Open());
    QVERIFY(fx->ApplyAndWait());
    std::vector<QString> seen;  // what the banner says while Undo waits
    // Undo1Click returns only after the banner has been cleared, so its text can be caught only
    // from inside the wait. The filter notes the label's text at each paint and returns false to
    // let the paint go on.
    struct TPaintProbe : QObject {
      std::vector<QString>* seen;
      QLabel* l;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) seen->push_back(l->text());
        return false;
      }
    } filter;
    filter.seen = &seen;
    filter.l = f->LabelProcedure1;
    f->LabelProcedure1->installEventFilter(&filter);
    QElapsedTimer t;
    t.start();
    f->Undo1Click();
    QVERIFY(t.elapsed() >= 250);
    f->LabelProcedure1->removeEventFilter(&filter);
    QVERIFY(!seen.empty());
    QCOMPARE(seen.front(), QString("Undoing RGB Channel Filter"));
    QCOMPARE(f->LabelProcedure1->text(), QString());
    TForm1::UndoPauseMs = 1;
  }

  void RestoreWithAnUncheckedChannel() {
    QVERIFY(fx->Open());
    f->Brightness1->setValue(30);
    // Unchecking the channel disables its slider, and Restore has to leave it that way while it
    // resets the other values.
    QTest::mouseClick(f->CheckBoxRed1, Qt::LeftButton);
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(!SamePixels(*f->LumoraView1->LMBitmap(), *f->AMainLMBitmap));
    int undo = f->LumoraView1->Proc()->UndoCount();
    QTest::mouseClick(f->RestoreImage1, Qt::LeftButton);
    QCOMPARE(f->Red1->value(), 0);
    QVERIFY(!f->Red1->isEnabled());
    QVERIFY(!f->CheckBoxRed1->isChecked());
    QCOMPARE(f->Brightness1->value(), 0);
    QCOMPARE(f->LabelBrightness1->text(), QString("0"));
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), *f->AMainLMBitmap));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
    // Restore neither adds an undo step nor drops one.
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), undo);
  }

  // Saving writes the picture as shown: offsets baked into the written copy,
  // while the picture on screen keeps them and its history.
  void SaveWritesWhatTheUserSees() {
    QVERIFY(fx->Open());
    f->Red1->setValue(50);
    f->Blue1->setValue(-20);
    QVERIFY(fx->ApplyAndWait());
    int undo = f->LumoraView1->Proc()->UndoCount();
    std::string out = QDir(fx->dir.path()).filePath("seen.png").toStdString();
    TFormFixture::Answer(out);
    f->SaveAs1Click();
    TLMFileDialog::SetResponder({});
    auto saved = LoadPicture(out);
    QVERIFY(saved);
    TLMBitmap* pic = f->LumoraView1->LMBitmap();
    // The offset is still held beside the samples, so saving did not bake it into the picture on
    // screen.
    QCOMPARE(pic->ChannelOffset(lmcRed), 50);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), undo);
    // Two opposite corners of the 240 x 160 picture and a point inside.
    for (auto [x, y] : {std::pair{0, 0}, {100, 50}, {239, 159}}) {
      TRGB s = pic->Pixels_lm24RGB(x, y), w = saved->Pixels_lm24RGB(x, y);
      // Pixels here are read without their offset, so the saved file must hold sample plus offset,
      // clamped: red 230 + 50 gives 255, blue 10 - 20 gives 0.
      QCOMPARE(int(w.r), std::min(255, s.r + 50));
      QCOMPARE(int(w.g), int(s.g));
      QCOMPARE(int(w.b), std::max(0, s.b - 20));
    }
  }

  void StatusBarShortensLongNames() {
    QString deep = fx->dir.path() + "/a_rather_long_folder_name/and_another_long_one/third";
    QVERIFY(QDir().mkpath(deep));
    std::string file =
        (deep + "/a_picture_with_an_unusually_long_file_name_from_a_camera_roll.png").toStdString();
    QVERIFY(QFile::copy(QString::fromStdString(fx->file), QString::fromStdString(file)));
    fx->file = file;
    QVERIFY(fx->Open());
    QString folder = f->StatusBar1->PanelText(0), name = f->StatusBar1->PanelText(1);
    // The folder keeps its last part and the name keeps its start, losing even its extension.
    QVERIFY2(folder.contains("...") && folder.endsWith("/third"), qPrintable(folder));
    QVERIFY2(name.endsWith("...") && name.startsWith("a_picture"), qPrintable(name));
  }

  void OpenAtCommandLineEntry() {
    QVERIFY(f->OpenFile(fx->file));
    QCOMPARE(f->AMainLMBitmap->Width(), 240);
    QVERIFY(!f->OpenFile(fx->dir.filePath("missing.png").toStdString()));
    QVERIFY(fx->messages.empty());  // a missing file just stops, as Open does
  }
};

// The moc include below is needed because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(CommandsTest)
#include "commands_test.moc"
