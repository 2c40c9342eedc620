// Process-wide settings of the buffer layer, with their default values:
// where image storage goes and how colour becomes grey.
//
// The program changes none of them; tests and tools may. The processor's
// settings are in imaging/proc/lmprocsettings.h, the file layer's in
// imaging/io/ioparams.h.
#pragma once

#include <cstdint>
#include <string>

class TLMGlobalSettings {
 public:
  // Image byte size above which storage goes to a temporary file; negative:
  // derived from the physical memory.
  int64_t DefMinFileSize = -1;
  // When no memory can be had, page the image through a temporary file.
  bool AutoLocateOnDisk = true;
  // When one block cannot be had, split the image into row bands.
  bool AutoFragmentBitmap = true;
  // Folder of temporary files, ending with a separator; empty: the system's.
  std::string TempPath;
  // Most pixels (width x height) one picture read from a file may have;
  // larger ones are refused before anything is allocated for them. 0: no
  // limit.
  int64_t MaxPixels = 1000000000;
  // Colour-to-gray coefficients in percent.
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;
};

// The one settings object of the process.
TLMGlobalSettings& LMGlobalSettings();
