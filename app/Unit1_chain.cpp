// Apply: starts the adjustment chain on a worker thread; ThreadTerminate:
// what the window does when it ends.
#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmsyscolors.h"

void TForm1::Apply1Click() {
  // One run at a time: the button stays disabled until the run has ended.
  if (AThread) return;
  AEnableThread = false;
  ApplyChange = true;
  LumoraView1->LMBitmap()->Assign(AMainLMBitmap.get());
  // The first undo step's snapshot is written during the first pause.
  LumoraView1->Proc()->PrepareUndo();
  ProcessingPanel1->SetColor(clGoldBanner);
  Undo1->setEnabled(false);
  Apply1->setEnabled(false);
  auto* t = new TProcessingThread(true, this);
  AThread = t;
  t->SetFreeOnTerminate(true);
  t->OnTerminate = [this](TThread* s) { ThreadTerminate(s); };
  t->Start();
}

void TForm1::ThreadTerminate(TThread* Sender) {
  // Progress still queued is drawn before the bar is reset; a snapshot
  // written ahead for a step that never came is not kept.
  if (auto* t = dynamic_cast<TProcessingThread*>(Sender)) t->RunQueuedActions();
  LumoraView1->Proc()->WaitForUndoWrites();
  if (Sender && Sender->FatalException()) LMShowExceptionObject(Sender->FatalException());
  ProcessingPanel1->SetColor(clMoneyGreen);
  LMSetCaption(LabelThread1, "Thread is not running...");
  LMSetCaption(LabelProcedure1, "Image Processing Complete...");
  Undo1->setEnabled(true);
  ProgressBar1->setValue(0);
  StatusBar1->SetPanelText(4, "Undo: " + QString::number(LumoraView1->Proc()->UndoCount()));
  AThread = nullptr;
  LumoraView1->Update();
  if (!AEnableThread) {
    AutoEnhance1->SetDown(false);
    WhiteBalanceAutoWhite1->SetDown(false);
  }
  ApplyChange = false;
  Apply1->setEnabled(true);
  if (fClosePending) ClosePending();
}
