// The view's file object: made on first use, bound to the view's picture,
// reporting through the view's events.
#include "imaging/io/lumoraio.h"
#include "imaging/view/lumoraview.h"

void TLumoraView::TIODeleter::operator()(TLumoraIO* p) const { delete p; }

TLumoraIO* TLumoraView::IO() {
  if (!fIO) {
    fIO.reset(new TLumoraIO());
    fIO->SetBinding(this);
    fIO->OnProgress = [this](TLumoraIO* s, int32_t per) {
      if (OnProgress) OnProgress(s, per);
    };
    fIO->OnFinishWork = [this](TLumoraIO* s) {
      if (OnFinishWork) OnFinishWork(s);
    };
  }
  return fIO.get();
}

void TLumoraView::AssignIOParams(TLumoraView* Source) { IO()->Params() = Source->IO()->Params(); }
