// Portable pixmap reader. Bitmaps (P1, P4) become lm1g; grey maps (P2, P5)
// and pixmaps (P3, P6) with a maximum value above 255 lm16g and lm48RGB,
// others lm24RGB (grey maps lm8g with NativePixelFormat). Samples are
// scaled from the file's maximum value.
#include <algorithm>
#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/pxm/pxm_private.h"
#include "imaging/io/lmrowpipe.h"

namespace {

constexpr int64_t kBudgetFactor = 8;

inline bool IsSpace(int c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Byte-wise access to the stream through a small buffer.
class TBytes {
 public:
  explicit TBytes(TLMInStream& s) : s_(s) {}
  int Get() {
    if (pos_ == len_) {
      len_ = s_.Read(buf_, sizeof(buf_));
      pos_ = 0;
      if (len_ <= 0) {
        len_ = 0;
        return -1;
      }
    }
    return buf_[pos_++];
  }
  // Bulk read after the header (what the buffer holds first).
  int64_t Read(uint8_t* dst, int64_t n) {
    int64_t from = std::min<int64_t>(n, len_ - pos_);
    std::memcpy(dst, buf_ + pos_, static_cast<size_t>(from));
    pos_ += from;
    return from + (n > from ? s_.Read(dst + from, n - from) : 0);
  }
  int64_t Available() const { return (len_ - pos_) + (s_.Size() - s_.Position()); }

 private:
  TLMInStream& s_;
  uint8_t buf_[4096];
  int64_t pos_ = 0, len_ = 0;
};

// A header number after whitespace and comments; false at bad text.
bool HeaderNumber(TBytes& in, int64_t& v) {
  int c = in.Get();
  for (;;) {
    if (c == '#') {
      while (c != -1 && c != '\n' && c != '\r') c = in.Get();
    } else if (IsSpace(c)) {
      c = in.Get();
    } else {
      break;
    }
  }
  if (c < '0' || c > '9') return false;
  v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + (c - '0');
    if (v > 0x7FFFFFFF) return false;
    c = in.Get();
  }
  // One whitespace byte (or a comment) ends the number; after the last
  // one the raster starts.
  if (c == '#')
    while (c != -1 && c != '\n' && c != '\r') c = in.Get();
  return c == -1 || IsSpace(c);
}

// A plain-format sample; -1 at the end of the data or at bad text.
int64_t PlainNumber(TBytes& in, bool singleDigit) {
  int c = in.Get();
  while (c == '#' || IsSpace(c)) {
    if (c == '#')
      while (c != -1 && c != '\n' && c != '\r') c = in.Get();
    else
      c = in.Get();
  }
  if (c < '0' || c > '9') return -1;
  if (singleDigit) return c - '0';
  int64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = std::min<int64_t>(v * 10 + (c - '0'), 1 << 20);
    c = in.Get();
  }
  return v;
}

class TReader {
 public:
  TReader(TLMInStream& s, TLMBitmap& b, TIOParams& p, TLMProgressRec& pr)
      : in_(s), bmp_(b), p_(p), prog_(pr) {}
  bool Run();

 private:
  uint16_t Scale(int64_t v, int64_t outMax) const {
    v = std::clamp<int64_t>(v, 0, maxval_);
    if (maxval_ == outMax) return static_cast<uint16_t>(v);
    return static_cast<uint16_t>((v * outMax + maxval_ / 2) / maxval_);
  }
  void StoreRow(int y, const int64_t* samples);
  // Row y's memory: the bitmap's, or the sink's when the rows stream.
  uint8_t* Row(int y) { return sink_ ? sink_->Row(y) : bmp_.Scanline(y); }
  // Row y is stored; false when the read stops.
  bool RowDone(int y) {
    if (sink_) sink_->Done(y + 1);
    return prog_.RowsDone(y + 1, static_cast<int>(height_));
  }

  TBytes in_;
  TLMBitmap& bmp_;
  TIOParams& p_;
  TLMProgressRec& prog_;
  int kind_ = 0;  // 1..6
  int64_t width_ = 0, height_ = 0, maxval_ = 1;
  int channels_ = 1;
  TLMRowSink* sink_ = nullptr;
};

// One row of samples (channels_ per pixel, or one 0/1 per pixel for bitmaps,
// 1 = black) into image row y.
void TReader::StoreRow(int y, const int64_t* s) {
  const int W = static_cast<int>(width_);
  uint8_t* row = Row(y);
  switch (sink_ ? lm24RGB : bmp_.PixelFormat()) {
    case lm1g:
      std::memset(row, 0, static_cast<size_t>(bmp_.RowLen()));
      for (int x = 0; x < W; ++x)
        if (s[x] == 0) row[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
      break;
    case lm8g:
      for (int x = 0; x < W; ++x) row[x] = static_cast<uint8_t>(Scale(s[x], 255));
      break;
    case lm16g: {
      auto* d = reinterpret_cast<uint16_t*>(row);
      for (int x = 0; x < W; ++x) d[x] = Scale(s[x], 65535);
      break;
    }
    case lm48RGB: {
      auto* d = reinterpret_cast<TRGB48*>(row);
      for (int x = 0; x < W; ++x)
        d[x] =
            TRGB48{Scale(s[3 * x], 65535), Scale(s[3 * x + 1], 65535), Scale(s[3 * x + 2], 65535)};
      break;
    }
    default: {
      auto* d = reinterpret_cast<TRGB*>(row);
      if (channels_ == 1) {
        for (int x = 0; x < W; ++x) {
          uint8_t v = static_cast<uint8_t>(Scale(s[x], 255));
          d[x] = TRGB{v, v, v};
        }
      } else {
        for (int x = 0; x < W; ++x)
          d[x] = TRGB{static_cast<uint8_t>(Scale(s[3 * x + 2], 255)),
                      static_cast<uint8_t>(Scale(s[3 * x + 1], 255)),
                      static_cast<uint8_t>(Scale(s[3 * x], 255))};
      }
    }
  }
}

bool TReader::Run() {
  int c0 = in_.Get(), c1 = in_.Get();
  if (c0 != 'P' || c1 < '1' || c1 > '6') return false;
  kind_ = c1 - '0';
  const bool bitmap = kind_ == 1 || kind_ == 4;
  const bool plain = kind_ <= 3;
  channels_ = (kind_ == 3 || kind_ == 6) ? 3 : 1;
  if (!HeaderNumber(in_, width_) || !HeaderNumber(in_, height_)) return false;
  if (!bitmap && !HeaderNumber(in_, maxval_)) return false;
  if (width_ <= 0 || height_ <= 0 || maxval_ < 1 || maxval_ > 65535) return false;

  const bool wide = maxval_ > 255;
  const bool native = p_.NativePixelFormat;
  TLMPixelFormat pf;
  if (bitmap)
    pf = lm1g;
  else if (wide)  // a maximum value above 255 keeps its 16 bits
    pf = channels_ == 1 ? lm16g : lm48RGB;
  else
    pf = channels_ == 1 && native ? lm8g : lm24RGB;

  int64_t imageBytes;
  if (!LMCheckedMul(
          TLMBitmap::ComputeRowLength(static_cast<int32_t>(width_), LMBitsPerPixel(pf), 32),
          height_, imageBytes) ||
      !LMDecodeBudgetOk(imageBytes, in_.Available(), kBudgetFactor))
    return false;

  p_.Width = p_.OriginalWidth = static_cast<int32_t>(width_);
  p_.Height = p_.OriginalHeight = static_cast<int32_t>(height_);
  p_.BitsPerSample = bitmap ? 1 : (wide ? 16 : 8);
  p_.SamplesPerPixel = channels_;
  p_.ImageCount = 1;
  p_.DpiX = LMIOSettings().DefaultDpiX;
  p_.DpiY = LMIOSettings().DefaultDpiY;
  if (!LMAdmitPicture(width_, height_, pf, p_, prog_)) return false;

  // Streaming, 24-bit rows go to the sink and the bitmap stays empty.
  if (TLMRowSink* sink = p_.RowSink) {
    if (pf != lm24RGB || !sink->Begin(p_.Width, p_.Height, pf)) return false;
    sink_ = sink;
  } else {
    if (!bmp_.Allocate(static_cast<int32_t>(width_), static_cast<int32_t>(height_), pf))
      return false;
    bmp_.RemoveAlphaChannel(false);
    bmp_.PrefaultStorage();
  }

  const int H = static_cast<int>(height_);
  const int64_t perRow = width_ * channels_;
  std::vector<int64_t> samples(static_cast<size_t>(perRow));
  if (plain) {
    for (int y = 0; y < H; ++y) {
      for (int64_t i = 0; i < perRow; ++i) {
        int64_t v = PlainNumber(in_, bitmap);
        if (v < 0) p_.DataIncomplete = true;
        samples[i] = v < 0 ? (bitmap ? 1 : 0) : v;  // missing data: black
      }
      StoreRow(y, samples.data());
      if (!RowDone(y)) return false;
    }
    return true;
  }

  const int64_t fileRow = bitmap ? (width_ + 7) / 8 : perRow * (wide ? 2 : 1);
  const bool fast24 = kind_ == 6 && maxval_ == 255 && pf == lm24RGB;
  // 24-bit rows are read in blocks of about 512 KiB, which the file stream
  // reads straight into this memory instead of copying them from its own.
  const int block =
      fast24 ? static_cast<int>(std::clamp<int64_t>((int64_t(512) << 10) / fileRow, 1, H)) : 1;
  std::vector<uint8_t> raw(static_cast<size_t>(fileRow * block));
  for (int y = 0, next = 0; y < H; ++y) {
    if (y == next) {
      const int64_t want = fileRow * std::min(block, H - y);
      const int64_t got = in_.Read(raw.data(), want);
      // Missing data: black.
      if (got < want) {
        std::memset(raw.data() + got, bitmap ? 0xFF : 0, static_cast<size_t>(want - got));
        p_.DataIncomplete = true;
      }
      next = y + block;
    }
    const uint8_t* const in = raw.data() + fileRow * (y - (next - block));
    if (fast24) {
      LMSwapRGB(in, Row(y), width_);
    } else if (bitmap) {
      uint8_t* d = bmp_.Scanline(y);
      for (int64_t i = 0; i < fileRow; ++i) d[i] = static_cast<uint8_t>(~in[i]);
    } else {
      for (int64_t i = 0; i < perRow; ++i)
        samples[i] = wide ? (int64_t(in[2 * i]) << 8) | in[2 * i + 1] : in[i];
      StoreRow(y, samples.data());
    }
    if (!RowDone(y)) return false;
  }
  return true;
}

}  // namespace

bool LMReadPXM(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
               TLMProgressRec& progress) {
  TReader r(stream, bitmap, params, progress);
  if (!r.Run()) return progress.Abort();
  return true;
}

extern "C" void LMRegister_PXM() { LMRegisterCodec(ioPXM, LMReadPXM, LMWritePXM, nullptr); }
