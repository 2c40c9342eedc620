/*
 * Reads and writes still WebP pictures through libwebp, with the whole file held in memory both
 * ways. Reading takes the size and metadata first and puts the picture through the budget and
 * admission checks before it decodes a pixel; the decoded BGR or BGRA is then split into a 24-bit
 * bitmap and a separate alpha channel. Writing interleaves the two again, encodes into a memory
 * buffer, has LMWebPAddMetadata wrap the result and sends it to the stream in one write.
 */
#include <webp/decode.h>
#include <webp/demux.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/webp/webp_private.h"

namespace {

// A WebP file holds at most 16383 x 16383 pixels; RIFF sizes are 32-bit.
constexpr int64_t kMaxFile = int64_t(1) << 32;
// Pixels one byte of the file may stand for (see LMDecodeBudgetOk).
constexpr int64_t kPixelsPerByte = 65536;

// Reads from the current position to the end. An empty rest, one above the limit or a failed
// allocation returns false, which the caller turns into an abort.
bool ReadAll(TLMInStream& s, std::vector<uint8_t>& data) {
  int64_t n = s.Remaining();
  if (n <= 0 || n > kMaxFile) return false;
  try {
    data.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return s.ReadExact(data.data(), n);
}

}  // namespace

bool LMReadWebP(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  std::vector<uint8_t> data;
  if (!ReadAll(s, data)) return progress.Abort();
  WebPBitstreamFeatures f;
  if (WebPGetFeatures(data.data(), data.size(), &f) != VP8_STATUS_OK || f.has_animation)
    return progress.Abort();
  if (f.width <= 0 || f.height <= 0) return progress.Abort();
  const int w = f.width, h = f.height;
  params.Width = w;
  params.Height = h;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = f.has_alpha ? 4 : 3;
  // In libwebp's features, format 1 is lossy and 2 is lossless.
  params.WEBP_Lossless = f.format == 2;
  if (params.GetMetaData) LMWebPReadMetadata(data.data(), data.size(), params);
  // Both codings can describe a plain area in very few bits; a few bytes
  // that claim the largest picture are still refused before decoding.
  if (!LMDecodeBudgetOk(int64_t(w) * h, int64_t(data.size()), kPixelsPerByte))
    return progress.Abort();
  if (!LMAdmitPicture(w, h, lm24RGB, params, progress)) return false;
  progress.Report(10);

  // Decode straight into our rows when the bitmap is one block; otherwise
  // through a buffer.
  WebPDecoderConfig cfg;
  if (!WebPInitDecoderConfig(&cfg)) return progress.Abort();
  cfg.output.colorspace = f.has_alpha ? MODE_BGRA : MODE_BGR;
  // No external memory is set in cfg.output, so libwebp allocates the pixels itself; each way out
  // from here has to release them with WebPFreeDecBuffer.
  if (WebPDecode(data.data(), data.size(), &cfg) != VP8_STATUS_OK) {
    WebPFreeDecBuffer(&cfg.output);
    return progress.Abort();
  }
  const WebPRGBABuffer& rgba = cfg.output.u.RGBA;
  bool ok = bmp.Allocate(w, h, lm24RGB, -1, 255);
  TLMBitmap* a = ok && f.has_alpha ? bmp.AlphaChannel() : nullptr;
  // A failed Allocate skips the loop through ok, so the decoder's buffer is still freed below
  // before the abort.
  for (int y = 0; ok && y < h; ++y) {
    // Rows are stepped by the decoder's own stride, not by a width computed here.
    const uint8_t* src = rgba.rgba + size_t(y) * size_t(rgba.stride);
    uint8_t* d = bmp.Scanline(y);
    if (!f.has_alpha) {
      std::memcpy(d, src, size_t(w) * 3);
    } else {
      // Pixel x takes its colour from source bytes 4x to 4x + 2 and its alpha from 4x + 3; pixel 2
      // reads bytes 8 to 10 and then 11.
      for (int x = 0; x < w; ++x) std::memcpy(d + 3 * x, src + 4 * x, 3);
      uint8_t* ad = a->Scanline(y);
      for (int x = 0; x < w; ++x) ad[x] = src[4 * x + 3];
    }
  }
  WebPFreeDecBuffer(&cfg.output);
  if (!ok) return progress.Abort();
  if (a) bmp.HasAlphaChannel(true);
  return progress.Report(100) || progress.Abort();
}

bool LMWriteWebP(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  if (bmp.IsEmpty() || bmp.Width() > WEBP_MAX_DIMENSION || bmp.Height() > WEBP_MAX_DIMENSION)
    return progress.Abort();
  std::unique_ptr<TLMBitmap> conv;
  // The result may refer to a bitmap owned by conv, so conv has to live as long as src is used.
  TLMBitmap* src = &LMInFormat(bmp, lm24RGB, conv);
  const int w = src->Width(), h = src->Height();
  TLMBitmap* a = src->HasAlphaChannel(false) ? src->AlphaChannelOpt() : nullptr;
  const int bpp = a ? 4 : 3;
  std::vector<uint8_t> pix;
  try {
    pix.resize(size_t(w) * size_t(h) * size_t(bpp));
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  // Rows are packed without padding, which is why the stride handed to the import is just w * bpp:
  // 40 bytes for 10 pixels with alpha.
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = src->Scanline(y);
    uint8_t* d = pix.data() + size_t(y) * size_t(w) * size_t(bpp);
    if (!a) {
      std::memcpy(d, r, size_t(w) * 3);
    } else {
      const uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < w; ++x) {
        std::memcpy(d + 4 * x, r + 3 * x, 3);
        d[4 * x + 3] = ar[x];
      }
    }
  }
  progress.Report(30);
  // The advanced interface, so that lossless files keep the colour of
  // fully transparent pixels too (the alpha channel is ours to drop later).
  WebPConfig cfg;
  WebPPicture pic;
  if (!WebPConfigInit(&cfg) || !WebPPictureInit(&pic)) return progress.Abort();
  cfg.lossless = params.WEBP_Lossless ? 1 : 0;
  cfg.quality = float(std::clamp(params.WEBP_Quality, 0, 100));
  cfg.exact = 1;
  cfg.thread_level = 1;
  // Lossless coding works on ARGB samples and lossy on YUV. This and the size must be set before
  // the import, which allocates and fills the picture's planes by them.
  pic.use_argb = cfg.lossless;
  pic.width = w;
  pic.height = h;
  const int stride = w * bpp;
  if (!(a ? WebPPictureImportBGRA(&pic, pix.data(), stride)
          : WebPPictureImportBGR(&pic, pix.data(), stride))) {
    WebPPictureFree(&pic);
    return progress.Abort();
  }
  WebPMemoryWriter mem;
  WebPMemoryWriterInit(&mem);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &mem;
  std::vector<uint8_t> file;
  // The chain stops at the first failure, so nothing reaches the stream unless encoding and
  // wrapping both succeeded. The picture and the memory writer are freed afterwards either way.
  bool ok = WebPEncode(&cfg, &pic) && LMWebPAddMetadata(mem.mem, mem.size, params, bmp, file) &&
            s.Write(file.data(), int64_t(file.size()));
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&mem);
  if (!ok) return progress.Abort();
  return progress.Report(100) || progress.Abort();
}

// No content check is registered for this format; that argument is null.
extern "C" void LMRegister_WebP() { LMRegisterCodec(ioWEBP, LMReadWebP, LMWriteWebP, nullptr); }
