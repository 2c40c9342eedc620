#include "imaging/proc/sharpen.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/sharpen_paths.h"

template struct TSharpenRows<lmvPortable>;

// The window sum of a pixel is built from running sums: per column the sum
// over the window's rows, then along the row the sum of those column sums,
// minus the pixel's own row and column. Integer sums, so the means are
// exactly those of adding the window's pixels one by one.

namespace {

struct TSharpenJob {
  const TLMImageView* src;
  const TLMImageView* dst;
  int32_t bpp;
  int32_t x0, x1;  // columns to compute, inclusive
  int64_t h;       // half-width, > 0
  double k;
};

// New value of one channel: clamp(trunc(c + (c - mean) * k)), to a byte
// or (T = uint16_t) a word, its mean at an 8-bit level (SharpenMeanAtLevel).
template <typename T = uint8_t>
inline T Push(int32_t c, int32_t mean, double k) {
  if constexpr (sizeof(T) == 1)
    return ClampByte(TruncToInt(c + (c - mean) * k));
  else
    return ClampWord(TruncToInt(c + (c - SharpenMeanAtLevel(mean)) * k));
}

// The largest sample of a pixel format: 16-bit pixels are 6 bytes.
inline int64_t SampleMax(int32_t bytesPerPixel) { return bytesPerPixel == 6 ? 65535 : 255; }

// The general rows: any window, Sum wide enough for its sums; T the sample
// type (bytes, or the words of 6-byte pixels).
template <typename Sum, typename T = uint8_t>
void SharpenRows(const TSharpenJob& j, int32_t yFirst, int32_t yLast) {
  const TLMImageView& src = *j.src;
  const int32_t W = src.width, H = src.height;
  const int32_t bpp = j.bpp / static_cast<int32_t>(sizeof(T));  // samples a pixel
  const int64_t h = j.h;
  // Column sums over the window rows (all three channels), for the columns
  // any window of the computed range reaches.
  const int32_t cLo = static_cast<int32_t>(std::max<int64_t>(0, j.x0 - h));
  const int32_t cHi = static_cast<int32_t>(std::min<int64_t>(W - 1, j.x1 + h));
  const int32_t nc = cHi - cLo + 1;
  std::vector<Sum> col(static_cast<size_t>(nc) * 3, 0);
  std::vector<Sum> vx(static_cast<size_t>(nc) * 3);  // column sums without row y

  auto addRow = [&](int32_t row, int sign) {
    const T* p = reinterpret_cast<const T*>(src.Row(row)) + static_cast<int64_t>(cLo) * bpp;
    Sum* c = col.data();
    for (int32_t i = 0; i < nc; ++i, p += bpp, c += 3) {
      c[0] += sign * Sum(p[0]);
      c[1] += sign * Sum(p[1]);
      c[2] += sign * Sum(p[2]);
    }
  };

  int64_t ry0 = std::max<int64_t>(0, yFirst - h), ry1 = std::min<int64_t>(H - 1, yFirst + h);
  for (int64_t r = ry0; r <= ry1; ++r) addRow(static_cast<int32_t>(r), 1);

  for (int32_t y = yFirst; y <= yLast; ++y) {
    if (y > yFirst) {
      const int64_t n0 = std::max<int64_t>(0, y - h), n1 = std::min<int64_t>(H - 1, y + h);
      for (int64_t r = ry0; r < n0; ++r) addRow(static_cast<int32_t>(r), -1);
      for (int64_t r = ry1 + 1; r <= n1; ++r) addRow(static_cast<int32_t>(r), 1);
      ry0 = n0;
      ry1 = n1;
    }
    const T* srow = reinterpret_cast<const T*>(src.Row(y));
    T* drow = reinterpret_cast<T*>(j.dst->Row(y));
    {
      const T* p = srow + static_cast<int64_t>(cLo) * bpp;
      for (int32_t i = 0; i < nc; ++i, p += bpp) {
        vx[3 * i] = col[3 * i] - p[0];
        vx[3 * i + 1] = col[3 * i + 1] - p[1];
        vx[3 * i + 2] = col[3 * i + 2] - p[2];
      }
    }
    const int64_t rows = ry1 - ry0;
    // Running sum of vx over the window columns cx0..cx1.
    Sum s0 = 0, s1 = 0, s2 = 0;
    int64_t wx0 = std::max<int64_t>(0, j.x0 - h), wx1 = std::min<int64_t>(W - 1, j.x0 + h);
    for (int64_t c = wx0; c <= wx1; ++c) {
      const Sum* v = &vx[3 * (c - cLo)];
      s0 += v[0];
      s1 += v[1];
      s2 += v[2];
    }
    for (int32_t x = j.x0; x <= j.x1; ++x) {
      if (x > j.x0) {
        const int64_t n0 = std::max<int64_t>(0, x - h), n1 = std::min<int64_t>(W - 1, x + h);
        for (int64_t c = wx0; c < n0; ++c) {
          const Sum* v = &vx[3 * (c - cLo)];
          s0 -= v[0];
          s1 -= v[1];
          s2 -= v[2];
        }
        for (int64_t c = wx1 + 1; c <= n1; ++c) {
          const Sum* v = &vx[3 * (c - cLo)];
          s0 += v[0];
          s1 += v[1];
          s2 += v[2];
        }
        wx0 = n0;
        wx1 = n1;
      }
      const Sum* own = &vx[3 * (x - cLo)];
      const int64_t n = rows * (wx1 - wx0);
      int32_t m0 = 0, m1 = 0, m2 = 0;
      if (n != 0) {
        m0 = static_cast<int32_t>((s0 - own[0]) / static_cast<Sum>(n));
        m1 = static_cast<int32_t>((s1 - own[1]) / static_cast<Sum>(n));
        m2 = static_cast<int32_t>((s2 - own[2]) / static_cast<Sum>(n));
      }
      const T* sp = srow + static_cast<int64_t>(x) * bpp;
      T* dp = drow + static_cast<int64_t>(x) * bpp;
      dp[0] = Push<T>(sp[0], m0, j.k);
      dp[1] = Push<T>(sp[1], m1, j.k);
      dp[2] = Push<T>(sp[2], m2, j.k);
    }
  }
}

// 32-bit entries so that the look-ups vectorise as gathers.
struct TSharpenTable {
  std::vector<uint32_t> v;  // [c * 256 + mean]
  explicit TSharpenTable(double k) : v(65536) {
    for (int32_t c = 0; c < 256; ++c)
      for (int32_t m = 0; m < 256; ++m) v[c * 256 + m] = Push(c, m, k);
  }
};

// T: bytes (through the table) or the words of 6-byte pixels (by the
// formula; table unused).
template <typename T = uint8_t>
void SharpenRowsFast(const TSharpenJob& j, const TSharpenTable* table, int32_t yFirst,
                     int32_t yLast) {
  constexpr bool kWords = sizeof(T) == 2;
  const TLMImageView& src = *j.src;
  const int32_t W = src.width, H = src.height;
  const int32_t bpp = j.bpp / static_cast<int32_t>(sizeof(T));  // samples a pixel
  const int32_t h = static_cast<int32_t>(j.h);
  const int32_t cLo = std::max(0, j.x0 - h), cHi = std::min(W - 1, j.x1 + h);
  const int32_t nb = (cHi - cLo + 1) * bpp;  // samples of the columns any window reaches
  const int32_t margin = h * bpp;
  // Reused by the bands a thread takes in one call (fresh pages for every
  // band would cost more than the band's arithmetic).
  thread_local std::vector<int32_t> col, vxBuf, tot, mean;
  col.assign(nb, 0);
  vxBuf.assign(nb + 2 * margin, 0);
  tot.resize(nb);
  mean.resize(nb);
  int32_t* vx = vxBuf.data() + margin;
  // Columns whose window is not clipped by the picture's sides.
  const int32_t ix0 = std::max(j.x0, h), ix1 = std::min(j.x1, W - 1 - h);
  static constexpr TLMSharpenRowSteps kPortable = LMSharpenRowSteps<lmvPortable>();
#if LM_VECTOR_X86
  static constexpr TLMSharpenRowSteps kAVX2 = LMSharpenRowSteps<lmvAVX2>();
  static constexpr TLMSharpenRowSteps kAVX512 = LMSharpenRowSteps<lmvAVX512>(LMSharpenApplyAVX512);
#endif
  static const TLMVectorPaths<const TLMSharpenRowSteps*> paths{
      .portable = &kPortable, .avx2 = LM_X86_PATH(&kAVX2), .avx512 = LM_X86_PATH(&kAVX512)};
  const TLMSharpenRowSteps& fast = *paths.Pick();
  const int64_t b0 = static_cast<int64_t>(cLo) * bpp;
  const auto at = [b0](uint8_t* row) { return reinterpret_cast<T*>(row) + b0; };
  const auto add = [&](int32_t r) {
    if constexpr (kWords)
      fast.addRow16(col.data(), at(src.Row(r)), nb);
    else
      fast.addRow(col.data(), at(src.Row(r)), nb);
  };
  const auto sub = [&](int32_t r) {
    if constexpr (kWords)
      fast.subRow16(col.data(), at(src.Row(r)), nb);
    else
      fast.subRow(col.data(), at(src.Row(r)), nb);
  };

  int32_t ry0 = std::max(0, yFirst - h), ry1 = std::min(H - 1, yFirst + h);
  for (int32_t r = ry0; r <= ry1; ++r) add(r);
  for (int32_t y = yFirst; y <= yLast; ++y) {
    if (y > yFirst) {
      const int32_t n0 = std::max(0, y - h), n1 = std::min(H - 1, y + h);
      for (int32_t r = ry0; r < n0; ++r) sub(r);
      for (int32_t r = ry1 + 1; r <= n1; ++r) add(r);
      ry0 = n0;
      ry1 = n1;
    }
    const T* srow = at(src.Row(y));  // column cLo
    T* drow = at(j.dst->Row(y));
    if constexpr (kWords)
      fast.own16(vx, col.data(), srow, nb);
    else
      fast.own(vx, col.data(), srow, nb);
    const int32_t rows = ry1 - ry0;
    // Interior columns: window 2h wide, the same count for the whole row.
    if (ix0 <= ix1) {
      const int32_t k0 = (ix0 - cLo) * bpp, kn = (ix1 - ix0 + 1) * bpp;
      fast.windowSums(tot.data() + k0, vx + k0, kn, bpp, h);
      const int64_t n = static_cast<int64_t>(rows) * 2 * h;
      if (n > 0 && n * n * (kWords ? 65535 : 255) < (int64_t(1) << 40)) {
        fast.means(mean.data() + k0, tot.data() + k0, kn, ((uint64_t(1) << 40) / n) + 1);
      } else {
        for (int32_t i = k0; i < k0 + kn; ++i)
          mean[i] = n != 0 ? static_cast<int32_t>(tot[i] / n) : 0;
      }
      if constexpr (kWords) {
        fast.apply16(drow + k0, srow + k0, mean.data() + k0, j.k, kn);
      } else if (const uint32_t* lut = table->v.data(); bpp == 3 && fast.applyExact) {
        fast.applyExact(drow + k0, srow + k0, mean.data() + k0, j.k, kn);
      } else if (bpp == 3) {
        fast.apply(drow + k0, srow + k0, mean.data() + k0, lut, kn);
      } else {
        for (int32_t x = ix0; x <= ix1; ++x) {  // the fourth byte is kept
          const int32_t k = (x - cLo) * bpp;
          drow[k] = static_cast<uint8_t>(lut[srow[k] * 256 + mean[k]]);
          drow[k + 1] = static_cast<uint8_t>(lut[srow[k + 1] * 256 + mean[k + 1]]);
          drow[k + 2] = static_cast<uint8_t>(lut[srow[k + 2] * 256 + mean[k + 2]]);
        }
      }
    }
    // Columns near the sides: clipped windows, summed one by one.
    for (int32_t x = j.x0; x <= j.x1; ++x) {
      if (x >= ix0 && x <= ix1) {
        x = ix1;
        continue;
      }
      const int32_t cx0 = std::max(0, x - h), cx1 = std::min(W - 1, x + h);
      const int32_t n = rows * (cx1 - cx0);
      const int32_t k = (x - cLo) * bpp;
      for (int32_t ch = 0; ch < 3; ++ch) {
        int32_t sum = 0;
        for (int32_t c = cx0; c <= cx1; ++c)
          if (c != x) sum += vx[(c - cLo) * bpp + ch];
        const int32_t m = n != 0 ? sum / n : 0;
        if constexpr (kWords)
          drow[k + ch] = Push<T>(srow[k + ch], m, j.k);
        else
          drow[k + ch] = static_cast<uint8_t>(table->v[srow[k + ch] * 256 + m]);
      }
    }
  }
}

// h <= 0, or a picture one pixel high or wide: every mean is 0.
template <typename T = uint8_t>
void ScaleRows(const TSharpenJob& j, int32_t yFirst, int32_t yLast) {
  const int32_t bpp = j.bpp / static_cast<int32_t>(sizeof(T));
  for (int32_t y = yFirst; y <= yLast; ++y) {
    const T* sp = reinterpret_cast<const T*>(j.src->Row(y)) + static_cast<int64_t>(j.x0) * bpp;
    T* dp = reinterpret_cast<T*>(j.dst->Row(y)) + static_cast<int64_t>(j.x0) * bpp;
    for (int32_t x = j.x0; x <= j.x1; ++x, sp += bpp, dp += bpp) {
      dp[0] = Push<T>(sp[0], 0, j.k);
      dp[1] = Push<T>(sp[1], 0, j.k);
      dp[2] = Push<T>(sp[2], 0, j.k);
    }
  }
}

}  // namespace

namespace {

// Wider windows keep a copy of the whole picture (LMSharpen): their bands
// would need too many rows of their neighbours.
constexpr int64_t kInPlaceMaxHalfWidth = 64;

// Rows first..last of the job through the kernel its window calls for.
void SharpenBand(const TSharpenJob& j, const TSharpenTable* table, bool meansZero, bool wide,
                 int32_t first, int32_t last) {
  if (j.bpp == 6) {  // lm48RGB words
    if (meansZero)
      ScaleRows<uint16_t>(j, first, last);
    else if (wide)
      SharpenRows<int64_t, uint16_t>(j, first, last);
    else if (j.h <= 8)
      SharpenRowsFast<uint16_t>(j, nullptr, first, last);
    else
      SharpenRows<int32_t, uint16_t>(j, first, last);
    return;
  }
  if (meansZero)
    ScaleRows(j, first, last);
  else if (wide)
    SharpenRows<int64_t>(j, first, last);
  else if (j.h <= 8)
    SharpenRowsFast(j, table, first, last);
  else
    SharpenRows<int32_t>(j, first, last);
}

}  // namespace

void LMSharpen(const TLMImageView& src, const TLMImageView& dst, int32_t bytesPerPixel, int32_t x1,
               int32_t y1, int32_t x2, int32_t y2, int32_t Intensity, int32_t Neighbourhood,
               const TLMUnitsDone& onRowsDone) {
  const int32_t cx0 = std::max(x1, 0), cy0 = std::max(y1, 0);
  const int32_t lastCol = std::min(x2, src.width) - 1, lastRow = std::min(y2, src.height) - 1;
  const int64_t rows = lastRow >= cy0 ? lastRow - cy0 + 1 : 0;
  if (lastCol < cx0) {
    // Nothing to compute, but every row still counts as done.
    if (onRowsDone) onRowsDone(rows);
    return;
  }
  TSharpenJob job{&src, &dst, bytesPerPixel, cx0, lastCol, Neighbourhood / 2, Intensity / 10.0};
  const bool meansZero = job.h <= 0 || src.width <= 1 || src.height <= 1;
  // The largest window sum decides whether 32-bit sums are enough.
  const int64_t span = 2 * std::min<int64_t>(job.h, std::max(src.width, src.height)) + 1;
  const bool wide = span * span * SampleMax(bytesPerPixel) >= (int64_t(1) << 31);
  const int64_t band = LMDefaultBandRows(rows, 32);
  std::unique_ptr<TSharpenTable> table;
  if (!meansZero && !wide && job.h <= 8 && bytesPerPixel != 6)
    table = std::make_unique<TSharpenTable>(job.k);
  LMParallelRows(
      rows, band,
      [&](int64_t first, int64_t last) {
        SharpenBand(job, table.get(), meansZero, wide, static_cast<int32_t>(cy0 + first),
                    static_cast<int32_t>(cy0 + last - 1));
      },
      onRowsDone);
}

bool LMSharpenInPlace(const TLMImageView& img, int32_t bytesPerPixel, int32_t x1, int32_t y1,
                      int32_t x2, int32_t y2, int32_t Intensity, int32_t Neighbourhood,
                      const TLMUnitsDone& onRowsDone) {
  const int64_t h = Neighbourhood / 2;
  const int32_t W = img.width, H = img.height;
  const int32_t cx0 = std::max(x1, 0), cy0 = std::max(y1, 0);
  const int32_t lastCol = std::min(x2, W) - 1, lastRow = std::min(y2, H) - 1;
  const bool meansZero = h <= 0 || W <= 1 || H <= 1;
  // Pixel by pixel, or nothing to compute: the picture is its own source.
  if (meansZero || lastCol < cx0 || lastRow < cy0) {
    LMSharpen(img, img, bytesPerPixel, x1, y1, x2, y2, Intensity, Neighbourhood, onRowsDone);
    return true;
  }
  if (h > kInPlaceMaxHalfWidth) return false;
  const int64_t span = 2 * std::min<int64_t>(h, std::max(W, H)) + 1;
  const bool wide = span * span * SampleMax(bytesPerPixel) >= (int64_t(1) << 31);
  const int32_t hh = static_cast<int32_t>(h);
  const int64_t rowBytes = int64_t(W) * bytesPerPixel;
  const int64_t rows = lastRow - cy0 + 1;
  const int64_t band = LMDefaultBandRows(rows, 32);
  std::unique_ptr<TSharpenTable> table;
  if (!wide && h <= 8 && bytesPerPixel != 6)
    table = std::make_unique<TSharpenTable>(Intensity / 10.0);

  // Rows that other bands write, as they were: around each band boundary B
  // the rows B - h .. B + h - 1, copied before any band writes.
  const int64_t boundaries = (rows - 1) / band;
  const int64_t haloRows = 2 * h;
  std::vector<uint8_t> halos(static_cast<size_t>(boundaries * haloRows * rowBytes));
  auto haloRow = [&](int64_t i, int32_t r) {  // boundary i + 1, row r
    const int64_t B = cy0 + (i + 1) * band;
    return halos.data() + (i * haloRows + (r - (B - h))) * rowBytes;
  };
  LMParallelRows(boundaries, 1, [&](int64_t first, int64_t last) {
    for (int64_t i = first; i < last; ++i) {
      const int64_t B = cy0 + (i + 1) * band;
      for (int64_t r = std::max<int64_t>(0, B - h); r < std::min<int64_t>(H, B + h); ++r)
        std::memcpy(haloRow(i, static_cast<int32_t>(r)), img.Row(static_cast<int32_t>(r)),
                    static_cast<size_t>(rowBytes));
    }
  });

  // A band computes chunks of rows into a buffer that starts as a copy of
  // them (bytes not computed keep their values), keeps the last h rows of
  // each chunk as they were for the next one, and writes the chunk back.
  const int32_t chunk = std::max(32, hh);
  // Whole rows of three-byte pixels are computed byte for byte: their
  // buffer needs no copy of the row first.
  const bool everyByte = bytesPerPixel == 3 && cx0 == 0 && lastCol == W - 1;
  LMParallelRows(
      rows, band,
      [&](int64_t first, int64_t last) {
        const int32_t a = static_cast<int32_t>(cy0 + first);
        const int32_t b = static_cast<int32_t>(cy0 + last - 1);
        std::vector<uint8_t*> srcRows(static_cast<size_t>(H), nullptr);
        std::vector<uint8_t*> dstRows(static_cast<size_t>(H), nullptr);
        for (int32_t r = std::max(0, a - hh); r <= std::min(H - 1, b + hh); ++r) {
          uint8_t* row = img.Row(r);
          if (r < a && r >= cy0) row = haloRow(first / band - 1, r);
          if (r > b && r <= lastRow) row = haloRow(first / band, r);
          srcRows[static_cast<size_t>(r)] = row;
        }
        std::vector<uint8_t> out(static_cast<size_t>(chunk * rowBytes));
        std::vector<uint8_t> kept(static_cast<size_t>(hh * rowBytes));
        const TLMImageView src{W, H, srcRows.data()}, dst{W, H, dstRows.data()};
        const TSharpenJob job{&src, &dst, bytesPerPixel, cx0, lastCol, h, Intensity / 10.0};
        for (int32_t c0 = a; c0 <= b; c0 += chunk) {
          const int32_t c1 = std::min(b + 1, c0 + chunk);  // exclusive
          for (int32_t r = c0; r < c1; ++r) {
            uint8_t* o = out.data() + (r - c0) * rowBytes;
            if (!everyByte) std::memcpy(o, img.Row(r), static_cast<size_t>(rowBytes));
            dstRows[static_cast<size_t>(r)] = o;
          }
          SharpenBand(job, table.get(), false, wide, c0, c1 - 1);
          for (int32_t r = std::max(a, c1 - hh); r < c1; ++r) {
            uint8_t* k = kept.data() + (r % hh) * rowBytes;
            std::memcpy(k, img.Row(r), static_cast<size_t>(rowBytes));
            srcRows[static_cast<size_t>(r)] = k;
          }
          for (int32_t r = c0; r < c1; ++r) {
            std::memcpy(img.Row(r), dstRows[static_cast<size_t>(r)], static_cast<size_t>(rowBytes));
            dstRows[static_cast<size_t>(r)] = nullptr;
          }
        }
      },
      onRowsDone);
  return true;
}
