// Command line of quillon-batch: parsed and checked before any file is read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/proc/lmchain.h"
#include "imaging/proc/lmopscript.h"

// One raw operation of --op NAME:ARGS, run in the order given. The names,
// argument counts and kinds are the operation table's (lmoperations.h).
using TBatchOp = TLMOpCall;

struct TBatchOptions {
  TChainSettings chain;       // the tool-panel settings
  bool chainGiven = false;    // any SETTINGS option was given
  std::vector<TBatchOp> ops;  // --op list (replaces the chain when not empty)
  bool opsGiven = false;      // any --op was given
  // --preset FILE: its settings fill chain and its steps ops; the chain runs,
  // then the steps, as Apply does.
  std::string preset;
  std::vector<std::string> inputs;  // "-": standard input (with -o only)
  std::string filesFrom;            // --files-from FILE ("-": standard input)
  bool nulSeparated = false;        // -0, --null: the list is NUL-separated
  // --shard I/N (shardCount 0: not given); --shard-count N takes I from
  // JOB_COMPLETION_INDEX. Neither: SLURM_ARRAY_TASK_ID/_COUNT when set.
  int shardIndex = 0, shardCount = 0, shardCountOnly = 0;
  std::string manifest;  // --manifest FILE ("-": standard output)
  bool skipExisting = false;
  std::string output;          // -o ("-": standard output, --format required)
  std::string outDir;          // -d
  std::string outputTemplate;  // --output-template '{dir}/{stem}{suffix}.{ext}'
  std::string relativeTo;      // --relative-to ROOT: {dir} relative to it
  std::string format;          // --format EXT (with -d, --output-template or -o -)
  int quality = -1;            // --quality (every lossy writer), -1 = the writers' defaults
  bool lossless = false;       // --lossless: WebP and JPEG 2000 without loss
  bool toSRGB = false;         // --to-srgb: colours to sRGB right after reading
  bool strip = false;          // --strip: no profile, EXIF, XMP, IPTC or comments written
  int threads = 0;             // --threads: kernel threads per picture, 0 = chosen
  int jobs = 0;                // --jobs: pictures at once, 0 = chosen
  // --max-pixels: -1 the library's default, 0 no limit.
  int64_t maxPixels = -1;
  bool progress = false;
  bool info = false;
  bool json = false;             // --json: --info as one JSON object a line
  bool keepOrientation = false;  // --keep-orientation: stored pixels and tag kept
  bool time = false;  // print each input's processing time (reading and writing left out)
  // Print each result's histogram as JSON; without -o or -d nothing is written.
  bool histogram = false;
  bool help = false;
  bool version = false;  // --version: print BatchVersion() and stop
};

// Parses argv[1..] (GNU conventions: --name=value or --name value, --
// ends the options, options and inputs in any order). On failure returns
// false and sets error to a one-line message (the caller prints it with a
// pointer to --help).
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& out,
                       std::string& error);

// The line after a usage error.
inline constexpr const char* kBatchTryHelp = "Try 'quillon-batch --help' for more information.";

// The help text, written from the operation table.
const char* BatchUsage();
// "quillon-batch X.Y", the project's version.
const char* BatchVersion();
