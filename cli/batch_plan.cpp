/*
 * Turns parsed options into the ordered list of input and output pairs, or one error message,
 * without creating or changing a file. PlanBatch drives it: it gathers the inputs, cuts them down
 * to this process's shard, then asks BatchTarget for each output name and checks that name.
 * Sharding comes before the -o count check and the search for clashing outputs, so both see only
 * this process's share. The helpers share no state; each returns false with error filled in, or a
 * plain false where the caller words the message.
 */
#include "batch_plan.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>

#include "imaging/io/lmformats.h"

namespace fs = std::filesystem;

namespace {

// Appends to out, so inputs named on the command line stay ahead of the listed ones.
bool ReadList(const TBatchOptions& o, std::vector<std::string>& out, std::string& error) {
  std::string text;
  if (o.filesFrom == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), {});
  } else {
    std::ifstream f(o.filesFrom, std::ios::binary);
    if (!f) {
      error = o.filesFrom + ": cannot read the list of inputs: " + std::strerror(errno);
      return false;
    }
    text.assign(std::istreambuf_iterator<char>(f), {});
  }
  const char sep = o.nulSeparated ? '\0' : '\n';
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(sep, start);
    // The last entry needs no separator: end becomes the text's size and start then passes it,
    // ending the loop.
    if (end == std::string::npos) end = text.size();
    std::string path = text.substr(start, end - start);
    // Lists with CRLF line ends leave a '\r' on each path; in a NUL-separated list it belongs to
    // the name and stays.
    if (!o.nulSeparated && !path.empty() && path.back() == '\r') path.pop_back();
    if (!path.empty()) out.push_back(std::move(path));  // blank lines are no inputs
    start = end + 1;
  }
  return true;
}

// Accepts a whole decimal number only: "12x" or an overflowing value gives false. Unset or empty
// returns before v is written, so the caller's default survives. Negative numbers pass, which
// leaves range checks to the caller.
bool EnvInt(const TBatchEnv& env, const char* name, long& v) {
  const char* s = env(name);
  if (!s || !*s) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtol(s, &end, 10);
  return errno == 0 && *end == '\0';
}

// The shard as index and count (count 0: every input); false for a bad
// environment.
bool Shard(const TBatchOptions& o, const TBatchEnv& env, long& index, long& count,
           std::string& error) {
  index = o.shardIndex;
  count = o.shardCount;
  if (count > 0) return true;
  if (o.shardCountOnly > 0) {
    count = o.shardCountOnly;
    if (!EnvInt(env, "JOB_COMPLETION_INDEX", index) || index < 0 || index >= count) {
      error = "--shard-count " + std::to_string(count) + " needs JOB_COMPLETION_INDEX in 0.." +
              std::to_string(count - 1);
      return false;
    }
    return true;
  }
  // A single picture (-o) is never sharded away.
  if (!o.output.empty() || !env("SLURM_ARRAY_TASK_ID")) return true;
  long id, n, min = 0;
  if (!EnvInt(env, "SLURM_ARRAY_TASK_ID", id) || !EnvInt(env, "SLURM_ARRAY_TASK_COUNT", n) ||
      n < 1) {
    error = "SLURM_ARRAY_TASK_ID needs SLURM_ARRAY_TASK_COUNT (or give --shard I/N)";
    return false;
  }
  // The result is ignored because an unset minimum leaves min at 0, right for arrays numbered from
  // 0.
  EnvInt(env, "SLURM_ARRAY_TASK_MIN", min);  // arrays numbered from 1 (--array=1-16)
  index = id - min;
  count = n;
  // With --array=1-16, task 16 gives index 15 of 16. A stepped array 0,5,10 has a count of 3, so
  // task 5 is refused here instead of taking a wrong share.
  if (index < 0 || index >= count) {
    error = "SLURM_ARRAY_TASK_ID " + std::to_string(id) + " is outside the array of " +
            std::to_string(n) + " tasks (give --shard I/N)";
    return false;
  }
  return true;
}

bool Writable(const std::string& name) {
  const TIOFileType type = LMSaveTypeFromName(name);
  return type != ioUnknown && LMIsWritable(type);
}

// The input's folder for {dir}: relative to ROOT when given.
bool TemplateDir(const TBatchOptions& o, const fs::path& in, std::string& dir, std::string& error) {
  fs::path parent = in.parent_path();
  if (o.relativeTo.empty()) {
    dir = parent.empty() ? "." : parent.string();
    return true;
  }
  std::error_code ec;
  const fs::path root = fs::absolute(o.relativeTo, ec).lexically_normal();
  const fs::path full = fs::absolute(parent.empty() ? "." : parent, ec).lexically_normal();
  const fs::path rel = full.lexically_relative(root);
  // The comparison is on path text, without resolving symbolic links. For ROOT /a/b, an input in
  // /a/c gives "../c" and is refused, while one directly in ROOT gives ".". The empty test must
  // come before begin() is dereferenced.
  if (ec || rel.empty() || *rel.begin() == "..") {
    error = in.string() + " is not under --relative-to " + o.relativeTo;
    return false;
  }
  dir = rel.string();
  return true;
}

}  // namespace

bool BatchTarget(const TBatchOptions& o, const std::string& input, std::string& output,
                 std::string& error) {
  if (!o.output.empty()) {
    output = o.output;
    return true;
  }
  const fs::path in(input);
  if (!o.outDir.empty()) {
    // Only the file name is kept, so a/x.png and b/x.png get the same target under -d; PlanBatch
    // catches that clash.
    fs::path p = in.filename();
    if (!o.format.empty()) p.replace_extension("." + o.format);
    output = (fs::path(o.outDir) / p).string();
    return true;
  }
  if (o.outputTemplate.empty()) {
    output.clear();
    return true;
  }
  std::string dir;
  if (!TemplateDir(o, in, dir, error)) return false;
  const std::string suffix = in.extension().string();
  // {suffix} keeps its dot and {ext} has none: a/b.png with --format webp turns
  // {dir}/{stem}{suffix}.{ext} into a/b.png.webp.
  const std::string ext = o.format.empty() ? (suffix.empty() ? "" : suffix.substr(1)) : o.format;
  const std::map<std::string, std::string> fields = {{"dir", dir},
                                                     {"name", in.filename().string()},
                                                     {"stem", in.stem().string()},
                                                     {"suffix", suffix},
                                                     {"ext", ext}};
  output.clear();
  const std::string& t = o.outputTemplate;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '{') {
      output.push_back(t[i]);
      continue;
    }
    const size_t close = t.find('}', i);
    const auto field =
        close == std::string::npos ? fields.end() : fields.find(t.substr(i + 1, close - i - 1));
    if (field == fields.end()) {
      error = "--output-template: unknown field in \"" + t +
              "\" (fields: {dir} {name} {stem} {suffix} {ext})";
      return false;
    }
    output += field->second;
    // Continues after the brace, so braces inside a substituted file name are never expanded
    // again.
    i = close;
  }
  output = fs::path(output).lexically_normal().string();
  return true;
}

// On failure items may already hold the entries planned so far, so the return value must be
// checked first.
bool PlanBatch(const TBatchOptions& o, const TBatchEnv& env, std::vector<TBatchItem>& items,
               std::string& error) {
  items.clear();
  std::vector<std::string> inputs = o.inputs;
  if (!o.filesFrom.empty() && !ReadList(o, inputs, error)) return false;
  long index = 0, count = 0;
  if (!Shard(o, env, index, count, error)) return false;
  if (count > 0) {
    // Each task sorts on its own, so the shares are disjoint and complete only if all tasks get
    // the same inputs. With index 1 of 3, inputs a to g give b and e; an index past the end gives
    // an empty list.
    std::sort(inputs.begin(), inputs.end());
    std::vector<std::string> mine;
    for (size_t i = static_cast<size_t>(index); i < inputs.size(); i += static_cast<size_t>(count))
      mine.push_back(inputs[i]);
    inputs.swap(mine);
  }
  if (!o.output.empty() && inputs.size() != 1) {
    error = "-o takes exactly one input; use -d DIR for several";
    return false;
  }
  const bool writes =
      !o.info && (!o.output.empty() || !o.outDir.empty() || !o.outputTemplate.empty());
  if (writes && !o.format.empty() && !Writable("x." + o.format)) {
    error = "--format " + o.format + ": no writer for that format";
    return false;
  }
  // Outputs by their normal absolute form: two inputs for one are refused.
  std::map<std::string, std::string> seen;
  for (const std::string& in : inputs) {
    TBatchItem item{in, ""};
    if (writes) {
      if (!BatchTarget(o, in, item.output, error)) return false;
      if (item.output != "-" && o.format.empty() && !Writable(item.output)) {
        error = item.output + ": no writer for the extension \"" +
                fs::path(item.output).extension().string() + "\" (give --format EXT)";
        return false;
      }
      std::error_code ec;
      // Normalising makes out/a.jpg and ./out/a.jpg one key. The same input listed twice is
      // refused here too when results are written.
      const std::string key = fs::absolute(item.output, ec).lexically_normal().string();
      const auto [at, fresh] = seen.emplace(key, in);
      if (!fresh) {
        error = at->second + " and " + in + " would both write " + item.output;
        return false;
      }
    }
    items.push_back(std::move(item));
  }
  return true;
}
