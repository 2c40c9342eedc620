// Temporary-file page store: pictures too large for memory, and undo
// snapshots, keep their pixels in a uniquely named temporary file. Byte
// ranges are mapped into buffers and written back when unmapped.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/buffer/lmstream.h"
#include "imaging/buffer/lmtypes.h"

// A file of the platform could not be created or used.
class EInOutError : public std::runtime_error {
 public:
  explicit EInOutError(const std::string& msg) : std::runtime_error(msg) {}
};

// A stream over a newly created temporary file. The file is created
// exclusively, readable by the owner only; with AutoDelete it is deleted when
// the stream is destroyed and, failing that, when the process ends.
// Throws EInOutError("Unable to create " + name) when the file cannot be made.
class TLMTemporaryFileStream : public TLMStream {
 public:
  TLMTemporaryFileStream(const std::string& FileName, bool AutoDelete);
  ~TLMTemporaryFileStream() override;
  TLMTemporaryFileStream(const TLMTemporaryFileStream&) = delete;
  TLMTemporaryFileStream& operator=(const TLMTemporaryFileStream&) = delete;

  bool ReadAt(void* buf, int64_t count, int64_t pos) override;
  bool WriteAt(const void* buf, int64_t count, int64_t pos) override;
  bool WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) override;
  bool ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) override;
  int64_t Size() const override;
  bool SetSize(int64_t size) override;
  const std::string& FileName() const { return fFileName; }
  int Handle() const { return fHandle; }

 private:
  std::string fFileName;
  int fHandle = -1;
  bool fAutoDelete = false;
};

// Large row writes (undo snapshots) are moved to the disk and out of the page
// cache by a background thread; this waits until it has caught up.
void LMDrainTemporaryWrites();

class TLMFileBuffer {
 public:
  TLMFileBuffer() = default;
  ~TLMFileBuffer();
  TLMFileBuffer(const TLMFileBuffer&) = delete;
  TLMFileBuffer& operator=(const TLMFileBuffer&) = delete;

  // Creates a store of InSize bytes: a temporary file named after Descriptor
  // when UseDisk, else a memory stream. false when it cannot be had.
  bool AllocateFile(const std::string& Descriptor, int64_t InSize, bool UseDisk);
  // The errno of the last AllocateFile that failed (ENOSPC: the disk is
  // full), 0 after one that worked.
  int AllocateError() const { return fAllocateError; }
  bool IsAllocated() const { return fSimFile != nullptr; }
  bool ReAllocateFile(int64_t NewSize);
  // A buffer holding bytes [InPos, InPos + InSize); read from the store when
  // DataAccess has lmdRead, written back on UnMap when it has lmdWrite.
  // nullptr when no buffer can be had or the range lies outside the store.
  // Map and UnMap may be called from several threads at once.
  uint8_t* Map(int64_t InPos, int64_t InSize, TLMDataAccess DataAccess);
  void UnMap(void* ptr);
  void UnMapAll();
  // Releases everything and deletes the file.
  void DeAllocate();
  // Copies InSize bytes at InPos to the same place of Dest (in 1 MiB pieces).
  bool CopyTo(TLMFileBuffer* Dest, int64_t InSize, int64_t InPos);
  bool CopyTo(TLMStream* Dest, int64_t InSize, int64_t InPos);
  bool CopyFrom(const void* Source, int64_t Size, int64_t DestPos);
  // Direct positional access, bypassing mappings; safe from several threads
  // for disjoint ranges.
  bool ReadAt(void* buf, int64_t count, int64_t pos);
  bool WriteAt(const void* buf, int64_t count, int64_t pos);
  bool WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);
  bool ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos);

  const std::string& FileName() const { return fFileName; }
  int64_t Size() const;

  // Folder + descriptor + "-" + eight upper-case hex digits + extension, for
  // a name no file has yet. Empty arguments take "~lmtemp", the TempPath
  // setting (else the system's temporary folder) and ".tmp". A folder without
  // a trailing separator gets one.
  static std::string MakeTempFileName(const std::string& Descriptor = "",
                                      const std::string& Folder = "",
                                      const std::string& Extension = "");

 private:
  struct TMapping {
    int64_t Position;
    int64_t Size;
    uint8_t* Buffer;
    TLMDataAccess Access;
  };

  std::string fFileName;
  int fAllocateError = 0;
  std::unique_ptr<TLMStream> fSimFile;
  std::vector<TMapping> fMapped;
  std::mutex fLock;
};
