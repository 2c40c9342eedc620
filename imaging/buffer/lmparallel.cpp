#include "lmparallel.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {
std::atomic<int> gThreads{0};
}

int LMThreadCount() {
  int n = gThreads.load();
  if (n > 0) return n;
  unsigned hw = std::thread::hardware_concurrency();
  return hw == 0 ? 1 : static_cast<int>(hw);
}

void LMSetThreadCount(int n) { gThreads.store(n < 0 ? 0 : n); }

int64_t LMDefaultBandRows(int64_t count, int64_t minRows) {
  // 64 bands at most: enough to balance any core count we meet, few enough
  // that per-band overhead is negligible.
  int64_t rows = (count + 63) / 64;
  return std::max<int64_t>(rows, std::max<int64_t>(minRows, 1));
}

void LMParallelRows(int64_t count, int64_t bandRows,
                    const std::function<void(int64_t, int64_t)>& work,
                    const std::function<void(int64_t)>& onDone) {
  if (count <= 0) {
    if (onDone) onDone(0);
    return;
  }
  if (bandRows < 1) bandRows = 1;
  const int64_t bands = (count + bandRows - 1) / bandRows;
  const int threads = static_cast<int>(std::min<int64_t>(LMThreadCount(), bands));

  if (threads <= 1) {
    for (int64_t b = 0; b < bands; ++b) {
      int64_t first = b * bandRows, last = std::min(count, first + bandRows);
      work(first, last);
      if (onDone) onDone(last);
    }
    return;
  }

  std::atomic<int64_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex m;
  std::condition_variable cv;
  int64_t done = 0;
  int running = threads;
  std::exception_ptr error;

  auto body = [&] {
    for (;;) {
      if (failed.load(std::memory_order_relaxed)) break;
      int64_t b = next.fetch_add(1);
      if (b >= bands) break;
      int64_t first = b * bandRows, last = std::min(count, first + bandRows);
      try {
        work(first, last);
      } catch (...) {
        std::lock_guard<std::mutex> lk(m);
        if (!error) error = std::current_exception();
        failed.store(true);
      }
      {
        std::lock_guard<std::mutex> lk(m);
        done += last - first;
      }
      cv.notify_one();
    }
    std::lock_guard<std::mutex> lk(m);
    --running;
    cv.notify_one();
  };

  std::vector<std::thread> pool;
  pool.reserve(threads);
  for (int i = 0; i < threads; ++i) pool.emplace_back(body);

  int64_t reported = -1;
  {
    std::unique_lock<std::mutex> lk(m);
    for (;;) {
      cv.wait(lk, [&] { return done != reported || running == 0; });
      int64_t d = done;
      bool finished = running == 0;
      if (onDone && d != reported && !failed.load()) {
        lk.unlock();
        onDone(d);
        lk.lock();
      }
      reported = d;
      if (finished) break;
    }
  }
  for (auto& t : pool) t.join();
  if (error) std::rethrow_exception(error);
}

int64_t LMBandRowsForBytes(int64_t count, int64_t rowBytes, int64_t minBytes) {
  int64_t rows = LMDefaultBandRows(count);
  if (rowBytes > 0 && minBytes > 0)
    rows = std::max<int64_t>(rows, (minBytes + rowBytes - 1) / rowBytes);
  return rows;
}
