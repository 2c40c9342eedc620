// The background releaser: one joinable thread at a time, started for each
// picture it frees and joined before the next is started or at exit.
#include "imaging/proc/resample_release.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <new>
#include <thread>
#include <utility>

namespace {

// Hands a one-block picture's pages back a few megabytes at a time before
// the block is freed. Unmapping the whole block at once holds the process's
// address-space lock for as long as it takes, and the caller's next mapping
// (its next allocation of any size) would wait for all of it; between the
// pieces it gets in. Emptied pages cost the final unmapping nothing.
void DropPages(const TLMBitmap& b) {
  if (b.Location() != lmMemory || b.EncapsulatedFromMemory() || b.FragmentsCount() != 0 ||
      b.IsEmpty())
    return;
  const uint8_t* top = b.Scanline(0);
  const uint8_t* bottom = b.Scanline(b.Height() - 1);
  if (!top || !bottom) return;
  const uintptr_t first = reinterpret_cast<uintptr_t>(std::min(top, bottom));
  const uintptr_t end =
      reinterpret_cast<uintptr_t>(std::max(top, bottom)) + static_cast<uintptr_t>(b.RowLen());
  const long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) return;
  const uintptr_t p = static_cast<uintptr_t>(page);
  constexpr uintptr_t kPiece = uintptr_t{4} << 20;
  // Whole pages inside the pixels only: the block's own bookkeeping, if
  // any, stays.
  for (uintptr_t a = (first + p - 1) / p * p; a + p <= end;) {
    const uintptr_t n = std::min(kPiece, (end - a) / p * p);
    madvise(reinterpret_cast<void*>(a), n, MADV_DONTNEED);
    a += n;
  }
}

class TReleaser {
 public:
  TReleaser() { pthread_atfork(nullptr, nullptr, ForgetInChild); }
  ~TReleaser() { Wait(); }
  TReleaser(const TReleaser&) = delete;
  TReleaser& operator=(const TReleaser&) = delete;

  void Release(std::unique_ptr<TLMBitmap> b) {
    std::unique_lock<std::mutex> lk(m_);
    if (busy_) {
      lk.unlock();
      b.reset();
      return;
    }
    busy_ = true;
    // The previous thread has finished its picture; it only has to return.
    if (thread_.joinable()) thread_.join();
    thread_ = std::thread([this, p = b.release()] {
      DropPages(*p);
      if (const TLMBitmap* alpha = p->AlphaChannelOpt()) DropPages(*alpha);
      delete p;
      std::lock_guard<std::mutex> g(m_);
      busy_ = false;
      cv_.notify_all();
    });
  }

  void Wait() {
    std::unique_lock<std::mutex> lk(m_);
    cv_.wait(lk, [this] { return !busy_; });
    if (thread_.joinable()) thread_.join();
  }

 private:
  // A forked child has no copy of the thread: drop its handle unjoined (the
  // picture it was freeing stays allocated in the child).
  static void ForgetInChild();

  std::mutex m_;
  std::condition_variable cv_;
  bool busy_ = false;
  std::thread thread_;
};

TReleaser& Releaser() {
  static TReleaser r;
  return r;
}

void TReleaser::ForgetInChild() {
  TReleaser& r = Releaser();
  new (&r.m_) std::mutex();
  new (&r.cv_) std::condition_variable();
  new (&r.thread_) std::thread();
  r.busy_ = false;
}

}  // namespace

void LMReleaseInBackground(std::unique_ptr<TLMBitmap> b) {
  if (b) Releaser().Release(std::move(b));
}

void LMWaitForBackgroundReleases() { Releaser().Wait(); }
