// GIF block structure: one walk over a file held in memory that records the
// logical screen, the global palette, the comments and, for every image
// descriptor, its rectangle, palette, graphic control block and where its
// image data start. Nothing is decoded here; frames are decoded on demand.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "imaging/buffer/lmtypes.h"

// A palette inside the file: Count entries of red, green, blue at Offset.
struct TLMGifPaletteRef {
  size_t Offset = 0;
  int32_t Count = 0;  // 0: no palette
  int32_t Bits = 0;   // log2 of the declared size (packed and 7, plus 1)
};

struct TLMGifFrameInfo {
  int32_t Left = 0, Top = 0, Width = 0, Height = 0;
  bool Interlaced = false;
  TLMGifPaletteRef LocalPalette;
  bool HasGraphicControl = false;
  uint8_t ControlPacked = 0;  // disposal in bits 2-4, transparency flag in bit 0
  uint16_t Delay = 0;         // hundredths of a second
  uint8_t TranspIndex = 0;
  size_t DataOffset = 0;  // the minimum code size byte
};

struct TLMGifFileInfo {
  std::string Version;  // first six bytes
  int32_t ScreenWidth = 0, ScreenHeight = 0;
  uint8_t ScreenPacked = 0;
  uint8_t BackgroundIndex = 0;
  uint8_t Ratio = 0;
  TLMGifPaletteRef GlobalPalette;
  std::vector<std::string> Comments;  // one per non-empty comment sub-block, as stored
  std::vector<uint8_t> IccProfile;    // an "ICCRGBG1012" application block's data
  std::vector<TLMGifFrameInfo> Frames;
};

// Walks the blocks. False when the data do not begin with a GIF header or end
// right after it (or inside the global palette). A truncated block counts as
// the end of the file; unknown bytes between blocks are skipped one by one,
// so the walk is linear in the size and always ends.
bool LMGifParse(const uint8_t* data, size_t size, TLMGifFileInfo& info);

// The palette as 256 colours: the file's entries, then black.
void LMGifReadPalette(const uint8_t* data, size_t size, const TLMGifPaletteRef& ref,
                      TRGB (&out)[256]);

// Joins the image data sub-blocks that follow the minimum code size byte at
// `offset`, up to the terminator or the end of the data. Returns the code size
// byte (-1 when there is none); `end` (when given) the offset after the data.
int LMGifCollectImageData(const uint8_t* data, size_t size, size_t offset,
                          std::vector<uint8_t>& joined, size_t* end = nullptr);

// Row order of a frame: entry k is the row that the k-th stored row goes to
// (0, 8, 16, ... then 4, 12, ... then 2, 6, ... then 1, 3, ... when interlaced).
void LMGifRowOrder(int32_t height, bool interlaced, std::vector<int32_t>& rows);
