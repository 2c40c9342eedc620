// Palette and index mapping for the GIF writer: the colour quantizer's
// palette for an image, and a colour cache in front of its index search
// (neighbouring pixels of a photograph repeat their colours).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/buffer/lmtypes.h"

class TLMBitmap;

class TLMGifIndexer {
 public:
  virtual ~TLMGifIndexer();
  // The quantizer's index for a colour (-1 when it has none). Safe to call
  // from several threads at once.
  virtual int Index(TRGB c) const = 0;
  // Indices of a row of lm24RGB pixels; colours the quantizer has no index
  // for (or an index past the palette) take the nearest palette entry.
  void IndexRow(const TRGB* px, uint8_t* idx, int32_t count);
  // Indices of a whole lm24RGB image (width * height bytes, top row first),
  // rows in parallel; the result does not depend on the thread count.
  void IndexImage(const TLMBitmap& src, uint8_t* out);

 protected:
  TLMGifIndexer(const TRGB* palette, int colors) : fPalette(palette), fColors(colors) {}

 private:
  int Lookup(TRGB c) const;
  void IndexRowCached(const TRGB* px, uint8_t* idx, int32_t count, uint32_t* cache, int cacheBits,
                      uint16_t* shared) const;
  const TRGB* fPalette;
  int fColors;
};

// Fills pal with the palette of `ncol` colours for an lm24RGB or lm8p image
// and returns the mapping (nullptr when the quantizer could not be set up).
std::unique_ptr<TLMGifIndexer> LMGifMakeIndexer(const TLMBitmap& src, TRGB (&pal)[256], int ncol);
