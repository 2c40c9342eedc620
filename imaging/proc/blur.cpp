#include "imaging/proc/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/blur_passes.h"

TLMBlurKernel LMBuildBlurKernel(double sigma) {
  double w[201];
  for (int i = -100; i <= 100; ++i) {
    const double a = i / sigma;
    w[i + 100] = std::exp(-a * a / 2);
  }
  double total = 0;
  for (int i = 0; i < 201; ++i) total += w[i];
  TLMBlurKernel k;
  for (int i = 0; i < 201; ++i) k.weights[i] = RoundToInt(w[i] * 65536 / total);
  k.radius = 100;
  while (k.radius > 1 && k.W(k.radius) == 0 && k.W(-k.radius) == 0) --k.radius;
  return k;
}

void LMBlurLineReference(const TLMBlurKernel& k, const uint8_t* src, uint8_t* dst, int32_t n,
                         int32_t step) {
  const int32_t r = k.radius;
  for (int32_t p = 0; p < n; ++p) {
    uint32_t acc = 32768;
    uint32_t before = 0, after = 0;
    for (int32_t i = -r; i <= r; ++i) {
      if (p + i < 0) before += static_cast<uint32_t>(k.W(i));
      if (p + i > n - 1) after += static_cast<uint32_t>(k.W(i));
    }
    acc += before * src[0] + after * src[static_cast<int64_t>(n - 1) * step];
    const int32_t j0 = std::max(p - r, 0), j1 = std::min(p + r, n - 1);
    for (int32_t j = j0; j <= j1; ++j)
      acc += static_cast<uint32_t>(k.W(j - p)) * src[static_cast<int64_t>(j) * step];
    dst[static_cast<int64_t>(p) * step] = static_cast<uint8_t>(acc >> 16);
  }
}

namespace lmblur {

template struct TBlurRows<lmvPortable>;

namespace {

int32_t PackPair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                              (static_cast<uint32_t>(lo) & 0xFFFF));
}

}  // namespace

TSchedule MakeSchedule(const TLMBlurKernel& k) {
  TSchedule s;
  const int32_t r = k.radius;
  s.radius = r;
  int32_t W[102] = {};
  bool ok = true;
  for (int i = 0; i <= r; ++i) {
    W[i] = k.W(i);
    ok = ok && k.W(i) == k.W(-i) && W[i] >= 0 && (i == 0 || W[i] <= 32767);
  }
  ok = ok && W[0] <= 65534;
  s.usable = ok;
  if (!ok) return s;
  auto add = [&](int32_t off, int32_t lo, int32_t hi) {
    s.offset[s.entries] = off;
    s.weight[s.entries] = PackPair(lo, hi);
    ++s.entries;
  };
  if (W[0] <= 32767) {
    // Every weight fits: the taps -r .. r in r + 1 consecutive pairs (the
    // last one's second tap, r + 1, weighs 0).
    for (int32_t m = -r; m <= r; m += 2)
      add(m, W[std::abs(m)], m + 1 <= r ? W[std::abs(m + 1)] : 0);
    return s;
  }
  const int32_t a = W[0] - W[0] / 2, b = W[0] / 2;
  add(0, a, W[1]);   // (c[t], c[t+1])
  add(-1, W[1], b);  // (c[t-1], c[t])
  for (int i = 2; i <= r; i += 2) {
    add(i, W[i], W[i + 1]);       // (c[t+i], c[t+i+1]); W[r+1] is 0
    add(-i - 1, W[i + 1], W[i]);  // (c[t-i-1], c[t-i])
  }
  return s;
}

TSymSchedule MakeSymSchedule(const TLMBlurKernel& k) {
  TSymSchedule s;
  const int32_t r = k.radius;
  s.radius = r;
  int64_t sum = 0;
  int32_t w[20] = {};
  int32_t terms = 0;
  if (r > kSymMaxRadius) return s;
  for (int32_t i = -r; i <= r; ++i) {
    if (k.W(i) != k.W(-i) || k.W(i) < 0 || (i != 0 && k.W(i) > 32767)) return s;
    sum += k.W(i);
  }
  // Every output must stay below 256 for the bytes to be packed unchanged.
  if (sum * 255 + 32768 >= (int64_t(1) << 24) || k.W(0) > 65534) return s;
  s.split = k.W(0) > 32767;
  if (s.split) {
    w[terms++] = k.W(0) - k.W(0) / 2;
    w[terms++] = k.W(0) / 2;
  } else {
    w[terms++] = k.W(0);
  }
  for (int32_t i = 1; i <= r; ++i) w[terms++] = k.W(i);
  if (terms % 2 == 1) w[terms++] = 256;
  for (int32_t p = 0; p < terms / 2; ++p) s.weight[p] = PackPair(w[2 * p], w[2 * p + 1]);
  s.usable = true;
  return s;
}

void ConvolvePortable(const TSchedule& s, const uint32_t* const* taps, int32_t count,
                      uint8_t* out) {
  for (int32_t t = 0; t < count; ++t) {
    uint32_t acc = 32768;
    for (int32_t e = 0; e < s.entries; ++e) {
      const uint32_t q = taps[e][t], w = static_cast<uint32_t>(s.weight[e]);
      acc += (q & 0xFFFF) * (w & 0xFFFF) + (q >> 16) * (w >> 16);
    }
    out[t] = static_cast<uint8_t>(acc >> 16);
  }
}

void MakePairs(const uint8_t* a, const uint8_t* b, uint32_t* __restrict q, int32_t n) {
  using TMakePairs = void (*)(const uint8_t*, const uint8_t*, uint32_t*, int32_t);
  static const TLMVectorPaths<TMakePairs> paths{
      .portable = TBlurRows<lmvPortable>::MakePairs,
      .avx2 = LM_X86_PATH(TBlurRows<lmvAVX2>::MakePairs),
      .avx512 = LM_X86_PATH(TBlurRows<lmvAVX512>::MakePairs)};
  paths.Pick()(a, b, q, n);
}

}  // namespace lmblur

namespace {

using namespace lmblur;

// The running level's routines for a schedule: the convolution always, the
// others where the level has them for this schedule.
TConvolve PickConvolve(const TSchedule& s) {
  using TPick = TConvolve (*)(const TSchedule&);
  const TPick pick =
      TLMVectorPaths<TPick>{
          .portable = [](const TSchedule&) -> TConvolve { return ConvolvePortable; },
          .baseline = LM_X86_PATH([](const TSchedule&) -> TConvolve { return ConvolveSSE2; }),
          .avx2 = LM_X86_PATH([](const TSchedule&) -> TConvolve { return ConvolveAVX2; }),
          .avx512 = LM_X86_PATH(PickConvolveAVX512)}
          .Pick();
  return pick(s);
}

TConvolveBytes PickConvolveBytes([[maybe_unused]] const TSchedule& s) {
#if LM_VECTOR_X86
  if (LMVectorLevel() >= lmvAVX512) return PickConvolveBytesAVX512(s);
#endif
  return nullptr;
}

TSymPasses PickSymPasses([[maybe_unused]] const TSymSchedule& s) {
#if LM_VECTOR_X86
  if (LMVectorLevel() >= lmvAVX512) return PickSymPassesAVX512(s);
#endif
  return {};
}

// Exact per-line fallback for kernels whose weights do not fit 16 bits.
void ReferencePasses(const TLMImageView& img, int32_t nc, const TLMBlurKernel& k,
                     const TLMUnitsDone& onUnitsDone) {
  const int32_t W = img.width, H = img.height;
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) {
        std::vector<uint8_t> tmp(static_cast<size_t>(W) * nc);
        for (int64_t y = first; y < last; ++y) {
          uint8_t* row = img.Row(static_cast<int32_t>(y));
          for (int32_t ch = 0; ch < nc; ++ch)
            LMBlurLineReference(k, row + ch, tmp.data() + ch, W, nc);
          std::memcpy(row, tmp.data(), tmp.size());
        }
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(d);
      });
  LMParallelRows(
      W, LMDefaultBandRows(W),
      [&](int64_t first, int64_t last) {
        std::vector<uint8_t> a(static_cast<size_t>(H)), b(static_cast<size_t>(H));
        for (int64_t x = first; x < last; ++x)
          for (int32_t ch = 0; ch < nc; ++ch) {
            for (int32_t y = 0; y < H; ++y) a[y] = img.Row(y)[x * nc + ch];
            LMBlurLineReference(k, a.data(), b.data(), H, 1);
            for (int32_t y = 0; y < H; ++y) img.Row(y)[x * nc + ch] = b[y];
          }
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(H + d);
      });
}

}  // namespace

void LMBlur(const TLMImageView& img, int32_t channels, double radius,
            const TLMUnitsDone& onUnitsDone) {
  if (!(radius > 0) || img.width <= 0 || img.height <= 0) return;
  const TLMBlurKernel k = LMBuildBlurKernel(radius);
  const TSchedule s = MakeSchedule(k);
  const int32_t nc = channels;
  if (!s.usable) {
    ReferencePasses(img, nc, k, onUnitsDone);
    return;
  }
  const TConvolve conv = PickConvolve(s);
  const int32_t W = img.width, H = img.height;
  const int64_t band = LMDefaultBandRows(H);
  // Symmetric small kernels in one pass whenever the ring of 2r + 2 word
  // rows fits the core's cache. One thread takes all rows as one band and
  // so copies no band edges; the bytes are the same either way.
  const TSymSchedule sym = MakeSymSchedule(k);
  const TSymPasses symPasses = PickSymPasses(sym);
  if (symPasses.row && int64_t(2 * s.radius + 2) * RoundUp(W * nc) * 2 <= (int64_t(1) << 20) &&
      band > s.radius + 1) {
    auto unitsDone = [&](int64_t d) {
      // Rows and columns end together; the units count on in proportion.
      if (onUnitsDone) onUnitsDone(d == H ? W + H : d * (W + H) / H);
    };
    if (LMThreadCount() == 1)
      FusedWhole(img, nc, s, conv, sym, symPasses, unitsDone, band);
    else
      FusedBands(img, nc, s, conv, nullptr, sym, symPasses, band, unitsDone);
    return;
  }
  // With several threads the two passes are bound by memory bandwidth, and
  // one pass halves the traffic; it applies when the ring of a band (2r + 2
  // pair rows of the whole width) fits the core's cache and bands are
  // taller than the kernel reaches. One thread does better with the column
  // blocks, whose ring stays in the first-level cache. Both give the same
  // bytes.
  const int64_t ringBytes = int64_t(2 * s.radius + 2) * RoundUp(W * nc) * 4;
  // Forming the pairs in registers keeps a ring of 2r + 4 byte rows, four
  // times smaller, and then one pass wins for one thread too.
  const TConvolveBytes convBytes = PickConvolveBytes(s);
  const bool fuse = convBytes ? int64_t(2 * s.radius + 4) * RoundUp(W * nc) <= (int64_t(1) << 20)
                              : LMThreadCount() > 1 && ringBytes <= (int64_t(1) << 20);
  if (fuse && band > s.radius + 1) {
    FusedBands(img, nc, s, conv, convBytes, sym, {}, band, [&](int64_t d) {
      // Rows and columns end together; the units count on in proportion.
      if (onUnitsDone) onUnitsDone(d == H ? W + H : d * (W + H) / H);
    });
    return;
  }
  TwoPasses(img, nc, s, conv, onUnitsDone);
}
