#include <jxl/decode.h>
#include <jxl/decode_cxx.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jxl/jxl_libjxl.h"
#include "imaging/io/formats/jxl/jxl_private.h"

namespace {

constexpr size_t kThreadedFileBytes = 32768;

bool ReadAll(TLMInStream& s, std::vector<uint8_t>& data) {
  const int64_t n = s.Remaining();
  if (n <= 0 || n > kJxlMaxFile) return false;
  try {
    data.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    return false;
  }
  return s.ReadExact(data.data(), n);
}

bool IsSRGB(const JxlColorEncoding& c) {
  const bool grey = c.color_space == JXL_COLOR_SPACE_GRAY;
  return (grey || (c.color_space == JXL_COLOR_SPACE_RGB && c.primaries == JXL_PRIMARIES_SRGB)) &&
         c.white_point == JXL_WHITE_POINT_D65 && c.transfer_function == JXL_TRANSFER_FUNCTION_SRGB;
}

// The Exif or XMP box being received: libjxl writes into a buffer that
// grows (up to kJxlMaxMetadata) while it asks for more room. A larger box
// stored as it is gets dropped (its bytes are bounded by the file's); a
// compressed one that inflates past the limit, or compressed boxes that
// together inflate past four times it, end the read as damaged, since
// Brotli can make gigabytes of a few bytes.
class TBoxSink {
 public:
  enum TKind { bkNone, bkExif, bkXMP };

  bool Start(JxlDecoder* dec, TKind kind, bool compressed) {
    fKind = kind;
    fCompressed = compressed;
    fUsed = 0;
    fFailed = false;
    fData.clear();
    return Grow(dec);
  }
  // More room after JXL_DEC_BOX_NEED_MORE_OUTPUT; false ends the read.
  bool Grow(JxlDecoder* dec) {
    const size_t left = JxlDecoderReleaseBoxBuffer(dec);
    if (!fFailed) fUsed = fData.size() - left;
    const size_t want = std::max<size_t>(4096, fData.size() * 2);
    if (fFailed || want > size_t(kJxlMaxMetadata)) {
      if (fCompressed) return false;
      fFailed = true;
      fScratch.resize(65536);
      JxlDecoderSetBoxBuffer(dec, fScratch.data(), fScratch.size());
      return true;
    }
    if (fCompressed && fInflated + int64_t(want) > 4 * kJxlMaxMetadata) return false;
    fData.resize(want);
    JxlDecoderSetBoxBuffer(dec, fData.data() + fUsed, fData.size() - fUsed);
    return true;
  }
  // The box ended (at the next box or the end of the file).
  void Finish(JxlDecoder* dec, TIOParams& params) {
    if (fKind == bkNone) return;
    const size_t left = JxlDecoderReleaseBoxBuffer(dec);
    const TKind kind = fKind;
    fKind = bkNone;
    if (fFailed) return;
    fData.resize(fData.size() - left);
    if (fCompressed) fInflated += int64_t(fData.size());
    if (kind == bkXMP) {
      params.XMP_Info.assign(fData.begin(), fData.end());
      return;
    }
    std::vector<uint8_t> tiff;
    TLMExifFields f;
    if (!LMJxlExifFromBox(fData, tiff) || !LMParseExif(tiff.data(), tiff.size(), f)) return;
    params.EXIF_HasEXIFData = true;
    params.EXIF_XResolution = f.XResolution;
    params.EXIF_YResolution = f.YResolution;
    params.EXIF_ResolutionUnit = f.ResolutionUnit;
    params.EXIF_InteropIndex = f.InteropIndex;
    params.EXIF_InteropVersion = f.InteropVersion;
    // The code stream's orientation rules; the block's own tag is ignored.
    params.EXIF_Raw = std::move(tiff);
  }

 private:
  TKind fKind = bkNone;
  bool fCompressed = false, fFailed = false;
  size_t fUsed = 0;
  int64_t fInflated = 0;  // by the compressed boxes finished
  std::vector<uint8_t> fData, fScratch;
};

// One read: the decoder's events in turn.
class TJxlRead {
 public:
  TJxlRead(TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress)
      : fBmp(bmp), fParams(params), fProgress(progress) {}

  bool Run(const std::vector<uint8_t>& data) {
    fDec = JxlDecoderMake(nullptr);
    if (!fDec) return false;
    JxlDecoder* d = fDec.get();
    // A header-only read asks for no pixels: it goes through the boxes,
    // which libjxl writes after the code stream's header, to the end.
    const int events = JXL_DEC_BASIC_INFO | JXL_DEC_COLOR_ENCODING |
                       (fParams.HeaderOnly ? 0 : JXL_DEC_FULL_IMAGE) |
                       (fParams.GetMetaData ? JXL_DEC_BOX : 0);
    if (JxlDecoderSubscribeEvents(d, events) != JXL_DEC_SUCCESS ||
        JxlDecoderSetKeepOrientation(d, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderSetUnpremultiplyAlpha(d, JXL_TRUE) != JXL_DEC_SUCCESS)
      return false;
    // Without Brotli compressed boxes come as "brob" and are passed over.
    JxlDecoderSetDecompressBoxes(d, JXL_TRUE);
    // The file's size stands for the picture's, which is not known yet.
    fRunner = LMJxlRunner(data.size() >= kThreadedFileBytes);
    if (fRunner &&
        JxlDecoderSetParallelRunner(d, JxlThreadParallelRunner, fRunner.get()) != JXL_DEC_SUCCESS)
      return false;
    if (JxlDecoderSetInput(d, data.data(), data.size()) != JXL_DEC_SUCCESS) return false;
    JxlDecoderCloseInput(d);
    fFileSize = int64_t(data.size());
    for (;;) {
      const JxlDecoderStatus st = JxlDecoderProcessInput(d);
      switch (st) {
        case JXL_DEC_BASIC_INFO:
          if (!BasicInfo()) return false;
          break;
        case JXL_DEC_COLOR_ENCODING:
          if (!ColorAndAdmit()) return false;
          break;
        case JXL_DEC_NEED_IMAGE_OUT_BUFFER:
          if (!OutBuffer()) return false;
          break;
        case JXL_DEC_FULL_IMAGE:
          if (!Deliver()) return false;
          // Boxes may follow the code stream; an animation's further
          // frames are not wanted.
          if (fInfo.have_animation) return true;
          break;
        case JXL_DEC_BOX:
          if (!Box()) return false;
          break;
        case JXL_DEC_BOX_NEED_MORE_OUTPUT:
          if (!fBox.Grow(d)) return false;
          break;
        case JXL_DEC_SUCCESS: fBox.Finish(d, fParams); return fHeaderOnly ? Admit() : fDelivered;
        case JXL_DEC_NEED_MORE_INPUT: return fHeaderOnly ? Admit() : Truncated();
        default:  // JXL_DEC_ERROR and events not asked for
          return fHeaderOnly ? Admit() : false;
      }
    }
  }

 private:
  bool BasicInfo() {
    if (JxlDecoderGetBasicInfo(fDec.get(), &fInfo) != JXL_DEC_SUCCESS) return false;
    if (fInfo.xsize == 0 || fInfo.ysize == 0 || fInfo.xsize > 0x7FFFFFFF ||
        fInfo.ysize > 0x7FFFFFFF)
      return false;
    if (fInfo.num_color_channels != 1 && fInfo.num_color_channels != 3) return false;
    // A header that claims more than the file could hold is damage, in a
    // header-only read too.
    if (!LMDecodeBudgetOk(int64_t(fInfo.xsize) * fInfo.ysize, fFileSize, kJxlPixelsPerByte))
      return false;
    fWide = fInfo.bits_per_sample > 8 || fInfo.exponent_bits_per_sample > 0;
    fGrey = fInfo.num_color_channels == 1;
    fAlpha = fInfo.alpha_bits > 0;
    // Grey with alpha is held as colour, as the other readers hold it.
    fFormat = fGrey && !fAlpha ? (fWide ? lm16g : lm8g) : (fWide ? lm48RGB : lm24RGB);
    fParams.Width = int32_t(fInfo.xsize);
    fParams.Height = int32_t(fInfo.ysize);
    fParams.BitsPerSample = int32_t(fInfo.bits_per_sample);
    fParams.SamplesPerPixel = int32_t(fInfo.num_color_channels) + (fAlpha ? 1 : 0);
    fParams.EXIF_Orientation = int32_t(fInfo.orientation);
    fParams.JXL_Lossless = fInfo.uses_original_profile == JXL_TRUE;
    return fProgress.Report(5);
  }

  // The profile of the pixels as they will be decoded; then the picture is
  // admitted (a header-only read is admitted after the boxes).
  bool ColorAndAdmit() {
    JxlDecoder* d = fDec.get();
    JxlColorEncoding c;
    // Pixels coded in XYB with only an ICC profile would come as linear
    // sRGB; ask for sRGB itself, which they are then described as.
    if (!fInfo.uses_original_profile &&
        JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_ORIGINAL, &c) !=
            JXL_DEC_SUCCESS) {
      c = LMJxlSRGB(fGrey);
      JxlDecoderSetPreferredColorProfile(d, &c);
    }
    const bool plain = JxlDecoderGetColorAsEncodedProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA,
                                                          &c) == JXL_DEC_SUCCESS &&
                       IsSRGB(c);
    size_t size = 0;
    if (!plain &&
        JxlDecoderGetICCProfileSize(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, &size) ==
            JXL_DEC_SUCCESS &&
        size > 0 && int64_t(size) <= kJxlMaxMetadata) {
      std::vector<uint8_t> icc(size);
      if (JxlDecoderGetColorAsICCProfile(d, nullptr, JXL_COLOR_PROFILE_TARGET_DATA, icc.data(),
                                         size) == JXL_DEC_SUCCESS)
        fParams.InputICCProfile.LoadFromBuffer(icc.data(), int64_t(size));
    }
    if (fParams.HeaderOnly) {
      fHeaderOnly = true;
      return true;
    }
    return Admit() && fProgress.Report(10);
  }

  // The pixel limit; a header-only read ends here (false, HeaderRead set).
  bool Admit() { return LMAdmitPicture(fInfo.xsize, fInfo.ysize, fFormat, fParams, fProgress); }

  bool OutBuffer() {
    if (fDelivered) return false;  // the first frame is the picture
    fPixel = {fGrey ? 1u : 3u, fWide ? JXL_TYPE_UINT16 : JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
    fPixel.num_channels += fAlpha ? 1 : 0;
    size_t size = 0;
    int64_t want = 0;
    if (JxlDecoderImageOutBufferSize(fDec.get(), &fPixel, &size) != JXL_DEC_SUCCESS ||
        !LMCheckedMul(int64_t(fInfo.xsize) * fInfo.ysize,
                      int64_t(fPixel.num_channels) * (fWide ? 2 : 1), want) ||
        int64_t(size) != want)
      return false;
    try {
      fPixels.resize(size);
    } catch (const std::bad_alloc&) {
      return false;
    }
    if (!fBmp.Allocate(int32_t(fInfo.xsize), int32_t(fInfo.ysize), fFormat, -1, 255)) return false;
    if (fAlpha && fBmp.AlphaChannel() == nullptr) return false;
    return JxlDecoderSetImageOutBuffer(fDec.get(), &fPixel, fPixels.data(), size) ==
           JXL_DEC_SUCCESS;
  }

  // The decoded samples into the bitmap's rows.
  bool Deliver() {
    const int32_t w = int32_t(fInfo.xsize), h = int32_t(fInfo.ysize);
    const size_t ch = fPixel.num_channels, bytes = fWide ? 2 : 1;
    const size_t stride = size_t(w) * ch * bytes;
    TLMBitmap* a = fAlpha ? fBmp.AlphaChannelOpt() : nullptr;
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t* s = fPixels.data() + size_t(y) * stride;
      uint8_t* d = fBmp.Scanline(y);
      if (ch == 1) {
        std::memcpy(d, s, stride);
      } else if (ch == 3 && !fWide) {
        LMSwapRGB(s, d, w);
      } else if (!fWide) {
        for (int32_t x = 0; x < w; ++x) {
          const uint8_t* p = s + size_t(x) * ch;
          const uint8_t r = p[0], g = fGrey ? p[0] : p[1], b = fGrey ? p[0] : p[2];
          d[3 * x] = b, d[3 * x + 1] = g, d[3 * x + 2] = r;
        }
      } else {
        const auto* p16 = reinterpret_cast<const uint16_t*>(s);
        auto* d16 = reinterpret_cast<uint16_t*>(d);
        for (int32_t x = 0; x < w; ++x) {
          const uint16_t* p = p16 + size_t(x) * ch;
          d16[3 * x] = p[0];
          d16[3 * x + 1] = fGrey ? p[0] : p[1];
          d16[3 * x + 2] = fGrey ? p[0] : p[2];
        }
      }
      if (a) {
        uint8_t* ad = a->Scanline(y);
        const size_t ai = ch - 1;
        for (int32_t x = 0; x < w; ++x) {
          if (!fWide) {
            ad[x] = s[size_t(x) * ch + ai];
          } else {
            uint16_t v;
            std::memcpy(&v, s + (size_t(x) * ch + ai) * 2, 2);
            ad[x] = uint8_t((uint32_t(v) * 255 + 32767) / 65535);
          }
        }
      }
      if (!fProgress.RowsDone(y + 1, h)) return false;
    }
    if (a) fBmp.HasAlphaChannel(true);  // an all-opaque channel is dropped
    std::vector<uint8_t>().swap(fPixels);
    fDelivered = true;
    return true;
  }

  bool Box() {
    JxlDecoder* d = fDec.get();
    fBox.Finish(d, fParams);
    JxlBoxType type, raw;
    if (JxlDecoderGetBoxType(d, type, JXL_TRUE) != JXL_DEC_SUCCESS ||
        JxlDecoderGetBoxType(d, raw, JXL_FALSE) != JXL_DEC_SUCCESS)
      return true;
    const bool compressed = std::memcmp(raw, "brob", 4) == 0;
    if (std::memcmp(type, "Exif", 4) == 0) return fBox.Start(d, TBoxSink::bkExif, compressed);
    if (std::memcmp(type, "xml ", 4) == 0) return fBox.Start(d, TBoxSink::bkXMP, compressed);
    return true;
  }

  // The file ended early: a picture that was delivered stays (what it
  // lacked were boxes after it); one under way is flushed with what was
  // decoded, the rest left grey by the decoder.
  bool Truncated() {
    fParams.DataIncomplete = true;
    if (fDelivered) return true;
    if (fPixels.empty() || JxlDecoderFlushImage(fDec.get()) != JXL_DEC_SUCCESS) return false;
    return Deliver();
  }

  TLMBitmap& fBmp;
  TIOParams& fParams;
  TLMProgressRec& fProgress;
  JxlThreadParallelRunnerPtr fRunner;  // outlives the decoder
  JxlDecoderPtr fDec;
  JxlBasicInfo fInfo{};
  JxlPixelFormat fPixel{};
  TLMPixelFormat fFormat = lm24RGB;
  bool fWide = false, fGrey = false, fAlpha = false, fDelivered = false;
  bool fHeaderOnly = false;  // the header is known; the boxes are being read
  int64_t fFileSize = 0;
  std::vector<uint8_t> fPixels;
  TBoxSink fBox;
};

}  // namespace

bool LMReadJXL(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  std::vector<uint8_t> data;
  if (!ReadAll(s, data)) return progress.Abort();
  TJxlRead read(bmp, params, progress);
  bool ok = false;
  try {
    ok = read.Run(data);
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  if (!ok) return progress.Abort();
  return progress.Report(100) || progress.Abort();
}

extern "C" void LMRegister_JXL() { LMRegisterCodec(ioJXL, LMReadJXL, LMWriteJXL, LMDetectJXL); }
