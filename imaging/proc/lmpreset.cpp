/*
 * Converts presets between JSON and TLMPreset, and runs them. Loading reads the file into memory,
 * checks the version, then hands the settings and the steps to a reader each; the first error ends
 * the reading with a reason and leaves the preset partly filled. Reader and writer both take the
 * setting names from Settings(), so a slider or button added to the operation table shows up in
 * both.
 */
#include "imaging/proc/lmpreset.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

namespace {

using json = nlohmann::ordered_json;

// A setting of the tool panel: a slider or a button, by its table name.
struct TSetting {
  const char* name;
  // One of slider and button is set, the other is nullptr; both point into the table's rows rather
  // than to copies.
  const TLMOpSlider* slider;
  const TLMOpStep* button;
};

// Goes row by row, sliders before buttons within a row; LMWritePreset writes the settings in this
// order.
std::vector<TSetting> Settings() {
  std::vector<TSetting> out;
  for (const TLMOperation& op : LMOperations()) {
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name) out.push_back({p.Slider.Name, &p.Slider, nullptr});
    for (const TLMOpStep& st : op.StepList())
      if (st.Button) out.push_back({st.Button, nullptr, &st});
  }
  return out;
}

std::string Quoted(const std::string& field) { return "\"" + field + "\""; }

bool ReadSettings(const json& j, TChainSettings& s, std::string& error) {
  if (!j.is_object()) {
    error = "field \"settings\" must be an object";
    return false;
  }
  static const std::vector<TSetting> known = Settings();
  for (const auto& [key, value] : j.items()) {
    const std::string field = "settings." + key;
    const TSetting* setting = nullptr;
    for (const TSetting& k : known)
      if (key == k.name) setting = &k;
    if (!setting) {
      error = "unknown field " + Quoted(field);
      return false;
    }
    if (setting->button) {
      if (!value.is_boolean()) {
        error = "field " + Quoted(field) + " must be true or false";
        return false;
      }
      s.*(setting->button->Down) = value.get<bool>();
      continue;
    }
    const TLMOpSlider& sl = *setting->slider;
    // The type test comes first because get throws on a value of another type, and nothing here
    // catches it. A number written 10.0 counts as a float and is refused. Comparing in 64 bits
    // keeps 4294967306 from turning into 10 and passing.
    if (!value.is_number_integer() || value.get<int64_t>() < sl.Min ||
        value.get<int64_t>() > sl.Max) {
      error = "field " + Quoted(field) + " must be an integer in " + std::to_string(sl.Min) + ".." +
              std::to_string(sl.Max);
      return false;
    }
    s.*(sl.Value) = static_cast<int>(value.get<int64_t>());
  }
  return true;
}

bool ReadSteps(const json& j, std::vector<TLMOpCall>& steps, std::string& error) {
  if (!j.is_array()) {
    error = "field \"steps\" must be a list of operations";
    return false;
  }
  for (size_t i = 0; i < j.size(); ++i) {
    const std::string field = "steps[" + std::to_string(i) + "]";
    if (!j[i].is_string()) {
      error = "field " + Quoted(field) + " must be an operation written as NAME:ARGS";
      return false;
    }
    TLMOpCall call;
    std::string why;
    if (!LMParseOpCall(j[i].get<std::string>(), call, why)) {
      error = "field " + Quoted(field) + ": " + why;
      return false;
    }
    // Steps are added only once parsed, so each has its table row set, which LMRunPreset relies
    // on.
    steps.push_back(call);
  }
  return true;
}

}  // namespace

bool LMReadPreset(const std::string& text, TLMPreset& preset, std::string& error) {
  preset = TLMPreset{};
  json j;
  try {
    j = json::parse(text);
  } catch (const json::exception& e) {
    // The library's text names the place: "parse error at line 2, column 5: ...".
    std::string what = e.what();
    // Cuts the library's leading tag in square brackets, so the message starts with "parse error
    // at line ...".
    const size_t cut = what.find("] ");
    error = "not a JSON preset: " + (cut == std::string::npos ? what : what.substr(cut + 2));
    return false;
  }
  if (!j.is_object()) {
    error = "not a JSON preset: the file must hold one object";
    return false;
  }
  // Tested before the lookup below, since operator[] on a non-const object would insert a null
  // version.
  if (!j.contains("version")) {
    error = "missing field \"version\"";
    return false;
  }
  const json& v = j["version"];
  // Checked ahead of the other fields, so that a preset of another version is refused for its
  // version and not for a field it added.
  if (!v.is_number_integer() || v.get<int64_t>() != kLMPresetVersion) {
    error = "field \"version\": version " + v.dump() + " is not known (this program reads " +
            std::to_string(kLMPresetVersion) + ")";
    return false;
  }
  for (const auto& [key, value] : j.items()) {
    if (key == "version") continue;
    if (key == "settings") {
      if (!ReadSettings(value, preset.Settings, error)) return false;
    } else if (key == "steps") {
      if (!ReadSteps(value, preset.Steps, error)) return false;
    } else {
      error = "unknown field " + Quoted(key);
      return false;
    }
  }
  return true;
}

bool LMLoadPreset(const std::string& fileName, TLMPreset& preset, std::string& error) {
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    error = "cannot read " + fileName;
    return false;
  }
  // Presets are small: a file beyond a mebibyte is no preset.
  constexpr std::streamsize kMaxBytes = 1 << 20;
  // One byte over the limit tells a file of exactly 1048576 bytes, which is accepted, from a
  // longer one.
  std::string text(static_cast<size_t>(kMaxBytes) + 1, '\0');
  in.read(text.data(), kMaxBytes + 1);
  if (in.gcount() > kMaxBytes) {
    error = fileName + ": not a JSON preset: larger than 1 MiB";
    return false;
  }
  // Drops the unused zero bytes, which the JSON parser would otherwise meet after the object.
  text.resize(static_cast<size_t>(in.gcount()));
  if (!LMReadPreset(text, preset, error)) {
    error = fileName + ": " + error;
    return false;
  }
  return true;
}

std::string LMWritePreset(const TLMPreset& preset) {
  json j;
  j["version"] = kLMPresetVersion;
  json settings = json::object();
  for (const TSetting& s : Settings()) {
    if (s.button)
      settings[s.name] = preset.Settings.*(s.button->Down);
    else  // A default-made setting may lie below its slider (temperature 0): both select nothing.
      settings[s.name] =
          std::clamp(preset.Settings.*(s.slider->Value), s.slider->Min, s.slider->Max);
  }
  j["settings"] = settings;
  json steps = json::array();
  for (const TLMOpCall& c : preset.Steps) steps.push_back(c.Script());
  j["steps"] = steps;
  return j.dump(2) + "\n";
}

bool LMSavePreset(const std::string& fileName, const TLMPreset& preset, std::string& error) {
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << LMWritePreset(preset);
  // Closing writes out what is still buffered, so the test below also catches a late failure such
  // as a full disk, along with a failed open.
  out.close();
  if (!out) {
    error = "cannot write " + fileName;
    return false;
  }
  return true;
}

void LMRunPreset(TLumoraProc& proc, const TLMPreset& preset) {
  RunChain(proc, preset.Settings);
  // Steps run in list order, each on the picture the one before it left.
  for (const TLMOpCall& step : preset.Steps) step.op->RunBaked(proc, step.Args());
}
