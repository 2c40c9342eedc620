#include <jxl/encode.h>
#include <jxl/encode_cxx.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/formats/jxl/jxl_libjxl.h"
#include "imaging/io/formats/jxl/jxl_private.h"
#include "imaging/io/metadata.h"

namespace {

// Level 5 (what every decoder takes) holds 2^28 pixels, 2^18 a side.
constexpr int64_t kLevel5Pixels = int64_t(1) << 28;
constexpr int64_t kLevel5Side = int64_t(1) << 18;
constexpr int64_t kThreadedPixels = int64_t(512) * 512;

// The samples as the encoder takes them: interleaved, colour (or grey)
// then alpha, 8 or 16 bits in the machine's order.
struct TSamples {
  std::vector<uint8_t> data;
  JxlPixelFormat format{};
};

bool Interleave(const TLMBitmap& src, const TLMBitmap* alpha, bool grey, bool wide, TSamples& out,
                TLMProgressRec& progress) {
  const int32_t w = src.Width(), h = src.Height();
  const uint32_t ch = (grey ? 1u : 3u) + (alpha ? 1u : 0u);
  const size_t bytes = wide ? 2 : 1;
  int64_t size = 0;
  if (!LMCheckedMul(int64_t(w) * h, int64_t(ch * bytes), size)) return false;
  try {
    out.data.resize(size_t(size));
  } catch (const std::bad_alloc&) {
    return false;
  }
  out.format = {ch, wide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  const size_t stride = size_t(w) * ch * bytes;
  for (int32_t y = 0; y < h; ++y) {
    const uint8_t* s = src.Scanline(y);
    uint8_t* d = out.data.data() + size_t(y) * stride;
    const uint8_t* a = alpha ? alpha->Scanline(y) : nullptr;
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* p = d + size_t(x) * ch * bytes;
      if (!wide) {
        if (grey) {
          p[0] = s[x];
        } else {  // the bitmap holds blue, green, red
          p[0] = s[3 * x + 2], p[1] = s[3 * x + 1], p[2] = s[3 * x];
        }
        if (a) p[ch - 1] = a[x];
      } else {
        std::memcpy(p, s + size_t(x) * (grey ? 2 : 6), grey ? 2 : 6);
        if (a) {
          const uint16_t v = uint16_t(a[x] * 257);
          std::memcpy(p + (ch - 1) * 2, &v, 2);
        }
      }
    }
    if (!progress.RowsDone(y + 1, int64_t(h) * 2)) return false;
  }
  return true;
}

// The Exif and XMP boxes of the parameters, brought up to the picture
// written as every writer does (none when they hold none).
bool AddMetadata(JxlEncoder* enc, const TIOParams& params, TLMBitmap& picture) {
  const std::vector<uint8_t> exif = LMExifForWrite(params, picture);
  const std::string xmp = LMXmpForWrite(params, picture);
  if (exif.empty() && xmp.empty()) return true;
  if (JxlEncoderUseBoxes(enc) != JXL_ENC_SUCCESS) return false;
  if (!exif.empty()) {
    const std::vector<uint8_t> box = LMJxlExifBox(exif);
    if (JxlEncoderAddBox(enc, "Exif", box.data(), box.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
      return false;
  }
  if (!xmp.empty() && JxlEncoderAddBox(enc, "xml ", reinterpret_cast<const uint8_t*>(xmp.data()),
                                       xmp.size(), JXL_FALSE) != JXL_ENC_SUCCESS)
    return false;
  JxlEncoderCloseBoxes(enc);
  return true;
}

// The colour space of the profile to embed ("RGB ", "GRAY", ...), or "".
std::string ProfileSpace(const TIOParams& params) {
  const std::vector<uint8_t>* p = LMProfileForWrite(params);
  return p ? std::string(reinterpret_cast<const char*>(p->data()) + 16, 4) : "";
}

// The embedded profile when one is given for the samples written (a grey
// or an RGB profile); else sRGB.
bool SetColour(JxlEncoder* enc, const TIOParams& params, bool grey, bool useICC) {
  const std::vector<uint8_t>* p = LMProfileForWrite(params);
  if (useICC && p) return JxlEncoderSetICCProfile(enc, p->data(), p->size()) == JXL_ENC_SUCCESS;
  const JxlColorEncoding c = LMJxlSRGB(grey);
  return JxlEncoderSetColorEncoding(enc, &c) == JXL_ENC_SUCCESS;
}

bool Drain(JxlEncoder* enc, std::vector<uint8_t>& out) {
  out.resize(65536);
  uint8_t* next = out.data();
  size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
    if (st == JXL_ENC_SUCCESS) break;
    if (st != JXL_ENC_NEED_MORE_OUTPUT) return false;
    const size_t used = size_t(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  out.resize(size_t(next - out.data()));
  return true;
}

}  // namespace

bool LMWriteJXL(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  if (bmp.IsEmpty()) return progress.Abort();
  TLMBitmap* alpha = bmp.HasAlphaChannel(false) ? bmp.AlphaChannelOpt() : nullptr;
  TLMPixelFormat pf = bmp.PixelFormat();
  const bool wide = pf == lm48RGB || pf == lm16g;
  // Grey is written as grey (with alpha too, JPEG XL holds grey and
  // alpha); a colour picture whose pixels are all grey as well, unless an
  // RGB profile describes them (libjxl takes a profile of the samples'
  // own kind only).
  const std::string space = ProfileSpace(params);
  if ((pf == lm24RGB || pf == lm48RGB) && space != "RGB " && LMIsGreyColour(bmp))
    pf = wide ? lm16g : lm8g;
  if ((pf == lm8g || pf == lm16g) && space == "RGB ") pf = wide ? lm48RGB : lm24RGB;
  if (pf != lm8g && pf != lm16g && pf != lm48RGB) pf = lm24RGB;
  const bool grey = pf == lm8g || pf == lm16g;
  const bool useICC = space == (grey ? "GRAY" : "RGB ");
  std::unique_ptr<TLMBitmap> conv;
  const TLMBitmap& src = LMInFormat(bmp, pf, conv);
  const int64_t w = src.Width(), h = src.Height();
  TSamples samples;
  try {
    if (!Interleave(src, alpha, grey, wide, samples, progress)) return progress.Abort();
    conv.reset();

    JxlEncoderPtr enc = JxlEncoderMake(nullptr);
    if (!enc) return progress.Abort();
    JxlEncoder* e = enc.get();
    JxlThreadParallelRunnerPtr runner = LMJxlRunner(w * h >= kThreadedPixels);
    if (runner &&
        JxlEncoderSetParallelRunner(e, JxlThreadParallelRunner, runner.get()) != JXL_ENC_SUCCESS)
      return progress.Abort();
    if (w * h > kLevel5Pixels || w > kLevel5Side || h > kLevel5Side)
      JxlEncoderSetCodestreamLevel(e, 10);

    const bool lossless = params.JXL_Lossless || params.JXL_Quality >= 100;
    JxlBasicInfo info;
    JxlEncoderInitBasicInfo(&info);
    info.xsize = uint32_t(w);
    info.ysize = uint32_t(h);
    info.bits_per_sample = wide ? 16 : 8;
    info.num_color_channels = grey ? 1 : 3;
    info.alpha_bits = alpha ? info.bits_per_sample : 0;
    info.num_extra_channels = alpha ? 1 : 0;
    // Lossless samples are the picture's own; lossy ones with a profile
    // stay in its space too (no colour conversion to XYB and back), so
    // that the profile read back describes them.
    info.uses_original_profile = lossless || useICC ? JXL_TRUE : JXL_FALSE;
    const int32_t o = params.EXIF_Orientation;
    info.orientation = JxlOrientation(o >= 1 && o <= 8 ? o : 1);
    if (JxlEncoderSetBasicInfo(e, &info) != JXL_ENC_SUCCESS) return progress.Abort();
    if (!SetColour(e, params, grey, useICC) || !AddMetadata(e, params, bmp))
      return progress.Abort();

    JxlEncoderFrameSettings* fs = JxlEncoderFrameSettingsCreate(e, nullptr);
    if (fs == nullptr) return progress.Abort();
    const bool settingsOk =
        lossless
            ? JxlEncoderSetFrameLossless(fs, JXL_TRUE) == JXL_ENC_SUCCESS
            : JxlEncoderSetFrameDistance(fs, LMJxlDistance(params.JXL_Quality)) == JXL_ENC_SUCCESS;
    if (!settingsOk || JxlEncoderAddImageFrame(fs, &samples.format, samples.data.data(),
                                               samples.data.size()) != JXL_ENC_SUCCESS)
      return progress.Abort();
    std::vector<uint8_t>().swap(samples.data);
    JxlEncoderCloseInput(e);
    std::vector<uint8_t> out;
    if (!Drain(e, out) || !s.Write(out.data(), int64_t(out.size()))) return progress.Abort();
  } catch (const std::bad_alloc&) {
    return progress.Abort();
  }
  return progress.Report(100) || progress.Abort();
}
