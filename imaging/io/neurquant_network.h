// NeuQuant (Dekker's Kohonen self-organising network) colour reduction, as
// published, with the network size, sampling and learning schedule of the
// file layer's quantizer. Internal to TLMQuantizer.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "imaging/buffer/lmtypes.h"

class TLMBitmap;

class TLMNeuQuant {
 public:
  // Learns from the lm24RGB image `src` with sampling factor `sample` (1..30)
  // and writes netSize colours into colorMap in neuron order.
  TLMNeuQuant(const TLMBitmap& src, int32_t netSize, int32_t sample, TRGB* colorMap);
  int32_t Search(TRGB cl) const;

 private:
  void Learn(const TLMBitmap& src, int32_t sample);
  int32_t Contest(int32_t b, int32_t g, int32_t r);
  void AlterSingle(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r);
  void AlterNeigh(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r);
  void Unbias();
  void BuildIndex();

  int32_t fNetSize;
  std::vector<std::array<int32_t, 4>> fNetwork;  // b, g, r, palette index
  std::vector<int32_t> fBias;
  std::vector<int32_t> fFreq;
  std::vector<int32_t> fRadPower;
  std::array<int32_t, 256> fNetIndex{};
};
