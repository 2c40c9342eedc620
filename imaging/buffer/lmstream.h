// The byte streams of Quillon, one family: the read side (TLMInStream) and
// the write side (TLMOutStream) every codec works on; their implementations
// over memory (TLMMemoryInStream for bytes the caller keeps, TLMMemoryStream
// owning its bytes), over files (TLMFileInStream, TLMFileOutStream) and over
// a window of another stream (TLMSubInStream); TLMStream, the random-access
// store both sides meet in, which the page store and the undo history use
// (in memory, TLMMemoryStream, or in a temporary file,
// TLMTemporaryFileStream in lmfilebuffer.h); and a buffered byte reader.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

// ---------------------------------------------------------------------------
// Input: a bounded byte source. Reads never deliver bytes past the end.
class TLMInStream {
 public:
  virtual ~TLMInStream() = default;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  // Moves to pos (0..Size()); false and no move otherwise.
  virtual bool Seek(int64_t pos) = 0;
  // Copies up to count bytes; returns how many (0 at the end or for
  // count <= 0).
  virtual int64_t Read(void* dst, int64_t count) = 0;

  int64_t Remaining() const { return Size() - Position(); }
  // All count bytes or false (the position then stands after what was read).
  bool ReadExact(void* dst, int64_t count) { return count >= 0 && Read(dst, count) == count; }
  // Reads without moving; returns how many bytes were copied.
  int64_t Peek(void* dst, int64_t count);
  bool Skip(int64_t count);  // false when that would pass the end
  bool ReadU8(uint8_t& v) { return ReadExact(&v, 1); }
  bool ReadLE16(uint16_t& v);
  bool ReadLE32(uint32_t& v);
  bool ReadBE16(uint16_t& v);
  bool ReadBE32(uint32_t& v);
};

// Reads from memory the caller keeps alive.
class TLMMemoryInStream final : public TLMInStream {
 public:
  TLMMemoryInStream(const void* data, int64_t size);
  int64_t Size() const override { return fSize; }
  int64_t Position() const override { return fPos; }
  bool Seek(int64_t pos) override;
  int64_t Read(void* dst, int64_t count) override;

 private:
  const uint8_t* fData;
  int64_t fSize;
  int64_t fPos = 0;
};

// Reads a file through a buffer; large reads go straight to the file.
class TLMFileInStream final : public TLMInStream {
 public:
  // Opens read-only; IsOpen() tells whether that worked (ErrorText() why).
  explicit TLMFileInStream(const std::string& fileName);
  ~TLMFileInStream() override;
  TLMFileInStream(const TLMFileInStream&) = delete;
  TLMFileInStream& operator=(const TLMFileInStream&) = delete;
  bool IsOpen() const { return fFd >= 0; }
  const std::string& ErrorText() const { return fError; }
  int64_t Size() const override { return fSize; }
  int64_t Position() const override { return fPos; }
  bool Seek(int64_t pos) override;
  int64_t Read(void* dst, int64_t count) override;

 private:
  int64_t FillAt(int64_t pos);
  int fFd = -1;
  int64_t fSize = 0;
  int64_t fPos = 0;
  std::vector<uint8_t> fBuf;
  int64_t fBufStart = 0;  // file offset of fBuf[0]
  int64_t fBufLen = 0;
  std::string fError;
};

// ---------------------------------------------------------------------------
// Output: a byte sink that can seek back (writers fill in headers at the end).
class TLMOutStream {
 public:
  virtual ~TLMOutStream() = default;
  virtual int64_t Size() const = 0;
  virtual int64_t Position() const = 0;
  // Moves to pos (0..Size()); false otherwise.
  virtual bool Seek(int64_t pos) = 0;
  // Stores all count bytes or returns false (and Ok() turns false).
  virtual bool Write(const void* src, int64_t count) = 0;
  // Pushes buffered bytes down; false when that failed.
  virtual bool Flush() { return fOk; }
  // False once any write failed.
  bool Ok() const { return fOk; }

  bool WriteU8(uint8_t v) { return Write(&v, 1); }
  bool WriteLE16(uint16_t v);
  bool WriteLE32(uint32_t v);
  bool WriteBE16(uint16_t v);
  bool WriteBE32(uint32_t v);
  bool WriteZeros(int64_t count);

 protected:
  bool fOk = true;
};

// Writes a file through a buffer; large writes go straight to the file.
class TLMFileOutStream final : public TLMOutStream {
 public:
  // exclusive: fail when the file exists (O_EXCL), else create or truncate.
  TLMFileOutStream(const std::string& fileName, bool exclusive);
  // Takes over a descriptor open for writing (-1: a stream that failed,
  // with errno's text).
  explicit TLMFileOutStream(int fd);
  ~TLMFileOutStream() override;  // flushes and closes
  TLMFileOutStream(const TLMFileOutStream&) = delete;
  TLMFileOutStream& operator=(const TLMFileOutStream&) = delete;
  bool IsOpen() const { return fFd >= 0; }
  const std::string& ErrorText() const { return fError; }
  // The errno of the first failure (0 while none).
  int ErrorCode() const { return fErrno; }
  int64_t Size() const override { return fSize; }
  int64_t Position() const override { return fPos; }
  bool Seek(int64_t pos) override;
  bool Write(const void* src, int64_t count) override;
  bool Flush() override;
  // Starts the disk writing of each block as it is stored, without waiting,
  // so that a Close(true) later finds most of the file on disk; only worth
  // its system calls when that sync follows.
  void SetWriteBehind(bool on) { fWriteBehind = on; }
  // Flushes, (sync) forces the bytes to disk, and closes; false when
  // anything failed.
  bool Close(bool sync = false);
  // How many closes of any file stream in this process forced bytes to
  // disk: tells which saves paid for a sync.
  static int64_t SyncCount();

 private:
  bool WriteRaw(const void* src, int64_t count, int64_t at);
  bool fWriteBehind = false;
  int fFd = -1;
  int64_t fSize = 0;
  int64_t fPos = 0;
  std::vector<uint8_t> fBuf;
  int64_t fBufStart = 0;  // file offset where the buffered bytes go
  std::string fError;
  int fErrno = 0;
};

// ---------------------------------------------------------------------------
// A random-access store with positional access besides the sequential one:
// the image buffer's page store and the undo history keep pixels in one,
// and a codec can read it or write to it as a stream.
class TLMStream : public TLMInStream, public TLMOutStream {
 public:
  int64_t Position() const override { return fPosition; }
  // Moves to pos (0..Size()); false and no move otherwise.
  bool Seek(int64_t pos) override;
  int64_t Read(void* dst, int64_t count) override;
  // Writes at Position(), growing the store; false (and Ok() false) when
  // the bytes cannot be stored.
  bool Write(const void* src, int64_t count) override;
  // Positional access that leaves Position() alone; safe from several threads
  // at once for disjoint ranges. true when all count bytes moved.
  virtual bool ReadAt(void* buf, int64_t count, int64_t pos) = 0;
  virtual bool WriteAt(const void* buf, int64_t count, int64_t pos) = 0;
  // count rows of rowLen bytes at the given addresses to (from) consecutive
  // bytes from pos.
  virtual bool WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
  virtual bool ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
  int64_t Size() const override = 0;
  // Grows (zero-filled) or truncates; false when the size cannot be had.
  virtual bool SetSize(int64_t size) = 0;

 protected:
  int64_t fPosition = 0;
};

// A store in memory, owned by the stream (what a writer writes into when
// the bytes are wanted in memory).
class TLMMemoryStream final : public TLMStream {
 public:
  bool ReadAt(void* buf, int64_t count, int64_t pos) override;
  bool WriteAt(const void* buf, int64_t count, int64_t pos) override;
  int64_t Size() const override { return static_cast<int64_t>(fData.size()); }
  bool SetSize(int64_t size) override;
  uint8_t* Memory() { return fData.data(); }
  const std::vector<uint8_t>& Data() const { return fData; }
  std::vector<uint8_t> TakeData() { return std::move(fData); }

 private:
  std::vector<uint8_t> fData;
};

// A window [start, start + size) of another input stream: a page of a
// multipage file or an image inside an icon is handed to a reader that
// expects a whole file.
class TLMSubInStream final : public TLMInStream {
 public:
  // The window is cut to what the outer stream holds.
  TLMSubInStream(TLMInStream& outer, int64_t start, int64_t size)
      : fOuter(outer),
        fStart(std::clamp<int64_t>(start, 0, outer.Size())),
        fSize(std::clamp<int64_t>(size, 0, outer.Size() - fStart)) {}
  int64_t Size() const override { return fSize; }
  int64_t Position() const override { return fPos; }
  bool Seek(int64_t pos) override {
    if (pos < 0 || pos > fSize) return false;
    fPos = pos;
    return true;
  }
  int64_t Read(void* dst, int64_t count) override {
    count = std::min(count, fSize - fPos);
    if (count <= 0 || !fOuter.Seek(fStart + fPos)) return 0;
    const int64_t n = fOuter.Read(dst, count);
    fPos += n;
    return n;
  }

 private:
  TLMInStream& fOuter;
  int64_t fStart, fSize, fPos = 0;
};

// Bytes from the current position of a stream through a 64 KiB buffer, for
// decoders that take one byte at a time.
class TLMByteReader {
 public:
  explicit TLMByteReader(TLMInStream& s) : fS(s) {}
  TLMByteReader(const TLMByteReader&) = delete;
  TLMByteReader& operator=(const TLMByteReader&) = delete;
  // False at the end of the stream.
  bool Byte(uint8_t& b) {
    if (fPos == fLen) {
      fLen = fS.Read(fBuf, sizeof fBuf);
      fPos = 0;
      if (fLen <= 0) {
        fLen = 0;
        return false;
      }
    }
    b = fBuf[fPos++];
    return true;
  }
  bool Bytes(uint8_t* dst, int n) {
    for (int i = 0; i < n; ++i)
      if (!Byte(dst[i])) return false;
    return true;
  }

 private:
  TLMInStream& fS;
  uint8_t fBuf[1 << 16];
  int64_t fPos = 0, fLen = 0;
};
