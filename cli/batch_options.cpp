#include "batch_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

namespace {

// A tool-panel setting: option name, slider range, where it goes.
struct TSettingDef {
  const char* name;
  int lo, hi;
  int TChainSettings::*field;
};

const TSettingDef kSettings[] = {
    {"--brightness", -255, 255, &TChainSettings::iBrightness},
    {"--contrast", -100, 100, &TChainSettings::iContrast},
    {"--saturation", 0, 512, &TChainSettings::iSaturation},
    {"--sharpen", -100, 100, &TChainSettings::iSharpen},
    {"--blur", -100, 100, &TChainSettings::iBlur},
    {"--temperature", 900, 40000, &TChainSettings::iTemperature},
    {"--tint", -180, 180, &TChainSettings::iTint},
    {"--gamma", -10, 10, &TChainSettings::iGamma},
    {"--red", -255, 255, &TChainSettings::iRed},
    {"--green", -255, 255, &TChainSettings::iGreen},
    {"--blue", -255, 255, &TChainSettings::iBlue},
};

bool ParseInt(const std::string& s, long& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtol(s.c_str(), &end, 10);
  return errno == 0 && end && *end == '\0';
}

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
  if (!s.empty() && s.back() == sep) parts.emplace_back();
  return parts;
}

// Each raw operation: name, allowed argument counts, trailing text argument.
struct TOpDef {
  const char* name;
  int minArgs, maxArgs;
  bool textLast;  // the last argument is text (gamma channels, resample filter)
};
const TOpDef kOps[] = {
    {"bcs", 3, 3, false},         {"sharpen", 2, 2, false},      {"blur", 1, 1, false},
    {"temperature", 1, 1, false}, {"tint", 1, 1, false},         {"gamma", 1, 2, true},
    {"autoenhance", 2, 2, false}, {"whitebalance", 0, 0, false}, {"resample", 2, 3, true},
    {"offsets", 3, 3, false},
};

bool ParseOp(const std::string& spec, TBatchOp& op, std::string& error) {
  auto colon = spec.find(':');
  op.name = spec.substr(0, colon);
  std::string rest = colon == std::string::npos ? "" : spec.substr(colon + 1);
  const TOpDef* def = nullptr;
  for (const auto& d : kOps)
    if (op.name == d.name) def = &d;
  if (!def) {
    error = "unknown operation \"" + op.name + "\"";
    return false;
  }
  std::vector<std::string> parts = rest.empty() ? std::vector<std::string>{} : Split(rest, ',');
  int n = static_cast<int>(parts.size());
  if (n < def->minArgs || n > def->maxArgs) {
    error = "operation " + op.name + " takes " + std::to_string(def->minArgs) +
            (def->maxArgs != def->minArgs ? std::string("-") + std::to_string(def->maxArgs) : "") +
            " arguments";
    return false;
  }
  for (int i = 0; i < n; ++i) {
    bool isText =
        def->textLast && ((op.name == "gamma" && i == 1) || (op.name == "resample" && i == 2));
    if (isText) {
      op.text = parts[i];
      continue;
    }
    double v;
    if (!ParseReal(parts[i], v)) {
      error = "operation " + op.name + ": \"" + parts[i] + "\" is not a number";
      return false;
    }
    op.args.push_back(v);
  }
  if (op.name == "gamma") {
    for (char c : op.text)
      if (c != 'r' && c != 'g' && c != 'b') {
        error = "operation gamma: channels must be letters r, g, b";
        return false;
      }
    if (n == 1) op.text = "rgb";
  }
  return true;
}

}  // namespace

const char* BatchUsage() {
  return "usage: quillon-batch [SETTINGS] [--op NAME:ARGS]... IN -o OUT\n"
         "       quillon-batch [SETTINGS] [--op NAME:ARGS]... IN... -d DIR [--format EXT]\n"
         "       quillon-batch --info IN...\n"
         "settings (the tool panel's sliders, run as Apply runs them):\n"
         "  --brightness -255..255  --contrast -100..100  --saturation 0..512\n"
         "  --sharpen -100..100     --blur -100..100      --temperature 900..40000\n"
         "  --tint -180..180        --gamma -10..10\n"
         "  --red/--green/--blue -255..255 (channel offsets, baked into the output)\n"
         "  --auto-enhance  --white-balance\n"
         "operations (instead of the settings, in the order given):\n"
         "  bcs:B,C,S  sharpen:I,N  blur:R  temperature:T  tint:A  gamma:G[,rgb]\n"
         "  autoenhance:G,S  whitebalance  resample:W,H[,FILTER]  offsets:R,G,B\n"
         "other options:\n"
         "  -o OUT  -d DIR  --format EXT  --quality 1..100  --threads N  --progress  --info\n"
         "  --time  (prints the seconds each input's processing took, on standard output)\n";
}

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
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    std::string v;
    const TSettingDef* setting = nullptr;
    for (const auto& s : kSettings)
      if (a == s.name) setting = &s;
    if (setting) {
      long n;
      if (!value(i, a, v)) return false;
      if (!ParseInt(v, n) || n < setting->lo || n > setting->hi) {
        error = std::string(setting->name) + " must be an integer in " +
                std::to_string(setting->lo) + ".." + std::to_string(setting->hi);
        return false;
      }
      out.chain.*(setting->field) = static_cast<int>(n);
      out.chainGiven = true;
    } else if (a == "--auto-enhance") {
      out.chain.iAutoEnhance = true;
      out.chainGiven = true;
    } else if (a == "--white-balance") {
      out.chain.iWhiteBalanceAutoWhite = true;
      out.chainGiven = true;
    } else if (a == "--op") {
      if (!value(i, a, v)) return false;
      TBatchOp op;
      if (!ParseOp(v, op, error)) return false;
      out.ops.push_back(op);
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
  if (!out.ops.empty() && out.chainGiven) {
    error = "--op cannot be combined with the tool-panel settings";
    return false;
  }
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
