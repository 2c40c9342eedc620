/*
 * Turns, flips, crops and straightens pictures by filling a new picture from the old one.
 * Whole-pixel moves copy bytes or bits, free angles are sampled with a two-dimensional filter at
 * each destination pixel, and straightening runs three one-dimensional shears; all of them work on
 * bands of destination rows in parallel. The operations at the end check their arguments and go
 * through ReplacePicture, which fills colours and then alpha and replaces the bitmap last. Source
 * and destination must be separate buffers, since pixels are read while others are being written.
 */
#include "imaging/proc/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/buffer/lmcpu.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/geometry_paths.h"
#include "imaging/proc/proc_rows.h"
#include "imaging/proc/resample_filtered.h"

LM_SHEAR_ROWS_INSTANCES(, lmvPortable)

namespace {

// For these two moves the destination is H x W instead of W x H.
bool Swaps(TLMOrientation m) { return m == lmoRotate90 || m == lmoRotate270; }

// Maps backwards, from a destination pixel to the source pixel it shows; W and H are the source's
// size. For a 4 x 3 source and lmoRotate90, destination (0, 0) reads source (0, 2): the bottom
// left corner moves to the top left, a clockwise turn. The default case is the vertical flip.
inline void Source(TLMOrientation m, int32_t W, int32_t H, int32_t x, int32_t y, int32_t& sx,
                   int32_t& sy) {
  switch (m) {
    case lmoRotate90: sx = y, sy = H - 1 - x; break;
    case lmoRotate180: sx = W - 1 - x, sy = H - 1 - y; break;
    case lmoRotate270: sx = W - 1 - y, sy = x; break;
    case lmoFlipH: sx = W - 1 - x, sy = y; break;
    default: sx = x, sy = H - 1 - y;
  }
}

// The leftmost pixel is the highest bit of its byte.
inline bool Bit(const uint8_t* row, int64_t x) { return (row[x >> 3] & (0x80 >> (x & 7))) != 0; }
inline void SetBit(uint8_t* row, int64_t x, bool v) {
  const uint8_t bit = static_cast<uint8_t>(0x80 >> (x & 7));
  row[x >> 3] = static_cast<uint8_t>(v ? row[x >> 3] | bit : row[x >> 3] & ~bit);
}

// Destination rows first..last of a move, pixels of N bytes (0: bits).
template <int N>
void OrientRows(const TLMImageView& src, const TLMImageView& dst, TLMOrientation m, int64_t first,
                int64_t last, int32_t bytes) {
  const int32_t W = src.width, H = src.height;
  // For N > 0 the copy size is a compile-time constant. N = 0 is the general case: whole pixels of
  // `bytes` bytes, or single bits when bytes is 0 as well.
  const int32_t size = N > 0 ? N : bytes;
  // 1-bit rows are written bit by bit: their unused last bits become 0.
  if (N == 0 && bytes == 0)
    for (int64_t y = first; y < last; ++y)
      std::memset(dst.Row(static_cast<int32_t>(y)), 0,
                  static_cast<size_t>((int64_t(dst.width) + 7) / 8));
  if (!Swaps(m)) {
    for (int64_t y = first; y < last; ++y) {
      int32_t sx, sy;
      // Without a quarter turn a destination row comes from a single source row, so asking for x =
      // 0 is enough to learn sy, and sx is not used.
      Source(m, W, H, 0, static_cast<int32_t>(y), sx, sy);
      const uint8_t* s = src.Row(sy);
      uint8_t* d = dst.Row(static_cast<int32_t>(y));
      if (m == lmoFlipV) {
        if (N == 0 && bytes == 0)
          std::memcpy(d, s, static_cast<size_t>((int64_t(W) + 7) / 8));
        else
          std::memcpy(d, s, static_cast<size_t>(int64_t(W) * size));
        continue;
      }
      // Only the half turn and the horizontal flip get here. Both mirror the row and differ just
      // in the source row chosen above.
      for (int32_t x = 0; x < W; ++x) {
        if constexpr (N == 0) {
          if (bytes == 0)
            SetBit(d, x, Bit(s, W - 1 - x));
          else
            std::memcpy(d + int64_t(x) * size, s + int64_t(W - 1 - x) * size, size);
        } else {
          std::memcpy(d + int64_t(x) * N, s + int64_t(W - 1 - x) * N, N);
        }
      }
    }
    return;
  }
  // Quarter turns read source columns: tiles of 64 x 64 pixels keep the
  // source rows they read in the cache. Destination column x reads source
  // row H - 1 - x (90) or x (270); destination row y reads source column y
  // (90) or W - 1 - y (270).
  constexpr int32_t T = 64;
  const int32_t dw = dst.width;
  const uint8_t* from[T];
  for (int32_t x0 = 0; x0 < dw; x0 += T) {
    const int32_t n = std::min(dw - x0, T);
    // The row pointers are looked up once per tile and serve every destination row of the band.
    // With H = 100, column 64 of a 90 degree turn reads source row 35.
    for (int32_t i = 0; i < n; ++i) from[i] = src.Row(m == lmoRotate90 ? H - 1 - (x0 + i) : x0 + i);
    for (int64_t y = first; y < last; ++y) {
      uint8_t* d = dst.Row(static_cast<int32_t>(y));
      // The source column is the same for the whole destination row; only the source row changes
      // along it.
      const int64_t sx = m == lmoRotate90 ? y : W - 1 - y;
      if constexpr (N == 0) {
        for (int32_t i = 0; i < n; ++i) {
          if (bytes == 0)
            SetBit(d, x0 + i, Bit(from[i], sx));
          else
            std::memcpy(d + int64_t(x0 + i) * size, from[i] + sx * size, size);
        }
      } else {
        uint8_t* o = d + int64_t(x0) * N;
        for (int32_t i = 0; i < n; ++i) std::memcpy(o + int64_t(i) * N, from[i] + sx * N, N);
      }
    }
  }
}

// Taps of a filter kernel at 1/kPhases pixel steps, normalised per phase.
constexpr int32_t kPhases = 1024;
// Computing the weights once per phase spares the rotation any kernel call per pixel. A kernel of
// support 3 gives 6 taps with 2 before the floor position, so they cover offsets -2 to 3; a
// support of 1 or less gives 2 taps.
struct TTaps {
  int32_t count = 0;     // taps per pixel: 2 * ceil(support)
  int32_t lead = 0;      // ceil(support) - 1: taps before the floor position
  std::vector<float> w;  // (kPhases + 1) x count
  explicit TTaps(TResampleFilter filter) {
    const TLMResampleKernel k = LMResampleKernel(filter == rfNone ? rfNearest : filter);
    const int32_t reach = std::max(1, static_cast<int32_t>(std::ceil(k.Support)));
    count = 2 * reach;
    lead = reach - 1;
    // One phase more than kPhases, because a fraction just below 1 rounds up to phase 1024.
    w.resize(static_cast<size_t>(kPhases + 1) * count);
    for (int32_t p = 0; p <= kPhases; ++p) {
      double sum = 0;
      std::vector<double> v(count);
      // Tap j lies j - lead - p / kPhases away from the sampling point. Dividing by the sum makes
      // the weights add up to 1, so that flat areas keep their level at each phase; a zero sum
      // gives zero weights instead of a division by zero.
      for (int32_t j = 0; j < count; ++j) sum += v[j] = k.Fn(j - lead - double(p) / kPhases);
      for (int32_t j = 0; j < count; ++j)
        w[size_t(p) * count + j] = static_cast<float>(sum != 0 ? v[j] / sum : 0);
    }
  }
};

// K taps a side (a constant, so that the tap loops unroll).
template <typename T, int C, int K>
void RotateRows(const TLMImageView& src, const TLMImageView& dst, const TTaps& taps, double c,
                double s, bool clamp, int64_t first, int64_t last, float top) {
  // Each destination pixel is turned back into the source and filtered there, across first and
  // then down. K must equal taps.count, because the weight table is indexed in steps of K.
  const int32_t W = src.width, H = src.height;
  const double hw = dst.width / 2.0, hh = dst.height / 2.0;
  // The half pixels convert between pixel centres and indices. At angle 0 with both widths 100, x
  // = 10 gives dx = -39.5 and u = -39.5 + 49.5 = 10, exactly the same column.
  const double cw = W / 2.0 - 0.5, ch = H / 2.0 - 0.5;
  for (int64_t y = first; y < last; ++y) {
    T* out = reinterpret_cast<T*>(dst.Row(static_cast<int32_t>(y)));
    const double dy = y + 0.5 - hh;
    for (int32_t x = 0; x < dst.width; ++x) {
      const double dx = x + 0.5 - hw;
      // The offset from the centre is turned by the opposite angle. At 90 degrees (c = 0, s = 1)
      // moving right in the destination moves up in the source, the same direction as lmoRotate90.
      const double u = c * dx + s * dy + cw, v = -s * dx + c * dy + ch;
      double fu = std::floor(u), fv = std::floor(v);
      // Rounds the fraction to the nearest phase: u = 12.3 uses phase 307 of 1024. The result can
      // be 1024 itself, which the extra table row serves.
      int32_t pu = static_cast<int32_t>(std::nearbyint((u - fu) * kPhases));
      int32_t pv = static_cast<int32_t>(std::nearbyint((v - fv) * kPhases));
      float acc[C] = {};
      // Far outside: every tap reads 0.
      if (!clamp && (u < -K || v < -K || u > W + K || v > H + K)) {
        for (int i = 0; i < C; ++i) out[int64_t(x) * C + i] = 0;
        continue;
      }
      const int32_t iu = static_cast<int32_t>(fu) - taps.lead;
      const int32_t iv = static_cast<int32_t>(fv) - taps.lead;
      const float* wu = &taps.w[size_t(pu) * K];
      const float* wv = &taps.w[size_t(pv) * K];
      // When the whole K x K block lies in the picture, the loops below need no test per tap.
      // Other pixels take the slower path further down.
      const bool inside = iu >= 0 && iv >= 0 && iu + K <= W && iv + K <= H;
      if (inside) {
        for (int32_t j = 0; j < K; ++j) {
          const T* p = reinterpret_cast<const T*>(src.Row(iv + j)) + int64_t(iu) * C;
          float line[C] = {};
          for (int32_t i = 0; i < K; ++i)
            for (int k = 0; k < C; ++k) line[k] += wu[i] * static_cast<float>(p[i * C + k]);
          for (int k = 0; k < C; ++k) acc[k] += wv[j] * line[k];
        }
        for (int k = 0; k < C; ++k)
          out[int64_t(x) * C + k] = static_cast<T>(std::nearbyint(std::clamp(acc[k], 0.0f, top)));
        continue;
      }
      for (int32_t j = 0; j < K; ++j) {
        int32_t sy = iv + j;
        if (sy < 0 || sy >= H) {
          // A skipped tap counts as 0 and the remaining weights are not scaled up, so the picture
          // fades to 0 across its border. With clamp the nearest edge pixel is repeated instead.
          if (!clamp) continue;
          sy = std::clamp(sy, 0, H - 1);
        }
        const T* row = reinterpret_cast<const T*>(src.Row(sy));
        float line[C] = {};
        for (int32_t i = 0; i < K; ++i) {
          int32_t sx = iu + i;
          if (sx < 0 || sx >= W) {
            if (!clamp) continue;
            sx = std::clamp(sx, 0, W - 1);
          }
          const T* p = row + int64_t(sx) * C;
          for (int k = 0; k < C; ++k) line[k] += wu[i] * static_cast<float>(p[k]);
        }
        for (int k = 0; k < C; ++k) acc[k] += wv[j] * line[k];
      }
      for (int k = 0; k < C; ++k) {
        // Kernels with negative lobes can overshoot, so the sum is limited to the sample range
        // before it is converted to an integer type.
        const float a = std::clamp(acc[k], 0.0f, top);
        out[int64_t(x) * C + k] = static_cast<T>(std::nearbyint(a));
      }
    }
  }
}

// Turns the run-time format into sample type, channel count and highest level. All four bytes of
// lm32RGB are filtered alike, and a format without a case leaves the destination unwritten.
template <int K>
void RotateFormat(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                  const TTaps& taps, double c, double s, bool clamp, int64_t first, int64_t last) {
  switch (format) {
    case lm8g: RotateRows<uint8_t, 1, K>(src, dst, taps, c, s, clamp, first, last, 255); break;
    case lm16g: RotateRows<uint16_t, 1, K>(src, dst, taps, c, s, clamp, first, last, 65535); break;
    case lm24RGB: RotateRows<uint8_t, 3, K>(src, dst, taps, c, s, clamp, first, last, 255); break;
    case lm32RGB: RotateRows<uint8_t, 4, K>(src, dst, taps, c, s, clamp, first, last, 255); break;
    case lm48RGB:
      RotateRows<uint16_t, 3, K>(src, dst, taps, c, s, clamp, first, last, 65535);
      break;
    default: break;
  }
}

// Straightening as three shears (rows, then columns, then rows: the
// rotation's matrix is X(a) Y(b) X(a), a = -tan(angle / 2), b = sin angle):
// each pass filters along one direction with the same K weights for a whole
// row or column, so a pass costs what one pass of the resampler costs.
// Intermediate pictures hold samples rounded to the format's depth.
struct TShear {
  int32_t base;
  // Room for 8 weights; the instances in use fill 2, 4 or 6 of them.
  float w[8];
};
// Destination and source advance by one pixel together, so the fraction of pos holds for the whole
// line and one set of weights is enough. For K = 4 and pos = -2.25 the floor is -3 and base is -4:
// output 0 reads samples -4 to -1, at distances -1.75 to 1.25.
template <int K>
TShear ShearTaps(const TLMResampleKernel& k, double pos) {
  TShear t{};
  const double f = std::floor(pos);
  t.base = static_cast<int32_t>(f) - (K / 2 - 1);
  double v[K], sum = 0;
  for (int j = 0; j < K; ++j) sum += v[j] = k.Fn(t.base + j - pos);
  for (int j = 0; j < K; ++j) t.w[j] = static_cast<float>(sum != 0 ? v[j] / sum : 0);
  return t;
}

template <typename T, int C>
inline void Store(T* out, const float* acc, float top) {
  for (int c = 0; c < C; ++c)
    out[c] = static_cast<T>(std::nearbyint(std::clamp(acc[c], 0.0f, top)));
}

// The level's inner loops for T and K taps, chosen once per call.
template <typename T, int K>
struct TShearPaths {
  void (*row)(const T*, int64_t, const float*, T*, int32_t, float);
  void (*column)(const T* const*, const float* const*, T*, int32_t, float);
  void (*column2)(const T* const*, const float* const*, T*, T*, int32_t, float);
  // The path tables are static, so they are set up once per sample type and tap count, while the
  // choice itself is made at each call.
  static TShearPaths Pick() {
    static const TLMVectorPaths<decltype(row)> rows{
        .portable = TShearRows<lmvPortable, T, K>::Row,
        .avx2 = LM_X86_PATH((TShearRows<lmvAVX2, T, K>::Row)),
        .avx512 = LM_X86_PATH((TShearRows<lmvAVX512, T, K>::Row))};
    static const TLMVectorPaths<decltype(column)> columns{
        .portable = TShearRows<lmvPortable, T, K>::Column,
        .avx2 = LM_X86_PATH((LMShearColumnAVX2<T, K>))};
    static const TLMVectorPaths<decltype(column2)> pairs{
        .portable = TShearRows<lmvPortable, T, K>::Column2,
        .avx2 = LM_X86_PATH((LMShearColumn2AVX2<T, K>))};
    return {rows.Pick(), columns.Pick(), pairs.Pick()};
  }
};

// One row of n pixels from a row of m pixels: pixel x reads taps.base + x + j.
// Inside the row the taps are summed over consecutive samples (the level's
// row loop); only the edge pixels clamp their taps.
template <typename T, int C, int K>
void ShearRow(const T* in, int32_t m, T* out, int32_t n, const TShear& t, float top,
              const TShearPaths<T, K>& paths) {
  // From lo up to but not including hi, all K taps fall inside the input. With m = 100, n = 110, K
  // = 4 and base = -6, lo is 6 and hi is 103: pixel 102 reads samples 96 to 99. Bounding hi by lo
  // keeps the three loops from overlapping when the input is too short.
  const int32_t lo = std::clamp(-t.base, 0, n), hi = std::clamp(m - K - t.base + 1, lo, n);
  auto edge = [&](int32_t x) {
    float acc[C] = {};
    for (int j = 0; j < K; ++j) {
      const T* p = in + int64_t(std::clamp(t.base + x + j, 0, m - 1)) * C;
      for (int c = 0; c < C; ++c) acc[c] += t.w[j] * static_cast<float>(p[c]);
    }
    Store<T, C>(out + int64_t(x) * C, acc, top);
  };
  for (int32_t x = 0; x < lo; ++x) edge(x);
  // The inner loop counts samples, not pixels, so the length is multiplied by C, and C is passed
  // as the distance between taps.
  if (hi > lo)
    paths.row(in + int64_t(t.base + lo) * C, C, t.w, out + int64_t(lo) * C, (hi - lo) * C, top);
  for (int32_t x = hi; x < n; ++x) edge(x);
}

template <typename T, int C, int K>
void StraightenSheared(const TLMImageView& src, const TLMImageView& dst, double degrees,
                       const TLMResampleKernel& k, float top, const TLMUnitsDone& onRowsDone) {
  const int32_t W = src.width, H = src.height, w = dst.width, h = dst.height;
  const double th = degrees * std::numbers::pi / 180;
  // The signs undo the turn, since every pass asks where an output pixel comes from. Both shear
  // factors follow from the one angle and must be used with the same centred coordinates in all
  // three passes.
  const double a = -std::tan(th / 2), b = std::sin(th);
  const TLMShearGrid g = LMStraightenShearGrid(H, w, h, degrees, K);
  const TShearPaths<T, K> paths = TShearPaths<T, K>::Pick();
  // Left unset: the first pass's threads write every sample (and touch the
  // pages first, in parallel).
  std::unique_ptr<T[]> A(new T[size_t(g.wb) * g.ha * C]);
  const int64_t rowA = int64_t(g.wb) * C;
  // A row r is source row r - m (edge rows repeated), shifted by -a * its
  // coordinate.
  LMParallelRows(g.ha, LMBandRowsForBytes(g.ha, rowA * int64_t(sizeof(T)) * K),
                 [&](int64_t r0, int64_t r1) {
                   for (int64_t r = r0; r < r1; ++r) {
                     const double ar = r + 0.5 - g.ha / 2.0;
                     // The position is where column 0 of A falls in the source row. With g.wb =
                     // 120, W = 100 and no shift it is 0.5 - 60 + 50 - 0.5 = -10, so column 10 of
                     // A shows source column 0.
                     const TShear t = ShearTaps<K>(k, 0.5 - g.wb / 2.0 - a * ar + W / 2.0 - 0.5);
                     const T* in = reinterpret_cast<const T*>(
                         src.Row(std::clamp(static_cast<int32_t>(r) - g.m, 0, H - 1)));
                     ShearRow<T, C, K>(in, W, A.get() + r * rowA, g.wb, t, top, paths);
                   }
                 });
  // Row y of the second grid, B, takes column k of A at row coordinate
  // y - b * (k's coordinate): each column has its weights; neighbouring
  // columns mostly share their first row, and such a run is summed over
  // consecutive samples. The destination row y is row y of B shifted by
  // -a * its coordinate, so each band keeps one row of B only.
  std::vector<int32_t> base(static_cast<size_t>(g.wb));
  // Each weight is repeated for the C channels, so that the column loops can run over plain
  // samples without working out which pixel they belong to.
  std::vector<float> wexp(static_cast<size_t>(K) * g.wb * C);  // wexp[j][column * C + channel]
  for (int32_t c = 0; c < g.wb; ++c) {
    const TShear t = ShearTaps<K>(k, 0.5 - h / 2.0 - b * (c + 0.5 - g.wb / 2.0) + g.ha / 2.0 - 0.5);
    base[c] = t.base;
    for (int j = 0; j < K; ++j)
      for (int q = 0; q < C; ++q) wexp[(size_t(j) * g.wb + c) * C + q] = t.w[j];
  }
  // The second and third shear share this loop. A band reads rows of A that other bands have made,
  // so the first pass has to be finished before it starts.
  LMParallelRows(
      h, LMBandRowsForBytes(h, rowA * int64_t(sizeof(T)) * K),
      [&](int64_t y0, int64_t y1) {
        // Two rows of B at a time where the band has them: the column
        // weights are read once for both.
        std::vector<T> rowB(static_cast<size_t>(rowA) * 2);
        // One pointer more than the taps: the second row of a pair uses the same weights one row
        // further down in A.
        const T* rows[K + 1];
        const float* weights[K];
        for (int64_t y = y0; y < y1; y += 2) {
          // A band with an odd number of rows does its last row alone.
          const bool pair = y + 1 < y1;
          for (int32_t c0 = 0; c0 < g.wb;) {
            // Extends the run while the first row stays the same. The weights may still differ
            // within it, as each column brings its own.
            int32_t c1 = c0 + 1;
            while (c1 < g.wb && base[c1] == base[c0]) ++c1;
            for (int j = 0; j <= K; ++j) {
              // Rows beyond A repeat its edge rows. The clamp also keeps the extra pointer valid
              // when no second row is made.
              const int32_t r = std::clamp(base[c0] + static_cast<int32_t>(y) + j, 0, g.ha - 1);
              rows[j] = A.get() + r * rowA + int64_t(c0) * C;
              if (j < K) weights[j] = wexp.data() + (size_t(j) * g.wb + c0) * C;
            }
            T* out = rowB.data() + int64_t(c0) * C;
            if (pair)
              paths.column2(rows, weights, out, out + rowA, (c1 - c0) * C, top);
            else
              paths.column(rows, weights, out, (c1 - c0) * C, top);
            c0 = c1;
          }
          for (int64_t q = y; q < (pair ? y + 2 : y + 1); ++q) {
            const double py = q + 0.5 - h / 2.0;
            // The last shear depends on the row, so the two rows of a pair need their own taps
            // although they were summed together.
            const TShear t = ShearTaps<K>(k, 0.5 - w / 2.0 - a * py + g.wb / 2.0 - 0.5);
            ShearRow<T, C, K>(rowB.data() + (q - y) * rowA, g.wb,
                              reinterpret_cast<T*>(dst.Row(static_cast<int32_t>(q))), w, t, top,
                              paths);
          }
        }
      },
      onRowsDone);
}

// Same choice by format as in RotateFormat, with the tap count K fixed by the caller from the
// kernel's support.
template <int K>
void StraightenFormat(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                      double degrees, const TLMResampleKernel& k, const TLMUnitsDone& p) {
  switch (format) {
    case lm8g: StraightenSheared<uint8_t, 1, K>(src, dst, degrees, k, 255, p); break;
    case lm16g: StraightenSheared<uint16_t, 1, K>(src, dst, degrees, k, 65535, p); break;
    case lm24RGB: StraightenSheared<uint8_t, 3, K>(src, dst, degrees, k, 255, p); break;
    case lm32RGB: StraightenSheared<uint8_t, 4, K>(src, dst, degrees, k, 255, p); break;
    case lm48RGB: StraightenSheared<uint16_t, 3, K>(src, dst, degrees, k, 65535, p); break;
    default: break;
  }
}

// The picture's display attributes and palette, for the picture that
// replaces it.
void KeepAttributes(const TLMBitmap& from, TLMBitmap& to) {
  from.CopyPaletteTo(&to);
  for (TLMChannel c : {lmcRed, lmcGreen, lmcBlue}) to.SetChannelOffset(c, from.ChannelOffset(c));
  to.SetContrast(from.Contrast());
  to.SetBlackValue(from.BlackValue());
  to.SetWhiteValue(from.WhiteValue());
  to.ColorProfile() = from.ColorProfile();
  to.AssignColorMap(&from.ColorMap());
}

// The frame of the operations that make a new picture: the picture in one
// of formats (converted when the processor may), an undo step with the
// row's caption, the new picture (w x h, same format) filled by fill(source
// view, target view, progress) for the pixels and again for the alpha
// channel, when there is one, then the picture replaced.
using TFill = std::function<void(const TLMImageView& src, const TLMImageView& dst, bool alpha,
                                 const TLMUnitsDone& progress)>;
// The order protects the old picture: the size is checked and the result allocated before the undo
// step is saved, and the bitmap is replaced only after the fills have succeeded.
void ReplacePicture(TLumoraProc& proc, const TLMOperation& op, TLMPixelFormats formats,
                    const std::function<bool(const TLMBitmap&, int32_t&, int32_t&)>& size,
                    const TFill& fill) {
  if (proc.AttachedLumora()) proc.AttachedLumora()->BoundWaitReady();
  TLMBitmap* bmp = proc.AttachedLMBitmap();
  if (!bmp) throw ELMException("Active layer does not contain bitmap");
  // An empty picture, or one whose format does not fit and cannot be converted, ends the operation
  // without an error and without an undo step.
  if (bmp->IsEmpty() || !bmp->CheckFormat(formats, proc.AutoConvertFormat())) return;
  // An empty set stands for any format.
  if (!formats.Empty() && !formats.Contains(bmp->PixelFormat())) return;
  int32_t w = 0, h = 0;
  // The callback may refuse by returning false or by throwing, as Crop does; nothing has been
  // allocated or saved by then.
  if (!size(*bmp, w, h)) return;
  auto out = std::make_unique<TLMBitmap>();
  if (!out->Allocate(w, h, bmp->PixelFormat()))
    throw ELMException(std::string(op.Name) + ": not enough memory for the new picture");
  TLMBitmap* alpha = bmp->HasAlphaChannel(false) ? bmp->AlphaChannelOpt() : nullptr;
  std::unique_ptr<TLMBitmap> outAlpha;
  if (alpha) outAlpha = TLMBitmap::CreateAsAlphaChannel(w, h, lmMemory);
  if (proc.AutoUndo()) proc.SaveUndo(op.Caption, lmuImage, true, op.UndoId);
  proc.SetProgressTask(lmtProcessing);
  // The alpha pass counts as another h rows. For h = 200 with alpha there are 400 units, so after
  // 50 colour rows the progress is 12 percent.
  const int32_t units = h * (alpha ? 2 : 1);
  TLMUnitProgress progress(
      &proc, [units](int64_t done) { return TruncToInt((done + 1) * 100.0 / std::max(1, units)); });
  {
    // The inner block ends the row maps before the bitmaps are changed or handed over.
    TLMRowMap from(bmp), to(out.get());
    if (!from.Complete() || !to.Complete())
      throw ELMException(std::string(op.Name) + ": the picture's rows cannot be reached");
    fill(from.View(), to.View(), false, progress.Callback());
  }
  // A failure noted during the fill has to surface here, while the old picture is still in place.
  progress.RethrowIfFailed();
  if (alpha && outAlpha) {
    TLMRowMap from(alpha), to(outAlpha.get());
    const TLMUnitsDone relay = progress.Callback();
    // Alpha rows are reported after the h colour rows, so that the progress goes on instead of
    // starting again.
    fill(from.View(), to.View(), true, [&](int64_t done) { relay(h + done); });
    progress.RethrowIfFailed();
    // Made all 255, then written: its "every pixel opaque" mark is stale.
    outAlpha->SetFull(false);
    out->ReplaceAlphaChannel(std::move(outAlpha));
  }
  // Must come before AssignEx, which replaces the contents of the bitmap these attributes are read
  // from.
  KeepAttributes(*bmp, *out);
  bmp->AssignEx(out.get(), false);
  proc.Update();
  proc.FinishWork();
}

// The formats for which RotateFormat and StraightenFormat have a case. Palette indices and single
// bits are not levels, so they cannot be averaged.
const TLMPixelFormats kResampledFormats{lm8g, lm16g, lm24RGB, lm32RGB, lm48RGB};

// Accepts any format, because pixels are moved whole and never mixed.
void Orient(TLumoraProc& proc, const TLMOperation& op, TLMOrientation m) {
  ReplacePicture(
      proc, op, {},
      [m](const TLMBitmap& b, int32_t& w, int32_t& h) {
        w = Swaps(m) ? b.Height() : b.Width();
        h = Swaps(m) ? b.Width() : b.Height();
        return true;
      },
      [&](const TLMImageView& s, const TLMImageView& d, bool alpha, const TLMUnitsDone& p) {
        LMOrientPixels(s, d, alpha ? 8 : proc.AttachedLMBitmap()->BitCount(), m, p);
      });
}

void Resampled(TLumoraProc& proc, const TLMOperation& op, double degrees, TResampleFilter filter,
               bool straighten) {
  ReplacePicture(
      proc, op, kResampledFormats,
      [&](const TLMBitmap& b, int32_t& w, int32_t& h) {
        if (straighten)
          LMStraightenedSize(b.Width(), b.Height(), degrees, w, h);
        else
          LMRotatedSize(b.Width(), b.Height(), degrees, w, h);
        return true;
      },
      [&](const TLMImageView& s, const TLMImageView& d, bool alpha, const TLMUnitsDone& p) {
        // Alpha is filtered as an 8-bit grey picture. In a rotation the corners outside the source
        // read 0, which makes them transparent when the picture has an alpha channel.
        const TLMPixelFormat f = alpha ? lm8g : proc.AttachedLMBitmap()->PixelFormat();
        if (straighten)
          LMStraighten(s, d, f, degrees, filter, p);
        else
          LMRotateResampled(s, d, f, degrees, filter, false, p);
      });
}

// The rectangle from (x, y), w x h (0: to the right or bottom edge); the
// whole picture is a step too (a copy), as every call of a tool is.
void Crop(TLumoraProc& proc, const TLMOperation& op, int32_t x, int32_t y, int32_t w, int32_t h) {
  ReplacePicture(
      proc, op, {},
      [&](const TLMBitmap& b, int32_t& cw, int32_t& ch) {
        // A size of 0 takes the rest: x = 30 in a picture 100 wide gives 70 columns.
        cw = w > 0 ? w : b.Width() - x;
        ch = h > 0 ? h : b.Height() - y;
        // The sums are made in 64 bits, so that a large position plus a large size cannot wrap
        // around and pass the test.
        if (cw < 1 || ch < 1 || int64_t(x) + cw > b.Width() || int64_t(y) + ch > b.Height())
          throw ELMException("crop: the rectangle " + std::to_string(x) + "," + std::to_string(y) +
                             "," + std::to_string(w) + "," + std::to_string(h) +
                             " does not lie inside the " + std::to_string(b.Width()) + " x " +
                             std::to_string(b.Height()) + " picture");
        return true;
      },
      [&](const TLMImageView& s, const TLMImageView& d, bool alpha, const TLMUnitsDone& p) {
        LMCropPixels(s, d, alpha ? 8 : proc.AttachedLMBitmap()->BitCount(), x, y, p);
      });
}

TResampleFilter FilterOf(const TLMOpArgs& a) {
  return LMResampleFilterByName(a.Text.empty() ? "lanczos3" : a.Text);
}

}  // namespace

void LMOrientPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel,
                    TLMOrientation m, const TLMUnitsDone& onRowsDone) {
  if (src.width <= 0 || src.height <= 0) return;
  // Less than 8 bits per pixel gives 0, the mark for the bit-by-bit path.
  const int32_t bytes = bitsPerPixel / 8;
  const int64_t rowBytes = std::max<int64_t>(1, int64_t(dst.width) * std::max(1, bytes));
  LMParallelRows(
      dst.height, LMBandRowsForBytes(dst.height, rowBytes),
      [&](int64_t first, int64_t last) {
        switch (bitsPerPixel) {
          case 8: OrientRows<1>(src, dst, m, first, last, 1); break;
          case 16: OrientRows<2>(src, dst, m, first, last, 2); break;
          case 24: OrientRows<3>(src, dst, m, first, last, 3); break;
          case 32: OrientRows<4>(src, dst, m, first, last, 4); break;
          case 48: OrientRows<6>(src, dst, m, first, last, 6); break;
          default: OrientRows<0>(src, dst, m, first, last, bytes);
        }
      },
      onRowsDone);
}

// The same move directly on a bitmap, with neither processor nor undo step. It returns false when
// memory or rows cannot be had, and the bitmap then keeps its contents, as it is assigned only at
// the end. An empty bitmap counts as done.
bool LMOrientBitmap(TLMBitmap& bitmap, TLMOrientation m) {
  if (bitmap.IsEmpty()) return true;
  const int32_t w = Swaps(m) ? bitmap.Height() : bitmap.Width();
  const int32_t h = Swaps(m) ? bitmap.Width() : bitmap.Height();
  TLMBitmap out;
  if (!out.Allocate(w, h, bitmap.PixelFormat())) return false;
  TLMBitmap* alpha = bitmap.HasAlphaChannel(false) ? bitmap.AlphaChannelOpt() : nullptr;
  std::unique_ptr<TLMBitmap> outAlpha;
  if (alpha && !(outAlpha = TLMBitmap::CreateAsAlphaChannel(w, h, lmMemory))) return false;
  {
    TLMRowMap from(&bitmap), to(&out);
    if (!from.Complete() || !to.Complete()) return false;
    LMOrientPixels(from.View(), to.View(), bitmap.BitCount(), m);
  }
  if (alpha) {
    TLMRowMap from(alpha), to(outAlpha.get());
    if (!from.Complete() || !to.Complete()) return false;
    LMOrientPixels(from.View(), to.View(), 8, m);
    outAlpha->SetFull(false);
    out.ReplaceAlphaChannel(std::move(outAlpha));
  }
  KeepAttributes(bitmap, out);
  bitmap.AssignEx(&out, false);
  return true;
}

void LMCropPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel, int32_t x,
                  int32_t y, const TLMUnitsDone& onRowsDone) {
  // The rectangle is not checked here: x, y and the size of dst must already lie inside the
  // source, as Crop makes sure.
  const int32_t bytes = bitsPerPixel / 8;
  LMParallelRows(
      dst.height, LMBandRowsForBytes(dst.height, int64_t(dst.width) * std::max(1, bytes)),
      [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
          const uint8_t* s = src.Row(static_cast<int32_t>(y + r));
          uint8_t* d = dst.Row(static_cast<int32_t>(r));
          if (bytes == 0) {
            // Cleared first, so that the unused bits at the end of the row are 0. The pixels are
            // then moved singly, since x need not start on a byte boundary.
            std::memset(d, 0, static_cast<size_t>((int64_t(dst.width) + 7) / 8));
            for (int32_t i = 0; i < dst.width; ++i) SetBit(d, i, Bit(s, int64_t(x) + i));
          } else {
            std::memcpy(d, s + int64_t(x) * bytes, static_cast<size_t>(int64_t(dst.width) * bytes));
          }
        }
      },
      onRowsDone);
}

// Size of the upright box around the turned picture. For 100 x 50 at 45 degrees both sides are 150
// * 0.7071 = 106.07, rounded up to 107.
void LMRotatedSize(int32_t W, int32_t H, double degrees, int32_t& w, int32_t& h) {
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
  // The rounding noise of cos and sin must not add a pixel.
  w = std::max(1, static_cast<int32_t>(std::ceil(W * c + H * s - 1e-6)));
  h = std::max(1, static_cast<int32_t>(std::ceil(W * s + H * c - 1e-6)));
}

void LMStraightenedSize(int32_t W, int32_t H, double degrees, int32_t& w, int32_t& h) {
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::fabs(std::cos(a)), s = std::fabs(std::sin(a));
  // An upright rectangle (r b) x b, r = W / H, turned back into the source's
  // frame has the bounding box (r b c + b s) x (r b s + b c), which must fit
  // in W x H.
  const double r = double(W) / H;
  // The tighter of the two conditions decides. For 100 x 50 at 10 degrees the width allows b =
  // 46.66 and the height 37.53, so the result is 75 x 37 after rounding down.
  const double b = std::min(W / (r * c + s), H / (r * s + c));
  // The small addition keeps a whole number that came out slightly too low from losing a pixel,
  // for example at angle 0, where the full size must come back.
  w = std::clamp(static_cast<int32_t>(std::floor(r * b + 1e-6)), 1, W);
  h = std::clamp(static_cast<int32_t>(std::floor(b + 1e-6)), 1, H);
}

void LMRotateResampled(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                       double degrees, TResampleFilter filter, bool clampEdges,
                       const TLMUnitsDone& onRowsDone) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  // Built once before the bands start and only read by them.
  const TTaps taps(filter);
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::cos(a), s = std::sin(a);
  const int bpp = format == lm8g      ? 1
                  : format == lm16g   ? 2
                  : format == lm24RGB ? 3
                  : format == lm32RGB ? 4
                                      : 6;
  LMParallelRows(
      dst.height, LMBandRowsForBytes(dst.height, int64_t(dst.width) * bpp * 16),
      [&](int64_t first, int64_t last) {
        // The tap count must match the instance's K. The default handles 6 taps, so a kernel may
        // reach at most 3 pixels to each side.
        switch (taps.count) {
          case 2: RotateFormat<2>(src, dst, format, taps, c, s, clampEdges, first, last); break;
          case 4: RotateFormat<4>(src, dst, format, taps, c, s, clampEdges, first, last); break;
          default: RotateFormat<6>(src, dst, format, taps, c, s, clampEdges, first, last);
        }
      },
      onRowsDone);
}

TLMShearGrid LMStraightenShearGrid(int32_t H, int32_t w, int32_t h, double degrees, int32_t taps) {
  const double th = degrees * std::numbers::pi / 180;
  const double a = std::fabs(std::tan(th / 2)), b = std::fabs(std::sin(th));
  TLMShearGrid g;
  // The width of A and B: the target width, the sideways shift of the third shear over h rows, and
  // a margin for the taps on both sides.
  g.wb = static_cast<int32_t>(std::ceil(w + a * h)) + 2 * taps + 2;
  // A's rows line up with the source's: its height differs from H by 2 m.
  g.m = static_cast<int32_t>(std::ceil((h + b * g.wb + 2 * taps + 1 - H) / 2.0));
  g.ha = std::max(1, H + 2 * g.m);
  return g;
}

void LMStraighten(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                  double degrees, TResampleFilter filter, const TLMUnitsDone& onRowsDone) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  const TLMResampleKernel k = LMResampleKernel(filter == rfNone ? rfNearest : filter);
  // Reckoned as in TTaps, so both ways of turning use the same number of taps for a filter.
  const int32_t reach = std::max(1, static_cast<int32_t>(std::ceil(k.Support)));
  switch (2 * reach) {
    case 2: StraightenFormat<2>(src, dst, format, degrees, k, onRowsDone); break;
    case 4: StraightenFormat<4>(src, dst, format, degrees, k, onRowsDone); break;
    default: StraightenFormat<6>(src, dst, format, degrees, k, onRowsDone);
  }
}

void LMCropOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const int32_t x = a.Int(0), y = a.Int(1), w = a.Int(2), h = a.Int(3);
  if (x < 0 || y < 0 || w < 0 || h < 0)
    throw ELMException("crop: the position and size must not be negative");
  Crop(proc, LMOperation("crop"), x, y, w, h);
}

void LMRotateOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const TResampleFilter filter = FilterOf(a);
  // Brings the angle into 0 up to but not including 360: -90 becomes 270 and 450 becomes 90. The
  // second fmod is needed because adding 360 to a remainder of 0 or more reaches 360 or beyond.
  const double d = std::fmod(std::fmod(a.Real(0), 360) + 360, 360);
  const TLMOperation& op = LMOperation("rotate");
  // Multiples of 90 degrees are compared exactly and move whole pixels, so they lose nothing and
  // work in any format. Angle 0 still makes a copy through Crop and with it an undo step; other
  // angles are resampled.
  if (d == 0)
    Crop(proc, op, 0, 0, 0, 0);
  else if (d == 90 || d == 180 || d == 270)
    Orient(proc, op, d == 90 ? lmoRotate90 : d == 180 ? lmoRotate180 : lmoRotate270);
  else
    Resampled(proc, op, d, filter, false);
}

void LMFlipOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  // Any text other than "v", including none, flips left to right.
  Orient(proc, LMOperation("flip"), a.Text == "v" ? lmoFlipV : lmoFlipH);
}

void LMStraightenOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const double d = a.Real(0);
  const TResampleFilter filter = FilterOf(a);
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(d >= -45 && d <= 45)) throw ELMException("straighten: the angle must lie in -45..45");
  if (d == 0)
    Crop(proc, LMOperation("straighten"), 0, 0, 0, 0);
  else
    Resampled(proc, LMOperation("straighten"), d, filter, true);
}
