// The undo and redo histories of a processor: parallel lists of snapshot
// objects and their descriptions, oldest first (index 0), newest last.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class TLMBitmap;

// What a snapshot holds.
enum TLMUndoSource : uint8_t {
  lmuUnknown,
  lmuImage,
  lmuSelection,
  lmuObject,
  lmuLayer,
  lmuFullLayer,
  lmuObjectsAndLayers
};

struct TLMUndoStoreInfo {
  std::string Caption;
  TLMUndoSource Source = lmuUnknown;
  int32_t Operation = 0;
  int32_t MViewIndex = -1;
  int32_t LayerIndex = -1;
};

// Owns its snapshot objects. Only image snapshots (a TLMBitmap) are kept by
// this build; the other kinds belong to display features it does not have,
// so their items carry no object.
class TLMUndoStore {
 public:
  TLMUndoStore();
  ~TLMUndoStore();
  TLMUndoStore(const TLMUndoStore&) = delete;
  TLMUndoStore& operator=(const TLMUndoStore&) = delete;

  // Appends with an empty caption and layer index -1.
  void Add(std::unique_ptr<TLMBitmap> object, TLMUndoSource source, int32_t MViewIndex,
           int32_t operation);
  // Removes item idx; an index outside the list does nothing. With
  // bFreeUndoImg false the object is handed back instead of being freed.
  std::unique_ptr<TLMBitmap> ClearAt(int32_t idx, bool bFreeUndoImg = true);
  // Frees every object (the prepared one too) and empties both lists.
  void ClearAll();
  // Hands item idx's object over to the caller; the item stays, without one.
  std::unique_ptr<TLMBitmap> TakeObject(int32_t idx);
  int32_t Count() const { return static_cast<int32_t>(fInfoList.size()); }

  // Getters answer "", nullptr, lmuUnknown, 0, -1, -1 outside the list;
  // setters outside the list do nothing.
  std::string Captions(int32_t idx) const;
  void SetCaptions(int32_t idx, const std::string& value);
  TLMBitmap* UndoObjects(int32_t idx) const;
  TLMUndoSource UndoSources(int32_t idx) const;
  void SetUndoSources(int32_t idx, TLMUndoSource value);
  int32_t UndoOperations(int32_t idx) const;
  void SetUndoOperations(int32_t idx, int32_t value);
  int32_t MViewIndexes(int32_t idx) const;
  void SetMViewIndexes(int32_t idx, int32_t value);
  int32_t LayerIndexes(int32_t idx) const;
  void SetLayerIndexes(int32_t idx, int32_t value);

  // index is MViewIndex, or LayerIndex when MViewIndex is negative.
  void GetInfo(int32_t idx, TLMUndoSource& source, int32_t& index, std::string& caption,
               int32_t& operation) const;

  // --- a snapshot written ahead --------------------------------------------
  // Writing a large snapshot costs a full copy of the picture into a file.
  // A snapshot prepared ahead is written by a background thread of the
  // store's own while its owner goes on; it is kept aside, not listed, until
  // its owner takes it (to list it) or discards it. One at a time: preparing
  // discards the one before.
  void Prepare(std::unique_ptr<TLMBitmap> object, std::function<void(TLMBitmap&)> write);
  bool HasPrepared() const { return fPrepared != nullptr; }
  // Waits for the write; hands the object over, or nullptr (and the object
  // freed) when the write raised an exception or nothing was prepared.
  std::unique_ptr<TLMBitmap> TakePrepared();
  // Waits for the write and frees the object, deleting its file.
  void DiscardPrepared();

 private:
  bool Valid(int32_t idx) const { return idx >= 0 && idx < Count(); }
  std::vector<std::unique_ptr<TLMBitmap>> fObjectList;
  std::vector<TLMUndoStoreInfo> fInfoList;
  std::unique_ptr<TLMBitmap> fPrepared;
  std::thread fWriter;
  std::exception_ptr fWriteError;
};
