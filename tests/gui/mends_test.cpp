// The window loses no work: Open starts a fresh history, Save writes the
// current document, unsaved changes are asked about, nothing is saved or
// applied without a picture, unreadable and damaged files are reported, and
// pictures of every size from 1 x 1 up show.
#include <QDir>
#include <QFile>

#include "imaging/buffer/lmsettings.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
// A second picture, unlike the fixture's.
std::unique_ptr<TLMBitmap> OtherPicture() {
  auto b = MakePicture(120, 90);
  b->Fill(static_cast<double>(TColor(0x3070A0)));
  return b;
}

QStringList FilesIn(const QString& dir) {
  return QDir(dir).entryList(QDir::Files | QDir::NoDotAndDotDot);
}
}  // namespace

class MendsTest : public TFormTest {
  Q_OBJECT

 private slots:
  // Open A, apply, open B: nothing of A can come back, and Save leaves B's
  // pixels as they were.
  void OpenStartsAFreshHistory() {
    QTemporaryDir temp;
    LMGlobalSettings().TempPath = temp.path().toStdString() + "/";
    auto b = OtherPicture();
    std::string fileB = fx->Write("b.png", *b);
    QVERIFY(fx->Open());
    f->Brightness1->setValue(40);
    QVERIFY(fx->ApplyAndWait());
    f->Undo1Click();  // one step to the redo list as well
    QVERIFY(f->LumoraView1->Proc()->CanRedo());
    QVERIFY(!FilesIn(temp.path()).isEmpty());

    QVERIFY(fx->OpenThroughDialog(fileB));
    TLumoraProc* p = f->LumoraView1->Proc();
    QCOMPARE(p->UndoCount(), 0);
    QCOMPARE(p->RedoCount(), 0);
    QVERIFY(!f->Undo1->isEnabled());
    QVERIFY(!f->Action("Redo")->isEnabled());
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 0"));
    QCOMPARE(FilesIn(temp.path()), QStringList());  // A's snapshots are gone
    f->Undo1Click();
    f->Redo1Click();
    f->Save1Click();
    auto saved = LoadPicture(fileB);
    QVERIFY(saved && SamePixels(*saved, *b));
    LMGlobalSettings().TempPath.clear();
  }

  // Save writes the document: after Save As that is the new file, and the
  // one opened stays byte for byte as it was.
  void SaveAfterSaveAsWritesTheNewFile() {
    QVERIFY(fx->Open());
    const QByteArray original = FileBytes(fx->file);
    std::string copy = QDir(fx->dir.path()).filePath("copy.png").toStdString();
    TFormFixture::Answer(copy);
    f->SaveAs1Click();
    TLMFileDialog::SetResponder({});
    QCOMPARE(f->DocumentFile(), copy);
    QCOMPARE(f->windowTitle(),
             QString::fromStdString("Multiple Image Processing Threads- " + copy));
    QCOMPARE(f->StatusBar1->PanelText(1), QString("copy.png"));

    f->Brightness1->setValue(60);
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(f->Modified());
    f->Save1Click();
    QVERIFY(!f->Modified());
    QCOMPARE(FileBytes(fx->file), original);
    auto written = LoadPicture(copy);
    QVERIFY(written && SamePixels(*written, *f->LumoraView1->LMBitmap()));
    QVERIFY(!SamePixels(*written, *f->AMainLMBitmap));
  }

  // Closing, Exit and Open ask while there are unsaved changes; Cancel
  // leaves everything as it was.
  void UnsavedChangesAreAskedAbout_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("close") << "close";
    QTest::newRow("exit") << "exit";
    QTest::newRow("open") << "open";
  }
  void UnsavedChangesAreAskedAbout() {
    QFETCH(QString, how);
    auto leave = [&] {
      if (how == "close")
        f->close();
      else if (how == "exit")
        f->Exit1Click();
      else
        fx->OpenThroughDialog(fx->file);
    };
    QVERIFY(fx->Open());
    leave();  // nothing changed yet: no question
    QVERIFY(fx->questions.empty());
    if (how != "open") {
      QVERIFY(!f->isVisible());
      f->show();
    }
    f->Gamma1->setValue(3);
    QVERIFY(fx->ApplyAndWait());
    TLMBitmap before(*f->LumoraView1->LMBitmap());
    const int undo = f->LumoraView1->Proc()->UndoCount();
    fx->answer = lmaCancel;
    leave();
    QCOMPARE(fx->questions.size(), size_t(1));
    QVERIFY(fx->questions[0].Text.find("picture.png") != std::string::npos);
    QVERIFY(f->isVisible());
    QVERIFY(f->Modified());
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), before));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), undo);

    // Save: the picture is written, then the window goes on as asked.
    fx->answer = lmaSave;
    const QByteArray old = FileBytes(fx->file);
    leave();
    QCOMPARE(fx->questions.size(), size_t(2));
    QVERIFY(FileBytes(fx->file) != old);
    QCOMPARE(f->isVisible(), how == "open");
  }

  // Undo and Restore are changes too; Save makes the picture clean again.
  void WhatCountsAsAChange() {
    QVERIFY(fx->Open());
    QVERIFY(!f->Modified());
    QVERIFY(fx->ApplyAndWait());
    f->Save1Click();
    QVERIFY(!f->Modified());
    f->Undo1Click();
    QVERIFY(f->Modified());
    f->Save1Click();
    f->RestoreImage1Click();
    QVERIFY(f->Modified());
  }

  void NothingToSaveOrApplyWithoutAPicture() {
    for (QPushButton* b : {f->Save1, f->SaveAs1, f->Apply1}) QVERIFY(!b->isEnabled());
    bool asked = false;
    TLMFileDialog::SetResponder([&](TLMFileDialog&) { return asked = true; });
    f->SaveAs1Click();
    f->Save1Click();
    TLMFileDialog::SetResponder({});
    QVERIFY(!asked);
    QVERIFY(f->StatusBar1->Message().contains("no picture"));
    f->StatusBar1->ClearMessage();
    f->Apply1Click();
    QVERIFY(f->AThread == nullptr);
    QVERIFY(!f->Undo1->isEnabled());
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 0);
    QVERIFY(f->StatusBar1->Message().contains("no picture"));
    QCOMPARE(FilesIn(fx->dir.path()), QStringList{"picture.png"});
    QVERIFY(fx->Open());
    for (QPushButton* b : {f->Save1, f->SaveAs1, f->Apply1}) QVERIFY(b->isEnabled());
  }

  // A file named on the command line that cannot be read is reported as a
  // failed Open is.
  void CommandLineFileThatCannotBeRead_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("content");  // empty: no file at all
    QTest::newRow("missing") << "missing.png" << QByteArray();
    QTest::newRow("not a picture") << "broken.png" << QByteArray("\x89PNG\r\n\x1a\n no picture");
  }
  void CommandLineFileThatCannotBeRead() {
    QFETCH(QString, name);
    QFETCH(QByteArray, content);
    std::string file = fx->dir.filePath(name).toStdString();
    if (!content.isEmpty()) {
      QFile out(QString::fromStdString(file));
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(content);
    }
    QVERIFY(!f->OpenFromCommandLine(file));
    QCOMPARE(fx->messages.size(), size_t(1));
    QVERIFY(fx->messages[0].Text.find(file) != std::string::npos);
    QVERIFY(!f->HasPicture());
    QVERIFY(f->OpenFromCommandLine(fx->file));
    QCOMPARE(f->DocumentFile(), fx->file);
  }

  // Open refuses a picture above the largest-picture setting with the
  // reader's reason (its size and the limit), and keeps the window as it was.
  void LargestPictureIsRefusedWithItsSize() {
    std::string big = fx->Write("big.png", *MakePicture(320, 240));
    const int64_t before = LMGlobalSettings().MaxPixels;
    f->SetLargestPicture(0);
    QCOMPARE(LMGlobalSettings().MaxPixels, int64_t(0));
    LMGlobalSettings().MaxPixels = 320 * 240 - 1;
    const bool opened = fx->OpenThroughDialog(big);
    LMGlobalSettings().MaxPixels = before;
    QVERIFY(!opened);
    QVERIFY(!f->HasPicture());
    QCOMPARE(fx->messages.size(), size_t(1));
    QVERIFY(fx->messages[0].Text.find("320 x 240") != std::string::npos);
    QVERIFY(fx->messages[0].Text.find("76799") != std::string::npos);
    QVERIFY(fx->OpenThroughDialog(big));
  }

  // A file the reader had to complete opens, says so, and Save over it
  // asks first.
  void DamagedFileIsReported() {
    std::string jpeg = fx->Write("damaged.jpg", *MakePicture(320, 240));
    QByteArray bytes = FileBytes(jpeg);
    QVERIFY(bytes.size() > 1000);
    {
      QFile out(QString::fromStdString(jpeg));
      QVERIFY(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
      out.write(bytes.left(bytes.size() / 2));
    }
    const QByteArray damaged = FileBytes(jpeg);
    QVERIFY(fx->OpenThroughDialog(jpeg));
    QVERIFY(f->HasPicture());
    QCOMPARE(fx->messages.size(), size_t(1));
    QCOMPARE(fx->messages[0].Kind, lmmkWarning);
    QVERIFY(fx->messages[0].Text.find(jpeg) != std::string::npos);
    QVERIFY(f->StatusBar1->Message().contains("damaged.jpg"));

    fx->answer = lmaNo;
    f->Save1Click();
    QCOMPARE(fx->questions.size(), size_t(1));
    QCOMPARE(FileBytes(jpeg), damaged);
    fx->answer = lmaYes;
    f->Save1Click();
    QCOMPARE(fx->questions.size(), size_t(2));
    QVERIFY(FileBytes(jpeg) != damaged);
    f->Save1Click();  // now whole: no more question
    QCOMPARE(fx->questions.size(), size_t(2));
  }

  // Pictures of every size from 1 x 1 up fill the view with their colour.
  void TinyPicturesShow_data() {
    QTest::addColumn<int>("w");
    QTest::addColumn<int>("h");
    QTest::newRow("1 x 1") << 1 << 1;
    QTest::newRow("1 x 3") << 1 << 3;
    QTest::newRow("4 x 1") << 4 << 1;
    QTest::newRow("2 x 2") << 2 << 2;
  }
  void TinyPicturesShow() {
    QFETCH(int, w);
    QFETCH(int, h);
    TLMBitmap pic(w, h, lm24RGB, static_cast<double>(TColor(0x0000FF)));  // red
    QVERIFY(fx->OpenThroughDialog(fx->Write("tiny.png", pic)));
    QVERIFY(f->LumoraView1->Zoom() > 1000);
    QImage shot = f->LumoraView1->grab().toImage();
    QPoint mid(f->LumoraView1->width() / 2, f->LumoraView1->height() / 2);
    QCOMPARE(shot.pixelColor(mid), QColor(255, 0, 0));
    // Without Fit it shows at 100 %, in the middle of the view.
    f->Fit1->setChecked(false);
    QCOMPARE(f->LumoraView1->Zoom(), 100.0);
    shot = f->LumoraView1->grab().toImage();
    QCOMPARE(shot.pixelColor(f->LumoraView1->PictureOrigin()), QColor(255, 0, 0));
  }
};

QTEST_MAIN(MendsTest)
#include "mends_test.moc"
