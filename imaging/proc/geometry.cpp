#include "imaging/proc/geometry.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numbers>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/proc_rows.h"
#include "imaging/proc/resample_filtered.h"

namespace {

bool Swaps(TLMOrientation m) { return m == lmoRotate90 || m == lmoRotate270; }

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
  const int32_t size = N > 0 ? N : bytes;
  if (!Swaps(m)) {
    for (int64_t y = first; y < last; ++y) {
      int32_t sx, sy;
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
  // Quarter turns read source columns: tiles of 32 x 32 pixels keep the
  // source rows they read in the cache.
  constexpr int32_t T = 32;
  const int32_t dw = dst.width;
  for (int64_t y0 = first; y0 < last; y0 += T) {
    const int64_t y1 = std::min<int64_t>(last, y0 + T);
    for (int32_t x0 = 0; x0 < dw; x0 += T) {
      const int32_t x1 = std::min(dw, x0 + T);
      for (int64_t y = y0; y < y1; ++y) {
        uint8_t* d = dst.Row(static_cast<int32_t>(y));
        for (int32_t x = x0; x < x1; ++x) {
          int32_t sx, sy;
          Source(m, W, H, x, static_cast<int32_t>(y), sx, sy);
          const uint8_t* s = src.Row(sy);
          if constexpr (N == 0) {
            if (bytes == 0)
              SetBit(d, x, Bit(s, sx));
            else
              std::memcpy(d + int64_t(x) * size, s + int64_t(sx) * size, size);
          } else {
            std::memcpy(d + int64_t(x) * N, s + int64_t(sx) * N, N);
          }
        }
      }
    }
  }
}

// Taps of a filter kernel at 1/kPhases pixel steps, normalised per phase.
constexpr int32_t kPhases = 1024;
struct TTaps {
  int32_t count = 0;  // taps per pixel: 2 * ceil(support)
  int32_t lead = 0;   // ceil(support) - 1: taps before the floor position
  std::vector<float> w;  // (kPhases + 1) x count
  explicit TTaps(TResampleFilter filter) {
    const TLMResampleKernel k =
        LMResampleKernel(filter == rfNone ? rfNearest : filter);
    const int32_t reach = std::max(1, static_cast<int32_t>(std::ceil(k.Support)));
    count = 2 * reach;
    lead = reach - 1;
    w.resize(static_cast<size_t>(kPhases + 1) * count);
    for (int32_t p = 0; p <= kPhases; ++p) {
      double sum = 0;
      std::vector<double> v(count);
      for (int32_t j = 0; j < count; ++j) sum += v[j] = k.Fn(j - lead - double(p) / kPhases);
      for (int32_t j = 0; j < count; ++j)
        w[size_t(p) * count + j] = static_cast<float>(sum != 0 ? v[j] / sum : 0);
    }
  }
};

template <typename T, int C>
void RotateRows(const TLMImageView& src, const TLMImageView& dst, const TTaps& taps, double c,
                double s, bool clamp, int64_t first, int64_t last, float top) {
  const int32_t W = src.width, H = src.height, K = taps.count;
  const double hw = dst.width / 2.0, hh = dst.height / 2.0;
  const double cw = W / 2.0 - 0.5, ch = H / 2.0 - 0.5;
  std::vector<int32_t> rowIndex(K), colIndex(K);
  for (int64_t y = first; y < last; ++y) {
    T* out = reinterpret_cast<T*>(dst.Row(static_cast<int32_t>(y)));
    const double dy = y + 0.5 - hh;
    for (int32_t x = 0; x < dst.width; ++x) {
      const double dx = x + 0.5 - hw;
      const double u = c * dx + s * dy + cw, v = -s * dx + c * dy + ch;
      double fu = std::floor(u), fv = std::floor(v);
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
      const bool inside = iu >= 0 && iv >= 0 && iu + K <= W && iv + K <= H;
      for (int32_t j = 0; j < K; ++j) {
        int32_t sy = iv + j;
        if (!inside && (sy < 0 || sy >= H)) {
          if (!clamp) continue;
          sy = std::clamp(sy, 0, H - 1);
        }
        const T* row = reinterpret_cast<const T*>(src.Row(sy));
        float line[C] = {};
        for (int32_t i = 0; i < K; ++i) {
          int32_t sx = iu + i;
          if (!inside && (sx < 0 || sx >= W)) {
            if (!clamp) continue;
            sx = std::clamp(sx, 0, W - 1);
          }
          const T* p = row + int64_t(sx) * C;
          for (int k = 0; k < C; ++k) line[k] += wu[i] * static_cast<float>(p[k]);
        }
        for (int k = 0; k < C; ++k) acc[k] += wv[j] * line[k];
      }
      for (int k = 0; k < C; ++k) {
        const float a = std::clamp(acc[k], 0.0f, top);
        out[int64_t(x) * C + k] = static_cast<T>(std::nearbyint(a));
      }
    }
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
void ReplacePicture(TLumoraProc& proc, const TLMOperation& op, TLMPixelFormats formats,
                    const std::function<bool(const TLMBitmap&, int32_t&, int32_t&)>& size,
                    const TFill& fill) {
  if (proc.AttachedLumora()) proc.AttachedLumora()->BoundWaitReady();
  TLMBitmap* bmp = proc.AttachedLMBitmap();
  if (!bmp) throw ELMException("Active layer does not contain bitmap");
  if (bmp->IsEmpty() || !bmp->CheckFormat(formats, proc.AutoConvertFormat())) return;
  if (!formats.Empty() && !formats.Contains(bmp->PixelFormat())) return;
  int32_t w = 0, h = 0;
  if (!size(*bmp, w, h)) return;
  auto out = std::make_unique<TLMBitmap>();
  if (!out->Allocate(w, h, bmp->PixelFormat()))
    throw ELMException(std::string(op.Name) + ": not enough memory for the new picture");
  TLMBitmap* alpha = bmp->HasAlphaChannel(false) ? bmp->AlphaChannelOpt() : nullptr;
  std::unique_ptr<TLMBitmap> outAlpha;
  if (alpha) outAlpha = TLMBitmap::CreateAsAlphaChannel(w, h, lmMemory);
  if (proc.AutoUndo()) proc.SaveUndo(op.Caption, lmuImage, true, op.UndoId);
  proc.SetProgressTask(lmtProcessing);
  const int32_t units = h * (alpha ? 2 : 1);
  TLMUnitProgress progress(&proc, [units](int64_t done) {
    return TruncToInt((done + 1) * 100.0 / std::max(1, units));
  });
  {
    TLMRowMap from(bmp), to(out.get());
    if (!from.Complete() || !to.Complete())
      throw ELMException(std::string(op.Name) + ": the picture's rows cannot be reached");
    fill(from.View(), to.View(), false, progress.Callback());
  }
  progress.RethrowIfFailed();
  if (alpha && outAlpha) {
    TLMRowMap from(alpha), to(outAlpha.get());
    const TLMUnitsDone relay = progress.Callback();
    fill(from.View(), to.View(), true, [&](int64_t done) { relay(h + done); });
    progress.RethrowIfFailed();
    out->ReplaceAlphaChannel(std::move(outAlpha));
  }
  KeepAttributes(*bmp, *out);
  bmp->AssignEx(out.get(), false);
  proc.Update();
  proc.FinishWork();
}

const TLMPixelFormats kResampledFormats{lm8g, lm16g, lm24RGB, lm32RGB, lm48RGB};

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
        LMRotateResampled(s, d, alpha ? lm8g : proc.AttachedLMBitmap()->PixelFormat(), degrees,
                          filter, straighten, p);
      });
}

TResampleFilter FilterOf(const TLMOpArgs& a) {
  return LMResampleFilterByName(a.Text.empty() ? "lanczos3" : a.Text);
}

}  // namespace

void LMOrientPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel,
                    TLMOrientation m, const TLMUnitsDone& onRowsDone) {
  if (src.width <= 0 || src.height <= 0) return;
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

void LMCropPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel,
                  int32_t x, int32_t y, const TLMUnitsDone& onRowsDone) {
  const int32_t bytes = bitsPerPixel / 8;
  LMParallelRows(
      dst.height, LMBandRowsForBytes(dst.height, int64_t(dst.width) * std::max(1, bytes)),
      [&](int64_t first, int64_t last) {
        for (int64_t r = first; r < last; ++r) {
          const uint8_t* s = src.Row(static_cast<int32_t>(y + r));
          uint8_t* d = dst.Row(static_cast<int32_t>(r));
          if (bytes == 0) {
            for (int32_t i = 0; i < dst.width; ++i) SetBit(d, i, Bit(s, int64_t(x) + i));
          } else {
            std::memcpy(d, s + int64_t(x) * bytes, static_cast<size_t>(int64_t(dst.width) * bytes));
          }
        }
      },
      onRowsDone);
}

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
  const double b = std::min(W / (r * c + s), H / (r * s + c));
  w = std::clamp(static_cast<int32_t>(std::floor(r * b + 1e-6)), 1, W);
  h = std::clamp(static_cast<int32_t>(std::floor(b + 1e-6)), 1, H);
}

void LMRotateResampled(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                       double degrees, TResampleFilter filter, bool clampEdges,
                       const TLMUnitsDone& onRowsDone) {
  if (src.width <= 0 || src.height <= 0 || dst.width <= 0 || dst.height <= 0) return;
  const TTaps taps(filter);
  const double a = degrees * std::numbers::pi / 180;
  const double c = std::cos(a), s = std::sin(a);
  const int bpp = format == lm8g ? 1 : format == lm16g ? 2 : format == lm24RGB ? 3 : format == lm32RGB ? 4 : 6;
  LMParallelRows(
      dst.height, LMBandRowsForBytes(dst.height, int64_t(dst.width) * bpp * 16),
      [&](int64_t first, int64_t last) {
        switch (format) {
          case lm8g: RotateRows<uint8_t, 1>(src, dst, taps, c, s, clampEdges, first, last, 255); break;
          case lm16g: RotateRows<uint16_t, 1>(src, dst, taps, c, s, clampEdges, first, last, 65535); break;
          case lm24RGB: RotateRows<uint8_t, 3>(src, dst, taps, c, s, clampEdges, first, last, 255); break;
          case lm32RGB: RotateRows<uint8_t, 4>(src, dst, taps, c, s, clampEdges, first, last, 255); break;
          case lm48RGB: RotateRows<uint16_t, 3>(src, dst, taps, c, s, clampEdges, first, last, 65535); break;
          default: break;
        }
      },
      onRowsDone);
}

void LMCropOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const int32_t x = a.Int(0), y = a.Int(1), w = a.Int(2), h = a.Int(3);
  if (w < 1 || h < 1) throw ELMException("crop: the width and height must be at least 1");
  ReplacePicture(
      proc, LMOperation("crop"), {},
      [&](const TLMBitmap& b, int32_t& cw, int32_t& ch) {
        if (x < 0 || y < 0 || int64_t(x) + w > b.Width() || int64_t(y) + h > b.Height())
          throw ELMException("crop: the rectangle " + std::to_string(x) + "," + std::to_string(y) +
                             "," + std::to_string(w) + "," + std::to_string(h) +
                             " does not lie inside the " + std::to_string(b.Width()) + " x " +
                             std::to_string(b.Height()) + " picture");
        cw = w;
        ch = h;
        return !(w == b.Width() && h == b.Height());
      },
      [&](const TLMImageView& s, const TLMImageView& d, bool alpha, const TLMUnitsDone& p) {
        LMCropPixels(s, d, alpha ? 8 : proc.AttachedLMBitmap()->BitCount(), x, y, p);
      });
}

void LMRotateOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const TResampleFilter filter = FilterOf(a);
  const double d = std::fmod(std::fmod(a.Real(0), 360) + 360, 360);
  const TLMOperation& op = LMOperation("rotate");
  if (d == 0) return;
  if (d == 90 || d == 180 || d == 270)
    Orient(proc, op, d == 90 ? lmoRotate90 : d == 180 ? lmoRotate180 : lmoRotate270);
  else
    Resampled(proc, op, d, filter, false);
}

void LMFlipOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  Orient(proc, LMOperation("flip"), a.Text == "v" ? lmoFlipV : lmoFlipH);
}

void LMStraightenOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const double d = a.Real(0);
  const TResampleFilter filter = FilterOf(a);
  if (!(d >= -45 && d <= 45)) throw ELMException("straighten: the angle must lie in -45..45");
  if (d == 0) return;
  Resampled(proc, LMOperation("straighten"), d, filter, true);
}
