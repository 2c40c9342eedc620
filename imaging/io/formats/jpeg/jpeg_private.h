// JPEG reader and writer of the file layer (format code 3), around libjpeg
// (jpeg_libjpeg.h). The reader keeps the file's COM and APPn segments in
// Params.JPEG_MarkerList, reads resolution from JFIF and EXIF, the embedded
// colour profile, and decodes grey, RGB, YCbCr, CMYK and YCCK files into
// lm24RGB rows (or lm8g / lmCMYK with NativePixelFormat), optionally scaled.
// The writer writes those segments back (the colour profile re-chunked, the
// EXIF block updated and first among APP1) with the JPEG settings of Params.
#pragma once

#include <cstdint>
#include <memory>

#include "imaging/io/formats/jpeg/jpeg_libjpeg.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lmcodec.h"

class TLMBitmap;

// Reads a JPEG from the stream's position (a 12-byte "JFIF" stream header
// is honoured). False, with progress.Abort(), when no picture was read; the
// rows decoded before an error stay in the bitmap.
bool LMReadJPEG(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);

// Writes the bitmap (converted in place to lm24RGB unless it is lm1g or
// lm24RGB). Returns false after progress.Abort() for an empty image, a
// failed write or a cancellation; a library error raises ELMJpegException.
bool LMWriteJPEG(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                 TLMProgressRec& progress);

// Upper bound, in bytes, of what one read may allocate for pixels and for
// the library's own buffers (0: no bound). Fuzzing sets it; the program
// leaves it alone.
void LMSetJpegMemoryLimit(int64_t bytes);
int64_t LMJpegMemoryLimit();

// Turns or mirrors a picture by an EXIF orientation (2..8; others do
// nothing). Works on every byte-aligned pixel format and the alpha channel.
void LMApplyExifOrientation(TLMBitmap& bitmap, int32_t orientation);

// Shared by the reader and the writer.
inline TLMJpegDCT LMJpegDCT(TIOJPEGDCTMethod m) {
  switch (m) {
    case ioJPEG_IFAST: return lmjdctIFAST;
    case ioJPEG_FLOAT: return lmjdctFLOAT;
    default: return lmjdctISLOW;
  }
}

// Releases the library state of one operation in every case.
struct TLMJpegCodecScope {
  std::unique_ptr<TLMGenericJPEG> jpeg = std::make_unique<TLMNativeJPEG>();
  bool decomp = false;
  ~TLMJpegCodecScope() {
    if (decomp) {
      jpeg->Decomp_DestroyDecompress();
      jpeg->Decomp_CleanupReadStream();
      jpeg->Decomp_FreeDecompStruct();
    } else {
      jpeg->Comp_DestroyCompress();
      jpeg->Comp_CleanupWriteStream();
      jpeg->Comp_FreeCompStruct();
    }
    jpeg->FreeErrorManager();
  }
};
