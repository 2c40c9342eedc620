// Byte streams used by the image buffer's page store and the undo history:
// an abstract stream with positional access, and one held in memory.
#pragma once

#include <cstdint>
#include <vector>

enum TLMSeekOrigin : uint8_t { lmsoBeginning, lmsoCurrent, lmsoEnd };

class TLMStream {
 public:
  virtual ~TLMStream() = default;
  // Sequential access at Position(); return the byte count moved.
  int64_t Read(void* buf, int64_t count);
  int64_t Write(const void* buf, int64_t count);
  int64_t Seek(int64_t offset, TLMSeekOrigin origin);
  int64_t Position() const { return fPosition; }
  // Positional access that leaves Position() alone; safe from several threads
  // at once for disjoint ranges. true when all count bytes moved.
  virtual bool ReadAt(void* buf, int64_t count, int64_t pos) = 0;
  virtual bool WriteAt(const void* buf, int64_t count, int64_t pos) = 0;
  // count rows of rowLen bytes at the given addresses to (from) consecutive
  // bytes from pos.
  virtual bool WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
  virtual bool ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
  virtual int64_t Size() const = 0;
  // Grows (zero-filled) or truncates; false when the size cannot be had.
  virtual bool SetSize(int64_t size) = 0;

 protected:
  int64_t fPosition = 0;
};

class TLMMemoryStream : public TLMStream {
 public:
  bool ReadAt(void* buf, int64_t count, int64_t pos) override;
  bool WriteAt(const void* buf, int64_t count, int64_t pos) override;
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }
  bool SetSize(int64_t size) override;
  uint8_t* Memory() { return fData.data(); }

 private:
  std::vector<uint8_t> fData;
};
