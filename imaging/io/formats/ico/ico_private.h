// Windows icon (file type 6, read and write) and cursor (file type 7, read
// only): a directory of images, each a device-independent bitmap (1, 4, 8,
// 16, 24 or 32 bits with an AND mask) or a PNG stream.
#pragma once

#include <cstdint>

#include "imaging/io/lmcodec.h"

class TLMBitmap;

// Larger images are refused, read or written: the format's directory
// names at most 256.
constexpr int32_t kLMIcoMaxSide = 4096;
// The largest side a directory entry can say (0 stands for 256).
constexpr int32_t kLMIcoMaxWriteSide = 256;

// Reads image params.ImageIndex into lm24RGB with an alpha channel (from
// the 32-bit alpha or the AND mask). ImageCount, ICO_Sizes and ICO_BitCount
// describe every image of the file; a cursor sets CUR_XHotSpot/YHotSpot.
bool LMReadICO(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
bool LMReadCUR(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);

// Writes one image per entry of ICO_Sizes (the picture's own size when
// empty), scaled to that size, at the depth of the matching ICO_BitCount
// entry (32 when missing; 1, 4, 8 through the colour quantizer). Images of
// 256 pixels or more are stored as PNG.
bool LMWriteICO(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
