// TProcessingThread, the worker of one Apply: it runs the selected
// adjustment steps over its own full-size copy of the main picture and
// hands every visible action to the main thread: it waits for each, except
// for its progress values and the publication of a result, which are
// queued and run, in order, before any later hand-over.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "imaging/proc/lmchain.h"
#include "platform/ui/lmthread.h"

class TForm1;
class TLMBitmap;
class TLumoraProc;

class TProcessingThread : public TThread {
 public:
  TProcessingThread(bool CreateSuspended, TForm1* form);
  ~TProcessingThread() override;

  // Handlers of the run's processor; called on the worker thread (called
  // on the main thread, they draw at once).
  void LumoraProcProgress(void* Sender, int per);
  void LumoraProcFinishWork(TLumoraProc* Sender);
  // Main thread: runs the queued actions (progress values) now.
  void RunQueuedActions();

  // The fixed pause after "Thread is running..." and after every step
  // (500 ms); tests shorten it.
  static int PauseMs;
  // Called on the worker right before a step's operation; empty in the
  // program. Tests make steps fail through it.
  static std::function<void(const TChainStep&)> BeforeStepRuns;

  // Where the last run spent its time (ms, as the worker saw it), for the
  // benchmark of Apply.
  struct TRunTimes {
    double Announce = 0, Publish = 0, Progress = 0, Copy = 0, Channel = 0, Operations = 0;
    int ProgressHandOvers = 0;
    std::array<double, 10> StepOperations{};               // each step's operation
    std::chrono::steady_clock::time_point Started, Ended;  // Execute's
  };
  static TRunTimes LastRunTimes;

 protected:
  void Execute() override;

 private:
  class TQueuedActions;

  // Synchronize, after the queued actions have run (raising the exception
  // of one that failed).
  void HandOver(const std::function<void()>& action);
  // Queues a main-thread action; on the main thread it runs at once.
  void Post(std::function<void()> action);
  void AnnounceStep(const std::string& text, const std::string& caption);
  void PublishStepResult();
  void ReadSliders();

  static constexpr std::chrono::milliseconds kProgressInterval{10};

  TForm1* fForm;
  TChainSettings fSettings;
  bool fProgressShown = false;
  std::chrono::steady_clock::time_point fLastProgress;
  std::shared_ptr<TQueuedActions> fQueued;
  std::unique_ptr<TLMBitmap> iLMBitmap;
  TRunTimes fTimes;
};
