#include "app/ProcessingThread.h"

#include <malloc.h>

#include <QMetaObject>
#include <chrono>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "app/Unit1.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmapplication.h"

int TProcessingThread::PauseMs = 500;
std::function<void(const TChainStep&)> TProcessingThread::BeforeStepRuns;
TProcessingThread::TRunTimes TProcessingThread::LastRunTimes;

namespace {
using TClock = std::chrono::steady_clock;

// Adds the time from its making to its end to a total (ms).
class TStopwatch {
 public:
  explicit TStopwatch(double& total) : total_(total), t0_(TClock::now()) {}
  ~TStopwatch() {
    total_ += std::chrono::duration<double, std::milli>(TClock::now() - t0_).count();
  }

 private:
  double& total_;
  TClock::time_point t0_;
};
}  // namespace

// Main-thread actions that the worker need not wait for: its progress values
// and the publication of a step's result, after which it only pauses. A
// blocking hand-over for each would stop the worker until the window has
// drawn; queued, the window runs them as soon as its event loop turns, and
// every blocking hand-over first runs what is queued, so the window does
// the same things in the same order. The worker touches its copy again
// only after such a hand-over. An action that fails drops the ones after
// it; its exception is raised in the worker by the next hand-over. Shared
// with the posted runs, which may come after the thread has gone.
class TProcessingThread::TQueuedActions
    : public std::enable_shared_from_this<TProcessingThread::TQueuedActions> {
 public:
  explicit TQueuedActions(TForm1* form) : fForm(form) {}

  void Post(std::function<void()> action) {
    {
      std::lock_guard lk(fLock);
      fActions.push_back(std::move(action));
      if (fPosted) return;
      fPosted = true;
    }
    // Dropped by Qt when the window has gone.
    QMetaObject::invokeMethod(
        fForm,
        [self = weak_from_this()] {
          if (auto q = self.lock()) q->Run();
        },
        Qt::QueuedConnection);
  }

  // Main thread.
  void Run() {
    for (;;) {
      std::vector<std::function<void()>> actions;
      {
        std::lock_guard lk(fLock);
        if (fActions.empty()) {
          fPosted = false;
          return;
        }
        actions.swap(fActions);
      }
      for (auto& a : actions) {
        try {
          a();
        } catch (...) {
          std::lock_guard lk(fLock);
          if (!fError) fError = std::current_exception();
          fActions.clear();
          fPosted = false;
          return;
        }
      }
    }
  }

  std::exception_ptr TakeError() {
    std::lock_guard lk(fLock);
    return std::exchange(fError, nullptr);
  }

 private:
  TForm1* fForm;
  std::mutex fLock;
  std::vector<std::function<void()>> fActions;
  bool fPosted = false;
  std::exception_ptr fError;
};

TProcessingThread::TProcessingThread(bool CreateSuspended, TForm1* form)
    : TThread(CreateSuspended), fForm(form), fQueued(std::make_shared<TQueuedActions>(form)) {}

TProcessingThread::~TProcessingThread() = default;

void TProcessingThread::RunQueuedActions() { fQueued->Run(); }

void TProcessingThread::HandOver(const std::function<void()>& action) {
  TQueuedActions& q = *fQueued;
  Synchronize([&q, &action] {
    q.Run();
    if (std::exception_ptr e = q.TakeError()) std::rethrow_exception(e);
    action();
  });
}

void TProcessingThread::Post(std::function<void()> action) {
  fQueued->Post(std::move(action));
  if (IsMainThread()) RunQueuedActions();
}

void TProcessingThread::Execute() {
  fTimes.Started = TClock::now();
  SetFreeOnTerminate(true);
  fSettings = TChainSettings{};
  TForm1* f = fForm;
  if (!Terminated()) {
    int32_t w = 0, h = 0;
    TLMPixelFormat pf = lmNull;
    HandOver([f, &w, &h, &pf] {
      LMSetCaption(f->LabelThread1, "Thread is running...");
      f->LabelThread1->repaint();
      const TLMBitmap* b = f->LumoraView1->LMBitmap();
      w = b->Width();
      h = b->Height();
      pf = b->PixelFormat();
    });
    // The pause is measured from here. Meanwhile the working copy gets its
    // memory, touched once (filled), so that the copy below only copies.
    const auto until = TClock::now() + std::chrono::milliseconds(PauseMs);
    if (w > 0 && h > 0 && pf != lmNull) iLMBitmap = std::make_unique<TLMBitmap>(w, h, pf, 0.0);
    // A stop request ends the pause at once.
    PauseUnlessTerminated(static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(until - TClock::now()).count()));
  }
  {
    TStopwatch sw(fTimes.Copy);
    HandOver([this, f] {
      const TLMBitmap* b = f->LumoraView1->LMBitmap();
      if (!iLMBitmap) iLMBitmap = std::make_unique<TLMBitmap>();
      iLMBitmap->Assign(b);
      iLMBitmap->SetModified(false);
    });
  }
  struct TFreeBitmap {  // the working copy goes after the processor
    std::unique_ptr<TLMBitmap>& b;
    ~TFreeBitmap() {
      // With the picture, what the operations' buffers left in the
      // allocator's free lists goes back, so that the window at rest holds
      // no more than its pictures. Here on the worker, not on a thread of
      // its own: nothing may still be freeing when the program exits.
      b.reset();
      malloc_trim(0);
    }
  } freeBitmap{iLMBitmap};
  std::unique_ptr<TLumoraProc> proc = TLumoraProc::CreateFromBitmap(iLMBitmap.get());
  proc->SetAutoUndo(false);
  proc->OnProgress = [this](void* s, int per) { LumoraProcProgress(s, per); };
  proc->OnFinishWork = [this](TLumoraProc* s) { LumoraProcFinishWork(s); };

  if (!Terminated()) HandOver([this] { ReadSliders(); });
  const auto steps = ChainSteps();
  // The step count shown: the steps run so far, those still selected, and
  // the channel step.
  int done = 0;
  auto count = [&](size_t from) {
    int n = done + 1;
    for (size_t j = from; j < steps.size(); ++j) n += steps[j].Selected(fSettings) ? 1 : 0;
    return n;
  };
  for (size_t i = 0; i < steps.size(); ++i) {
    if (Terminated()) break;
    if (i == 8)
      HandOver([this, f] { fSettings.iWhiteBalanceAutoWhite = f->WhiteBalanceAutoWhite1->Down(); });
    if (i == 9) HandOver([this, f] { fSettings.iAutoEnhance = f->AutoEnhance1->Down(); });
    const TChainStep& step = steps[i];
    if (!step.Selected(fSettings)) continue;
    ++done;
    Post([f, done, n = count(i + 1)] { f->ShowRunStep(done, n); });
    AnnounceStep(step.Text, step.Caption);
    if (BeforeStepRuns) BeforeStepRuns(step);
    {
      TStopwatch sw(fTimes.StepOperations[i]);
      step.Run(*proc, fSettings);
    }
    fTimes.Operations += fTimes.StepOperations[i];
    PublishStepResult();
    PauseUnlessTerminated(PauseMs);
  }
  if (!Terminated()) {
    TStopwatch sw(fTimes.Channel);
    Post([f, n = done + 1] { f->ShowRunStep(n, n); });
    HandOver([this, f] {
      LMSetCaption(f->LabelProcedure1, kChainChannelText);
      f->LabelProcedure1->repaint();
      LMSetHint(f->Undo1, kChainChannelCaption);
      f->LumoraView1->Proc()->SaveUndo(kChainChannelCaption, lmuImage, false, 0, nullptr);
      TLMBitmap* b = f->LumoraView1->LMBitmap();
      b->SetChannelOffset(lmcRed, fSettings.iRed);
      b->SetChannelOffset(lmcGreen, fSettings.iGreen);
      b->SetChannelOffset(lmcBlue, fSettings.iBlue);
    });
  } else {
    HandOver([] {});  // what is queued runs before the working copy goes
  }
  proc.reset();
  fTimes.Ended = TClock::now();
  LastRunTimes = fTimes;
}

void TProcessingThread::ReadSliders() {
  TForm1* f = fForm;
  fSettings.iBlue = f->Blue1->value();
  fSettings.iGreen = f->Green1->value();
  fSettings.iRed = f->Red1->value();
  fSettings.iGamma = f->Gamma1->value();
  fSettings.iTint = f->Tint1->value();
  fSettings.iTemperature = f->Temperature1->value();
  fSettings.iBlur = f->Blur1->value();
  fSettings.iSharpen = f->Sharpen1->value();
  fSettings.iSaturation = f->Saturation1->value();
  fSettings.iContrast = f->Contrast1->value();
  fSettings.iBrightness = f->Brightness1->value();
  // For the step count only: steps 9 and 10 read their buttons again just
  // before they come up.
  fSettings.iWhiteBalanceAutoWhite = f->WhiteBalanceAutoWhite1->Down();
  fSettings.iAutoEnhance = f->AutoEnhance1->Down();
}

void TProcessingThread::AnnounceStep(const std::string& text, const std::string& caption) {
  TForm1* f = fForm;
  TStopwatch sw(fTimes.Announce);
  HandOver([f, &text, &caption] {
    LMSetCaption(f->LabelProcedure1, QString::fromStdString(text));
    f->LabelProcedure1->repaint();
    LMSetHint(f->Undo1, QString::fromStdString(caption));
    // Lists the snapshot written ahead since the last change of the picture.
    f->LumoraView1->Proc()->SaveUndo(caption, lmuImage, false, 0, nullptr);
  });
}

void TProcessingThread::PublishStepResult() {
  TForm1* f = fForm;
  TStopwatch sw(fTimes.Publish);
  // Queued: the worker pauses next and takes up its copy only after its
  // next hand-over, which runs this first.
  Post([this, f] {
    // A cancelled run goes back to the picture before Apply: its last
    // result is neither shown nor snapshotted.
    if (f->RunCancelled()) return;
    TLumoraProc* view = f->LumoraView1->Proc();
    view->WaitForUndoWrites();
    f->LumoraView1->LMBitmap()->Assign(iLMBitmap.get());
    // The next undo step's snapshot holds this result: it is written during
    // the pause, while the picture stays as it is.
    view->PrepareUndo();
    f->LumoraView1->Update();
  });
}

void TProcessingThread::LumoraProcProgress(void*, int per) {
  // A fast operation reports its hundred values within a few milliseconds,
  // far quicker than a screen can show them. So a value is passed on only
  // when 10 ms have passed since the last one (more often than a screen
  // refreshes); 100 always is.
  const auto now = TClock::now();
  if (per < 100 && fProgressShown && now - fLastProgress < kProgressInterval) return;
  fProgressShown = true;
  fLastProgress = now;
  TStopwatch sw(fTimes.Progress);
  ++fTimes.ProgressHandOvers;
  TForm1* f = fForm;
  Post([f, per] { f->LumoraView1Progress(nullptr, per); });
}

void TProcessingThread::LumoraProcFinishWork(TLumoraProc*) {
  TForm1* f = fForm;
  Post([f] { f->LumoraView1FinishWork(nullptr); });
}
