// Row-parallel execution: every row once, fixed bands, progress on the
// calling thread, exceptions passed back, nested and concurrent calls.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

#include "imaging/buffer/lmparallel.h"

namespace {

// Splits row ranges into bands with LMParallelRows and checks, at several thread counts, that the
// work is complete and that nothing goes on running after the call returns. The fixture sets the
// thread count, and the bodies count rows or bands in atomics because bands may run at the same
// time. Progress handlers run on the calling thread, so what they collect needs no lock. Further
// tests cover exceptions from a band or a handler, calls made inside a band, two callers at once
// and a forked process.
class ThreadCount : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { LMSetThreadCount(GetParam()); }
  // The thread count is global, so it is reset to keep one case's value out of the next test.
  void TearDown() override { LMSetThreadCount(0); }
};

TEST_P(ThreadCount, EveryRowOnceInFixedBandsWithProgressOnCaller) {
  const int64_t count = 1000, band = 37;
  std::vector<std::atomic<int>> hits(count);
  std::vector<std::pair<int64_t, int64_t>> bandsSeen;
  std::mutex m;
  std::vector<int64_t> progress;
  const auto caller = std::this_thread::get_id();
  bool otherThread = false;
  LMParallelRows(
      count, band,
      [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) hits[static_cast<size_t>(r)]++;
        // The vector is shared by the bands and, unlike the counters, cannot be changed from two
        // threads at once.
        std::lock_guard<std::mutex> lk(m);
        bandsSeen.emplace_back(first, last);
      },
      [&](int64_t done) {
        if (std::this_thread::get_id() != caller) otherThread = true;
        progress.push_back(done);
      });
  for (auto& h : hits) ASSERT_EQ(h.load(), 1);
  // 1000 / 37 is a little over 27, so there are 28 bands; the last starts at 27 * 37 = 999 and
  // holds one row.
  EXPECT_EQ(bandsSeen.size(), 28u);
  for (auto [first, last] : bandsSeen) {
    EXPECT_EQ(first % band, 0);
    // The bands do not depend on the thread count: each starts at a multiple of 37, and the last
    // is cut at count.
    EXPECT_EQ(last, std::min(count, first + band));
  }
  EXPECT_FALSE(otherThread);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), count);
  // Reports may repeat a value but must not go back.
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);
}

TEST_P(ThreadCount, ExceptionReachesCallerAfterBandsStop) {
  std::atomic<int> running{0};
  EXPECT_THROW(LMParallelRows(200, 1,
                              [&](int64_t first, int64_t) {
                                ++running;
                                // Throws between the two counter steps, so this band leaves
                                // running one too high for good.
                                if (first == 50) throw std::runtime_error("band failed");
                                --running;
                              }),
               std::runtime_error);
  EXPECT_EQ(running.load(), 1);  // only the failed band never finished
  // The pool is still usable afterwards.
  std::atomic<int64_t> rows{0};
  LMParallelRows(300, 7, [&](int64_t a, int64_t b) { rows += b - a; });
  // The body adds up band lengths, so 300 means that the earlier failure left no rows undone or
  // done twice.
  EXPECT_EQ(rows.load(), 300);
}

TEST_P(ThreadCount, ThrowingProgressHandlerStopsTheJobCleanly) {
  std::atomic<int> inside{0};
  std::atomic<bool> touchedAfterReturn{false};
  std::atomic<bool> returned{false};
  EXPECT_THROW(LMParallelRows(
                   400, 1,
                   [&](int64_t, int64_t) {
                     ++inside;
                     // The pause makes it likely that bands are still at work when the handler
                     // throws.
                     std::this_thread::sleep_for(std::chrono::microseconds(200));
                     if (returned) touchedAfterReturn = true;
                     --inside;
                   },
                   [&](int64_t done) {
                     // Throws early, at 20 of 400 rows, while most of the work is still to be
                     // handed out.
                     if (done >= 20) throw std::runtime_error("progress handler failed");
                   }),
               std::runtime_error);
  // Set after the call has ended; a late band would see it and would also be using locals the
  // caller is about to destroy.
  returned = true;
  // No band is still running once the exception has left.
  EXPECT_EQ(inside.load(), 0);
  EXPECT_FALSE(touchedAfterReturn.load());
}

TEST_P(ThreadCount, NestedCallsComplete) {
  std::atomic<int64_t> rows{0};
  LMParallelRows(16, 1, [&](int64_t, int64_t) {
    // The inner call waits inside a band of the outer one, so it must finish even when the other
    // threads are busy in the same way. The total is 16 * 100 = 1600 rows.
    LMParallelRows(100, 3, [&](int64_t a, int64_t b) { rows += b - a; });
  });
  EXPECT_EQ(rows.load(), 1600);
}

// Jobs of fewer bands than threads, back to back and after the idle
// workers have gone to sleep: each finds its threads (none is lost asleep)
// and runs every row once.
TEST_P(ThreadCount, JobsFindTheirThreadsAwakeOrAsleep) {
  for (int round = 0; round < 40; ++round) {
    // Gives 3 to 9 bands of one row, fewer than the 16 threads of the largest case.
    const int64_t count = 3 + round % 7;
    std::vector<std::atomic<int>> hits(static_cast<size_t>(count));
    LMParallelRows(count, 1, [&](int64_t first, int64_t last) {
      for (int64_t r = first; r < last; ++r) hits[static_cast<size_t>(r)]++;
    });
    for (auto& h : hits) ASSERT_EQ(h.load(), 1) << round;
    // Rounds run back to back in fours; the 2 ms pause after them lets the workers go idle, so the
    // next job has to wake them.
    if (round % 4 == 3) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

INSTANTIATE_TEST_SUITE_P(Counts, ThreadCount, ::testing::Values(1, 2, 4, 16));

TEST(Parallel, ConcurrentCallersShareThePool) {
  std::atomic<int64_t> a{0}, b{0};
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) LMParallelRows(500, 5, [&](int64_t f, int64_t l) { a += l - f; });
  });
  for (int i = 0; i < 50; ++i) LMParallelRows(400, 3, [&](int64_t f, int64_t l) { b += l - f; });
  other.join();
  // 50 * 500 rows here and 50 * 400 below; separate counters show rows that ended up in the other
  // caller's job.
  EXPECT_EQ(a.load(), 25000);
  EXPECT_EQ(b.load(), 20000);
}

TEST(Parallel, EmptyRangeReportsZero) {
  std::vector<int64_t> progress;
  LMParallelRows(
      0, 4, [](int64_t, int64_t) { FAIL(); }, [&](int64_t d) { progress.push_back(d); });
  // The body never runs, yet the handler is called once, so a caller waiting for a final report
  // still gets it.
  EXPECT_EQ(progress, std::vector<int64_t>{0});
}

TEST(Parallel, WorksInForkedChild) {
  LMParallelRows(100, 1, [](int64_t, int64_t) {});  // the parent's pool exists
  // fork copies just the calling thread, so the child has a pool whose workers do not exist and
  // must not wait for them.
  pid_t pid = fork();
  if (pid == 0) {
    std::atomic<int64_t> rows{0};
    LMSetThreadCount(4);
    LMParallelRows(100, 1, [&](int64_t f, int64_t l) { rows += l - f; });
    // _exit ends the child without running the parent's exit handlers or the rest of the tests;
    // the exit code carries the result.
    _exit(rows.load() == 100 ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Parallel, BandRowsForBytesKeepsSmallWorkTogether) {
  // 262144 / 1000 = 262.1, rounded up so that a band reaches the full 256 KiB.
  EXPECT_EQ(LMBandRowsForBytes(100, 1000), 263);        // 256 KiB / 1000 bytes
  EXPECT_EQ(LMBandRowsForBytes(64000, 1 << 20), 1000);  // large rows: the default bands
}

}  // namespace
