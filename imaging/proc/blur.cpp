#include "imaging/proc/blur.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/buffer/lmcpu.h"
#include "platform/lmsystem.h"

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

// The fast passes multiply pairs of 16-bit samples by pairs of 16-bit
// weights and add both products into one 32-bit lane (a multiply-add
// instruction). Samples are laid out as pairs q[t] = (c[t], c[t + s]) of a
// sample and its next neighbour (s = the distance of neighbouring taps), so
// taps i and i + 1 are one pair: q[t + i*s] on the right side and
// q[t - (i+1)*s], in reversed order, on the left. The centre weight, which
// may exceed 16 bits, is split between the two pairs around it. All sums are
// exact integers.
struct TSchedule {
  bool usable = false;  // false: weights do not fit 16-bit lanes
  int32_t radius = 0;
  int32_t entries = 0;
  int32_t offset[104];  // in units of s: pair q[t + offset * s]
  int32_t weight[104];  // the two 16-bit weights of the pair, low first
};

int32_t PackPair(int32_t lo, int32_t hi) {
  return static_cast<int32_t>((static_cast<uint32_t>(hi) << 16) |
                              (static_cast<uint32_t>(lo) & 0xFFFF));
}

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

// Kernels whose weights are symmetric add the two samples c[t - i] and
// c[t + i] that share weight W[i] before multiplying (they fit 16 bits), so
// a kernel of half-width r takes r + 1 terms: c[t] and the sums s[i]. Pairs
// of terms are interleaved into 32-bit lanes for one multiply-add each; an
// odd last term pairs with the constant 128 weighing 256, which adds the
// rounding 32768 (otherwise the sums start from it). A centre weight above
// 16 bits is split over two terms c[t]. Samples travel as 16-bit words in
// chunks of 64: the 32 even samples, then the 32 odd ones.
// Up to the half-width of sigma 3; wider kernels gain nothing.
constexpr int32_t kSymMaxRadius = 13;

struct TSymSchedule {
  bool usable = false;
  int32_t radius = 0;
  bool split = false;    // the centre weight is split over two terms
  int32_t weight[10]{};  // term pairs, low word first
};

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

using TSymRow = void (*)(const TSymSchedule&, const uint8_t*, int32_t, int32_t, int32_t, uint16_t*,
                         const uint8_t*);
using TSymColumn = void (*)(const TSymSchedule&, const uint16_t* const*, int32_t, uint8_t*);

using TSymColumnTwo = void (*)(const TSymSchedule&, const uint16_t* const*, int32_t, uint8_t*,
                               uint8_t*);

struct TSymPasses {
  TSymRow row = nullptr;
  TSymColumn column = nullptr;
  TSymColumnTwo columnTwo = nullptr;
};

// out[t] = (32768 + the weighted sum) >> 16 for t in [0, count), the pairs of
// schedule entry e read from taps[e][t]. Reads up to count rounded up to 16.
using TConvolve = void (*)(const TSchedule&, const uint32_t* const*, int32_t, uint8_t*);

[[maybe_unused]] void ConvolvePlain(const TSchedule& s, const uint32_t* const* taps, int32_t count,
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

#if LM_BLUR_X86
// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"
void ConvolveSSE2(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; t += 8) {
    __m128i a0 = _mm_set1_epi32(32768), a1 = a0;
    for (int32_t e = 0; e < s.entries; ++e) {
      const __m128i w = _mm_set1_epi32(s.weight[e]);
      const __m128i* p = reinterpret_cast<const __m128i*>(taps[e] + t);
      a0 = _mm_add_epi32(a0, _mm_madd_epi16(_mm_loadu_si128(p), w));
      a1 = _mm_add_epi32(a1, _mm_madd_epi16(_mm_loadu_si128(p + 1), w));
    }
    const __m128i v = _mm_packs_epi32(_mm_srli_epi32(a0, 16), _mm_srli_epi32(a1, 16));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(out + t), _mm_packus_epi16(v, v));
  }
}

__attribute__((target("avx2"))) void ConvolveAVX2(const TSchedule& s, const uint32_t* const* taps,
                                                  int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; t += 16) {
    __m256i a0 = _mm256_set1_epi32(32768), a1 = a0;
    __m256i b0 = _mm256_setzero_si256(), b1 = b0;
    int32_t e = 0;
    for (; e + 2 <= s.entries; e += 2) {
      const __m256i w = _mm256_set1_epi32(s.weight[e]);
      const __m256i u = _mm256_set1_epi32(s.weight[e + 1]);
      const __m256i* p = reinterpret_cast<const __m256i*>(taps[e] + t);
      const __m256i* q = reinterpret_cast<const __m256i*>(taps[e + 1] + t);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
      b0 = _mm256_add_epi32(b0, _mm256_madd_epi16(_mm256_loadu_si256(q), u));
      b1 = _mm256_add_epi32(b1, _mm256_madd_epi16(_mm256_loadu_si256(q + 1), u));
    }
    if (e < s.entries) {
      const __m256i w = _mm256_set1_epi32(s.weight[e]);
      const __m256i* p = reinterpret_cast<const __m256i*>(taps[e] + t);
      a0 = _mm256_add_epi32(a0, _mm256_madd_epi16(_mm256_loadu_si256(p), w));
      a1 = _mm256_add_epi32(a1, _mm256_madd_epi16(_mm256_loadu_si256(p + 1), w));
    }
    a0 = _mm256_add_epi32(a0, b0);
    a1 = _mm256_add_epi32(a1, b1);
    // packs works per 128-bit lane; the permute restores sample order.
    const __m256i v = _mm256_permute4x64_epi64(
        _mm256_packs_epi32(_mm256_srli_epi32(a0, 16), _mm256_srli_epi32(a1, 16)), 0xD8);
    const __m256i b = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0x08);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t), _mm256_castsi256_si128(b));
  }
}

// Four output vectors, each with two accumulators (even and odd schedule
// entries), so that the multiply-add latency does not serialise the loop.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void ConvolveVNNI(
    const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
  for (int32_t t = 0; t < count; t += 64) {
    __m512i a[4], b[4];
    for (int v = 0; v < 4; ++v) {
      a[v] = _mm512_set1_epi32(32768);
      b[v] = _mm512_setzero_si512();
    }
    int32_t e = 0;
    for (; e + 2 <= s.entries; e += 2) {
      const __m512i w0 = _mm512_set1_epi32(s.weight[e]);
      const __m512i w1 = _mm512_set1_epi32(s.weight[e + 1]);
      const uint32_t* p0 = taps[e] + t;
      const uint32_t* p1 = taps[e + 1] + t;
      for (int v = 0; v < 4; ++v) {
        a[v] = _mm512_dpwssd_epi32(a[v], _mm512_loadu_si512(p0 + 16 * v), w0);
        b[v] = _mm512_dpwssd_epi32(b[v], _mm512_loadu_si512(p1 + 16 * v), w1);
      }
    }
    if (e < s.entries) {
      const __m512i w0 = _mm512_set1_epi32(s.weight[e]);
      const uint32_t* p0 = taps[e] + t;
      for (int v = 0; v < 4; ++v)
        a[v] = _mm512_dpwssd_epi32(a[v], _mm512_loadu_si512(p0 + 16 * v), w0);
    }
    for (int v = 0; v < 4; ++v)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t + 16 * v),
                       _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(a[v], b[v]), 16)));
  }
}

// The same for a schedule of E entries known at compile time (small
// kernels): the weights stay in registers and the entry loop unrolls.
template <int E>
__attribute__((target("avx512f,avx512bw,avx512vnni"))) void ConvolveVNNIFixed(
    const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
  __m512i w[E];
  const uint32_t* p[E];
  for (int e = 0; e < E; ++e) {
    w[e] = _mm512_set1_epi32(s.weight[e]);
    p[e] = taps[e];
  }
  for (int32_t t = 0; t < count; t += 64) {
    __m512i a[4], b[4];
    for (int v = 0; v < 4; ++v) {
      a[v] = _mm512_set1_epi32(32768);
      b[v] = _mm512_setzero_si512();
    }
    for (int e = 0; e + 1 < E; e += 2)
      for (int v = 0; v < 4; ++v) {
        a[v] = _mm512_dpwssd_epi32(a[v], _mm512_loadu_si512(p[e] + t + 16 * v), w[e]);
        b[v] = _mm512_dpwssd_epi32(b[v], _mm512_loadu_si512(p[e + 1] + t + 16 * v), w[e + 1]);
      }
    if constexpr (E % 2 == 1)
      for (int v = 0; v < 4; ++v)
        a[v] = _mm512_dpwssd_epi32(a[v], _mm512_loadu_si512(p[E - 1] + t + 16 * v), w[E - 1]);
    for (int v = 0; v < 4; ++v)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + t + 16 * v),
                       _mm512_cvtepi32_epi8(_mm512_srli_epi32(_mm512_add_epi32(a[v], b[v]), 16)));
  }
}

// out[t] for t in [0, count) from the pairs (a[e][t], b[e][t]) of bytes,
// formed in registers so that no pair buffer is built: the samples widen to
// 16 bits once, and the even and odd outputs take their pairs by blending
// (no shuffles beyond the widening). Reads up to count rounded up to 32;
// writes exactly count bytes.
template <int E>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void ConvolveBytesVNNI(
    const TSchedule& s, const uint8_t* const* a, const uint8_t* const* b, int32_t count,
    uint8_t* out) {
  constexpr __mmask32 kOdd = 0xAAAAAAAA;
  __m512i w[E];
  const uint8_t* pa[E];
  const uint8_t* pb[E];
  for (int e = 0; e < E; ++e) {
    w[e] = _mm512_set1_epi32(s.weight[e]);
    pa[e] = a[e];
    pb[e] = b[e];
  }
  for (int32_t t = 0; t < count; t += 32) {
    __m512i even = _mm512_set1_epi32(32768), odd = even;
    for (int e = 0; e < E; ++e) {
      const __m512i x =
          _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pa[e] + t)));
      const __m512i y =
          _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(pb[e] + t)));
      // (x[2j], y[2j]) and (x[2j+1], y[2j+1]) in dword j.
      const __m512i pe = _mm512_mask_blend_epi16(kOdd, x, _mm512_slli_epi32(y, 16));
      const __m512i po = _mm512_mask_blend_epi16(kOdd, _mm512_srli_epi32(x, 16), y);
      even = _mm512_dpwssd_epi32(even, pe, w[e]);
      odd = _mm512_dpwssd_epi32(odd, po, w[e]);
    }
    // Output 2j is the top half of even's dword j, 2j + 1 that of odd's.
    const __m512i v = _mm512_mask_blend_epi16(kOdd, _mm512_srli_epi32(even, 16), odd);
    const __m256i bytes = _mm512_cvtepi16_epi8(v);
    if (t + 32 <= count)
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + t), bytes);
    else
      _mm256_mask_storeu_epi8(out + t, static_cast<__mmask32>((uint64_t(1) << (count - t)) - 1),
                              bytes);
  }
}

// Two output rows y and y + 1 down the columns for a schedule whose entry e
// pairs rows y - r + 2e and y - r + 2e + 1: the 2E + 1 rows rows[j] =
// y - r + j are widened once for both.
template <int E>
__attribute__((target("avx512f,avx512bw,avx512vl,avx512vnni"))) void ConvolveColumnsTwoVNNI(
    const TSchedule& s, const uint8_t* const* rows, int32_t count, uint8_t* out0, uint8_t* out1) {
  constexpr __mmask32 kOdd = 0xAAAAAAAA;
  __m512i w[E];
  const uint8_t* p[2 * E + 1];
  for (int e = 0; e < E; ++e) w[e] = _mm512_set1_epi32(s.weight[e]);
  for (int j = 0; j < 2 * E + 1; ++j) p[j] = rows[j];
  for (int32_t t = 0; t < count; t += 32) {
    __m512i x[2 * E + 1];
    for (int j = 0; j < 2 * E + 1; ++j)
      x[j] = _mm512_cvtepu8_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p[j] + t)));
    __m512i v[2];
    for (int o = 0; o < 2; ++o) {
      __m512i even = _mm512_set1_epi32(32768), odd = even;
      for (int e = 0; e < E; ++e) {
        const __m512i a = x[2 * e + o], b = x[2 * e + o + 1];
        even = _mm512_dpwssd_epi32(even, _mm512_mask_blend_epi16(kOdd, a, _mm512_slli_epi32(b, 16)),
                                   w[e]);
        odd = _mm512_dpwssd_epi32(odd, _mm512_mask_blend_epi16(kOdd, _mm512_srli_epi32(a, 16), b),
                                  w[e]);
      }
      v[o] = _mm512_mask_blend_epi16(kOdd, _mm512_srli_epi32(even, 16), odd);
    }
    const __m256i b0 = _mm512_cvtepi16_epi8(v[0]), b1 = _mm512_cvtepi16_epi8(v[1]);
    if (t + 32 <= count) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out0 + t), b0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out1 + t), b1);
    } else {
      const auto m = static_cast<__mmask32>((uint64_t(1) << (count - t)) - 1);
      _mm256_mask_storeu_epi8(out0 + t, m, b0);
      _mm256_mask_storeu_epi8(out1 + t, m, b1);
    }
  }
}

#define LM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vnni")))

// The 32-bit sums of T terms, for the lower (lo) and upper (hi) four words
// of each 128-bit lane.
template <int T>
LM_AVX512 inline void SymSums(const __m512i* v, const __m512i* w, __m512i& lo, __m512i& hi) {
  if constexpr (T % 2 == 1) {
    const __m512i k128 = _mm512_set1_epi16(128);
    lo = _mm512_madd_epi16(_mm512_unpacklo_epi16(v[T - 1], k128), w[T / 2]);
    hi = _mm512_madd_epi16(_mm512_unpackhi_epi16(v[T - 1], k128), w[T / 2]);
  } else {
    lo = hi = _mm512_set1_epi32(32768);
  }
#pragma GCC unroll 10
  for (int p = 0; p + 1 < T; p += 2) {
    lo = _mm512_dpwssd_epi32(lo, _mm512_unpacklo_epi16(v[p], v[p + 1]), w[p / 2]);
    hi = _mm512_dpwssd_epi32(hi, _mm512_unpackhi_epi16(v[p], v[p + 1]), w[p / 2]);
  }
}

template <int T>
LM_AVX512 inline void LoadSymWeights(const TSymSchedule& s, __m512i* w) {
  for (int p = 0; p < (T + 1) / 2; ++p) w[p] = _mm512_set1_epi32(s.weight[p]);
}

// Word k of 128-bit lane L of the result, from the sums lo (k < 4) and hi
// (k >= 4) of SymSums: the top word of their dword 4L + k % 4.
LM_AVX512 inline __m512i SymHighWords() {
  alignas(64) uint16_t idx[32];
  for (int j = 0; j < 32; ++j)
    idx[j] = static_cast<uint16_t>((j / 8 * 4 + j % 4) * 2 + 1 + (j % 8 >= 4 ? 32 : 0));
  return _mm512_load_si512(idx);
}

// Along a row: chunks t = t0, t0 + 64, .. < t1 of the first-pass values as
// words, out + t holding the even samples and out + t + 32 the odd ones.
// Reads src[t - R * nc, t + 64 + R * nc), and asks for ahead + t (the
// row to come; null for none).
template <int R, bool S>
LM_AVX512 void SymRow(const TSymSchedule& s, const uint8_t* src, int32_t nc, int32_t t0, int32_t t1,
                      uint16_t* out, const uint8_t* ahead) {
  constexpr int T = R + 1 + S;
  __m512i w[(T + 1) / 2];
  LoadSymWeights<T>(s, w);
  const __m512i lowByte = _mm512_set1_epi16(0x00FF);
  const __m512i highWords = SymHighWords();
  for (int32_t t = t0; t < t1; t += 64) {
    __m512i e[T], o[T];
    if (ahead) _mm_prefetch(reinterpret_cast<const char*>(ahead + t), _MM_HINT_T0);
    const uint8_t* c = src + t;
    // Each sample vector is loaded once: the loads straddle cache lines
    // and cost more than the arithmetic.
    __m512i x = _mm512_loadu_si512(c);
    __asm__("" : "+v"(x));
    e[0] = _mm512_and_si512(x, lowByte);
    o[0] = _mm512_srli_epi16(x, 8);
    if constexpr (S) {
      e[1] = e[0];
      o[1] = o[0];
    }
#pragma GCC unroll 16
    for (int i = 1; i <= R; ++i) {
      __m512i a = _mm512_loadu_si512(c - i * nc), b = _mm512_loadu_si512(c + i * nc);
      __asm__("" : "+v"(a), "+v"(b));
      e[i + S] = _mm512_add_epi16(_mm512_and_si512(a, lowByte), _mm512_and_si512(b, lowByte));
      o[i + S] = _mm512_add_epi16(_mm512_srli_epi16(a, 8), _mm512_srli_epi16(b, 8));
    }
    __m512i lo, hi;
    SymSums<T>(e, w, lo, hi);
    _mm512_storeu_si512(out + t, _mm512_permutex2var_epi16(lo, highWords, hi));
    SymSums<T>(o, w, lo, hi);
    _mm512_storeu_si512(out + t + 32, _mm512_permutex2var_epi16(lo, highWords, hi));
  }
}

// Byte p of the result, sample p of the chunk, is byte 2 of a dword of the
// sums of the even (e) or the odd (o) samples: those from the lower sums
// in bytes 0 .. 7 of each 128-bit lane, from the upper ones in bytes 8 .. 15.
LM_AVX512 inline __m512i SymByteIndex() {
  alignas(64) uint8_t idx[64];
  for (int p = 0; p < 64; ++p) {
    const int lane = p / 16, k = p % 8;
    idx[p] = static_cast<uint8_t>((k % 2 ? 64 : 0) + (4 * lane + k / 2) * 4 + 2);
  }
  return _mm512_load_si512(idx);
}

LM_AVX512 inline __m512i SymBytes(__m512i idx, __m512i eLo, __m512i eHi, __m512i oLo, __m512i oHi) {
  return _mm512_mask_blend_epi8(0xFF00FF00FF00FF00, _mm512_permutex2var_epi8(eLo, idx, oLo),
                                _mm512_permutex2var_epi8(eHi, idx, oHi));
}

// Down the columns: output row y from the 2R + 1 word rows rows[j] = y - R + j;
// writes exactly count bytes.
template <int R, bool S>
LM_AVX512 void SymColumn(const TSymSchedule& s, const uint16_t* const* rows, int32_t count,
                         uint8_t* out) {
  constexpr int T = R + 1 + S;
  __m512i w[(T + 1) / 2];
  LoadSymWeights<T>(s, w);
  const __m512i byteIndex = SymByteIndex();
  const uint16_t* p[2 * R + 1];
  for (int j = 0; j < 2 * R + 1; ++j) p[j] = rows[j];
  for (int32_t t = 0; t < count; t += 64) {
    __m512i lo[2], hi[2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m512i v[T];
      v[0] = _mm512_loadu_si512(p[R] + t + 32 * h);
      if constexpr (S) v[1] = v[0];
#pragma GCC unroll 16
      for (int i = 1; i <= R; ++i)
        v[i + S] = _mm512_add_epi16(_mm512_loadu_si512(p[R - i] + t + 32 * h),
                                    _mm512_loadu_si512(p[R + i] + t + 32 * h));
      SymSums<T>(v, w, lo[h], hi[h]);
    }
    const __m512i bytes = SymBytes(byteIndex, lo[0], hi[0], lo[1], hi[1]);
    if (t + 64 <= count)
      _mm512_storeu_si512(out + t, bytes);
    else
      _mm512_mask_storeu_epi8(out + t, (~uint64_t(0)) >> (64 - (count - t)), bytes);
  }
}

// Output rows y and y + 1 from the 2R + 2 word rows rows[j] = y - R + j,
// each row read once for both; writes exactly count bytes of each.
template <int R, bool S>
LM_AVX512 void SymColumnTwo(const TSymSchedule& s, const uint16_t* const* rows, int32_t count,
                            uint8_t* out0, uint8_t* out1) {
  constexpr int T = R + 1 + S;
  __m512i w[(T + 1) / 2];
  LoadSymWeights<T>(s, w);
  const __m512i byteIndex = SymByteIndex();
  const uint16_t* p[2 * R + 2];
  for (int j = 0; j < 2 * R + 2; ++j) p[j] = rows[j];
  for (int32_t t = 0; t < count; t += 64) {
    __m512i lo[2][2], hi[2][2];
#pragma GCC unroll 2
    for (int h = 0; h < 2; ++h) {
      __m512i x[2 * R + 2];
#pragma GCC unroll 18
      for (int j = 0; j < 2 * R + 2; ++j) x[j] = _mm512_loadu_si512(p[j] + t + 32 * h);
#pragma GCC unroll 2
      for (int o = 0; o < 2; ++o) {
        __m512i v[T];
        v[0] = x[R + o];
        if constexpr (S) v[1] = v[0];
#pragma GCC unroll 8
        for (int i = 1; i <= R; ++i) v[i + S] = _mm512_add_epi16(x[R + o - i], x[R + o + i]);
        SymSums<T>(v, w, lo[o][h], hi[o][h]);
      }
    }
    const __m512i b0 = SymBytes(byteIndex, lo[0][0], hi[0][0], lo[0][1], hi[0][1]);
    const __m512i b1 = SymBytes(byteIndex, lo[1][0], hi[1][0], lo[1][1], hi[1][1]);
    if (t + 64 <= count) {
      _mm512_storeu_si512(out0 + t, b0);
      _mm512_storeu_si512(out1 + t, b1);
    } else {
      const __mmask64 m = (~uint64_t(0)) >> (64 - (count - t));
      _mm512_mask_storeu_epi8(out0 + t, m, b0);
      _mm512_mask_storeu_epi8(out1 + t, m, b1);
    }
  }
}

// Wider kernels step one row at a time: two rows' worth of samples would
// not stay in registers.
template <int R, bool S>
TSymPasses SymPasses() {
  if constexpr (R <= 8)
    return {SymRow<R, S>, SymColumn<R, S>, SymColumnTwo<R, S>};
  else
    return {SymRow<R, S>, SymColumn<R, S>, nullptr};
}

// Empty where the symmetric routines do not apply.
TSymPasses PickSymPasses(const TSymSchedule& s) {
  if (!s.usable || LMVectorLevel() < lmvAVX512) return {};
  if (s.split) {
    switch (s.radius) {
      case 1: return SymPasses<1, true>();
      case 2: return SymPasses<2, true>();
      case 3: return SymPasses<3, true>();
      case 4: return SymPasses<4, true>();
      default: return {};
    }
  }
  switch (s.radius) {
    case 1: return SymPasses<1, false>();
    case 2: return SymPasses<2, false>();
    case 3: return SymPasses<3, false>();
    case 4: return SymPasses<4, false>();
    case 5: return SymPasses<5, false>();
    case 6: return SymPasses<6, false>();
    case 7: return SymPasses<7, false>();
    case 8: return SymPasses<8, false>();
    case 9: return SymPasses<9, false>();
    case 10: return SymPasses<10, false>();
    case 11: return SymPasses<11, false>();
    case 12: return SymPasses<12, false>();
    case 13: return SymPasses<13, false>();
    default: return {};
  }
}

#pragma GCC diagnostic pop

using TConvolveBytes = void (*)(const TSchedule&, const uint8_t* const*, const uint8_t* const*,
                                int32_t, uint8_t*);

using TConvolveColumnsTwo = void (*)(const TSchedule&, const uint8_t* const*, int32_t, uint8_t*,
                                     uint8_t*);

// Null unless the entries pair the rows -r, -r + 1, ... in order.
TConvolveColumnsTwo PickConvolveColumnsTwo(const TSchedule& s) {
  if (LMVectorLevel() < lmvAVX512) return nullptr;
  for (int32_t e = 0; e < s.entries; ++e)
    if (s.offset[e] != -s.radius + 2 * e) return nullptr;
  switch (s.entries) {
    case 3: return ConvolveColumnsTwoVNNI<3>;
    case 4: return ConvolveColumnsTwoVNNI<4>;
    case 5: return ConvolveColumnsTwoVNNI<5>;
    case 6: return ConvolveColumnsTwoVNNI<6>;
    case 7: return ConvolveColumnsTwoVNNI<7>;
    default: return nullptr;
  }
}

// Null where the widening routine does not apply.
TConvolveBytes PickConvolveBytes(const TSchedule& s) {
  if (LMVectorLevel() < lmvAVX512) return nullptr;
  switch (s.entries) {
    case 2: return ConvolveBytesVNNI<2>;
    case 3: return ConvolveBytesVNNI<3>;
    case 4: return ConvolveBytesVNNI<4>;
    case 5: return ConvolveBytesVNNI<5>;
    case 6: return ConvolveBytesVNNI<6>;
    case 7: return ConvolveBytesVNNI<7>;
    case 8: return ConvolveBytesVNNI<8>;
    default: return nullptr;
  }
}

TConvolve PickConvolve(const TSchedule& s) {
  const TLMVectorLevel level = LMVectorLevel();
  if (level >= lmvAVX512) {
    switch (s.entries) {
      case 2: return ConvolveVNNIFixed<2>;
      case 3: return ConvolveVNNIFixed<3>;
      case 4: return ConvolveVNNIFixed<4>;
      case 5: return ConvolveVNNIFixed<5>;
      case 6: return ConvolveVNNIFixed<6>;
      case 7: return ConvolveVNNIFixed<7>;
      case 8: return ConvolveVNNIFixed<8>;
      case 9: return ConvolveVNNIFixed<9>;
      case 10: return ConvolveVNNIFixed<10>;
      default: return ConvolveVNNI;
    }
  }
  return level >= lmvAVX2 ? ConvolveAVX2 : ConvolveSSE2;
}
#else
TConvolve PickConvolve(const TSchedule&) { return ConvolvePlain; }
using TConvolveBytes = void (*)(const TSchedule&, const uint8_t* const*, const uint8_t* const*,
                                int32_t, uint8_t*);
TConvolveBytes PickConvolveBytes(const TSchedule&) { return nullptr; }
using TConvolveColumnsTwo = void (*)(const TSchedule&, const uint8_t* const*, int32_t, uint8_t*,
                                     uint8_t*);
TConvolveColumnsTwo PickConvolveColumnsTwo(const TSchedule&) { return nullptr; }
TSymPasses PickSymPasses(const TSymSchedule&) { return {}; }
#endif

// q[i] = a[i] | b[i] << 16 (a and b may overlap each other, not q).
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void MakePairs(
    const uint8_t* a, const uint8_t* b, uint32_t* __restrict q, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    q[i] = static_cast<uint32_t>(a[i]) | static_cast<uint32_t>(b[i]) << 16;
}

constexpr int32_t kChunk = 64;  // outputs per step of the widest routine

int32_t RoundUp(int32_t v) { return (v + kChunk - 1) / kChunk * kChunk; }

// Rows: the row with r + 1 edge pixels repeated on each side, as pairs of a
// sample and the same channel of the next pixel.
// The first pass over one row of n pixels: the row with r + 1 edge pixels
// repeated on each side, as pairs of a sample and the same channel of the
// next pixel, built piece by piece so that they stay in the first-level
// cache (each piece carries the pad samples its taps reach).
class TRowFilter {
 public:
  TRowFilter(const TSchedule& s, TConvolve conv, int32_t n, int32_t nc)
      : fS(s), fConv(conv), fNc(nc), fCount(n * nc), fPad((s.radius + 1) * nc) {
    const int32_t span = RoundUp(fCount);
    fBytes.assign(static_cast<size_t>(fPad + span + fPad + nc), 0);
    fPairs.assign(static_cast<size_t>(fPad + kPiece + fPad), 0);
    fOut.assign(static_cast<size_t>(span), 0);
    for (int32_t e = 0; e < s.entries; ++e) fTaps[e] = fPairs.data() + fPad + s.offset[e] * nc;
  }
  // dst may be src.
  void Run(const uint8_t* src, uint8_t* dst) {
    uint8_t* mid = fBytes.data() + fPad;
    std::memcpy(mid, src, static_cast<size_t>(fCount));
    for (int32_t i = 0; i < fPad; ++i) {
      fBytes[i] = src[i % fNc];
      mid[fCount + i] = src[fCount - fNc + i % fNc];
    }
    const int32_t valid = fPad + fCount + fPad - fNc;  // pairs whose second sample exists
    for (int32_t t0 = 0; t0 < fCount; t0 += kPiece) {
      const int32_t len = std::min(kPiece, fCount - t0);
      // Pair i of the piece is sample t0 - pad + i; later ones only feed
      // outputs past the row's end, which are dropped.
      const int32_t build = std::min(fPad + RoundUp(len) + fPad, valid - t0);
      MakePairs(fBytes.data() + t0, fBytes.data() + t0 + fNc, fPairs.data(), build);
      fConv(fS, fTaps, len, fOut.data() + t0);
    }
    std::memcpy(dst, fOut.data(), static_cast<size_t>(fCount));
  }

 private:
  static constexpr int32_t kPiece = 1024;
  const TSchedule& fS;
  TConvolve fConv;
  int32_t fNc, fCount, fPad;
  std::vector<uint8_t> fBytes, fOut;
  std::vector<uint32_t> fPairs;
  const uint32_t* fTaps[104];
};

void HorizontalPass(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                    int64_t first, int64_t last) {
  TRowFilter f(s, conv, img.width, nc);
  for (int64_t y = first; y < last; ++y) {
    uint8_t* row = img.Row(static_cast<int32_t>(y));
    f.Run(row, row);
  }
}

// Small kernels in one pass over the rows, so that the picture is read and
// written once: a band of rows filters each row it needs along the row, keeps
// the pair rows (c[k], c[k + 1]) of the first-pass values for k = y - r - 1
// .. y + r in a ring and writes output row y. The first-pass values are the
// same bytes as those the two-pass form stores in the picture. Rows of the
// neighbouring bands come from copies taken before any band writes.
// Scratch blocks of one call, handed from band to band: a band takes a block
// an earlier band gave back, and the call's end hands every block back to the
// system (large ones are mapped), so no buffer outlives the call and a blur
// run from a progress handler gets blocks of its own.
class TBandScratch {
  struct TBlock {
    void* p = nullptr;
    int64_t size = 0;
  };

 public:
  TBandScratch() { fFree.reserve(static_cast<size_t>(2 * LMThreadCount() + 2)); }
  TBandScratch(const TBandScratch&) = delete;
  TBandScratch& operator=(const TBandScratch&) = delete;
  ~TBandScratch() {
    for (const TBlock& b : fFree) LMFreeZeroed(b.p, b.size);
  }

  // At least `size` bytes, held until the lease ends.
  class TLease {
   public:
    TLease(TBandScratch& s, int64_t size) : fS(s), fB(s.Take(size)) {}
    TLease(const TLease&) = delete;
    TLease& operator=(const TLease&) = delete;
    ~TLease() { fS.Give(fB); }
    uint8_t* Data() const { return static_cast<uint8_t*>(fB.p); }

   private:
    TBandScratch& fS;
    TBlock fB;
  };

 private:
  TBlock Take(int64_t size) {
    {
      const std::lock_guard<std::mutex> lock(fMutex);
      for (size_t i = 0; i < fFree.size(); ++i)
        if (fFree[i].size >= size) {
          const TBlock b = fFree[i];
          fFree.erase(fFree.begin() + static_cast<std::ptrdiff_t>(i));
          return b;
        }
    }
    void* p = LMAllocZeroed(size);
    if (!p) throw std::bad_alloc();
    return TBlock{p, size};
  }
  void Give(const TBlock& b) {
    const std::lock_guard<std::mutex> lock(fMutex);
    fFree.push_back(b);
  }

  std::mutex fMutex;
  std::vector<TBlock> fFree;
};

class TFusedBlur {
 public:
  TFusedBlur(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
             TConvolveBytes convBytes, const TSymSchedule& sym, TSymPasses symPasses,
             int64_t bandRows)
      : fImg(img),
        fNc(nc),
        fS(s),
        fConv(conv),
        fConvBytes(convBytes),
        fSym(sym),
        fSymPasses(symPasses),
        fBand(bandRows) {
    const int32_t H = img.height, r = s.radius;
    const int64_t count = int64_t(img.width) * nc;
    // Around each band boundary B: the original rows B - r - 1 .. B + r,
    // copied in parallel.
    // One block for all, left uninitialised: every byte read is copied.
    const int64_t boundaries = (H - 1) / fBand;
    const int64_t haloBytes = int64_t(2 * r + 2) * count;
    fHalos.resize(static_cast<size_t>(boundaries));
    if (boundaries > 0) fHaloBytes.reset(new uint8_t[static_cast<size_t>(boundaries * haloBytes)]);
    LMParallelRows(boundaries, 1, [&](int64_t first, int64_t last) {
      for (int64_t i = first; i < last; ++i) {
        const int64_t b = (i + 1) * fBand;
        THalo& h = fHalos[static_cast<size_t>(i)];
        h.first = static_cast<int32_t>(std::max<int64_t>(0, b - r - 1));
        h.last = static_cast<int32_t>(std::min<int64_t>(H, b + r + 1));
        uint8_t* rows = fHaloBytes.get() + i * haloBytes;
        h.rows = rows;
        for (int32_t k = h.first; k < h.last; ++k)
          std::memcpy(rows + (k - h.first) * count, img.Row(k), static_cast<size_t>(count));
      }
    });
  }

  // Rows [y0, y1) of one band.
  void Band(int32_t y0, int32_t y1) const {
    if (fSymPasses.row) {
      BandSym(y0, y1);
      return;
    }
    if (fConvBytes) {
      BandBytes(y0, y1);
      return;
    }
    const int32_t H = fImg.height, r = fS.radius, R = 2 * r + 2;
    const int32_t count = fImg.width * fNc, pitch = RoundUp(count);
    TRowFilter filter(fS, fConv, fImg.width, fNc);
    // Every slot of the ring is written before it is read.
    const TBandScratch::TLease lease(fScratch, int64_t(R) * pitch * 4);
    uint32_t* const ring = reinterpret_cast<uint32_t*>(lease.Data());
    std::vector<uint8_t> a(static_cast<size_t>(pitch), 0), b(a), out(a);
    uint8_t* prev = a.data();
    uint8_t* next = b.data();
    const int32_t base = y0 - r - 1;
    auto slot = [&](int32_t k) { return ring + static_cast<int64_t>((k - base) % R) * pitch; };
    auto source = [&](int32_t k) -> const uint8_t* {
      k = std::clamp(k, 0, H - 1);
      if (k >= y0 && k < y1) return fImg.Row(k);  // still the original: written later
      const int64_t boundary = k < y0 ? y0 : y1;
      const THalo& h = fHalos[static_cast<size_t>(boundary / fBand - 1)];
      return h.rows + static_cast<int64_t>(k - h.first) * count;
    };
    filter.Run(source(base), prev);
    for (int32_t k = base; k < y0 + r; ++k) {
      filter.Run(source(k + 1), next);
      MakePairs(prev, next, slot(k), count);
      std::swap(prev, next);
    }
    const uint32_t* taps[104];
    for (int32_t y = y0; y < y1; ++y) {
      filter.Run(source(y + r + 1), next);  // row y + r + 1 is not written yet
      MakePairs(prev, next, slot(y + r), count);
      std::swap(prev, next);
      for (int32_t e = 0; e < fS.entries; ++e) taps[e] = slot(y + fS.offset[e]);
      fConv(fS, taps, count, out.data());
      std::memcpy(fImg.Row(y), out.data(), static_cast<size_t>(count));
    }
  }

  // All rows on the calling thread as one band, which needs no copies of
  // neighbouring rows; rowsDone hears of every `every` rows done.
  void Whole(const std::function<void(int64_t)>& rowsDone, int64_t every) const {
    BandSym(0, fImg.height, &rowsDone, every);
  }

 private:
  // Row k as the band sees it: its original bytes.
  const uint8_t* Source(int32_t k, int32_t y0, int32_t y1) const {
    k = std::clamp(k, 0, fImg.height - 1);
    if (k >= y0 && k < y1) return fImg.Row(k);  // still the original: written later
    const int64_t boundary = k < y0 ? y0 : y1;
    const THalo& h = fHalos[static_cast<size_t>(boundary / fBand - 1)];
    return h.rows + static_cast<int64_t>(k - h.first) * fImg.width * fNc;
  }

  // Symmetric kernels: the ring holds the 2r + 2 first-pass rows
  // k = y - r .. y + r + 1 as words for output rows y and y + 1, which are
  // written straight into the picture.
  void BandSym(int32_t y0, int32_t y1, const std::function<void(int64_t)>* rowsDone = nullptr,
               int64_t every = 0) const {
    // Reports each multiple of `every` passed, and the end.
    int64_t reported = 0;
    auto done = [&](int32_t rows) {
      if (!rowsDone) return;
      const int64_t d = rows == y1 ? rows : rows / every * every;
      if (d > reported) (*rowsDone)(reported = d);
    };
    const int32_t r = fSym.radius, R = 2 * r + 2, nc = fNc;
    const int32_t count = fImg.width * nc, pitch = RoundUp(count);
    const int32_t pad = r * nc;
    // The ring's words (with room to start on a cache line), then the line.
    const int64_t ringBytes = (int64_t(R) * pitch + 32) * 2;
    const int64_t lineBytes = pad + pitch + pad + kChunk;
    const TBandScratch::TLease lease(fScratch, ringBytes + lineBytes);
    uint16_t* const ring = reinterpret_cast<uint16_t*>(lease.Data());
    uint8_t* const line = lease.Data() + ringBytes;
    std::memset(line, 0, static_cast<size_t>(lineBytes));
    // Rows start on a cache line.
    uint16_t* ring0 = ring + (-(reinterpret_cast<uintptr_t>(ring) / 2) & 31);
    const int32_t base = y0 - r;
    auto slot = [&](int32_t k) { return ring0 + static_cast<int64_t>((k - base) % R) * pitch; };
    uint8_t* mid = line + pad;
    // Outputs [0, head) and [tail, count) reach past the row's ends and read
    // a copy with the edge pixels repeated; those between read the row
    // itself.
    const int32_t head = std::min(count, RoundUp(pad));
    const int32_t tail = head + std::max(0, (count - pad - head) / kChunk * kChunk);
    const TSymRow row = fSymPasses.row;
    auto filter = [&](int32_t k) {
      const uint8_t* src = Source(k, y0, y1);
      uint16_t* dst = slot(k);
      for (int32_t i = 0; i < pad; ++i) {
        line[i] = src[i % nc];
        mid[count + i] = src[count - nc + i % nc];
      }
      const int32_t front = std::min(count, head + pad);
      std::memcpy(mid, src, static_cast<size_t>(front));
      const int32_t back = std::max(front, tail - pad);
      std::memcpy(mid + back, src + back, static_cast<size_t>(count - back));
      // Rows are far apart in memory, beyond what the hardware prefetches.
      const uint8_t* ahead = Source(k + 3, y0, y1);
      row(fSym, mid, nc, 0, head, dst, ahead);
      row(fSym, src, nc, head, tail, dst, ahead);
      row(fSym, mid, nc, tail, count, dst, ahead);
    };
    for (int32_t k = base; k < y0 + r; ++k) filter(k);
    const uint16_t* rows[2 * kSymMaxRadius + 2];
    int32_t y = y0;
    if (fSymPasses.columnTwo)
      for (; y + 1 < y1; y += 2) {
        filter(y + r);  // rows y + r and y + r + 1 are not written yet
        filter(y + r + 1);
        for (int32_t j = 0; j < R; ++j) rows[j] = slot(y - r + j);
        fSymPasses.columnTwo(fSym, rows, count, fImg.Row(y), fImg.Row(y + 1));
        done(y + 2);
      }
    for (; y < y1; ++y) {
      filter(y + r);  // row y + r is not written yet
      for (int32_t j = 0; j < R - 1; ++j) rows[j] = slot(y - r + j);
      fSymPasses.column(fSym, rows, count, fImg.Row(y));
      done(y + 1);
    }
  }

  // The same with the pairs formed in registers: the ring holds the 2r + 4
  // first-pass rows k = y - r - 1 .. y + r + 2 as bytes, and output rows are
  // written straight into the picture.
  void BandBytes(int32_t y0, int32_t y1) const {
    const int32_t H = fImg.height, r = fS.radius, R = 2 * r + 4, nc = fNc;
    const int32_t count = fImg.width * nc, pitch = RoundUp(count) + kChunk;
    const int32_t pad = (r + 1) * nc;
    const int64_t ringBytes = int64_t(R) * pitch, lineBytes = pad + pitch + pad + nc;
    const TBandScratch::TLease lease(fScratch, ringBytes + lineBytes);
    uint8_t* const ring = lease.Data();
    uint8_t* const line = ring + ringBytes;
    std::memset(line, 0, static_cast<size_t>(lineBytes));
    const int32_t base = y0 - r - 1;
    auto slot = [&](int32_t k) { return ring + static_cast<int64_t>((k - base) % R) * pitch; };
    auto source = [&](int32_t k) -> const uint8_t* {
      k = std::clamp(k, 0, H - 1);
      if (k >= y0 && k < y1) return fImg.Row(k);  // still the original: written later
      const int64_t boundary = k < y0 ? y0 : y1;
      const THalo& h = fHalos[static_cast<size_t>(boundary / fBand - 1)];
      return h.rows + static_cast<int64_t>(k - h.first) * count;
    };
    uint8_t* mid = line + pad;
    const uint8_t* ha[104];
    const uint8_t* hb[104];
    for (int32_t e = 0; e < fS.entries; ++e) {
      ha[e] = mid + fS.offset[e] * nc;
      hb[e] = ha[e] + nc;
    }
    // Outputs [0, head) and [tail, count) reach past the row's ends and read
    // a copy with the edge pixels repeated; those between read the row
    // itself (up to 32 + pad samples past the output).
    const int32_t head = std::min(count, RoundUp(pad));
    int32_t tail = head;
    if (count - head - pad - 32 > 0) tail += (count - head - pad - 32) / 32 * 32;
    const uint8_t* da[104];
    const uint8_t* db[104];
    // Row k along the row, edge pixels repeated, into its ring slot.
    auto filter = [&](int32_t k) {
      const uint8_t* src = source(k);
      uint8_t* dst = slot(k);
      for (int32_t i = 0; i < pad; ++i) {
        line[i] = src[i % nc];
        mid[count + i] = src[count - nc + i % nc];
      }
      // The copied parts: [0, head + pad + 32) and [tail - pad, count).
      const int32_t front = std::min(count, head + pad + 32);
      std::memcpy(mid, src, static_cast<size_t>(front));
      const int32_t back = std::max(front, tail - pad);
      std::memcpy(mid + back, src + back, static_cast<size_t>(count - back));
      fConvBytes(fS, ha, hb, head, dst);
      if (tail > head) {
        for (int32_t e = 0; e < fS.entries; ++e) {
          da[e] = src + head + fS.offset[e] * nc;
          db[e] = da[e] + nc;
        }
        fConvBytes(fS, da, db, tail - head, dst + head);
      }
      if (count > tail) {
        const uint8_t* ta[104];
        const uint8_t* tb[104];
        for (int32_t e = 0; e < fS.entries; ++e) {
          ta[e] = ha[e] + tail;
          tb[e] = hb[e] + tail;
        }
        fConvBytes(fS, ta, tb, count - tail, dst + tail);
      }
    };
    for (int32_t k = base; k <= y0 + r; ++k) filter(k);
    const uint8_t* va[104];
    const uint8_t* vb[104];
    int32_t y = y0;
    if (const TConvolveColumnsTwo two = PickConvolveColumnsTwo(fS))
      for (; y + 1 < y1; y += 2) {
        filter(y + r + 1);  // rows y + r + 1 and y + r + 2 are not written yet
        filter(y + r + 2);
        const uint8_t* rows[104];
        for (int32_t j = 0; j < 2 * fS.entries + 1; ++j) rows[j] = slot(y - r + j);
        two(fS, rows, count, fImg.Row(y), fImg.Row(y + 1));
      }
    for (; y < y1; ++y) {
      filter(y + r + 1);  // row y + r + 1 is not written yet
      for (int32_t e = 0; e < fS.entries; ++e) {
        va[e] = slot(y + fS.offset[e]);
        vb[e] = slot(y + fS.offset[e] + 1);
      }
      fConvBytes(fS, va, vb, count, fImg.Row(y));
    }
  }

  struct THalo {
    int32_t first = 0, last = 0;
    const uint8_t* rows = nullptr;
  };
  const TLMImageView& fImg;
  int32_t fNc;
  const TSchedule& fS;
  TConvolve fConv;
  TConvolveBytes fConvBytes;
  const TSymSchedule& fSym;
  TSymPasses fSymPasses;
  int64_t fBand;
  std::vector<THalo> fHalos;
  std::unique_ptr<uint8_t[]> fHaloBytes;
  mutable TBandScratch fScratch;
};

// Columns per block of the second pass. Small kernels: the block's ring of
// 2r + 2 pair rows fits the first-level cache. Large ones: it stays within
// about 512 KiB, and blocks are as wide as that allows so that each picture
// row is visited few times.
int32_t BlockPixels(int32_t radius, int32_t nc) {
  const int32_t rows = 2 * radius + 2;
  int32_t samples = 6144 / rows / kChunk * kChunk;
  if (samples < 256) samples = std::max(kChunk, 131072 / rows / kChunk * kChunk);
  return std::max(1, std::min(2048, samples) / nc);
}

// Columns x0 .. x0 + px - 1, in place. A ring holds the pair rows
// (c[k], c[k + 1]) for k = y - r - 1 .. y + r around the output row y, built
// from the first-pass values before the rows are overwritten.
void VerticalBlock(const TLMImageView& img, int32_t nc, const TSchedule& s, TConvolve conv,
                   int64_t x0, int32_t px, std::vector<uint32_t>& ring, std::vector<uint8_t>& out) {
  const int32_t H = img.height, r = s.radius, R = 2 * r + 2;
  const int32_t bytes = px * nc;
  const int32_t pitch = RoundUp(bytes);
  const int64_t b0 = x0 * nc;
  ring.assign(static_cast<size_t>(R) * pitch, 0);
  out.resize(static_cast<size_t>(pitch));
  auto slot = [&](int32_t k) {
    return ring.data() + static_cast<int64_t>((k + r + 1) % R) * pitch;
  };
  // Pair row k from rows k and k + 1 (clamped), both still holding their
  // first-pass values: only rows above y + r have been rewritten.
  auto build = [&](int32_t k) {
    MakePairs(img.Row(std::clamp(k, 0, H - 1)) + b0, img.Row(std::clamp(k + 1, 0, H - 1)) + b0,
              slot(k), bytes);
    // Rows are far apart in memory, beyond what the hardware prefetches:
    // ask for the block's part of a row a few rows ahead.
    const uint8_t* ahead = img.Row(std::clamp(k + 9, 0, H - 1)) + b0;
    for (int32_t i = 0; i < bytes; i += 64) __builtin_prefetch(ahead + i);
  };
  for (int32_t k = -r - 1; k < r; ++k) build(k);
  const uint32_t* taps[104];
  for (int32_t y = 0; y < H; ++y) {
    build(y + r);  // rows y + r and y + r + 1: not yet overwritten
    for (int32_t e = 0; e < s.entries; ++e) taps[e] = slot(y + s.offset[e]);
    conv(s, taps, bytes, out.data());
    std::memcpy(img.Row(y) + b0, out.data(), static_cast<size_t>(bytes));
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
    if (LMThreadCount() == 1) {
      TFusedBlur(img, nc, s, conv, nullptr, sym, symPasses, H).Whole(unitsDone, band);
      return;
    }
    const TFusedBlur fused(img, nc, s, conv, nullptr, sym, symPasses, band);
    LMParallelRows(
        H, band,
        [&](int64_t first, int64_t last) {
          fused.Band(static_cast<int32_t>(first), static_cast<int32_t>(last));
        },
        unitsDone);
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
    const TFusedBlur fused(img, nc, s, conv, convBytes, sym, {}, band);
    LMParallelRows(
        H, band,
        [&](int64_t first, int64_t last) {
          fused.Band(static_cast<int32_t>(first), static_cast<int32_t>(last));
        },
        [&](int64_t d) {
          // Rows and columns end together; the units count on in proportion.
          if (onUnitsDone) onUnitsDone(d == H ? W + H : d * (W + H) / H);
        });
    return;
  }
  LMParallelRows(
      H, LMDefaultBandRows(H),
      [&](int64_t first, int64_t last) { HorizontalPass(img, nc, s, conv, first, last); },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(d);
      });
  // Enough blocks to keep every core busy (the values do not depend on the
  // cut: each output is computed on its own).
  const int32_t blockPixels =
      std::max(1, std::min(BlockPixels(s.radius, nc), (W + 47) / 48 / 8 * 8 + 8));
  const int64_t blocks = (W + blockPixels - 1) / blockPixels;
  LMParallelRows(
      blocks, 1,
      [&](int64_t first, int64_t last) {
        std::vector<uint32_t> ring;
        std::vector<uint8_t> out;
        for (int64_t b = first; b < last; ++b) {
          const int64_t x0 = b * blockPixels;
          VerticalBlock(img, nc, s, conv, x0,
                        static_cast<int32_t>(std::min<int64_t>(blockPixels, W - x0)), ring, out);
        }
      },
      [&](int64_t d) {
        if (onUnitsDone) onUnitsDone(H + std::min<int64_t>(d * blockPixels, W));
      });
}
