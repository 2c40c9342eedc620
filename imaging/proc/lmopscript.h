// One operation call written as a script: "NAME:ARG,ARG,...", as
// quillon-batch --op takes it and as presets list their steps. Names,
// argument counts and kinds are the operation table's (lmoperations.h).
#pragma once

#include <string>
#include <vector>

#include "imaging/proc/lmoperations.h"

struct TLMOpCall {
  std::string name;                  // bcs, sharpen, blur, ..., crop, levels, curves
  std::vector<double> args;          // numeric arguments
  std::string text;                  // the text argument: channel letters, filter, axis
  std::string points;                // the point list (curves)
  const TLMOperation* op = nullptr;  // its row in the table
  TLMOpArgs Args() const { return op->Args(args, text, points); }
  // The call written back as a script that parses to the same call
  // (numbers in their shortest exact form).
  std::string Script() const;
};

// Parses "NAME" or "NAME:ARGS"; false and a one-line reason for a name the
// table does not offer to scripts, a wrong argument count or a bad argument.
bool LMParseOpCall(const std::string& script, TLMOpCall& call, std::string& error);
