/*
 * Reads and writes JPEG 2000 pictures through OpenJPEG, which moves bytes through callbacks over
 * the caller's stream, at offsets counted from where that stream stood at the start. Decoding
 * checks the header's claims before any pixel is decoded, then turns the library's separate
 * component planes into interleaved rows. Encoding goes the other way and, for a JP2 with a
 * profile, builds the file in memory first. The entry points at the end pick the container and
 * turn a failure into an abort.
 */
#include <openjpeg.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/jpeg2000/jpeg2000_private.h"
#include "imaging/io/metadata.h"

namespace {

// 2^28 is 268,435,456 pixels; Decode never allows more, however long the stream is.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// ---- streams ---------------------------------------------------------------
struct TInCtx {
  TLMInStream* s;
  // Where the picture starts in s; the library's offset 0 is this position, so a picture may begin
  // in the middle of a stream.
  int64_t base;
};
OPJ_SIZE_T InRead(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<TInCtx*>(user);
  int64_t got = c->s->Read(buf, int64_t(n));
  // OpenJPEG takes a size of -1 as the end of the stream, so both the end and a failed read are
  // reported that way. A short positive count is passed on as it is.
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}
OPJ_OFF_T InSkip(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TInCtx*>(user);
  // A skip stays between the picture's start and the stream's end, and the distance really moved
  // is returned: with 100 bytes left, a skip of 500 returns 100.
  int64_t to = std::clamp<int64_t>(c->s->Position() + n, c->base, c->s->Size());
  int64_t from = c->s->Position();
  if (!c->s->Seek(to)) return -1;
  return to - from;
}
OPJ_BOOL InSeek(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TInCtx*>(user);
  return c->s->Seek(c->base + n) ? OPJ_TRUE : OPJ_FALSE;
}

struct TOutCtx {
  TLMOutStream* s;
  int64_t base;
};
OPJ_SIZE_T OutWrite(void* buf, OPJ_SIZE_T n, void* user) {
  auto* c = static_cast<TOutCtx*>(user);
  return c->s->Write(buf, int64_t(n)) ? n : OPJ_SIZE_T(-1);
}
OPJ_OFF_T OutSkip(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TOutCtx*>(user);
  int64_t to = c->s->Position() + n;
  // A skip past the end has to leave real bytes behind it, so the gap is filled with zeros from
  // the old end. At position 40 of a 50-byte stream, a skip of 30 writes 20 zeros and ends at 70.
  if (to > c->s->Size()) {
    if (!c->s->Seek(c->s->Size()) || !c->s->WriteZeros(to - c->s->Size())) return -1;
  } else if (!c->s->Seek(to)) {
    return -1;
  }
  return n;
}
// The encoder comes back through this to fill in a JP2's code stream box length once it is known,
// so the target must be able to seek backwards.
OPJ_BOOL OutSeek(OPJ_OFF_T n, void* user) {
  auto* c = static_cast<TOutCtx*>(user);
  return c->s->Seek(c->base + n) ? OPJ_TRUE : OPJ_FALSE;
}

void Quiet(const char*, void*) {}
// Failures are taken from the library's return values, so its messages go nowhere. Decode later
// puts a counting handler in place of the silent one for warnings.
void QuietCodec(opj_codec_t* codec) {
  opj_set_info_handler(codec, Quiet, nullptr);
  opj_set_warning_handler(codec, Quiet, nullptr);
  opj_set_error_handler(codec, Quiet, nullptr);
}

// Counts the decoder's warnings: it reports a stream cut short or damaged
// tile data as one and decodes what it has.
void CountWarning(const char*, void* count) { ++*static_cast<int*>(count); }

struct TCodecDel {
  void operator()(opj_codec_t* c) const { opj_destroy_codec(c); }
};
struct TStreamDel {
  void operator()(opj_stream_t* s) const { opj_stream_destroy(s); }
};
struct TImageDel {
  void operator()(opj_image_t* i) const { opj_image_destroy(i); }
};

// Sample of component c at picture pixel (x, y), scaled to `bits` bits.
inline uint32_t CompSample(const opj_image_comp_t& c, uint32_t x, uint32_t y, int bits) {
  // A subsampled component repeats its samples: with dx 2, x = 5 reads column 2. The min keeps the
  // last pixels inside the plane; it needs w and h of at least 1, which Decode checks beforehand.
  uint32_t cx = std::min(x / std::max(c.dx, 1u), c.w - 1);
  uint32_t cy = std::min(y / std::max(c.dy, 1u), c.h - 1);
  int64_t v = c.data[size_t(cy) * c.w + cx];
  // Signed samples are moved up to start at 0: 8-bit -128..127 becomes 0..255.
  if (c.sgnd) v += int64_t(1) << (c.prec - 1);
  int64_t max = (int64_t(1) << c.prec) - 1;
  v = std::clamp<int64_t>(v, 0, max);
  if (int(c.prec) == bits) return uint32_t(v);
  // Scales full range to full range, rounding to nearest: the 12-bit value 2048 becomes (2048 *
  // 255 + 2047) / 4095 = 128 in 8 bits, and 4095 becomes 255.
  return uint32_t((v * ((int64_t(1) << bits) - 1) + max / 2) / max);
}

// The format a picture is read into: deep samples stay deep (lm48RGB,
// lm16g), with alpha only when native (the alpha channel holds 8 bits).
TLMPixelFormat ReadFormat(const opj_image_t& img, bool native) {
  const uint32_t n = img.numcomps;
  const bool alpha = n == 2 || n >= 4;
  // The first component alone decides the depth. A 12-bit RGB picture with alpha gives lm48RGB
  // when native and lm24RGB otherwise; without alpha it gives lm48RGB either way.
  const bool wide = img.comps[0].prec > 8 && (native || !alpha);
  return n >= 3 ? (wide ? lm48RGB : lm24RGB) : (wide ? lm16g : lm8g);
}

bool Decode(TLMInStream& s, OPJ_CODEC_FORMAT format, TLMBitmap& bmp, TIOParams& params,
            TLMProgressRec& progress) {
  TInCtx ctx{&s, s.Position()};
  std::unique_ptr<opj_stream_t, TStreamDel> stream(opj_stream_create(1 << 16, OPJ_TRUE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &ctx, nullptr);
  // The library cannot measure a user stream itself; the length counts from the base, as the
  // offsets do.
  opj_stream_set_user_data_length(stream.get(), OPJ_UINT64(s.Size() - ctx.base));
  opj_stream_set_read_function(stream.get(), InRead);
  opj_stream_set_skip_function(stream.get(), InSkip);
  opj_stream_set_seek_function(stream.get(), InSeek);

  std::unique_ptr<opj_codec_t, TCodecDel> codec(opj_create_decompress(format));
  if (!codec) return false;
  QuietCodec(codec.get());
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  if (!opj_setup_decoder(codec.get(), &dp)) return false;
  // OpenJPEG wants the thread count after the decoder's setup and before the header is read.
  opj_codec_set_threads(codec.get(), LMThreadCount());
  opj_image_t* raw = nullptr;
  if (!opj_read_header(stream.get(), codec.get(), &raw)) return false;
  std::unique_ptr<opj_image_t, TImageDel> img(raw);
  // The extents are unsigned and x1, y1 lie one past the last pixel, so this must come before the
  // subtractions below, which would wrap.
  if (img->numcomps < 1 || img->x1 <= img->x0 || img->y1 <= img->y0) return false;
  const uint32_t w = img->x1 - img->x0, h = img->y1 - img->y0;
  // A tiny stream that claims a huge picture is damage, not a picture: no
  // real coder reaches a ratio of more than a few thousand to one.
  const int64_t allowed =
      std::min(kMaxPixels, std::max<int64_t>(int64_t(1) << 20, (s.Size() - ctx.base) * 4096));
  // At 4096 pixels a byte, a stream of up to 256 bytes is still allowed 2^20 pixels, and from 64
  // KiB on the limit stays at 2^28.
  if (int64_t(w) * h > allowed || w > 0x7FFFFFFF || h > 0x7FFFFFFF) return false;
  // Set before the admission, because a header-only read ends there.
  params.BitsPerSample = int32_t(img->comps[0].prec);
  params.SamplesPerPixel = int32_t(img->numcomps);
  if (!LMAdmitPicture(w, h, ReadFormat(*img, params.NativePixelFormat), params, progress))
    return false;
  progress.Report(10);
  int warnings = 0;
  // Counting starts here, so warnings given while the header was read do not mark the picture
  // incomplete.
  opj_set_warning_handler(codec.get(), CountWarning, &warnings);
  if (!opj_decode(codec.get(), stream.get(), img.get()) ||
      !opj_end_decompress(codec.get(), stream.get()))
    return false;
  if (warnings > 0) params.DataIncomplete = true;
  if (params.GetMetaData) LMJ2000ReadProfile(img.get(), params);
  progress.Report(70);

  const uint32_t n = img->numcomps;
  for (uint32_t i = 0; i < n; ++i) {
    const opj_image_comp_t& c = img->comps[i];
    // CompSample subtracts 1 from w and h, shifts by prec - 1 and divides by the largest sample
    // value, so every component is checked before the first pixel is converted.
    if (!c.data || c.w == 0 || c.h == 0 || c.prec < 1 || c.prec > 31) return false;
  }
  const bool color = n >= 3;
  const bool alpha = n == 2 || n >= 4;
  const int prec = int(img->comps[0].prec);
  const TLMPixelFormat pf = ReadFormat(*img, params.NativePixelFormat);
  const bool wide = pf == lm48RGB || pf == lm16g;
  params.Width = int32_t(w);
  params.Height = int32_t(h);
  // The stored depth, not the bitmap's: a 12-bit picture reports 12 though its samples are scaled
  // to 16 or 8 bits.
  params.BitsPerSample = prec;
  params.SamplesPerPixel = int32_t(n);
  // YCbCr tells how the file stores its colours; the bitmap receives RGB in that case too.
  params.J2000_ColorSpace = !color                                ? ioJ2000_GRAYLEV
                            : img->color_space == OPJ_CLRSPC_SYCC ? ioJ2000_YCbCr
                                                                  : ioJ2000_RGB;
  if (!bmp.Allocate(int32_t(w), int32_t(h), pf, -1, 255)) return false;
  TLMBitmap* a = alpha ? bmp.AlphaChannel() : nullptr;
  const bool sycc = color && img->color_space == OPJ_CLRSPC_SYCC;
  const opj_image_comp_t* cc = img->comps;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* d = bmp.Scanline(int(y));
    for (uint32_t x = 0; x < w; ++x) {
      if (!color) {
        if (wide) {
          uint16_t v = uint16_t(CompSample(cc[0], x, y, 16));
          std::memcpy(d + 2 * x, &v, 2);
        } else {
          d[x] = uint8_t(CompSample(cc[0], x, y, 8));
        }
        continue;
      }
      uint32_t r, g, b;
      const int bits = wide ? 16 : 8;
      if (sycc) {
        double Y = CompSample(cc[0], x, y, bits), Cb = CompSample(cc[1], x, y, bits),
               Cr = CompSample(cc[2], x, y, bits);
        // Chroma is centred on mid, 128 for 8 bits. Y = 100, Cb = 128, Cr = 200 gives red 100 +
        // 1.402 * 72 = 201, green 49 and blue 100; the clamp catches sums outside 0..top.
        double mid = double(1 << (bits - 1)), top = double((1 << bits) - 1);
        r = uint32_t(std::clamp(RoundToInt(Y + 1.402 * (Cr - mid)), 0, int(top)));
        g = uint32_t(
            std::clamp(RoundToInt(Y - 0.344136 * (Cb - mid) - 0.714136 * (Cr - mid)), 0, int(top)));
        b = uint32_t(std::clamp(RoundToInt(Y + 1.772 * (Cb - mid)), 0, int(top)));
      } else {
        r = CompSample(cc[0], x, y, bits);
        g = CompSample(cc[1], x, y, bits);
        b = CompSample(cc[2], x, y, bits);
      }
      if (wide) {
        uint16_t px[3] = {uint16_t(r), uint16_t(g), uint16_t(b)};
        std::memcpy(d + 6 * x, px, 6);
      } else {
        // 24-bit rows are stored blue first, while the 48-bit rows above are red first.
        d[3 * x] = uint8_t(b);
        d[3 * x + 1] = uint8_t(g);
        d[3 * x + 2] = uint8_t(r);
      }
    }
    if (a) {
      uint8_t* ad = a->Scanline(int(y));
      // Alpha is the fourth component of a colour picture and the second of a grey one, reduced to
      // 8 bits whatever its depth. Components after the fourth are not used.
      const opj_image_comp_t& ac = cc[color ? 3 : 1];
      for (uint32_t x = 0; x < w; ++x) ad[x] = uint8_t(CompSample(ac, x, y, 8));
    }
  }
  if (a) bmp.HasAlphaChannel(true);
  return progress.Report(100);
}

bool Encode(TLMOutStream& s, OPJ_CODEC_FORMAT format, TLMBitmap& picture, TIOParams& params,
            TLMProgressRec& progress) {
  // 16 bits unless 8 are asked for.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bmp = params.WriteBitsPerSample == 8 ? LMReducedTo8Bits(picture, reduced) : picture;
  if (bmp.IsEmpty()) return false;
  TLMPixelFormat pf = bmp.PixelFormat();
  const bool grayOut =
      params.J2000_ColorSpace == ioJ2000_GRAYLEV || pf == lm8g || pf == lm16g || pf == lm1g;
  // A 1-bit grey picture is widened to lm8g, and a 48-bit one written as grey keeps 16 bits as
  // lm16g.
  TLMPixelFormat want =
      grayOut ? (LMIs16BitFormat(pf) ? lm16g : lm8g) : (pf == lm48RGB ? lm48RGB : lm24RGB);
  std::unique_ptr<TLMBitmap> conv;
  // src may point into conv or at bmp itself, so conv and reduced have to live until the pixels
  // are copied.
  TLMBitmap* src = &LMInFormat(bmp, want, conv);
  const uint32_t w = uint32_t(src->Width()), h = uint32_t(src->Height());
  TLMBitmap* a = src->HasAlphaChannel(false) ? src->AlphaChannelOpt() : nullptr;
  const uint32_t colors = grayOut ? 1 : 3, n = colors + (a ? 1 : 0);
  const uint32_t prec = (want == lm16g || want == lm48RGB) ? 16 : 8;

  opj_image_cmptparm_t cp[4];
  std::memset(cp, 0, sizeof cp);
  for (uint32_t i = 0; i < n; ++i) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = w;
    cp[i].h = h;
    // Alpha stays at 8 bits even beside 16-bit colours.
    cp[i].prec = i < colors ? prec : 8;
    cp[i].sgnd = 0;
  }
  std::unique_ptr<opj_image_t, TImageDel> img(
      opj_image_create(n, cp, grayOut ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB));
  if (!img) return false;
  img->x0 = img->y0 = 0;
  img->x1 = w;
  img->y1 = h;
  // Marks the last component as opacity, so that the library describes it as such in a JP2.
  if (a) img->comps[n - 1].alpha = 1;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* r = src->Scanline(int(y));
    // The library holds one plane per component without row padding, so row y starts at sample y *
    // w.
    size_t o = size_t(y) * w;
    for (uint32_t x = 0; x < w; ++x) {
      if (want == lm8g) {
        img->comps[0].data[o + x] = r[x];
      } else if (want == lm16g) {
        uint16_t v;
        std::memcpy(&v, r + 2 * x, 2);
        img->comps[0].data[o + x] = v;
      } else if (want == lm24RGB) {
        img->comps[0].data[o + x] = r[3 * x + 2];
        img->comps[1].data[o + x] = r[3 * x + 1];
        img->comps[2].data[o + x] = r[3 * x];
      } else {
        uint16_t px[3];
        std::memcpy(px, r + 6 * x, 6);
        for (int c = 0; c < 3; ++c) img->comps[c].data[o + x] = px[c];
      }
    }
    if (a) {
      const uint8_t* ar = a->Scanline(int(y));
      for (uint32_t x = 0; x < w; ++x) img->comps[n - 1].data[o + x] = ar[x];
    }
  }
  progress.Report(20);

  opj_cparameters_t ep;
  opj_set_default_encoder_parameters(&ep);
  ep.tcp_numlayers = 1;
  // Lets tcp_rates decide how much the single layer may hold.
  ep.cp_disto_alloc = 1;
  const double rate = params.J2000_Rate;
  if (rate > 0 && rate < 1) {
    // A J2000_Rate of 0.1 asks for 10:1 with the irreversible wavelet. Zero, negative values and 1
    // or more take the lossless branch.
    ep.tcp_rates[0] = float(1.0 / rate);  // compression ratio
    ep.irreversible = 1;
  } else {
    ep.tcp_rates[0] = 0;  // lossless
  }
  // The colour transform works on the first three components, so grey goes without it and alpha is
  // left out of it.
  ep.tcp_mct = colors == 3 ? 1 : 0;
  // Resolution levels must fit the picture: at least one pixel at the
  // coarsest level.
  int levels = 6;
  while (levels > 1 && ((w >> (levels - 1)) == 0 || (h >> (levels - 1)) == 0)) --levels;
  // The count includes the full size: a 20 x 100 picture gets 5, as 20 >> 4 is 1 but 20 >> 5 is 0.
  ep.numresolution = levels;

  std::unique_ptr<opj_codec_t, TCodecDel> codec(opj_create_compress(format));
  if (!codec) return false;
  QuietCodec(codec.get());
  if (!opj_setup_encoder(codec.get(), &ep, img.get())) return false;
  opj_codec_set_threads(codec.get(), LMThreadCount());
  // A profile goes into the JP2 container's colr box, which the library does
  // not write: the file is made in memory and its box replaced. A bare code
  // stream has no place for one.
  const std::vector<uint8_t>* icc = format == OPJ_CODEC_JP2 ? LMProfileForWrite(params) : nullptr;
  TLMMemoryStream withProfile;
  TLMOutStream& target = icc ? static_cast<TLMOutStream&>(withProfile) : s;
  // Taken from the target, not from s, because the library's offsets must match the stream it
  // writes to.
  TOutCtx ctx{&target, target.Position()};
  std::unique_ptr<opj_stream_t, TStreamDel> stream(opj_stream_create(1 << 16, OPJ_FALSE));
  if (!stream) return false;
  opj_stream_set_user_data(stream.get(), &ctx, nullptr);
  opj_stream_set_write_function(stream.get(), OutWrite);
  opj_stream_set_skip_function(stream.get(), OutSkip);
  opj_stream_set_seek_function(stream.get(), OutSeek);
  // The three calls must run in this order; the data is complete only after the last, so the
  // memory stream is emptied after it.
  if (!opj_start_compress(codec.get(), img.get(), stream.get()) ||
      !opj_encode(codec.get(), stream.get()) || !opj_end_compress(codec.get(), stream.get()))
    return false;
  if (icc) {
    std::vector<uint8_t> file = withProfile.TakeData();
    // With a profile, s receives nothing until the box has been replaced, so a failure up to there
    // leaves it untouched.
    if (!LMJ2000EmbedProfile(file, *icc) || !s.Write(file.data(), int64_t(file.size())))
      return false;
  }
  return s.Ok() && progress.Report(100);
}

}  // namespace

bool LMReadJP2(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  // A failed read may leave rows half filled, so the bitmap is cleared before the abort is
  // reported.
  if (!Decode(s, OPJ_CODEC_JP2, bmp, params, progress)) {
    bmp.Clear();
    return progress.Abort();
  }
  return true;
}
bool LMReadJ2K(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  if (!Decode(s, OPJ_CODEC_J2K, bmp, params, progress)) {
    bmp.Clear();
    return progress.Abort();
  }
  return true;
}
bool LMWriteJP2(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  // Abort runs only when Encode fails; bytes already written to s are not taken back here.
  return Encode(s, OPJ_CODEC_JP2, bmp, params, progress) || progress.Abort();
}
bool LMWriteJ2K(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  return Encode(s, OPJ_CODEC_J2K, bmp, params, progress) || progress.Abort();
}

extern "C" void LMRegister_JPEG2000() {
  LMRegisterCodec(ioJP2, LMReadJP2, LMWriteJP2, nullptr);
  LMRegisterCodec(ioJ2K, LMReadJ2K, LMWriteJ2K, nullptr);
}
