// The plug-in interface between the file-format dispatch (TLumoraIO and the
// format registry) and the codecs: the byte streams a codec reads from and
// writes to (imaging/buffer/lmstream.h), the progress/abort record it
// reports through, and the call a codec uses to register its reader,
// writer and content check.
//
// Contract for a codec of format code T:
//  * It defines exactly one registration hook from the list at the end of
//    this file (for example LMRegister_JPEG), which calls LMRegisterCodec
//    for each code it serves. The registry calls every hook once, the first
//    time the registry is used. A hook that has no definition in the build
//    is skipped and its formats behave like unknown ones.
//  * Reader (TLMReadFunc): the stream is positioned at the start of the
//    file (not necessarily offset 0; offsets inside the file are relative to
//    the position on entry). It treats the bytes as hostile: every size and
//    offset is checked against Size() and with LMCheckedMul/LMCheckedAdd
//    before any allocation, reads never run past the end (the stream
//    guarantees that), palette and run-length indices never leave their
//    buffers. It replaces the bitmap's size, format and content (and alpha
//    channel), and fills the fields of TIOParams that describe the file
//    (Width, Height, BitsPerSample, SamplesPerPixel, DpiX/DpiY, ColorMap,
//    ImageCount, its own per-format fields). It does not set Filename or
//    FileType; the dispatch does. Result: true when a picture was read (or,
//    where the format says so, when only parameters were read); false on
//    bad data, after calling progress.Abort(). Never throws for bad data.
//    Before allocating the picture it asks LMAdmitPicture (pixel limit,
//    header-only reads). Data that end early, or that the decoder finds
//    corrupt, set params.DataIncomplete when the reader still delivers a
//    picture (filled in where data were missing).
//  * Writer (TLMWriteFunc): writes the bitmap to the stream, steered by
//    TIOParams. It may change the bitmap temporarily but restores it,
//    except where the format's rules convert the image in place. Result:
//    true on success; false (after progress.Abort()) when the image cannot
//    be written or a write failed. Writers do not deal with files: the
//    dispatch writes into a temporary file beside the target and renames it
//    over the target only when the writer succeeded.
//  * Content check (TLMDetectFunc): true when the stream holds this
//    format. It reads only what it needs from the start of the stream; the
//    registry restores the position afterwards and counts an exception as
//    "no". It must stay cheap (headers only). The registry runs it at the
//    format's own place in the detection order, in place of the registry's
//    built-in check for that format (the registry has built-in checks for
//    the signature formats; TIFF, icons/cursors, Targa and HEIF need the
//    codec's). Codes without a place in that order are tried after the
//    places, in registry order. A format without a reader is never
//    detected.
//  * Progress: readers and writers call progress.RowsDone(done, total) (or
//    Report(percent)) after each row or block; its result false means the
//    operation was asked to stop: end promptly and return false.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "imaging/buffer/lmstream.h"
#include "imaging/io/ioparams.h"

class TLMBitmap;
class TLumoraIO;

// ---------------------------------------------------------------------------
// Progress and abort record of one read or write. Aborting points at the
// running TLumoraIO's Aborting flag; it is set by Abort() on bad data and
// may be set from outside (for example from an OnProgress handler) to ask
// the operation to stop.
class TLMProgressRec {
 public:
  using TProgressStep = std::function<void(int32_t percent)>;
  TLMProgressRec(bool* aborting, TProgressStep step, TLumoraIO* io = nullptr)
      : fAborting(aborting), fStep(std::move(step)), fIO(io) {}

  bool Aborting() const { return *fAborting; }
  // Marks the operation failed; returns false so a codec can `return
  // progress.Abort();`.
  bool Abort() {
    *fAborting = true;
    return false;
  }
  // Reports a percentage (0..100; passed on only when it changed). Returns
  // false when the operation was asked to stop.
  bool Report(int32_t percent);
  // Reports trunc(100 / total * done) percent.
  bool RowsDone(int64_t done, int64_t total);
  // The I/O object running the operation, or nullptr for a bare codec call.
  TLumoraIO* IO() const { return fIO; }

 private:
  bool* fAborting;
  TProgressStep fStep;
  TLumoraIO* fIO;
  int32_t fLast = -1;
};

// ---------------------------------------------------------------------------
// Bound of a hostile file: a picture whose decoded size is larger than its
// bytes could describe (factor x available bytes, plus 1 MiB for small
// files) is refused rather than allocated.
inline bool LMDecodeBudgetOk(int64_t decodedBytes, int64_t availableBytes, int64_t factor) {
  int64_t limit;
  if (availableBytes < 0) availableBytes = 0;
  if (!LMCheckedMul(availableBytes, factor, limit)) return true;
  if (!LMCheckedAdd(limit, int64_t(1) << 20, limit)) return true;
  return decodedBytes <= limit;
}

// Every reader calls this once it knows the size (and pixel format) of the
// picture it is about to allocate, before it allocates anything that grows
// with it. A picture above LMGlobalSettings().MaxPixels is refused (with
// params.ReadError naming its size and the limit); in a header-only read
// (params.HeaderOnly) the size and format are recorded, HeaderRead is set
// and the read stops there. In both cases the result is false after
// progress.Abort(), and the reader returns false as for bad data.
bool LMAdmitPicture(int64_t width, int64_t height, TLMPixelFormat format, TIOParams& params,
                    TLMProgressRec& progress);

// Whether the engine setting of a library codec (PNG, JPEG) lets it run.
inline bool LMEngineUsable(TLMImagingEngine e) { return e != lmenNone; }

// Copies `count` 3-byte pixels from src to dst swapping their first and
// third bytes (blue, green, red to red, green, blue and back). src and dst
// must not overlap.
void LMSwapRGB(const uint8_t* src, uint8_t* dst, int64_t count);

// ---------------------------------------------------------------------------
// Codec functions.
using TLMReadFunc = bool (*)(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                             TLMProgressRec& progress);
using TLMWriteFunc = bool (*)(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                              TLMProgressRec& progress);
using TLMDetectFunc = bool (*)(TLMInStream& stream);

// Installs the functions of format `type` (a code of the registry). Any of
// them may be nullptr. A write function for a read-only row (cursor,
// metafiles, camera raw) is ignored. Called from registration hooks only.
void LMRegisterCodec(TIOFileType type, TLMReadFunc read, TLMWriteFunc write, TLMDetectFunc detect);

// ---------------------------------------------------------------------------
// Registration hooks, one per codec source. Each is defined by the file of
// that codec; the registry references them weakly and calls those present.
// lm_io is linked as a whole archive (imaging/io/CMakeLists.txt) so that a
// codec object is kept even though only this weak reference names it.
extern "C" {
void LMRegister_BMP();       // 5 (also serves 21 raw bitmaps if it wants)
void LMRegister_PXM();       // 12
void LMRegister_JPEG();      // 3
void LMRegister_PNG();       // 8
void LMRegister_GIF();       // 2
void LMRegister_TIFF();      // 1
void LMRegister_JPEG2000();  // 13, 14
void LMRegister_WebP();      // 34
void LMRegister_HEIF();      // 33
void LMRegister_TGA();       // 11
void LMRegister_PCX();       // 4 (and 19 DCX if it wants)
void LMRegister_ICO();       // 6, 7
void LMRegister_WBMP();      // 16
void LMRegister_JXL();       // 35
void LMRegister_RAW();       // 20 (camera raw, read only)
}
