// TLMQuantizer builds a palette of at most NCol colours for an image and maps
// colours to palette indices. The palette writers (BMP 4/8 bits, palette
// PNG, GIF) use it when an image has no palette of its own. It takes the
// image's own palette (lm8p), a grey ramp (grey images), the exact colours
// when they fit, or reduces the colours with NeuQuant or box splitting.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/buffer/lmtypes.h"

class TLMBitmap;
class TLMNeuQuant;
class TLMBoxQuantizer;

class TLMQuantizer {
 public:
  // How the palette was made.
  enum TPath : uint8_t { qpPalette, qpGray, qpExact, qpNeuQuant, qpBoxes };

  // Analyses SrcBitmap and fills ColorMap[0..NCol-1] (entries the exact path
  // or the box splitting leaves unused keep their values). AlwaysSubSample
  // skips the grey test, so a grey picture is quantized like any other.
  TLMQuantizer(const TLMBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol,
               bool AlwaysSubSample = false);
  ~TLMQuantizer();
  TLMQuantizer(const TLMQuantizer&) = delete;
  TLMQuantizer& operator=(const TLMQuantizer&) = delete;

  // Palette index for a colour (-1 for a colour outside the exact list).
  int32_t GetRGBIndex(TRGB cl) const;

  TPath Path() const { return fPath; }
  bool GrayScale() const { return fGrayScale; }
  int32_t NCol() const { return fNCol; }
  // Colours found by the exact path (NCol otherwise).
  int32_t FoundColors() const { return fFoundColors; }
  // 0 NeuQuant, 1 box splitting (meaningful for the reduction paths).
  int32_t Method() const { return fMethod; }
  // The NeuQuant sampling factor for a picture of `pixels` pixels and a
  // quality (-1 automatic, else 0..100).
  static int32_t SamplingFactor(int64_t pixels, int32_t quality);

 private:
  bool TryExact(const TLMBitmap* src, TRGB* colorMap);
  int32_t ExactIndex(uint32_t key) const;

  TPath fPath = qpGray;
  int32_t fMethod = 0;
  bool fGrayScale = false;
  int32_t fNCol = 0;
  int32_t fFoundColors = 0;
  const TLMBitmap* fSrcBmp = nullptr;
  std::vector<TRGB> fPalette;  // qpPalette: the source's palette
  // Exact list as an open-addressed table of (colour key + 1, index).
  std::vector<uint32_t> fExactKeys;
  std::vector<int32_t> fExactIndex;
  std::unique_ptr<TLMNeuQuant> fNeuQuant;
  std::unique_ptr<TLMBoxQuantizer> fBoxes;
};
