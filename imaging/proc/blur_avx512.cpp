// The blur's AVX-512 paths (VNNI multiply-adds, VBMI byte permutes), built
// with the level's compile flags: the convolutions by schedule size, the
// widening routines that form the pairs in registers, and the symmetric
// one-pass routines.
#include "imaging/proc/blur_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#ifndef __clang__
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#pragma GCC diagnostic ignored "-Wuninitialized"

namespace lmblur {

template struct TBlurRows<lmvAVX512>;

namespace {

// Four output vectors, each with two accumulators (even and odd schedule
// entries), so that the multiply-add latency does not serialise the loop.
void ConvolveVNNI(const TSchedule& s, const uint32_t* const* taps, int32_t count, uint8_t* out) {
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
void ConvolveVNNIFixed(const TSchedule& s, const uint32_t* const* taps, int32_t count,
                       uint8_t* out) {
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
void ConvolveBytesVNNI(const TSchedule& s, const uint8_t* const* a, const uint8_t* const* b,
                       int32_t count, uint8_t* out) {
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
void ConvolveColumnsTwoVNNI(const TSchedule& s, const uint8_t* const* rows, int32_t count,
                            uint8_t* out0, uint8_t* out1) {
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

// The 32-bit sums of T terms, for the lower (lo) and upper (hi) four words
// of each 128-bit lane.
template <int T>
inline void SymSums(const __m512i* v, const __m512i* w, __m512i& lo, __m512i& hi) {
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
inline void LoadSymWeights(const TSymSchedule& s, __m512i* w) {
  for (int p = 0; p < (T + 1) / 2; ++p) w[p] = _mm512_set1_epi32(s.weight[p]);
}

// Word k of 128-bit lane L of the result, from the sums lo (k < 4) and hi
// (k >= 4) of SymSums: the top word of their dword 4L + k % 4.
inline __m512i SymHighWords() {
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
void SymRow(const TSymSchedule& s, const uint8_t* src, int32_t nc, int32_t t0, int32_t t1,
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
inline __m512i SymByteIndex() {
  alignas(64) uint8_t idx[64];
  for (int p = 0; p < 64; ++p) {
    const int lane = p / 16, k = p % 8;
    idx[p] = static_cast<uint8_t>((k % 2 ? 64 : 0) + (4 * lane + k / 2) * 4 + 2);
  }
  return _mm512_load_si512(idx);
}

inline __m512i SymBytes(__m512i idx, __m512i eLo, __m512i eHi, __m512i oLo, __m512i oHi) {
  return _mm512_mask_blend_epi8(0xFF00FF00FF00FF00, _mm512_permutex2var_epi8(eLo, idx, oLo),
                                _mm512_permutex2var_epi8(eHi, idx, oHi));
}

// Down the columns: output row y from the 2R + 1 word rows rows[j] = y - R + j;
// writes exactly count bytes.
template <int R, bool S>
void SymColumn(const TSymSchedule& s, const uint16_t* const* rows, int32_t count, uint8_t* out) {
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
void SymColumnTwo(const TSymSchedule& s, const uint16_t* const* rows, int32_t count, uint8_t* out0,
                  uint8_t* out1) {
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
}  // namespace

TSymPasses PickSymPassesAVX512(const TSymSchedule& s) {
  if (!s.usable) return {};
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

// Null unless the entries pair the rows -r, -r + 1, ... in order.
TConvolveColumnsTwo PickConvolveColumnsTwoAVX512(const TSchedule& s) {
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
TConvolveBytes PickConvolveBytesAVX512(const TSchedule& s) {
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

TConvolve PickConvolveAVX512(const TSchedule& s) {
  {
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
}

}  // namespace lmblur

#pragma GCC diagnostic pop
#endif
