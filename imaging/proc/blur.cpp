#include "imaging/proc/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define LM_BLUR_X86 1
#endif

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

namespace {

// The kernel folded for 16-bit multiply-add: the weights are symmetric, so
// each tap pair (i, -i) multiplies the sum of its two samples. Taps are
// grouped two by two; the centre tap is split into two halves so that every
// weight fits a signed 16-bit lane.
struct TFolded {
  bool usable = false;  // false: weights too large for 16-bit lanes
  int32_t radius = 0;
  int32_t center = 0;  // both halves of W[0] in one 32-bit pair
  int32_t pairs = 0;
  int32_t tapA[51], tapB[51];  // distances of the two taps of each pair
  int32_t weight[51];          // W[tapA] | W[tapB] << 16 (0 for a missing tap)
  int32_t W[101];
};

int32_t PackPair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                              (static_cast<uint32_t>(lo) & 0xFFFF));
}

TFolded Fold(const TLMBlurKernel& k) {
  TFolded f;
  f.radius = k.radius;
  bool symmetric = true;
  for (int i = 0; i <= k.radius; ++i) {
    f.W[i] = k.W(i);
    symmetric = symmetric && k.W(i) == k.W(-i);
  }
  const int32_t w0 = k.W(0);
  f.usable = symmetric && w0 >= 0 && w0 <= 65534;
  for (int i = 1; i <= k.radius; ++i) f.usable = f.usable && f.W[i] >= 0 && f.W[i] <= 32767;
  if (!f.usable) return f;
  f.center = PackPair(w0 - w0 / 2, w0 / 2);
  for (int i = 1; i <= k.radius; i += 2) {
    const int p = f.pairs++;
    f.tapA[p] = i;
    if (i + 1 <= k.radius) {
      f.tapB[p] = i + 1;
      f.weight[p] = PackPair(f.W[i], f.W[i + 1]);
    } else {
      f.tapB[p] = i;  // same samples, weight 0: no read past the padding
      f.weight[p] = PackPair(f.W[i], 0);
    }
  }
  return f;
}

// out[t] = (32768 + sum W[|i|] * c[t + i * stride]) >> 16 for t in [0, count),
// c holding 16-bit samples. Reads c[t +- radius * stride] for t up to count
// rounded up to 16.
[[maybe_unused]] void ConvolvePlain(const TFolded& f, const uint16_t* c, int64_t stride,
                                    int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; ++t) {
    uint32_t acc = 32768 + static_cast<uint32_t>(f.W[0]) * c[t];
    for (int32_t i = 1; i <= f.radius; ++i)
      acc += static_cast<uint32_t>(f.W[i]) * (uint32_t(c[t - i * stride]) + c[t + i * stride]);
    out[t] = static_cast<uint8_t>(acc >> 16);
  }
}

#if LM_BLUR_X86
void ConvolveSSE2(const TFolded& f, const uint16_t* c, int64_t stride, int32_t count,
                  uint8_t* out) {
  const __m128i round = _mm_set1_epi32(32768);
  const __m128i wc = _mm_set1_epi32(f.center);
  for (int32_t t = 0; t < count; t += 8) {
    const uint16_t* p = c + t;
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i lo = _mm_add_epi32(round, _mm_madd_epi16(_mm_unpacklo_epi16(x, x), wc));
    __m128i hi = _mm_add_epi32(round, _mm_madd_epi16(_mm_unpackhi_epi16(x, x), wc));
    for (int32_t q = 0; q < f.pairs; ++q) {
      const int64_t a = f.tapA[q] * stride, b = f.tapB[q] * stride;
      const __m128i sa = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - a)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + a)));
      const __m128i sb = _mm_add_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p - b)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + b)));
      const __m128i w = _mm_set1_epi32(f.weight[q]);
      lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(sa, sb), w));
      hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(sa, sb), w));
    }
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(lo, 16), _mm_srli_epi32(hi, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(v, v));
  }
}

__attribute__((target("avx2"))) void ConvolveAVX2(const TFolded& f, const uint16_t* c,
                                                  int64_t stride, int32_t count, uint8_t* out) {
  const __m256i round = _mm256_set1_epi32(32768);
  const __m256i wc = _mm256_set1_epi32(f.center);
  int32_t t = 0;
  for (; t < count; t += 16) {
    const uint16_t* p = c + t;
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i lo = _mm256_add_epi32(round, _mm256_madd_epi16(_mm256_unpacklo_epi16(x, x), wc));
    __m256i hi = _mm256_add_epi32(round, _mm256_madd_epi16(_mm256_unpackhi_epi16(x, x), wc));
    for (int32_t q = 0; q < f.pairs; ++q) {
      const int64_t a = f.tapA[q] * stride, b = f.tapB[q] * stride;
      const __m256i sa =
          _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - a)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + a)));
      const __m256i sb =
          _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p - b)),
                           _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + b)));
      const __m256i w = _mm256_set1_epi32(f.weight[q]);
      lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(sa, sb), w));
      hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(sa, sb), w));
    }
    // Unpack lo/hi and pack undo each other lane by lane: order is kept.
    const __m256i v = _mm256_packs_epi32(_mm256_srli_epi32(lo, 16), _mm256_srli_epi32(hi, 16));
    const __m256i b8 = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm256_castsi256_si128(b8));
  }
}

using TConvolve = void (*)(const TFolded&, const uint16_t*, int64_t, int32_t, uint8_t*);
TConvolve PickConvolve() { return __builtin_cpu_supports("avx2") ? ConvolveAVX2 : ConvolveSSE2; }
#else
using TConvolve = void (*)(const TFolded&, const uint16_t*, int64_t, int32_t, uint8_t*);
TConvolve PickConvolve() { return ConvolvePlain; }
#endif

constexpr int32_t kSlack = 32;  // samples readable past the end of a buffer

// Columns per block of the second pass: the block's window of 2r + 1 rows
// stays in the first-level cache.
constexpr int32_t kBlockBytes = 64;

void HorizontalPass(const TLMImageView& img, int32_t nc, const TFolded& f, TConvolve conv,
                    int64_t first, int64_t last) {
  const int32_t n = img.width, r = f.radius;
  const int64_t count = static_cast<int64_t>(n) * nc;
  const int64_t pad = static_cast<int64_t>(r) * nc;
  std::vector<uint16_t> buf(static_cast<size_t>(pad + count + pad + kSlack), 0);
  std::vector<uint8_t> out(static_cast<size_t>(count + kSlack));
  uint16_t* center = buf.data() + pad;
  for (int64_t y = first; y < last; ++y) {
    uint8_t* row = img.Row(static_cast<int32_t>(y));
    for (int64_t i = 0; i < count; ++i) center[i] = row[i];
    for (int64_t i = 0; i < pad; ++i) {
      buf[i] = row[i % nc];
      center[count + i] = row[count - nc + i % nc];
    }
    conv(f, center, nc, static_cast<int32_t>(count), out.data());
    std::memcpy(row, out.data(), static_cast<size_t>(count));
  }
}

void VerticalPass(const TLMImageView& img, int32_t nc, const TFolded& f, TConvolve conv,
                  int32_t blockPixels, int64_t firstBlock, int64_t lastBlock) {
  const int32_t H = img.height, r = f.radius;
  const int32_t pitch = (blockPixels * nc + 15) / 16 * 16;
  std::vector<uint16_t> buf(static_cast<size_t>(H + 2 * r) * pitch + kSlack, 0);
  std::vector<uint8_t> out(static_cast<size_t>(pitch + kSlack));
  for (int64_t blk = firstBlock; blk < lastBlock; ++blk) {
    const int64_t x0 = blk * blockPixels;
    const int32_t px = static_cast<int32_t>(std::min<int64_t>(blockPixels, img.width - x0));
    const int32_t bytes = px * nc;
    const int64_t b0 = x0 * nc;
    for (int32_t y = -r; y < H + r; ++y) {
      const uint8_t* src = img.Row(std::clamp(y, 0, H - 1)) + b0;
      uint16_t* d = buf.data() + static_cast<int64_t>(y + r) * pitch;
      for (int32_t i = 0; i < bytes; ++i) d[i] = src[i];
    }
    for (int32_t y = 0; y < H; ++y) {
      conv(f, buf.data() + static_cast<int64_t>(y + r) * pitch, pitch, bytes, out.data());
      std::memcpy(img.Row(y) + b0, out.data(), static_cast<size_t>(bytes));
    }
  }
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
  const TFolded f = Fold(k);
  const int32_t nc = channels;
  if (!f.usable) {
    ReferencePasses(img, nc, k, onUnitsDone);
    return;
  }
  const TConvolve conv = PickConvolve();
  const int32_t W = img.width, H = img.height;
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) { HorizontalPass(img, nc, f, conv, first, last); },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(d);
      });
  const int32_t blockPixels = std::max(1, kBlockBytes / nc);
  const int64_t blocks = (W + blockPixels - 1) / blockPixels;
  LMParallelRows(
      blocks, LMDefaultBandRows(blocks, 1),
      [&](int64_t first, int64_t last) {
        VerticalPass(img, nc, f, conv, blockPixels, first, last);
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(H + std::min<int64_t>(d * blockPixels, W));
      });
}
