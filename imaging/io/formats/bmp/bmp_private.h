// The Windows bitmap codec (file type 5): reader for every published
// header size (OS/2 1.x and 2.x, Windows 3 and the extended headers),
// 1/2/4/8/16/24/32 bits, RLE4/RLE8, bit fields and top-down rows; writer of
// bottom-up files at 1, 4, 8, 24 and 32 bits with optional RLE.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/io/lmcodec.h"

bool LMReadBMP(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
bool LMWriteBMP(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
bool LMTryBMP(TLMInStream& stream);

// Run-length codes of one row of palette indices (one a byte) at 4 or 8
// bits, end-of-line code included, appended to out.
void LMBMPEncodeRLERow(const uint8_t* indices, int32_t width, int32_t bits,
                       std::vector<uint8_t>& out);
