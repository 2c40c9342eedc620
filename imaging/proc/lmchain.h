// The adjustment chain that Apply runs over the full picture, step by step,
// and that quillon-batch runs without the pauses: the steps' order, their
// conditions, banner texts, undo captions and operations live here once.
#pragma once

#include <cstddef>
#include <span>

class TLumoraProc;
class TLMBitmap;

// The settings one run captures (the tool panel's slider positions and the
// two automatic-correction buttons).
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

// One adjustment step of the chain.
struct TChainStep {
  const char* Text;     // banner text while the step runs
  const char* Caption;  // undo caption of the step
  bool (*Selected)(const TChainSettings&);
  void (*Run)(TLumoraProc&, const TChainSettings&);
};

// The ten adjustment steps in their fixed order. Steps 9 and 10 read the
// button flags, which the window refreshes just before those steps come up.
std::span<const TChainStep> ChainSteps();

// The channel step that always closes a run.
inline constexpr const char* kChainChannelText = "Applying RGB Channel Filter...";
inline constexpr const char* kChainChannelCaption = "RGB Channel Filter";

// Runs every selected step on proc's picture, then sets the channel
// offsets of the picture (not baked). For tools without a window.
void RunChain(TLumoraProc& proc, TLMBitmap& bitmap, const TChainSettings& s);
