// The view's processor: made on first use, working on the view's picture,
// reporting through the view's events.
#include "imaging/proc/lumoraproc.h"
#include "imaging/view/lumoraview.h"

void TLumoraView::TProcDeleter::operator()(TLumoraProc* p) const { delete p; }

TLumoraProc* TLumoraView::Proc() {
  if (!fProc) {
    fProc.reset(new TLumoraProc(true));
    fProc->SetAttachedLumora(this);
    fProc->SetBackground(fBackground);
    fProc->OnProgress = [this](void* s, int per) {
      if (OnProgress) OnProgress(s, per);
    };
    fProc->OnFinishWork = [this](TLumoraProc* s) {
      if (OnFinishWork) OnFinishWork(s);
    };
  }
  return fProc.get();
}

void TLumoraView::ProcSetBackground(TColor c) { fProc->SetBackground(c); }
