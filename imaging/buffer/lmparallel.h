// Row-parallel execution shared by every pixel kernel.
//
// Rows are cut into fixed bands whose size depends only on the row count and
// the band size the caller asks for, never on the number of threads, so any
// kernel whose rows (or bands) are independent gives bit-identical results
// for every thread count. The calling thread runs bands itself and is the
// only one that sees progress, so events keep firing on the caller's thread.
// The other bands run on a pool of worker threads that lives for the whole
// process; a call from inside a band runs its own bands in order.
#pragma once

#include <cstdint>
#include <functional>

// Number of worker threads kernels may use (>= 1). Default: hardware
// concurrency. Setting 0 restores the default.
int LMThreadCount();
void LMSetThreadCount(int n);

// Runs work(first, last) over [0, count) split into bands of bandRows rows
// (the last band may be shorter). Bands run on up to LMThreadCount() threads.
// onDone(rowsDone), when given, is called on the calling thread, with a
// non-decreasing count of finished rows, at least once at the end with
// count. An exception thrown by work is rethrown on the calling thread after
// all bands have stopped.
void LMParallelRows(int64_t count, int64_t bandRows,
                    const std::function<void(int64_t first, int64_t last)>& work,
                    const std::function<void(int64_t rowsDone)>& onDone = {});

// Convenience: a band size that gives each thread a few bands for count rows
// but never fewer than minRows rows per band. Depends only on count.
int64_t LMDefaultBandRows(int64_t count, int64_t minRows = 16);

// A band size for count rows of rowBytes bytes each: LMDefaultBandRows, but
// never less than minBytes of work a band, so that small pictures run on the
// calling thread instead of paying for threads. Depends only on its
// arguments.
int64_t LMBandRowsForBytes(int64_t count, int64_t rowBytes, int64_t minBytes = int64_t(1) << 18);
