/*
 * Scales one bitmap into another of the same pixel format, either by weighted filtering or by
 * keeping the darkest or brightest sample of each covered area. For filtering, the chosen filter
 * becomes a kernel function, which is tabulated once per axis as integer weights; each destination
 * row is then built by a vertical pass over its source rows and a horizontal pass over that
 * result. Projection uses no weights, just the source span under each destination pixel. Both run
 * in bands of destination rows on several threads: the tables are shared and read-only, while
 * working buffers belong to one band. The destination must already be allocated at its target
 * size, since that size sets the scale.
 */
#include "imaging/proc/resample_filtered.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <numbers>
#include <type_traits>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample_filtered_paths.h"

LM_RESAMPLE_ROWS(template, lmvPortable);

namespace {

// --- filter functions (published definitions) ---------------------------------

double BoxFn(double x) { return (x > -0.5 && x <= 0.5) ? 1.0 : 0.0; }
// Neighbouring weights add up to 1: a centre a quarter pixel from one sample gives 0.75 to it and
// 0.25 to the next.
double TriangleFn(double x) {
  x = std::fabs(x);
  return x < 1.0 ? 1.0 - x : 0.0;
}
// Evaluates 2x^3 - 3x^2 + 1, which has zero slope at 0 and 1 and so blends more softly than the
// triangle.
double HermiteFn(double x) {
  x = std::fabs(x);
  return x < 1.0 ? (2.0 * x - 3.0) * x * x + 1.0 : 0.0;
}
// The two parabolas meet at x = 0.5, where both give 0.5.
double BellFn(double x) {
  x = std::fabs(x);
  if (x < 0.5) return 0.75 - x * x;
  if (x < 1.5) {
    const double t = x - 1.5;
    return 0.5 * t * t;
  }
  return 0.0;
}
// The pieces meet at x = 1 with 1/6. The weight at 0 is just 2/3, so this kernel smooths even a
// pixel that falls exactly on a source sample.
double BSplineFn(double x) {
  x = std::fabs(x);
  if (x < 1.0) return 0.5 * x * x * x - x * x + 2.0 / 3.0;
  if (x < 2.0) {
    const double t = 2.0 - x;
    return t * t * t / 6.0;
  }
  return 0.0;
}
double Sinc(double x) {
  // The limit at 0 is 1; without this test the division would be 0 / 0.
  if (x == 0.0) return 1.0;
  x *= std::numbers::pi;
  return std::sin(x) / x;
}
// Weights between 1 and 2 are negative (about -0.135 at 1.5), so a filtered sum can leave the
// sample range.
double Lanczos3Fn(double x) {
  x = std::fabs(x);
  return x < 3.0 ? Sinc(x) * Sinc(x / 3.0) : 0.0;
}
// Mitchell-Netravali with B = C = 1/3.
double MitchellFn(double x) {
  // With these values the kernel gives 8/9 at 0 and 1/18 at 1, where both pieces agree.
  constexpr double B = 1.0 / 3.0, C = 1.0 / 3.0;
  x = std::fabs(x);
  const double x2 = x * x, x3 = x2 * x;
  if (x < 1.0)
    return ((12.0 - 9.0 * B - 6.0 * C) * x3 + (-18.0 + 12.0 * B + 6.0 * C) * x2 + (6.0 - 2.0 * B)) /
           6.0;
  if (x < 2.0)
    return ((-B - 6.0 * C) * x3 + (6.0 * B + 30.0 * C) * x2 + (-12.0 * B - 48.0 * C) * x +
            (8.0 * B + 24.0 * C)) /
           6.0;
  return 0.0;
}
// Keys' cubic convolution with a = -0.5 (Catmull-Rom).
double CubicFn(double x) {
  // The value is 1 at 0 and 0 at 1, so a destination centre that hits a source sample reproduces
  // it. Between 1 and 2 the weights are slightly negative, -0.0625 at 1.5.
  constexpr double a = -0.5;
  x = std::fabs(x);
  const double x2 = x * x, x3 = x2 * x;
  if (x < 1.0) return (a + 2.0) * x3 - (a + 3.0) * x2 + 1.0;
  if (x < 2.0) return a * x3 - 5.0 * a * x2 + 8.0 * a * x - 4.0 * a;
  return 0.0;
}

// --- contributions -------------------------------------------------------------

constexpr int kWeightBits = 14;
// One is 16384. Two passes multiply the scale to 28 bits, which is why the vertical and horizontal
// shifts in ResampleFilteredRows add up to 28 (7 + 21, 6 + 22). Changing the bits means changing
// those shifts too.
constexpr int32_t kWeightOne = 1 << kWeightBits;

// For each destination position: the first source index, the number of
// source samples and their integer weights (summing to kWeightOne).
struct TContribs {
  // The weights of all positions lie end to end in one vector; position i owns count[i] entries
  // from offset[i], for the source samples from first[i] on.
  std::vector<int32_t> first, count, offset, weights;
};

// Halving 4 samples with the triangle shows the steps: position 0 has its centre at 0.5 and raw
// weights 0.25, 0.75, 0.75, 0.25 for samples -1 to 2. Sample -1 folds onto sample 0, giving 1.0,
// 0.75, 0.25, which become 8192, 6144 and 2048.
TContribs BuildContribs(int32_t srcSize, int32_t dstSize, const TLMResampleKernel& k) {
  TContribs c;
  c.first.resize(dstSize);
  c.count.resize(dstSize);
  c.offset.resize(dstSize);
  const double scale = static_cast<double>(dstSize) / srcSize;
  double fwidth = k.Support, fscale = 1.0;
  // When shrinking, the kernel is stretched to cover all source samples under a destination pixel:
  // at scale 0.5 a support of 1 becomes 2 and distances are halved before evaluation. A kernel
  // that does not widen skips samples on strong reductions.
  if (k.Widen && scale < 1.0) {
    fwidth = k.Support / scale;
    fscale = scale;
  }
  std::vector<double> acc;
  std::vector<int32_t> q;
  for (int32_t i = 0; i < dstSize; ++i) {
    // Maps pixel centres, not corners, so the picture does not shift when its size changes.
    const double center = (i + 0.5) / scale - 0.5;
    const int64_t left = static_cast<int64_t>(std::floor(center - fwidth));
    const int64_t right = static_cast<int64_t>(std::ceil(center + fwidth));
    const int32_t lo = static_cast<int32_t>(std::clamp<int64_t>(left, 0, srcSize - 1));
    const int32_t hi = static_cast<int32_t>(std::clamp<int64_t>(right, 0, srcSize - 1));
    acc.assign(hi - lo + 1, 0.0);
    double sum = 0.0;
    for (int64_t j = left; j <= right; ++j) {
      const double wgt = k.Fn((center - static_cast<double>(j)) * fscale);
      if (wgt == 0.0) continue;
      // Samples past an edge repeat the edge pixel.
      const int32_t jj = static_cast<int32_t>(std::clamp<int64_t>(j, 0, srcSize - 1));
      acc[jj - lo] += wgt;
      sum += wgt;
    }
    // No sample received a net weight: take the one nearest the centre, which also keeps the
    // division below from dividing by zero.
    if (sum == 0.0) {
      const int32_t jj = std::clamp(RoundToInt(center), lo, hi);
      acc[jj - lo] = 1.0;
      sum = 1.0;
    }
    q.assign(acc.size(), 0);
    int32_t total = 0;
    size_t biggest = 0;
    for (size_t t = 0; t < acc.size(); ++t) {
      // Each weight is rounded alone, so the total can miss kWeightOne. Three equal weights round
      // to 5461 each, 16383 together; the missing 1 goes to the largest weight, where it matters
      // least.
      q[t] = RoundToInt(acc[t] / sum * kWeightOne);
      total += q[t];
      if (std::fabs(acc[t]) > std::fabs(acc[biggest])) biggest = t;
    }
    // The weights sum to one exactly, so flat areas stay exactly flat.
    q[biggest] += kWeightOne - total;
    // Zero weights at both ends are cut off so that the passes read fewer samples; at least one
    // entry always remains.
    size_t b = 0, e = q.size();
    while (b + 1 < e && q[b] == 0) ++b;
    while (e > b + 1 && q[e - 1] == 0) --e;
    c.first[i] = lo + static_cast<int32_t>(b);
    c.count[i] = static_cast<int32_t>(e - b);
    c.offset[i] = static_cast<int32_t>(c.weights.size());
    c.weights.insert(c.weights.end(), q.begin() + b, q.begin() + e);
  }
  return c;
}

// --- row kernels -------------------------------------------------------------------

template <typename T, int C, typename VAcc, typename HAcc, int VShift, int HShift, int Max>
void Filter(const TLMBitmap* S, TLMBitmap* D, const TLMResampleKernel& kern, void* Sender,
            const TLMProgressEvent& handler) {
  using F = TLMResampleFormat<T, C, VAcc, HAcc, VShift, HShift, Max>;
  using TVRow = decltype(&TResampleRows<lmvPortable, F>::VRow);
  using THRow = decltype(&TResampleRows<lmvPortable, F>::HRow);
  // 8-bit samples have rows in intrinsics at AVX2; the horizontal one reads
  // widened weights.
  constexpr bool kBytes = std::is_same_v<T, uint8_t> && std::is_same_v<HAcc, int32_t> &&
                          VShift == 7 && HShift == 21 && Max == 255 && C != 2;
  TVRow vAVX2 = LM_X86_PATH((TResampleRows<lmvAVX2, F>::VRow));
  THRow hAVX2 = LM_X86_PATH((TResampleRows<lmvAVX2, F>::HRow));
#if LM_VECTOR_X86
  if constexpr (kBytes) {
    vAVX2 = LMResampleVRow8AVX2;
    hAVX2 = LMResampleHRow8AVX2<C>;
  }
#endif
  const TVRow vRow =
      TLMVectorPaths<TVRow>{.portable = TResampleRows<lmvPortable, F>::VRow, .avx2 = vAVX2}.Pick();
  const THRow hRow =
      TLMVectorPaths<THRow>{.portable = TResampleRows<lmvPortable, F>::HRow, .avx2 = hAVX2}.Pick();
  const int32_t W = S->Width(), H = S->Height(), h = D->Height();
  const TContribs cx = BuildContribs(W, D->Width(), kern);
  const TContribs cy = BuildContribs(H, h, kern);
  // The vertical pass comes first and covers the full source width, so its buffers are sized by
  // the source row, not the destination row.
  const int32_t n = W * C;
  // This holds pointers into cx, and later into wide, so neither vector may be resized or
  // destroyed while rows are being filtered.
  TLMContribs contribs{cx.first.data(), cx.count.data(), cx.offset.data(), cx.weights.data(),
                       static_cast<int32_t>(cx.first.size())};
  std::vector<int32_t> wide;
  if (kBytes && hRow == hAVX2) {
    constexpr int32_t step = LMResampleTapStep(C);
    const int32_t most = *std::max_element(cx.count.begin(), cx.count.end());
    // Rounds the longest window up to a whole number of steps: with a step of 4, 6 taps would
    // become 8. Every position gets this same length, and the surplus taps keep weight 0.
    contribs.wideTaps = (most + step - 1) / step * step;
    wide.assign(cx.first.size() * contribs.wideTaps * C, 0);
    for (size_t x = 0; x < cx.first.size(); ++x)
      for (int32_t k = 0; k < cx.count[x]; ++k)
        for (int ch = 0; ch < C; ++ch)
          wide[(x * contribs.wideTaps + k) * C + ch] = cx.weights[cx.offset[x] + k];
    contribs.wide = wide.data();
  }
  // The horizontal pass may read a widened span past the row's end.
  const int32_t pad = contribs.wideTaps * C;

  int32_t last = -1;
  // The half in the divisor keeps the reported value below 100 even after the last row.
  const double p = 100.0 / (h + 0.5);
  // Each destination row depends only on its own source rows, so the bands
  // (sized for the thread count) never change a result. Bands share source
  // rows at their edges; a file-backed source maps each row separately and
  // must not have one row mapped twice at once, so it runs as one band.
  const int64_t band = S->Location() == lmFile
                           ? std::max<int64_t>(h, 1)
                           : std::max<int64_t>(4, h / (4 * static_cast<int64_t>(LMThreadCount())));
  LMParallelRows(
      h, band,
      [&](int64_t a, int64_t b) {
        // The band's source rows, each mapped once (a file-backed source is
        // read once per band).
        // A window whose first weights round to 0 starts later than the
        // next one: the windows' starts need not rise, so the band's rows
        // begin at its lowest start and a row is released once no later
        // window of the band starts at or above it.
        int32_t y0 = cy.first[a], y1 = y0;
        // Finds the band's source range; y1 is one past the last row needed.
        for (int64_t j = a; j < b; ++j) {
          y0 = std::min(y0, cy.first[j]);
          y1 = std::max(y1, cy.first[j] + cy.count[j]);
        }
        // Holds the lowest window start from row j to the band's end, built backwards. Starts of
        // 5, 7, 6 give 5, 6, 6: source row 5 can go before the second row, but row 6 must stay for
        // the third.
        std::vector<int32_t> keepFrom(static_cast<size_t>(b - a));
        for (int64_t j = b - 1; j >= a; --j)
          keepFrom[j - a] = j + 1 < b ? std::min(cy.first[j], keepFrom[j + 1 - a]) : cy.first[j];
        std::vector<const T*> mapped(y1 - y0, nullptr);
        // Releases whatever is still mapped when the band ends, also if an exception leaves it. It
        // refers to the live vector, so entries already freed and set to null are skipped.
        struct TRelease {
          const TLMBitmap* s;
          std::vector<const T*>& m;
          int32_t y0;
          ~TRelease() {
            for (size_t i = 0; i < m.size(); ++i)
              if (m[i]) s->FreeRow(y0 + static_cast<int32_t>(i));
          }
        } release{S, mapped, y0};
        std::vector<VAcc> acc(static_cast<size_t>(n));
        std::vector<int32_t> mid(static_cast<size_t>(n) + pad);
        std::vector<const T*> rows;
        size_t released = 0;
        for (int64_t j = a; j < b; ++j) {
          // Rows above every later window of the band are not needed again.
          for (; released < static_cast<size_t>(keepFrom[j - a] - y0); ++released)
            if (mapped[released]) {
              S->FreeRow(y0 + static_cast<int32_t>(released));
              mapped[released] = nullptr;
            }
          const int32_t cnt = cy.count[j];
          rows.resize(cnt);
          for (int32_t k = 0; k < cnt; ++k) {
            // A reference to the slot, so a row fetched here is found again by later windows of
            // the band.
            const T*& m = mapped[cy.first[j] + k - y0];
            if (!m) m = reinterpret_cast<const T*>(S->GetRow(cy.first[j] + k));
            rows[k] = m;
          }
          vRow(rows.data(), cy.weights.data() + cy.offset[j], cnt, mid.data(), n, acc.data());
          T* dst = reinterpret_cast<T*>(D->GetRow(static_cast<int>(j)));
          hRow(mid.data(), dst, contribs);
          D->FreeRow(static_cast<int>(j));
        }
      },
      [&](int64_t done) {
        TLumoraProc::ReportProgress(Sender, TruncToInt(p * static_cast<double>(done)), last,
                                    handler);
      });
}

// --- projection -------------------------------------------------------------------

// Source span [first, last) that destination index i covers.
void Footprint(int32_t i, int32_t src, int32_t dst, int32_t& first, int32_t& last) {
  // The start rounds down and the end rounds up, so partly covered samples count too. For 10
  // samples onto 4, index 0 covers 0 to 2 and index 1 covers 2 to 4, sharing sample 2. The
  // products need 64 bits for large sizes.
  first = static_cast<int32_t>(static_cast<int64_t>(i) * src / dst);
  last = static_cast<int32_t>((static_cast<int64_t>(i + 1) * src + dst - 1) / dst);
  // Limiting first before last keeps first + 1 within src, as std::clamp requires, and guarantees
  // a span of at least one sample.
  first = std::min(first, src - 1);
  last = std::clamp(last, first + 1, src);
}

// Channels are compared separately, so an output pixel may be a colour that no source pixel has:
// the minimum of pure red and pure blue is black.
template <typename T, int C>
void Project(const TLMBitmap* S, TLMBitmap* D, bool takeMin, void* Sender,
             const TLMProgressEvent& handler) {
  const int32_t W = S->Width(), H = S->Height(), w = D->Width(), h = D->Height();
  std::vector<int32_t> fx(w), lx(w);
  for (int32_t x = 0; x < w; ++x) Footprint(x, W, w, fx[x], lx[x]);
  auto pick = [takeMin](T a, T b) { return takeMin ? std::min(a, b) : std::max(a, b); };
  int32_t last = -1;
  const double p = 100.0 / (h + 0.5);
  // An enlarged file-backed source would have rows mapped by two bands at
  // once: one band then.
  LMParallelRows(
      h, S->Location() == lmFile ? std::max<int64_t>(h, 1) : LMDefaultBandRows(h, 4),
      [&](int64_t a, int64_t b) {
        // Partial results gather here because combining rows has to read them back; the
        // destination row is only ever written, once it is complete.
        std::vector<T> row(static_cast<size_t>(w) * C);
        for (int64_t j = a; j < b; ++j) {
          int32_t y0, y1;
          Footprint(static_cast<int32_t>(j), H, h, y0, y1);
          for (int32_t y = y0; y < y1; ++y) {
            const T* src = reinterpret_cast<const T*>(S->GetRow(y));
            for (int32_t x = 0; x < w; ++x)
              for (int ch = 0; ch < C; ++ch) {
                T v = src[static_cast<int64_t>(fx[x]) * C + ch];
                for (int32_t s = fx[x] + 1; s < lx[x]; ++s)
                  v = pick(v, src[static_cast<int64_t>(s) * C + ch]);
                T& out = row[static_cast<size_t>(x) * C + ch];
                // The buffer still holds the previous destination row, so the first source row
                // must overwrite it rather than be combined with it.
                out = (y == y0) ? v : pick(out, v);
              }
            S->FreeRow(y);
          }
          T* dst = reinterpret_cast<T*>(D->GetRow(static_cast<int>(j)));
          std::memcpy(dst, row.data(), row.size() * sizeof(T));
          D->FreeRow(static_cast<int>(j));
        }
      },
      [&](int64_t done) {
        TLumoraProc::ReportProgress(Sender, TruncToInt(p * static_cast<double>(done)), last,
                                    handler);
      });
}

}  // namespace

// Pairs each filter with its function, its half-width in source pixels and whether it widens on
// reduction. Triangle and bilinear share one function and differ only in that last flag.
TLMResampleKernel LMResampleKernel(TResampleFilter filter) {
  switch (filter) {
    case rfTriangle:
    case rfLinear: return {TriangleFn, 1.0, true};
    case rfHermite: return {HermiteFn, 1.0, true};
    case rfBell: return {BellFn, 1.5, true};
    case rfBSpline: return {BSplineFn, 2.0, true};
    case rfLanczos3: return {Lanczos3Fn, 3.0, true};
    case rfMitchell: return {MitchellFn, 2.0, true};
    // Being widened, this box averages when shrinking: at 4:1 it takes four samples equally,
    // unlike the default below, which picks one.
    case rfNearest: return {BoxFn, 0.5, true};
    case rfFastLinear:
    case rfBilinear: return {TriangleFn, 1.0, false};
    case rfBicubic: return {CubicFn, 2.0, false};
    default:
      // Point sampling for anything without a kernel of its own.
      return {BoxFn, 0.5, false};
  }
}

// An empty bitmap, a format mismatch or an unlisted format leaves D as it was and reports nothing,
// so callers must convert first.
void ResampleFilteredRows(const TLMBitmap* S, TLMBitmap* D, TResampleFilter filter, void* Sender,
                          const TLMProgressEvent& handler) {
  if (S->IsEmpty() || D->IsEmpty() || S->PixelFormat() != D->PixelFormat()) return;
  const TLMResampleKernel k = LMResampleKernel(filter);
  switch (S->PixelFormat()) {
    // After the vertical shift of 7 a full sample is 255 * 128 = 32640; times 16384 that is about
    // 535 million, which fits 32 bits with room for the overshoot of negative weights.
    case lm8g: Filter<uint8_t, 1, int32_t, int32_t, 7, 21, 255>(S, D, k, Sender, handler); break;
    case lm24RGB: Filter<uint8_t, 3, int32_t, int32_t, 7, 21, 255>(S, D, k, Sender, handler); break;
    case lm32RGB: Filter<uint8_t, 4, int32_t, int32_t, 7, 21, 255>(S, D, k, Sender, handler); break;
    // A 16-bit sample reaches about 2.7e11 in the horizontal sum, hence the 64-bit accumulators.
    case lm16g:
      Filter<uint16_t, 1, int64_t, int64_t, 6, 22, 65535>(S, D, k, Sender, handler);
      break;
    case lm48RGB:
      Filter<uint16_t, 3, int64_t, int64_t, 6, 22, 65535>(S, D, k, Sender, handler);
      break;
    default: break;
  }
}

// With blackOnWhite the minimum wins, so thin dark detail survives reduction: one black pixel in a
// white 4 x 4 block stays 0, where averaging would give about 239. Otherwise the maximum keeps
// bright detail.
void ResampleProject(const TLMBitmap* S, TLMBitmap* D, bool blackOnWhite, void* Sender,
                     const TLMProgressEvent& handler) {
  if (S->IsEmpty() || D->IsEmpty() || S->PixelFormat() != D->PixelFormat()) return;
  switch (S->PixelFormat()) {
    case lm8g: Project<uint8_t, 1>(S, D, blackOnWhite, Sender, handler); break;
    case lm24RGB: Project<uint8_t, 3>(S, D, blackOnWhite, Sender, handler); break;
    case lm32RGB: Project<uint8_t, 4>(S, D, blackOnWhite, Sender, handler); break;
    case lm16g: Project<uint16_t, 1>(S, D, blackOnWhite, Sender, handler); break;
    case lm48RGB: Project<uint16_t, 3>(S, D, blackOnWhite, Sender, handler); break;
    default: break;
  }
}
