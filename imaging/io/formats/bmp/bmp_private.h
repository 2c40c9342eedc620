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

// The V5 header's size; writers use it only for a picture with a profile.
inline constexpr uint32_t kLMBmpV5HeaderSize = 124;
// The embedded profile of a V5 header starting at `header` (the stream
// position is kept; nothing for other headers or a profile out of bounds).
void LMBMPReadProfile(TLMInStream& s, int64_t header, TIOParams& params);
// The V5 header's bytes after the first 40: an embedded profile of the size.
bool LMBMPWriteV5Tail(TLMOutStream& s, uint32_t profileSize);
// The profile at the stream's position, its offset put into the header.
bool LMBMPWriteProfile(TLMOutStream& s, int64_t header, const std::vector<uint8_t>& icc);
