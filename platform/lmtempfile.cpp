#include "platform/lmtempfile.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>

#include "platform/lmsystem.h"

// The registry must be readable from a signal handler, so it is a chain of
// fixed blocks of atomic slots that are never freed; each slot holds a
// strdup'ed name and the id of the process that made the file: a forked
// child inherits the registry but must not delete its parent's files.
namespace {

constexpr int kSlotsPerBlock = 1024;

struct TSlot {
  std::atomic<char*> name{nullptr};
  std::atomic<pid_t> pid{0};
};

struct TBlock {
  TSlot slots[kSlotsPerBlock];
  std::atomic<TBlock*> next{nullptr};
};

TBlock gFirst;
std::mutex gLock;
std::atomic<int> gCount{0};

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT};
struct sigaction gPrevious[sizeof(kSignals) / sizeof(kSignals[0])];
std::terminate_handler gPreviousTerminate = nullptr;

// Async-signal-safe: only atomic loads and unlink.
void UnlinkAll() {
  const pid_t self = getpid();
  for (TBlock* b = &gFirst; b; b = b->next.load()) {
    for (TSlot& s : b->slots) {
      char* n = s.name.load();
      if (n && s.pid.load() == self) unlink(n);
    }
  }
}

void OnSignal(int sig) {
  const int saved = errno;
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    if (kSignals[i] != sig) continue;
    const struct sigaction& prev = gPrevious[i];
    const bool custom =
        (prev.sa_flags & SA_SIGINFO) || (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN);
    // A handler installed before ours may keep the program running (and its
    // files in use); it decides, and a normal exit cleans up. An abort ends
    // the program whatever happens.
    if (!custom || sig == SIGABRT) UnlinkAll();
    // Hand the signal to what was there before: delivered when we return.
    sigaction(sig, &prev, nullptr);
    raise(sig);
  }
  errno = saved;
}

void OnTerminate() {
  UnlinkAll();
  if (gPreviousTerminate) gPreviousTerminate();
  std::abort();
}

void InstallSignalHandlers() {
  static std::mutex m;
  std::lock_guard<std::mutex> lk(m);
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    struct sigaction current;
    sigaction(kSignals[i], nullptr, &current);
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == OnSignal) continue;
    // An ignored signal (nohup) stays ignored.
    if (!(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_IGN) continue;
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    gPrevious[i] = current;
    sigaction(kSignals[i], &sa, nullptr);
  }
}

void InstallCleanup() {
  std::atexit(UnlinkAll);
  gPreviousTerminate = std::set_terminate(OnTerminate);
  InstallSignalHandlers();
}

void EnsureInstalled() {
  static std::once_flag once;
  std::call_once(once, InstallCleanup);
}

void Track(const std::string& name) {
  char* copy = strdup(name.c_str());
  if (!copy) return;
  std::lock_guard<std::mutex> lk(gLock);
  for (TBlock* b = &gFirst;; b = b->next.load()) {
    for (TSlot& s : b->slots) {
      if (!s.name.load()) {
        s.pid.store(getpid());
        s.name.store(copy);
        gCount.fetch_add(1);
        return;
      }
    }
    if (!b->next.load()) b->next.store(new TBlock);
  }
}

bool Untrack(const std::string& name) {
  std::lock_guard<std::mutex> lk(gLock);
  for (TBlock* b = &gFirst; b; b = b->next.load()) {
    for (TSlot& s : b->slots) {
      char* n = s.name.load();
      if (n && name == n) {
        s.name.store(nullptr);
        gCount.fetch_sub(1);
        std::free(n);
        return true;
      }
    }
  }
  return false;
}

// Blocks the cleanup signals for the lifetime of the object, so that a file
// is never on disk without being registered, and a name is never registered
// for a file that is not ours.
class TSignalBlock {
 public:
  TSignalBlock() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    pthread_sigmask(SIG_BLOCK, &set, &old_);
  }
  ~TSignalBlock() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

}  // namespace

namespace {
// Undo histories keep hundreds of snapshot files open; the usual soft limit
// of 1024 descriptors is raised to the hard one when it is reached.
bool RaiseDescriptorLimit() {
  struct rlimit rl;
  if (getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur >= rl.rlim_max) return false;
  rl.rlim_cur = rl.rlim_max;
  return setrlimit(RLIMIT_NOFILE, &rl) == 0;
}
}  // namespace

int LMCreateTempFile(const std::string& name, bool track) {
  if (track) EnsureInstalled();
  TSignalBlock block;
  const int flags = O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW;
  int fd = open(name.c_str(), flags, 0600);
  if (fd < 0 && errno == EMFILE && RaiseDescriptorLimit()) fd = open(name.c_str(), flags, 0600);
  if (fd < 0) return -1;
  // Shared with a forked child's copy; released when the last one closes,
  // whatever ends the process.
  flock(fd, LOCK_EX | LOCK_NB);
  if (track) Track(name);
  return fd;
}

bool LMRenameTempFile(const std::string& name, const std::string& finalName) {
  TSignalBlock block;
  if (rename(name.c_str(), finalName.c_str()) != 0) return false;
  Untrack(name);
  return true;
}

namespace {
// The names TLMFileBuffer makes: descriptor, '-', eight upper-case hex
// digits, ".tmp".
bool IsOwnTempName(const char* n) {
  static const char* const kKinds[] = {"IMG-", "~lmtemp-"};
  for (const char* kind : kKinds) {
    const size_t k = std::strlen(kind);
    if (std::strncmp(n, kind, k) != 0 || std::strlen(n) != k + 12) continue;
    const char* hex = n + k;
    bool ok = std::strcmp(hex + 8, ".tmp") == 0;
    for (int i = 0; ok && i < 8; ++i)
      ok = (hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'A' && hex[i] <= 'F');
    if (ok) return true;
  }
  return false;
}
}  // namespace

int LMSweepStaleTempFiles(const std::string& folder) {
  std::string dir = folder.empty() ? LMSystemTempFolder() : folder;
  if (dir.back() != '/') dir += '/';
  DIR* d = opendir(dir.c_str());
  if (!d) return 0;
  int removed = 0;
  const uid_t me = geteuid();
  while (dirent* e = readdir(d)) {
    if (!IsOwnTempName(e->d_name)) continue;
    const std::string name = dir + e->d_name;
    const int fd = open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st;
    // A live owner holds the lock; a file that is not ours stays whatever.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == me &&
        flock(fd, LOCK_EX | LOCK_NB) == 0 && unlink(name.c_str()) == 0)
      ++removed;
    close(fd);
  }
  closedir(d);
  return removed;
}

void LMInstallTempFileCleanup() {
  EnsureInstalled();
  InstallSignalHandlers();
}

void LMUntrackTempFile(const std::string& name) { Untrack(name); }

void LMDeleteTempFile(const std::string& name) {
  TSignalBlock block;
  unlink(name.c_str());
  Untrack(name);
}

int LMTrackedTempFileCount() { return gCount.load(); }

namespace {
// Repeats io (pread or pwrite) until count bytes have moved, retrying
// interrupted calls; an error or a zero transfer fails.
template <typename Byte, typename Io>
bool TransferAt(int fd, Byte* p, int64_t count, int64_t pos, Io io) {
  while (count > 0) {
    ssize_t n = io(fd, p, static_cast<size_t>(count), static_cast<off_t>(pos));
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return false;
    p += n;
    pos += n;
    count -= n;
  }
  return true;
}
}  // namespace

bool LMReadAt(int fd, void* buf, int64_t count, int64_t pos) {
  return TransferAt(fd, static_cast<uint8_t*>(buf), count, pos,
                    [](int f, uint8_t* b, size_t n, off_t at) { return pread(f, b, n, at); });
}

bool LMWriteAt(int fd, const void* buf, int64_t count, int64_t pos) {
  return TransferAt(
      fd, static_cast<const uint8_t*>(buf), count, pos,
      [](int f, const uint8_t* b, size_t n, off_t at) { return pwrite(f, b, n, at); });
}

namespace {
// Moves the rows with preadv/pwritev, finishing short transfers row by row.
template <typename Ptr, typename Call>
bool RowsAt(int fd, Ptr const* rows, int count, int64_t rowLen, int64_t pos, Call call,
            bool write) {
  constexpr int kBatch = 256;  // well below IOV_MAX
  for (int first = 0; first < count; first += kBatch) {
    const int n = std::min(kBatch, count - first);
    struct iovec iov[kBatch];
    for (int i = 0; i < n; ++i) {
      iov[i].iov_base = const_cast<uint8_t*>(rows[first + i]);
      iov[i].iov_len = static_cast<size_t>(rowLen);
    }
    const int64_t at = pos + int64_t(first) * rowLen;
    ssize_t done;
    do {
      done = call(fd, iov, n, static_cast<off_t>(at));
    } while (done < 0 && errno == EINTR);
    if (done < 0) return false;
    if (done == n * rowLen) continue;
    // Short transfer: the rest row by row.
    for (int i = 0; i < n; ++i) {
      int64_t rowStart = int64_t(i) * rowLen;
      if (done >= rowStart + rowLen) continue;
      int64_t skip = std::max<int64_t>(0, done - rowStart);
      uint8_t* p = static_cast<uint8_t*>(iov[i].iov_base) + skip;
      bool ok = write ? LMWriteAt(fd, p, rowLen - skip, at + rowStart + skip)
                      : LMReadAt(fd, p, rowLen - skip, at + rowStart + skip);
      if (!ok) return false;
    }
  }
  return true;
}
}  // namespace

bool LMWriteRowsAt(int fd, const uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  if (count < 0 || rowLen <= 0 || pos < 0) return false;
  return RowsAt(fd, rows, count, rowLen, pos, pwritev, true);
}

bool LMReadRowsAt(int fd, uint8_t* const* rows, int count, int64_t rowLen, int64_t pos) {
  if (count < 0 || rowLen <= 0 || pos < 0) return false;
  return RowsAt(fd, rows, count, rowLen, pos, preadv, false);
}

bool LMSetFileSize(int fd, int64_t size) {
  if (size < 0) return false;
  struct stat st;
  if (fstat(fd, &st) != 0) return false;
  if (size > st.st_size) {
    // Reserve the space now, so that a full disk shows here and not as a
    // lost row later.
    int r = fallocate(fd, 0, st.st_size, static_cast<off_t>(size - st.st_size));
    if (r == 0) return true;
    if (errno != EOPNOTSUPP && errno != ENOSYS) return false;
  }
  return ftruncate(fd, static_cast<off_t>(size)) == 0;
}
