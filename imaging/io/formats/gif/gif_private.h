// GIF codec (file type 2): reads a frame of a GIF file, composing animated
// frames up to the one asked for on the logical screen, and writes an image
// as a one-frame GIF with a global palette, a graphic control block and a
// comment block.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/lmcodec.h"

class TLMBitmap;

// Reads frame params.ImageIndex (composed on the logical screen unless
// params.GIF_RAWLoad). Fills the GIF fields of params, ImageCount, Width,
// Height, BitsPerSample, ColorMap. False, with progress aborted, for data
// that are not a GIF, a file without frames, a frame that cannot be decoded,
// or a frame or screen far larger than its data could ever fill.
bool LMReadGIF(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);

// Writes the bitmap as a one-frame GIF steered by params (BitsPerSample,
// GIF_Version, GIF_DelayTime, GIF_Action, GIF_XPos/YPos, GIF_Interlaced,
// GIF_Background, GIF_TranspColor, GIF_Comments). An alpha channel makes the
// last palette entry transparent. False when the image is empty or wider
// or higher than 65,535 pixels, or a write failed.
bool LMWriteGIF(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);

// Content check: more than 13 bytes beginning "GIF".
bool LMDetectGIF(TLMInStream& stream);

// Comment text: GIF comments are bytes in an 8-bit code page. Bytes that
// form valid UTF-8 are kept; other text is read as Latin-1. On writing,
// text whose characters all fit in Latin-1 is stored that way, anything
// else as UTF-8.
std::string LMGifCommentToUtf8(const std::string& raw);
std::string LMGifCommentFromUtf8(const std::string& text);

// The colour profile's application block ("ICCRGBG1" "012", the profile in
// sub-blocks), which the writer puts before the picture.
bool LMGifIsProfileBlock(const uint8_t* data, size_t size);  // at the block size byte
// Joins the sub-blocks from pos (at most 16 MB); returns the offset after them.
size_t LMGifCollectProfile(const uint8_t* data, size_t size, size_t pos, std::vector<uint8_t>& out);
void LMGifPutProfile(std::vector<uint8_t>& out, const TIOParams& params);
