// Runs quillon-batch's work: reads each input, applies the chain (or the
// raw operations), bakes the channel offsets and writes the result.
#pragma once

#include <iosfwd>
#include <string>

#include "batch_options.h"

class TLMBitmap;
class TLumoraProc;

// Applies the options' chain or operations to bitmap through proc. Throws
// ELMException (or std::exception) when an operation fails.
void ApplyBatchWork(const TBatchOptions& o, TLumoraProc& proc, TLMBitmap& bitmap);

// Processes every input; failures are reported on err, one line each,
// naming the file and the reason. Returns the process exit code: 0 when
// every file succeeded, 1 otherwise.
int RunBatch(const TBatchOptions& o, std::ostream& out, std::ostream& err);

// Where an input's result goes for -d DIR [--format EXT].
std::string BatchOutputName(const TBatchOptions& o, const std::string& input);
