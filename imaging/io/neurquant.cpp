/*
 * The constructor settles on one way to get a palette, fills the caller's ColorMap and records the
 * choice in fPath, on which GetRGBIndex later switches. Colour pictures without a palette first
 * try TryExact and go on to NeuQuant or box splitting when they hold more than fNCol colours. Each
 * path leaves behind what its lookup needs: the exact table, a copy of the palette or the reducer
 * object; the grey ramp needs only fNCol.
 */
#include "imaging/io/neurquant.h"

#include <algorithm>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/neurquant_network.h"
#include "imaging/io/quantizer_boxes.h"

namespace {

bool IsGrayFormat(TLMPixelFormat f) { return f == lm1g || f == lm8g || f == lm16g || f == lm32f; }

bool AllPixelsGray(const TLMBitmap& b) {
  for (int y = 0; y < b.Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGB*>(b.Scanline(y));
    for (int x = 0; x < b.Width(); ++x)
      if (p[x].r != p[x].g || p[x].g != p[x].b) return false;
  }
  return true;
}

uint32_t Key(TRGB c) { return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b; }

// The low bits of the product depend only on the low bits of the key, which are blue, so the shift
// brings higher ones under the mask. The mask must be a power of two less one.
uint32_t Slot(uint32_t key, uint32_t mask) { return (key * 2654435761u >> 8) & mask; }

}  // namespace

// With automatic quality 2000 pixels give 2 and 150000 give 15. A stated quality of 100 gives 1,
// 50 gives 15 and 0 gives 30.
int32_t TLMQuantizer::SamplingFactor(int64_t pixels, int32_t quality) {
  int32_t f;
  if (quality < 0) {
    if (pixels < 2000) return 1;
    f = RoundToInt((13.0 * static_cast<double>(pixels) - 26000.0) / 148000.0 + 2.0);
  } else {
    f = TruncToInt((100.0 - quality) / 100.0 * 29.0) + 1;
  }
  return std::clamp(f, 1, 30);
}

TLMQuantizer::TLMQuantizer(const TLMBitmap* SrcBitmap, TRGB* ColorMap, int32_t NCol,
                           bool AlwaysSubSample)
    : fNCol(std::max(NCol, 1)), fFoundColors(std::max(NCol, 1)), fSrcBmp(SrcBitmap) {
  const TLMBitmap& src = *SrcBitmap;
  std::unique_ptr<TLMBitmap> converted;
  const TLMBitmap* rgb = &src;
  TLMPixelFormat pf = src.PixelFormat();
  if (pf != lm24RGB && pf != lm8p && !IsGrayFormat(pf) && !src.IsEmpty()) {
    // Other formats are analysed as lm24RGB.
    converted = std::make_unique<TLMBitmap>(src.Width(), src.Height(), lm24RGB);
    converted->CopyAndConvertFormat(&src);
    rgb = converted.get();
    pf = lm24RGB;
  }

  if (AlwaysSubSample)
    fGrayScale = false;
  else if (IsGrayFormat(pf))
    fGrayScale = true;
  else if (pf == lm24RGB)
    fGrayScale = AllPixelsGray(*rgb);

  // A grey picture of fewer levels than a short palette holds keeps its own
  // levels; the even ramp would merge them (30 and 80 both into black).
  if (pf == lm24RGB && fGrayScale && fNCol < 256 && !rgb->IsEmpty() && TryExact(rgb, ColorMap)) {
    fPath = qpExact;
    return;
  }
  if (pf == lm24RGB && !fGrayScale && !rgb->IsEmpty()) {
    if (TryExact(rgb, ColorMap)) {
      fPath = qpExact;
      return;
    }
    int32_t algo = LMIOSettings().ColorReductionAlgorithm;
    // Automatic choice (-1) splits boxes below 128 colours, so 16 colours go to boxes and 256 to
    // NeuQuant.
    fMethod = (algo == 1 || (algo == -1 && fNCol < 128)) ? 1 : 0;
    if (fMethod == 0) {
      int64_t pixels = int64_t(rgb->Width()) * rgb->Height();
      int32_t f = SamplingFactor(pixels, LMIOSettings().ColorReductionQuality);
      fNeuQuant = std::make_unique<TLMNeuQuant>(*rgb, fNCol, f, ColorMap);
      fPath = qpNeuQuant;
    } else {
      fBoxes = std::make_unique<TLMBoxQuantizer>(*rgb, fNCol, ColorMap);
      fPath = qpBoxes;
    }
    return;
  }
  if (pf == lm8p) {
    fPath = qpPalette;
    int32_t n = std::min(fNCol, src.PaletteLength());
    fPalette.assign(src.PaletteBuffer(), src.PaletteBuffer() + src.PaletteLength());
    for (int32_t i = 0; i < n; ++i) ColorMap[i] = fPalette[i];
    return;
  }
  // Grey: the ramp.
  fPath = qpGray;
  // Set here too, because a grey format under AlwaysSubSample arrives with the flag false.
  fGrayScale = true;
  for (int32_t i = 0; i < fNCol; ++i) {
    // 256 entries make the ramp the identity; with 16 they lie 17 apart, so level 200 gets index
    // 12, which shows as 204.
    uint8_t v = fNCol > 1 ? ClampByte(TruncToInt(i * 255.0 / (fNCol - 1) + 0.5)) : 0;
    ColorMap[i] = TRGB{v, v, v};
  }
}

TLMQuantizer::~TLMQuantizer() = default;

// The table has more than four slots per allowed colour (2048 for 256), so a probe always meets a
// free one. colorMap is written only on success; a failed try leaves it untouched for the next
// path.
bool TLMQuantizer::TryExact(const TLMBitmap* src, TRGB* colorMap) {
  uint32_t size = 16;
  while (size < static_cast<uint32_t>(fNCol) * 4 + 4) size <<= 1;
  fExactKeys.assign(size, 0);
  fExactIndex.assign(size, -1);
  const uint32_t mask = size - 1;
  int32_t found = 0;
  std::vector<TRGB> list;
  // No 24-bit key has this value, so the first pixel is never taken for a repeat.
  uint32_t lastKey = 0xFFFFFFFFu;
  for (int y = 0; y < src->Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGB*>(src->Scanline(y));
    for (int x = 0; x < src->Width(); ++x) {
      uint32_t k = Key(p[x]);
      if (k == lastKey) continue;
      lastKey = k;
      uint32_t s = Slot(k, mask);
      while (fExactKeys[s] != 0 && fExactKeys[s] != k + 1) s = (s + 1) & mask;
      if (fExactKeys[s] != 0) continue;
      if (found == fNCol) {
        fExactKeys.clear();
        fExactIndex.clear();
        return false;
      }
      fExactKeys[s] = k + 1;
      fExactIndex[s] = found++;
      list.push_back(p[x]);
    }
  }
  for (int32_t i = 0; i < found; ++i) colorMap[i] = list[i];
  fFoundColors = found;
  return true;
}

// Needs the table of a successful TryExact: with an empty one the mask would be meaningless.
int32_t TLMQuantizer::ExactIndex(uint32_t k) const {
  const uint32_t mask = static_cast<uint32_t>(fExactKeys.size()) - 1;
  uint32_t s = Slot(k, mask);
  while (fExactKeys[s] != 0) {
    if (fExactKeys[s] == k + 1) return fExactIndex[s];
    s = (s + 1) & mask;
  }
  return -1;
}

int32_t TLMQuantizer::GetRGBIndex(TRGB cl) const {
  switch (fPath) {
    case qpExact: return ExactIndex(Key(cl));
    // Red stands for the level, as the three channels of a grey are equal.
    case qpGray: return cl.r * fNCol / 256;
    case qpNeuQuant: return fNeuQuant->Search(cl);
    case qpBoxes: return fBoxes->Index(cl);
    case qpPalette:
      for (size_t i = 0; i < fPalette.size(); ++i)
        if (fPalette[i] == cl) return static_cast<int32_t>(i);
      return static_cast<int32_t>(fPalette.size());
  }
  return 0;
}
