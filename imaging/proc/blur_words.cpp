// The blur of 16-bit pictures (lm16g, lm48RGB): the 8-bit path's kernel and
// rounding on words, rows into a copy of the picture, then each output row
// from the copy's rows around it. Integer sums, so the words do not depend
// on the bands or the vector level.
#include <algorithm>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/blur_paths.h"

namespace lmblur {

template struct TBlurWordRows<lmvPortable>;

namespace {

// Samples of a row handled at a time, so the sums stay in the first-level
// cache.
constexpr int32_t kPiece = 2048;

template <typename Acc>
void Passes(const TLMImageView& img, int32_t nc, const std::vector<uint32_t>& w, int32_t r,
            const TBlurWordSteps& steps, const TLMUnitsDone& onUnitsDone) {
  const int32_t W = img.width, H = img.height, taps = 2 * r + 1;
  const int32_t n = W * nc;
  std::vector<uint16_t> copy(static_cast<size_t>(int64_t(n) * H));
  auto line = [&](const uint16_t* s, uint16_t* d, int32_t len, Acc* acc) {
    if constexpr (sizeof(Acc) == 4)
      steps.line32(s, d, len, nc, w.data(), taps, acc);
    else
      steps.line64(s, d, len, nc, w.data(), taps, acc);
  };
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) {
        // The row with r edge pixels repeated on each side.
        std::vector<uint16_t> padded(static_cast<size_t>(n + 2 * r * nc));
        std::vector<Acc> acc(kPiece);
        for (int64_t y = first; y < last; ++y) {
          const uint16_t* row = reinterpret_cast<const uint16_t*>(img.Row(static_cast<int32_t>(y)));
          std::copy(row, row + n, padded.begin() + int64_t(r) * nc);
          for (int32_t i = 0; i < r * nc; ++i) {
            padded[i] = row[i % nc];
            padded[static_cast<size_t>(r * nc + n + i)] = row[n - nc + i % nc];
          }
          uint16_t* out = copy.data() + y * n;
          for (int32_t i0 = 0; i0 < n; i0 += kPiece)
            line(padded.data() + i0, out + i0, std::min(kPiece, n - i0), acc.data());
        }
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(d);
      });
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) {
        std::vector<const uint16_t*> rows(static_cast<size_t>(taps));
        std::vector<Acc> acc(kPiece);
        for (int64_t y = first; y < last; ++y) {
          uint16_t* out = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y)));
          for (int32_t i0 = 0; i0 < n; i0 += kPiece) {
            for (int32_t t = 0; t < taps; ++t) {
              const int64_t src = std::clamp<int64_t>(y - r + t, 0, H - 1);
              rows[static_cast<size_t>(t)] = copy.data() + src * n + i0;
            }
            const int32_t len = std::min(kPiece, n - i0);
            if constexpr (sizeof(Acc) == 4)
              steps.rows32(rows.data(), out + i0, len, w.data(), taps, acc.data());
            else
              steps.rows64(rows.data(), out + i0, len, w.data(), taps, acc.data());
          }
        }
      },
      [&](int64_t d) {
        // The second pass counts as the columns.
        if (onUnitsDone) onUnitsDone(H + (d == H ? W : d * W / H));
      });
}

}  // namespace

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
    nonNegative = nonNegative && k.W(t) >= 0;
    w[static_cast<size_t>(t + r)] = static_cast<uint32_t>(k.W(t));
    total += k.W(t);
  }
  static constexpr TBlurWordSteps kPortable = BlurWordSteps<lmvPortable>();
#if LM_VECTOR_X86
  static constexpr TBlurWordSteps kAVX2 = BlurWordSteps<lmvAVX2>();
#endif
  static const TLMVectorPaths<const TBlurWordSteps*> paths{.portable = &kPortable,
                                                           .avx2 = LM_X86_PATH(&kAVX2)};
  const TBlurWordSteps& steps = *paths.Pick();
  // 32-bit sums hold 32768 + 65535 x the weights' total up to a total of
  // 65536.
  if (nonNegative && total <= 65536)
    Passes<uint32_t>(img, channels, w, r, steps, onUnitsDone);
  else
    Passes<uint64_t>(img, channels, w, r, steps, onUnitsDone);
}
