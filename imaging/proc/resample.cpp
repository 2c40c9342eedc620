// The size rule, the dispatch between the resampling kernels, and the
// nearest-neighbour kernel.
#include "imaging/proc/resample.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample_filtered.h"

namespace {

int32_t ClampToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Switches a bitmap's row access for the duration of a kernel.
class TAccessGuard {
 public:
  TAccessGuard(const TLMBitmap* b, TLMDataAccess a) : fBitmap(b), fOld(b->Access()) {
    b->SetAccess(a);
  }
  ~TAccessGuard() { fBitmap->SetAccess(fOld); }
  TAccessGuard(const TAccessGuard&) = delete;
  TAccessGuard& operator=(const TAccessGuard&) = delete;

 private:
  const TLMBitmap* fBitmap;
  TLMDataAccess fOld;
};

int32_t BytesPerPixel(TLMPixelFormat f) { return LMBitsPerPixel(f) / 8; }

// Copies src pixel xmap[i] to dst pixel i for one row, in the format's unit.
// Units of 3 and 6 bytes move as 4 and 8 while the spare bytes stay inside
// the row on both sides (the next destination pixel overwrites them), which
// is everywhere but at the last source and destination pixels.
template <int N>
void CopyUnits(const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& xmap, int32_t W) {
  const int32_t w = static_cast<int32_t>(xmap.size());
  int32_t i = 0;
  if constexpr (N == 3 || N == 6) {
    constexpr int kWide = N == 3 ? 4 : 8;
    for (; i + 1 < w && xmap[i] + 1 < W; ++i)
      std::memcpy(dst + static_cast<int64_t>(i) * N, src + static_cast<int64_t>(xmap[i]) * N,
                  kWide);
  }
  for (; i < w; ++i)
    std::memcpy(dst + static_cast<int64_t>(i) * N, src + static_cast<int64_t>(xmap[i]) * N, N);
}

void CopyRow(TLMPixelFormat f, const uint8_t* src, uint8_t* dst, const std::vector<int32_t>& xmap,
             int32_t W) {
  switch (f) {
    case lm1g: {
      const int32_t w = static_cast<int32_t>(xmap.size());
      for (int32_t i = 0; i < w; ++i) {
        const int32_t x = xmap[i];
        const uint8_t bit = static_cast<uint8_t>(0x80 >> (i & 7));
        if (src[x >> 3] & (0x80 >> (x & 7)))
          dst[i >> 3] |= bit;
        else
          dst[i >> 3] &= static_cast<uint8_t>(~bit);
      }
      break;
    }
    case lm8p:
    case lm8g: CopyUnits<1>(src, dst, xmap, W); break;
    case lm16g: CopyUnits<2>(src, dst, xmap, W); break;
    case lm24RGB:
    case lmCIELab: CopyUnits<3>(src, dst, xmap, W); break;
    case lm32f:
    case lmCMYK:
    case lm32RGB: CopyUnits<4>(src, dst, xmap, W); break;
    case lm48RGB: CopyUnits<6>(src, dst, xmap, W); break;
    default: break;
  }
}

// Every pixel of D becomes S's only pixel (S and D in the same format).
void FillFromSinglePixel(const TLMBitmap* S, TLMBitmap* D) {
  TAccessGuard rs(S, {lmdRead});
  TAccessGuard wd(D, {lmdWrite});
  const uint8_t* src = S->GetRow(0);
  std::vector<uint8_t> pixel(src, src + std::max<int64_t>(1, BytesPerPixel(S->PixelFormat())));
  const bool white = S->PixelFormat() == lm1g && (src[0] & 0x80) != 0;
  S->FreeRow(0);
  const int32_t bpp = BytesPerPixel(D->PixelFormat());
  for (int32_t y = 0; y < D->Height(); ++y) {
    uint8_t* dst = D->GetRow(y);
    if (D->PixelFormat() == lm1g) {
      std::memset(dst, white ? 0xFF : 0x00, static_cast<size_t>(D->RowLen()));
    } else {
      for (int32_t x = 0; x < D->Width(); ++x)
        std::memcpy(dst + static_cast<int64_t>(x) * bpp, pixel.data(), bpp);
    }
    D->FreeRow(y);
  }
}

bool IsWic(TResampleFilter f) { return f >= rfWICNearestNeighbor && f <= rfWICCubicHQ; }

// This build has no imaging component of the platform: its filters become
// the nearest kind of ours.
TResampleFilter MapWic(TResampleFilter f) {
  switch (f) {
    case rfWICNearestNeighbor: return rfNearest;
    case rfWICLinear: return rfBilinear;
    case rfWICCubic: return rfBicubic;
    case rfWICFant: return rfTriangle;  // area-weighted linear
    case rfWICCubicHQ: return rfMitchell;
    default: return f;
  }
}

bool IsDirectInterpolationFormat(TLMPixelFormat f) {
  return f == lm8g || f == lm24RGB || f == lm32RGB || f == lm16g || f == lm48RGB;
}

// The display attributes a resampled picture keeps. Black and white values
// only mean something while the format is the same.
void CopyDisplayAttributes(const TLMBitmap* S, TLMBitmap* D) {
  D->SetChannelOffset(lmcRed, S->ChannelOffset(lmcRed));
  D->SetChannelOffset(lmcGreen, S->ChannelOffset(lmcGreen));
  D->SetChannelOffset(lmcBlue, S->ChannelOffset(lmcBlue));
  D->SetContrast(S->Contrast());
  D->AssignColorMap(S->ColorMap().empty() ? nullptr : &S->ColorMap());
  if (D->PixelFormat() == S->PixelFormat()) {
    D->SetBlackValue(S->BlackValue());
    D->SetWhiteValue(S->WhiteValue());
  }
}

// The filtered scaler for everything that is not rfNone.
void ResampleWithFilter(const TLMBitmap* S, TLMBitmap* D, TResampleFilter filter, void* Sender,
                        const TLMProgressEvent& handler) {
  if (IsWic(filter)) filter = MapWic(filter);
  const int32_t w = D->Width(), h = D->Height();
  if (S->Width() == 1 && S->Height() == 1) {
    FillFromSinglePixel(S, D);
    return;
  }
  const bool project = filter == rfProjectBW || filter == rfProjectWB;
  if (S->PixelFormat() == lm1g) {
    // Through 8-bit gray (0 / 255); projected detail stays one bit.
    TLMBitmap gray;
    if (!gray.Allocate(S->Width(), S->Height(), lm8g)) return;
    gray.CopyAndConvertFormat(S);
    if (project) {
      TLMBitmap out;
      if (!out.Allocate(w, h, lm8g)) return;
      ResampleProject(&gray, &out, filter == rfProjectBW, Sender, handler);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* src = out.GetRow(y);
        uint8_t* dst = D->GetRow(y);
        std::memset(dst, 0, static_cast<size_t>(D->RowLen()));
        for (int32_t x = 0; x < w; ++x)
          if (src[x] >= 128) dst[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
        D->FreeRow(y);
        out.FreeRow(y);
      }
      return;
    }
    TLMBitmap rgb;
    if (!rgb.Allocate(S->Width(), S->Height(), lm24RGB)) return;
    rgb.CopyAndConvertFormat(S);
    if (!D->Allocate(w, h, lm24RGB)) return;
    ResampleFilteredRows(&rgb, D, filter, Sender, handler);
    return;
  }
  const TLMPixelFormat f = S->PixelFormat();
  if ((filter == rfBilinear || filter == rfBicubic) && !IsDirectInterpolationFormat(f))
    filter = LMProcSettings().DefaultResampleFilter;
  // 16-bit colour keeps its words (the filter rows take lm48RGB).
  const bool native =
      filter == rfBilinear || filter == rfBicubic || f == lm8g || f == lm16g || f == lm48RGB;
  // Everything else is filtered as lm24RGB.
  const TLMBitmap* src = S;
  TLMBitmap rgb;
  if (!native && f != lm24RGB) {
    if (!rgb.Allocate(S->Width(), S->Height(), lm24RGB)) return;
    rgb.CopyAndConvertFormat(S);
    src = &rgb;
    if (!D->Allocate(w, h, lm24RGB)) return;
  }
  if (project)
    ResampleProject(src, D, filter == rfProjectBW, Sender, handler);
  else
    ResampleFilteredRows(src, D, filter, Sender, handler);
}

}  // namespace

void ComputeResampleSize(int32_t& w, int32_t& h, int32_t W, int32_t H, bool MaintainAspectRatio) {
  bool keep = MaintainAspectRatio;
  if (w <= 0 || h <= 0) keep = false;
  if (w < 0 && h < 0 && !keep) return;
  // Products in 64 bits and an empty old side giving 0: the results are the
  // 32-bit ones wherever those are defined.
  int64_t nw;
  if (w == -1)
    nw = H != 0 ? static_cast<int64_t>(W) * h / H : 0;
  else if (w == 0)
    nw = W;
  else if (w < 0)
    nw = -static_cast<int64_t>(w);
  else
    nw = w;
  w = std::max(ClampToInt32(nw), 1);
  int64_t nh;
  if (h == -1)
    nh = W != 0 ? static_cast<int64_t>(H) * w / W : 0;
  else if (h == 0)
    nh = H;
  else if (h < 0)
    nh = -static_cast<int64_t>(h);
  else
    nh = h;
  h = std::max(ClampToInt32(nh), 1);
  if (keep) {
    const double scale = (static_cast<double>(W) / w <= static_cast<double>(H) / h)
                             ? static_cast<double>(h) / H
                             : static_cast<double>(w) / W;
    w = std::max(RoundToInt(W * scale), 1);
    h = std::max(RoundToInt(H * scale), 1);
  }
}

void ResampleNearest(TLMBitmap* S, TLMBitmap* D, void* Sender, const TLMProgressEvent& handler) {
  const int32_t W = S->Width(), H = S->Height(), w = D->Width(), h = D->Height();
  if (S->IsEmpty() || D->IsEmpty()) return;
  std::vector<int32_t> xmap(w);
  const double rx = static_cast<double>(W) / w;
  for (int32_t i = 0; i < w; ++i) xmap[i] = std::min(W - 1, TruncToInt(rx * i));
  const double ry = static_cast<double>(H) / h;
  const double p = 100.0 / (h + 0.5);
  const TLMPixelFormat f = S->PixelFormat();
  int32_t last = -1;
  {
    TAccessGuard rs(S, {lmdRead});
    TAccessGuard wd(D, {lmdWrite});
    // Every destination row is a copy of one source row, so the bands change
    // nothing but the speed. A band reads whole source rows (their cache
    // lines are all touched when shrinking by less than the line size).
    auto copyRows = [&](int64_t first, int64_t end) {
      for (int64_t j = first; j < end; ++j) {
        const int32_t y = std::min(H - 1, TruncToInt(ry * static_cast<double>(j)));
        const uint8_t* src = S->GetRow(y);
        uint8_t* dst = D->GetRow(static_cast<int>(j));
        CopyRow(f, src, dst, xmap, W);
        D->FreeRow(static_cast<int>(j));
        S->FreeRow(y);
      }
    };
    // After rows [0, done) the progress of row done - 1.
    auto report = [&](int64_t done) {
      if (done > 0)
        TLumoraProc::ReportProgress(Sender, TruncToInt(p * static_cast<double>(done - 1)), last,
                                    handler);
    };
    const int64_t band = LMBandRowsForBytes(h, std::max<int64_t>(S->RowLen(), D->RowLen()));
    // A file-backed picture maps rows one at a time per call and an enlarged
    // source repeats rows across bands; a picture of one band runs here.
    // Both go row by row, reporting each.
    if (band >= h || S->Location() == lmFile || D->Location() == lmFile) {
      for (int64_t j = 0; j < h; ++j) {
        copyRows(j, j + 1);
        report(j + 1);
      }
    } else {
      LMParallelRows(h, band, copyRows, report);
    }
  }
  if (f == lm8p) S->CopyPaletteTo(D);
}

void ResampleBitmap(TLMBitmap* S, TLMBitmap* D, TResampleFilter filter, void* Sender,
                    const TLMProgressEvent& handler) {
  if (!S || !D || S->IsEmpty() || D->IsEmpty()) return;
  if (S->Width() == D->Width() && S->Height() == D->Height()) {
    D->AssignEx(S, false);
    return;
  }
  if (filter == rfNone) {
    ResampleNearest(S, D, Sender, handler);
  } else {
    // A file-backed source is never written back, a file-backed destination
    // never read.
    TAccessGuard rs(S, {lmdRead});
    TAccessGuard wd(D, {lmdWrite});
    ResampleWithFilter(S, D, filter, Sender, handler);
  }
  if (TLMBitmap* sa = S->AlphaChannelOpt()) {
    TLMBitmap* da = D->AlphaChannel();
    if (filter == rfNone)
      ResampleNearest(sa, da, nullptr, {});
    else
      ResampleWithFilter(sa, da, filter, nullptr, {});
    da->SetFull(sa->Full());
  }
  CopyDisplayAttributes(S, D);
}
