// GIF reader: frame decoding into an image or onto the composing canvas.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/gif/gif_blocks.h"
#include "imaging/io/formats/gif/gif_lzw.h"
#include "imaging/io/formats/gif/gif_private.h"
#include "imaging/io/lumoraio.h"

namespace {

// A frame or canvas may not ask for more pixels than its data could ever
// fill (LZW gives at most 4,095 pixels a code, a code takes more than a
// byte on average at that length) plus a generous allowance; larger sizes
// are decompression bombs. This bound replaces a cruder rule (frames over
// 65,000 pixels wide or high near the end of the stream) that also refused
// valid tall or wide pictures.
constexpr int64_t kPixelsPerDataByte = 4096;
constexpr int64_t kPixelAllowance = int64_t(1) << 24;

bool AreaFits(int64_t w, int64_t h, int64_t dataBytes) {
  return w * h <= (dataBytes + 1) * kPixelsPerDataByte + kPixelAllowance;
}

// Palette, transparency and disposal of one frame, as its reader sees them.
struct TFrameSetup {
  TRGB Palette[256];
  std::vector<TRGB> ColorMap;  // the active palette as stored
  int32_t Bits = 1;
  bool BlackAndWhite = false;
  bool Transparent = false;
  uint8_t TranspIndex = 0;
  TIOGIFAction Action = ioGIF_None;
};

// Files without any palette get black and white first, then black.
void DefaultPalette(TRGB (&pal)[256]) {
  for (auto& c : pal) c = TRGB{0, 0, 0};
  pal[1] = TRGB{255, 255, 255};
}

TFrameSetup SetupFrame(const uint8_t* data, size_t size, const TLMGifFileInfo& info,
                       const TLMGifFrameInfo& f) {
  TFrameSetup s;
  const TLMGifPaletteRef& ref = f.LocalPalette.Count > 0 ? f.LocalPalette : info.GlobalPalette;
  if (ref.Count > 0) {
    LMGifReadPalette(data, size, ref, s.Palette);
    s.Bits = ref.Bits;
    s.ColorMap.assign(s.Palette, s.Palette + std::min(ref.Count, 256));
  } else {
    DefaultPalette(s.Palette);
    s.Bits = 1;
    s.ColorMap.assign(s.Palette, s.Palette + 2);
  }
  s.BlackAndWhite =
      s.Bits == 1 && s.Palette[0] == TRGB{0, 0, 0} && s.Palette[1] == TRGB{255, 255, 255};
  s.Transparent = f.HasGraphicControl && (f.ControlPacked & 1) != 0;
  s.TranspIndex = f.TranspIndex;
  s.Action = static_cast<TIOGIFAction>((f.ControlPacked >> 2) & 7);
  return s;
}

// Decodes a frame's image data and hands each row, in picture order of the
// frame, to onRow(y, indices). Rows (or the end of a row) that the data do
// not reach are handed over as index 0. False when the data cannot be
// decoded (bad code size, bad code, no data at all). `dataEnd` receives the
// offset after the frame's data; `incomplete` turns true when rows had to be
// filled in.
template <typename OnRow>
bool DecodeFrameRows(const uint8_t* data, size_t size, const TLMGifFrameInfo& f, OnRow&& onRow,
                     size_t* dataEnd, bool& incomplete) {
  std::vector<uint8_t> joined;
  const int codeSize = LMGifCollectImageData(data, size, f.DataOffset, joined, dataEnd);
  if (codeSize < kLMGifMinCodeSizeLo || codeSize > kLMGifMinCodeSizeHi) {
    if (dataEnd) *dataEnd = f.DataOffset;
    return false;
  }
  const int32_t w = f.Width, h = f.Height;
  std::vector<int32_t> rows;
  LMGifRowOrder(h, f.Interlaced, rows);
  std::vector<uint8_t> rowBuf(static_cast<size_t>(std::max(w, 1)), 0);
  int32_t k = 0;    // stored rows completed
  int32_t col = 0;  // indices in rowBuf
  const int64_t total = static_cast<int64_t>(w) * h;
  const TLMGifLzwStatus st = LMGifLzwDecodeTo(
      codeSize, joined.data(), joined.size(), total,
      [&](const uint8_t* px, int64_t n) {
        while (n > 0) {
          const int32_t take = static_cast<int32_t>(std::min<int64_t>(n, w - col));
          std::memcpy(rowBuf.data() + col, px, static_cast<size_t>(take));
          col += take;
          px += take;
          n -= take;
          if (col == w) {
            onRow(rows[static_cast<size_t>(k)], rowBuf.data());
            ++k;
            col = 0;
          }
        }
      },
      nullptr);
  if (st != lzwOk) {
    if (dataEnd) *dataEnd = f.DataOffset;
    return false;
  }
  if (w > 0 && k < h) {
    incomplete = true;
    std::fill(rowBuf.begin() + col, rowBuf.end(), 0);
    onRow(rows[static_cast<size_t>(k++)], rowBuf.data());
    if (col > 0) std::fill(rowBuf.begin(), rowBuf.begin() + col, 0);
    for (; k < h; ++k) onRow(rows[static_cast<size_t>(k)], rowBuf.data());
  }
  return true;
}

class TGifReader {
 public:
  TGifReader(const uint8_t* data, size_t size, const TLMGifFileInfo& info, TIOParams& params,
             TLMProgressRec& progress)
      : fData(data), fSize(size), fInfo(info), fParams(params), fProgress(progress) {}

  // Frame a alone into `out` (lm1g, lm8p or lm24RGB, alpha from the
  // transparent index). Sets the frame fields of Params.
  bool ReadFrameImage(int32_t a, TLMBitmap& out, TLMPixelFormat& format);
  // Frames 0..last composed on the canvas; `format` is the highest format of
  // the frames read.
  bool Compose(int32_t last, TLMBitmap& canvas, TLMPixelFormat& format);

 private:
  void SetFrameParams(const TLMGifFrameInfo& f, const TFrameSetup& s);
  bool Refuse() { return fProgress.Abort(); }
  TLMPixelFormat FormatOf(const TFrameSetup& s) const {
    if (s.BlackAndWhite) return lm1g;
    return fParams.NativePixelFormat ? lm8p : lm24RGB;
  }

  const uint8_t* fData;
  size_t fSize;
  const TLMGifFileInfo& fInfo;
  TIOParams& fParams;
  TLMProgressRec& fProgress;
};

void TGifReader::SetFrameParams(const TLMGifFrameInfo& f, const TFrameSetup& s) {
  fParams.GIF_TranspColor = s.Palette[f.TranspIndex];
  fParams.GIF_XPos = f.Left;
  fParams.GIF_YPos = f.Top;
  fParams.Width = fParams.OriginalWidth = f.Width;
  fParams.Height = fParams.OriginalHeight = f.Height;
  fParams.GIF_DelayTime = f.Delay;
  fParams.GIF_FlagTranspColor = s.Transparent;
  fParams.GIF_Interlaced = f.Interlaced;
  fParams.GIF_Action = s.Action;
  fParams.ColorMap = s.ColorMap;
  fParams.BitsPerSample = s.Bits;
}

bool TGifReader::ReadFrameImage(int32_t a, TLMBitmap& out, TLMPixelFormat& format) {
  if (a < 0 || a >= static_cast<int32_t>(fInfo.Frames.size())) return Refuse();
  const TLMGifFrameInfo& f = fInfo.Frames[static_cast<size_t>(a)];
  const TFrameSetup s = SetupFrame(fData, fSize, fInfo, f);
  SetFrameParams(f, s);
  format = FormatOf(s);
  if (f.Width <= 0 || f.Height <= 0) return Refuse();
  if (!AreaFits(f.Width, f.Height, static_cast<int64_t>(fSize - std::min(fSize, f.DataOffset))))
    return Refuse();
  if (!fProgress.Report(30)) return false;
  if (!LMAdmitPicture(f.Width, f.Height, format, fParams, fProgress)) return false;

  out.FreeImage(true);
  if (!out.Allocate(f.Width, f.Height, format)) return Refuse();
  if (format == lm8p) {
    for (int i = 0; i < 256; ++i) out.SetPalette(i, s.Palette[i]);
    out.SetPaletteUsed(1 << s.Bits);
  }
  TLMBitmap* alpha = nullptr;
  const int32_t w = f.Width;
  size_t dataEnd = 0;
  const bool ok = DecodeFrameRows(
      fData, fSize, f,
      [&](int32_t y, const uint8_t* idx) {
        uint8_t* row = out.Scanline(y);
        switch (format) {
          case lm1g: {
            std::memset(row, 0, static_cast<size_t>((w + 7) / 8));
            for (int32_t x = 0; x < w; ++x)
              if (idx[x] == 1) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
            break;
          }
          case lm8p: std::memcpy(row, idx, static_cast<size_t>(w)); break;
          default: {
            TRGB* px = reinterpret_cast<TRGB*>(row);
            for (int32_t x = 0; x < w; ++x) px[x] = s.Palette[idx[x]];
            break;
          }
        }
        if (!s.Transparent) return;
        const uint8_t* hit = static_cast<const uint8_t*>(std::memchr(idx, s.TranspIndex, w));
        if (!hit && !alpha) return;
        if (!alpha) alpha = out.AlphaChannel();
        uint8_t* arow = alpha->Scanline(y);
        for (int32_t x = 0; x < w; ++x) arow[x] = idx[x] == s.TranspIndex ? 0 : 255;
      },
      &dataEnd, fParams.DataIncomplete);
  if (!ok) {
    out.FreeImage(true);
    return Refuse();
  }
  if (alpha) alpha->SetFull(false);
  return fProgress.Report(70) && fProgress.Report(100);
}

bool TGifReader::Compose(int32_t last, TLMBitmap& canvas, TLMPixelFormat& format) {
  const TLMGifFileInfo& info = fInfo;
  const TLMGifPaletteRef& gp = info.GlobalPalette;
  TRGB gpal[256];
  LMGifReadPalette(fData, fSize, gp, gpal);
  const TRGB bg = gpal[info.BackgroundIndex];
  const double bgValue = static_cast<double>(TRGB2TColor(bg));
  const int32_t count = static_cast<int32_t>(info.Frames.size());

  std::unique_ptr<TLMBitmap> saved;  // canvas before a frame that restores it
  TIOGIFAction prevAction = ioGIF_None;
  const TLMGifFrameInfo* prev = nullptr;
  format = lm1g;
  canvas.FreeImage(true);

  for (int32_t a = 0; a <= last; ++a) {
    const TLMGifFrameInfo& f = info.Frames[static_cast<size_t>(a)];
    const TFrameSetup s = SetupFrame(fData, fSize, info, f);
    SetFrameParams(f, s);
    format = std::max(format, FormatOf(s));

    // The canvas covers the logical screen and the frame's own size.
    const int32_t cw = std::max(info.ScreenWidth, f.Width);
    const int32_t ch = std::max(info.ScreenHeight, f.Height);
    if (cw <= 0 || ch <= 0 || !AreaFits(cw, ch, static_cast<int64_t>(fSize))) return Refuse();
    if (canvas.IsEmpty()) {
      if (!LMAdmitPicture(cw, ch, lm24RGB, fParams, fProgress)) return false;
      if (!canvas.Allocate(cw, ch, lm24RGB, bgValue)) return Refuse();
    } else if (canvas.Width() < cw || canvas.Height() < ch) {
      canvas.Resize(std::max(canvas.Width(), cw), std::max(canvas.Height(), ch), bgValue, 255);
      if (canvas.IsEmpty()) return Refuse();
    }

    // Dispose of the previous frame, then keep what this frame may restore.
    if (prev && prevAction == ioGIF_RestorePrev && saved) {
      const int32_t w0 = canvas.Width(), h0 = canvas.Height();
      canvas.Assign(saved.get());
      if (canvas.Width() < w0 || canvas.Height() < h0) canvas.Resize(w0, h0, bgValue, 255);
    } else if (prev && prevAction == ioGIF_DrawBackground && prev->Width > 0 && prev->Height > 0) {
      const int32_t x1 = prev->Left, y1 = prev->Top;
      const int32_t x2 = prev->Left + prev->Width - 1, y2 = prev->Top + prev->Height - 1;
      if (x1 < canvas.Width() && y1 < canvas.Height()) {
        canvas.FillRect(x1, y1, x2, y2, bgValue);
        canvas.AlphaChannel()->FillRect(x1, y1, x2, y2, 0);
      }
    }
    if (s.Action == ioGIF_RestorePrev) {
      saved = std::make_unique<TLMBitmap>(canvas);
    }

    if (!fProgress.Report(30)) return false;
    if (f.Width > 0 && f.Height > 0) {
      if (!AreaFits(f.Width, f.Height, static_cast<int64_t>(fSize - std::min(fSize, f.DataOffset))))
        return Refuse();
      TLMBitmap* calpha = canvas.AlphaChannelOpt();
      const int32_t cwid = canvas.Width(), chei = canvas.Height();
      const int32_t x0 = std::max(0, f.Left);
      const int32_t x1 = std::min<int32_t>(cwid, f.Left + f.Width);
      size_t dataEnd = 0;
      const bool ok = DecodeFrameRows(
          fData, fSize, f,
          [&](int32_t y, const uint8_t* idx) {
            const int32_t cy = f.Top + y;
            if (cy >= chei || x0 >= x1) return;
            TRGB* px = reinterpret_cast<TRGB*>(canvas.Scanline(cy));
            uint8_t* arow = calpha ? calpha->Scanline(cy) : nullptr;
            for (int32_t cx = x0; cx < x1; ++cx) {
              const uint8_t i = idx[cx - f.Left];
              if (s.Transparent && i == s.TranspIndex) continue;
              px[cx] = s.Palette[i];
              if (arow) arow[cx] = 255;
            }
          },
          &dataEnd, fParams.DataIncomplete);
      if (!ok) return Refuse();
    }
    if (TLMBitmap* calpha = canvas.AlphaChannelOpt()) calpha->SetFull(false);
    if (!fProgress.Report(70) || !fProgress.Report(100)) return false;
    if (!fProgress.Report(static_cast<int32_t>(int64_t(a) * 100 / count))) return false;
    prev = &f;
    prevAction = s.Action;
  }
  fParams.GIF_Action = ioGIF_DrawBackground;
  fParams.GIF_XPos = fParams.GIF_YPos = 0;
  return true;
}

}  // namespace

namespace {
bool IsValidUtf8(const std::string& s) {
  const size_t n = s.size();
  size_t i = 0;
  while (i < n) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    size_t extra;
    if (c < 0x80) {
      extra = 0;
    } else if (c >= 0xC2 && c <= 0xDF) {
      extra = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      extra = 2;
    } else if (c >= 0xF0 && c <= 0xF4) {
      extra = 3;
    } else {
      return false;
    }
    if (n - i - 1 < extra) return false;
    for (size_t k = 1; k <= extra; ++k)
      if ((static_cast<uint8_t>(s[i + k]) & 0xC0) != 0x80) return false;
    i += extra + 1;
  }
  return true;
}
}  // namespace

std::string LMGifCommentToUtf8(const std::string& raw) {
  if (IsValidUtf8(raw)) return raw;
  std::string out;
  out.reserve(raw.size() * 2);
  for (char ch : raw) {
    const uint8_t c = static_cast<uint8_t>(ch);
    if (c < 0x80) {
      out.push_back(ch);
    } else {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

std::string LMGifCommentFromUtf8(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < text.size() &&
               (static_cast<uint8_t>(text[i + 1]) & 0xC0) == 0x80) {
      out.push_back(static_cast<char>(((c & 0x03) << 6) | (text[i + 1] & 0x3F)));
      ++i;
    } else {
      return text;  // a character beyond Latin-1: keep the UTF-8 bytes
    }
  }
  return out;
}

bool LMDetectGIF(TLMInStream& stream) {
  uint8_t sig[3];
  return stream.Remaining() > 13 && stream.Peek(sig, 3) == 3 && std::memcmp(sig, "GIF", 3) == 0;
}

bool LMReadGIF(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  // GIF is read from memory: the whole file is walked for the frame count
  // anyway, and frames are decoded from their recorded offsets.
  std::vector<uint8_t> data;
  const int64_t n = stream.Remaining();
  if (n <= 0) return progress.Abort();
  try {
    data.resize(static_cast<size_t>(n));
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  if (!stream.ReadExact(data.data(), n)) return progress.Abort();

  params.ClearMetadata();
  bitmap.RemoveAlphaChannel(false);
  params.DpiX = params.DpiY = kIODefaultDpi;
  params.SamplesPerPixel = 1;

  TLMGifFileInfo info;
  try {
    if (!LMGifParse(data.data(), data.size(), info)) return progress.Abort();
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  params.GIF_Version = info.Version;
  params.GIF_WinWidth = info.ScreenWidth;
  params.GIF_WinHeight = info.ScreenHeight;
  params.GIF_Ratio = info.Ratio;
  {
    TRGB gpal[256];
    LMGifReadPalette(data.data(), data.size(), info.GlobalPalette, gpal);
    params.GIF_Background = gpal[info.BackgroundIndex];
  }
  params.GIF_Comments.clear();
  for (const std::string& c : info.Comments) params.GIF_Comments.push_back(LMGifCommentToUtf8(c));
  if (params.GetMetaData && !info.IccProfile.empty())
    params.InputICCProfile.LoadFromBuffer(info.IccProfile.data(), int64_t(info.IccProfile.size()));
  const int32_t count = static_cast<int32_t>(info.Frames.size());
  params.ImageCount = params.GIF_ImageCount = count;
  const int32_t wanted = std::max(0, params.ImageIndex);
  params.GIF_ImageIndex = wanted;
  // A file without frames holds no picture.
  if (count == 0) return progress.Abort();

  TGifReader reader(data.data(), data.size(), info, params, progress);
  TLMPixelFormat format = lm24RGB;
  try {
    if (params.GIF_RAWLoad) {
      if (!reader.ReadFrameImage(wanted, bitmap, format)) return false;
    } else if (count == 1) {
      if (!reader.ReadFrameImage(0, bitmap, format)) return false;
      if (!progress.Report(0)) return false;
    } else {
      // The canvas is the image buffer itself; it ends in the highest format
      // of the frames read.
      const int32_t last = std::min(wanted, count - 1);
      if (!reader.Compose(last, bitmap, format)) {
        bitmap.FreeImage(true);
        return false;
      }
      if (format != lm24RGB) bitmap.SetPixelFormat(format);
      params.Width = params.OriginalWidth = bitmap.Width();
      params.Height = params.OriginalHeight = bitmap.Height();
    }
  } catch (const std::bad_alloc&) {
    bitmap.FreeImage(true);
    return progress.Abort();
  }
  params.ImageIndex = wanted;
  if (TLumoraIO* io = progress.IO())
    io->SetBackground(params.GIF_FlagTranspColor ? params.GIF_TranspColor : params.GIF_Background);
  return !progress.Aborting();
}

extern "C" void LMRegister_GIF() { LMRegisterCodec(ioGIF, LMReadGIF, LMWriteGIF, LMDetectGIF); }
