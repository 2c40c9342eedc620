// The worker thread class: suspended start, hand-overs to the main thread,
// termination handler, free on terminate, stop requests, fatal exceptions,
// and waiting on the main thread without deadlock.
#include <QtTest>
#include <atomic>
#include <stdexcept>

#include "platform/ui/lmthread.h"

namespace {
// Runs a given body as a worker and leaves traces the tests can check: ran for the execution, and
// the caller's flag for the destruction. That flag must outlive the probe; it is null where a test
// does not ask.
class TProbe : public TThread {
 public:
  explicit TProbe(bool suspended, std::function<void(TProbe&)> body, bool* destroyed = nullptr)
      : TThread(suspended), body_(std::move(body)), destroyed_(destroyed) {}
  ~TProbe() override {
    if (destroyed_) *destroyed_ = true;
  }
  // Atomic because the worker writes it while the main thread may be reading it.
  std::atomic<bool> ran{false};
  using TThread::Synchronize;

 protected:
  void Execute() override {
    // Set before the body, so it holds even when the body throws.
    ran = true;
    body_(*this);
  }

 private:
  std::function<void(TProbe&)> body_;
  bool* destroyed_;
};
}  // namespace

class ThreadTest : public QObject {
  Q_OBJECT
 private slots:
  void SuspendedUntilStarted() {
    TProbe t(true, [](TProbe&) {});
    // qWait runs the event loop, so a start posted by mistake would get its chance to show.
    QTest::qWait(20);
    QVERIFY(!t.ran);
    QVERIFY(!t.Started());
    t.Start();
    t.WaitFor();
    QVERIFY(t.ran);
    QVERIFY(t.Finished());
  }

  void NotSuspendedStartsFromTheEventLoop() {
    TProbe t(false, [](TProbe&) {});
    // The start is still pending here; the macro keeps the event loop turning until it has
    // happened.
    QTRY_VERIFY_WITH_TIMEOUT(t.Started(), 2000);
    t.WaitFor();
    QVERIFY(t.ran);
  }

  void DeletedBeforeItsDelayedStart() {
    bool destroyed = false;
    auto* t = new TProbe(
        false, [](TProbe&) {}, &destroyed);
    // No event loop has run since the constructor, so the start is still waiting when the object
    // goes.
    delete t;
    QTest::qWait(20);  // the pending start finds the thread gone
    QVERIFY(destroyed);
  }

  void SynchronizeRunsOnMainThreadAndBlocks() {
    bool onMain = false;
    // The -1 tells a body that never got past Synchronize from one that came back too early and
    // saw 0.
    int order = 0, seen = -1;
    TProbe t(true, [&](TProbe& self) {
      self.Synchronize([&] {
        onMain = TThread::IsMainThread();
        order = 1;
      });
      seen = order;  // the action has finished before Synchronize returns
    });
    t.Start();
    t.WaitFor();
    QVERIFY(onMain);
    QCOMPARE(seen, 1);
  }

  void SynchronizeRaisesAgainInWorker() {
    TProbe t(true,
             [](TProbe& self) { self.Synchronize([] { throw std::runtime_error("on main"); }); });
    t.Start();
    // The wait serves the action on this thread; its exception travels back into the worker,
    // leaves the body there and is kept as the fatal one.
    t.WaitFor();
    QVERIFY(t.FatalException());
    try {
      std::rethrow_exception(t.FatalException());
    } catch (const std::runtime_error& e) {
      QCOMPARE(QString(e.what()), QString("on main"));
    }
  }

  void TerminateHandlerOnMainAndFreeOnTerminate() {
    bool destroyed = false, handlerOnMain = false, handlerSawSender = false;
    auto* t = new TProbe(
        true, [](TProbe&) { throw std::logic_error("boom"); }, &destroyed);
    // From Start on the object may delete itself at any time, so the test goes by its own flags
    // and does not touch t again.
    t->SetFreeOnTerminate(true);
    t->OnTerminate = [&, t](TThread* sender) {
      handlerOnMain = TThread::IsMainThread();
      handlerSawSender = sender == t && sender->FatalException() != nullptr;
    };
    t->Start();
    // The handler needs the main thread, so the test serves hand-overs until the flag is set or
    // five seconds have passed.
    QVERIFY(LMServeHandOversUntil([&] { return destroyed; }, 5000));
    QVERIFY(handlerOnMain);
    QVERIFY(handlerSawSender);
  }

  void StopRequestIsCooperative() {
    std::atomic<int> loops{0};
    TProbe t(true, [&](TProbe& self) {
      while (!self.Terminated()) {
        ++loops;
        TThread::Sleep(1);
      }
    });
    t.Start();
    QTRY_VERIFY_WITH_TIMEOUT(loops > 0, 2000);
    t.Terminate();
    t.WaitFor();
    QVERIFY(t.Terminated());
  }

  // The main thread waits for a worker that keeps handing actions over: the
  // wait serves them, so neither side blocks the other.
  void WaitingServesHandOvers() {
    int served = 0;
    TProbe t(true, [&](TProbe& self) {
      for (int i = 0; i < 50; ++i) self.Synchronize([&] { ++served; });
    });
    t.Start();
    // The body does not look at Terminated(), so the early stop request must not cost any of the
    // 50 hand-overs.
    t.Terminate();
    t.WaitFor();
    QCOMPARE(served, 50);
  }

  void DestroyingARunningThreadWaitsForIt() {
    // A plain int will do: the actions that change it run on the main thread, where it is also
    // read.
    int served = 0;
    {
      TProbe t(true, [&](TProbe& self) {
        while (!self.Terminated()) self.Synchronize([&] { ++served; });
      });
      t.Start();
      // One served action proves that the worker is inside its loop before the scope ends.
      QTRY_VERIFY_WITH_TIMEOUT(served > 0, 2000);
    }
    QVERIFY(served > 0);
  }
};

QTEST_MAIN(ThreadTest)
#include "thread_test.moc"
