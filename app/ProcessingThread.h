// TProcessingThread, the worker of one Apply: it takes the window's
// settings (TForm1::ChainSettings), runs the selected steps of the chain
// (imaging/proc/lmchain.h) over its own full-size copy of the main picture
// and hands every visible action to the main thread: it waits for each,
// except for its progress values and the publication of a result, which are
// queued and run, in order, before any later hand-over. Steps that only set
// display attributes (the closing channel step) run on the shown picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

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

  // The parts of a run, reported to Observer as each begins and ends: the
  // whole run (Execute), the copy of the shown picture, a step's announce
  // hand-over, its operation, the queueing of its result, a progress value
  // passed on, and an attribute step's hand-over (announce and run).
  enum TRunPart : uint8_t {
    rpRun,
    rpCopy,
    rpAnnounce,
    rpOperation,
    rpPublish,
    rpProgress,
    rpAttributes
  };
  // Called on the worker when a part begins (begin true) and when it ends;
  // step: the chain step of a step's parts, else nullptr. Empty in the
  // program; benchmarks time runs through it.
  static std::function<void(TRunPart part, bool begin, const TChainStep* step)> Observer;

 protected:
  void Execute() override;

 private:
  class TQueuedActions;

  // Synchronize, after the queued actions have run (raising the exception
  // of one that failed).
  void HandOver(const std::function<void()>& action);
  // Queues a main-thread action; on the main thread it runs at once.
  void Post(std::function<void()> action);
  // The step's banner text, undo hint and snapshot on the main view; an
  // attribute step then runs there too, in the same hand-over.
  void AnnounceStep(const TChainStep& step);
  void PublishStepResult(const TChainStep& step);

  static constexpr std::chrono::milliseconds kProgressInterval{10};

  TForm1* fForm;
  TChainSettings fSettings;
  bool fProgressShown = false;
  std::chrono::steady_clock::time_point fLastProgress;
  std::shared_ptr<TQueuedActions> fQueued;
  std::unique_ptr<TLMBitmap> iLMBitmap;
};
