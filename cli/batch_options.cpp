#include "batch_options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "imaging/proc/lmpreset.h"

namespace {

// A setting of the tool panel: a slider (field set) or a button (down set).
struct TSettingDef {
  std::string option;  // --NAME
  const TLMOpSlider* slider = nullptr;
  const TLMOpStep* button = nullptr;
};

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
  errno = 0;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

// Lines of items two spaces apart, each line indented by two and no longer
// than width where the items allow.
std::string Flow(const std::vector<std::string>& items, size_t width) {
  std::string out, line;
  for (const std::string& it : items) {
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
  std::vector<size_t> widths(columns, 0);
  for (size_t i = 0; i < items.size(); ++i)
    widths[i % columns] = std::max(widths[i % columns], items[i].size());
  std::string out;
  for (size_t i = 0; i < items.size(); ++i) {
    const bool last = i % columns == columns - 1 || i + 1 == items.size();
    out += (i % columns == 0 ? "  " : "") + items[i];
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
    if (!op.Bake) {
      for (const TLMOpSlider* sl : sliders)
        grid.push_back(std::string("--") + sl->Name + " " + Range(*sl));
      continue;
    }
    std::string line = "  ";
    bool oneRange = true;
    for (const TLMOpSlider* sl : sliders) {
      oneRange = oneRange && Range(*sl) == Range(*sliders[0]);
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
      call += params[i].Optional ? "[" + sep + params[i].Token + "]" : sep + params[i].Token;
    }
    calls.push_back(call);
  }
  return Flow(calls, 80);
}

}  // namespace

const char* BatchUsage() {
  static const std::string usage =
      "usage: quillon-batch [SETTINGS] [--op NAME:ARGS]... IN -o OUT\n"
      "       quillon-batch [SETTINGS] [--op NAME:ARGS]... IN... -d DIR [--format EXT]\n"
      "       quillon-batch --info IN...\n"
      "       quillon-batch --preset FILE IN -o OUT  (its settings, then its steps)\n"
      "settings (the tool panel's sliders, run as Apply runs them):\n" +
      SettingsHelp() + "operations (instead of the settings, in the order given):\n" +
      OperationsHelp() +
      "other options:\n"
      "  -o OUT  -d DIR  --format EXT  --quality 1..100  --threads N  --progress  --info\n"
      "  --time  (prints the seconds each input's processing took, on standard output)\n"
      "  --histogram  (prints each result's red, green, blue and luminance counts as one\n"
      "               line of JSON; without -o or -d nothing is written)\n"
      "  -h, --help  --version\n";
  return usage.c_str();
}

const char* BatchVersion() { return "quillon-batch " QUILLON_VERSION; }

bool ParseBatchOptions(const std::vector<std::string>& args, TBatchOptions& out,
                       std::string& error) {
  out = TBatchOptions{};
  auto value = [&](size_t& i, const std::string& opt, std::string& v) {
    if (i + 1 >= args.size()) {
      error = opt + " needs a value";
      return false;
    }
    v = args[++i];
    return true;
  };
  static const std::vector<TSettingDef> settings = Settings();
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    const TSettingDef* setting = nullptr;
    for (const auto& s : settings)
      if (a == s.option) setting = &s;
    if (setting && setting->slider) {
      const TLMOpSlider& sl = *setting->slider;
      long n;
      if (!value(i, a, v)) return false;
      if (!ParseInt(v, n) || n < sl.Min || n > sl.Max) {
        error = setting->option + " must be an integer in " + std::to_string(sl.Min) + ".." +
                std::to_string(sl.Max);
        return false;
      }
      out.chain.*(sl.Value) = static_cast<int>(n);
      out.chainGiven = true;
    } else if (setting) {
      out.chain.*(setting->button->Down) = true;
      out.chainGiven = true;
    } else if (a == "--op") {
      if (!value(i, a, v)) return false;
      TBatchOp op;
      if (!LMParseOpCall(v, op, error)) return false;
      out.ops.push_back(op);
      out.opsGiven = true;
    } else if (a == "--preset") {
      if (!value(i, a, out.preset)) return false;
    } else if (a == "--histogram") {
      out.histogram = true;
    } else if (a == "-o") {
      if (!value(i, a, out.output)) return false;
    } else if (a == "-d") {
      if (!value(i, a, out.outDir)) return false;
    } else if (a == "--format") {
      if (!value(i, a, out.format)) return false;
      if (!out.format.empty() && out.format[0] == '.') out.format.erase(0, 1);
    } else if (a == "--quality") {
      long n;
      if (!value(i, a, v)) return false;
      if (!ParseInt(v, n) || n < 1 || n > 100) {
        error = "--quality must be an integer in 1..100";
        return false;
      }
      out.quality = static_cast<int>(n);
    } else if (a == "--threads") {
      long n;
      if (!value(i, a, v)) return false;
      if (!ParseInt(v, n) || n < 1 || n > 1024) {
        error = "--threads must be an integer in 1..1024";
        return false;
      }
      out.threads = static_cast<int>(n);
    } else if (a == "--progress") {
      out.progress = true;
    } else if (a == "--info") {
      out.info = true;
    } else if (a == "--time") {
      out.time = true;
    } else if (a == "-h" || a == "--help") {
      out.help = true;
      return true;
    } else if (a == "--version") {
      out.version = true;
      return true;
    } else if (a.size() > 1 && a[0] == '-' && a != "-") {
      error = "unknown option " + a;
      return false;
    } else {
      out.inputs.push_back(a);
    }
  }
  if (out.inputs.empty()) {
    error = "no input file";
    return false;
  }
  if (out.info) return true;
  if (out.opsGiven && out.chainGiven) {
    error = "--op cannot be combined with the tool-panel settings";
    return false;
  }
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
  if (out.histogram && out.output.empty() && out.outDir.empty()) return true;
  if (out.output.empty() == out.outDir.empty()) {
    error = "give exactly one of -o OUT (one input) or -d DIR";
    return false;
  }
  if (!out.output.empty() && out.inputs.size() != 1) {
    error = "-o takes exactly one input; use -d DIR for several";
    return false;
  }
  if (!out.format.empty() && out.outDir.empty()) {
    error = "--format goes with -d DIR";
    return false;
  }
  return true;
}
