// The blur of 16-bit pictures (lm16g, lm48RGB): the 8-bit path's kernel and
// rounding on words, along the rows and then down the columns, in bands of
// rows. Integer sums, so the words do not depend on the bands or the vector
// level.
#include <algorithm>
#include <memory>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/blur_paths.h"

namespace lmblur {

template struct TBlurWordRows<lmvPortable>;

namespace {

// Samples of a row handled at a time, so the sums stay in the first-level
// cache.
constexpr int32_t kPiece = 2048;

// The first pass of samples c0 .. c1 - 1 of one row (n samples, nc a
// pixel) into out, through a padded copy of them and the m = r * nc samples
// on each side, edge pixels repeated beyond the row's ends. left, where
// given, holds the m samples before c0 as they were (the row itself has
// been written there since).
template <typename Acc>
void RowPass(const uint16_t* row, const uint16_t* left, uint16_t* out, int32_t n, int32_t nc,
             int32_t c0, int32_t c1, int32_t r, const std::vector<uint32_t>& w,
             const TBlurWordSteps& steps, std::vector<uint16_t>& padded, Acc* acc) {
  const int32_t taps = 2 * r + 1, m = r * nc, len = c1 - c0;
  padded.resize(static_cast<size_t>(len + 2 * m));
  uint16_t* p = padded.data();
  // c0, c1 and n are whole pixels: sample k of either margin is channel k % nc.
  for (int32_t k = 0; k < m; ++k) {
    const int32_t i = c0 - m + k;
    p[k] = i < 0 ? row[k % nc] : (left ? left[k] : row[i]);
    const int32_t j = c1 + k;
    p[m + len + k] = j < n ? row[j] : row[n - nc + k % nc];
  }
  std::copy(row + c0, row + c1, p + m);
  for (int32_t i0 = 0; i0 < len; i0 += kPiece) {
    const int32_t piece = std::min(kPiece, len - i0);
    if constexpr (sizeof(Acc) == 4)
      steps.line32(p + i0, out + i0, piece, nc, w.data(), taps, acc);
    else
      steps.line64(p + i0, out + i0, piece, nc, w.data(), taps, acc);
  }
}

// Samples i0 .. i0 + len - 1 of an output row from the first pass's rows
// its taps reach (rows[t] for tap t); piece is scratch of the same size.
template <typename Acc>
void ColumnPiece(const std::vector<const uint16_t*>& rows, std::vector<const uint16_t*>& piece,
                 uint16_t* out, int32_t i0, int32_t len, const std::vector<uint32_t>& w,
                 const TBlurWordSteps& steps, Acc* acc) {
  const int32_t taps = static_cast<int32_t>(rows.size());
  for (int32_t t = 0; t < taps; ++t)
    piece[static_cast<size_t>(t)] = rows[static_cast<size_t>(t)] + i0;
  if constexpr (sizeof(Acc) == 4)
    steps.rows32(piece.data(), out + i0, len, w.data(), taps, acc);
  else
    steps.rows64(piece.data(), out + i0, len, w.data(), taps, acc);
}

// The width of the strips of columns the passes take at a time: the ring of
// 2r + 1 rows of a strip stays within this many bytes (in the core's
// second-level cache), at least the r pixels a row pass reaches beyond it.
constexpr int32_t kRingBytes = 192 * 1024;

int32_t StripSamples(int32_t n, int32_t nc, int32_t r) {
  const int32_t unit = 16 * nc;  // whole pixels, whole vectors
  const int32_t fit = kRingBytes / 2 / (2 * r + 1) / unit * unit;
  return std::min(n, std::max({fit, unit, r * nc}));
}

// Both passes band by band, fused, in strips of columns: a band runs its
// rows (and the r rows around it) along the rows of a strip into a ring of
// 2r + 1 rows, each row as soon as the column pass needs it, and writes each
// of its rows' column pass of the strip in place once the ring holds the
// rows its taps reach. Row y + r, the last a row's column pass reads, is
// still as it was when its row pass runs, but for the r pixels before the
// strip, which the strip before has written: those are kept, as they were,
// while that strip reads them. The rows around a band's edges that its
// neighbours overwrite are copied, as they were, before any band starts.
// The ring stays in the cache where a whole band's first pass would go out
// to memory and back.
template <typename Acc>
void Passes(const TLMImageView& img, int32_t nc, const std::vector<uint32_t>& w, int32_t r,
            const TBlurWordSteps& steps, const TLMUnitsDone& onUnitsDone) {
  const int32_t W = img.width, H = img.height;
  const int32_t n = W * nc;
  // Bands of at least 4r rows, so that their edges add at most half again to
  // the first pass.
  const int64_t band = std::max<int64_t>(LMDefaultBandRows(H), 4 * int64_t(r));
  const int64_t boundaries = (H - 1) / band;
  const auto source = [&](int64_t y) {
    return reinterpret_cast<const uint16_t*>(img.Row(static_cast<int32_t>(y)));
  };
  auto unitsDone = [&](int64_t d) {
    // Rows and columns end together; the units count on in proportion.
    if (onUnitsDone) onUnitsDone(d == H ? W + H : d * (W + H) / H);
  };
  // Rows B - r .. B + r - 1 around each boundary B, as they were.
  std::vector<uint16_t> halos(static_cast<size_t>(boundaries * 2 * r * int64_t(n)));
  const auto haloRow = [&](int64_t i, int64_t y) {  // boundary i + 1, row y
    return halos.data() + (i * 2 * r + (y - ((i + 1) * band - r))) * n;
  };
  LMParallelRows(boundaries, 1, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const int64_t B = (i + 1) * band;
      for (int64_t y = std::max<int64_t>(0, B - r); y < std::min<int64_t>(H, B + r); ++y)
        std::copy(source(y), source(y) + n, haloRow(i, y));
    }
  });
  const int32_t taps = 2 * r + 1, m = r * nc;
  const int32_t strip = StripSamples(n, nc, r);
  LMParallelRows(
      H, band,
      [&](int64_t first, int64_t last) {
        const int64_t lo = std::max<int64_t>(0, first - r), hi = std::min<int64_t>(H, last + r);
        // Row j of the first pass lives in slot j % taps; every sample is
        // written before it is read.
        const std::unique_ptr<uint16_t[]> ring(new uint16_t[static_cast<size_t>(taps) * strip]);
        const auto ringRow = [&](int64_t j) { return ring.get() + (j % taps) * strip; };
        // The m samples before the strip of each of the band's rows.
        std::vector<uint16_t> kept(n > strip ? static_cast<size_t>((last - first) * m) : 0);
        std::vector<uint16_t> padded;
        std::vector<Acc> acc(kPiece);
        std::vector<const uint16_t*> rows(static_cast<size_t>(taps)), piece(rows);
        for (int32_t c0 = 0; c0 < n; c0 += strip) {
          const int32_t c1 = std::min(n, c0 + strip);
          int64_t next = lo;  // the next row of the first pass
          for (int64_t y = first; y < last; ++y) {
            for (; next < std::min<int64_t>(hi, y + r + 1); ++next) {
              const bool own = next >= first && next < last;
              const uint16_t* row = next < first ? haloRow(first / band - 1, next)
                                    : own        ? source(next)
                                                 : haloRow(first / band, next);
              uint16_t* keep = own && n > strip ? kept.data() + (next - first) * m : nullptr;
              RowPass(row, c0 > 0 ? keep : nullptr, ringRow(next), n, nc, c0, c1, r, w, steps,
                      padded, acc.data());
              if (keep && c1 < n) std::copy(row + c1 - m, row + c1, keep);
            }
            for (int32_t t = 0; t < taps; ++t)
              rows[static_cast<size_t>(t)] = ringRow(std::clamp<int64_t>(y - r + t, 0, H - 1));
            uint16_t* out = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y))) + c0;
            for (int32_t i0 = 0; i0 < c1 - c0; i0 += kPiece)
              ColumnPiece(rows, piece, out, i0, std::min(kPiece, c1 - c0 - i0), w, steps,
                          acc.data());
          }
        }
      },
      unitsDone);
}

}  // namespace

bool BlurWordsByMaddFit(const uint32_t* w, int32_t taps) {
  const int32_t r = taps / 2;
  uint64_t total = w[r];
  bool fit = w[r] <= 65534;
  for (int32_t t = 1; t <= r; ++t) {
    fit = fit && w[r + t] <= 32767;
    total += 2 * uint64_t(w[r + t]);
  }
  return fit && total <= 65536;
}

}  // namespace lmblur

void LMBlur16(const TLMImageView& img, int32_t channels, double radius,
              const TLMUnitsDone& onUnitsDone) {
  using namespace lmblur;
  if (!(radius > 0) || img.width <= 0 || img.height <= 0) return;
  const TLMBlurKernel k = LMBuildBlurKernel(radius);
  const int32_t r = k.radius;
  std::vector<uint32_t> w(static_cast<size_t>(2 * r + 1));
  int64_t total = 0;
  bool nonNegative = true;
  for (int32_t t = -r; t <= r; ++t) {
    // The loops pair tap -t with tap t.
    if (k.W(t) != k.W(-t)) throw ELMException("blur weights are not symmetric");
    nonNegative = nonNegative && k.W(t) >= 0;
    w[static_cast<size_t>(t + r)] = static_cast<uint32_t>(k.W(t));
    total += k.W(t);
  }
  static constexpr TBlurWordSteps kPortable = BlurWordSteps<lmvPortable>();
#if LM_VECTOR_X86
  static constexpr TBlurWordSteps kAVX2 = BlurWordSteps<lmvAVX2>();
  static constexpr TBlurWordSteps kAVX2Madd = {BlurWordLineByMaddAVX2, kAVX2.line64,
                                               BlurWordRowsByMaddAVX2, kAVX2.rows64};
  const TBlurWordSteps* avx2 = BlurWordsByMaddFit(w.data(), 2 * r + 1) ? &kAVX2Madd : &kAVX2;
#endif
  const TLMVectorPaths<const TBlurWordSteps*> paths{.portable = &kPortable,
                                                    .avx2 = LM_X86_PATH(avx2)};
  const TBlurWordSteps& steps = *paths.Pick();
  // 32-bit sums hold 32768 + 65535 x the weights' total up to a total of
  // 65536.
  if (nonNegative && total <= 65536)
    Passes<uint32_t>(img, channels, w, r, steps, onUnitsDone);
  else
    Passes<uint64_t>(img, channels, w, r, steps, onUnitsDone);
}
