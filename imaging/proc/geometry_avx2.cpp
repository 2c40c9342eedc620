// Straightening's inner loops built for the AVX2 level (this file's compile
// flags), and the column pass in intrinsics.
#include "imaging/proc/geometry_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

// With an empty prefix these are the definitions that geometry_paths.h declares extern; the column
// functions below fall back on them for runs shorter than eight.
LM_SHEAR_ROWS_INSTANCES(, lmvAVX2)

namespace {

// Eight samples at p as floats (exact).
inline __m256 Load8(const uint8_t* p) {
  // Reads exactly eight bytes, so a block that ends with the run touches nothing beyond it.
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
inline __m256 Load8(const uint16_t* p) {
  return _mm256_cvtepi32_ps(
      _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}

// ClampSample, rounded to the nearest integer (halves to even, as
// std::nearbyint in the default mode), stored as eight samples.
inline void Store8(__m256 a, float top, uint8_t* out) {
  // Clamping comes before rounding, as in ClampSample: with top = 255, 255.7 becomes 255, and
  // 254.5 rounds to the even 254.
  a = _mm256_min_ps(_mm256_max_ps(a, _mm256_setzero_ps()), _mm256_set1_ps(top));
  const __m256i v =
      _mm256_cvtps_epi32(_mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  // Packing the two 128-bit halves keeps the samples in order; a 256-bit pack works within each
  // lane and would interleave them.
  const __m128i w = _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), _mm_packus_epi16(w, w));
}
inline void Store8(__m256 a, float top, uint16_t* out) {
  a = _mm256_min_ps(_mm256_max_ps(a, _mm256_setzero_ps()), _mm256_set1_ps(top));
  const __m256i v =
      _mm256_cvtps_epi32(_mm256_round_ps(a, _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
  // Unsigned saturation matters here: a signed pack would cap samples at 32767.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                   _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1)));
}

// The block that starts at i, or for the last one the block that ends with
// the run.
inline int32_t BlockAt(int32_t i, int32_t n) { return i + 8 <= n ? i : n - 8; }

}  // namespace

template <typename T, int K>
void LMShearColumnAVX2(const T* const* rows, const float* const* w, T* out, int32_t n, float top) {
  // BlockAt would return a negative start here, so short runs take the scalar loop.
  if (n < 8) {
    TShearRows<lmvAVX2, T, K>::Column(rows, w, out, n, top);
    return;
  }
  for (int32_t i = 0; i < n; i += 8) {
    // For n = 20 the blocks start at 0, 8 and 12, so samples 12..15 are computed twice. out must
    // therefore not overlap the source rows.
    const int32_t b = BlockAt(i, n);
    __m256 a = _mm256_mul_ps(_mm256_loadu_ps(w[0] + b), Load8(rows[0] + b));
    // Multiply and add stay separate: a fused operation rounds once and could differ from the
    // other levels in the last bit.
    for (int j = 1; j < K; ++j)
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_loadu_ps(w[j] + b), Load8(rows[j] + b)));
    Store8(a, top, out + b);
  }
}

template <typename T, int K>
void LMShearColumn2AVX2(const T* const* rows, const float* const* w, T* out0, T* out1, int32_t n,
                        float top) {
  if (n < 8) {
    TShearRows<lmvAVX2, T, K>::Column2(rows, w, out0, out1, n, top);
    return;
  }
  for (int32_t i = 0; i < n; i += 8) {
    const int32_t b = BlockAt(i, n);
    // x carries the row both sums share, so each is loaded and converted once. With K = 2, a0 = w0
    // * row0 + w1 * row1 and a1 = w0 * row1 + w1 * row2.
    __m256 x = Load8(rows[1] + b);
    __m256 w0 = _mm256_loadu_ps(w[0] + b);
    __m256 a0 = _mm256_mul_ps(w0, Load8(rows[0] + b));
    __m256 a1 = _mm256_mul_ps(w0, x);
    for (int j = 1; j < K; ++j) {
      const __m256 wj = _mm256_loadu_ps(w[j] + b);
      const __m256 next = Load8(rows[j + 1] + b);
      a0 = _mm256_add_ps(a0, _mm256_mul_ps(wj, x));
      a1 = _mm256_add_ps(a1, _mm256_mul_ps(wj, next));
      x = next;
    }
    Store8(a0, top, out0 + b);
    Store8(a1, top, out1 + b);
  }
}

#define LM_SHEAR_COLUMN_AVX2(T, K)                                                                 \
  template void LMShearColumnAVX2<T, K>(const T* const*, const float* const*, T*, int32_t, float); \
  template void LMShearColumn2AVX2<T, K>(const T* const*, const float* const*, T*, T*, int32_t,    \
                                         float);
// The template bodies are visible only here, so callers elsewhere can link only the combinations
// listed.
LM_SHEAR_COLUMN_AVX2(uint8_t, 2)
LM_SHEAR_COLUMN_AVX2(uint8_t, 4)
LM_SHEAR_COLUMN_AVX2(uint8_t, 6)
LM_SHEAR_COLUMN_AVX2(uint16_t, 2)
LM_SHEAR_COLUMN_AVX2(uint16_t, 4)
LM_SHEAR_COLUMN_AVX2(uint16_t, 6)

#endif
