// Progress of an Apply run reaches the bar at most every 10 ms, 100 always:
// a fast operation's hundred values would otherwise make the worker and
// the window wait for each other a hundred times for frames no screen shows.
#include <QElapsedTimer>
#include <algorithm>
#include <thread>
#include <vector>

#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
class TPaintCount : public QObject {
 public:
  explicit TPaintCount(QProgressBar* w) : bar_(w) { w->installEventFilter(this); }
  int Count = 0;
  std::vector<int> Values;  // the bar's value at each paint

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      ++Count;
      Values.push_back(bar_->value());
    }
    return false;
  }

 private:
  QProgressBar* bar_;
};
}  // namespace

class ApplyProgressTest : public TFormTest {
  Q_OBJECT

 private slots:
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

  // The worker does not wait for its values to be drawn, but the bar still
  // gets them in order: each step's values rising to 100, then the step's
  // finish (0), before the next step's first value.
  void ValuesOfARunComeInOrder() {
    QVERIFY(fx->Open());
    f->Blur1->setValue(2);
    f->Brightness1->setValue(10);
    f->Gamma1->setValue(2);
    std::vector<int> set;  // every change of the bar's value
    connect(f->ProgressBar1, &QProgressBar::valueChanged, this, [&](int v) { set.push_back(v); });
    QVERIFY(fx->ApplyAndWait());
    // A value per is shown as per, then per - 1; a finish as 0.
    std::vector<std::vector<int>> steps(1);
    for (size_t i = 0; i < set.size();) {
      if (set[i] >= 1 && i + 1 < set.size() && set[i + 1] == set[i] - 1) {
        steps.back().push_back(set[i]);
        i += 2;
      } else {
        QCOMPARE(set[i], 0);
        if (!steps.back().empty()) steps.emplace_back();
        ++i;
      }
    }
    if (steps.back().empty()) steps.pop_back();
    QCOMPARE(steps.size(), size_t(3));
    for (const auto& values : steps) {
      QVERIFY(std::is_sorted(values.begin(), values.end()));
      QCOMPARE(values.back(), 100);
    }
    QCOMPARE(f->ProgressBar1->value(), 0);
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
