/*
 * Turns the text form of an operation call into a TLMOpCall and back. Parsing finds the
 * operation's table row and sorts the arguments, taken in parameter order, into numbers, one text
 * and one point list; writing walks the same parameter list to interleave them again. The row's
 * parameter order is what ties the two directions together.
 */
#include "imaging/proc/lmopscript.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// The whole string must be a number: "1.5x" leaves end at the x and fails. The finite check turns
// away "inf" and "nan", which strtod accepts.
bool ParseReal(const std::string& s, double& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

std::vector<std::string> Split(const std::string& s, char sep) {
  std::vector<std::string> parts;
  std::string cur;
  std::istringstream in(s);
  while (std::getline(in, cur, sep)) parts.push_back(cur);
  // getline yields no piece after a final separator, so "1,2," needs this to count as three
  // arguments.
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

std::string Number(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

bool LMParseOpCall(const std::string& script, TLMOpCall& call, std::string& error) {
  call = TLMOpCall{};
  // Only the first colon ends the name; those inside a point list stay in the arguments.
  auto colon = script.find(':');
  call.name = script.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : script.substr(colon + 1);
  call.op = LMFindOperation(call.name);
  if (!call.op || !call.op->Scripted) {
    error = "unknown operation \"" + call.name + "\"";
    return false;
  }
  const std::span<const TLMOpParam> params = call.op->ParamList();
  const size_t minArgs = call.op->RequiredParams(), maxArgs = params.size();
  std::vector<std::string> parts = rest.empty() ? std::vector<std::string>{} : Split(rest, ',');
  const size_t n = parts.size();
  if (n < minArgs || n > maxArgs) {
    std::string counts = std::to_string(minArgs);
    if (maxArgs != minArgs) counts.append("-").append(std::to_string(maxArgs));
    error = "operation " + call.name + " takes " + counts + " arguments";
    return false;
  }
  for (size_t i = 0; i < params.size(); ++i) {
    const TLMOpParam& p = params[i];
    if (LMIsTextParam(p.Kind) || p.Kind == lmpPoints) {
      std::string& into = p.Kind == lmpPoints ? call.points : call.text;
      into = i < n ? parts[i] : p.TextDefault;
      if (const char* why = LMCheckParamText(p.Kind, into)) {
        error = "operation " + call.name + ": " + why;
        return false;
      }
      continue;
    }
    // A number left out is not stored, so args may be shorter than the parameter list;
    // TLMOpCall::Args fills in the defaults.
    if (i >= n) continue;
    double v;
    if (!ParseReal(parts[i], v)) {
      error = "operation " + call.name + ": \"" + parts[i] + "\" is not a number";
      return false;
    }
    call.args.push_back(v);
  }
  return true;
}

std::string TLMOpCall::Script() const {
  std::string s = name;
  size_t next = 0;
  const std::span<const TLMOpParam> params = op ? op->ParamList() : std::span<const TLMOpParam>{};
  char sep = ':';
  for (const TLMOpParam& p : params) {
    std::string arg;
    if (p.Kind == lmpPoints)
      arg = points;
    else if (LMIsTextParam(p.Kind))
      arg = text;
    else if (next < args.size())
      arg = Number(args[next++]);
    else
      break;  // numbers left out at the end
    s.push_back(sep);
    s.append(arg);
    sep = ',';
  }
  return s;
}
