// Straightening's inner loops by vector level: geometry.cpp builds the
// portable ones, geometry_avx2.cpp and geometry_avx512.cpp the same loops
// under their level's compile flags. Private to geometry*.cpp.
#pragma once

#include <cmath>
#include <cstdint>

#include "imaging/buffer/lmcpu.h"

namespace {

// std::clamp(a, 0, top) written out: the level files build no shared
// out-of-line copy of a library template.
inline float ClampSample(float a, float top) { return a < 0.0f ? 0.0f : (top < a ? top : a); }

}  // namespace

// The widest pixel the row pass steps over: four samples.
inline constexpr int64_t kLMShearMaxStep = 4;

// K taps summed for each of n consecutive samples, in tap order from 0
// (the same float sums at every level: -ffp-contract=off and no
// reassociation), then rounded to the nearest integer and clamped to
// 0..top. T is uint8_t or uint16_t.
template <TLMVectorLevel L, typename T, int K>
struct TShearRows {
  // A row pass: out[i] takes w[j] * p[i + j * step], one weight per tap
  // for the whole run (step at most kLMShearMaxStep).
  static void Row(const T* __restrict p, int64_t step, const float* __restrict w, T* __restrict out,
                  int32_t n, float top);
  // The column pass: out[i] takes w[j][i] * rows[j][i], each sample its
  // own weights (K rows and K weight lines).
  static void Column(
      const T* const* rows, const float* const* w, T* __restrict out, int32_t n,
      float top);  // Two neighbouring rows of the column pass at once, each weight read
  // once for both: out0 takes rows 0..K-1, out1 rows 1..K (K + 1 rows).
  static void Column2(const T* const* rows, const float* const* w, T* __restrict out0,
                      T* __restrict out1, int32_t n, float top);
};

template <TLMVectorLevel L, typename T, int K>
void TShearRows<L, T, K>::Row(const T* __restrict p, int64_t step, const float* __restrict w,
                              T* __restrict out, int32_t n, float top) {
  float wk[K];
  for (int j = 0; j < K; ++j) wk[j] = w[j];
  // Each sample is read by K taps: runs of the row are turned into floats
  // once (exactly), so that the tap loop only multiplies and adds.
  constexpr int32_t kRun = 1024, kReach = (K - 1) * kLMShearMaxStep;
  float f[kRun + kReach];
  for (int32_t i0 = 0; i0 < n; i0 += kRun) {
    const int32_t m = n - i0 < kRun ? n - i0 : kRun;
    const T* q = p + i0;
    const int64_t span = m + (K - 1) * step;
    for (int64_t i = 0; i < span; ++i) f[i] = static_cast<float>(q[i]);
    for (int32_t i = 0; i < m; ++i) {
      float a = wk[0] * f[i];
      for (int j = 1; j < K; ++j) a += wk[j] * f[i + j * step];
      out[i0 + i] = static_cast<T>(std::nearbyint(ClampSample(a, top)));
    }
  }
}

template <TLMVectorLevel L, typename T, int K>
void TShearRows<L, T, K>::Column(const T* const* rows, const float* const* w, T* __restrict out,
                                 int32_t n, float top) {
  const T* r[K];
  const float* c[K];
  for (int j = 0; j < K; ++j) r[j] = rows[j], c[j] = w[j];
#pragma GCC ivdep
  for (int32_t i = 0; i < n; ++i) {
    float a = c[0][i] * static_cast<float>(r[0][i]);
    for (int j = 1; j < K; ++j) a += c[j][i] * static_cast<float>(r[j][i]);
    out[i] = static_cast<T>(std::nearbyint(ClampSample(a, top)));
  }
}

template <TLMVectorLevel L, typename T, int K>
void TShearRows<L, T, K>::Column2(const T* const* rows, const float* const* w, T* __restrict out0,
                                  T* __restrict out1, int32_t n, float top) {
  const T* r[K + 1];
  const float* c[K];
  for (int j = 0; j <= K; ++j) r[j] = rows[j];
  for (int j = 0; j < K; ++j) c[j] = w[j];
#pragma GCC ivdep
  for (int32_t i = 0; i < n; ++i) {
    float a0 = c[0][i] * static_cast<float>(r[0][i]);
    float a1 = c[0][i] * static_cast<float>(r[1][i]);
    for (int j = 1; j < K; ++j) {
      const float wj = c[j][i];
      a0 += wj * static_cast<float>(r[j][i]);
      a1 += wj * static_cast<float>(r[j + 1][i]);
    }
    out0[i] = static_cast<T>(std::nearbyint(ClampSample(a0, top)));
    out1[i] = static_cast<T>(std::nearbyint(ClampSample(a1, top)));
  }
}

// Every instance a level file builds: 8- and 16-bit samples, 2, 4 and 6
// taps.
#define LM_SHEAR_ROWS_INSTANCES(prefix, L)           \
  prefix template struct TShearRows<L, uint8_t, 2>;  \
  prefix template struct TShearRows<L, uint8_t, 4>;  \
  prefix template struct TShearRows<L, uint8_t, 6>;  \
  prefix template struct TShearRows<L, uint16_t, 2>; \
  prefix template struct TShearRows<L, uint16_t, 4>; \
  prefix template struct TShearRows<L, uint16_t, 6>;

// The column pass at AVX2 in intrinsics (geometry_avx2.cpp), also taken at
// the AVX-512 level: its runs are short (the columns that share their first
// row, about 1 / sin(angle) pixels), so they are summed in blocks of eight
// samples, the last block of a run moved back to end with the run (its
// first samples computed again, to the same values). The same sums in the
// same order as TShearRows::Column and Column2.
template <typename T, int K>
void LMShearColumnAVX2(const T* const* rows, const float* const* w, T* out, int32_t n, float top);
template <typename T, int K>
void LMShearColumn2AVX2(const T* const* rows, const float* const* w, T* out0, T* out1, int32_t n,
                        float top);

LM_SHEAR_ROWS_INSTANCES(extern, lmvAVX2)
LM_SHEAR_ROWS_INSTANCES(extern, lmvAVX512)
