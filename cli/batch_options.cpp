/*
 * Turns the command line into a TBatchOptions and builds the help text, taking the settings and
 * operations in both from the table LMOperations() returns. ParseBatchOptions has getopt_long
 * split the arguments, TakeOption checks and stores each value on its own, and CheckCombination
 * judges them together once all are read, so the order of options does not affect those rules. A
 * setting's index in Settings() links the steps: it forms the option's code and leads back to the
 * slider or button. Errors return as text for the caller to print.
 */
#include "batch_options.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <string_view>

#include "imaging/proc/lmpreset.h"

namespace {

// A setting of the tool panel: a slider (field set) or a button (down set).
struct TSettingDef {
  std::string option;  // --NAME
  const TLMOpSlider* slider = nullptr;
  const TLMOpStep* button = nullptr;
};

// Walks the table in order, the sliders of an operation before its buttons. The entries point into
// the table, which must outlive them, and their positions become option codes, so the list must
// not be reordered once LongOptions has used it.
std::vector<TSettingDef> Settings() {
  std::vector<TSettingDef> out;
  for (const TLMOperation& op : LMOperations()) {
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name) out.push_back({std::string("--") + p.Slider.Name, &p.Slider, nullptr});
    for (const TLMOpStep& st : op.StepList())
      if (st.Button) out.push_back({std::string("--") + st.Button, nullptr, &st});
  }
  return out;
}

bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  // strtol sets errno only on failure, so an old value would otherwise look like an overflow.
  errno = 0;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  // The whole text must be used up: "12x" stops at the x and fails. Leading spaces and a plus sign
  // are accepted, as strtol takes them.
  return errno == 0 && end && *end == '\0';
}

// Lines of items two spaces apart, each line indented by two and no longer
// than width where the items allow.
std::string Flow(const std::vector<std::string>& items, size_t width) {
  std::string out, line;
  for (const std::string& it : items) {
    // With a width of 80, a line of 70 characters still takes an item of 8 (70 + 2 + 8 = 80) but
    // not one of 9. An item too long for any line gets one to itself, since an empty line is never
    // broken.
    if (!line.empty() && line.size() + 2 + it.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += "  " + it;
  }
  if (!line.empty()) out += line + "\n";
  return out;
}

// Items in rows of `columns`, each column as wide as its widest item.
std::string Grid(const std::vector<std::string>& items, size_t columns) {
  // Two passes: the widths must be known for whole columns before the first row can be padded.
  // columns must not be 0, as it is a divisor.
  std::vector<size_t> widths(columns, 0);
  for (size_t i = 0; i < items.size(); ++i)
    widths[i % columns] = std::max(widths[i % columns], items[i].size());
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    // The last item ends its row even when the row is not full, so the text closes with a newline
    // and no row has trailing spaces.
    const bool last = i % columns == columns - 1 || i + 1 == items.size();
    out += (i % columns == 0 ? "  " : "") + items[i];
    // Pads to two past the widest item of the column: with a widest of 20, an item of 14 gets 8
    // spaces.
    out += last ? "\n" : std::string(widths[i % columns] + 2 - items[i].size(), ' ');
  }
  return out;
}

std::string Range(const TLMOpSlider& s) {
  return std::to_string(s.Min) + ".." + std::to_string(s.Max);
}

// The settings part of the help: the sliders of pixel operations in a grid;
// the sliders of each display-attribute operation on a line of their own
// (one range written once when they share it); then the buttons.
std::string SettingsHelp() {
  std::vector<std::string> grid, buttons;
  std::string attributes;
  for (const TLMOperation& op : LMOperations()) {
    std::vector<const TLMOpSlider*> sliders;
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name) sliders.push_back(&p.Slider);
    for (const TLMOpStep& st : op.StepList())
      if (st.Button) buttons.push_back(std::string("--") + st.Button);
    if (sliders.empty()) continue;
    // Sliders of operations that are not baked are only collected here; the grid is laid out at
    // the end, when every item is known.
    if (!op.Bake) {
      for (const TLMOpSlider* sl : sliders)
        grid.push_back(std::string("--") + sl->Name + " " + Range(*sl));
      continue;
    }
    std::string line = "  ";
    bool oneRange = true;
    for (const TLMOpSlider* sl : sliders) {
      oneRange = oneRange && Range(*sl) == Range(*sliders[0]);
      // Sliders that share a range are joined by slashes, and the range follows once after the
      // loop: "--a/--b/--c -100..100".
      line.append(sl == sliders[0] ? "--" : oneRange ? "/--" : " --").append(sl->Name);
      if (!oneRange) line.append(" ").append(Range(*sl));
    }
    if (oneRange) line.append(" ").append(Range(*sliders[0]));
    attributes.append(line).append(" (").append(op.About).append(", baked into the output)\n");
  }
  return Grid(grid, 3) + attributes + Flow(buttons, 80);
}

// The operations part: each scripted operation with its arguments.
std::string OperationsHelp() {
  std::vector<std::string> calls;
  for (const TLMOperation& op : LMOperations()) {
    if (!op.Scripted) continue;
    std::string call = op.Name;
    const std::span<const TLMOpParam> params = op.ParamList();
    for (size_t i = 0; i < params.size(); ++i) {
      const std::string sep = i == 0 ? ":" : ",";
      // The separator goes inside the brackets, because it is left out together with the argument:
      // a required A and an optional B read "name:A[,B]".
      call += params[i].Optional ? "[" + sep + params[i].Token + "]" : sep + params[i].Token;
    }
    calls.push_back(call);
  }
  return Flow(calls, 80);
}

}  // namespace

const char* BatchUsage() {
  // Built on the first call and kept for the life of the program, so the returned pointer stays
  // valid.
  static const std::string usage =
      "usage: quillon-batch [SETTINGS] [--op NAME:ARGS]... IN -o OUT\n"
      "       quillon-batch [SETTINGS] [--op NAME:ARGS]... IN... -d DIR [--format EXT]\n"
      "       quillon-batch [SETTINGS] --files-from LIST --output-template TEMPLATE\n"
      "       quillon-batch --info [--json] IN...\n"
      "       quillon-batch --preset FILE IN -o OUT  (its settings, then its steps)\n"
      "settings (the tool panel's sliders, run as Apply runs them):\n" +
      SettingsHelp() + "operations (instead of the settings, in the order given):\n" +
      OperationsHelp() +
      "inputs and outputs (IN and OUT may be -: standard input, standard output):\n"
      "  -o OUT  (one input; -o - needs --format)  -d DIR  (made with its parents)\n"
      "  --format EXT  (with -d, --output-template or -o -; an extension no writer\n"
      "      knows is refused)\n"
      "  --output-template TEMPLATE  (e.g. '{dir}/{stem}{suffix}.{ext}': the input's\n"
      "      folder, its name without extension and its extension with the dot, the\n"
      "      output's format; {name}: the whole file name)\n"
      "  --relative-to ROOT  ({dir} relative to ROOT, to mirror a tree of inputs)\n"
      "  --files-from LIST  (one input a line; - reads standard input)\n"
      "  -0, --null  (the list is NUL-separated)\n"
      "  --shard I/N  (every N-th input of the sorted list, from the I-th; without\n"
      "      it, SLURM_ARRAY_TASK_ID and SLURM_ARRAY_TASK_COUNT when set)\n"
      "  --shard-count N  (N shards, the index from JOB_COMPLETION_INDEX)\n"
      "  --skip-existing  (outputs that exist are left alone; two inputs that would\n"
      "      write the same output are always refused before any work)\n"
      "  --manifest FILE  (one JSON line per input: input, output, status, error,\n"
      "      seconds, bytes, sha256; - for standard output)\n"
      "other options:\n"
      "  --quality 1..100  (JPEG, WebP, JPEG 2000, HEIF/AVIF, JPEG XL, TIFF's JPEG)\n"
      "  --progress\n"
      "  --lossless  (WebP, JPEG 2000 and JPEG XL without loss; --quality is then not\n"
      "      used for them)\n"
      "  --to-srgb  (right after reading, before any operation: a picture with an embedded\n"
      "      profile is converted to sRGB and gets the sRGB profile; one without is sRGB)\n"
      "  --strip  (writes no colour profile, EXIF, XMP, IPTC or comments)\n"
      "  -j, --jobs N  (pictures processed at once; default from the cores and the\n"
      "      pictures' sizes; the output does not depend on it)\n"
      "  --threads N  (kernel threads per picture; default: the cores left by the jobs)\n"
      "  --info  (reads the headers only: size, depth, resolution, orientation, colour\n"
      "      profile, camera, date)  --json  (with --info: one JSON object a file)\n"
      "  --keep-orientation  (the pixels as stored and their orientation tag; without\n"
      "      it pictures are turned upright and written with orientation 1)\n"
      "  --time  (prints the seconds each input's processing took, on standard output)\n"
      "  --max-pixels N  (refuses pictures of more pixels; default 1000000000, 0: no limit)\n"
      "  --histogram  (prints each result's red, green, blue and luminance counts as one\n"
      "               line of JSON; without -o or -d nothing is written)\n"
      "  -h, --help  --version\n"
      "exit status: 0 every input done, 1 some input failed, 2 bad usage\n";
  return usage.c_str();
}

// The two literals are joined at compile time, so the macro must expand to a string literal, not a
// number.
const char* BatchVersion() { return "quillon-batch " QUILLON_VERSION; }

namespace {

// Options that are not settings; codes above every character.
enum : int {
  kOp = 256,
  kPreset,
  kHistogram,
  kFormat,
  kQuality,
  kLossless,
  kToSRGB,
  kStrip,
  kThreads,
  kJobs,
  kMaxPixels,
  kProgress,
  kInfo,
  kJson,
  kKeepOrientation,
  kTime,
  kHelp,
  kVersion,
  kFilesFrom,
  kNull,
  kShard,
  kShardCount,
  kManifest,
  kSkipExisting,
  kOutputTemplate,
  kRelativeTo,
  // TakeOption treats every code from here up as a setting before it looks at the others, so the
  // fixed codes must stay below this value.
  kSetting = 1000  // + index into Settings()
};

// The null third field makes getopt_long return the fourth as its result instead of storing it.
const option kOptions[] = {
    {"op", required_argument, nullptr, kOp},
    {"preset", required_argument, nullptr, kPreset},
    {"histogram", no_argument, nullptr, kHistogram},
    {"format", required_argument, nullptr, kFormat},
    {"quality", required_argument, nullptr, kQuality},
    {"lossless", no_argument, nullptr, kLossless},
    {"to-srgb", no_argument, nullptr, kToSRGB},
    {"strip", no_argument, nullptr, kStrip},
    {"threads", required_argument, nullptr, kThreads},
    {"jobs", required_argument, nullptr, kJobs},
    {"max-pixels", required_argument, nullptr, kMaxPixels},
    {"progress", no_argument, nullptr, kProgress},
    {"info", no_argument, nullptr, kInfo},
    {"json", no_argument, nullptr, kJson},
    {"keep-orientation", no_argument, nullptr, kKeepOrientation},
    {"time", no_argument, nullptr, kTime},
    {"help", no_argument, nullptr, kHelp},
    {"version", no_argument, nullptr, kVersion},
    {"files-from", required_argument, nullptr, kFilesFrom},
    {"null", no_argument, nullptr, kNull},
    {"shard", required_argument, nullptr, kShard},
    {"shard-count", required_argument, nullptr, kShardCount},
    {"manifest", required_argument, nullptr, kManifest},
    {"skip-existing", no_argument, nullptr, kSkipExisting},
    {"output-template", required_argument, nullptr, kOutputTemplate},
    {"relative-to", required_argument, nullptr, kRelativeTo},
};

// The long options getopt_long reads: the fixed ones, then one per setting.
std::vector<option> LongOptions(const std::vector<TSettingDef>& settings) {
  std::vector<option> out(std::begin(kOptions), std::end(kOptions));
  // The names point into the strings of settings, past the two dashes, so that vector must stay
  // alive and unchanged as long as the result is used.
  for (size_t i = 0; i < settings.size(); ++i)
    out.push_back({settings[i].option.c_str() + 2,
                   settings[i].slider ? required_argument : no_argument, nullptr,
                   kSetting + static_cast<int>(i)});
  // getopt_long finds the end of the table by this all-zero entry, and BadOption stops at it too.
  out.push_back({nullptr, 0, nullptr, 0});
  return out;
}

// What went wrong with the argument getopt_long stopped at: "--name=value"
// or "--name", "-x" or a bundle of short options.
std::string BadOption(const std::string& arg, int optoptChar, const std::vector<option>& longs,
                      bool missingValue) {
  if (arg.rfind("--", 0) == 0) {
    // For "--blur=5" the sign is at 6, so 4 characters are taken: "blur". Without a sign, npos
    // less 2 is still far beyond the end and substr takes the rest.
    const std::string name = arg.substr(2, arg.find('=') - 2);
    std::vector<std::string> matches;
    for (const option& o : longs) {
      if (!o.name) break;
      // An exact name means the option is known and only its value is at fault, so this comes
      // before any talk of abbreviations.
      if (name == o.name) {
        if (missingValue) return "--" + name + " needs a value";
        return "--" + name + (o.has_arg == no_argument ? " takes no value" : " needs a value");
      }
      // getopt_long accepts a shortened name when it fits one option; the fits are gathered to
      // explain a refusal. "--pr" fits at least --preset and --progress.
      if (std::string_view(o.name).starts_with(name)) matches.push_back(std::string("--") + o.name);
    }
    if (matches.size() > 1) {
      std::string list;
      for (const std::string& m : matches) list += (list.empty() ? "" : ", ") + m;
      return "ambiguous option --" + name + " (" + list + ")";
    }
    return "unknown option --" + name;
  }
  // optopt can be 0, which would put a NUL character in the message.
  const std::string opt = std::string("-") + static_cast<char>(optoptChar ? optoptChar : '?');
  return missingValue ? opt + " needs a value" : "unknown option " + opt;
}

bool ParseRange(const std::string& v, long lo, long hi, long& n) {
  // n may be overwritten even when the result is false, so callers use it only after true.
  return ParseInt(v, n) && n >= lo && n <= hi;
}

// "I/N" with 0 <= I < N.
bool ParseShard(const std::string& v, int& index, int& count) {
  // "2/8" gives index 2 and count 8; "8/8" fails because indexes start at 0. Both outputs are
  // written only after every check, and the upper limit on N keeps the casts to int within range.
  const size_t slash = v.find('/');
  long i, n;
  if (slash == std::string::npos || !ParseInt(v.substr(0, slash), i) ||
      !ParseInt(v.substr(slash + 1), n) || n < 1 || n > 1000000 || i < 0 || i >= n)
    return false;
  index = static_cast<int>(i);
  count = static_cast<int>(n);
  return true;
}

// One option getopt_long returned, with its value; false and error when the
// value is bad. done: --help or --version, which end the parsing.
bool TakeOption(int code, const std::string& v, const std::vector<TSettingDef>& settings,
                TBatchOptions& out, std::string& error, bool& done) {
  long n;
  // Taking the base off the code gives back the index LongOptions added, so settings must be the
  // same list that built the options.
  if (code >= kSetting) {
    const TSettingDef& setting = settings[static_cast<size_t>(code - kSetting)];
    if (setting.button) {
      // The table holds pointers to members of the settings structure, so one line serves every
      // button, and the slider branch below works the same way. A slider given twice keeps its
      // last value.
      out.chain.*(setting.button->Down) = true;
    } else {
      const TLMOpSlider& sl = *setting.slider;
      if (!ParseRange(v, sl.Min, sl.Max, n)) {
        error = setting.option + " must be an integer in " + Range(sl);
        return false;
      }
      out.chain.*(sl.Value) = static_cast<int>(n);
    }
    // Set for any setting, even one given a value that changes nothing, so that CheckCombination
    // can refuse mixing settings with --op or --preset.
    out.chainGiven = true;
    return true;
  }
  switch (code) {
    case kOp: {
      TBatchOp op;
      if (!LMParseOpCall(v, op, error)) return false;
      // Repeated --op options add up in the order given, unlike most options here, where the last
      // value replaces the earlier one.
      out.ops.push_back(op);
      out.opsGiven = true;
      return true;
    }
    case kPreset: out.preset = v; return true;
    case kHistogram: out.histogram = true; return true;
    case 'o': out.output = v; return true;
    case 'd': out.outDir = v; return true;
    case kFormat:
      out.format = v;
      // Lets ".png" and "png" mean the same; only one leading dot is dropped.
      if (!out.format.empty() && out.format[0] == '.') out.format.erase(0, 1);
      return true;
    case kQuality:
      if (!ParseRange(v, 1, 100, n)) {
        error = "--quality must be an integer in 1..100";
        return false;
      }
      out.quality = static_cast<int>(n);
      return true;
    case kLossless: out.lossless = true; return true;
    case kToSRGB: out.toSRGB = true; return true;
    case kStrip: out.strip = true; return true;
    // These three share a range and a check; the code then picks the message and the field, and -j
    // is reported under its long name.
    case kThreads:
    case kJobs:
    case 'j':
      if (!ParseRange(v, 1, 1024, n)) {
        error = std::string(code == kThreads ? "--threads" : "--jobs") +
                " must be an integer in 1..1024";
        return false;
      }
      (code == kThreads ? out.threads : out.jobs) = static_cast<int>(n);
      return true;
    case kMaxPixels: {
      errno = 0;
      char* end = nullptr;
      // Parsed apart from ParseRange because a long has only 32 bits on some platforms, while this
      // count may need more. Here 0 is a valid value.
      const long long m = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || errno != 0 || !end || *end != '\0' || m < 0) {
        error = "--max-pixels must be a whole number of pixels (0: no limit)";
        return false;
      }
      out.maxPixels = m;
      return true;
    }
    case kProgress: out.progress = true; return true;
    case kInfo: out.info = true; return true;
    case kJson: out.json = true; return true;
    case kKeepOrientation: out.keepOrientation = true; return true;
    case kTime: out.time = true; return true;
    case 'h':
    case kHelp: out.help = done = true; return true;
    case kVersion: out.version = done = true; return true;
    case kFilesFrom: out.filesFrom = v; return true;
    case '0':
    case kNull: out.nulSeparated = true; return true;
    case kShard:
      // ParseShard writes the two fields only on success, so a bad value leaves them as they were.
      if (!ParseShard(v, out.shardIndex, out.shardCount)) {
        error = "--shard must be I/N with 0 <= I < N";
        return false;
      }
      return true;
    case kShardCount:
      if (!ParseRange(v, 1, 1000000, n)) {
        error = "--shard-count must be a positive integer";
        return false;
      }
      // Kept apart from the count --shard sets, which lets CheckCombination see when both were
      // given.
      out.shardCountOnly = static_cast<int>(n);
      return true;
    case kManifest: out.manifest = v; return true;
    case kSkipExisting: out.skipExisting = true; return true;
    case kOutputTemplate: out.outputTemplate = v; return true;
    case kRelativeTo: out.relativeTo = v; return true;
  }
  // Reached only by a code that has no case above, such as a new entry in kOptions without its own
  // case.
  error = "unknown option";
  return false;
}

// How the options go together, once all are read.
bool CheckCombination(TBatchOptions& out, std::string& error) {
  if (out.inputs.empty() && out.filesFrom.empty()) {
    error = "no input file";
    return false;
  }
  // A "-" among the inputs and a list read from "-" draw on the same stream, so they are counted
  // together.
  const auto stdinUses =
      std::count(out.inputs.begin(), out.inputs.end(), "-") + (out.filesFrom == "-" ? 1 : 0);
  if (stdinUses > 1) {
    error = "standard input (-) can be read only once";
    return false;
  }
  if (out.nulSeparated && out.filesFrom.empty()) {
    error = "-0 goes with --files-from";
    return false;
  }
  if (out.json && !out.info) {
    error = "--json goes with --info";
    return false;
  }
  // --info ends the checks here: the rules below concern processing and output targets and are not
  // applied to it.
  if (out.info) return true;
  if (out.opsGiven && out.chainGiven) {
    error = "--op cannot be combined with the tool-panel settings";
    return false;
  }
  // Comes after the --op and settings flags are final, because the preset overwrites both chain
  // and ops, and may fill the two at once, which the options themselves cannot. The file is read
  // here, so a bad preset fails the parsing before any picture is opened.
  if (!out.preset.empty()) {
    if (out.opsGiven || out.chainGiven) {
      error = "--preset cannot be combined with --op or the tool-panel settings";
      return false;
    }
    TLMPreset preset;
    if (!LMLoadPreset(out.preset, preset, error)) return false;
    out.chain = preset.Settings;
    out.ops = preset.Steps;
  }
  // Each test counts as 0 or 1, so the sum tells none, one or several targets apart.
  const int targets = !out.output.empty() + !out.outDir.empty() + !out.outputTemplate.empty();
  // A histogram needs no target; with none given the remaining rules are skipped, so such a run
  // may also read its picture from standard input.
  if (out.histogram && targets == 0) return true;
  if (targets != 1) {
    error = "give exactly one of -o OUT (one input), -d DIR or --output-template TEMPLATE";
    return false;
  }
  // A list from --files-from is refused even if it would hold one name, since its length is not
  // known here.
  if (!out.output.empty() && (out.inputs.size() != 1 || !out.filesFrom.empty())) {
    error = "-o takes exactly one input; use -d DIR for several";
    return false;
  }
  const bool toStdout = out.output == "-";
  if (toStdout && out.format.empty()) {
    error = "-o - (standard output) needs --format EXT";
    return false;
  }
  if (!out.format.empty() && !out.output.empty() && !toStdout) {
    error =
        "--format goes with -d DIR, --output-template or -o - (the name's extension is the "
        "format)";
    return false;
  }
  // Standard output carries the encoded picture here, and text mixed into it would damage the
  // file.
  if (toStdout && (out.manifest == "-" || out.time || out.histogram)) {
    error =
        "-o - writes the picture on standard output: --manifest -, --time and --histogram "
        "cannot write there too";
    return false;
  }
  if (!out.relativeTo.empty() && out.outputTemplate.empty()) {
    error = "--relative-to goes with --output-template";
    return false;
  }
  // -d and --output-template build each output's name from its input's name, which a stream does
  // not have.
  if (out.output.empty() &&
      std::find(out.inputs.begin(), out.inputs.end(), "-") != out.inputs.end()) {
    error = "standard input (-) goes with -o OUT: it has no name to make one from";
    return false;
  }
  // A given --shard or --shard-count sets its count to at least 1, so two positive counts mean
  // both were used.
  if (out.shardCount > 0 && out.shardCountOnly > 0) {
    error = "give --shard I/N or --shard-count N, not both";
    return false;
  }
  return true;
}

}  // namespace

bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& out,
                       std::string& error) {
  // Starts from the defaults, so nothing from an earlier call survives. getopt_long also works
  // through globals, so two threads must not be in this function at once.
  out = TBatchOptions{};
  // Both lists are built once and kept, and this one must come first: the next holds pointers into
  // its strings.
  static const std::vector<TSettingDef> settings = Settings();
  static const std::vector<option> longs = LongOptions(settings);
  // getopt_long permutes its argv: it gets a copy.
  std::vector<std::string> storage;
  storage.reserve(args.size() + 1);
  // getopt_long skips the first element as the program's name; without it the first real argument
  // would be lost.
  storage.emplace_back("quillon-batch");
  storage.insert(storage.end(), args.begin(), args.end());
  std::vector<char*> argv;
  // These pointers lead into storage, which must not grow or change from here on.
  for (std::string& a : storage) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int argc = static_cast<int>(storage.size());
  // The parser keeps its place in globals; 0 starts it afresh (glibc).
  optind = 0;
  // Silences getopt_long's own messages on standard error; BadOption words them instead.
  opterr = 0;
  for (;;) {
    // "-": inputs come back in their place (code 1), so options may follow
    // them even with POSIXLY_CORRECT set; ":": a missing value is told
    // apart from an unknown option.
    const int code = getopt_long(argc, argv.data(), "-:o:d:hj:0", longs.data(), nullptr);
    if (code == -1) break;
    if (code == 1) {
      out.inputs.emplace_back(optarg);
      continue;
    }
    if (code == '?' || code == ':') {
      error = BadOption(argv[optind - 1], optopt, longs, code == ':');
      return false;
    }
    bool done = false;
    if (!TakeOption(code, optarg ? optarg : "", settings, out, error, done)) return false;
    // --help and --version return before CheckCombination, so they work without any input, and
    // arguments after them are not read.
    if (done) return true;
  }
  // What is left follows a "--", which ends the options, so a file whose name begins with a dash
  // can be given there.
  for (int i = optind; i < argc; ++i) out.inputs.emplace_back(argv[i]);
  return CheckCombination(out, error);
}
