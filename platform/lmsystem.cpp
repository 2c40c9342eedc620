#include "platform/lmsystem.h"

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>
#include <vector>

namespace {
// Blocks from this size on come straight from the kernel (already zero).
constexpr int64_t kMapThreshold = 1 << 20;

// Freed blocks of up to kKeepBlock bytes, kKeepTotal at most together, are
// kept for the next request of the same length: each 4 KiB page of a fresh
// block costs a fault when first written (about 4 us each on a virtual
// machine, 1 ms for a 1 MB preview), clearing a kept one a few percent of
// that. Larger blocks go back at once, so a picture's memory never lingers.
constexpr int64_t kKeepBlock = int64_t(8) << 20;
constexpr int64_t kKeepTotal = int64_t(8) << 20;

struct TKeptBlock {
  void* block;
  size_t length;  // whole pages
};

// Never destroyed, like the helpers' list below.
std::mutex& KeptLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<TKeptBlock>& Kept() {
  static auto* v = new std::vector<TKeptBlock>;
  return *v;
}

size_t PageLength(int64_t size) {
  static const size_t page = [] {
    const long n = sysconf(_SC_PAGE_SIZE);
    return n > 0 ? static_cast<size_t>(n) : size_t(4096);
  }();
  return (static_cast<size_t>(size) + page - 1) / page * page;
}

// A kept block of exactly that length, or nullptr.
void* TakeKept(size_t length) {
  std::lock_guard<std::mutex> g(KeptLock());
  auto& v = Kept();
  for (auto it = v.end(); it != v.begin();) {
    --it;
    if (it->length == length) {
      void* p = it->block;
      v.erase(it);
      return p;
    }
  }
  return nullptr;
}

// Keeps the block, handing back the oldest kept ones beyond the total.
void Keep(void* block, size_t length) {
  std::vector<TKeptBlock> out;
  {
    std::lock_guard<std::mutex> g(KeptLock());
    auto& v = Kept();
    size_t total = length;
    for (const TKeptBlock& k : v) total += k.length;
    auto it = v.begin();
    for (; it != v.end() && total > static_cast<size_t>(kKeepTotal); ++it) {
      total -= it->length;
      out.push_back(*it);
    }
    v.erase(v.begin(), it);
    v.push_back({block, length});
  }
  for (const TKeptBlock& k : out) munmap(k.block, k.length);
}

// One helper faulting a block in. The helper holds the state too, so it
// stays valid however the two sides end.
struct TPrefault {
  void* block = nullptr;
  std::atomic<bool> stop{false};
  std::mutex lock;
  std::condition_variable doneSignal;
  bool done = false;
};

// Never destroyed: a helper may still run while the program exits.
std::mutex& PrefaultLock() {
  static auto* m = new std::mutex;
  return *m;
}
std::vector<std::shared_ptr<TPrefault>>& Prefaults() {
  static auto* v = new std::vector<std::shared_ptr<TPrefault>>;
  return *v;
}

// A fork while another thread holds one of the blocks' locks would leave it
// held for good in the child: the fork waits for them instead. (Neither is
// ever held while the other is taken.)
void LockBlocks() {
  PrefaultLock().lock();
  KeptLock().lock();
}
void UnlockBlocks() {
  KeptLock().unlock();
  PrefaultLock().unlock();
}
const int gBlocksAtFork = pthread_atfork(LockBlocks, UnlockBlocks, UnlockBlocks);

// Stops the helper of block (if any) and waits until it has left the block.
void StopPrefault(void* block) {
  std::shared_ptr<TPrefault> job;
  {
    std::lock_guard<std::mutex> g(PrefaultLock());
    auto& v = Prefaults();
    auto it = std::find_if(v.begin(), v.end(), [&](const auto& j) { return j->block == block; });
    if (it == v.end()) return;
    job = std::move(*it);
    v.erase(it);
  }
  job->stop.store(true, std::memory_order_relaxed);
  std::unique_lock<std::mutex> g(job->lock);
  job->doneSignal.wait(g, [&] { return job->done; });
}
}  // namespace

int64_t LMPhysicalMemorySize() {
  long pages = sysconf(_SC_PHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  int64_t total = 0;
  if (__builtin_mul_overflow(static_cast<int64_t>(pages), static_cast<int64_t>(pageSize), &total))
    return std::numeric_limits<int64_t>::max();
  return total;
}

std::string LMSystemTempFolder() {
  std::string dir;
  const char* env = std::getenv("TMPDIR");
  struct stat st;
  if (env && *env && stat(env, &st) == 0 && S_ISDIR(st.st_mode)) dir = env;
  if (dir.empty()) dir = "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

namespace {
void* AllocBlock(int64_t size, bool zeroed) {
  (void)gBlocksAtFork;
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2)
    return nullptr;
  if (size < kMapThreshold)
    return zeroed ? std::calloc(1, static_cast<size_t>(size))
                  : std::malloc(static_cast<size_t>(size));
  if (size <= kKeepBlock) {
    if (void* p = TakeKept(PageLength(size))) {
      if (zeroed) std::memset(p, 0, static_cast<size_t>(size));
      return p;
    }
  }
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}
}  // namespace

void* LMAllocZeroed(int64_t size) { return AllocBlock(size, true); }

void* LMAllocBlock(int64_t size) { return AllocBlock(size, false); }

void LMFreeZeroed(void* block, int64_t size) {
  if (!block) return;
  if (size < kMapThreshold) {
    std::free(block);
  } else {
    StopPrefault(block);
    if (size <= kKeepBlock)
      Keep(block, PageLength(size));
    else
      munmap(block, static_cast<size_t>(size));
  }
}

void LMPrefaultZeroed(void* block, int64_t size) {
#if defined(MADV_POPULATE_WRITE)
  if (!block || size < kMapThreshold) return;
#if defined(MADV_HUGEPAGE)
  // Large pages: a fault then brings 2 MiB instead of 4 KiB (about a fifth
  // less processor time for a decoded picture, measured); a system without
  // them ignores this.
  madvise(block, static_cast<size_t>(size), MADV_HUGEPAGE);
#endif
  auto job = std::make_shared<TPrefault>();
  job->block = block;
  {
    // A block filled again (a reused picture) keeps its one helper.
    std::lock_guard<std::mutex> g(PrefaultLock());
    auto& v = Prefaults();
    if (std::any_of(v.begin(), v.end(), [&](const auto& j) { return j->block == block; })) return;
    v.push_back(job);
  }
  try {
    std::thread([job, size] {
      // Steps of 2 MiB: the writer behind finds pages ready soon, and a
      // stop is seen quickly. The kernel fills pages without changing what
      // the writer has stored.
      constexpr int64_t kStep = int64_t(2) << 20;
      auto* p = static_cast<uint8_t*>(job->block);
      for (int64_t at = 0; at < size && !job->stop.load(std::memory_order_relaxed); at += kStep)
        if (madvise(p + at, static_cast<size_t>(std::min(kStep, size - at)), MADV_POPULATE_WRITE) !=
            0)
          break;
      std::lock_guard<std::mutex> g(job->lock);
      job->done = true;
      job->doneSignal.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the writes fault the pages in themselves.
    std::lock_guard<std::mutex> g(job->lock);
    job->done = true;
  }
#else
  (void)block;
  (void)size;
#endif
}

bool LMFileExists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

void LMMapLargeBlocks() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, static_cast<int>(kMapThreshold));
#endif
}

unsigned LMProcessUmask() {
  // The kernel shows it in the status file; setting and restoring it
  // instead would race with other threads creating files.
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Umask:", 0) == 0)
      return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
  }
  static std::mutex m;
  std::lock_guard<std::mutex> lk(m);
  const mode_t mask = umask(022);
  umask(mask);
  return static_cast<unsigned>(mask);
}

std::string LMDeviceOf(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return path;
  // mountinfo: id parent major:minor root mount-point options ... - type source ...
  std::ifstream in("/proc/self/mountinfo");
  std::string line;
  char dev[32];
  std::snprintf(dev, sizeof dev, "%u:%u", major(st.st_dev), minor(st.st_dev));
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string id, parent, majmin, root, point;
    if (!(f >> id >> parent >> majmin >> root >> point) || majmin != dev) continue;
    const size_t dash = line.find(" - ");
    if (dash == std::string::npos) continue;
    std::istringstream tail(line.substr(dash + 3));
    std::string type, source;
    if (!(tail >> type >> source)) continue;
    return source + " (mounted at " + point + ")";
  }
  return path;
}
