// The common path of programs that use the imaging layer as a library: a
// picture together with the file parameters it was read with, read from a
// file or from memory, adjusted by operations of the table (by name) or by a
// whole chain of tool-panel settings, and written to a file or to memory in
// a format named by its extension. quillon-batch's way through the layers
// (TLumoraIO, TLumoraProc, RunChain, RunBaked) is followed step by step, so
// the same input and settings give the same bytes. Failures come back as a
// false result and a one-line message; nothing here throws. The C API
// (lumora.h) and the Python binding are thin layers over this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/ioparams.h"
#include "imaging/proc/lmchain.h"

struct TLMPicture {
  std::unique_ptr<TLMBitmap> Bitmap = std::make_unique<TLMBitmap>();
  // The parameters of the file read (writers keep what they can of them:
  // resolution, colour profile, per-format settings); defaults for a
  // picture made in memory.
  TIOParams Params;
};

// Reading: false and why when the file is missing, of no known format,
// damaged or truncated (a truncated picture is refused, as in a batch).
// The picture is turned upright by its orientation tag and the parameters
// then say orientation 1.
// Readers give what quillon-batch reads: 8-bit colour, and 16-bit files
// (PNG, TIFF, PPM/PGM, JPEG 2000 without alpha) as 16-bit colour or grey;
// nativeFormat keeps what the file stores where a reader can (grey, 16 bits
// with alpha, palette).
bool LMLoadPicture(TLMPicture& pic, const std::string& fileName, std::string& error,
                   bool nativeFormat = false);
bool LMLoadPictureFromMemory(TLMPicture& pic, const void* data, size_t size, std::string& error,
                             bool nativeFormat = false);

// The format code of an extension ("png", ".jpg"); ioUnknown when no writer
// of this build knows it.
TIOFileType LMWritableFormat(std::string_view ext);

// Writing. format "" takes it from the file name's extension; an extension
// no writer knows is refused. quality 1..100 sets the JPEG quality (as
// quillon-batch's --quality does), any other value keeps the parameters'.
// The file is written to a temporary file beside the target and renamed
// over it only when complete.
bool LMSavePicture(TLMPicture& pic, const std::string& fileName, std::string_view format,
                   int quality, std::string& error);
bool LMSavePictureToMemory(TLMPicture& pic, std::string_view format, int quality,
                           std::vector<uint8_t>& out, std::string& error);

// A tool-panel setting by its quillon-batch name ("brightness",
// "auto-enhance"; '_' may stand for '-'): sliders take an integer in their
// range, buttons 0 or 1. false and why for an unknown name or a bad value.
bool LMSetChainSetting(TChainSettings& s, std::string_view name, long value, std::string& error);
// Every setting name, sliders then buttons in table order.
std::vector<std::string> LMChainSettingNames();

// Runs one operation of the table by name with its numeric arguments (in
// the order of its numeric parameters; trailing optional ones may be left
// out), its text argument and its point list (curves: "X:Y;X:Y;..."; ""
// takes the parameter's default for both). The display attributes it sets
// are baked in, as in a batch.
bool LMRunPictureOperation(TLMPicture& pic, std::string_view name, std::span<const double> numbers,
                           const std::string& text, std::string& error,
                           const std::string& points = {});
// The same for a call written as quillon-batch --op takes it ("blur:5",
// "curves:0:0;128:150;255:255,rg").
bool LMRunPictureScript(TLMPicture& pic, const std::string& script, std::string& error);
// A preset (imaging/proc/lmpreset.h) as quillon-batch --preset runs it: its
// settings' chain, then its steps. source is a file name, or the JSON text
// itself when it starts with '{' (after white space).
bool LMRunPicturePreset(TLMPicture& pic, const std::string& source, std::string& error);
// Runs the chain for these settings (what quillon-batch does with them).
bool LMRunPictureChain(TLMPicture& pic, const TChainSettings& s, std::string& error);
