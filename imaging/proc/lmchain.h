// The adjustment chain that Apply runs over the full picture, step by step,
// and that quillon-batch runs without the pauses: a list of the operation
// table's steps (lmoperations.h) in their fixed order, the channel step
// last. Texts, captions, conditions and calls come from the table.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "imaging/proc/lmoperations.h"

class TLumoraProc;

// The settings one run captures (the tool panel's slider positions and the
// two automatic-correction buttons). The table's sliders and button steps
// say which field each one fills.
struct TChainSettings {
  bool iAutoEnhance = false;
  bool iWhiteBalanceAutoWhite = false;
  int iBlue = 0;
  int iGreen = 0;
  int iRed = 0;
  int iGamma = 0;
  int iTint = 0;
  int iTemperature = 0;
  int iBlur = 0;
  int iSharpen = 0;
  int iSaturation = 0;
  int iContrast = 0;
  int iBrightness = 0;
};

// One step of the chain: an operation and one of its table steps.
struct TChainStep {
  const TLMOperation* Op;
  const TLMOpStep* Step;
  const char* Text;     // banner text while the step runs
  const char* Caption;  // undo caption of the step

  // The window reads the step's button into the settings just before the
  // step comes up.
  bool ReadsButton() const { return Step->Button != nullptr; }
  // The step sets display attributes only: the window runs it on the shown
  // picture, without a pause.
  bool AttributesOnly() const { return Op->Bake != nullptr; }
  bool Selected(const TChainSettings& s) const;
  // The operation's arguments for these settings.
  TLMOpArgs Args(const TChainSettings& s) const;
  void Run(TLumoraProc& proc, const TChainSettings& s) const;
};

// Every step in its fixed order, the channel step last. The two steps that
// read a button (ReadsButton) come just before the channel step; the window
// reads their buttons again just before they come up.
std::span<const TChainStep> Chain();
// The channel step that closes every run.
const TChainStep& ChainChannelStep();
// The step that the slider or button of a setting drives (the setting's
// name, as the batch options write it: "brightness", "auto-enhance"); the
// channel step for each of its three sliders. nullptr for another name.
const TChainStep* ChainStepFor(std::string_view setting);

// Runs every selected step on proc's picture, the channel step included,
// and bakes what the steps set as display attributes. For tools without a
// window.
void RunChain(TLumoraProc& proc, const TChainSettings& s);
