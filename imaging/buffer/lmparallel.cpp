#include "lmparallel.h"

#include <pthread.h>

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

namespace {

// One LMParallelRows call: its bands are taken by the pool's workers and by
// the calling thread.
struct TJob {
  const std::function<void(int64_t, int64_t)>* work = nullptr;
  int64_t count = 0, bandRows = 0, bands = 0;
  int maxWorkers = 0;  // pool workers allowed on it at once (the caller is one more)
  int active = 0;      // workers running one of its bands
  int64_t next = 0;    // next band to hand out
  int64_t done = 0;    // rows finished
  bool failed = false;
  std::exception_ptr error;
  std::condition_variable cv;  // the caller waits here
};

// Worker threads live for the whole process, so that a call costs a wake-up
// instead of creating and joining threads. The pool is never destroyed:
// workers may still be parked when static destructors run.
struct TPool {
  std::mutex m;
  std::condition_variable cv;
  std::vector<TJob*> jobs;
  int workers = 0;
};

TPool* gPool = new TPool;
thread_local bool tInWorker = false;

// Runs band b of the job and records the rows (and any exception); called
// without the pool lock, returns with it held by lk.
void RunBand(TJob& job, int64_t b, std::unique_lock<std::mutex>& lk) {
  const int64_t first = b * job.bandRows, last = std::min(job.count, first + job.bandRows);
  std::exception_ptr error;
  try {
    (*job.work)(first, last);
  } catch (...) {
    error = std::current_exception();
  }
  lk.lock();
  job.done += last - first;
  if (error) {
    if (!job.error) job.error = error;
    job.failed = true;
  }
}

// The eligible job with the fewest workers on it, so that concurrent callers
// (the main thread and a worker thread) share the pool fairly.
TJob* PickJob(TPool& pool) {
  TJob* best = nullptr;
  for (TJob* j : pool.jobs)
    if (!j->failed && j->next < j->bands && j->active < j->maxWorkers &&
        (!best || j->active < best->active))
      best = j;
  return best;
}

void WorkerLoop(TPool* pool) {
  tInWorker = true;
  std::unique_lock<std::mutex> lk(pool->m);
  for (;;) {
    TJob* job = PickJob(*pool);
    if (!job) {
      pool->cv.wait(lk);
      continue;
    }
    const int64_t b = job->next++;
    ++job->active;
    lk.unlock();
    RunBand(*job, b, lk);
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
  pool.cv.notify_all();
  // A progress handler that throws stops the job like a failing band: the
  // workers still inside it finish before the exception leaves.
  auto report = [&] {
    const int64_t d = job.done;
    if (onDone && d != reported && !job.failed) {
      lk.unlock();
      std::exception_ptr error;
      try {
        onDone(d);
      } catch (...) {
        error = std::current_exception();
      }
      lk.lock();
      if (error) {
        if (!job.error) job.error = error;
        job.failed = true;
      }
    }
    reported = d;
  };
  for (;;) {
    if (!job.failed && job.next < job.bands) {
      // The caller takes bands too, so a busy pool never stalls it.
      const int64_t b = job.next++;
      lk.unlock();
      RunBand(job, b, lk);
      report();
      continue;
    }
    if (job.active == 0) break;
    job.cv.wait(lk, [&] { return job.done != reported || job.active == 0; });
    report();
  }
  report();
  pool.jobs.erase(std::find(pool.jobs.begin(), pool.jobs.end(), &job));
  lk.unlock();
  if (job.error) std::rethrow_exception(job.error);
}

int64_t LMBandRowsForBytes(int64_t count, int64_t rowBytes, int64_t minBytes) {
  int64_t rows = LMDefaultBandRows(count);
  if (rowBytes > 0 && minBytes > 0)
    rows = std::max<int64_t>(rows, (minBytes + rowBytes - 1) / rowBytes);
  return rows;
}
