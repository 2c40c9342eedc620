// The byte streams (lmstream.h): the read and write sides' helpers, the
// memory and file implementations, the random-access store.
#include "imaging/buffer/lmstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "imaging/buffer/lmtypes.h"

namespace {
// Also the threshold in Read from which the buffer is bypassed.
constexpr int64_t kInBufferSize = 256 * 1024;
constexpr int64_t kOutBufferSize = 256 * 1024;
// A write at least this long, with nothing buffered before it, goes
// straight to the file (copying it first would only cost).
constexpr int64_t kDirectWriteSize = 64 * 1024;
// Atomic because streams on different threads may close at once; relaxed order is enough for a
// plain tally.
std::atomic<int64_t> gSyncCount{0};
}  // namespace

// ---------------------------------------------------------------------------
int64_t TLMInStream::Peek(void* dst, int64_t count) {
  int64_t pos = Position();
  int64_t n = Read(dst, count);
  // Read moved the position, so it is put back even after a short read.
  Seek(pos);
  return n;
}

bool TLMInStream::Skip(int64_t count) {
  if (count < 0) return false;
  int64_t target;
  // The checked add keeps a huge count from wrapping round to a valid target. At position 10 of
  // 100, skipping 90 lands on the end and succeeds; skipping 91 fails without moving.
  if (!LMCheckedAdd(Position(), count, target) || target > Size()) return false;
  return Seek(target);
}

bool TLMInStream::ReadLE16(uint16_t& v) {
  uint8_t b[2];
  if (!ReadExact(b, 2)) return false;
  v = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return true;
}

bool TLMInStream::ReadLE32(uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(b, 4)) return false;
  // Each byte is widened to unsigned before shifting; a byte of 0x80 or more shifted left by 24 as
  // an int would reach the sign bit.
  v = uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) | (uint32_t(b[3]) << 24);
  return true;
}

bool TLMInStream::ReadBE16(uint16_t& v) {
  uint8_t b[2];
  if (!ReadExact(b, 2)) return false;
  v = static_cast<uint16_t>((b[0] << 8) | b[1]);
  return true;
}

bool TLMInStream::ReadBE32(uint32_t& v) {
  uint8_t b[4];
  if (!ReadExact(b, 4)) return false;
  v = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
  return true;
}

// ---------------------------------------------------------------------------
TLMMemoryInStream::TLMMemoryInStream(const void* data, int64_t size)
    : fData(static_cast<const uint8_t*>(data)), fSize(data != nullptr && size > 0 ? size : 0) {}

bool TLMMemoryInStream::Seek(int64_t pos) {
  if (pos < 0 || pos > fSize) return false;
  fPos = pos;
  return true;
}

int64_t TLMMemoryInStream::Read(void* dst, int64_t count) {
  if (count <= 0) return 0;
  // Null data was given size 0 by the constructor, so n is 0 then and memcpy is not reached.
  int64_t n = std::min(count, fSize - fPos);
  if (n <= 0) return 0;
  std::memcpy(dst, fData + fPos, static_cast<size_t>(n));
  fPos += n;
  return n;
}

// ---------------------------------------------------------------------------
TLMFileInStream::TLMFileInStream(const std::string& fileName) {
  fFd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fFd < 0) {
    fError = std::strerror(errno);
    return;
  }
  // Zeroed so that the S_ISDIR test below reads a defined mode even when fstat fails.
  struct stat st {};
  if (::fstat(fFd, &st) != 0 || !S_ISREG(st.st_mode)) {
    fError = S_ISDIR(st.st_mode) ? "Is a directory" : std::strerror(errno);
    ::close(fFd);
    fFd = -1;
    return;
  }
  // The size is taken once, at opening; bytes appended to the file later are not seen.
  fSize = static_cast<int64_t>(st.st_size);
}

TLMFileInStream::~TLMFileInStream() {
  if (fFd >= 0) ::close(fFd);
}

// Keeps the buffer, so a later read inside the buffered range needs no system call.
bool TLMFileInStream::Seek(int64_t pos) {
  if (pos < 0 || pos > fSize) return false;
  fPos = pos;
  return true;
}

// Replaces the buffer with up to 256 KiB from pos, looping because pread may deliver less than
// asked. Returns 0 at the end or on failure.
int64_t TLMFileInStream::FillAt(int64_t pos) {
  if (fBuf.empty()) fBuf.resize(kInBufferSize);
  fBufStart = pos;
  fBufLen = 0;
  int64_t want = std::min<int64_t>(kInBufferSize, fSize - pos);
  while (fBufLen < want) {
    ssize_t r = ::pread(fFd, fBuf.data() + fBufLen, static_cast<size_t>(want - fBufLen),
                        static_cast<off_t>(pos + fBufLen));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;  // file shrank or failed: deliver what there is
    fBufLen += r;
  }
  return fBufLen;
}

// Serves what the buffer covers, then either reads directly or refills. With bytes 0 to 256 KiB
// buffered and the position at 200 KiB, a 300 KiB read copies 56 KiB, refills for the remaining
// 244 KiB and copies those; a 400 KiB read fetches its last 344 KiB directly.
int64_t TLMFileInStream::Read(void* dst, int64_t count) {
  if (fFd < 0 || count <= 0) return 0;
  count = std::min(count, fSize - fPos);
  auto* out = static_cast<uint8_t*>(dst);
  int64_t done = 0;
  while (done < count) {
    if (fPos >= fBufStart && fPos < fBufStart + fBufLen) {
      int64_t n = std::min(count - done, fBufStart + fBufLen - fPos);
      std::memcpy(out + done, fBuf.data() + (fPos - fBufStart), static_cast<size_t>(n));
      done += n;
      fPos += n;
      continue;
    }
    int64_t left = count - done;
    if (left >= kInBufferSize) {
      // Large reads go straight into the caller's memory.
      ssize_t r = ::pread(fFd, out + done, static_cast<size_t>(left), static_cast<off_t>(fPos));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += r;
      fPos += r;
      continue;
    }
    // After a successful refill the next pass finds fPos inside the buffer; otherwise the caller
    // gets a short count.
    if (FillAt(fPos) <= 0) break;
  }
  return done;
}

// ---------------------------------------------------------------------------
bool TLMOutStream::WriteLE16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return Write(b, 2);
}
bool TLMOutStream::WriteLE32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return Write(b, 4);
}
bool TLMOutStream::WriteBE16(uint16_t v) {
  uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return Write(b, 2);
}
bool TLMOutStream::WriteBE32(uint32_t v) {
  uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return Write(b, 4);
}
bool TLMOutStream::WriteZeros(int64_t count) {
  static const uint8_t zeros[4096] = {};
  while (count > 0) {
    // 10000 zeros go out as 4096, 4096 and 1808.
    int64_t n = std::min<int64_t>(count, sizeof(zeros));
    if (!Write(zeros, n)) return false;
    count -= n;
  }
  return true;
}

// ---------------------------------------------------------------------------
// ---------------------------------------------------------------------------
TLMFileOutStream::TLMFileOutStream(const std::string& fileName, bool exclusive) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (exclusive ? O_EXCL : O_TRUNC);
  fFd = ::open(fileName.c_str(), flags, 0666);
  if (fFd < 0) {
    fErrno = errno;
    fError = std::strerror(errno);
    fOk = false;
  }
}

TLMFileOutStream::TLMFileOutStream(int fd) : fFd(fd) {
  if (fFd < 0) {
    // Relies on errno still being that of the failed open, so construct the stream right after it.
    fErrno = errno;
    fError = std::strerror(errno);
    fOk = false;
  }
}

// The result of this close is lost; a caller who must know whether the data was stored calls Close
// first.
TLMFileOutStream::~TLMFileOutStream() { Close(); }

// Writes at an explicit offset until everything is stored, leaving fPos and fSize to the caller.
bool TLMFileOutStream::WriteRaw(const void* src, int64_t count, int64_t at) {
  const auto* p = static_cast<const uint8_t*>(src);
  while (count > 0) {
    ssize_t w = ::pwrite(fFd, p, static_cast<size_t>(count), static_cast<off_t>(at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      // Keeps the first error code. A write of zero bytes sets no errno, so EIO stands for it.
      if (!fErrno) fErrno = w < 0 ? errno : EIO;
      fError = w < 0 ? std::strerror(errno) : "write failed";
      return fOk = false;
    }
    if (fWriteBehind)
      ::sync_file_range(fFd, static_cast<off_t>(at), static_cast<off_t>(w), SYNC_FILE_RANGE_WRITE);
    p += w;
    at += w;
    count -= w;
  }
  return true;
}

bool TLMFileOutStream::Flush() {
  if (fFd < 0) return fOk = false;
  if (!fBuf.empty()) {
    bool ok = WriteRaw(fBuf.data(), static_cast<int64_t>(fBuf.size()), fBufStart);
    // Dropped even after a failure: fOk is false by then and Write refuses further data.
    fBuf.clear();
    if (!ok) return false;
  }
  return fOk;
}

bool TLMFileOutStream::Seek(int64_t pos) {
  if (fFd < 0 || pos < 0 || pos > fSize) return false;
  // The buffer holds a single contiguous run ending at fPos, so it must be stored before the
  // position jumps.
  if (!Flush()) return false;
  fPos = pos;
  return true;
}

bool TLMFileOutStream::Write(const void* src, int64_t count) {
  if (fFd < 0 || !fOk) return fOk = false;
  if (count <= 0) return true;
  int64_t end;
  if (!LMCheckedAdd(fPos, count, end)) return fOk = false;
  if (fBuf.empty()) fBufStart = fPos;
  if (fBufStart + static_cast<int64_t>(fBuf.size()) != fPos && !Flush()) return false;
  if (fBuf.empty()) fBufStart = fPos;
  // With 200 KiB buffered, a 100 KiB write flushes and goes directly to the file, while a 10 KiB
  // write is just appended. With 250 KiB buffered, a 10 KiB write flushes first and then starts a
  // new run.
  if (static_cast<int64_t>(fBuf.size()) + count > kOutBufferSize ||
      (fBuf.empty() && count >= kDirectWriteSize)) {
    if (!Flush()) return false;
    if (count >= kDirectWriteSize) {
      if (!WriteRaw(src, count, fPos)) return false;
      fPos = end;
      // Overwriting earlier bytes, such as a header, must not shrink the recorded size.
      fSize = std::max(fSize, end);
      return true;
    }
    fBufStart = fPos;
  }
  // Reserved in full once; clear() keeps the capacity, so later appends do not reallocate.
  if (fBuf.capacity() < static_cast<size_t>(kOutBufferSize)) fBuf.reserve(kOutBufferSize);
  const auto* p = static_cast<const uint8_t*>(src);
  fBuf.insert(fBuf.end(), p, p + count);
  fPos = end;
  fSize = std::max(fSize, end);
  return true;
}

// Flushes before syncing, since fsync covers only bytes already handed to the system. The
// descriptor is closed even when an earlier step failed, and a second call returns false.
bool TLMFileOutStream::Close(bool sync) {
  if (fFd < 0) return false;
  bool ok = Flush();
  if (ok && sync) {
    gSyncCount.fetch_add(1, std::memory_order_relaxed);
    // EINVAL and EROFS mean that the descriptor cannot be synced, which does not count as a lost
    // write.
    if (::fsync(fFd) != 0 && errno != EINVAL && errno != EROFS) {
      if (!fErrno) fErrno = errno;
      fError = std::strerror(errno);
      ok = fOk = false;
    }
  }
  if (::close(fFd) != 0) {
    if (!fErrno) fErrno = errno;
    ok = fOk = false;
  }
  // Cleared even if close failed, because the number may already belong to another file.
  fFd = -1;
  return ok;
}

int64_t TLMFileOutStream::SyncCount() { return gSyncCount.load(std::memory_order_relaxed); }

// ---------------------------------------------------------------------------

bool TLMStream::Seek(int64_t pos) {
  if (pos < 0 || pos > Size()) return false;
  fPosition = pos;
  return true;
}

int64_t TLMStream::Read(void* dst, int64_t count) {
  // SetSize can truncate below fPosition; the difference is then negative and nothing is read.
  const int64_t n = std::min<int64_t>(count, std::max<int64_t>(0, Size() - fPosition));
  if (n <= 0 || !ReadAt(dst, n, fPosition)) return 0;
  fPosition += n;
  return n;
}

bool TLMStream::Write(const void* src, int64_t count) {
  if (count <= 0) return true;
  int64_t end;
  if (!LMCheckedAdd(fPosition, count, end)) return fOk = false;
  // Grows first because the memory store's WriteAt refuses ranges past the end. At position 90 of
  // 100, writing 20 bytes resizes to 110.
  if (end > Size() && !SetSize(end)) return fOk = false;
  if (!WriteAt(src, count, fPosition)) return fOk = false;
  fPosition = end;
  return true;
}

// Row 3 of 100-byte rows from pos 1000 lands at 1300. Rows before a failing one stay written.
bool TLMStream::WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  for (int i = 0; i < count; ++i)
    if (!WriteAt(rows[i], rowLen, pos + int64_t(i) * rowLen)) return false;
  return true;
}

bool TLMStream::ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  for (int i = 0; i < count; ++i)
    if (!ReadAt(rows[i], rowLen, pos + int64_t(i) * rowLen)) return false;
  return true;
}

bool TLMMemoryStream::ReadAt(void* buf, int64_t count, int64_t pos) {
  // Comparing count with Size() - pos avoids the overflow that pos + count could cause.
  if (count < 0 || pos < 0 || pos > Size() || count > Size() - pos) return false;
  if (count) std::memcpy(buf, fData.data() + pos, static_cast<size_t>(count));
  return true;
}

// Does not grow the store; SetSize must have made room.
bool TLMMemoryStream::WriteAt(const void* buf, int64_t count, int64_t pos) {
  if (count < 0 || pos < 0 || pos > Size() || count > Size() - pos) return false;
  if (count) std::memcpy(fData.data() + pos, buf, static_cast<size_t>(count));
  return true;
}

bool TLMMemoryStream::SetSize(int64_t size) {
  if (size < 0) return false;
  try {
    // Growing may move the bytes, so pointers from Memory() go stale and no other thread may be
    // reading or writing meanwhile. A failed allocation becomes false and leaves the old contents.
    fData.resize(static_cast<size_t>(size));
  } catch (...) {
    return false;
  }
  return true;
}
