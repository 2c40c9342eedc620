// The codecs quillon-batch loads from a module when a file needs one (the
// codecs on optional libraries: TIFF, JPEG 2000, WebP, HEIF/AVIF, JPEG XL,
// camera raw): their libraries, and all those pull in, cost more at
// start-up than the program's own. The program registers stand-ins with
// the same content checks; the first read or write of such a format (or a
// check that needs the codec's library) loads the module and calls its
// codec.
#pragma once

#include "imaging/io/lmcodec.h"

// What the module gives: the codecs' read and write functions (nullptr
// for a codec this build lacks, or that cannot write).
struct TLMLazyCodecs {
  TLMReadFunc ReadTIFF, ReadJP2, ReadJ2K, ReadWebP, ReadHEIF, ReadJXL, ReadRAW;
  TLMWriteFunc WriteTIFF, WriteJP2, WriteJ2K, WriteWebP, WriteHEIF, WriteJXL;
  TLMDetectFunc DetectTIFF;
};
// The module's one entry point, looked up by this name.
using TLMLazyCodecTable = const TLMLazyCodecs* (*)();
inline constexpr const char* kLMLazyCodecTableName = "LMLazyCodecTable";

// Registers the stand-ins for the built codecs the program does not hold
// itself (a program that links them keeps its own).
void LMRegisterLazyCodecs();
