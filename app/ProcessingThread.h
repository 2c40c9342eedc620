// TProcessingThread, the worker of one Apply: it runs the selected
// adjustment steps over its own full-size copy of the main picture and
// hands every visible action to the main thread, waiting for each.
#pragma once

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
  TProcessingThread(bool CreateSuspended, TForm1* form) : TThread(CreateSuspended), fForm(form) {}

  // Handlers of the run's processor; called on the worker thread.
  void LumoraProcProgress(void* Sender, int per);
  void LumoraProcFinishWork(TLumoraProc* Sender);

  // The fixed pause after "Thread is running..." and after every step
  // (500 ms); tests shorten it.
  static int PauseMs;
  // Called on the worker right before a step's operation; empty in the
  // program. Tests make steps fail through it.
  static std::function<void(const TChainStep&)> BeforeStepRuns;

 protected:
  void Execute() override;

 private:
  void AnnounceStep(const std::string& text, const std::string& caption);
  void PublishStepResult();
  void ReadSliders();

  static constexpr std::chrono::milliseconds kProgressInterval{10};

  TForm1* fForm;
  TChainSettings fSettings;
  bool fProgressShown = false;
  std::chrono::steady_clock::time_point fLastProgress;
  std::unique_ptr<TLMBitmap> iLMBitmap;
};
