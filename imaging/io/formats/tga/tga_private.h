// Targa (file type 11): colour-mapped, true-colour and grey pictures,
// uncompressed or run-length encoded, 8, 15, 16, 24 and 32 bits a pixel,
// either origin, with the version 2 extension area (author, job name, key
// colour, aspect ratio, gamma).
#pragma once

#include "imaging/io/lmcodec.h"

class TLMBitmap;

// Reads into lm24RGB (alpha as a separate channel), or with
// NativePixelFormat into lm8p (colour-mapped) or lm8g (grey).
bool LMReadTGA(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
// Writes lm24RGB as 24 bits (32 with an alpha channel), lm8p as
// colour-mapped, lm8g and lm1g as grey; run-length encoded when
// TGA_Compressed. Rows are stored top first.
bool LMWriteTGA(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
