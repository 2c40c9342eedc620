// PaintBrush PCX (file type 4) and multipage PCX, DCX (file type 19).
// Reads 1 bit (one or four planes), 2 and 4 bits, 8 bits with the palette
// at the end, 24 and 32 bits in three or four planes, run-length encoded or
// not; writes 1, 8 and 24 bits (pcx_reader.cpp, pcx_writer.cpp). A DCX is a table of page offsets
// followed by PCX pages.
#pragma once

#include <cstdint>

#include "imaging/io/lmcodec.h"

class TLMBitmap;

// A DCX opens with this magic number and a table of at most this many page
// offsets (ended by a zero).
constexpr uint32_t kLMDcxMagic = 0x3ADE68B1u;
constexpr int kLMDcxMaxPages = 1023;

// Palette pictures read into lm24RGB, or lm8p with NativePixelFormat;
// 1-bit black and white into lm1g; four planes of 8 bits give an alpha
// channel. Sets PCX_Version, PCX_Compression, DpiX, DpiY, ColorMap.
bool LMReadPCX(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
// lm1g as 1 bit, lm8p and lm8g as 8 bits with a palette, anything else as
// 24 bits; PCX_Version is written as given, PCX_Compression chooses RLE.
bool LMWritePCX(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);

// Page params.ImageIndex of a DCX; ImageCount is the number of pages.
bool LMReadDCX(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);
// A DCX of one page.
bool LMWriteDCX(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);
