// The rows of the operation table (see lmoperations.h), in the order the
// batch tool's help lists them.
#include "imaging/proc/lmoperations.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/geometry.h"
#include "imaging/proc/invert.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"

namespace {

using S = TChainSettings;

// A slider of the usual kind: starts at 0, which (alone) selects no step.
constexpr TLMOpSlider Slider(const char* name, int32_t lo, int32_t hi, int S::*value) {
  // Start, the idle range, the page step and the preview mode keep TLMOpSlider's defaults, so a
  // slider that needs others, such as temperature's, is written out in its row. Value is a pointer
  // to member: the table names a settings field without being tied to one TChainSettings object.
  return TLMOpSlider{.Name = name, .Min = lo, .Max = hi, .Value = value};
}

// One of the three channel offsets: a slider of display attributes.
constexpr TLMOpParam Offset(const char* name, const char* token, int S::*value) {
  TLMOpSlider slider = Slider(name, -255, 255, value);
  // Set afterwards because Slider takes no preview mode.
  slider.Preview = lmpvAttributes;
  return TLMOpParam{.Name = name, .Token = token, .Slider = slider};
}

// The three chain steps of brightness, contrast and saturation pass -1 for
// the two quantities they do not set: an ordinary, small setting.
constexpr TLMOperation kOperations[] = {
    {.Name = "bcs",
     .About = "brightness, contrast and saturation",
     .Caption = "Adjust Brightness/Contrast/Saturation",
     .UndoId = 3,
     .Formats = {lm24RGB, lm48RGB},
     .Params = {{{.Name = "brightness",
                  .Token = "B",
                  .Fixed = -1,
                  .Slider = Slider("brightness", -255, 255, &S::iBrightness)},
                 {.Name = "contrast",
                  .Token = "C",
                  .Fixed = -1,
                  .Slider = Slider("contrast", -100, 100, &S::iContrast)},
                 {.Name = "saturation",
                  .Token = "S",
                  .Fixed = -1,
                  .Slider = Slider("saturation", 0, 512, &S::iSaturation)}}},
     .Steps = {{{"Applying Brightness Filter...", "Brightness Filter", 0},
                {"Applying Contrast Filter...", "Contrast Filter", 1},
                // This banner text has no dots, as the window has always shown it.
                {"Applying Saturation Filter", "Saturation Filter", 2}}},
     .Run =
         [](TLumoraProc& p, const TLMOpArgs& a) {
           // Each index is a position in Params, where Args stores the number. B 10, C 20, S 30
           // give the call (10, 20, 30); a parameter moved within Params needs its index changed
           // here too, or its value reaches the wrong quantity.
           p.AdjustBrightnessContrastSaturation(a.Int(0), a.Int(1), a.Int(2));
         },
     .RowLocal = true},
    {.Name = "sharpen",
     .About = "pushes each channel away from the mean of its window",
     .Caption = "Sharpen",
     .UndoId = 91,
     .Formats = {lm24RGB, lm32RGB, lm48RGB},
     .Params = {{{.Name = "intensity",
                  .Token = "I",
                  .Slider = Slider("sharpen", -100, 100, &S::iSharpen)},
                 {.Name = "neighbourhood", .Token = "N", .Fixed = 4}}},
     .Steps = {{{"Applying Sharpen Filter...", "Sharpen Filter", 0}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs& a) { p.Sharpen(a.Int(0), a.Int(1)); },
     // The window's half-width (none below 2: every mean is 0).
     .HaloRows = [](const TLMOpArgs& a) { return std::max(0, a.Int(1) / 2); }},
    {.Name = "blur",
     .About = "Gaussian blur",
     .Caption = "Blur",
     .UndoId = 14,
     .Formats = {lm8g, lm16g, lm24RGB, lm48RGB},
     .Params = {{{.Name = "radius",
                  .Token = "R",
                  .Kind = lmpReal,
                  .Slider = Slider("blur", -100, 100, &S::iBlur)}}},
     .Steps = {{{"Applying Blur Filter...", "Blur Filter", 0}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs& a) { p.Blur(a.Real(0)); },
     // The kernel's reach (no blur at radius 0 or below).
     .HaloRows =
         [](const TLMOpArgs& a) {
           // The kernel is built only to read its radius, which keeps the halo tied to the kernel
           // builder instead of a second formula. The test comes first because the slider reaches
           // down to -100, and the builder is then not called for 0 or below.
           return a.Real(0) > 0 ? LMBuildBlurKernel(a.Real(0)).radius : 0;
         }},
    // The slider starts at 900; a step needs at least 1000.
    {.Name = "temperature",
     .About = "light source colour temperature in kelvin",
     .Caption = "Adjust Temperature",
     .UndoId = 7,
     .Formats = {lm24RGB, lm48RGB},
     .Params = {{{.Name = "temperature",
                  .Token = "T",
                  .Slider = {.Name = "temperature",
                             .Min = 900,
                             .Max = 40000,
                             .Start = 900,
                             .PageStep = 100,
                             .IdleMin = INT32_MIN,
                             .IdleMax = 999,
                             .Preview = lmpvFromBase,
                             .Value = &S::iTemperature}}}},
     .Steps = {{{"Applying Temperature Filter...", "Temperature Filter", 0}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs& a) { p.AdjustTemperature(a.Int(0)); },
     .RowLocal = true},
    {.Name = "tint",
     .About = "hue rotation in degrees, luma kept",
     .Caption = "Adjust Tint",
     .UndoId = 8,
     .Formats = {lm24RGB, lm48RGB},
     .Params = {{{.Name = "amount", .Token = "A", .Slider = Slider("tint", -180, 180, &S::iTint)}}},
     .Steps = {{{"Applying Tint Filter...", "Tint Filter", 0}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs& a) { p.AdjustTint(a.Int(0)); },
     .RowLocal = true},
    {.Name = "gamma",
     .About = "power curve on the chosen channels",
     .Caption = "Gamma Correction",
     .UndoId = 51,
     .Formats = {lm24RGB, lm48RGB, lm32RGB},
     .Params = {{{.Name = "gamma",
                  .Token = "G",
                  .Kind = lmpReal,
                  .Slider = {.Name = "gamma",
                             .Min = -10,
                             .Max = 10,
                             .PreviewIdle = false,
                             .Value = &S::iGamma}},
                 {.Name = "channels",
                  .Token = "rgb",
                  .Kind = lmpChannels,
                  .Optional = true,
                  .TextDefault = "rgb"}}},
     .Steps = {{{"Applying Gamma Filter...", "Gamma Filter", 0}}},
     .Run = [](TLumoraProc& p,
               const TLMOpArgs& a) { p.GammaCorrect(a.Real(0), LMChannelsFromLetters(a.Text)); },
     .RowLocal = true},
    // The window's button: gamma 0.35, saturation 80 %.
    {.Name = "autoenhance",
     .About = "tone adapted to the local brightness",
     .Caption = "Auto-Enhance",
     .UndoId = 12,
     .Formats = {lm24RGB, lm48RGB},
     .Params = {{{.Name = "gamma", .Token = "G", .Kind = lmpReal, .Fixed = 0.35},
                 {.Name = "saturation", .Token = "S", .Fixed = 80}}},
     .Steps = {{{"Applying AutoEnhance Filter...", "AutoEnhance Filter", -1, "auto-enhance",
                 &S::iAutoEnhance}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs& a) { p.AutoEnhance3(a.Real(0), a.Int(1)); }},
    {.Name = "whitebalance",
     .About = "light, nearly neutral pixels averaged to white",
     .Caption = "White Balance",
     .UndoId = 103,
     .Formats = {lm24RGB, lm48RGB},
     .Steps = {{{"Applying White Balance AutoWhite Filter...", "White Balance Filter", -1,
                 "white-balance", &S::iWhiteBalanceAutoWhite}}},
     .Run = [](TLumoraProc& p, const TLMOpArgs&) { p.WhiteBalance_AutoWhite(); }},
    {.Name = "resample",
     .About = "new size (-1 keeps the aspect ratio)",
     .Caption = "Resample",
     .UndoId = 82,
     .Formats = {},
     .Params = {{{.Name = "width", .Token = "W"},
                 {.Name = "height", .Token = "H"},
                 {.Name = "filter",
                  .Token = "FILTER",
                  .Kind = lmpFilter,
                  .Optional = true,
                  .TextDefault = "none"}}},
     .Run =
         [](TLumoraProc& p, const TLMOpArgs& a) {
           // The name is resolved before Resample is entered, so an unknown filter throws with no
           // resampling started.
           p.Resample(a.Int(0), a.Int(1), LMResampleFilterByName(a.Text));
         }},
    // The channel step closes every chain run, even with all three at 0.
    {.Name = "offsets",
     .About = "channel offsets",
     .Caption = nullptr,
     .UndoId = 0,
     .Formats = {},
     .Params = {{Offset("red", "R", &S::iRed), Offset("green", "G", &S::iGreen),
                 Offset("blue", "B", &S::iBlue)}},
     .Steps = {{{"Applying RGB Channel Filter...", "RGB Channel Filter", kLMEveryParam}}},
     .Run = [](TLumoraProc& p,
               const TLMOpArgs& a) { p.SetChannelOffsets(a.Int(0), a.Int(1), a.Int(2)); },
     .Bake = [](TLMBitmap& b) { b.FixChannelOffset(); },
     .RowLocal = true},
    {.Name = "fill",
     .About = "one colour over the working rectangle",
     .Caption = "Fill",
     .UndoId = 47,
     .Formats = {},
     .Scripted = false,
     .Params =
         {{{.Name = "red", .Token = "R", .Min = 0, .Max = 255},
           {.Name = "green", .Token = "G", .Min = 0, .Max = 255},
           {.Name = "blue", .Token = "B", .Min = 0, .Max = 255},
           {.Name = "opacity", .Token = "O", .Kind = lmpReal, .Optional = true, .Default = 1}}},
     .Run =
         [](TLumoraProc& p, const TLMOpArgs& a) {
           // TRGB is filled in the order blue, green, red, the reverse of Params: R 255, G 128, B
           // 0 becomes TRGB{0, 128, 255}. The opacity is a real parameter, so Clamped has passed
           // it on without limiting it; when it is left out, Args supplies 1.
           p.Fill(TRGB{ClampByte(a.Int(2)), ClampByte(a.Int(1)), ClampByte(a.Int(0))}, a.Real(3));
         }},
    {.Name = "invert",
     .About = "every colour sample replaced by its complement",
     .Caption = "Invert",
     .UndoId = 120,
     .Formats = {lm8g, lm16g, lm24RGB, lm48RGB},
     .Run = LMInvertOperation,
     .RowLocal = true},
    // Geometry: each makes a new picture (alpha and display attributes kept).
    {.Name = "crop",
     .About = "the rectangle from X, Y of W x H pixels (0: to the edge)",
     .Caption = "Crop",
     .UndoId = 121,
     .Formats = {},
     .Params = {{{.Name = "x", .Token = "X"},
                 {.Name = "y", .Token = "Y"},
                 {.Name = "width", .Token = "W"},
                 {.Name = "height", .Token = "H"}}},
     .Run = LMCropOperation},
    {.Name = "rotate",
     .About = "clockwise by degrees: exact for multiples of 90, else resampled onto the "
              "bounding box (corners transparent, or black without alpha)",
     .Caption = "Rotate",
     .UndoId = 122,
     .Formats = {},
     .Params = {{{.Name = "degrees", .Token = "DEG", .Kind = lmpReal},
                 {.Name = "filter",
                  .Token = "FILTER",
                  .Kind = lmpFilter,
                  .Optional = true,
                  .TextDefault = "lanczos3"}}},
     .Run = LMRotateOperation},
    {.Name = "flip",
     .About = "mirrored: h swaps left and right, v top and bottom",
     .Caption = "Flip",
     .UndoId = 123,
     .Formats = {},
     .Params = {{{.Name = "axis", .Token = "h|v", .Kind = lmpAxis, .TextDefault = "h"}}},
     .Run = LMFlipOperation},
    {.Name = "straighten",
     .About = "rotated clockwise by -45..45 degrees, cut to the largest upright rectangle of "
              "the picture's aspect ratio inside",
     .Caption = "Straighten",
     .UndoId = 124,
     .Formats = {},
     .Params = {{{.Name = "degrees", .Token = "DEG", .Kind = lmpReal},
                 {.Name = "filter",
                  .Token = "FILTER",
                  .Kind = lmpFilter,
                  .Optional = true,
                  .TextDefault = "lanczos3"}}},
     .Run = LMStraightenOperation},
    // Tone tables: parameters on 0..255 at every depth.
    {.Name = "levels",
     .About = "input black and white, gamma, output black and white (0..255)",
     .Caption = "Levels",
     .UndoId = 125,
     .Formats = {lm24RGB, lm32RGB, lm48RGB},
     // Fixed: the levels that change nothing.
     .Params = {{{.Name = "inblack", .Token = "IB", .Kind = lmpReal},
                 {.Name = "inwhite", .Token = "IW", .Kind = lmpReal, .Fixed = 255},
                 {.Name = "gamma", .Token = "G", .Kind = lmpReal, .Fixed = 1},
                 {.Name = "outblack", .Token = "OB", .Kind = lmpReal},
                 {.Name = "outwhite", .Token = "OW", .Kind = lmpReal, .Fixed = 255},
                 {.Name = "channels",
                  .Token = "rgb",
                  .Kind = lmpChannels,
                  .Optional = true,
                  .TextDefault = "rgb"}}},
     .Run = LMLevelsOperation,
     .RowLocal = true},
    {.Name = "autolevels",
     .About = "levels stretching each channel from its 0.1 % to its 99.9 % point",
     .Caption = "Auto Levels",
     .UndoId = 127,
     .Formats = {lm24RGB, lm32RGB, lm48RGB},
     .Params = {{{.Name = "channels",
                  .Token = "rgb",
                  .Kind = lmpChannels,
                  .Optional = true,
                  .TextDefault = "rgb"}}},
     .Run = LMAutoLevelsOperation},
    {.Name = "curves",
     .About = "monotone cubic through 2..16 points X:Y on 0..255",
     .Caption = "Curves",
     .UndoId = 126,
     .Formats = {lm24RGB, lm32RGB, lm48RGB},
     // TextDefault: the curve that changes nothing.
     .Params = {{{.Name = "points",
                  .Token = "X1:Y1;X2:Y2;...",
                  .Kind = lmpPoints,
                  .TextDefault = "0:0;255:255"},
                 {.Name = "channels",
                  .Token = "rgb",
                  .Kind = lmpChannels,
                  .Optional = true,
                  .TextDefault = "rgb"}}},
     .Run = LMCurvesOperation,
     .RowLocal = true},
};

struct TFilterName {
  const char* name;
  TResampleFilter filter;
};
// Names are matched exactly, in lower case. Two of them, "lanczos3" and "lanczos", select the same
// filter. A filter without a row here can't be chosen by text.
const TFilterName kFilters[] = {
    {"none", rfNone},        {"triangle", rfTriangle},     {"hermite", rfHermite},
    {"bell", rfBell},        {"bspline", rfBSpline},       {"lanczos3", rfLanczos3},
    {"lanczos", rfLanczos3}, {"mitchell", rfMitchell},     {"nearest", rfNearest},
    {"linear", rfLinear},    {"fastlinear", rfFastLinear}, {"bilinear", rfBilinear},
    {"bicubic", rfBicubic},
};

// Params and Steps are fixed-size arrays of which a row fills only the front. This counts the
// leading entries that the predicate accepts, so tint's single parameter gives 1. The first
// unnamed entry ends the list, and an entry placed after a gap would be ignored. Testing n < N
// first keeps a full array from being read past its end.
template <typename T, size_t N, typename F>
std::span<const T> Listed(const std::array<T, N>& a, F named) {
  size_t n = 0;
  while (n < N && named(a[n])) ++n;
  // The span points into the operation's own array, so it is valid only as long as that operation;
  // the rows of kOperations last for the whole program.
  return {a.data(), n};
}

}  // namespace

// A null Name marks the end, so every parameter needs a name, even one that has no slider.
std::span<const TLMOpParam> TLMOperation::ParamList() const {
  return Listed(Params, [](const TLMOpParam& p) { return p.Name != nullptr; });
}

// Empty for operations that are not part of the chain, such as resample or crop.
std::span<const TLMOpStep> TLMOperation::StepList() const {
  return Listed(Steps, [](const TLMOpStep& s) { return s.Banner != nullptr; });
}

// Counts the parameters a caller must supply, text and points included: levels has six, of which
// only the channels are optional, so the result is 5; autolevels gives 0.
size_t TLMOperation::RequiredParams() const {
  size_t n = 0;
  for (const TLMOpParam& p : ParamList())
    if (!p.Optional) ++n;
  return n;
}

// Run has to come first, because it sets the display attributes that Bake then works into the
// picture. The bitmap is asked for after Run, so the bake goes to the one attached at that moment;
// with none attached it is skipped. Without a Bake, as in every row but offsets, this is the same
// as Run.
void TLMOperation::RunBaked(TLumoraProc& proc, const TLMOpArgs& args) const {
  Run(proc, args);
  if (Bake)
    if (TLMBitmap* b = proc.AttachedLMBitmap()) Bake(*b);
}

// Numbers are handed out in order to the numeric parameters only, but each is stored under its
// parameter's own index, which is why next and i are kept apart. When the numbers run out, Default
// is used, not Fixed; surplus ones are ignored. For fill, {300, 20, 0} gives 255, 20, 0 and
// opacity 1.
TLMOpArgs TLMOperation::Args(std::span<const double> numbers, const std::string& text,
                             const std::string& points) const {
  TLMOpArgs a;
  size_t next = 0;
  const std::span<const TLMOpParam> params = ParamList();
  for (size_t i = 0; i < params.size(); ++i) {
    const TLMOpParam& p = params[i];
    // There is one Text slot, so an operation can have only one parameter of these kinds. An empty
    // text is passed on as it is; TextDefault is filled in below for points alone, and a caller
    // that wants it for channels, filter or axis must pass it.
    if (LMIsTextParam(p.Kind))
      a.Text = text;
    else if (p.Kind == lmpPoints)
      a.Points = points.empty() ? p.TextDefault : points;
    else
      a.Number[i] = p.Clamped(next < numbers.size() ? numbers[next++] : p.Default);
  }
  return a;
}

// Limits integer parameters only; real ones return unchanged. The parameter's own range wins over
// its slider's, and with neither the bounds are those of int32_t, so a finite or infinite input
// ends up within that type's range. Fill's red turns 300 into 255 by its own range, brightness
// does so by its slider's. Fractions are kept: 2.7 stays 2.7.
double TLMOpParam::Clamped(double v) const {
  if (Kind != lmpInt) return v;
  double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  if (Min < Max)
    lo = Min, hi = Max;
  else if (Slider.Name != nullptr && Slider.Min < Slider.Max)
    lo = Slider.Min, hi = Slider.Max;
  // Needed before std::clamp, whose comparisons are all false for NaN and would let it through.
  // The 0 is returned as it is, even where the range excludes it, as 900..40000 does.
  if (std::isnan(v)) return 0;
  return std::clamp(v, lo, hi);
}

std::span<const TLMOperation> LMOperations() { return kOperations; }

// Exact, case-sensitive search. The pointer leads into the static table, so the caller must not
// free it; nullptr means no such name.
const TLMOperation* LMFindOperation(std::string_view name) {
  for (const TLMOperation& op : kOperations)
    if (name == op.Name) return &op;
  return nullptr;
}

// For names that the program itself relies on: a missing one is a programming error and throws
// std::logic_error. Use LMFindOperation for names that may be absent.
const TLMOperation& LMOperation(std::string_view name) {
  if (const TLMOperation* op = LMFindOperation(name)) return *op;
  throw std::logic_error("no operation \"" + std::string(name) + "\" in the table");
}

// Searches by the slider's name, which can differ from the parameter's: "blur" finds the slider of
// the parameter "radius". A parameter without a slider has a null name, which must be ruled out
// before the comparison. Fill's "red" has no slider, so "red" finds the channel offset.
const TLMOpSlider* LMFindSlider(std::string_view name) {
  for (const TLMOperation& op : kOperations)
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name && name == p.Slider.Name) return &p.Slider;
  return nullptr;
}

// Returns nullptr for an acceptable text, else a message. An empty channel text passes, since the
// loop has nothing to reject, and so do repeated letters; an empty axis fails. Filter names are
// not checked here and get nullptr: an unknown one is found only when LMResampleFilterByName
// throws.
const char* LMCheckParamText(TLMParamKind kind, const std::string& text) {
  if (kind == lmpChannels)
    for (char c : text)
      if (c != 'r' && c != 'g' && c != 'b') return "channels must be letters r, g, b";
  if (kind == lmpAxis && text != "h" && text != "v") return "the axis must be h or v";
  if (kind == lmpPoints) return LMCheckCurvePoints(text);
  return nullptr;
}

// Expects letters that LMCheckParamText has accepted, because whatever is not 'r' or 'g' counts as
// blue, a capital 'R' included. An empty text includes no channel.
TLMChannels LMChannelsFromLetters(const std::string& letters) {
  TLMChannels ch;
  for (char c : letters) ch.Include(c == 'r' ? lmcRed : c == 'g' ? lmcGreen : lmcBlue);
  return ch;
}

// An empty name means rfNone, whatever TextDefault the operation's row has: rotate's "lanczos3"
// applies only if the caller passes it. Other names must match a row of kFilters exactly.
TResampleFilter LMResampleFilterByName(const std::string& name) {
  if (name.empty()) return rfNone;
  for (const auto& f : kFilters)
    if (name == f.name) return f.filter;
  throw ELMException("unknown resample filter \"" + name + "\"");
}
