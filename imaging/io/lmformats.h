// The format registry of the file layer: one row per file format in
// registration order (its code, display name, extensions and the codec
// functions registered for it), the extension lookups for loading and
// saving, and content detection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lmcodec.h"

struct TLMFileFormatInfo {
  TIOFileType FileType = ioUnknown;
  std::string FullName;
  std::string Extensions;  // upper case, no dots, ";"-separated
  // Registered by the imaging layer itself (every row of this build).
  bool InternalFormat = true;
  // What the format allows; a codec still has to provide the function.
  bool CanRead = false;
  bool CanWrite = false;
  TLMReadFunc ReadFunction = nullptr;
  TLMWriteFunc WriteFunction = nullptr;
  TLMDetectFunc TryFunction = nullptr;
};

// All rows in registration order (the codec hooks have run).
const std::vector<TLMFileFormatInfo>& LMFileFormats();
// The row of a code, or nullptr.
const TLMFileFormatInfo* LMFileFormatInfo(TIOFileType type);
// A reader (writer) is registered for the code.
bool LMIsReadable(TIOFileType type);
bool LMIsWritable(TIOFileType type);

// The extension of a file name without the dot ("" when there is none).
std::string LMExtractFileExt(const std::string& fileName);
// Registry lookup used for loading: extension (with or without dot) to code.
TIOFileType LMExtensionToFileType(const std::string& ext);
// Code by name for loading (".avi" and media extensions included).
TIOFileType LMFileTypeFromName(const std::string& fileName);
// Code by name for saving.
TIOFileType LMSaveTypeFromName(const std::string& fileName);

// Content detection. The stream is examined from its current position,
// which is restored; 0 when no check matches.
TIOFileType LMFindStreamFormat(TLMInStream& stream);
// 0 also when the file cannot be opened.
TIOFileType LMFindFileFormat(const std::string& fileName);
// The camera-raw signature test (at the stream's current position).
bool LMIsCameraRawSignature(TLMInStream& stream);
