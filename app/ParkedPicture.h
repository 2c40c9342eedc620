// A picture the window keeps for later but rarely reads (the picture before
// the last edit, for compare): a large one is moved into a temporary file by
// a background thread, so that it does not hold a full copy in memory while
// the window is at rest.
#pragma once

#include <cstdint>
#include <memory>
#include <thread>

class TLMBitmap;

class TParkedPicture {
 public:
  TParkedPicture() = default;
  ~TParkedPicture();
  TParkedPicture(const TParkedPicture&) = delete;
  TParkedPicture& operator=(const TParkedPicture&) = delete;

  // Keeps `picture` (nullptr empties). Pictures of at least kFileBytes go to
  // a file in the background; until that has finished, and when it fails,
  // the memory copy is kept.
  void Park(std::unique_ptr<TLMBitmap> picture);
  // The picture, or nullptr; waits for a move to the file in progress.
  const TLMBitmap* Get();
  void Reset() { Park(nullptr); }
  bool Empty() const { return !fHas; }
  // Where it is now (for tests): in memory, in a file, or nowhere.
  bool InFile();

  static constexpr int64_t kFileBytes = 16 << 20;

 private:
  void Wait();

  std::unique_ptr<TLMBitmap> fMemory;
  std::unique_ptr<TLMBitmap> fFile;
  std::thread fWriter;
  bool fHas = false;  // read without waiting for the writer
};
