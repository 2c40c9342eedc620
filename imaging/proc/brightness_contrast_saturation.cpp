#include "imaging/proc/brightness_contrast_saturation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmbytelut.h"
#include "imaging/proc/lmcpu.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

TLMBCSTables LMBuildBCSTables(int32_t Brightness, int32_t Contrast, int32_t Saturation) {
  TLMBCSTables t;
  const int64_t B = TruncToInt((Brightness / 100.0 + 1) * 256);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);

  const int32_t c = Contrast == 100 ? 99 : Contrast;
  // The two branches use different constants on purpose: they reproduce the
  // established curve exactly.
  const double f = c > 0 ? 1.0 / std::cos(c * 0.015707963267948966) : std::cos(c * 0.015708);
  for (int i = 0; i < 256; ++i) t.contrast[i] = ClampByte(RoundToInt((i - 170) * f + 170));

  for (int j = 0; j < 256; ++j) {
    // 64-bit so that brightness settings beyond the slider cannot overflow.
    const int64_t v = 256 + B * (j - 1);
    const int64_t k = v < 0 ? 0 : std::min<int64_t>(v / 256, 255);
    t.combined[j] = t.contrast[k];
  }

  for (int k = 0; k < 256; ++k) {
    const int64_t p = (k + 1) * S;
    t.steps[k] = static_cast<int32_t>(p >> 8);  // floor, also for negative gains
  }
  for (int s = 0; s < 768; ++s) t.base[s] = s / 3 - t.steps[s / 3];
  return t;
}

namespace {

// combined[clamp(x, 0, 255)] for every x the pixel pass can produce, so the
// pass needs no clamping.
struct TClampedCurve {
  int32_t lo = 0;
  std::vector<uint8_t> table;
  const uint8_t* origin = nullptr;  // table entry of x = 0
};

TClampedCurve BuildClampedCurve(const TLMBCSTables& t) {
  int64_t qmin = t.base[0], qmax = t.base[0];
  for (int s = 0; s < 766; ++s) {
    qmin = std::min<int64_t>(qmin, t.base[s]);
    qmax = std::max<int64_t>(qmax, t.base[s]);
  }
  int64_t smin = t.steps[0], smax = t.steps[0];
  for (int k = 0; k < 256; ++k) {
    smin = std::min<int64_t>(smin, t.steps[k]);
    smax = std::max<int64_t>(smax, t.steps[k]);
  }
  TClampedCurve c;
  const int64_t lo = qmin + smin, hi = qmax + smax;
  if (hi - lo >= (1 << 22)) return c;  // absurd gains: clamp per pixel instead
  c.lo = static_cast<int32_t>(lo);
  c.table.resize(static_cast<size_t>(hi - lo + 1));
  for (int64_t x = lo; x <= hi; ++x) c.table[x - lo] = t.combined[x < 0 ? 0 : (x > 255 ? 255 : x)];
  c.origin = c.table.data() - lo;
  return c;
}

void BCSRowClamped(const TLMBCSTables& t, const uint8_t* curve, uint8_t* p, int32_t width) {
  const int32_t* steps = t.steps;
  const int32_t* base = t.base;
  for (int32_t x = 0; x < width; ++x, p += 3) {
    const int32_t b = p[0], g = p[1], r = p[2];
    const int32_t q = base[b + g + r];
    p[0] = curve[q + steps[b]];
    p[1] = curve[q + steps[g]];
    p[2] = curve[q + steps[r]];
  }
}

// For gains 0 <= S < 32512 the steps are plain 16-bit arithmetic (S split
// as 256 * hi + lo: steps(k) = (k + 1) * hi + ((k + 1) * lo) >> 8), so the
// pass is two vectorisable loops: each channel's curve index g3 - steps(g3)
// + steps(c), clamped to a byte and written in place, then the combined
// curve as a byte table over the whole row.
inline int16_t Steps16(uint16_t k1, uint16_t hi, uint16_t lo) {
  return static_cast<int16_t>(k1 * hi + static_cast<uint16_t>((k1 * lo) >> 8));
}

__attribute__((target_clones("arch=x86-64-v4", "avx2", "default"))) void BCSIndices(
    uint8_t* __restrict p, int32_t width, int32_t S) {
  const uint16_t hi = static_cast<uint16_t>(S >> 8), lo = static_cast<uint16_t>(S & 255);
  for (int32_t x = 0; x < width; ++x) {
    const uint16_t b = p[3 * x], g = p[3 * x + 1], r = p[3 * x + 2];
    const uint16_t sum = static_cast<uint16_t>(b + g + r);
    const uint16_t g3 = static_cast<uint16_t>((uint32_t(sum) * 21846u) >> 16);  // sum div 3
    const int16_t q = static_cast<int16_t>(g3 - Steps16(g3 + 1, hi, lo));
    const int16_t vb = static_cast<int16_t>(q + Steps16(b + 1, hi, lo));
    const int16_t vg = static_cast<int16_t>(q + Steps16(g + 1, hi, lo));
    const int16_t vr = static_cast<int16_t>(q + Steps16(r + 1, hi, lo));
    p[3 * x] = static_cast<uint8_t>(vb < 0 ? 0 : (vb > 255 ? 255 : vb));
    p[3 * x + 1] = static_cast<uint8_t>(vg < 0 ? 0 : (vg > 255 ? 255 : vg));
    p[3 * x + 2] = static_cast<uint8_t>(vr < 0 ? 0 : (vr > 255 ? 255 : vr));
  }
}

#if defined(__x86_64__)
// GCC 12 warns about the intrinsics' own undefined pass-through operands.
#pragma GCC diagnostic push
#if !defined(__clang__)  // a GCC-only warning
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// steps(k) for 16-bit lanes k + 1 = k1, as Steps16.
__attribute__((target("avx512f,avx512bw"))) inline __m512i Steps32(__m512i k1, __m512i hi,
                                                                   __m512i lo) {
  return _mm512_add_epi16(_mm512_mullo_epi16(k1, hi),
                          _mm512_srli_epi16(_mm512_mullo_epi16(k1, lo), 8));
}

// The curve index of a channel, clamped to 0..255, as bytes.
__attribute__((target("avx512f,avx512bw"))) inline __m256i Index(__m512i base, __m512i c,
                                                                 __m512i hi, __m512i lo) {
  const __m512i v =
      _mm512_add_epi16(base, Steps32(_mm512_add_epi16(c, _mm512_set1_epi16(1)), hi, lo));
  return _mm512_cvtusepi16_epi8(_mm512_max_epi16(v, _mm512_setzero_si512()));
}

// One row, 32 pixels at a time, the same integer steps as BCSIndices
// followed by the combined curve, without a second sweep over the row.
__attribute__((target("avx512f,avx512bw,avx512vbmi"))) void BCSRowFused(uint8_t* p, int32_t w,
                                                                        int32_t S,
                                                                        const uint8_t* curve) {
  alignas(64) uint8_t split[3][64], join[2][64];
  for (int i = 0; i < 64; ++i) {
    for (int c = 0; c < 3; ++c) split[c][i] = static_cast<uint8_t>(i < 32 ? 3 * i + c : 0);
    for (int h = 0; h < 2; ++h) {  // byte j: channel j % 3 of pixel j / 3
      const int j = 64 * h + i;
      join[h][i] = static_cast<uint8_t>((j % 3) * 32 + j / 3);
    }
  }
  const __m512i sB = _mm512_load_si512(split[0]), sG = _mm512_load_si512(split[1]),
                sR = _mm512_load_si512(split[2]);
  const __m512i j0 = _mm512_load_si512(join[0]), j1 = _mm512_load_si512(join[1]);
  const __m512i t0 = _mm512_loadu_si512(curve), t1 = _mm512_loadu_si512(curve + 64),
                t2 = _mm512_loadu_si512(curve + 128), t3 = _mm512_loadu_si512(curve + 192);
  const __m512i hi = _mm512_set1_epi16(static_cast<int16_t>(S >> 8));
  const __m512i lo = _mm512_set1_epi16(static_cast<int16_t>(S & 255));
  const __m512i one = _mm512_set1_epi16(1), third = _mm512_set1_epi16(21846);
  for (int32_t x = 0; x < w; x += 32) {
    const int32_t nb = 3 * std::min(32, w - x);
    const __mmask64 m0 = nb >= 64 ? ~__mmask64(0) : ((__mmask64(1) << nb) - 1);
    const __mmask64 m1 = nb > 64 ? ((__mmask64(1) << (nb - 64)) - 1) : 0;
    uint8_t* q = p + 3 * int64_t(x);
    // Whole groups with plain loads and stores, the last one masked.
    const bool whole = nb == 96;
    const __m512i v0 = whole ? _mm512_loadu_si512(q) : _mm512_maskz_loadu_epi8(m0, q);
    const __m512i v1 =
        whole ? _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + 64)))
              : _mm512_maskz_loadu_epi8(m1, q + 64);
    const __m512i b =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sB, v1)));
    const __m512i g =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sG, v1)));
    const __m512i r =
        _mm512_cvtepu8_epi16(_mm512_castsi512_si256(_mm512_permutex2var_epi8(v0, sR, v1)));
    const __m512i g3 = _mm512_mulhi_epu16(_mm512_add_epi16(_mm512_add_epi16(b, g), r), third);
    const __m512i base = _mm512_sub_epi16(g3, Steps32(_mm512_add_epi16(g3, one), hi, lo));
    const __m512i bg = _mm512_inserti64x4(_mm512_castsi256_si512(Index(base, b, hi, lo)),
                                          Index(base, g, hi, lo), 1);
    const __m512i rr = _mm512_castsi256_si512(Index(base, r, hi, lo));
    for (int h = 0; h < 2; ++h) {
      const __m512i idx = _mm512_permutex2var_epi8(bg, h ? j1 : j0, rr);
      const __m512i lo7 = _mm512_permutex2var_epi8(t0, idx, t1);
      const __m512i hi7 = _mm512_permutex2var_epi8(t2, idx, t3);
      const __m512i out = _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo7, hi7);
      if (!whole)
        _mm512_mask_storeu_epi8(q + 64 * h, h ? m1 : m0, out);
      else if (h == 0)
        _mm512_storeu_si512(q, out);
      else
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(q + 64), _mm512_castsi512_si256(out));
    }
  }
}
#pragma GCC diagnostic pop

#else
void BCSRowFused(uint8_t*, int32_t, int32_t, const uint8_t*) {}
#endif

}  // namespace

void LMAdjustBCSRow(const TLMBCSTables& t, uint8_t* p, int32_t width) {
  for (int32_t x = 0; x < width; ++x, p += 3) {
    const int32_t b = p[0], g = p[1], r = p[2];
    const int64_t q = t.base[b + g + r];
    p[0] = t.combined[std::clamp<int64_t>(q + t.steps[b], 0, 255)];
    p[1] = t.combined[std::clamp<int64_t>(q + t.steps[g], 0, 255)];
    p[2] = t.combined[std::clamp<int64_t>(q + t.steps[r], 0, 255)];
  }
}

void LMAdjustBrightnessContrastSaturation(const TLMImageView& img, int32_t Brightness,
                                          int32_t Contrast, int32_t Saturation,
                                          const TLMUnitsDone& onRowsDone) {
  const TLMBCSTables t = LMBuildBCSTables(Brightness, Contrast, Saturation);
  const int64_t S = TruncToInt((Saturation / 100.0 + 1) * 256);
  if (S >= 0 && S < 32512) {
    const uint8_t* const luts[1] = {t.combined};
    const bool vbmi = LMVectorLevel() >= lmvAVX512;
    LMParallelRows(
        img.height, LMDefaultBandRows(img.height),
        [&](int64_t first, int64_t last) {
          for (int64_t y = first; y < last; ++y) {
            uint8_t* row = img.Row(static_cast<int32_t>(y));
            if (vbmi) {
              BCSRowFused(row, img.width, static_cast<int32_t>(S), t.combined);
              continue;
            }
            BCSIndices(row, img.width, static_cast<int32_t>(S));
            LMMapBytes(row, 3 * int64_t(img.width), luts, 1);
          }
        },
        onRowsDone);
    return;
  }
  const TClampedCurve curve = BuildClampedCurve(t);
  LMParallelRows(
      img.height, LMDefaultBandRows(img.height),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
          if (curve.origin)
            BCSRowClamped(t, curve.origin, img.Row(static_cast<int32_t>(y)), img.width);
          else
            LMAdjustBCSRow(t, img.Row(static_cast<int32_t>(y)), img.width);
        }
      },
      onRowsDone);
}
