// The operation table: every image operation of the processor declared once.
// A row gives its name for scripts, undo caption and operation number, the
// pixel formats it takes, its parameters (kind, default, and the tool panel's
// slider where it has one: range, start, the positions that select nothing),
// the chain steps it offers (banner text, step caption, whether a button is
// read just before the step) and how it runs on a processor. The processor
// methods take their frame from their row, the chain (lmchain.h) is a list
// of the rows' steps, and quillon-batch derives its settings options, its
// --op vocabulary and its help from the rows. Adding an operation is one
// kernel plus one row in lmoperations.cpp (and its widget, where it has one).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmprocsettings.h"

class TLumoraProc;
class TLMBitmap;
struct TChainSettings;

inline constexpr size_t kLMMaxOpParams = 6;
inline constexpr size_t kLMMaxOpSteps = 3;

// How a parameter is written in a script and passed to the operation.
enum TLMParamKind : uint8_t {
  lmpInt,       // a number, truncated toward zero
  lmpReal,      // a number
  lmpChannels,  // text: letters r, g, b
  lmpFilter,    // text: a resampling filter's name (LMResampleFilterByName)
  lmpAxis,      // text: h (left and right swapped) or v (top and bottom swapped)
  // A list of points X:Y;X:Y;... (the curve's), kept apart from the text
  // argument so that it can go with a channel list (TLMOpArgs::Points).
  lmpPoints
};

// The kinds that go into TLMOpArgs::Text (an operation has at most one).
constexpr bool LMIsTextParam(TLMParamKind k) {
  return k == lmpChannels || k == lmpFilter || k == lmpAxis;
}

// How the window's preview shows a slider's position (the tool panel):
// undo the last preview change and apply the operation to what is left; or
// apply it to a fresh copy of the base picture; or set display attributes.
enum TLMPreviewKind : uint8_t { lmpvReplaceLast, lmpvFromBase, lmpvAttributes };

// The tool panel's slider for one parameter; Name nullptr: there is none.
struct TLMOpSlider {
  const char* Name = nullptr;  // the setting: batch option --NAME
  int32_t Min = 0, Max = 0, Start = 0, PageStep = 2;
  // Positions that select no chain step (and, with PreviewIdle false, show
  // no preview change either).
  int32_t IdleMin = 0, IdleMax = 0;
  TLMPreviewKind Preview = lmpvReplaceLast;
  bool PreviewIdle = true;               // the preview applies the operation at idle positions too
  int TChainSettings::*Value = nullptr;  // where a run's settings keep the position

  bool Idle(int32_t position) const { return position >= IdleMin && position <= IdleMax; }
};

struct TLMOpParam {
  const char* Name = nullptr;   // nullptr ends the list
  const char* Token = nullptr;  // how the help writes it: "B", "FILTER"
  TLMParamKind Kind = lmpInt;
  bool Optional = false;         // may be left out at the end of a script call
  double Default = 0;            // a numeric argument left out
  const char* TextDefault = "";  // a text argument left out (text kinds)
  double Fixed = 0;              // what chain steps its slider does not drive pass
  TLMOpSlider Slider{};
  // The range of an integer argument where it has no slider (Min < Max);
  // one with a slider has the slider's, one with neither any int32_t.
  int32_t Min = 0, Max = 0;

  // An integer argument's value clamped to its range (a number of another
  // kind unchanged), so that no kernel sees a value beyond it.
  double Clamped(double v) const;
};

// Step.Param value: the step reads the sliders of every parameter and always
// runs (the channel step).
inline constexpr int8_t kLMEveryParam = -2;

// One step of the adjustment chain that an operation offers.
struct TLMOpStep {
  const char* Banner = nullptr;   // shown while the step runs; nullptr ends the list
  const char* Caption = nullptr;  // the step's undo caption
  // The parameter whose slider selects the step and gives its value; -1 for
  // a button step, kLMEveryParam for a step that reads every slider.
  int8_t Param = -1;
  // Button steps: the setting (batch option --NAME), read by the window
  // just before the step comes up, and where a run's settings keep it.
  const char* Button = nullptr;
  bool TChainSettings::*Down = nullptr;
};

// The arguments of one call: numbers by parameter position, the text of
// the operation's text parameter (an operation has at most one) and its
// point list (lmpPoints, at most one).
struct TLMOpArgs {
  std::array<double, kLMMaxOpParams> Number{};
  std::string Text;
  std::string Points;
  int32_t Int(size_t i) const { return TruncToInt(Number[i]); }
  double Real(size_t i) const { return Number[i]; }
};

struct TLMOperation {
  const char* Name;         // for scripts: --op NAME
  const char* About;        // what it does, in a few words
  const char* Caption;      // undo caption of the processor method (nullptr: none)
  int32_t UndoId;           // operation number stored with its undo step
  TLMPixelFormats Formats;  // the formats it works on ({} = every format)
  bool Scripted = true;     // offered to scripts (--op)
  std::array<TLMOpParam, kLMMaxOpParams> Params{};
  std::array<TLMOpStep, kLMMaxOpSteps> Steps{};
  void (*Run)(TLumoraProc&, const TLMOpArgs&) = nullptr;
  // Operations that set display attributes only (no stored sample changes):
  // puts what Run set into the samples, for output without a display.
  void (*Bake)(TLMBitmap&) = nullptr;
  // Each row's result depends on that row alone (and the arguments): the
  // operation can run on a band of rows as it streams by.
  bool RowLocal = false;
  // Not row-local, but each row's result reads only the rows up to this
  // many above and below it (for these arguments; the picture's edges as
  // the kernel treats them): the operation can run on a band of rows with
  // that halo. nullptr (and not RowLocal): it needs the whole picture.
  int32_t (*HaloRows)(const TLMOpArgs&) = nullptr;

  std::span<const TLMOpParam> ParamList() const;
  std::span<const TLMOpStep> StepList() const;
  size_t RequiredParams() const;
  // Runs the operation on proc's picture, then bakes what it set as display
  // attributes: for tools without a display.
  void RunBaked(TLumoraProc& proc, const TLMOpArgs& args) const;
  // Arguments from the numbers in the order of the numeric parameters, the
  // text and the point list; numeric parameters and a point list left out
  // take their defaults.
  TLMOpArgs Args(std::span<const double> numbers, const std::string& text,
                 const std::string& points = {}) const;
};

// Every operation, in the order the batch tool's help lists them.
std::span<const TLMOperation> LMOperations();
// The operation of that script name, or nullptr.
const TLMOperation* LMFindOperation(std::string_view name);
// The same for names the code itself uses; throws std::logic_error for a
// name the table does not have.
const TLMOperation& LMOperation(std::string_view name);

// The tool panel's slider of that setting name ("brightness"), or nullptr.
const TLMOpSlider* LMFindSlider(std::string_view name);

// Text and point-list parameters: nullptr when text is a valid value of
// kind, else why not. Filter names are checked when the operation runs.
const char* LMCheckParamText(TLMParamKind kind, const std::string& text);
// Letters r, g, b as a channel set.
TLMChannels LMChannelsFromLetters(const std::string& letters);
// A resampling filter by its script name ("" and "none": rfNone); throws
// ELMException "unknown resample filter \"NAME\"" for another name.
TResampleFilter LMResampleFilterByName(const std::string& name);
