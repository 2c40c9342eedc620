/*
 * Reduces a 24-bit picture to a small palette. The constructor does the whole job: it counts
 * pixels in a histogram of 32 levels per channel, starts from one box around the full cube and
 * keeps splitting the box of greatest weight. Cut proposes a split along one axis, and Measure
 * refreshes the statistics of both halves. Finally each box yields a palette colour and marks its
 * cells in fTable, so a later lookup is one table read.
 */
#include "imaging/io/quantizer_boxes.h"

#include "imaging/buffer/lmbitmap.h"

namespace {
// Summed weight given to an axis that cannot be split.
constexpr double kUnsplittable = 17523.6;

// Each argument must lie in 0..31, or its bits spill into the neighbouring field; Cell(31, 31, 31)
// is 32767, the last entry.
inline int Cell(int r, int g, int b) { return (r << 10) | (g << 5) | b; }
}  // namespace

TLMBoxQuantizer::TLMBoxQuantizer(const TLMBitmap& src, int32_t nCol, TRGB* colorMap)
    : fHist(32 * 32 * 32, 0), fTable(32 * 32 * 32, 0) {
  for (int y = 0; y < src.Height(); ++y) {
    const auto* p = reinterpret_cast<const TRGB*>(src.Scanline(y));
    for (int x = 0; x < src.Width(); ++x) ++fHist[Cell(p[x].r >> 3, p[x].g >> 3, p[x].b >> 3)];
  }
  fPixels = static_cast<double>(src.Width()) * src.Height();

  TBox all;
  all.lo = {0, 0, 0};
  all.hi = {31, 31, 31};
  Measure(all);
  fBoxes.push_back(all);

  while (static_cast<int32_t>(fBoxes.size()) < nCol) {
    int best = -1;
    for (int i = 0; i < static_cast<int>(fBoxes.size()); ++i)
      if (fBoxes[i].weight > 0 && (best < 0 || fBoxes[i].weight > fBoxes[best].weight)) best = i;
    if (best < 0) break;
    const TBox box = fBoxes[best];
    double bestSum = 0;
    int bestAxis = -1;
    TBox bestLower, bestUpper;
    for (int axis = 0; axis < 3; ++axis) {
      TBox lower, upper;
      double sum = Cut(box, axis, lower, upper) ? lower.weight + upper.weight : kUnsplittable;
      if (sum < kUnsplittable && (bestAxis < 0 || sum < bestSum)) {
        bestSum = sum;
        bestAxis = axis;
        bestLower = lower;
        bestUpper = upper;
      }
    }
    if (bestAxis < 0) {
      // A zero weight keeps the box in the palette but out of later searches; without it the loop
      // would pick the same box forever.
      fBoxes[best].weight = 0;
      continue;
    }
    fBoxes[best] = bestLower;
    fBoxes.push_back(bestUpper);
  }

  for (int32_t i = 0; i < static_cast<int32_t>(fBoxes.size()); ++i) {
    const TBox& b = fBoxes[i];
    // Levels return to bytes by a factor of 8: a mean of 15.6 rounds to 16 and gives 128.
    colorMap[i] = TRGB{ClampByte(RoundToInt(b.mean[2]) * 8), ClampByte(RoundToInt(b.mean[1]) * 8),
                       ClampByte(RoundToInt(b.mean[0]) * 8)};
    // Splits leave no gaps or overlaps, so even cells without pixels get an index.
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) fTable[Cell(r, g, bl)] = i;
  }
}

void TLMBoxQuantizer::Measure(TBox& box) const {
  // Cut passes in copies of the parent box, whose counts must not leak into the half.
  for (auto& axis : box.counts) axis.fill(0);
  box.count = 0;
  for (int r = box.lo[0]; r <= box.hi[0]; ++r)
    for (int g = box.lo[1]; g <= box.hi[1]; ++g)
      for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
        double c = fHist[Cell(r, g, b)];
        if (c == 0) continue;
        box.counts[0][r] += c;
        box.counts[1][g] += c;
        box.counts[2][b] += c;
        box.count += c;
      }
  for (int a = 0; a < 3; ++a) {
    double s = 0;
    for (int v = box.lo[a]; v <= box.hi[a]; ++v) s += box.counts[a][v] * v;
    box.mean[a] = box.count > 0 ? s / box.count : (box.lo[a] + box.hi[a]) / 2.0;
  }
  box.weight = Weight(box);
}

double TLMBoxQuantizer::Weight(const TBox& box) const {
  if (fPixels <= 0) return 0;
  double w = 0;
  for (int a = 0; a < 3; ++a)
    for (int v = box.lo[a]; v <= box.hi[a]; ++v) {
      double d = v - box.mean[a];
      w += box.counts[a][v] * d * d;
    }
  // Dividing by the pixels of the picture, not of the box, lets crowded boxes outweigh sparse ones
  // of equal spread.
  return w / fPixels;
}

bool TLMBoxQuantizer::Cut(const TBox& box, int axis, TBox& lower, TBox& upper) const {
  const int lo = box.lo[axis], hi = box.hi[axis];
  if (lo == hi || box.count <= 0) return false;
  const double m = box.mean[axis];
  const double n = box.count;
  // Only cuts around the mean are tried: lo 0, hi 30 and mean 10 give 5 to 20.
  const int first = RoundToInt((lo + m) / 2);
  const int last = RoundToInt((hi + m) / 2);
  double w = 0;
  for (int v = lo; v < first; ++v) w += box.counts[axis][v];
  double s = 0;
  double bestScore = -1;
  int bestCut = -1;
  for (int g = first; g <= last && g < hi; ++g) {
    w += box.counts[axis][g];
    // Nothing is left above g, and n - w would be a zero divisor.
    if (w >= n) break;
    s += box.counts[axis][g] * g / n;
    double score = w / (n - w) * (m - s) * (m - s);
    if (score > bestScore) {
      bestScore = score;
      bestCut = g;
    }
  }
  if (bestCut < 0) return false;
  lower = box;
  upper = box;
  lower.hi[axis] = bestCut;
  upper.lo[axis] = bestCut + 1;
  Measure(lower);
  Measure(upper);
  return lower.count > 0 && upper.count > 0;
}
