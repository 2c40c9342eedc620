#include "app/ProcessingThread.h"

#include <QCoreApplication>
#include <chrono>

#include "app/Unit1.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmapplication.h"

int TProcessingThread::PauseMs = 500;
std::function<void(const TChainStep&)> TProcessingThread::BeforeStepRuns;

void TProcessingThread::Execute() {
  SetFreeOnTerminate(true);
  fSettings = TChainSettings{};
  TForm1* f = fForm;
  if (!Terminated()) {
    Synchronize([f] {
      LMSetCaption(f->LabelThread1, "Thread is running...");
      f->LabelThread1->repaint();
    });
    Sleep(PauseMs);
  }
  Synchronize([this, f] { iLMBitmap = std::make_unique<TLMBitmap>(*f->LumoraView1->LMBitmap()); });
  struct TFreeBitmap {  // the working copy goes after the processor
    std::unique_ptr<TLMBitmap>& b;
    ~TFreeBitmap() { b.reset(); }
  } freeBitmap{iLMBitmap};
  std::unique_ptr<TLumoraProc> proc = TLumoraProc::CreateFromBitmap(iLMBitmap.get());
  proc->SetAutoUndo(false);
  proc->OnProgress = [this](void* s, int per) { LumoraProcProgress(s, per); };
  proc->OnFinishWork = [this](TLumoraProc* s) { LumoraProcFinishWork(s); };

  if (!Terminated()) Synchronize([this] { ReadSliders(); });
  const auto steps = ChainSteps();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (Terminated()) break;
    if (i == 8)
      Synchronize(
          [this, f] { fSettings.iWhiteBalanceAutoWhite = f->WhiteBalanceAutoWhite1->Down(); });
    if (i == 9) Synchronize([this, f] { fSettings.iAutoEnhance = f->AutoEnhance1->Down(); });
    const TChainStep& step = steps[i];
    if (!step.Selected(fSettings)) continue;
    AnnounceStep(step.Text, step.Caption);
    if (BeforeStepRuns) BeforeStepRuns(step);
    step.Run(*proc, fSettings);
    PublishStepResult();
    Sleep(PauseMs);
  }
  if (!Terminated()) {
    Synchronize([this, f] {
      LMSetCaption(f->LabelProcedure1, kChainChannelText);
      f->LabelProcedure1->repaint();
      LMSetHint(f->Undo1, kChainChannelCaption);
      f->LumoraView1->Proc()->SaveUndo(kChainChannelCaption, lmuImage, false, 0, nullptr);
      TLMBitmap* b = f->LumoraView1->LMBitmap();
      b->SetChannelOffset(lmcRed, fSettings.iRed);
      b->SetChannelOffset(lmcGreen, fSettings.iGreen);
      b->SetChannelOffset(lmcBlue, fSettings.iBlue);
    });
  }
  proc.reset();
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
}

void TProcessingThread::AnnounceStep(const std::string& text, const std::string& caption) {
  TForm1* f = fForm;
  Synchronize([f, text, caption] {
    LMSetCaption(f->LabelProcedure1, QString::fromStdString(text));
    f->LabelProcedure1->repaint();
    LMSetHint(f->Undo1, QString::fromStdString(caption));
    f->LumoraView1->Proc()->SaveUndo(caption, lmuImage, false, 0, nullptr);
  });
}

void TProcessingThread::PublishStepResult() {
  TForm1* f = fForm;
  Synchronize([this, f] {
    f->LumoraView1->LMBitmap()->Assign(iLMBitmap.get());
    f->LumoraView1->Update();
    // Paint the new result now; user input waits for the next turn of the
    // event loop, so nothing can close the window inside this hand-over.
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  });
}

void TProcessingThread::LumoraProcProgress(void*, int per) {
  // Each hand-over makes both threads wait for each other; a fast operation
  // reports its hundred values within a few milliseconds, far quicker than
  // a screen can show them. So a value is handed over only when 10 ms have
  // passed since the last one (more often than a screen refreshes); 100
  // always is.
  const auto now = std::chrono::steady_clock::now();
  if (per < 100 && fProgressShown && now - fLastProgress < kProgressInterval) return;
  fProgressShown = true;
  fLastProgress = now;
  TForm1* f = fForm;
  Synchronize([f, per] { f->LumoraView1Progress(nullptr, per); });
}

void TProcessingThread::LumoraProcFinishWork(TLumoraProc*) {
  TForm1* f = fForm;
  Synchronize([f] { f->LumoraView1FinishWork(nullptr); });
}
