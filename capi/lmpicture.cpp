/*
 * Reads a picture from a file or memory, changes its pixels by operations, scripts, presets or
 * setting chains, and writes it out again. Both readers go through Load, both writers through
 * PrepareWrite, and the four run functions through Process. TLMPicture carries the state between
 * these steps: Load stores the file parameters in it, and PrepareWrite hands them to the writer.
 * Names, counts and ranges are checked against the operation table before Process starts, so a
 * refused argument leaves the picture as it was.
 */
#include "capi/lmpicture.h"

#include <cctype>
#include <exception>
#include <filesystem>

#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmopscript.h"
#include "imaging/proc/lmpreset.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/upright.h"

namespace {

// A reader's result as quillon-batch judges it.
bool CheckRead(TLumoraIO& io, TLMBitmap& bmp, bool read, std::string& error) {
  // A reader can fail in three ways without an exception: a false result, the abort flag, or a
  // bitmap that was left empty.
  if (!read || io.Aborting() || bmp.IsEmpty()) {
    error = "cannot read: not a picture of a known format, or damaged";
    return false;
  }
  // A cut-off file can still have filled a bitmap and so pass the test above; this flag is what
  // gets it refused.
  if (io.Params().DataIncomplete) {
    error = "cannot read: the file is truncated or damaged";
    return false;
  }
  return true;
}

// Reads into a fresh bitmap and moves it into pic only at the end, so a failed load leaves the
// picture and parameters that pic held before. A successful load destroys the old bitmap, and
// pointers to it with it. read is the part that differs between file and memory.
bool Load(TLMPicture& pic, std::string& error, bool native, const auto& read) {
  auto bmp = std::make_unique<TLMBitmap>();
  TLumoraIO io(bmp.get());
  io.Params().NativePixelFormat = native;
  try {
    if (!CheckRead(io, *bmp, read(io), error)) return false;
    // Upright, as quillon-batch and the window show it; files written from
    // it carry orientation 1.
    if (!LMTurnUpright(*bmp, io.Params().EXIF_Orientation)) {
      error = "cannot read: not enough memory to turn the picture upright";
      return false;
    }
    // Must come after the turn, since a quarter turn swaps the sides: 6000 x 4000 is recorded as
    // 4000 x 6000. With the old orientation left in the parameters, a saved file would be turned a
    // second time by its viewer.
    LMMarkUpright(io.Params(), bmp->Width(), bmp->Height());
  } catch (const std::exception& e) {
    error = std::string("cannot read: ") + e.what();
    return false;
  }
  pic.Bitmap = std::move(bmp);
  pic.Params = io.Params();
  return true;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  // std::tolower is undefined for negative values other than EOF, which a plain char above 127 can
  // be, hence the cast to unsigned char first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// The extension to write: format, else the file name's.
std::string TargetExt(std::string_view format, const std::string& fileName) {
  // ".JPG" and "JPG" both come out as "jpg", the form that PrepareWrite compares with and quotes
  // in its message. A given format wins over the file name.
  std::string ext = Lower(format.empty() ? LMExtractFileExt(fileName) : format);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  return ext;
}

// A writer for the picture with its parameters: the quality and the
// HEIC/AVIF choice as TLumoraIO::SaveToFile makes it from the name.
bool PrepareWrite(TLMPicture& pic, TLumoraIO& io, const std::string& ext, int quality,
                  TIOFileType& type, std::string& error) {
  type = LMWritableFormat(ext);
  if (type == ioUnknown) {
    error = ext.empty() ? "cannot write: no output format given"
                        : "cannot write: no writer for format \"" + ext + "\"";
    return false;
  }
  if (pic.Bitmap->IsEmpty()) {
    error = "cannot write: the picture is empty";
    return false;
  }
  // The writer gets its own copy of the parameters, so the quality and HEIF choice set below hold
  // for this write and are not kept in pic. A quality of 0 falls outside the range and leaves the
  // value from the file.
  io.Params() = pic.Params;
  if (quality >= 1 && quality <= 100) io.Params().JPEG_Quality = quality;
  // HEIC and AVIF share one type code, so only the extension can still tell them apart: "avif"
  // sets the flag, "heic" clears it.
  if (type == ioHEIF) io.Params().HEIF_AVIF = ext == "avif" || ext == "avifs";
  return true;
}

const char* const kWriteFailed = "cannot write: the format is unknown or cannot hold this picture";

}  // namespace

bool LMLoadPicture(TLMPicture& pic, const std::string& fileName, std::string& error,
                   bool nativeFormat) {
  std::error_code ec;
  // The error_code overload turns a failed query into false instead of an exception, which matters
  // because this line is outside the try block in Load. A directory is refused here too.
  if (!std::filesystem::is_regular_file(fileName, ec)) {
    error = "no such file";
    return false;
  }
  return Load(pic, error, nativeFormat, [&](TLumoraIO& io) { return io.LoadFromFile(fileName); });
}

bool LMLoadPictureFromMemory(TLMPicture& pic, const void* data, size_t size, std::string& error,
                             bool nativeFormat) {
  return Load(pic, error, nativeFormat, [&](TLumoraIO& io) {
    TLMMemoryInStream in(data, static_cast<int64_t>(size));
    return io.LoadFromStream(in);
  });
}

TIOFileType LMWritableFormat(std::string_view ext) {
  if (ext.empty()) return ioUnknown;
  // The lookup takes a file name, so one is made up: "png" and ".png" both become "x.png".
  std::string name = ext[0] == '.' ? "x" : "x.";
  name.append(ext);
  const TIOFileType type = LMSaveTypeFromName(name);
  // A format may be recognised by name and still have no writer; that also counts as unknown.
  return type != ioUnknown && LMIsWritable(type) ? type : ioUnknown;
}

bool LMSavePicture(TLMPicture& pic, const std::string& fileName, std::string_view format,
                   int quality, std::string& error) {
  TLumoraIO io(pic.Bitmap.get());
  TIOFileType type;
  const std::string ext = TargetExt(format, fileName);
  try {
    if (!PrepareWrite(pic, io, ext, quality, type, error)) return false;
    io.SaveToFile(fileName, type);
  } catch (const std::exception& e) {
    error = std::string("cannot write: ") + e.what();
    return false;
  }
  // SaveToFile's outcome is read from the abort flag, so this test has to follow the call even
  // when nothing was thrown.
  if (io.Aborting()) {
    error = kWriteFailed;
    return false;
  }
  return true;
}

// out is assigned only after the writer and the stream have both reported success, so a failed
// save leaves its old contents.
bool LMSavePictureToMemory(TLMPicture& pic, std::string_view format, int quality,
                           std::vector<uint8_t>& out, std::string& error) {
  TLumoraIO io(pic.Bitmap.get());
  TIOFileType type;
  TLMMemoryStream stream;
  try {
    if (!PrepareWrite(pic, io, TargetExt(format, ""), quality, type, error)) return false;
    if (!io.SaveToStream(stream, type) || io.Aborting() || !stream.Ok()) {
      error = kWriteFailed;
      return false;
    }
  } catch (const std::exception& e) {
    error = std::string("cannot write: ") + e.what();
    return false;
  }
  out = stream.TakeData();
  return true;
}

namespace {

// At most one pointer is set, and it points into the operation table; both null means that the
// name was not found.
struct TSettingRef {
  const TLMOpSlider* Slider = nullptr;
  const TLMOpStep* Button = nullptr;
};

// Turns "auto_enhance" into "auto-enhance" and compares exactly, so case matters. The first match
// in table order wins, with an operation's sliders tried before its buttons.
TSettingRef FindSetting(std::string_view name) {
  std::string n(name);
  for (char& c : n)
    if (c == '_') c = '-';
  for (const TLMOperation& op : LMOperations()) {
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name && n == p.Slider.Name) return {&p.Slider, nullptr};
    for (const TLMOpStep& st : op.StepList())
      if (st.Button && n == st.Button) return {nullptr, &st};
  }
  return {};
}

}  // namespace

bool LMSetChainSetting(TChainSettings& s, std::string_view name, long value, std::string& error) {
  const TSettingRef ref = FindSetting(name);
  if (ref.Slider) {
    const TLMOpSlider& sl = *ref.Slider;
    // The range is tested on the long, before the cast to int below could cut the value. Both ends
    // are allowed.
    if (value < sl.Min || value > sl.Max) {
      error = std::string(sl.Name) + " must be an integer in " + std::to_string(sl.Min) + ".." +
              std::to_string(sl.Max);
      return false;
    }
    // The table entry holds a pointer to member, which picks the field of s to set; a new slider
    // in the table needs no code here.
    s.*(sl.Value) = static_cast<int>(value);
    return true;
  }
  if (ref.Button) {
    if (value != 0 && value != 1) {
      error = std::string(ref.Button->Button) + " is on (1) or off (0)";
      return false;
    }
    s.*(ref.Button->Down) = value != 0;
    return true;
  }
  error = "unknown setting \"" + std::string(name) + "\"";
  return false;
}

// Sliders and buttons are mixed within each operation, so they are gathered in two lists and
// joined at the end.
std::vector<std::string> LMChainSettingNames() {
  std::vector<std::string> sliders, buttons;
  for (const TLMOperation& op : LMOperations()) {
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name) sliders.emplace_back(p.Slider.Name);
    for (const TLMOpStep& st : op.StepList())
      if (st.Button) buttons.emplace_back(st.Button);
  }
  sliders.insert(sliders.end(), buttons.begin(), buttons.end());
  return sliders;
}

namespace {

// Runs work on the picture's bitmap; nothing is copied back afterwards and nothing is restored if
// work throws, so a false result does not promise unchanged pixels. pic.Bitmap must not be null,
// though it may be empty.
bool Process(TLMPicture& pic, std::string& error, const auto& work) {
  if (pic.Bitmap->IsEmpty()) {
    error = "cannot process: the picture is empty";
    return false;
  }
  try {
    auto proc = TLumoraProc::CreateFromBitmap(pic.Bitmap.get());
    proc->SetAutoUndo(false);
    work(*proc);
  } catch (const std::exception& e) {
    error = std::string("cannot process: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace

bool LMRunPictureOperation(TLMPicture& pic, std::string_view name, std::span<const double> numbers,
                           const std::string& text, std::string& error, const std::string& points) {
  const TLMOperation* op = LMFindOperation(name);
  if (!op || !op->Scripted) {
    error = "unknown operation \"" + std::string(name) + "\"";
    return false;
  }
  size_t numeric = 0, required = 0;
  std::string argText = text, argPoints = points;
  bool takesPoints = false;
  for (const TLMOpParam& p : op->ParamList()) {
    takesPoints = takesPoints || p.Kind == lmpPoints;
    if (LMIsTextParam(p.Kind) || p.Kind == lmpPoints) {
      std::string& arg = p.Kind == lmpPoints ? argPoints : argText;
      // The default goes in before the check, so it is validated like a caller's text and op->Args
      // receives the completed strings.
      if (arg.empty()) arg = p.TextDefault;
      if (const char* why = LMCheckParamText(p.Kind, arg)) {
        error = "operation " + std::string(op->Name) + ": " + why;
        return false;
      }
      continue;
    }
    ++numeric;
    // Holds the position of the last parameter that is not optional. With two required numbers and
    // then an optional one, required ends at 2 and numeric at 3, so the message reads "takes 2-3".
    // An optional number before a required one must still be given.
    if (!p.Optional) required = numeric;
  }
  if (numbers.size() < required || numbers.size() > numeric) {
    std::string counts = std::to_string(required);
    if (numeric != required) counts += "-" + std::to_string(numeric);
    error = "operation " + std::string(op->Name) + " takes " + counts + " numeric arguments";
    return false;
  }
  // Tests the caller's points, not argPoints, which may by now hold a default.
  if (!points.empty() && !takesPoints) {
    error = "operation " + std::string(op->Name) + " takes no point list";
    return false;
  }
  const TLMOpArgs args = op->Args(numbers, argText, argPoints);
  return Process(pic, error, [&](TLumoraProc& proc) { op->RunBaked(proc, args); });
}

bool LMRunPictureScript(TLMPicture& pic, const std::string& script, std::string& error) {
  TLMOpCall call;
  if (!LMParseOpCall(script, call, error)) return false;
  // call.Args() is evaluated inside Process, so an exception from it also becomes a message.
  return Process(pic, error, [&](TLumoraProc& proc) { call.op->RunBaked(proc, call.Args()); });
}

bool LMRunPicturePreset(TLMPicture& pic, const std::string& source, std::string& error) {
  TLMPreset preset;
  const size_t first = source.find_first_not_of(" \t\r\n");
  // A source that is empty or all white space has no first character to test and is treated as a
  // file name.
  const bool text = first != std::string::npos && source[first] == '{';
  if (!(text ? LMReadPreset(source, preset, error) : LMLoadPreset(source, preset, error)))
    return false;
  return Process(pic, error, [&](TLumoraProc& proc) { LMRunPreset(proc, preset); });
}

bool LMRunPictureChain(TLMPicture& pic, const TChainSettings& s, std::string& error) {
  return Process(pic, error, [&](TLumoraProc& proc) { RunChain(proc, s); });
}
