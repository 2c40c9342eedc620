// The processor's undo and redo history: storing, restoring and clearing
// snapshots. Positions count from the newest snapshot (position 0).
#include "imaging/proc/lumoraproc.h"

namespace {
int32_t StoreIndex(const TLMUndoStore& s, int32_t position) { return s.Count() - 1 - position; }

// A picture whose snapshot can be written ahead: its pixels are one block
// of memory that another bitmap can read in place, and it carries nothing
// (alpha channel, palette) that the snapshot would have to copy apart.
bool CanWriteAhead(TLMBitmap& b) {
  return !b.IsEmpty() && b.Width() >= 2 && b.Height() >= 2 && b.Location() == lmMemory &&
         b.FragmentsCount() == 0 && !b.AlphaChannelOpt() && b.PaletteLength() == 0 &&
         b.AlphaLocation() == iaAlphaChannel;
}

// What AssignEx copies besides the pixels (without the I/O parameters),
// for a snapshot whose pixels were written ahead.
void CopyDisplayAttributes(const TLMBitmap& from, TLMBitmap& to) {
  to.SetPaletteUsed(from.PaletteUsed());
  to.SetDefaultDitherMethod(from.DefaultDitherMethod());
  to.SetBlackValue(from.BlackValue());
  to.SetWhiteValue(from.WhiteValue());
  to.SetChannelOffset(lmcRed, from.ChannelOffset(lmcRed));
  to.SetChannelOffset(lmcGreen, from.ChannelOffset(lmcGreen));
  to.SetChannelOffset(lmcBlue, from.ChannelOffset(lmcBlue));
  to.SetContrast(from.Contrast());
  to.ColorProfile() = from.ColorProfile();
  to.AssignColorMap(&from.ColorMap());
  to.SetFull(from.Full());
}
}  // namespace

std::unique_ptr<TLMBitmap> TLumoraProc::NewUndoSnapshot() const {
  auto snapshot = std::make_unique<TLMBitmap>();
  // Every snapshot of at least one row goes to a temporary file of its own.
  snapshot->SetMinFileSize(0);
  snapshot->SetLocation(fUndoLocation == lmTBitmap ? lmMemory : fUndoLocation);
  return snapshot;
}

void TLumoraProc::PrepareUndo() {
  fUndoList->DiscardPrepared();
  TLMBitmap* src = AttachedLMBitmap();
  if (fUndoLimit <= 0 || !src || !CanWriteAhead(*src)) return;
  // The writer reads the pixels through a bitmap of its own over the same
  // memory, so that it shares no state with the picture's users.
  auto view = std::make_shared<TLMBitmap>();
  view->SetBitAlignment(src->BitAlignment());
  const int32_t h = src->Height();
  uint8_t* first = src->Origin() == lmboBOTTOMLEFT ? src->Scanline(h - 1) : src->Scanline(0);
  if (!view->EncapsulateMemory(first, src->Width(), h, src->PixelFormat(), src->Origin()) ||
      view->RowLen() != src->RowLen() || view->Scanline(0) != src->Scanline(0) ||
      view->Scanline(h - 1) != src->Scanline(h - 1))
    return;
  fUndoList->Prepare(NewUndoSnapshot(),
                     [view](TLMBitmap& snapshot) { snapshot.AssignEx(view.get(), false); });
}

void TLumoraProc::WaitForUndoWrites() { fUndoList->DiscardPrepared(); }

bool TLumoraProc::StoreUndoItem(TLMUndoStore& store, const std::string& caption,
                                const TLMBitmap* bitmap, int32_t operation, TLMUndoSource source) {
  // A negative limit would make the drop loop below endless; it stores
  // nothing, like 0.
  if (fUndoLimit <= 0) return false;
  std::unique_ptr<TLMBitmap> snapshot;
  if (source == lmuImage) {
    if (!PrepareBitmapFormat({}, false)) return false;
    TLMBitmap* picture = AttachedLMBitmap();
    const TLMBitmap* src = bitmap ? bitmap : picture;
    if (!src || src->Width() < 2 || src->Height() < 2) return false;
    if (src == picture && &store == fUndoList.get() && store.HasPrepared()) {
      // Written ahead from these very pixels (nothing may change them
      // meanwhile); a write that failed is made again here.
      snapshot = store.TakePrepared();
      if (snapshot && !(snapshot->Width() == src->Width() && snapshot->Height() == src->Height() &&
                        snapshot->PixelFormat() == src->PixelFormat() && CanWriteAhead(*picture)))
        snapshot.reset();
      if (snapshot) CopyDisplayAttributes(*src, *snapshot);
    }
    if (!snapshot) {
      snapshot = NewUndoSnapshot();
      snapshot->AssignEx(src, false);
    }
  } else {
    // Selections, layers and vector objects belong to display features this
    // build does not have: nothing to store.
    return false;
  }
  while (store.Count() >= fUndoLimit) store.ClearAt(0);
  store.Add(std::move(snapshot), source, fMViewIndex, operation);
  if (!caption.empty()) store.SetCaptions(store.Count() - 1, caption);
  return true;
}

// --- queries -----------------------------------------------------------------

bool TLumoraProc::GetCanUndo() const { return fUndoList->Count() > 0; }
bool TLumoraProc::GetCanRedo() const { return fRedoList->Count() > 0; }
int32_t TLumoraProc::GetUndoCount() const { return fUndoList->Count(); }
int32_t TLumoraProc::GetRedoCount() const { return fRedoList->Count(); }

std::string TLumoraProc::GetUndoCaptions(int32_t index) const {
  return fUndoList->Captions(StoreIndex(*fUndoList, index));
}
std::string TLumoraProc::GetRedoCaptions(int32_t index) const {
  return fRedoList->Captions(StoreIndex(*fRedoList, index));
}
void TLumoraProc::SetUndoCaptions(int32_t index, const std::string& value) {
  fUndoList->SetCaptions(StoreIndex(*fUndoList, index), value);
}
void TLumoraProc::SetRedoCaptions(int32_t index, const std::string& value) {
  fRedoList->SetCaptions(StoreIndex(*fRedoList, index), value);
}

void TLumoraProc::GetUndoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation,
                              std::string& UndoCaption, int32_t& UndoIndex) const {
  fUndoList->GetInfo(StoreIndex(*fUndoList, index), UndoSource, UndoIndex, UndoCaption,
                     UndoOperation);
}
void TLumoraProc::GetUndoInfo(int32_t index, TLMUndoSource& UndoSource,
                              int32_t& UndoOperation) const {
  std::string caption;
  int32_t idx;
  GetUndoInfo(index, UndoSource, UndoOperation, caption, idx);
}
void TLumoraProc::GetRedoInfo(int32_t index, TLMUndoSource& UndoSource, int32_t& UndoOperation,
                              std::string& UndoCaption, int32_t& UndoIndex) const {
  fRedoList->GetInfo(StoreIndex(*fRedoList, index), UndoSource, UndoIndex, UndoCaption,
                     UndoOperation);
}
void TLumoraProc::GetRedoInfo(int32_t index, TLMUndoSource& UndoSource,
                              int32_t& UndoOperation) const {
  std::string caption;
  int32_t idx;
  GetRedoInfo(index, UndoSource, UndoOperation, caption, idx);
}

void TLumoraProc::SetUndoLocation(TLMLocation v) {
  if (v == fUndoLocation) return;
  fUndoList->DiscardPrepared();
  ClearUndo();
  fUndoLocation = v;
}

// --- storing -----------------------------------------------------------------

void TLumoraProc::SaveUndo(TLMUndoSource Source, bool ClearRedo) {
  SaveUndo(std::string(), Source, ClearRedo, 0, nullptr);
}

void TLumoraProc::SaveUndo(const std::string& Caption, TLMUndoSource Source, bool ClearRedo,
                           int32_t Operation, const TLMBitmap* UndoBmp) {
  if (!StoreUndoItem(*fUndoList, Caption, UndoBmp, Operation, Source)) return;
  if (ClearRedo) ClearAllRedo();
  if (OnSaveUndo) OnSaveUndo(this, Source);
}

void TLumoraProc::SaveUndoCaptioned(const std::string& Caption, TLMUndoSource Source) {
  if (!StoreUndoItem(*fUndoList, Caption, nullptr, 0, Source)) return;
  if (OnSaveUndo) OnSaveUndo(this, Source);
}

void TLumoraProc::SaveRedo(TLMUndoSource Source) { SaveRedo(std::string(), Source); }

void TLumoraProc::SaveRedo(const std::string& Caption, TLMUndoSource Source) {
  StoreUndoItem(*fRedoList, Caption, nullptr, 0, Source);
}

// --- clearing ----------------------------------------------------------------

void TLumoraProc::ClearUndo() { fUndoList->ClearAt(fUndoList->Count() - 1); }

void TLumoraProc::ClearUndoAt(int32_t Position) {
  if (Position >= 0 && Position < fUndoList->Count())
    fUndoList->ClearAt(StoreIndex(*fUndoList, Position));
}

void TLumoraProc::ClearAllUndo() { fUndoList->ClearAll(); }
void TLumoraProc::ClearAllRedo() { fRedoList->ClearAll(); }
void TLumoraProc::ClearRedo() { ClearRedoAt(0); }

void TLumoraProc::ClearRedoAt(int32_t Position) {
  if (Position >= 0 && Position < fRedoList->Count())
    fRedoList->ClearAt(StoreIndex(*fRedoList, Position));
}

// --- restoring ---------------------------------------------------------------

void TLumoraProc::Undo(bool AutoUndoRedo) { UndoAt(0, AutoUndoRedo); }
void TLumoraProc::UndoAt(int32_t Position, bool AutoUndoRedo) {
  RestoreAt(true, Position, AutoUndoRedo);
}
void TLumoraProc::Redo(bool AutoUndoRedo) { RedoAt(0, AutoUndoRedo); }
void TLumoraProc::RedoAt(int32_t Position, bool AutoUndoRedo) {
  RestoreAt(false, Position, AutoUndoRedo);
}

void TLumoraProc::RestoreAt(bool isUndo, int32_t Position, bool AutoUndoRedo) {
  // The picture is about to change under a snapshot written ahead of it.
  fUndoList->DiscardPrepared();
  if (!PrepareBitmapFormat({}, false)) return;
  TLMUndoStore& from = isUndo ? *fUndoList : *fRedoList;
  TLMUndoStore& to = isUndo ? *fRedoList : *fUndoList;
  const int32_t n = from.Count();
  if (n == 0 || Position < 0 || Position >= n) return;
  const int32_t k = n - 1 - Position;

  if (AutoUndoRedo) {
    // Item i holds the picture before step i; the opposite list gets the
    // picture after it: the current picture for the newest step, the
    // snapshot of item i + 1 for the others.
    for (int32_t i = n - 1; i >= k; --i) {
      if (i == n - 1) {
        const TLMUndoSource src = from.UndoSources(i);
        if (!StoreUndoItem(to, std::string(), nullptr, 0, src)) continue;
        if (!isUndo && OnSaveUndo) OnSaveUndo(this, src);
      } else {
        to.Add(from.TakeObject(i + 1), from.UndoSources(i), from.MViewIndexes(i),
               from.UndoOperations(i));
      }
      const int32_t last = to.Count() - 1;
      to.SetCaptions(last, from.Captions(i));
      to.SetLayerIndexes(last, from.LayerIndexes(i));
      to.SetUndoOperations(last, from.UndoOperations(i));
      to.SetMViewIndexes(last, from.MViewIndexes(i));
    }
  }

  TLMBitmap* snapshot = from.UndoObjects(k);
  bool handled = false;
  if (OnUndoRedo)
    OnUndoRedo(this, isUndo, from.UndoSources(k), snapshot, from.MViewIndexes(k), handled);
  if (!handled && from.UndoSources(k) == lmuImage) {
    TLMBitmap* bmp = AttachedLMBitmap();
    if (snapshot) {
      bmp->AssignEx(snapshot, false);
    } else {
      bmp->FreeImage(true);
    }
    Update();
  }

  if (AutoUndoRedo) {
    for (int32_t i = n - 1; i >= k; --i) from.ClearAt(i);
  }
  if (handled && fLumoraView) fLumoraView->BoundUpdate();
}
