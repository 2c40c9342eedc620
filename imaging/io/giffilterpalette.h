// Palette and index mapping for the GIF writer: the colour quantizer's
// palette for an image, and a per-colour cache in front of its index
// search (a photograph has far fewer distinct colours than pixels, and
// neighbouring pixels repeat them).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/buffer/lmtypes.h"

class TLMBitmap;

class TLMGifIndexer {
 public:
  virtual ~TLMGifIndexer() = default;
  // The quantizer's index for a colour (-1 when it has none).
  virtual int Index(TRGB c) = 0;
  // Indices of a row of lm24RGB pixels; colours the quantizer has no index
  // for (or an index past the palette) take the nearest palette entry.
  void IndexRow(const TRGB* px, uint8_t* idx, int32_t count);

 protected:
  TLMGifIndexer(const TRGB* palette, int colors) : fPalette(palette), fColors(colors) {}

 private:
  int Lookup(TRGB c);
  const TRGB* fPalette;
  int fColors;
  std::vector<uint64_t> fKnown;         // one bit per 24-bit colour
  std::unique_ptr<uint8_t[]> fIndexOf;  // valid where the bit is set
};

// Fills pal with the palette of `ncol` colours for an lm24RGB or lm8p image
// and returns the mapping (nullptr when the quantizer could not be set up).
std::unique_ptr<TLMGifIndexer> LMGifMakeIndexer(const TLMBitmap& src, TRGB (&pal)[256], int ncol);
