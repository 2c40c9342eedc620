// Apply: starts the adjustment chain on a worker thread; ThreadTerminate:
// what the window does when it ends; CancelRun: stopping it and going back
// to the picture as it was before Apply; the settings the window hands its
// worker.
#include <QAction>

#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmsyscolors.h"

void TForm1::Apply1Click() {
  // One run at a time: the button stays disabled until the run has ended.
  if (AThread) return;
  if (!HasPicture()) {
    StatusBar1->ShowMessage("Nothing to apply: no picture is open", 5000);
    return;
  }
  SetCompare(false);
  AEnableThread = false;
  ApplyChange = true;
  TLumoraProc* main = LumoraView1->Proc();
  main->WaitForUndoWrites();
  // What a cancel goes back to.
  fBeforeRun = std::make_unique<TLMBitmap>(*LumoraView1->LMBitmap());
  fBeforeRun->SetOwner(nullptr);
  fUndoBeforeRun = main->UndoCount();
  fModifiedBeforeRun = fModified;
  fCancelRequested = false;
  LumoraView1->LMBitmap()->Assign(AMainLMBitmap.get());
  // The first undo step's snapshot is written during the first pause.
  main->PrepareUndo();
  ProcessingPanel1->SetColor(clGoldBanner);
  Undo1->setEnabled(false);
  auto* t = new TProcessingThread(true, this);
  AThread = t;
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [this](TThread* s) { ThreadTerminate(s); };
  EnableFileCommands();
  ShowUndoState();
  t->Start();
}

TChainSettings TForm1::ChainSettings() const {
  TChainSettings s;
  for (const TToolSlider& t : fToolSliders) s.*(t.Setting->Value) = t.Slider->value();
  for (const TToolButton& b : fToolButtons) s.*(b.Step->Step->Down) = b.Button->Down();
  return s;
}

bool TForm1::ButtonDown(const TChainStep& step) const {
  for (const TToolButton& b : fToolButtons)
    if (b.Step == &step) return b.Button->Down();
  return false;
}

void TForm1::CancelRun() {
  if (!AThread || fCancelRequested) return;
  fCancelRequested = true;
  AThread->Terminate();
  LMSetCaption(LabelProcedure1, "Cancelling...");
}

void TForm1::ShowRunStep(int step, int count) {
  QString text = step > 0 ? QString("Step %1 of %2").arg(step).arg(count) : QString();
  LabelStep1->setText(text);
  ArrangeCommandBar();
}

void TForm1::ThreadTerminate(TThread* Sender) {
  // Progress still queued is drawn before the bar is reset; a snapshot
  // written ahead for a step that never came is not kept.
  if (auto* t = dynamic_cast<TProcessingThread*>(Sender)) t->RunQueuedActions();
  TLumoraProc* main = LumoraView1->Proc();
  main->WaitForUndoWrites();
  if (Sender && Sender->FatalException()) LMShowExceptionObject(Sender->FatalException());
  const bool cancelled = fCancelRequested;
  if (cancelled) {
    // Back to the picture before Apply; the run's snapshots go.
    while (main->UndoCount() > fUndoBeforeRun) main->ClearUndo();
    if (fBeforeRun) LumoraView1->LMBitmap()->Assign(fBeforeRun.get());
    fModified = fModifiedBeforeRun;
  } else {
    // A new edit: what was undone before it cannot come back.
    main->ClearAllRedo();
    fModified = true;
  }
  // An adjustment without a 16-bit path works on an 8-bit copy: say so.
  const auto deep = [](TLMPixelFormat pf) { return pf == lm48RGB || pf == lm16g; };
  const bool reduced = !cancelled && deep(AMainLMBitmap->PixelFormat()) &&
                       !deep(LumoraView1->LMBitmap()->PixelFormat());
  RememberBeforeApply(cancelled ? nullptr : std::move(fBeforeRun));
  fBeforeRun.reset();
  ProcessingPanel1->SetColor(clMoneyGreen);
  LMSetCaption(LabelThread1, "Thread is not running...");
  LMSetCaption(LabelProcedure1,
               cancelled ? "Image Processing Cancelled..." : "Image Processing Complete...");
  Undo1->setEnabled(true);
  ProgressBar1->setValue(0);
  StatusBar1->SetPanelText(4, "Undo: " + QString::number(main->UndoCount()));
  AThread = nullptr;
  ShowRunStep(0, 0);
  LumoraView1->Update();
  if (!AEnableThread) {
    AutoEnhance1->SetDown(false);
    WhiteBalanceAutoWhite1->SetDown(false);
  }
  ApplyChange = false;
  fCancelRequested = false;
  ShowUndoState();
  EnableFileCommands();
  ToolsAfterApply();
  if (reduced)
    StatusBar1->ShowMessage("The picture is now 8 bits: an adjustment has no 16-bit path", 10000);
  if (fClosePending) ClosePending();
}
