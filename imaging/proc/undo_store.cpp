/*
 * Keeps undo bitmaps and their descriptions in two lists that share one index, so entries are
 * added and erased in both together. Beside the lists it holds one prepared bitmap, which a
 * background thread fills through a caller's function. Taking or discarding that bitmap joins the
 * thread first, and handing it to the list is left to the caller, through Add. Indexed calls check
 * the index and answer a bad one with a neutral value or do nothing.
 */
#include "imaging/proc/undo_store.h"

#include <system_error>

#include "imaging/buffer/lmbitmap.h"

TLMUndoStore::TLMUndoStore() = default;
// Joins the writer before the members go: destroying a std::thread that is still joinable ends the
// program, and the thread uses this object.
TLMUndoStore::~TLMUndoStore() { DiscardPrepared(); }

void TLMUndoStore::Prepare(std::unique_ptr<TLMBitmap> object,
                           std::function<void(TLMBitmap&)> write) {
  // Assigning to a joinable std::thread would terminate, so an earlier writer is joined here, even
  // when object is null.
  DiscardPrepared();
  if (!object) return;
  fPrepared = std::move(object);
  fWriteError = nullptr;
  // The bitmap stays owned by fPrepared; the thread borrows a raw pointer, valid until the join.
  TLMBitmap* target = fPrepared.get();
  try {
    fWriter = std::thread([this, target, write = std::move(write)] {
      try {
        write(*target);
      } catch (...) {
        fWriteError = std::current_exception();  // read after the join
      }
    });
  } catch (const std::system_error&) {
    fPrepared.reset();  // no thread to be had: the owner copies at the save
  }
}

std::unique_ptr<TLMBitmap> TLMUndoStore::TakePrepared() {
  // The join must come first: until then the thread may still be writing the bitmap or
  // fWriteError.
  if (fWriter.joinable()) fWriter.join();
  std::unique_ptr<TLMBitmap> obj = std::move(fPrepared);
  if (fWriteError) {
    fWriteError = nullptr;
    return nullptr;  // obj is freed here, deleting its file
  }
  return obj;
}

void TLMUndoStore::DiscardPrepared() { TakePrepared(); }

void TLMUndoStore::Add(std::unique_ptr<TLMBitmap> object, TLMUndoSource source, int32_t MViewIndex,
                       int32_t operation) {
  TLMUndoStoreInfo info;
  info.Source = source;
  info.Operation = operation;
  info.MViewIndex = MViewIndex;
  info.LayerIndex = -1;
  fInfoList.push_back(std::move(info));
  fObjectList.push_back(std::move(object));
}

std::unique_ptr<TLMBitmap> TLMUndoStore::ClearAt(int32_t idx, bool bFreeUndoImg) {
  if (!Valid(idx)) return nullptr;
  std::unique_ptr<TLMBitmap> obj = std::move(fObjectList[idx]);
  // Later entries move down by one, so indexes held by callers past idx go stale.
  fObjectList.erase(fObjectList.begin() + idx);
  fInfoList.erase(fInfoList.begin() + idx);
  if (bFreeUndoImg) return nullptr;  // obj is freed here, deleting its file
  return obj;
}

void TLMUndoStore::ClearAll() {
  // Also what an owner's destructor calls while the picture still exists.
  DiscardPrepared();
  fObjectList.clear();
  fInfoList.clear();
}

std::unique_ptr<TLMBitmap> TLMUndoStore::TakeObject(int32_t idx) {
  if (!Valid(idx)) return nullptr;
  // The entry stays with a null object, so other indexes and its description hold.
  return std::move(fObjectList[idx]);
}

std::string TLMUndoStore::Captions(int32_t idx) const {
  return Valid(idx) ? fInfoList[idx].Caption : std::string();
}
void TLMUndoStore::SetCaptions(int32_t idx, const std::string& value) {
  if (Valid(idx)) fInfoList[idx].Caption = value;
}
TLMBitmap* TLMUndoStore::UndoObjects(int32_t idx) const {
  return Valid(idx) ? fObjectList[idx].get() : nullptr;
}
TLMUndoSource TLMUndoStore::UndoSources(int32_t idx) const {
  return Valid(idx) ? fInfoList[idx].Source : lmuUnknown;
}
void TLMUndoStore::SetUndoSources(int32_t idx, TLMUndoSource value) {
  if (Valid(idx)) fInfoList[idx].Source = value;
}
int32_t TLMUndoStore::UndoOperations(int32_t idx) const {
  return Valid(idx) ? fInfoList[idx].Operation : 0;
}
void TLMUndoStore::SetUndoOperations(int32_t idx, int32_t value) {
  if (Valid(idx)) fInfoList[idx].Operation = value;
}
int32_t TLMUndoStore::MViewIndexes(int32_t idx) const {
  return Valid(idx) ? fInfoList[idx].MViewIndex : -1;
}
void TLMUndoStore::SetMViewIndexes(int32_t idx, int32_t value) {
  if (Valid(idx)) fInfoList[idx].MViewIndex = value;
}
int32_t TLMUndoStore::LayerIndexes(int32_t idx) const {
  return Valid(idx) ? fInfoList[idx].LayerIndex : -1;
}
void TLMUndoStore::SetLayerIndexes(int32_t idx, int32_t value) {
  if (Valid(idx)) fInfoList[idx].LayerIndex = value;
}

void TLMUndoStore::GetInfo(int32_t idx, TLMUndoSource& source, int32_t& index, std::string& caption,
                           int32_t& operation) const {
  source = UndoSources(idx);
  int32_t mview = MViewIndexes(idx);
  // A view index of 3 gives 3; with -1 the layer index is reported instead.
  index = mview >= 0 ? mview : LayerIndexes(idx);
  caption = Captions(idx);
  operation = UndoOperations(idx);
}
