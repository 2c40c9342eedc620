// JPEG XL codec over libjxl: reads the first frame of a bare code stream or
// a container (8 bits into lm24RGB / lm8g, more into lm48RGB / lm16g, alpha
// into the alpha channel; the ICC profile and the Exif and XMP boxes into
// the parameters; the code stream's orientation into EXIF_Orientation with
// the pixels left as stored) and writes lossy (Params.JXL_Quality) or
// lossless (Params.JXL_Lossless) files with the same metadata.
#pragma once

#include <cstdint>

#include "imaging/io/lmcodec.h"

bool LMDetectJXL(TLMInStream& s);
bool LMReadJXL(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteJXL(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// The largest file read (the reader holds it whole, as the decoder wants).
inline constexpr int64_t kJxlMaxFile = int64_t(1) << 32;
// The largest metadata box or ICC profile kept; a Brotli-compressed box may
// claim any size, so larger ones are dropped rather than inflated.
inline constexpr int64_t kJxlMaxMetadata = int64_t(16) << 20;
// Pixels one byte of the file may stand for (see LMDecodeBudgetOk): modular
// coding describes a flat group of 256 x 256 pixels in a few bits, a
// header that claims a huge picture with nothing behind it is refused.
inline constexpr int64_t kJxlPixelsPerByte = int64_t(1) << 18;

// The encoder's Butteraugli distance for a quality 0..100 (libjxl's own
// mapping: 90 is distance 1, 30 and below grow fast); 0 for 100 and above,
// which means lossless.
float LMJxlDistance(int32_t quality);
