// The worker thread class of the window layer.
//
// A TThread runs Execute on its own thread. Everything visible is handed to
// the main thread with Synchronize, which blocks the worker until the main
// thread has run the action (an exception raised there is raised again in
// the worker). When Execute ends, OnTerminate runs on the main thread; with
// FreeOnTerminate set the object then deletes itself. A stop request is
// cooperative: Terminate only sets the flag that Execute reads.
//
// The main thread never blocks on a worker without serving its hand-overs:
// WaitFor and LMServeHandOversUntil run pending Synchronize actions while
// they wait, so a worker that needs the main thread cannot deadlock them.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

class TThread {
 public:
  // C++ cannot start the thread from this constructor (the derived part does
  // not exist yet): CreateSuspended = false starts it from the main thread's
  // event loop right after; true waits for Start.
  explicit TThread(bool CreateSuspended);
  // Asks a running thread to stop and waits for it. Execute must not need
  // the derived object by then: destroy a thread after it has finished, or
  // let it free itself.
  virtual ~TThread();
  TThread(const TThread&) = delete;
  TThread& operator=(const TThread&) = delete;

  void Start();
  // Sets the stop request; Execute decides when to look at it. A pause in
  // PauseUnlessTerminated ends at once.
  void Terminate();
  bool Terminated() const { return terminated_.load(); }
  bool Started() const { return started_; }
  // Execute has returned (or thrown).
  bool Finished() const { return finished_.load(); }
  bool FreeOnTerminate() const { return freeOnTerminate_.load(); }
  void SetFreeOnTerminate(bool v) { freeOnTerminate_.store(v); }
  // The exception that ended Execute, if any.
  std::exception_ptr FatalException() const { return fatal_; }

  // Main thread only, not with FreeOnTerminate: waits until Execute has
  // ended and OnTerminate has run, serving hand-overs meanwhile.
  void WaitFor();

  // Runs on the main thread after Execute ends; Sender is this thread.
  std::function<void(TThread* Sender)> OnTerminate;

  static void Sleep(int ms);
  // Worker: sleeps ms, or less when a stop is requested meanwhile. True when
  // the whole pause was taken.
  bool PauseUnlessTerminated(int ms);
  static bool IsMainThread();
  // Runs fn on the main thread and waits for it; on the main thread itself it
  // runs at once. An exception of fn is raised again in the caller.
  static void Synchronize(const std::function<void()>& fn);

 protected:
  virtual void Execute() = 0;

 private:
  void Run();
  void Terminated_OnMain();

  std::thread thread_;
  std::atomic<bool> terminated_{false};
  std::atomic<bool> finished_{false};
  std::atomic<bool> freeOnTerminate_{false};
  bool started_ = false;
  bool terminateHandled_ = false;
  bool destroying_ = false;
  std::exception_ptr fatal_;
  std::mutex pauseLock_;
  std::condition_variable pauseWake_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);  // for the delayed start
};

// Main thread: runs pending hand-overs (Synchronize actions and thread
// ends) until done() is true or timeoutMs passes (negative: no limit).
// Returns done().
bool LMServeHandOversUntil(const std::function<bool()>& done, int timeoutMs = -1);
// Main thread: runs the hand-overs that are waiting, then returns.
void LMServeHandOvers();
// Main thread: whether a hand-over is running now (its worker is blocked
// until it returns, so waiting for that worker here would never end).
bool LMServingHandOver();
