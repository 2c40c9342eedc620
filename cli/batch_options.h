// Command line of quillon-batch: parsed and checked before any file is read.
#pragma once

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
  std::vector<std::string> inputs;
  std::string output;  // -o
  std::string outDir;  // -d
  std::string format;  // --format EXT (with -d)
  int quality = -1;    // --quality, -1 = the writer's default
  int threads = 0;     // --threads, 0 = all cores
  bool progress = false;
  bool info = false;
  bool time = false;  // print each input's processing time (reading and writing left out)
  // Print each result's histogram as JSON; without -o or -d nothing is written.
  bool histogram = false;
  bool help = false;
  bool version = false;  // --version: print BatchVersion() and stop
};

// Parses argv[1..]. On failure returns false and sets error to a one-line
// message (the caller prints the usage after it).
bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& out,
                       std::string& error);

// The help text, written from the operation table.
const char* BatchUsage();
// "quillon-batch X.Y", the project's version.
const char* BatchVersion();
