// Floating-point exceptions are masked throughout the imaging layer, so no
// operation can trap; telling the compiler lets it vectorise the selects.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/proc/auto_enhance_sum.h"

#include <algorithm>
#include <cmath>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/auto_enhance_sum_paths.h"

namespace lmsum {

void CountPortable(const float* v, int32_t n, double scale, TWalk& w) {
  for (int32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(v[i]) * scale;  // exact
    const double q = std::floor(x);
    const double f = x - q;
    const int64_t step = TruncToInt64(q) + (f > 0.5);
    w.whole += step;
    w.parity ^= static_cast<uint8_t>(step & 1);
    if (f == 0.5) w.Tie(w.parity);
  }
}

void CountBytesPortable(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t, TWalk& w) {
  for (int32_t i = 0; i < n; ++i) {
    const uint8_t c = t.code[v[i]];
    w.whole += t.step[v[i]];
    w.parity ^= c & 1;
    if (c & 2) w.Tie(w.parity);
  }
}

}  // namespace lmsum

namespace {

using lmsum::TWalk;

double AddRows(double s, int64_t first, int64_t last, int32_t len,
               const std::function<const float*(int64_t, float*)>& row, float* scratch) {
  for (int64_t y = first; y < last; ++y) {
    const float* v = row(y, scratch);
    for (int32_t i = 0; i < len; ++i) s += v[i];
  }
  return s;
}

// Rough sum of a row (any order: it only tells the binade) and whether all
// its values are finite and >= 0.
double RoughRowSum(const float* v, int32_t n, bool& ok) {
  double acc[8] = {};
  float low[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) {
      acc[j] += v[i + j];
      low[j] = v[i + j] < low[j] ? v[i + j] : low[j];
    }
  for (; i < n; ++i) {
    acc[0] += v[i];
    low[0] = v[i] < low[0] ? v[i] : low[0];
  }
  const double sum =
      ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  float least = low[0];
  for (int j = 1; j < 8; ++j) least = low[j] < least ? low[j] : least;
  // A NaN or an infinity shows in the sum, a negative value in the least.
  if (!(least >= 0) || !(sum <= 1e300)) ok = false;
  return sum;
}

}  // namespace

void TLMOrderedSum::Reset(int64_t rows, int32_t rowLength) {
  rows_ = rows < 0 ? 0 : rows;
  len_ = rowLength < 0 ? 0 : rowLength;
  blocks_.assign(static_cast<size_t>((rows_ + kBlockRows - 1) / kBlockRows), TBlock{});
}

void TLMOrderedSum::SetRough(int64_t block, double rough, bool nonNegative) {
  TBlock& b = blocks_[block];
  b.rough = rough;
  b.nonNegative = nonNegative;
  b.hasRough = true;
}

void TLMOrderedSum::Plan() {
  double before = 0;
  for (TBlock& b : blocks_) {
    // A block whose rough start and end lie in one binade with room to
    // spare; the chaining checks the true sums again.
    const double lo = before * (1 - 1e-6), hi = (before + b.rough) * (1 + 1e-6);
    before += b.rough;
    b.exponent = kNone;
    if (!b.hasRough || !b.nonNegative || !(lo >= 1) || !(hi < 1e300)) continue;
    int klo = 0, khi = 0;
    std::frexp(lo, &klo);
    std::frexp(hi, &khi);
    if (klo == khi) b.exponent = klo - 1;
  }
}

void TLMOrderedSum::CountRow(int64_t block, const float* v) {
  TBlock& b = blocks_[block];
  if (b.exponent == kNone) return;
  TWalk w;
  w.parity = b.parity;
  w.hasTie = b.hasTie;
  w.firstParity = b.firstParity;
  w.lastParity = b.lastParity;
  const double scale = std::ldexp(1.0, 52 - b.exponent);  // 1/u
  using TCount = void (*)(const float*, int32_t, double, TWalk&);
  static const TLMVectorPaths<TCount> count{.portable = lmsum::CountPortable,
                                            .avx2 = LM_X86_PATH(lmsum::CountAVX2),
                                            .avx512 = LM_X86_PATH(lmsum::CountAVX512)};
  count.Pick()(v, len_, scale, w);
  b.whole += w.whole;
  b.extras += w.extras;
  b.parity = w.parity;
  b.hasTie = w.hasTie;
  b.firstParity = w.firstParity;
  b.lastParity = w.lastParity;
}

void TLMOrderedSum::CountByteRow(int64_t block, const uint8_t* v, const float* table,
                                 TByteSteps& t) {
  TBlock& b = blocks_[block];
  if (b.exponent == kNone) return;
  if (t.exponent != b.exponent) {
    // What each byte's value adds in this binade, as CountScalar finds it.
    const double scale = std::ldexp(1.0, 52 - b.exponent);  // 1/u
    int64_t most = 0, least = 0;
    for (int i = 0; i < 256; ++i) {
      const double x = static_cast<double>(table[i]) * scale;  // exact
      const double q = std::floor(x);
      const double f = x - q;
      t.step[i] = TruncToInt64(q) + (f > 0.5);
      t.code[i] = static_cast<uint8_t>((t.step[i] & 1) | ((f == 0.5) << 1));
      most = std::max(most, t.step[i]);
      least = std::min(least, t.step[i]);
    }
    // Negative steps cannot be added byte by byte: -1 bytes send those to
    // the one-by-one loop below.
    t.bytes = least < 0 ? -1 : 0;
    while (t.bytes >= 0 && t.bytes < 8 && (most >> (8 * t.bytes)) != 0) ++t.bytes;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 256; ++i) t.stepByte[j][i] = static_cast<uint8_t>(t.step[i] >> (8 * j));
    std::fill_n(t.paritySet, 32, 0);
    std::fill_n(t.tieSet, 32, 0);
    for (int i = 0; i < 256; ++i) {
      t.paritySet[i / 8] |= static_cast<uint8_t>((t.code[i] & 1) << (i % 8));
      t.tieSet[i / 8] |= static_cast<uint8_t>(((t.code[i] >> 1) & 1) << (i % 8));
    }
    t.exponent = b.exponent;
  }
  TWalk w;
  w.parity = b.parity;
  w.hasTie = b.hasTie;
  w.firstParity = b.firstParity;
  w.lastParity = b.lastParity;
  using TCountBytes = void (*)(const uint8_t*, int32_t, const TByteSteps&, TWalk&);
  static const TLMVectorPaths<TCountBytes> countBytes{
      .portable = lmsum::CountBytesPortable,
      .avx2 = LM_X86_PATH(lmsum::CountBytesAVX2),
      .avx512 = LM_X86_PATH(lmsum::CountBytesAVX512)};
  (t.bytes >= 0 ? countBytes.Pick() : lmsum::CountBytesPortable)(v, len_, t, w);
  b.whole += w.whole;
  b.extras += w.extras;
  b.parity = w.parity;
  b.hasTie = w.hasTie;
  b.firstParity = w.firstParity;
  b.lastParity = w.lastParity;
}

double TLMOrderedSum::Finish(const std::function<const float*(int64_t, float*)>& row) const {
  // Chain the blocks from the true running sum; a block whose start is not
  // in its expected binade, or that would leave it, is added one by one.
  std::vector<float> scratch(static_cast<size_t>(len_));
  double s = 0;
  for (int64_t i = 0; i < Blocks(); ++i) {
    const TBlock& b = blocks_[i];
    const int64_t first = i * kBlockRows, last = std::min(rows_, first + kBlockRows);
    if (b.exponent != kNone && s >= 1) {
      int k = 0;
      std::frexp(s, &k);
      if (k - 1 == b.exponent) {
        const int64_t units = TruncToInt64(std::ldexp(s, 52 - b.exponent));  // exact
        // The first tie rounds up when the count before it is odd.
        const int64_t firstUp = b.hasTie ? ((units & 1) ^ b.firstParity) : 0;
        const int64_t end = units + b.whole + b.extras + firstUp;
        if (end < (int64_t{1} << 53)) {
          s = std::ldexp(static_cast<double>(end), b.exponent - 52);
          continue;
        }
      }
    }
    s = AddRows(s, first, last, len_, row, scratch.data());
  }
  return s;
}

double LMOrderedSum(int64_t rows, int32_t len,
                    const std::function<const float*(int64_t, float*)>& row) {
  if (rows <= 0 || len <= 0) return 0;
  TLMOrderedSum sum;
  sum.Reset(rows, len);
  const int64_t blocks = sum.Blocks();
  LMParallelRows(blocks, 1, [&](int64_t first, int64_t last) {
    std::vector<float> scratch(static_cast<size_t>(len));
    for (int64_t b = first; b < last; ++b) {
      double s = 0;
      bool ok = true;
      const int64_t end = std::min(rows, (b + 1) * TLMOrderedSum::kBlockRows);
      for (int64_t y = b * TLMOrderedSum::kBlockRows; y < end; ++y)
        s += RoughRowSum(row(y, scratch.data()), len, ok);
      sum.SetRough(b, s, ok);
    }
  });
  sum.Plan();
  LMParallelRows(blocks, 1, [&](int64_t first, int64_t last) {
    std::vector<float> scratch(static_cast<size_t>(len));
    for (int64_t b = first; b < last; ++b) {
      if (!sum.Counted(b)) continue;
      const int64_t end = std::min(rows, (b + 1) * TLMOrderedSum::kBlockRows);
      for (int64_t y = b * TLMOrderedSum::kBlockRows; y < end; ++y)
        sum.CountRow(b, row(y, scratch.data()));
    }
  });
  return sum.Finish(row);
}
