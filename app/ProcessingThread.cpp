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
std::function<void(TProcessingThread::TRunPart, bool, const TChainStep*)>
    TProcessingThread::Observer;

namespace {
using TClock = std::chrono::steady_clock;

void Report(TProcessingThread::TRunPart part, bool begin, const TChainStep* step = nullptr) {
  if (TProcessingThread::Observer) TProcessingThread::Observer(part, begin, step);
}

// Reports a part of the run from its making to its end.
class TObserved {
 public:
  explicit TObserved(TProcessingThread::TRunPart part, const TChainStep* step = nullptr)
      : part_(part), step_(step) {
    Report(part_, true, step_);
  }
  ~TObserved() { Report(part_, false, step_); }
  TObserved(const TObserved&) = delete;
  TObserved& operator=(const TObserved&) = delete;

 private:
  TProcessingThread::TRunPart part_;
  const TChainStep* step_;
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
  Report(rpRun, true);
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
    TObserved copy(rpCopy);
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

  // The buttons are read here for the step count, and again just before
  // their steps.
  if (!Terminated()) HandOver([this, f] { fSettings = f->ChainSettings(); });
  const auto steps = Chain();
  // The step count shown: the steps run so far and those still selected.
  int done = 0;
  auto count = [&](size_t from) {
    int n = done;
    for (size_t j = from; j < steps.size(); ++j) n += steps[j].Selected(fSettings) ? 1 : 0;
    return n;
  };
  bool stopped = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (Terminated()) {
      stopped = true;
      break;
    }
    const TChainStep& step = steps[i];
    if (step.ReadsButton())
      HandOver([this, f, &step] { fSettings.*(step.Step->Down) = f->ButtonDown(step); });
    if (!step.Selected(fSettings)) continue;
    ++done;
    Post([f, done, n = count(i + 1)] { f->ShowRunStep(done, n); });
    AnnounceStep(step);
    // An attribute step has run in its announce, on the shown picture; it
    // has no result to publish and no pause.
    if (step.AttributesOnly()) continue;
    if (BeforeStepRuns) BeforeStepRuns(step);
    {
      TObserved op(rpOperation, &step);
      step.Run(*proc, fSettings);
    }
    PublishStepResult(step);
    PauseUnlessTerminated(PauseMs);
  }
  if (stopped) HandOver([] {});  // what is queued runs before the working copy goes
  proc.reset();
  Report(rpRun, false);
}

void TProcessingThread::AnnounceStep(const TChainStep& step) {
  TForm1* f = fForm;
  const bool attributes = step.AttributesOnly();
  TObserved observed(attributes ? rpAttributes : rpAnnounce, &step);
  HandOver([this, f, &step, attributes] {
    LMSetCaption(f->LabelProcedure1, QString::fromUtf8(step.Text));
    f->LabelProcedure1->repaint();
    LMSetHint(f->Undo1, QString::fromUtf8(step.Caption));
    // Lists the snapshot written ahead since the last change of the picture.
    TLumoraProc* shown = f->LumoraView1->Proc();
    shown->SaveUndo(step.Caption, lmuImage, false, 0, nullptr);
    if (attributes) step.Run(*shown, fSettings);
  });
}

void TProcessingThread::PublishStepResult(const TChainStep& step) {
  TForm1* f = fForm;
  TObserved observed(rpPublish, &step);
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
  TObserved observed(rpProgress);
  TForm1* f = fForm;
  Post([f, per] { f->LumoraView1Progress(nullptr, per); });
}

void TProcessingThread::LumoraProcFinishWork(TLumoraProc*) {
  TForm1* f = fForm;
  Post([f] { f->LumoraView1FinishWork(nullptr); });
}
