#include "imaging/buffer/lmfilebuffer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <random>
#include <thread>

#include "imaging/buffer/lmsettings.h"
#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"

namespace {
constexpr int64_t kHeapLimit = 1048575;
constexpr int64_t kCopyPiece = 1048576;

uint8_t* AllocBuffer(int64_t size) {
  if (size <= kHeapLimit) return static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size)));
  return static_cast<uint8_t*>(LMAllocZeroed(size));
}

void FreeBuffer(uint8_t* p, int64_t size) {
  if (size <= kHeapLimit)
    std::free(p);
  else
    LMFreeZeroed(p, size);
}

// Write-behind of large writes to temporary files. Undo snapshots are written
// once and read back rarely; left in the page cache, every snapshot claims
// fresh memory pages for its whole size, which costs several times the copy
// itself on machines that hand freed memory back to their host. So once a
// large range is written, a background thread waits for it to reach the disk
// and drops it from the cache; the pages come back for the next snapshot.
// Only caching changes: reads always see the data written.
constexpr int64_t kWriteBehindMin = 1 << 20;

class TWriteBehind {
 public:
  static TWriteBehind& Get() {
    // Never destroyed: the thread may still be waiting for the disk at exit.
    static TWriteBehind* w = new TWriteBehind;
    return *w;
  }

  // Takes a range just written to fd. The job works on a duplicate of the
  // descriptor, so the file may be closed and deleted meanwhile (its name
  // goes at once; the space when the job ends).
  void Queue(int fd, int64_t pos, int64_t size) {
    if (size < kWriteBehindMin) return;
    std::lock_guard lk(m_);
    if (!q_.empty() && q_.back().Origin == fd && q_.back().Pos + q_.back().Size == pos) {
      q_.back().Size += size;  // the next band of the same file
      return;
    }
    if (q_.size() >= 64) return;  // only caching is lost
    const int dupFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (dupFd < 0) return;
    q_.push_back(TJob{fd, dupFd, pos, size});
    // A forked child has the queue but not the thread.
    if (threadOf_ != getpid()) {
      threadOf_ = getpid();
      busy_ = false;
      for (auto it = q_.begin(); it + 1 != q_.end(); it = q_.erase(it)) close(it->Fd);
      std::thread([this] { Loop(); }).detach();
    }
    cv_.notify_one();
  }

  // Waits until every queued range has been handled (for tests and tools).
  void Drain() {
    std::unique_lock lk(m_);
    idle_.wait(lk, [&] { return q_.empty() && !busy_; });
  }

 private:
  struct TJob {
    int Origin;  // the writer's descriptor, only to join neighbouring bands
    int Fd;
    int64_t Pos;
    int64_t Size;
  };

  void Loop() {
    for (;;) {
      TJob job;
      {
        std::unique_lock lk(m_);
        cv_.wait(lk, [&] { return !q_.empty(); });
        job = q_.front();
        q_.pop_front();
        busy_ = true;
      }
      sync_file_range(
          job.Fd, job.Pos, job.Size,
          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
      posix_fadvise(job.Fd, job.Pos, job.Size, POSIX_FADV_DONTNEED);
      close(job.Fd);
      {
        std::lock_guard lk(m_);
        busy_ = false;
      }
      idle_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_, idle_;
  std::deque<TJob> q_;
  pid_t threadOf_ = 0;
  bool busy_ = false;
};

uint32_t RandomName() {
  thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<uint32_t>(0, 2147483646u)(gen);
}
}  // namespace

// ---------------------------------------------------------------------------
TLMTemporaryFileStream::TLMTemporaryFileStream(const std::string& FileName, bool AutoDelete)
    : fFileName(FileName), fAutoDelete(AutoDelete) {
  // Never open an existing file: it could be someone else's, or a link.
  fHandle = LMCreateTempFile(FileName, AutoDelete);
  if (fHandle < 0) throw EInOutError("Unable to create " + FileName);
}

TLMTemporaryFileStream::~TLMTemporaryFileStream() {
  if (fHandle >= 0) close(fHandle);
  if (fAutoDelete) LMDeleteTempFile(fFileName);
}

bool TLMTemporaryFileStream::ReadAt(void* buf, int64_t count, int64_t pos) {
  if (count < 0 || pos < 0) return false;
  return LMReadAt(fHandle, buf, count, pos);
}

bool TLMTemporaryFileStream::WriteAt(const void* buf, int64_t count, int64_t pos) {
  if (count < 0 || pos < 0) return false;
  return LMWriteAt(fHandle, buf, count, pos);
}

bool TLMTemporaryFileStream::WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen,
                                         int64_t pos) {
  if (!LMWriteRowsAt(fHandle, rows, count, rowLen, pos)) return false;
  TWriteBehind::Get().Queue(fHandle, pos, int64_t(count) * rowLen);
  return true;
}

void LMDrainTemporaryWrites() { TWriteBehind::Get().Drain(); }

bool TLMTemporaryFileStream::ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen,
                                        int64_t pos) {
  return LMReadRowsAt(fHandle, rows, count, rowLen, pos);
}

int64_t TLMTemporaryFileStream::Size() const {
  struct stat st;
  if (fstat(fHandle, &st) != 0) return 0;
  return st.st_size;
}

bool TLMTemporaryFileStream::SetSize(int64_t size) { return LMSetFileSize(fHandle, size); }

// ---------------------------------------------------------------------------
TLMFileBuffer::~TLMFileBuffer() { DeAllocate(); }

std::string TLMFileBuffer::MakeTempFileName(const std::string& Descriptor,
                                            const std::string& Folder,
                                            const std::string& Extension) {
  std::string desc = Descriptor.empty() ? "~lmtemp" : Descriptor;
  std::string folder = Folder;
  if (folder.empty()) folder = LMGlobalSettings().TempPath;
  if (folder.empty()) folder = LMSystemTempFolder();
  // A folder named without its separator would put the files beside it.
  if (folder.back() != '/') folder += '/';
  std::string ext = Extension.empty() ? ".tmp" : Extension;
  for (;;) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08X", RandomName());
    std::string name = folder + desc + "-" + hex + ext;
    struct stat st;
    // Anything of that name (a folder or a link included) rules the name
    // out; any other failure is left to the exclusive create to report.
    if (lstat(name.c_str(), &st) != 0) return name;
  }
}

bool TLMFileBuffer::AllocateFile(const std::string& Descriptor, int64_t InSize, bool UseDisk) {
  if (IsAllocated()) DeAllocate();
  fAllocateError = EINVAL;
  if (InSize < 0) return false;
  try {
    std::unique_ptr<TLMStream> stream;
    if (UseDisk) {
      // A name may be taken between the check and the exclusive create.
      for (int attempt = 0;; ++attempt) {
        fFileName = MakeTempFileName(Descriptor);
        try {
          stream = std::make_unique<TLMTemporaryFileStream>(fFileName, true);
          break;
        } catch (const EInOutError&) {
          if (errno != EEXIST || attempt >= 16) throw;
        }
      }
    } else {
      fFileName = MakeTempFileName(Descriptor);
      stream = std::make_unique<TLMMemoryStream>();
    }
    if (!stream->SetSize(InSize)) {
      fAllocateError = errno;
      fFileName.clear();
      return false;  // the stream's destructor deletes the file
    }
    std::lock_guard<std::mutex> lk(fLock);
    fSimFile = std::move(stream);
    fAllocateError = 0;
    return true;
  } catch (...) {
    fAllocateError = errno ? errno : ENOMEM;
    fFileName.clear();
    return false;
  }
}

bool TLMFileBuffer::ReAllocateFile(int64_t NewSize) {
  return fSimFile && NewSize >= 0 && fSimFile->SetSize(NewSize);
}

int64_t TLMFileBuffer::Size() const { return fSimFile ? fSimFile->Size() : 0; }

uint8_t* TLMFileBuffer::Map(int64_t InPos, int64_t InSize, TLMDataAccess DataAccess) {
  if (InSize <= 0 || InPos < 0) return nullptr;
  uint8_t* buf = AllocBuffer(InSize);
  if (!buf) return nullptr;
  if (fSimFile && DataAccess.Contains(lmdRead)) {
    if (!fSimFile->ReadAt(buf, InSize, InPos)) {
      FreeBuffer(buf, InSize);
      return nullptr;
    }
  }
  std::lock_guard<std::mutex> lk(fLock);
  fMapped.push_back(TMapping{InPos, InSize, buf, DataAccess});
  return buf;
}

void TLMFileBuffer::UnMap(void* ptr) {
  if (!ptr) return;
  TMapping m;
  {
    std::lock_guard<std::mutex> lk(fLock);
    auto it = std::find_if(fMapped.rbegin(), fMapped.rend(),
                           [ptr](const TMapping& r) { return r.Buffer == ptr; });
    if (it == fMapped.rend()) return;
    m = *it;
    fMapped.erase(std::next(it).base());
  }
  if (fSimFile && m.Access.Contains(lmdWrite)) fSimFile->WriteAt(m.Buffer, m.Size, m.Position);
  FreeBuffer(m.Buffer, m.Size);
}

void TLMFileBuffer::UnMapAll() {
  for (;;) {
    void* last;
    {
      std::lock_guard<std::mutex> lk(fLock);
      if (fMapped.empty()) return;
      last = fMapped.back().Buffer;
    }
    UnMap(last);
  }
}

void TLMFileBuffer::DeAllocate() {
  if (!fSimFile) return;
  UnMapAll();
  std::lock_guard<std::mutex> lk(fLock);
  fSimFile.reset();  // closes and deletes the file
  fFileName.clear();
}

bool TLMFileBuffer::ReadAt(void* buf, int64_t count, int64_t pos) {
  return fSimFile && fSimFile->ReadAt(buf, count, pos);
}

bool TLMFileBuffer::WriteAt(const void* buf, int64_t count, int64_t pos) {
  return fSimFile && fSimFile->WriteAt(buf, count, pos);
}

bool TLMFileBuffer::WriteRowsAt(const uint8_t* const* rows, int count, int64_t rowLen,
                                int64_t pos) {
  return fSimFile && fSimFile->WriteRowsAt(rows, count, rowLen, pos);
}

bool TLMFileBuffer::ReadRowsAt(uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  return fSimFile && fSimFile->ReadRowsAt(rows, count, rowLen, pos);
}

bool TLMFileBuffer::CopyTo(TLMFileBuffer* Dest, int64_t InSize, int64_t InPos) {
  if (!Dest || !fSimFile || !Dest->fSimFile || InSize < 0 || InPos < 0) return false;
  UnMapAll();
  Dest->UnMapAll();
  auto* src = dynamic_cast<TLMTemporaryFileStream*>(fSimFile.get());
  auto* dst = dynamic_cast<TLMTemporaryFileStream*>(Dest->fSimFile.get());
  if (src && dst) {
    // In-kernel copy; falls back to the buffer loop where unsupported.
    loff_t in = InPos, out = InPos;
    int64_t left = InSize;
    while (left > 0) {
      ssize_t n =
          copy_file_range(src->Handle(), &in, dst->Handle(), &out, static_cast<size_t>(left), 0);
      if (n <= 0) break;
      left -= n;
    }
    if (left == 0) return true;
    InSize = left;
    InPos = in;
  }
  return CopyTo(Dest->fSimFile.get(), InSize, InPos);
}

bool TLMFileBuffer::CopyTo(TLMStream* Dest, int64_t InSize, int64_t InPos) {
  if (!Dest || !fSimFile || InSize < 0 || InPos < 0) return false;
  UnMapAll();
  int64_t piece = std::min<int64_t>(InSize, kCopyPiece);
  if (piece == 0) return true;
  std::unique_ptr<uint8_t[]> buf(new (std::nothrow) uint8_t[piece]);
  if (!buf) return false;
  for (int64_t done = 0; done < InSize;) {
    int64_t n = std::min<int64_t>(piece, InSize - done);
    if (!fSimFile->ReadAt(buf.get(), n, InPos + done)) return false;
    if (!Dest->WriteAt(buf.get(), n, InPos + done)) {
      // A stream that has not reached that size yet grows.
      if (!Dest->SetSize(std::max<int64_t>(Dest->Size(), InPos + done + n)) ||
          !Dest->WriteAt(buf.get(), n, InPos + done))
        return false;
    }
    done += n;
  }
  return true;
}

bool TLMFileBuffer::CopyFrom(const void* Source, int64_t Size, int64_t DestPos) {
  return fSimFile && Source && fSimFile->WriteAt(Source, Size, DestPos);
}
