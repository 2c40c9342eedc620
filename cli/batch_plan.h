// quillon-batch's list of work, made before any picture is read: the inputs
// (named, or from --files-from), the shard of them this process takes, and
// where each one's result goes. Anything wrong here is a usage error (exit
// 2) and nothing has been written.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch_options.h"

struct TBatchItem {
  std::string input;   // "-": standard input
  std::string output;  // "" with --info or --histogram alone; "-": standard output
};

// Reads an environment variable (nullptr: not set); tests pass their own.
using TBatchEnv = std::function<const char*(const char*)>;

// The items in the order they are processed: the inputs as given (with
// --files-from, the list's), or with a shard every N-th of their sorted
// list from the I-th. false and a one-line message for a list that cannot
// be read, a shard from an environment that makes no sense, an output
// format no writer knows, an input outside --relative-to's ROOT or two
// inputs that would write the same output (both named).
bool PlanBatch(const TBatchOptions& o, const TBatchEnv& env, std::vector<TBatchItem>& items,
               std::string& error);

// Where an input's result goes for -d DIR [--format EXT] or
// --output-template [--relative-to ROOT]; -o's name otherwise. false and
// why when the template cannot be filled.
bool BatchTarget(const TBatchOptions& o, const std::string& input, std::string& output,
                 std::string& error);
