// Runs quillon-batch's work: reads each input, applies the chain (or the
// raw operations), bakes the channel offsets and writes the result.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

#include "batch_options.h"
#include "batch_plan.h"

class TLMBitmap;
class TLumoraProc;
class TIOParams;

// --quality and --lossless into a writer's parameters.
void LMApplyWriteQuality(TIOParams& p, int quality, bool lossless);
// Everything the options ask of a writer: the quality, --lossless and
// --strip, for every way a batch writes.
void ApplyBatchWriteOptions(const TBatchOptions& o, TIOParams& p);

// Applies the options' chain or operations to bitmap through proc. Throws
// ELMException (or std::exception) when an operation fails.
void ApplyBatchWork(const TBatchOptions& o, TLumoraProc& proc, TLMBitmap& bitmap);

// Plans the work (PlanBatch, with the process's environment) and processes
// every input; failures are reported on err, one line each, naming the file
// and the reason. Returns the process exit code: 0 when every file
// succeeded, 1 otherwise, 2 when the plan is refused (nothing is written).
int RunBatch(const TBatchOptions& o, std::ostream& out, std::ostream& err);
// The same for a plan made already. Several inputs run at once (--jobs);
// what they print, and the manifest lines, come in the inputs' order.
// Pictures written to standard output (-o -) go to out.
int RunBatchItems(const TBatchOptions& o, const std::vector<TBatchItem>& items, std::ostream& out,
                  std::ostream& err);

// How many inputs run at once and how many kernel threads a picture may
// use: --jobs and --threads when given; otherwise every core, fewer when
// pictures of pictureBytes (decoded) would fill more than half of
// memoryBytes, never more than the files; threads then cores - jobs + 1
// (the kernels' pool of helpers is shared, so no more threads run than
// there are cores). The output does not depend on either.
struct TBatchParallelism {
  int jobs = 1, threads = 1;
};
TBatchParallelism ChooseBatchParallelism(const TBatchOptions& o, size_t files, int cores,
                                         uint64_t pictureBytes, uint64_t memoryBytes);

// Where an input's result goes for -d DIR [--format EXT].
std::string BatchOutputName(const TBatchOptions& o, const std::string& input);
