// Apply: the chain on the worker thread as the window shows it — banner
// texts, undo steps, button states read when their step comes, repeated
// runs, a failing step, closing during a run, the real pause, the settings
// the window hands over and the observer a benchmark installs.
#include <QDir>
#include <QElapsedTimer>
#include <map>
#include <mutex>
#include <tuple>

#include "imaging/buffer/lmsettings.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

class ChainTest : public TFormTest {
  Q_OBJECT
  bool OpensPicture() const override { return true; }
  void AfterEachTest() override {
    TProcessingThread::BeforeStepRuns = {};
    TProcessingThread::Observer = {};
  }

 private slots:
  void DefaultsRunOnlyTheChannelStep() {
    TBannerLog threadLog(f->LabelThread1);
    f->Apply1Click();
    QCOMPARE(f->ProcessingPanel1->Color(), clGoldBanner);
    QVERIFY(!f->Undo1->isEnabled());
    QVERIFY(!f->Apply1->isEnabled());  // one run at a time
    QVERIFY(f->ApplyChange);
    QVERIFY(LMServeHandOversUntil([&] { return f->AThread == nullptr; }, 20000));
    QCOMPARE(UndoCaptions(*f->LumoraView1->Proc()), std::vector<std::string>{"RGB Channel Filter"});
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 1"));
    QCOMPARE(LMHint(f->Undo1), QString("RGB Channel Filter"));
    QVERIFY(std::find(threadLog.Texts.begin(), threadLog.Texts.end(),
                      QString("Thread is running...")) != threadLog.Texts.end());
    QCOMPARE(f->LabelThread1->text(), QString("Thread is not running..."));
    QCOMPARE(f->LabelProcedure1->text(), QString("Image Processing Complete..."));
    QCOMPARE(f->ProcessingPanel1->Color(), clMoneyGreen);
    QVERIFY(f->Undo1->isEnabled());
    QVERIFY(f->Apply1->isEnabled());
    QVERIFY(!f->ApplyChange);
    QCOMPARE(f->ProgressBar1->value(), 0);
  }

  void TemperatureNeedsAThousand_data() {
    QTest::addColumn<int>("temperature");
    QTest::addColumn<int>("steps");
    QTest::newRow("900") << 900 << 1;
    QTest::newRow("999") << 999 << 1;
    QTest::newRow("1000") << 1000 << 2;
  }
  void TemperatureNeedsAThousand() {
    QFETCH(int, temperature);
    QFETCH(int, steps);
    f->Temperature1->setValue(temperature);
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), steps);
  }

  void BannerTextsAndUndoCaptionsOfEveryStep() {
    TBannerLog log(f->LabelProcedure1);
    f->Blur1->setValue(2);
    f->Brightness1->setValue(10);
    f->Contrast1->setValue(10);
    f->Saturation1->setValue(50);
    f->Sharpen1->setValue(10);
    f->Temperature1->setValue(5000);
    f->Tint1->setValue(10);
    f->Gamma1->setValue(2);
    f->Red1->setValue(30);
    f->WhiteBalanceAutoWhite1->SetDown(true);
    f->AutoEnhance1->SetDown(true);
    QVERIFY(fx->ApplyAndWait());
    std::vector<QString> want = {"Applying Blur Filter...",
                                 "Applying Brightness Filter...",
                                 "Applying Contrast Filter...",
                                 "Applying Saturation Filter",
                                 "Applying Sharpen Filter...",
                                 "Applying Temperature Filter...",
                                 "Applying Tint Filter...",
                                 "Applying Gamma Filter...",
                                 "Applying White Balance AutoWhite Filter...",
                                 "Applying AutoEnhance Filter...",
                                 "Applying RGB Channel Filter..."};
    std::vector<QString> got;
    for (const QString& t : log.Texts)
      if (!t.isEmpty() && t != "Image Processing Complete...") got.push_back(t);
    QCOMPARE(got, want);
    std::vector<std::string> captions = {
        "RGB Channel Filter", "AutoEnhance Filter", "White Balance Filter", "Gamma Filter",
        "Tint Filter",        "Temperature Filter", "Sharpen Filter",       "Saturation Filter",
        "Contrast Filter",    "Brightness Filter",  "Blur Filter"};
    QCOMPARE(UndoCaptions(*f->LumoraView1->Proc()), captions);
    QCOMPARE(f->LumoraView1->LMBitmap()->ChannelOffset(lmcRed), 30);
    // No reset was pressed during the run: both buttons are released.
    QVERIFY(!f->AutoEnhance1->Down());
    QVERIFY(!f->WhiteBalanceAutoWhite1->Down());
  }

  void ButtonsAreReadWhenTheirStepComes() {
    TBannerLog log(f->LabelProcedure1);
    f->Blur1->setValue(2);
    log.OnText = [&](const QString& t) {
      if (t == "Applying Blur Filter...") {
        f->WhiteBalanceAutoWhite1->SetDown(true);  // pressed while blur runs
        f->RestoreTint1Click();                    // a reset keeps the buttons as they are
      }
    };
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(
        UndoCaptions(*f->LumoraView1->Proc()),
        (std::vector<std::string>{"RGB Channel Filter", "White Balance Filter", "Blur Filter"}));
    QVERIFY(f->WhiteBalanceAutoWhite1->Down());
  }

  // What the worker is handed: each slider's position in its own field, and
  // each button for its own step.
  void TheWindowHandsOverEverySetting() {
    struct TCase {
      QSlider* slider;
      int TChainSettings::*field;
      int value;
    } cases[] = {{f->Brightness1, &TChainSettings::iBrightness, 11},
                 {f->Contrast1, &TChainSettings::iContrast, 12},
                 {f->Saturation1, &TChainSettings::iSaturation, 13},
                 {f->Sharpen1, &TChainSettings::iSharpen, 14},
                 {f->Blur1, &TChainSettings::iBlur, 15},
                 {f->Temperature1, &TChainSettings::iTemperature, 1600},
                 {f->Tint1, &TChainSettings::iTint, 17},
                 {f->Gamma1, &TChainSettings::iGamma, 8},
                 {f->Red1, &TChainSettings::iRed, 19},
                 {f->Green1, &TChainSettings::iGreen, 20},
                 {f->Blue1, &TChainSettings::iBlue, 21}};
    for (const TCase& c : cases) f->SetPosition(c.slider, c.value);
    f->WhiteBalanceAutoWhite1->SetDown(true);
    const TChainSettings s = f->ChainSettings();
    for (const TCase& c : cases) QCOMPARE(s.*(c.field), c.value);
    QVERIFY(!s.iAutoEnhance);
    QVERIFY(s.iWhiteBalanceAutoWhite);
    QVERIFY(f->ButtonDown(*ChainStepFor("white-balance")));
    QVERIFY(!f->ButtonDown(*ChainStepFor("auto-enhance")));
    QVERIFY(!f->ButtonDown(*ChainStepFor("blur")));  // not a button step
  }

  // The observer a benchmark installs sees each part begin and end, on the
  // worker, around the steps that ran: the operation on the worker's copy,
  // the channel step on the shown picture.
  void TheObserverSeesEveryPartOfARun() {
    using P = TProcessingThread;
    std::mutex lock;
    std::vector<std::tuple<P::TRunPart, bool, const TChainStep*>> seen;
    P::Observer = [&](P::TRunPart part, bool begin, const TChainStep* step) {
      std::lock_guard lk(lock);
      seen.emplace_back(part, begin, step);
    };
    f->Blur1->setValue(2);
    QVERIFY(fx->ApplyAndWait());
    P::Observer = {};
    const TChainStep* blur = ChainStepFor("blur");
    const TChainStep* channel = &ChainChannelStep();
    QVERIFY(seen.size() >= 2);
    QCOMPARE(seen.front(), std::make_tuple(P::rpRun, true, (const TChainStep*)nullptr));
    QCOMPARE(seen.back(), std::make_tuple(P::rpRun, false, (const TChainStep*)nullptr));
    // Every part that began ends before the next of its kind begins.
    std::map<P::TRunPart, int> open;
    std::vector<std::pair<P::TRunPart, const TChainStep*>> parts;
    for (const auto& [part, begin, step] : seen) {
      open[part] += begin ? 1 : -1;
      QVERIFY(open[part] == 0 || open[part] == 1);
      if (begin && part != P::rpProgress) parts.emplace_back(part, step);
    }
    for (const auto& [part, n] : open) QCOMPARE(n, 0);
    const std::vector<std::pair<P::TRunPart, const TChainStep*>> want = {
        {P::rpRun, nullptr},    {P::rpCopy, nullptr}, {P::rpAnnounce, blur},
        {P::rpOperation, blur}, {P::rpPublish, blur}, {P::rpAttributes, channel}};
    QCOMPARE(parts, want);
  }

  void TwoAppliesGiveTheSamePicture() {
    f->Brightness1->setValue(40);
    f->Gamma1->setValue(3);
    QVERIFY(fx->ApplyAndWait());
    TLMBitmap first(*f->LumoraView1->LMBitmap());
    QVERIFY(!SamePixels(first, *f->AMainLMBitmap));
    QVERIFY(fx->ApplyAndWait());
    QVERIFY(SamePixels(first, *f->LumoraView1->LMBitmap()));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 6);
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 6"));
  }

  void AFailingStepEndsTheRun() {
    f->Blur1->setValue(2);
    f->Gamma1->setValue(2);
    TProcessingThread::BeforeStepRuns = [](const TChainStep& s) {
      if (std::string(s.Caption) == "Blur Filter") throw ELMException("Bitmap is not valid");
    };
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(fx->messages.size(), size_t(1));
    QCOMPARE(fx->messages[0].Text, std::string("Bitmap is not valid."));
    // The failed step's snapshot stays; later steps (channel step too) never ran.
    QCOMPARE(UndoCaptions(*f->LumoraView1->Proc()), std::vector<std::string>{"Blur Filter"});
    QCOMPARE(f->LabelThread1->text(), QString("Thread is not running..."));
    QCOMPARE(f->LabelProcedure1->text(), QString("Image Processing Complete..."));
    QCOMPARE(f->ProcessingPanel1->Color(), clMoneyGreen);
    QVERIFY(f->Undo1->isEnabled());
  }

  void ApplyIsRefusedWhileRunning() {
    TProcessingThread::PauseMs = 50;
    f->Apply1Click();
    TThread* first = f->AThread;
    QVERIFY(first);
    f->Apply1Click();  // ignored
    QCOMPARE(f->AThread, first);
    QVERIFY(LMServeHandOversUntil([&] { return f->AThread == nullptr; }, 20000));
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 1);
  }

  // Closing while the chain runs stops it after the running step, waits
  // for it and then lets the window go.
  void ClosingDuringARun() {
    TProcessingThread::PauseMs = 100;
    f->Blur1->setValue(2);
    f->Brightness1->setValue(10);
    f->Contrast1->setValue(10);
    TBannerLog log(f->LabelProcedure1);
    log.OnText = [&](const QString& t) {
      if (t == "Applying Blur Filter...")
        QMetaObject::invokeMethod(
            f, [this] { f->close(); }, Qt::QueuedConnection);
    };
    f->Apply1Click();
    QVERIFY(QTest::qWaitFor([&] { return !f->isVisible(); }, 20000));
    QVERIFY(f->AThread == nullptr);
    QCOMPARE(UndoCaptions(*f->LumoraView1->Proc()), std::vector<std::string>{"Blur Filter"});
  }

  void DestroyingTheWindowDuringARun() {
    QTemporaryDir temp;
    LMGlobalSettings().TempPath = temp.path().toStdString() + "/";
    TProcessingThread::PauseMs = 100;
    f->Blur1->setValue(2);
    f->Brightness1->setValue(10);
    f->Apply1Click();
    QVERIFY(f->AThread);
    QVERIFY(QTest::qWaitFor([&] { return f->LumoraView1->Proc()->UndoCount() > 0; }, 20000));
    QVERIFY(!QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).isEmpty());
    fx->form.reset();  // waits for the worker
    LMGlobalSettings().TempPath.clear();
    // Undo snapshots and working files went with the window.
    QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
  }

  // Each step's undo snapshot is written ahead, during the pause before it;
  // undoing a run step by step brings back every step's picture exactly.
  void UndoRestoresEachStepsPicture_data() {
    QTest::addColumn<int>("pause");
    QTest::newRow("writes finish in the pauses") << 40;
    QTest::newRow("steps wait for the writes") << 1;
  }
  void UndoRestoresEachStepsPicture() {
    QFETCH(int, pause);
    TProcessingThread::PauseMs = pause;
    f->Blur1->setValue(2);
    f->Brightness1->setValue(30);
    f->Gamma1->setValue(3);
    f->Red1->setValue(20);
    // The same steps straight on a processor: the picture after each.
    TChainSettings s;
    s.iBlur = 2;
    s.iBrightness = 30;
    s.iGamma = 3;
    std::vector<std::unique_ptr<TLMBitmap>> want;
    want.push_back(std::make_unique<TLMBitmap>(*f->AMainLMBitmap));
    TLMBitmap work(*f->AMainLMBitmap);
    auto proc = TLumoraProc::CreateFromBitmap(&work);
    proc->SetAutoUndo(false);
    for (const TChainStep& step : Chain())
      if (step.Selected(s) && !step.AttributesOnly()) {
        step.Run(*proc, s);
        want.push_back(std::make_unique<TLMBitmap>(work));
      }
    QCOMPARE(want.size(), size_t(4));

    QVERIFY(fx->ApplyAndWait());
    TLMBitmap* pic = f->LumoraView1->LMBitmap();
    QVERIFY(SamePixels(*pic, *want[3]));
    QCOMPARE(pic->ChannelOffset(lmcRed), 20);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 4);
    // "RGB Channel Filter": the last result, without the offsets.
    f->Undo1Click();
    QVERIFY(SamePixels(*pic, *want[3]));
    QCOMPARE(pic->ChannelOffset(lmcRed), 0);
    for (int i = 2; i >= 0; --i) {
      f->Undo1Click();
      QVERIFY2(SamePixels(*pic, *want[i]), qPrintable(QString::number(i)));
    }
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 0);
  }

  // A run stopped after its first step keeps that step's undo snapshot and
  // no other file: the one written ahead for the next step goes.
  void AStoppedRunLeavesOnlyItsUndoFiles() {
    TProcessingThread::PauseMs = 30;
    f->Blur1->setValue(2);
    f->Brightness1->setValue(10);
    f->Contrast1->setValue(10);
    // After the preview's own snapshot: only the main view's go here.
    QTemporaryDir temp;
    LMGlobalSettings().TempPath = temp.path().toStdString() + "/";
    TForm1* form = f;
    TProcessingThread::BeforeStepRuns = [form](const TChainStep& s) {
      if (std::string(s.Caption) == "Blur Filter") form->AThread->Terminate();
    };
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(UndoCaptions(*f->LumoraView1->Proc()), std::vector<std::string>{"Blur Filter"});
    const QStringList files = QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot);
    QCOMPARE(files.size(), 1);
    QVERIFY(files[0].startsWith("IMG"));
    f->Undo1Click();
    QVERIFY(SamePixels(*f->LumoraView1->LMBitmap(), *f->AMainLMBitmap));
    // What Undo took is kept for Redo, in one file; the run left none.
    QCOMPARE(f->LumoraView1->Proc()->RedoCount(), 1);
    QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).size(), 1);
    f->LumoraView1->Proc()->ClearAllRedo();
    QCOMPARE(QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot), QStringList());
    LMGlobalSettings().TempPath.clear();
  }

  void TheRealPauseIsHalfASecond() {
    TProcessingThread::PauseMs = 500;
    QElapsedTimer t;
    t.start();
    f->Brightness1->setValue(10);
    QVERIFY(fx->ApplyAndWait());
    // After "Thread is running..." and after the brightness step.
    QVERIFY2(t.elapsed() >= 1000, qPrintable(QString::number(t.elapsed())));
  }
};

QTEST_MAIN(ChainTest)
#include "chain_test.moc"
