#include "platform/lmsystem.h"

#include <malloc.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>

namespace {
// Blocks from this size on come straight from the kernel (already zero).
constexpr int64_t kMapThreshold = 1 << 20;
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

void* LMAllocZeroed(int64_t size) {
  if (size <= 0 || static_cast<uint64_t>(size) > std::numeric_limits<size_t>::max() / 2)
    return nullptr;
  if (size < kMapThreshold) return std::calloc(1, static_cast<size_t>(size));
  void* p = mmap(nullptr, static_cast<size_t>(size), PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

void LMFreeZeroed(void* block, int64_t size) {
  if (!block) return;
  if (size < kMapThreshold)
    std::free(block);
  else
    munmap(block, static_cast<size_t>(size));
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
