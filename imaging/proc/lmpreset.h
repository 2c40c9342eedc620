// Presets: the tool panel's settings (sliders, check boxes, the two
// buttons: a TChainSettings) and a list of further steps (operation calls
// as quillon-batch --op writes them), kept as a JSON file with a version:
//
//   {"version": 1,
//    "settings": {"brightness": 10, ..., "auto-enhance": false, ...},
//    "steps": ["crop:0,0,640,480", "levels:5,250,1.1,0,255"]}
//
// Setting names are the operation table's (the batch options without
// "--"); settings left out keep their start values. Running a preset is
// what Apply does: the chain, then the steps. Shared by the window and the
// batch tool; no Qt.
#pragma once

#include <string>
#include <vector>

#include "imaging/proc/lmchain.h"
#include "imaging/proc/lmopscript.h"

inline constexpr int kLMPresetVersion = 1;

struct TLMPreset {
  TChainSettings Settings;
  std::vector<TLMOpCall> Steps;
};

// From JSON text: false and a one-line reason naming the field for
// anything this version does not know (fields, versions, values).
bool LMReadPreset(const std::string& json, TLMPreset& preset, std::string& error);
// The same from a file ("cannot read FILE" when it cannot be read).
bool LMLoadPreset(const std::string& fileName, TLMPreset& preset, std::string& error);
// As JSON text: every setting in the table's order, then the steps.
std::string LMWritePreset(const TLMPreset& preset);
bool LMSavePreset(const std::string& fileName, const TLMPreset& preset, std::string& error);

// The chain with the preset's settings, then its steps, each step's display
// attributes baked at once (for tools without a display).
void LMRunPreset(TLumoraProc& proc, const TLMPreset& preset);
