#include "lmparallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

namespace {

// One LMParallelRows call: its bands are taken by the pool's workers and by
// the calling thread. Bands are claimed and counted without the pool's lock,
// so that a job of many short bands does not queue its threads on it.
struct TJob {
  const std::function<void(int64_t, int64_t)>* work = nullptr;
  int64_t count = 0, bandRows = 0, bands = 0;
  int maxWorkers = 0;               // pool workers allowed on it at once (the caller is one more)
  int active = 0;                   // workers on it (pool lock)
  std::atomic<int64_t> next{0};     // next band to claim
  std::atomic<int64_t> done{0};     // rows finished
  std::atomic<bool> failed{false};  // no band is started once set
  std::exception_ptr error;         // the first failure (pool lock)
  std::condition_variable cv;       // the caller waits here
};

// Worker threads live for the whole process, so that a call costs a wake-up
// instead of creating and joining threads. The pool is never destroyed:
// workers may still be parked when static destructors run.
struct TPool {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TJob*> jobs;
  int workers = 0;
  int parked = 0;                   // workers waiting on cv (pool lock)
  std::atomic<int> jobCount{0};     // jobs.size(), read without the lock
  std::atomic<uint64_t> posted{0};  // jobs posted so far, for the workers' spin
};

TPool* gPool = new TPool;
thread_local bool tInWorker = false;

// Records a band's failure; the job starts no band after it.
void Fail(TPool& pool, TJob& job, std::exception_ptr error) {
  std::lock_guard<std::mutex> g(pool.m);
  if (!job.error) job.error = std::move(error);
  job.failed.store(true);
}

// Runs bands of the job until none is left (or one failed), without the
// pool lock; a worker (share) stops after a band while other jobs wait, so
// that it can be picked for the one with the fewest workers. Returns whether
// it ran any.
bool RunBands(TPool& pool, TJob& job, bool share, const std::function<void()>& afterBand) {
  bool ran = false;
  while (!job.failed.load(std::memory_order_relaxed) &&
         !(ran && share && pool.jobCount.load(std::memory_order_relaxed) > 1)) {
    const int64_t b = job.next.fetch_add(1);
    if (b >= job.bands) break;
    const int64_t first = b * job.bandRows, last = std::min(job.count, first + job.bandRows);
    try {
      (*job.work)(first, last);
    } catch (...) {
      Fail(pool, job, std::current_exception());
    }
    job.done.fetch_add(last - first);
    ran = true;
    if (afterBand) afterBand();
  }
  return ran;
}

// The eligible job with the fewest workers on it, so that concurrent callers
// (the main thread and a worker thread) share the pool fairly.
TJob* PickJob(TPool& pool) {
  TJob* best = nullptr;
  for (TJob* j : pool.jobs)
    if (!j->failed.load() && j->next.load() < j->bands && j->active < j->maxWorkers &&
        (!best || j->active < best->active))
      best = j;
  return best;
}

// How long an idle worker watches for the next job before it parks: a
// kernel called again soon after (row bands of one operation after another,
// a preview after a load) then finds its threads awake, where waking a
// parked thread costs tens of microseconds.
constexpr auto kSpin = std::chrono::microseconds(100);

void WorkerLoop(TPool* pool) {
  tInWorker = true;
  std::unique_lock<std::mutex> lk(pool->m);
  for (;;) {
    TJob* job = PickJob(*pool);
    if (!job) {
      const uint64_t seen = pool->posted.load();
      lk.unlock();
      const auto until = std::chrono::steady_clock::now() + kSpin;
      while (pool->posted.load(std::memory_order_relaxed) == seen &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::yield();
      lk.lock();
      if (pool->posted.load() == seen) {
        ++pool->parked;
        pool->cv.wait(lk);
        --pool->parked;
      }
      continue;
    }
    ++job->active;
    lk.unlock();
    // The caller hears of each band, for its progress.
    RunBands(*pool, *job, true, [job] { job->cv.notify_one(); });
    lk.lock();
    --job->active;
    job->cv.notify_one();
  }
}

// Grows the pool to n workers; returns how many there are.
int EnsureWorkers(TPool& pool, int n) {
  while (pool.workers < n) {
    try {
      std::thread(WorkerLoop, &pool).detach();
    } catch (...) {
      break;  // no more threads: the caller and the existing workers carry on
    }
    ++pool.workers;
  }
  return pool.workers;
}

// A forked child has none of the parent's workers: it starts a pool of its
// own (the old one, with a lock possibly held, is abandoned).
void ResetPoolInChild() { gPool = new TPool; }
const int gAtFork = pthread_atfork(nullptr, nullptr, ResetPoolInChild);

}  // namespace

void LMParallelRows(int64_t count, int64_t bandRows,
                    const std::function<void(int64_t, int64_t)>& work,
                    const std::function<void(int64_t)>& onDone) {
  (void)gAtFork;
  if (count <= 0) {
    if (onDone) onDone(0);
    return;
  }
  if (bandRows < 1) bandRows = 1;
  const int64_t bands = (count + bandRows - 1) / bandRows;
  const int threads = static_cast<int>(std::min<int64_t>(LMThreadCount(), bands));

  // One thread, or a call from inside a band (nested): run in order here.
  if (threads <= 1 || tInWorker) {
    for (int64_t b = 0; b < bands; ++b) {
      int64_t first = b * bandRows, last = std::min(count, first + bandRows);
      work(first, last);
      if (onDone) onDone(last);
    }
    return;
  }

  TPool& pool = *gPool;
  TJob job;
  job.work = &work;
  job.count = count;
  job.bandRows = bandRows;
  job.bands = bands;
  int64_t reported = -1;
  std::unique_lock<std::mutex> lk(pool.m);
  job.maxWorkers = std::min(threads - 1, EnsureWorkers(pool, threads - 1));
  pool.jobs.push_back(&job);
  pool.jobCount.store(static_cast<int>(pool.jobs.size()));
  pool.posted.fetch_add(1);
  // Spinning workers see the job themselves; wake no more parked ones than
  // the job can use.
  if (job.maxWorkers >= pool.parked)
    pool.cv.notify_all();
  else
    for (int i = 0; i < job.maxWorkers; ++i) pool.cv.notify_one();
  lk.unlock();
  // A progress handler that throws stops the job like a failing band: the
  // workers still inside it finish before the exception leaves. Called
  // without the pool lock.
  auto report = [&] {
    const int64_t d = job.done.load();
    if (onDone && d != reported && !job.failed.load()) {
      try {
        onDone(d);
      } catch (...) {
        Fail(pool, job, std::current_exception());
      }
    }
    reported = d;
  };
  // The caller takes bands too, so a busy pool never stalls it.
  RunBands(pool, job, false, report);
  lk.lock();
  while (job.active > 0) {
    job.cv.wait(lk, [&] { return job.done.load() != reported || job.active == 0; });
    lk.unlock();
    report();
    lk.lock();
  }
  pool.jobs.erase(std::find(pool.jobs.begin(), pool.jobs.end(), &job));
  pool.jobCount.store(static_cast<int>(pool.jobs.size()));
  lk.unlock();
  report();
  if (job.error) std::rethrow_exception(job.error);
}

int64_t LMBandRowsForBytes(int64_t count, int64_t rowBytes, int64_t minBytes) {
  int64_t rows = LMDefaultBandRows(count);
  if (rowBytes > 0 && minBytes > 0)
    rows = std::max<int64_t>(rows, (minBytes + rowBytes - 1) / rowBytes);
  return rows;
}
