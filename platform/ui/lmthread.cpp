/*
 * Lets worker threads run code on the main thread and end there. Workers post hand-overs to one
 * shared queue, which the main thread drains from the Qt event loop or while it waits in
 * LMServeHandOversUntil. Synchronize blocks the worker until its item is done; a finished Run
 * posts an end item that joins the thread, calls OnTerminate and may delete the object. A wait on
 * the main thread must keep serving the queue, or a worker inside Synchronize never returns.
 */
#include "platform/ui/lmthread.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/ui/lmmessages.h"

namespace {
// Set during static initialisation, so the thread that runs it counts as the main one.
std::thread::id gMainThread = std::this_thread::get_id();
// Hand-overs being run on the main thread right now (nested ones count).
int gServing = 0;

struct THandOver {
  std::function<void()> Fn;
  const TThread* Owner = nullptr;  // set for thread-end items
  bool Done = false;
  std::exception_ptr Error;
};

// The queue of actions waiting for the main thread.
class TMainQueue {
 public:
  static TMainQueue& Get() {
    static TMainQueue q;
    return q;
  }

  // Worker side: queue the action, wake the main thread, wait for it.
  void RunBlocking(const std::shared_ptr<THandOver>& h) {
    Post(h);
    std::unique_lock lk(m_);
    done_.wait(lk, [&] { return h->Done; });
  }

  void Post(const std::shared_ptr<THandOver>& h) {
    {
      std::lock_guard lk(m_);
      q_.push_back(h);
    }
    work_.notify_all();
    // work_ wakes a main thread waiting in WaitForWork, this queued call one in the event loop; a
    // Drain that comes late finds the queue empty and returns.
    if (QCoreApplication* app = QCoreApplication::instance())
      QMetaObject::invokeMethod(
          app, [this] { Drain(); }, Qt::QueuedConnection);
  }

  // Main side: run what is queued now.
  void Drain() {
    for (;;) {
      std::shared_ptr<THandOver> h;
      {
        std::lock_guard lk(m_);
        if (q_.empty()) return;
        h = q_.front();
        q_.pop_front();
      }
      // The item is off the queue and the lock is free here, so Fn may post or drain again without
      // deadlock.
      ++gServing;
      try {
        h->Fn();
      } catch (...) {
        h->Error = std::current_exception();
      }
      --gServing;
      {
        std::lock_guard lk(m_);
        h->Done = true;
      }
      done_.notify_all();
    }
  }

  // Main side: wait until something is queued or the time is up.
  void WaitForWork(std::chrono::milliseconds d) {
    std::unique_lock lk(m_);
    work_.wait_for(lk, d, [&] { return !q_.empty(); });
  }

  void Forget(const TThread* owner) {
    std::lock_guard lk(m_);
    std::erase_if(q_, [&](const std::shared_ptr<THandOver>& h) { return h->Owner == owner; });
  }

 private:
  std::mutex m_;
  std::condition_variable done_;
  std::condition_variable work_;
  std::deque<std::shared_ptr<THandOver>> q_;
};
}  // namespace

bool LMServeHandOversUntil(const std::function<bool()>& done, int timeoutMs) {
  using clock = std::chrono::steady_clock;
  // Zero drains and tests once; a negative timeout never expires.
  auto until = clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  TMainQueue& q = TMainQueue::Get();
  for (;;) {
    q.Drain();
    if (done()) return true;
    if (timeoutMs >= 0 && clock::now() >= until) return false;
    // The wait is short because done() can turn true without anything being queued.
    q.WaitForWork(std::chrono::milliseconds(5));
  }
}

void LMServeHandOvers() { TMainQueue::Get().Drain(); }

bool LMServingHandOver() { return gServing > 0; }

TThread::TThread(bool CreateSuspended) {
  if (!CreateSuspended) {
    std::weak_ptr<bool> alive = alive_;
    // Starting from the event loop lets the constructors finish before Execute runs; the weak
    // pointer covers an object deleted before the timer fires.
    QTimer::singleShot(0, QCoreApplication::instance(), [this, alive] {
      if (!alive.expired() && !started_) Start();
    });
  }
}

TThread::~TThread() {
  destroying_ = true;
  TMainQueue::Get().Forget(this);
  if (thread_.joinable()) {
    Terminate();
    // The worker may be blocked in Synchronize, so a bare join on the main thread could hang both.
    if (IsMainThread()) LMServeHandOversUntil([this] { return Finished(); });
    if (thread_.joinable()) thread_.join();
  }
  // Run posts its end item after setting finished_, so one can arrive after the first Forget.
  TMainQueue::Get().Forget(this);
}

void TThread::Start() {
  if (started_) return;
  started_ = true;
  thread_ = std::thread([this] { Run(); });
}

void TThread::Run() {
  try {
    Execute();
  } catch (...) {
    fatal_ = std::current_exception();
  }
  auto h = std::make_shared<THandOver>();
  h->Owner = this;
  h->Fn = [this] { Terminated_OnMain(); };
  finished_.store(true);
  TMainQueue::Get().Post(h);
}

void TThread::Terminated_OnMain() {
  if (thread_.joinable()) thread_.join();
  if (destroying_) return;  // the object is going already
  terminateHandled_ = true;
  // Read before the handler runs, so a change made there has no effect.
  bool free = FreeOnTerminate();
  // An exception of the handler is shown like one leaving any event handler.
  if (OnTerminate) LMSafeCall([this] { OnTerminate(this); });
  if (free) delete this;
}

void TThread::WaitFor() {
  if (!started_) return;
  LMServeHandOversUntil([this] { return terminateHandled_; });
}

void TThread::Terminate() {
  {
    // Without the lock, a pausing thread could test the flag, miss the notify and sleep its full
    // time.
    std::lock_guard lk(pauseLock_);
    terminated_.store(true);
  }
  pauseWake_.notify_all();
}

bool TThread::PauseUnlessTerminated(int ms) {
  std::unique_lock lk(pauseLock_);
  // wait_for returns the flag's state, so the negation gives true when the whole pause passed.
  return !pauseWake_.wait_for(lk, std::chrono::milliseconds(std::max(ms, 0)),
                              [this] { return terminated_.load(); });
}

void TThread::Sleep(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

bool TThread::IsMainThread() { return std::this_thread::get_id() == gMainThread; }

void TThread::Synchronize(const std::function<void()>& fn) {
  // Queueing from the main thread would wait for itself.
  if (IsMainThread()) {
    fn();
    return;
  }
  auto h = std::make_shared<THandOver>();
  h->Fn = fn;
  TMainQueue::Get().RunBlocking(h);
  if (h->Error) std::rethrow_exception(h->Error);
}
