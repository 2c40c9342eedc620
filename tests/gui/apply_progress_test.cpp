// Progress of an Apply run reaches the bar at most every 10 ms, 100 always:
// a fast operation's hundred values would otherwise make the worker and
// the window wait for each other a hundred times for frames no screen shows.
#include <QElapsedTimer>
#include <thread>

#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
class TPaintCount : public QObject {
 public:
  explicit TPaintCount(QWidget* w) { w->installEventFilter(this); }
  int Count = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++Count;
    return false;
  }
};
}  // namespace

class ApplyProgressTest : public QObject {
  Q_OBJECT
  std::unique_ptr<TFormFixture> fx;
  TForm1* f = nullptr;

 private slots:
  void init() {
    fx = std::make_unique<TFormFixture>();
    f = fx->form.get();
  }
  void cleanup() { fx.reset(); }

  void BurstIsThinnedOutAndHundredAlwaysShows() {
    TProcessingThread t(true, f);  // never started: its handlers run here
    TPaintCount paints(f->ProgressBar1);
    QElapsedTimer clock;
    clock.start();
    for (int per = 1; per < 100; ++per) t.LumoraProcProgress(nullptr, per);
    const qint64 ms = clock.elapsed();
    QVERIFY(paints.Count >= 1);
    QVERIFY2(paints.Count <= 2 + ms / 10, qPrintable(QString::number(paints.Count)));
    t.LumoraProcProgress(nullptr, 100);
    QCOMPARE(f->ProgressBar1->value(), 99);
    t.LumoraProcFinishWork(nullptr);
    QCOMPARE(f->ProgressBar1->value(), 0);
  }

  void ValueAfterAPauseShows() {
    TProcessingThread t(true, f);
    t.LumoraProcProgress(nullptr, 10);
    QCOMPARE(f->ProgressBar1->value(), 9);
    std::this_thread::sleep_for(std::chrono::milliseconds(12));
    t.LumoraProcProgress(nullptr, 60);
    QCOMPARE(f->ProgressBar1->value(), 59);
  }

  void RunEndsWithTheBarAtZero() {
    QVERIFY(fx->Open());
    f->Blur1->setValue(2);
    f->Gamma1->setValue(2);
    QVERIFY(fx->ApplyAndWait());
    QCOMPARE(f->ProgressBar1->value(), 0);
    QCOMPARE(f->LumoraView1->Proc()->UndoCount(), 3);
  }
};

QTEST_MAIN(ApplyProgressTest)
#include "apply_progress_test.moc"
