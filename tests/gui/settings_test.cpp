// What the window remembers between runs: a second window restores the
// geometry, the last folder, the recent files, the tool panel's pinned
// state and the save options of the first. HOME and the XDG config folder
// point into a temporary folder, so the user's own settings stay untouched.
#include <QDir>
#include <QSettings>

#include "tests/gui/form_fixture.h"

class SettingsTest : public TFormTest {
  Q_OBJECT
  QTemporaryDir home;

  // A window started as the program starts one.
  std::unique_ptr<TForm1> Start() {
    auto w = std::make_unique<TForm1>();
    w->RestoreSettings();
    w->show();
    (void)QTest::qWaitForWindowExposed(w.get());
    return w;
  }

 private slots:
  void initTestCase() {
    QVERIFY(home.isValid());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, home.path() + "/.config");
  }

  void ASecondStartRestoresTheFirst() {
    auto first = Start();
    TForm1* w = first.get();
    QVERIFY(w->RecentFiles().empty());
    // Without a picture or a folder the dialogs start in Pictures.
    QVERIFY(QString::fromStdString(w->DialogFolder()).startsWith(home.path()));
    std::vector<std::string> files;
    auto pic = MakePicture(20, 10);
    for (int i = 0; i < 12; ++i)
      files.push_back(fx->Write(QString("p%1.png").arg(i).toStdString(), *pic));
    for (const std::string& file : files) QVERIFY(w->OpenAsUser(file));
    w->resize(1100, 800);
    w->move(40, 30);
    QTest::mouseClick(w->ViewRightPanel1, Qt::LeftButton);  // pin the tools
    QVERIFY(w->ViewRightPanel1->Down());
    w->SetSaveOptions({55, 9, 70});
    QRect geometry = w->geometry();
    w->close();
    first.reset();
    QVERIFY(QFile::exists(home.path() + "/.config/Quillon/quillon.conf"));

    auto second = Start();
    TForm1* v = second.get();
    QCOMPARE(v->geometry(), geometry);
    std::vector<std::string> recent(files.rbegin(), files.rbegin() + 10);  // newest first
    QCOMPARE(v->RecentFiles(), recent);
    QCOMPARE(v->LastFolder(), QDir(fx->dir.path()).absolutePath().toStdString());
    QCOMPARE(v->DialogFolder(), v->LastFolder());  // no picture open yet
    QVERIFY(v->ViewRightPanel1->Down());
    QVERIFY((v->SaveOptions == TForm1::TSaveOptions{55, 9, 70}));
    // Opening one of them again moves it to the top, once.
    QVERIFY(v->OpenAsUser(files[5]));
    QCOMPARE(v->RecentFiles().front(), files[5]);
    QCOMPARE(v->RecentFiles().size(), size_t(10));
    QCOMPARE(std::count(v->RecentFiles().begin(), v->RecentFiles().end(), files[5]), 1);
  }

  // A window that was not asked to remember writes nothing.
  void WithoutRestoreNothingIsWritten() {
    QFile::remove(home.path() + "/.config/Quillon/quillon.conf");
    QVERIFY(fx->Open());
    f->close();
    QVERIFY(!QFile::exists(home.path() + "/.config/Quillon/quillon.conf"));
  }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
