// The blur of 16-bit pictures (lm16g, lm48RGB): the 8-bit path's kernel and
// rounding on words, along the rows and then down the columns, in strips of
// columns. Integer sums, so the words do not depend on the strips, the
// thread count or the vector level.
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
// on each side, edge pixels repeated beyond the row's ends. left and right,
// where given, hold the m samples before c0 and from c1 on (up to the row's
// end) as they were: other strips write the row there.
template <typename Acc>
void RowPass(const uint16_t* row, const uint16_t* left, const uint16_t* right, uint16_t* out,
             int32_t n, int32_t nc, int32_t c0, int32_t c1, int32_t r,
             const std::vector<uint32_t>& w, const TBlurWordSteps& steps,
             std::vector<uint16_t>& padded, Acc* acc) {
  const int32_t taps = 2 * r + 1, m = r * nc, len = c1 - c0;
  padded.resize(static_cast<size_t>(len + 2 * m));
  uint16_t* p = padded.data();
  // c0, c1 and n are whole pixels: sample k of either margin is channel k % nc.
  for (int32_t k = 0; k < m; ++k) {
    const int32_t i = c0 - m + k;
    p[k] = i < 0 ? row[k % nc] : (left ? left[k] : row[i]);
    // Beyond the row's end its last pixel, from right too where given.
    const int32_t j = std::min(c1 + k, n - nc + k % nc);
    p[m + len + k] = right ? right[j - c1] : row[j];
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

// Strips of columns the threads take: at least one a thread, each narrow
// enough for its ring of 2r + 1 rows to stay within this many bytes (in the
// core's second-level cache), and at least the r pixels a row pass reaches
// beyond it. The words do not depend on the strips.
constexpr int32_t kRingBytes = 192 * 1024;

int32_t StripSamples(int32_t n, int32_t nc, int32_t r) {
  const int32_t unit = 16 * nc;  // whole pixels, whole vectors
  const auto up = [unit](int64_t v) { return static_cast<int32_t>((v + unit - 1) / unit * unit); };
  const int64_t threads = std::max(1, LMThreadCount());
  const int32_t fit = std::max(unit, kRingBytes / 2 / (2 * r + 1) / unit * unit);
  const int32_t share = up((n + threads - 1) / threads);
  return std::min(n, std::max(std::min(fit, share), up(int64_t(r) * nc)));
}

// Both passes fused, strip of columns by strip over all rows: a strip runs
// its rows along the rows into a ring of 2r + 1 rows, each row as soon as
// the column pass needs it, and writes each row's column pass of the strip
// in place once the ring holds the rows its taps reach. Row y + r, the last
// a row's column pass reads, is still as it was when its row pass runs; the
// r pixels on each side of a strip, which the strips beside it write, are
// copied, as they were, for every row before any strip starts. The ring
// stays in the cache where a first pass over the whole picture would go
// out to memory and back, and no row's first pass is run twice.
template <typename Acc>
void Passes(const TLMImageView& img, int32_t nc, const std::vector<uint32_t>& w, int32_t r,
            const TBlurWordSteps& steps, const TLMUnitsDone& onUnitsDone) {
  const int32_t W = img.width, H = img.height;
  const int32_t n = W * nc, m = r * nc, taps = 2 * r + 1;
  const int32_t strip = StripSamples(n, nc, r);
  const int64_t strips = (n + strip - 1) / strip;
  const auto source = [&](int64_t y) {
    return reinterpret_cast<const uint16_t*>(img.Row(static_cast<int32_t>(y)));
  };
  auto unitsDone = [&](int64_t d) {
    // Rows and columns end together; the units count on in proportion.
    if (onUnitsDone) onUnitsDone(d == strips ? W + H : d * (W + H) / strips);
  };
  // Around each strip boundary B (b = 1 ..), for every row, the samples
  // B - m .. B + m - 1 (up to the row's end) as they were.
  const int64_t edge = 2 * int64_t(m);
  std::vector<uint16_t> edges(static_cast<size_t>((strips - 1) * H * edge));
  const auto edgeRow = [&](int64_t b, int64_t y) {
    return edges.data() + ((b - 1) * H + y) * edge;
  };
  LMParallelRows(strips - 1, 1, [&](int64_t first, int64_t last) {
    for (int64_t b = first + 1; b <= last; ++b)
      for (int64_t y = 0; y < H; ++y)
        std::copy(source(y) + b * strip - m, source(y) + std::min<int64_t>(n, b * strip + m),
                  edgeRow(b, y));
  });
  LMParallelRows(
      strips, 1,
      [&](int64_t first, int64_t last) {
        // Row j of the first pass lives in slot j % taps; every sample is
        // written before it is read.
        const std::unique_ptr<uint16_t[]> ring(new uint16_t[static_cast<size_t>(taps) * strip]);
        const auto ringRow = [&](int64_t j) { return ring.get() + (j % taps) * strip; };
        std::vector<uint16_t> padded;
        std::vector<Acc> acc(kPiece);
        std::vector<const uint16_t*> rows(static_cast<size_t>(taps)), piece(rows);
        for (int64_t s = first; s < last; ++s) {
          const int32_t c0 = static_cast<int32_t>(s * strip), c1 = std::min<int32_t>(n, c0 + strip);
          int64_t next = 0;  // the next row of the first pass
          for (int64_t y = 0; y < H; ++y) {
            for (; next < std::min<int64_t>(H, y + r + 1); ++next) {
              const uint16_t* left = s > 0 ? edgeRow(s, next) : nullptr;
              const uint16_t* right = s + 1 < strips ? edgeRow(s + 1, next) + m : nullptr;
              RowPass(source(next), left, right, ringRow(next), n, nc, c0, c1, r, w, steps, padded,
                      acc.data());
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
