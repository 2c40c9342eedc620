// The habits of a desktop program: the keys, Redo and the history list,
// cancelling a run, the zoom in the status bar, the pictures of the folder,
// drag and drop, the commands menu, and a window that fits the screen.
#include <QDir>
#include <QMenu>
#include <QMimeData>

#include "app/Unit2.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
QAction* Entry(QMenu* m, const QString& text) {
  for (QAction* a : m->actions())
    if (a->text() == text) return a;
  return nullptr;
}

QMenu* SubMenu(QMenu* m, const char* name) { return m->findChild<QMenu*>(name); }

bool SameOffsets(const TLMBitmap& a, const TLMBitmap& b) {
  for (TLMChannel c : {lmcRed, lmcGreen, lmcBlue})
    if (a.ChannelOffset(c) != b.ChannelOffset(c)) return false;
  return true;
}
}  // namespace

class DesktopTest : public TFormTest {
  Q_OBJECT
  bool OpensPicture() const override { return true; }
  void AfterEachTest() override { TProcessingThread::BeforeStepRuns = {}; }

  void Key(int key, Qt::KeyboardModifiers m = Qt::NoModifier) {
    QTest::keyClick(f, static_cast<Qt::Key>(key), m);
  }
  bool Active() {
    f->activateWindow();
    return QTest::qWaitForWindowActive(f);
  }

 private slots:
  // Every command key reaches its command.
  void KeysRunTheirCommands() {
    QVERIFY(Active());
    std::vector<TLMFileDialog::TKind> dialogs;
    TLMFileDialog::SetResponder([&](TLMFileDialog& d) {
      dialogs.push_back(d.Kind());
      return false;
    });
    Key(Qt::Key_O, Qt::ControlModifier);
    Key(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    TLMFileDialog::SetResponder({});
    QCOMPARE(dialogs,
             (std::vector<TLMFileDialog::TKind>{TLMFileDialog::fdOpen, TLMFileDialog::fdSave}));
    f->Gamma1->setValue(2);
    Key(Qt::Key_Return, Qt::ControlModifier);
    QVERIFY(f->AThread != nullptr);
    QVERIFY(LMServeHandOversUntil([&] { return f->AThread == nullptr; }, 20000));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 2);
    Key(Qt::Key_Z, Qt::ControlModifier);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
    Key(Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 2);
    Key(Qt::Key_Z, Qt::ControlModifier);
    Key(Qt::Key_Y, Qt::ControlModifier);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 2);
    const QByteArray before = FileBytes(fx->file);
    Key(Qt::Key_S, Qt::ControlModifier);
    QVERIFY(FileBytes(fx->file) != before);

    bool shown = false;
    QTimer::singleShot(0, [&] {
      if (auto* d = qobject_cast<TForm2*>(QApplication::activeModalWidget())) {
        shown = true;
        d->close();
      }
    });
    Key(Qt::Key_F1);
    QVERIFY(shown);
    QVERIFY(Active());
    Key(Qt::Key_Q, Qt::ControlModifier);
    QVERIFY(!f->isVisible());
  }

  // The zoom keys, the zoom in the status bar, and a picture smaller than
  // the view in its middle.
  void ZoomKeysAndCentring() {
    QVERIFY(Active());
    TLumoraView* v = f->LumoraView1;
    const double fit = 1006 / 2.40;  // 240 x 160 in 1006 x 674, limited by the width
    QCOMPARE(v->Zoom(), fit);
    QCOMPARE(f->StatusBar1->PermanentText(), QString("419 %"));
    Key(Qt::Key_1, Qt::ControlModifier);
    QCOMPARE(v->Zoom(), 100.0);
    QCOMPARE(f->StatusBar1->PermanentText(), QString("100 %"));
    QCOMPARE(v->PictureOrigin(), QPoint((1006 - 240) / 2, (674 - 160) / 2));
    f->resize(1106, 765);  // stays at 100 % while the fit is off
    QTRY_COMPARE(v->width(), 1106);
    QCOMPARE(v->Zoom(), 100.0);
    f->resize(1006, 765);
    QTRY_COMPARE(v->width(), 1006);
    Key(Qt::Key_Plus, Qt::ControlModifier);
    QCOMPARE(v->Zoom(), 150.0);
    Key(Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(v->Zoom(), 100.0);
    Key(Qt::Key_Minus, Qt::ControlModifier);
    QCOMPARE(v->Zoom(), 75.0);
    QCOMPARE(f->StatusBar1->PermanentText(), QString("75 %"));
    Key(Qt::Key_0, Qt::ControlModifier);
    QCOMPARE(v->Zoom(), fit);
    QVERIFY(f->Fit1->isChecked());
  }

  // Redo brings back exactly what Undo took, channel offsets included; the
  // history list jumps to any step and back.
  void RedoAndHistory() {
    f->Brightness1->setValue(30);
    f->Gamma1->setValue(2);
    f->Red1->setValue(25);
    QVERIFY(fx->ApplyAndWait());
    TLumoraProc* p = f->LumoraView1->Proc();
    TLMBitmap* pic = f->LumoraView1->LMBitmap();
    QCOMPARE(UndoCaptions(*p),
             (std::vector<std::string>{"RGB Channel Filter", "Gamma Filter", "Brightness Filter"}));
    // The picture after each step, newest first.
    std::vector<TLMBitmap> states;
    states.emplace_back(*pic);
    for (int i = 0; i < 3; ++i) {
      f->Undo1Click();
      states.emplace_back(*pic);
    }
    QVERIFY(SamePixels(*pic, *f->AMainLMBitmap));
    QCOMPARE(p->RedoCount(), 3);
    QVERIFY(f->Action("Redo")->isEnabled());
    QCOMPARE(f->Action("Redo")->text(), QString("Redo Brightness Filter"));
    for (int i = 2; i >= 0; --i) {
      f->Redo1Click();
      QVERIFY2(SamePixels(*pic, states[i]) && SameOffsets(*pic, states[i]),
               qPrintable(QString::number(i)));
    }
    QCOMPARE(pic->ChannelOffset(lmcRed), 25);
    QVERIFY(!f->Action("Redo")->isEnabled());
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 3"));

    // The list, newest first: jump back to before the gamma step...
    QMenu* history = SubMenu(f->CommandsMenu(), "HistoryMenu");
    QVERIFY(history);
    emit history->aboutToShow();
    QStringList texts;
    for (QAction* a : history->actions()) texts << a->text();
    QCOMPARE(texts, (QStringList{"Current picture", "Undo RGB Channel Filter", "Undo Gamma Filter",
                                 "Undo Brightness Filter"}));
    Entry(history, "Undo Gamma Filter")->trigger();
    QVERIFY(SamePixels(*pic, states[2]));
    QCOMPARE(p->UndoCount(), 1);
    // ...and forward to the newest again.
    emit history->aboutToShow();
    QCOMPARE(history->actions().front()->text(), QString("Redo RGB Channel Filter"));
    history->actions().front()->trigger();
    QVERIFY(SamePixels(*pic, states[0]) && SameOffsets(*pic, states[0]));
    QCOMPARE(p->UndoCount(), 3);
    QCOMPARE(p->RedoCount(), 0);

    // A new run clears what could be redone.
    f->Undo1Click();
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(p->RedoCount(), 0);
  }

  // Escape stops the run after its step in progress: the picture is back
  // exactly as before Apply, the run's undo steps are gone, the banner says
  // so; the step count shows while it runs.
  void EscapeCancelsARun() {
    QVERIFY(Active());
    QTemporaryDir temp;
    LMGlobalSettings().TempPath = temp.path().toStdString() + "/";
    auto files = [&] { return QDir(temp.path()).entryList(QDir::Files).size(); };
    f->Red1->setValue(-30);
    QVERIFY(fx->ApplyAndWait());  // a result with offsets to come back to
    f->Save1Click();
    TLMBitmap before(*f->LumoraView1->LMBitmap());
    TLumoraProc* p = f->LumoraView1->Proc();
    const int undo = p->UndoCount();
    f->Blur1->setValue(3);
    f->Brightness1->setValue(20);
    f->Contrast1->setValue(15);
    const auto snapshots = files();  // the main view's and the preview's
    TProcessingThread::PauseMs = 100;
    TBannerLog log(f->LabelProcedure1);
    QString step;
    log.OnText = [&](const QString& t) {
      if (t == "Applying Blur Filter...") {
        step = f->LabelStep1->text();
        QMetaObject::invokeMethod(
            f, [&] { Key(Qt::Key_Escape); }, Qt::QueuedConnection);
      }
    };
    f->Apply1Click();
    QVERIFY(f->Action("Cancel")->isEnabled());
    QVERIFY(QTest::qWaitFor([&] { return f->AThread == nullptr; }, 20000));
    QCOMPARE(step, QString("Step 1 of 4"));
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), before));
    QVERIFY(SameOffsets(*f->LumoraView1->LMBitmap(), before));
    QCOMPARE(p->UndoCount(), undo);
    QCOMPARE(files(), snapshots);  // the run's snapshot files are gone
    LMGlobalSettings().TempPath.clear();
    QCOMPARE(f->LabelProcedure1->text(), QString("Image Processing Cancelled..."));
    QVERIFY(!f->Modified());  // saved before the run, and the run is undone
    QCOMPARE(f->LabelStep1->text(), QString());
    QVERIFY(!f->Action("Cancel")->isEnabled());
    QVERIFY(f->Apply1->isEnabled());
  }

  // The progress bar's context menu cancels too.
  void ProgressBarMenuOffersCancel() {
    TProcessingThread::PauseMs = 100;
    f->Brightness1->setValue(20);
    bool offered = false;
    QTimer::singleShot(0, [&] {
      if (auto* m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
        offered = m->actions().contains(f->Action("Cancel"));
        f->Action("Cancel")->trigger();
        m->close();
      }
    });
    f->Apply1Click();
    emit f->ProgressBar1->customContextMenuRequested(QPoint(5, 5));
    QVERIFY(LMServeHandOversUntil([&] { return f->AThread == nullptr; }, 20000));
    QVERIFY(offered);
    QCOMPARE(f->LabelProcedure1->text(), QString("Image Processing Cancelled..."));
  }

  // Page Down and Page Up walk the readable pictures of the folder in
  // natural name order.
  void FolderPicturesInNaturalOrder() {
    QVERIFY(Active());
    auto pic = MakePicture(16, 12);
    for (const char* n : {"photo 10.png", "photo 2.png", "Photo 3.bmp", "photo 1.png", "z.bmp"})
      QVERIFY(!fx->Write(n, *pic).empty());
    QFile notes(fx->dir.filePath("notes.txt"));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    notes.write("not a picture");
    notes.close();
    std::vector<std::string> want;
    for (const char* n :
         {"photo 1.png", "photo 2.png", "Photo 3.bmp", "photo 10.png", "picture.png", "z.bmp"})
      want.push_back(QDir(fx->dir.path()).absoluteFilePath(n).toStdString());
    QCOMPARE(f->FolderPictures(), want);
    Key(Qt::Key_PageUp);
    QCOMPARE(f->DocumentFile(), want[3]);
    Key(Qt::Key_PageDown);
    Key(Qt::Key_PageDown);
    QCOMPARE(f->DocumentFile(), want[5]);
    Key(Qt::Key_PageDown);  // the last one: stays
    QCOMPARE(f->DocumentFile(), want[5]);
    QVERIFY(f->StatusBar1->Message().contains("last picture"));
    QVERIFY(fx->questions.empty());
    // A slider with the focus keeps its page keys.
    f->ViewRightPanel1->click();
    f->Temperature1->setFocus();
    QTest::keyClick(f->Temperature1, Qt::Key_PageUp);
    QCOMPARE(f->DocumentFile(), want[5]);
    QCOMPARE(f->Temperature1->value(), 1000);
  }

  // The dialogs start in the picture's folder with every readable (or
  // writable) type, "All pictures" first; Save As proposes the name.
  void DialogsStartInThePicturesFolder() {
    std::vector<TLMFileDialog*> seen;
    std::vector<std::string> names, folders, filters;
    TLMFileDialog::SetResponder([&](TLMFileDialog& d) {
      names.push_back(d.FileName());
      folders.push_back(d.Directory());
      filters.push_back(d.Filter());
      return false;
    });
    f->Open1Click();
    f->SaveAs1Click();
    TLMFileDialog::SetResponder({});
    const std::string folder = QDir(fx->dir.path()).absolutePath().toStdString();
    QCOMPARE(folders[0], folder);
    QCOMPARE(names[1], folder + "/picture.png");
    for (const std::string& filter : filters) {
      QVERIFY(filter.rfind("All pictures (", 0) == 0);
      QVERIFY(filter.find("*.png") != std::string::npos);
      QVERIFY(filter.find("*.jpg") != std::string::npos);
    }
    QVERIFY(filters[0] != filters[1]);  // some formats are read only
  }

  // A picture file dropped on the window opens as Open does.
  void DroppedFileOpens() {
    std::string other = fx->Write("dropped.png", *MakePicture(64, 48));
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(other))});
    QPoint at(300, 300);
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f, &enter);
    QVERIFY(enter.isAccepted());
    QDropEvent drop(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f, &drop);
    QCOMPARE(f->DocumentFile(), other);
    QCOMPARE(f->AMainLMBitmap->Width(), 64);
    QCOMPARE(f->StatusBar1->PanelText(1), QString("dropped.png"));
    QMimeData text;
    text.setText("no file");
    QDragEnterEvent refused(at, Qt::CopyAction, &text, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f, &refused);
    QVERIFY(!refused.isAccepted());
  }

  // The commands without a button are on the banner's and the status
  // bar's context menu; recent files are there too.
  void CommandsMenuOnBannerAndStatusBar() {
    QMenu* m = f->CommandsMenu();
    QStringList texts;
    for (QAction* a : m->actions())
      if (!a->isSeparator()) texts << a->text();
    for (const char* t : {"Open Recent", "Previous Picture", "Next Picture", "Redo", "History",
                          "Cancel Run", "Zoom", "Save Options..."})
      QVERIFY2(texts.contains(t), t);
    for (QWidget* w :
         {static_cast<QWidget*>(f->ProcessingPanel1), static_cast<QWidget*>(f->StatusBar1)}) {
      emit w->customContextMenuRequested(QPoint(10, 5));
      QVERIFY(m->isVisible());
      m->hide();
    }
    QMenu* recent = SubMenu(m, "RecentMenu");
    emit recent->aboutToShow();
    QCOMPARE(recent->actions().size(), 1);
    QCOMPARE(recent->actions().front()->text(), QString::fromStdString(fx->file));
  }

  // A photograph whose EXIF orientation turns it shows upright, with the
  // upright size; saved, it stays upright without the tag.
  void PhotographsShowUpright() {
    TLMBitmap pic(40, 20, lm24RGB, static_cast<double>(TColor(0xFF0000)));  // blue
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) pic.SetPixels_lm24RGB(x, y, TRGB{0, 0, 255});  // red left
    std::string file = QDir(fx->dir.path()).filePath("turned.jpg").toStdString();
    {
      TLumoraIO io(&pic);
      io.Params().JPEG_Quality = 100;
      io.Params().EXIF_HasEXIFData = true;
      io.Params().EXIF_Orientation = 6;  // shown turned a quarter clockwise
      io.SaveToFile(file);
      QVERIFY(!io.Aborting());
    }
    for (int pass = 0; pass < 2; ++pass) {
      QVERIFY(fx->OpenThroughDialog(file));
      const TLMBitmap* b = f->LumoraView1->LMBitmap();
      QCOMPARE(b->Width(), 20);
      QCOMPARE(b->Height(), 40);
      QCOMPARE(f->StatusBar1->PanelText(2), QString("Width: 20"));
      QCOMPARE(f->StatusBar1->PanelText(3), QString("Height: 40"));
      QVERIFY(b->Pixels_lm24RGB(10, 5).r > 200 && b->Pixels_lm24RGB(10, 5).b < 60);
      QVERIFY(b->Pixels_lm24RGB(10, 35).b > 200 && b->Pixels_lm24RGB(10, 35).r < 60);
      f->Save1Click();
    }
  }

  // The save options reach the writer: a lower JPEG quality, a smaller file.
  void SaveOptionsReachTheWriter() {
    std::string hi = QDir(fx->dir.path()).filePath("hi.jpg").toStdString();
    std::string lo = QDir(fx->dir.path()).filePath("lo.jpg").toStdString();
    f->SaveOptions.JpegQuality = 95;
    TFormFixture::Answer(hi);
    f->SaveAs1Click();
    f->SaveOptions.JpegQuality = 20;
    TFormFixture::Answer(lo);
    f->SaveAs1Click();
    TLMFileDialog::SetResponder({});
    QVERIFY(FileBytes(lo).size() > 0);
    QVERIFY(FileBytes(lo).size() < FileBytes(hi).size());
  }

  // On a small screen the window starts inside it, and at every width the
  // command bar is whole and the progress bar covers no button.
  void FitsTheScreen() {
    f->PlaceOnScreen(QRect(0, 0, 800, 600));
    QTRY_VERIFY(f->height() <= 600);
    QVERIFY(f->width() <= 800);
    for (QSize s : {QSize(800, f->minimumHeight()), QSize(900, 600), QSize(1006, 765)}) {
      f->showNormal();
      f->resize(s);
      QTRY_COMPARE(f->Panel1->width(), s.width());
      QVERIFY(f->Panel1->geometry().bottom() < f->StatusBar1->geometry().top());
      QVERIFY(f->StatusBar1->geometry().bottom() < f->height());
      QRect bar = f->ProgressBar1->geometry();
      for (QWidget* b : f->Panel1->findChildren<QPushButton*>()) {
        QVERIFY2(!bar.intersects(b->geometry()), qPrintable(b->objectName()));
        QVERIFY2(f->Panel1->rect().contains(b->geometry()), qPrintable(b->objectName()));
      }
      QVERIFY(bar.width() > 0);
    }
    QCOMPARE(f->ProgressBar1->geometry(), QRect(771, 8, 150, 17));  // as designed
  }
};

QTEST_MAIN(DesktopTest)
#include "desktop_test.moc"
