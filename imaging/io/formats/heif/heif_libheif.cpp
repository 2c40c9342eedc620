/*
 * Reads and writes HEIF and AVIF stills through libheif, translating between its interleaved RGB
 * or RGBA plane and the bitmap's blue-first rows with a separate alpha channel. Reading loads the
 * rest of the stream into memory, checks size and metadata on the primary image handle, and only
 * then decodes. Writing fills a libheif image, encodes it, attaches metadata to the encoded handle
 * and lets libheif push the finished file through a stream callback. Owning pointers release the
 * libheif objects on each early return, and failures end in the progress record's abort.
 */
#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/heif/heif_private.h"

namespace {

// Upper bounds for reading: 2 GiB of file and 268,435,456 pixels, whatever the file's size.
constexpr int64_t kMaxFile = int64_t(1) << 31;
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// Deleters let unique_ptr own libheif's C objects, so an abort halfway through a read or write
// releases what was already made.
struct TCtxDel {
  void operator()(heif_context* c) const { heif_context_free(c); }
};
struct THandleDel {
  void operator()(heif_image_handle* h) const { heif_image_handle_release(h); }
};
struct TImageDel {
  void operator()(heif_image* i) const { heif_image_release(i); }
};
struct TEncoderDel {
  void operator()(heif_encoder* e) const { heif_encoder_release(e); }
};

// Called by libheif during heif_context_write, with the stream passed there as user data. A failed
// write becomes an encoding error, which makes that call fail as well.
heif_error WriteToStream(heif_context*, const void* data, size_t size, void* user) {
  auto* s = static_cast<TLMOutStream*>(user);
  heif_error err{heif_error_Ok, heif_suberror_Unspecified, "ok"};
  if (!s->Write(data, int64_t(size)))
    err = {heif_error_Encoding_error, heif_suberror_Unspecified, "write"};
  return err;
}

// The EXIF block (camera, date) and the colour profile. libheif turns the
// picture by the file's own transformations (irot, imir) as it decodes, and
// HEIF has the EXIF orientation ignored: the picture read is upright.
// A block cannot be larger than the file it is in.
void ReadMetadata(const heif_image_handle* handle, size_t fileSize, TIOParams& params) {
  // Asks for one ID only, so just the first Exif block is looked at.
  heif_item_id id = 0;
  if (heif_image_handle_get_list_of_metadata_block_IDs(handle, "Exif", &id, 1) == 1) {
    const size_t size = heif_image_handle_get_metadata_size(handle, id);
    std::vector<uint8_t> block;
    if (size > 4 && size <= fileSize) block.resize(size);
    // Four bytes of offset to the TIFF header open the block.
    if (!block.empty() &&
        heif_image_handle_get_metadata(handle, id, block.data()).code == heif_error_Ok) {
      // The offset is big-endian and counts from the byte after itself. In a 100-byte block
      // starting 00 00 00 06, the EXIF data begins at byte 10 and is 90 bytes long. Since size is
      // above 4, size - 4 cannot wrap.
      const uint32_t skip = uint32_t(block[0]) << 24 | uint32_t(block[1]) << 16 |
                            uint32_t(block[2]) << 8 | uint32_t(block[3]);
      if (skip <= size - 4) LMReadExifInto(block.data() + 4 + skip, size - 4 - skip, params);
    }
  }
  // Has to follow the EXIF reads, here and in LMHeifReadMetadata, so that no orientation taken
  // from a block remains and turns the upright picture again.
  params.EXIF_Orientation = 1;
  params.TIFF_Orientation = 1;
  const heif_color_profile_type icc = heif_image_handle_get_color_profile_type(handle);
  if (icc == heif_color_profile_type_prof || icc == heif_color_profile_type_rICC) {
    const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
    // A profile claiming to be larger than the file gets an empty buffer and is skipped; the
    // picture is still read.
    std::vector<uint8_t> profile(size <= fileSize ? size : 0);
    if (!profile.empty() &&
        heif_image_handle_get_raw_color_profile(handle, profile.data()).code == heif_error_Ok)
      params.InputICCProfile.LoadFromBuffer(profile.data(), int64_t(profile.size()));
  }
}

}  // namespace

bool LMReadHEIF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  int64_t n = s.Remaining();
  if (n <= 12 || n > kMaxFile) return progress.Abort();
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  if (!s.ReadExact(data.data(), n)) return progress.Abort();
  // The context reads straight from data without copying it. data is declared earlier and so
  // destroyed later; it must not be resized or freed while ctx lives.
  std::unique_ptr<heif_context, TCtxDel> ctx(heif_context_alloc());
  if (!ctx ||
      heif_context_read_from_memory_without_copy(ctx.get(), data.data(), data.size(), nullptr)
              .code != heif_error_Ok)
    return progress.Abort();
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_get_primary_image_handle(ctx.get(), &rawHandle).code != heif_error_Ok)
    return progress.Abort();
  std::unique_ptr<heif_image_handle, THandleDel> handle(rawHandle);
  const int w = heif_image_handle_get_width(handle.get());
  const int h = heif_image_handle_get_height(handle.get());
  // The pixel limit grows with the file, 2048 pixels per byte, but is at least 16,777,216 and at
  // most kMaxPixels. A 10,000-byte file may hold 20,480,000 pixels; from 131,072 bytes on, the
  // upper bound applies.
  const int64_t allowed = std::min(kMaxPixels, std::max<int64_t>(int64_t(1) << 24, n * 2048));
  if (w <= 0 || h <= 0 || int64_t(w) * h > allowed) return progress.Abort();
  const bool alpha = heif_image_handle_has_alpha_channel(handle.get());
  params.ImageCount = heif_context_get_number_of_top_level_images(ctx.get());
  if (params.GetMetaData) LMHeifReadMetadata(handle.get(), params);
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  ReadMetadata(handle.get(), data.size(), params);
  // Asked before decoding, so a refused picture costs no decoding work.
  if (!LMAdmitPicture(w, h, lm24RGB, params, progress)) return false;
  progress.Report(10);
  heif_image* rawImg = nullptr;
  if (heif_decode_image(handle.get(), &rawImg, heif_colorspace_RGB,
                        alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, nullptr)
          .code != heif_error_Ok)
    return progress.Abort();
  std::unique_ptr<heif_image, TImageDel> img(rawImg);
  int stride = 0;
  const uint8_t* p = heif_image_get_plane_readonly(img.get(), heif_channel_interleaved, &stride);
  // The copy loop runs to the handle's w and h, so a smaller decoded plane would be read past its
  // end.
  if (!p || heif_image_get_width(img.get(), heif_channel_interleaved) < w ||
      heif_image_get_height(img.get(), heif_channel_interleaved) < h)
    return progress.Abort();
  progress.Report(80);
  params.Width = w;
  params.Height = h;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = alpha ? 4 : 3;
  if (!bmp.Allocate(w, h, lm24RGB, -1, 255)) return progress.Abort();
  TLMBitmap* a = alpha ? bmp.AlphaChannel() : nullptr;
  const int bpp = alpha ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    // Rows are stride bytes apart, which may be more than bpp * w because of padding.
    const uint8_t* src = p + size_t(y) * size_t(stride);
    uint8_t* d = bmp.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // Red and blue change places: source bytes 10 20 30 40 give 30 20 10 in the row and 40 in
      // the alpha channel.
      d[3 * x] = src[bpp * x + 2];
      d[3 * x + 1] = src[bpp * x + 1];
      d[3 * x + 2] = src[bpp * x];
    }
    if (a) {
      uint8_t* ad = a->Scanline(y);
      for (int x = 0; x < w; ++x) ad[x] = src[4 * x + 3];
    }
  }
  if (a) bmp.HasAlphaChannel(true);
  return progress.Report(100) || progress.Abort();
}

bool LMWriteHEIF(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  if (bmp.IsEmpty()) return progress.Abort();
  std::unique_ptr<TLMBitmap> conv;
  TLMBitmap* src = &LMInFormat(bmp, lm24RGB, conv);
  const int w = src->Width(), h = src->Height();
  TLMBitmap* a = src->HasAlphaChannel(false) ? src->AlphaChannelOpt() : nullptr;
  heif_compression_format fmt = params.HEIF_AVIF ? heif_compression_AV1 : heif_compression_HEVC;
  // Falls back to the other compression if the wanted one has no encoder: with HEIF_AVIF false and
  // only an AV1 encoder present, AV1 is written. The write aborts only when neither exists.
  if (!heif_have_encoder_for_format(fmt))
    fmt = fmt == heif_compression_HEVC ? heif_compression_AV1 : heif_compression_HEVC;
  if (!heif_have_encoder_for_format(fmt)) return progress.Abort();

  std::unique_ptr<heif_context, TCtxDel> ctx(heif_context_alloc());
  heif_image* rawImg = nullptr;
  if (!ctx ||
      heif_image_create(w, h, heif_colorspace_RGB,
                        a ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &rawImg)
              .code != heif_error_Ok)
    return progress.Abort();
  std::unique_ptr<heif_image, TImageDel> img(rawImg);
  if (heif_image_add_plane(img.get(), heif_channel_interleaved, w, h, 8).code != heif_error_Ok)
    return progress.Abort();
  int stride = 0;
  uint8_t* p = heif_image_get_plane(img.get(), heif_channel_interleaved, &stride);
  const int bpp = a ? 4 : 3;
  for (int y = 0; y < h; ++y) {
    const uint8_t* r = src->Scanline(y);
    uint8_t* d = p + size_t(y) * size_t(stride);
    for (int x = 0; x < w; ++x) {
      d[bpp * x] = r[3 * x + 2];
      d[bpp * x + 1] = r[3 * x + 1];
      d[bpp * x + 2] = r[3 * x];
    }
    if (a) {
      const uint8_t* ar = a->Scanline(y);
      for (int x = 0; x < w; ++x) d[4 * x + 3] = ar[x];
    }
  }
  // The profile belongs to the image and must be set before encoding; EXIF and XMP need the handle
  // that encoding returns.
  LMHeifSetProfile(img.get(), params);
  progress.Report(20);
  heif_encoder* rawEnc = nullptr;
  if (heif_context_get_encoder_for_format(ctx.get(), fmt, &rawEnc).code != heif_error_Ok)
    return progress.Abort();
  std::unique_ptr<heif_encoder, TEncoderDel> enc(rawEnc);
  // Out-of-range quality is clamped, so 130 encodes as 100.
  heif_encoder_set_lossy_quality(enc.get(), std::clamp(params.HEIF_Quality, 0, 100));
  heif_image_handle* rawHandle = nullptr;
  if (heif_context_encode_image(ctx.get(), img.get(), enc.get(), nullptr, &rawHandle).code !=
      heif_error_Ok)
    return progress.Abort();
  std::unique_ptr<heif_image_handle, THandleDel> handle(rawHandle);
  // Must precede heif_context_write, which serializes the context as it stands. Metadata is built
  // from the caller's bmp, not from src.
  if (!LMHeifAddMetadata(ctx.get(), handle.get(), params, bmp)) return progress.Abort();
  heif_writer writer{1, WriteToStream};
  if (heif_context_write(ctx.get(), &writer, &s).code != heif_error_Ok || !s.Ok())
    return progress.Abort();
  return progress.Report(100) || progress.Abort();
}

extern "C" void LMRegister_HEIF() {
  LMRegisterCodec(ioHEIF, LMReadHEIF, LMWriteHEIF, LMDetectHEIF);
}

// Either encoder is enough, matching the fallback in LMWriteHEIF.
bool LMHeifWriterAvailable() {
  return heif_have_encoder_for_format(heif_compression_HEVC) ||
         heif_have_encoder_for_format(heif_compression_AV1);
}
