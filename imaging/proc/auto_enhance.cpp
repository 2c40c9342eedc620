#include "imaging/proc/auto_enhance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"

// The filter loops are plain IEEE double arithmetic; wider vectors change
// nothing in the results, only the speed.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define LM_SIMD_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LM_SIMD_CLONES
#endif
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr int32_t kMargin = kLMAutoEnhanceMargin;
constexpr int kLanes = 8;          // rows the horizontal pass filters side by side
constexpr int32_t kColBlock = 64;  // columns of one task of the vertical passes

typedef double v8d __attribute__((vector_size(64)));
typedef float v8f __attribute__((vector_size(32)));

inline void LoadLanes(const float* p, v8d& v) {
  v8f f;
  std::memcpy(&f, p, sizeof f);
  v = __builtin_convertvector(f, v8d);
}
inline void StoreLanes(float* p, const v8d& v) {
  v8f f = __builtin_convertvector(v, v8f);
  std::memcpy(p, &f, sizeof f);
}

// JPEG/JFIF luma of a BGR pixel, truncated.
inline int32_t Luma(const uint8_t* px) {
  double y = 0.299 * px[2] + 0.587 * px[1] + 0.114 * px[0];
  int32_t v = TruncToInt(y);
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

inline float Adapt(float x, float s) {
  double X = x, S = s;
  if (X + S > 0) return static_cast<float>((1.0 + S) * X / (X + S));
  return 0.0f;
}

inline void ScaleSaturation(uint8_t* px, double e) {
  double b = px[0], g = px[1], r = px[2];
  double l = 0.3 * r + 0.59 * g + 0.11 * b;
  int32_t r2 = RoundToInt(l + e * (0.7 * r - 0.59 * g - 0.11 * b));
  int32_t g2 = RoundToInt(l + e * (-0.3 * r + 0.41 * g - 0.11 * b));
  int32_t b2 = RoundToInt(l + e * (-0.3 * r - 0.59 * g + 0.89 * b));
  px[0] = ClampByte(b2);
  px[1] = ClampByte(g2);
  px[2] = ClampByte(r2);
}

// Horizontal pass over kLanes rows at once; tmp holds n samples of every row
// interleaved (sample i of lane j at tmp[i * kLanes + j]) and is filtered in
// place.
LM_SIMD_CLONES
void FilterLanes(float* tmp, int32_t n, const TLMRecursiveGaussian& g) {
  const double a1 = g.a1, a2 = g.a2, a3 = g.a3, B = g.B, BB = g.B * g.B;
  const double den = 1.0 - a1 - a2 - a3;
  v8d x, x3, s1;
  LoadLanes(tmp + (n - 3) * kLanes, x3);
  LoadLanes(tmp, s1);
  s1 = s1 / B;
  v8d s2 = s1, s3 = s1;
  for (int32_t i = 0; i < n; ++i) {
    LoadLanes(tmp + i * kLanes, x);
    v8d w = x + a1 * s1 + a2 * s2 + a3 * s3;
    StoreLanes(tmp + i * kLanes, w);
    s3 = s2;
    s2 = s1;
    s1 = w;
  }
  // Right-hand boundary, from the third-last input sample.
  v8d u = x3 / den;
  v8d v = u / den;
  v8d d0, d1, d2;
  LoadLanes(tmp + (n - 1) * kLanes, d0);
  LoadLanes(tmp + (n - 2) * kLanes, d1);
  LoadLanes(tmp + (n - 3) * kLanes, d2);
  d0 = d0 - u;
  d1 = d1 - u;
  d2 = d2 - u;
  v8d y0 = BB * (g.M[0][0] * d0 + g.M[0][1] * d1 + g.M[0][2] * d2 + v);
  v8d y1 = BB * (g.M[1][0] * d0 + g.M[1][1] * d1 + g.M[1][2] * d2 + v);
  v8d y2 = BB * (g.M[2][0] * d0 + g.M[2][1] * d1 + g.M[2][2] * d2 + v);
  StoreLanes(tmp + (n - 1) * kLanes, y0);
  s1 = y0;
  s2 = y1;
  s3 = y2;
  for (int32_t i = n - 2; i >= 0; --i) {
    LoadLanes(tmp + i * kLanes, x);
    v8d y = BB * x + a1 * s1 + a2 * s2 + a3 * s3;
    StoreLanes(tmp + i * kLanes, y);
    s3 = s2;
    s2 = s1;
    s1 = y;
  }
}

// One row of the downward half of a vertical pass over nc columns, in place.
LM_SIMD_CLONES
void DownRow(float* p, double* s1, double* s2, double* s3, int32_t nc, double a1, double a2,
             double a3) {
  for (int32_t c = 0; c < nc; ++c) {
    double w = p[c] + a1 * s1[c] + a2 * s2[c] + a3 * s3[c];
    p[c] = static_cast<float>(w);
    s3[c] = s2[c];
    s2[c] = s1[c];
    s1[c] = w;
  }
}

// One row of the upward half: out = the stored value plus offset.
LM_SIMD_CLONES
void UpRow(const float* p, float* out, double* s1, double* s2, double* s3, int32_t nc, double BB,
           double a1, double a2, double a3, double offset) {
  for (int32_t c = 0; c < nc; ++c) {
    double y = BB * p[c] + a1 * s1[c] + a2 * s2[c] + a3 * s3[c];
    out[c] = static_cast<float>(y + offset);
    s3[c] = s2[c];
    s2[c] = s1[c];
    s1[c] = y;
  }
}

double LevelOffset(double sum, int32_t w, int32_t h) {
  return 0.5 * sum / static_cast<double>(static_cast<int64_t>(w - 1) * (h - 1));
}

struct TFloatImage {
  std::unique_ptr<float[]> data;
  int64_t stride = 0;
  float* Row(int64_t y) const { return data.get() + y * stride; }
  void Allocate(int32_t w, int32_t h) {
    stride = (static_cast<int64_t>(w) + 15) / 16 * 16;
    int64_t n = 0;
    if (!LMCheckedMul(stride, h, n)) throw std::bad_alloc();
    data.reset(new float[static_cast<size_t>(n)]);
  }
};

class TEnhancer {
 public:
  TEnhancer(uint8_t* const* rows, int32_t w, int32_t h, double gamma, int32_t saturation,
            const std::function<void(int64_t)>& onUnits)
      : rows_(rows), W_(w), H_(h), Wp_(w + kMargin), Hp_(h + kMargin), onUnits_(onUnits) {
    for (int i = 0; i < 256; ++i) lum_[i] = static_cast<float>(i * (1.0 / 255));
    AutoEnhanceCurve(2.2, E_);
    E_[0] = 1;
    AutoEnhanceCurve(gamma, G_);
    for (int i = 0; i < 256; ++i) {
      int32_t idx = TruncToInt(255.0 * static_cast<double>(lum_[i]));
      d_[i] = E_[idx < 0 ? 0 : (idx > 255 ? 255 : idx)];
    }
    e_ = saturation / 100.0;
  }

  void Run() {
    const int64_t hp = Hp_;
    int64_t unit = 0;
    auto passRows = [&](int p) { return AutoEnhancePassRows(H_, p); };
    // Luminance + first horizontal pass, with the luminance sum alongside.
    A_.Allocate(Wp_, Hp_);
    const int64_t bandRows = std::max<int64_t>(kLanes, (hp / 64 + kLanes - 1) / kLanes * kLanes);
    const int64_t rowBands = (hp + bandRows - 1) / bandRows;
    double sumL = 0;
    g_ = TLMRecursiveGaussian::ForSigma(3);
    Step(unit, passRows(aepLuminance) + passRows(aepHorizontal1), 1 + rowBands, [&](int64_t t) {
      if (t == 0)
        sumL = SumLuminance();
      else
        HorizontalBand(nullptr, A_, (t - 1) * bandRows, std::min(hp, t * bandRows));
    });
    const double offset1 = LevelOffset(sumL, Wp_, Hp_);

    const int64_t colBlocks = (Wp_ + kColBlock - 1) / kColBlock;
    lastX_.assign(static_cast<size_t>(Wp_), 0.0f);
    Step(unit, passRows(aepVertical1Down), colBlocks, [&](int64_t b) { DownBlock(A_, b); });
    Step(unit, passRows(aepVertical1Up) + passRows(aepAdapt1), colBlocks,
         [&](int64_t b) { UpAdaptBlock(b, offset1); });

    // Second stage: its horizontal pass, with the sum of R1 alongside.
    B_.Allocate(Wp_, Hp_);
    g_ = TLMRecursiveGaussian::ForSigma(1.5);
    double sumR1 = 0;
    Step(unit, passRows(aepHorizontal2), 1 + rowBands, [&](int64_t t) {
      if (t == 0)
        sumR1 = SumImage(A_);
      else
        HorizontalBand(&A_, B_, (t - 1) * bandRows, std::min(hp, t * bandRows));
    });
    const double offset2 = LevelOffset(sumR1, Wp_, Hp_);
    Step(unit, passRows(aepVertical2Down), colBlocks, [&](int64_t b) { DownBlock(B_, b); });
    // Upward half, second adaptation, colour and saturation in one sweep; the
    // second adaptation's level sum is never used, so it is not formed.
    Step(unit,
         passRows(aepVertical2Up) + passRows(aepAdapt2) + passRows(aepColour) +
             passRows(aepSaturation),
         colBlocks, [&](int64_t b) { UpColourBlock(b, offset2); });
  }

 private:
  template <typename F>
  void Step(int64_t& unit, int64_t units, int64_t tasks, F&& task) {
    const int64_t start = unit;
    LMParallelRows(
        tasks, 1,
        [&](int64_t first, int64_t last) {
          for (int64_t t = first; t < last; ++t) task(t);
        },
        [&](int64_t done) {
          if (onUnits_) onUnits_(start + units * done / tasks);
        });
    unit = start + units;
  }

  float LumAt(int64_t y, int64_t c) const {
    if (y >= H_ || c < kMargin) return 0.0f;
    return lum_[Luma(rows_[y] + (c - kMargin) * 3)];
  }

  double SumLuminance() const {
    double s = 0;
    for (int32_t y = 0; y < H_; ++y) {
      const uint8_t* px = rows_[y];
      for (int32_t x = 0; x < W_; ++x, px += 3) s += lum_[Luma(px)];
    }
    return s;
  }

  double SumImage(const TFloatImage& img) const {
    double s = 0;
    for (int32_t y = 0; y < Hp_; ++y) {
      const float* p = img.Row(y);
      for (int32_t c = 0; c < Wp_; ++c) s += p[c];
    }
    return s;
  }

  // Horizontal pass of rows [first, last) from src (nullptr: the luminance of
  // the picture) into dst.
  void HorizontalBand(const TFloatImage* src, TFloatImage& dst, int64_t first, int64_t last) {
    std::vector<float> tmp(static_cast<size_t>(Wp_) * kLanes);
    for (int64_t y0 = first; y0 < last; y0 += kLanes) {
      const int n = static_cast<int>(std::min<int64_t>(kLanes, last - y0));
      if (!src && y0 >= H_) {
        // Margin rows are black: their smoothing is exactly 0.
        for (int j = 0; j < n; ++j) std::fill_n(dst.Row(y0 + j), Wp_, 0.0f);
        continue;
      }
      std::fill(tmp.begin(), tmp.end(), 0.0f);
      for (int j = 0; j < n; ++j) {
        const int64_t y = y0 + j;
        if (src) {
          const float* p = src->Row(y);
          for (int32_t i = 0; i < Wp_; ++i) tmp[i * kLanes + j] = p[i];
        } else if (y < H_) {
          const uint8_t* px = rows_[y];
          float* t = tmp.data() + kMargin * kLanes + j;
          for (int32_t x = 0; x < W_; ++x, px += 3) t[x * kLanes] = lum_[Luma(px)];
        }
      }
      FilterLanes(tmp.data(), Wp_, g_);
      for (int j = 0; j < n; ++j) {
        float* p = dst.Row(y0 + j);
        for (int32_t i = 0; i < Wp_; ++i) p[i] = tmp[i * kLanes + j];
      }
    }
  }

  // Downward half of a vertical pass over one column block, in place; keeps
  // the block's last input row for the boundary condition.
  void DownBlock(TFloatImage& img, int64_t block) {
    const int32_t c0 = static_cast<int32_t>(block * kColBlock);
    const int32_t nc = std::min(kColBlock, Wp_ - c0);
    double s1[kColBlock], s2[kColBlock], s3[kColBlock];
    std::memcpy(&lastX_[c0], img.Row(Hp_ - 1) + c0, sizeof(float) * nc);
    const float* r0 = img.Row(0) + c0;
    for (int32_t c = 0; c < nc; ++c) s1[c] = s2[c] = s3[c] = r0[c] / g_.B;
    for (int32_t y = 0; y < Hp_; ++y) DownRow(img.Row(y) + c0, s1, s2, s3, nc, g_.a1, g_.a2, g_.a3);
  }

  // Boundary condition of the upward half: the last row's value (without the
  // offset) and the starting states.
  void UpBoundary(const TFloatImage& img, int32_t c0, int32_t nc, float* lastRow, double* s1,
                  double* s2, double* s3) const {
    const double den = 1.0 - g_.a1 - g_.a2 - g_.a3;
    const double BB = g_.B * g_.B;
    const float* y1r = img.Row(Hp_ - 1) + c0;
    const float* y2r = img.Row(Hp_ - 2) + c0;
    const float* y3r = img.Row(Hp_ - 3) + c0;
    for (int32_t c = 0; c < nc; ++c) {
      double u = lastX_[c0 + c] / den;
      double v = u / den;
      double d0 = y1r[c] - u, d1 = y2r[c] - u, d2 = y3r[c] - u;
      double y[3];
      for (int k = 0; k < 3; ++k)
        y[k] = BB * (g_.M[k][0] * d0 + g_.M[k][1] * d1 + g_.M[k][2] * d2 + v);
      lastRow[c] = static_cast<float>(y[0]);
      s1[c] = y[0];
      s2[c] = y[1];
      s3[c] = y[2];
    }
  }

  // Upward half of the first vertical pass, then R1 = adaptation of L by S1,
  // written over S1.
  void UpAdaptBlock(int64_t block, double offset) {
    const int32_t c0 = static_cast<int32_t>(block * kColBlock);
    const int32_t nc = std::min(kColBlock, Wp_ - c0);
    double s1[kColBlock], s2[kColBlock], s3[kColBlock];
    float sv[kColBlock];
    const double BB = g_.B * g_.B;
    UpBoundary(A_, c0, nc, sv, s1, s2, s3);
    for (int64_t y = Hp_ - 1; y >= 0; --y) {
      float* p = A_.Row(y) + c0;
      if (y < Hp_ - 1) UpRow(p, sv, s1, s2, s3, nc, BB, g_.a1, g_.a2, g_.a3, offset);
      for (int32_t c = 0; c < nc; ++c) p[c] = Adapt(LumAt(y, c0 + c), sv[c]);
    }
  }

  // Upward half of the second vertical pass, R2 = adaptation of R1 by S2,
  // colour restoration and saturation, written into the picture.
  void UpColourBlock(int64_t block, double offset) {
    const int32_t c0 = static_cast<int32_t>(block * kColBlock);
    const int32_t nc = std::min(kColBlock, Wp_ - c0);
    double s1[kColBlock], s2[kColBlock], s3[kColBlock];
    float sv[kColBlock];
    const double BB = g_.B * g_.B;
    UpBoundary(B_, c0, nc, sv, s1, s2, s3);
    const int32_t cFirst = std::max(c0, kMargin);
    for (int64_t y = Hp_ - 2; y >= 0; --y) {
      UpRow(B_.Row(y) + c0, sv, s1, s2, s3, nc, BB, g_.a1, g_.a2, g_.a3, offset);
      if (y >= H_) continue;
      const float* r1 = A_.Row(y);
      uint8_t* px = rows_[y] + (cFirst - kMargin) * 3;
      for (int32_t c = cFirst; c < c0 + nc; ++c, px += 3) {
        const float r2 = Adapt(r1[c], sv[c - c0]);
        const double k = 255.0 * static_cast<double>(r2) / d_[Luma(px)];
        for (int ch = 0; ch < 3; ++ch) {
          int32_t v = TruncToInt(E_[px[ch]] * k);
          px[ch] = G_[v < 0 ? 0 : (v > 255 ? 255 : v)];
        }
        ScaleSaturation(px, e_);
      }
    }
  }

  uint8_t* const* rows_;
  const int32_t W_, H_, Wp_, Hp_;
  const std::function<void(int64_t)>& onUnits_;
  float lum_[256];
  uint8_t E_[256], G_[256];
  double d_[256];  // E[trunc(255 L)] by luma
  double e_ = 1;
  TLMRecursiveGaussian g_;
  TFloatImage A_, B_;
  std::vector<float> lastX_;
};

}  // namespace

int64_t AutoEnhancePassRows(int32_t height, int pass) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  if (pass < 0 || pass >= kLMAutoEnhancePassCount) return 0;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 1 : hp;
}

int64_t AutoEnhanceUnitCount(int32_t height) {
  int64_t n = 0;
  for (int p = 0; p < kLMAutoEnhancePassCount; ++p) n += AutoEnhancePassRows(height, p);
  return n;
}

int64_t AutoEnhancePassRow(int32_t height, int pass, int64_t i) {
  const int64_t hp = static_cast<int64_t>(height) + kMargin;
  return (pass == aepVertical1Up || pass == aepVertical2Up) ? hp - 2 - i : i;
}

void AutoEnhanceCurve(double g, uint8_t curve[256]) {
  for (int i = 0; i < 256; ++i)
    curve[i] = ClampByte(RoundToInt(255.0 * std::pow(i / 255.0, 1.0 / g)));
}

TLMRecursiveGaussian TLMRecursiveGaussian::ForSigma(double sigma) {
  TLMRecursiveGaussian r;
  double q = sigma < 3.556 ? 0.0561 * (sigma * sigma) + 0.5784 * sigma - 0.2568
                           : 2.5091 + 0.9804 * (sigma - 3.556);
  double q2 = q * q, q3 = q2 * q;
  double b0 = (q2 + 2.21566 * q + 3.2037296485) * (q + 1.1668);
  double a1 = q * (3 * q2 + 6.76492 * q + 5.7889617365) / b0;
  double a2 = -q2 * (3 * q + 3.38246) / b0;
  double a3 = q3 / b0;
  r.a1 = a1;
  r.a2 = a2;
  r.a3 = a3;
  r.B = 3.7381117538698 / b0;
  double D = (1 + a1 - a2 + a3) * (1 - a1 - a2 - a3) * (1 + a2 + (a1 - a3) * a3);
  r.M[0][0] = (1 - a1 * a3 - a3 * a3 - a2) / D;
  r.M[0][1] = (a1 + a3) * (a2 + a1 * a3) / D;
  r.M[0][2] = a3 * (a1 + a2 * a3) / D;
  r.M[1][0] = (a1 + a2 * a3) / D;
  r.M[1][1] = (1 - a2) * (a2 + a1 * a3) / D;
  r.M[1][2] = -a3 * (a1 * a3 + a3 * a3 + a2 - 1) / D;
  r.M[2][0] = (a1 * a3 + a2 + a1 * a1 - a2 * a2) / D;
  r.M[2][1] = (a1 * a2 + a2 * a2 * a3 - a1 * a3 * a3 - a3 * a3 * a3 - a2 * a3 + a3) / D;
  r.M[2][2] = a3 * (a1 + a2 * a3) / D;
  return r;
}

void LMScaleSaturationRow(uint8_t* row, int32_t width, int32_t percent) {
  const double e = percent / 100.0;
  for (int32_t x = 0; x < width; ++x, row += 3) ScaleSaturation(row, e);
}

void AutoEnhance3Kernel(uint8_t* const* rows, int32_t width, int32_t height, double gamma,
                        int32_t saturation, const std::function<void(int64_t unitsDone)>& onUnits) {
  if (!(gamma > 0)) throw ELMException("Invalid Gamma value");
  if (width <= 0 || height <= 0) {
    if (onUnits) onUnits(AutoEnhanceUnitCount(height < 0 ? 0 : height));
    return;
  }
  TEnhancer(rows, width, height, gamma, saturation, onUnits).Run();
}
