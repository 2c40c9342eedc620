/*
 * Trains a row of neurons on sampled pixels until their positions serve as the palette, then
 * answers nearest-colour queries. The constructor runs Learn, Unbias, the copy into colorMap and
 * BuildIndex, and that order matters: learning works on colours times 16, the index needs plain
 * 0..255 values, and sorting for the index moves neurons away from their palette places. The
 * fourth element of a neuron keeps its palette index through the sort, and Search returns it.
 */
#include "imaging/io/neurquant_network.h"

#include <algorithm>
#include <cstdlib>

#include "imaging/buffer/lmbitmap.h"

namespace {
constexpr int32_t kNetBiasShift = 4;  // colours are held multiplied by 16
constexpr int32_t kCycles = 100;
constexpr int32_t kIntBiasShift = 16;
constexpr int32_t kIntBias = 1 << kIntBiasShift;
constexpr int32_t kGammaShift = 10;
constexpr int32_t kBetaShift = 10;
constexpr int32_t kBeta = kIntBias >> kBetaShift;                       // 64
// One win in bias units: 1.0 in 16-bit fixed point.
constexpr int32_t kBetaGamma = kIntBias << (kGammaShift - kBetaShift);  // 65536
constexpr int32_t kRadiusBiasShift = 6;
constexpr int32_t kRadiusDec = 30;
constexpr int32_t kAlphaBiasShift = 10;
constexpr int32_t kInitAlpha = 1 << kAlphaBiasShift;  // 1024
constexpr int32_t kRadBias = 256;
// Equals kInitAlpha * kRadBias, the largest value Learn puts into fRadPower.
constexpr int64_t kAlphaRadBias = 1 << 18;  // 262144
constexpr int32_t kPrimes[] = {499, 491, 487};
constexpr int32_t kLastPrime = 503;
}  // namespace

TLMNeuQuant::TLMNeuQuant(const TLMBitmap& src, int32_t netSize, int32_t sample, TRGB* colorMap)
    : fNetSize(std::max(netSize, 1)) {
  fNetwork.resize(fNetSize);
  fBias.assign(fNetSize, 0);
  fFreq.assign(fNetSize, kIntBias / fNetSize);
  fRadPower.assign(static_cast<size_t>(std::max(fNetSize / 8, 1)) + 1, 0);
  for (int32_t i = 0; i < fNetSize; ++i) {
    // The neurons start evenly spaced along the grey diagonal; of 256, number 100 starts at 1600,
    // which is grey 100 times 16.
    int32_t v = static_cast<int32_t>((int64_t(i) << (kNetBiasShift + 8)) / fNetSize);
    fNetwork[i] = {v, v, v, i};
  }
  Learn(src, std::clamp(sample, 1, 30));
  Unbias();
  for (int32_t i = 0; i < fNetSize; ++i)
    colorMap[i] = TRGB{static_cast<uint8_t>(fNetwork[i][0]), static_cast<uint8_t>(fNetwork[i][1]),
                       static_cast<uint8_t>(fNetwork[i][2])};
  BuildIndex();
}

// Finds two winners: the nearest neuron, whose win is booked in fFreq and fBias, and the nearest
// after bias, which is returned to be moved. A win lowers the bias by 65536, which the shift by 12
// turns into 16 more distance, one colour level. Neurons that win often are thus held back and
// others get their turn.
int32_t TLMNeuQuant::Contest(int32_t b, int32_t g, int32_t r) {
  int32_t bestd = 0x7FFFFFFF, bestbiasd = 0x7FFFFFFF;
  int32_t bestpos = -1, bestbiaspos = -1;
  for (int32_t i = 0; i < fNetSize; ++i) {
    const auto& n = fNetwork[i];
    int32_t dist = std::abs(n[0] - b) + std::abs(n[1] - g) + std::abs(n[2] - r);
    if (dist < bestd) {
      bestd = dist;
      bestpos = i;
    }
    int32_t biasdist = dist - (fBias[i] >> (kIntBiasShift - kNetBiasShift));
    if (biasdist < bestbiasd) {
      bestbiasd = biasdist;
      bestbiaspos = i;
    }
    // Shares decay by 1/1024 and the bias regains what they lose: a share of 2048 loses 2 and the
    // bias rises by 2048. A share below 1024 shifts to 0 and stays.
    int32_t betafreq = fFreq[i] >> kBetaShift;
    fFreq[i] -= betafreq;
    fBias[i] += betafreq << kGammaShift;
  }
  fFreq[bestpos] += kBeta;
  fBias[bestpos] -= kBetaGamma;
  return bestbiaspos;
}

// Moves neuron i by alpha/1024 of its distance to the colour: 1024 lands on it, 512 goes halfway.
void TLMNeuQuant::AlterSingle(int32_t alpha, int32_t i, int32_t b, int32_t g, int32_t r) {
  auto& n = fNetwork[i];
  n[0] -= static_cast<int32_t>(int64_t(alpha) * (n[0] - b) / kInitAlpha);
  n[1] -= static_cast<int32_t>(int64_t(alpha) * (n[1] - g) / kInitAlpha);
  n[2] -= static_cast<int32_t>(int64_t(alpha) * (n[2] - r) / kInitAlpha);
}

// Pulls the neurons on both sides of i along, q being the distance from i. It runs from 1 to rad -
// 1 at most, within what Learn filled. With rad 32 a neighbour 16 away moves with 3/4 of alpha.
void TLMNeuQuant::AlterNeigh(int32_t rad, int32_t i, int32_t b, int32_t g, int32_t r) {
  int32_t lo = std::max(i - rad, -1);
  int32_t hi = std::min(i + rad, fNetSize);
  int32_t j = i + 1, k = i - 1, q = 0;
  while (j < hi || k > lo) {
    int64_t a = fRadPower[++q];
    if (j < hi) {
      auto& p = fNetwork[j++];
      p[0] -= static_cast<int32_t>(a * (p[0] - b) / kAlphaRadBias);
      p[1] -= static_cast<int32_t>(a * (p[1] - g) / kAlphaRadBias);
      p[2] -= static_cast<int32_t>(a * (p[2] - r) / kAlphaRadBias);
    }
    if (k > lo) {
      auto& p = fNetwork[k--];
      p[0] -= static_cast<int32_t>(a * (p[0] - b) / kAlphaRadBias);
      p[1] -= static_cast<int32_t>(a * (p[1] - g) / kAlphaRadBias);
      p[2] -= static_cast<int32_t>(a * (p[2] - r) / kAlphaRadBias);
    }
  }
}

void TLMNeuQuant::Learn(const TLMBitmap& src, int32_t sample) {
  const int64_t width = src.Width();
  const int64_t pixels = width * src.Height();
  if (pixels <= 0) return;
  const int32_t alphadec = 30 + (sample - 1) / 3;
  const int64_t samplepixels = 3 * pixels / (3 * sample);
  // Spreads about 100 decay steps over the samples: 150000 pixels at factor 15 give 10000 samples
  // and a step every 100. The minimum of 1 keeps the modulo below valid.
  int64_t delta = samplepixels / kCycles;
  if (delta == 0) delta = 1;
  int32_t alpha = kInitAlpha;
  int32_t radius = (fNetSize >> 3) << kRadiusBiasShift;
  int32_t rad = radius >> kRadiusBiasShift;
  if (rad <= 1) rad = 0;
  auto radPowers = [&]() {
    for (int32_t j = 0; j < rad; ++j)
      fRadPower[j] = static_cast<int32_t>(
          alpha * ((int64_t(rad) * rad - int64_t(j) * j) * kRadBias / (int64_t(rad) * rad)));
  };
  radPowers();

  int64_t step = kLastPrime;
  // A prime that does not divide the pixel count shares no factor with it, so the walk meets every
  // pixel before it repeats one.
  for (int32_t p : kPrimes)
    if ((3 * pixels) % p != 0) {
      step = p;
      break;
    }
  // Keeps the step below the pixel count, so that one subtraction is enough to wrap pos; 100
  // pixels turn 499 into 99.
  step %= pixels;

  int64_t pos = 0;
  for (int64_t i = 0; i < samplepixels;) {
    const TRGB& c =
        reinterpret_cast<const TRGB*>(src.Scanline(static_cast<int>(pos / width)))[pos % width];
    int32_t b = int32_t(c.b) << kNetBiasShift;
    int32_t g = int32_t(c.g) << kNetBiasShift;
    int32_t r = int32_t(c.r) << kNetBiasShift;
    int32_t j = Contest(b, g, r);
    AlterSingle(alpha, j, b, g, r);
    if (rad != 0) AlterNeigh(rad, j, b, g, r);
    pos += step;
    if (pos >= pixels) pos -= pixels;
    ++i;
    if (i % delta == 0) {
      // fRadPower depends on both alpha and rad and must be refilled after they shrink. With 256
      // neurons the radius goes from 2048 to 1980, and rad from 32 to 30.
      alpha -= alpha / alphadec;
      radius -= radius / kRadiusDec;
      rad = radius >> kRadiusBiasShift;
      if (rad <= 1) rad = 0;
      radPowers();
    }
  }
}

void TLMNeuQuant::Unbias() {
  // Rounds back to 8 bits; from 4088 on the rounding would give 256, hence the cap.
  for (auto& n : fNetwork)
    for (int c = 0; c < 3; ++c) n[c] = n[c] > 4087 ? 255 : std::max(0, (n[c] + 8) / 16);
}

// Sorts the neurons by green and points each green value at the middle of its run, or at the next
// neuron where no neuron has it. Greens 10, 10, 10, 40 give entry 10 the position 1 and entries 11
// to 39 the position 3.
void TLMNeuQuant::BuildIndex() {
  int32_t previouscol = 0, startpos = 0;
  const int32_t maxnetpos = fNetSize - 1;
  for (int32_t i = 0; i < fNetSize; ++i) {
    int32_t smallpos = i;
    int32_t smallval = fNetwork[i][1];
    for (int32_t j = i + 1; j < fNetSize; ++j)
      if (fNetwork[j][1] < smallval) {
        smallpos = j;
        smallval = fNetwork[j][1];
      }
    if (i != smallpos) std::swap(fNetwork[i], fNetwork[smallpos]);
    if (smallval != previouscol) {
      fNetIndex[previouscol] = (startpos + i) >> 1;
      for (int32_t j = previouscol + 1; j < smallval; ++j) fNetIndex[j] = i;
      previouscol = smallval;
      startpos = i;
    }
  }
  fNetIndex[previouscol] = (startpos + maxnetpos) >> 1;
  for (int32_t j = previouscol + 1; j < 256; ++j) fNetIndex[j] = maxnetpos;
}

// Walks outwards from the indexed position in both directions. As the neurons are sorted by green,
// a side ends once the green difference alone reaches the best distance. The starting 1000 exceeds
// the largest possible sum, 765, so the first neuron looked at is taken.
int32_t TLMNeuQuant::Search(TRGB cl) const {
  const int32_t b = cl.b, g = cl.g, r = cl.r;
  int32_t bestd = 1000, best = -1;
  int32_t i = fNetIndex[g], j = i - 1;
  while (i < fNetSize || j >= 0) {
    if (i < fNetSize) {
      const auto& p = fNetwork[i];
      int32_t dist = p[1] - g;
      if (dist >= bestd) {
        i = fNetSize;
      } else {
        ++i;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
    if (j >= 0) {
      const auto& p = fNetwork[j];
      int32_t dist = g - p[1];
      if (dist >= bestd) {
        j = -1;
      } else {
        --j;
        dist = std::abs(dist) + std::abs(p[0] - b);
        if (dist < bestd) {
          dist += std::abs(p[2] - r);
          if (dist < bestd) {
            bestd = dist;
            best = p[3];
          }
        }
      }
    }
  }
  return best < 0 ? 0 : best;
}
