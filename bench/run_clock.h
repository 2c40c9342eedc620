// TRunClock: the window benchmarks' timing of an Apply run. While it lives
// it is the worker's observer (TProcessingThread::Observer) and adds up
// where the worker's time went, by part and by chain step; the shipped
// worker keeps no timing of its own.
#pragma once

#include <array>
#include <chrono>
#include <vector>

#include "app/ProcessingThread.h"
#include "imaging/proc/lmchain.h"

class TRunClock {
 public:
  using TClock = std::chrono::steady_clock;
  using TPart = TProcessingThread::TRunPart;

  // Where the runs spent their time (ms, as the worker saw it), summed over
  // the runs since the clock was made or last reset.
  struct TTimes {
    double Announce = 0, Publish = 0, Progress = 0, Copy = 0, Channel = 0, Operations = 0;
    int ProgressHandOvers = 0;
    std::vector<double> StepOperations = std::vector<double>(Chain().size());  // by chain index
    TClock::time_point Started, Ended;  // the last run's Execute
  };

  TRunClock() {
    TProcessingThread::Observer = [this](TPart part, bool begin, const TChainStep* step) {
      Mark(part, begin, step);
    };
  }
  ~TRunClock() { TProcessingThread::Observer = {}; }
  TRunClock(const TRunClock&) = delete;
  TRunClock& operator=(const TRunClock&) = delete;

  // Read when no run is going on.
  const TTimes& Times() const { return times_; }
  void Reset() { times_ = TTimes{}; }

 private:
  // Called on the worker.
  void Mark(TPart part, bool begin, const TChainStep* step) {
    const TClock::time_point now = TClock::now();
    if (begin) {
      began_[part] = now;
      if (part == TProcessingThread::rpRun) times_.Started = now;
      if (part == TProcessingThread::rpProgress) ++times_.ProgressHandOvers;
      return;
    }
    const double ms = std::chrono::duration<double, std::milli>(now - began_[part]).count();
    switch (part) {
      case TProcessingThread::rpRun: times_.Ended = now; break;
      case TProcessingThread::rpCopy: times_.Copy += ms; break;
      case TProcessingThread::rpAnnounce: times_.Announce += ms; break;
      case TProcessingThread::rpOperation:
        times_.Operations += ms;
        times_.StepOperations[static_cast<size_t>(step - Chain().data())] += ms;
        break;
      case TProcessingThread::rpPublish: times_.Publish += ms; break;
      case TProcessingThread::rpProgress: times_.Progress += ms; break;
      case TProcessingThread::rpAttributes: times_.Channel += ms; break;
    }
  }

  TTimes times_;
  std::array<TClock::time_point, TProcessingThread::rpAttributes + 1> began_{};
};
