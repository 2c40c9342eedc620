// The LibRaw layer of the camera-raw reader: identify, size checks, unpack
// and development into lm48RGB, metadata into TIOParams.
//
// Development settings, fixed so that a file always gives the same pixels:
// the camera's white balance, sRGB primaries, 16 bits a sample through
// LibRaw's default output curve (the BT.709-shaped gamma 0.45 / slope 4.5),
// and LibRaw's default brightness (the white point set so that 1 % of the
// pixels clip, as dcraw does), which is what the other LibRaw-based readers
// (ImageMagick's among them) show. LibRaw does not turn the picture: its
// orientation goes to EXIF_Orientation and the loading path turns it.
#include <libraw/libraw.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/raw/raw_private.h"

namespace {

struct TImageFree {
  void operator()(libraw_processed_image_t* p) const { LibRaw::dcraw_clear_mem(p); }
};
using TImagePtr = std::unique_ptr<libraw_processed_image_t, TImageFree>;

// What the callbacks of one decode share.
struct TRawSession {
  TLMProgressRec* progress = nullptr;
  bool dataError = false;
};

// The file's bytes as LibRaw reads them, noting every read that runs into
// the end: a complete file never makes LibRaw ask for bytes it lacks, a cut
// one does (often without LibRaw reporting an error).
class TTrackedBuffer final : public LibRaw_buffer_datastream {
 public:
  TTrackedBuffer(const uint8_t* data, int64_t size)
      : LibRaw_buffer_datastream(const_cast<uint8_t*>(data), size_t(size)) {}
  int read(void* ptr, size_t size, size_t count) override {
    const int got = LibRaw_buffer_datastream::read(ptr, size, count);
    if (got < 0 || size_t(got) < count) fShort = true;
    return got;
  }
  int get_char() override {
    const int c = LibRaw_buffer_datastream::get_char();
    if (c < 0) fShort = true;
    return c;
  }
  bool RanShort() const { return fShort; }

 private:
  bool fShort = false;
};

// LibRaw's default handlers print to stderr; a damaged file is reported
// through the result instead.
void OnDataError(void* data, const char*, const int) {
  static_cast<TRawSession*>(data)->dataError = true;
}
void OnMemoryError(void* data, const char*, const char*) {
  static_cast<TRawSession*>(data)->dataError = true;
}

// Stages are single bits in processing order; the bit number gives the
// percentage. A non-zero result asks LibRaw to stop.
int OnProgress(void* data, enum LibRaw_progress stage, int, int) {
  auto* session = static_cast<TRawSession*>(data);
  int bit = 0;
  for (unsigned v = unsigned(stage); v > 1; v >>= 1) ++bit;
  try {
    return session->progress->Report(std::min(95, 5 * bit)) ? 0 : 1;
  } catch (...) {
    return 1;
  }
}

std::string Trimmed(const char* text, size_t capacity) {
  std::string s(text, strnlen(text, capacity));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

// LibRaw keeps the shot's time as local time made into time_t (mktime);
// back into EXIF's "YYYY:MM:DD HH:MM:SS" the same way.
std::string ExifDate(time_t t) {
  if (t <= 0) return "";
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return "";
  char buf[32];
  if (std::strftime(buf, sizeof(buf), "%Y:%m:%d %H:%M:%S", &tm) == 0) return "";
  return buf;
}

bool Fail(TIOParams& params, TLMProgressRec& progress, int code) {
  params.ReadError = std::string("camera raw: ") + libraw_strerror(code);
  return progress.Abort();
}

// The sizes the file claims, checked before anything that grows with them
// is allocated: within our ceiling, and in proportion to the file's bytes.
// A claim beyond them is damage, refused as such (no message of its own).
bool SizesAcceptable(const libraw_image_sizes_t& sz, int64_t fileBytes) {
  const int64_t allowed =
      std::min(kLMRawMaxPixels, std::max(kLMRawMinPixelAllowance, fileBytes * kLMRawPixelsPerByte));
  const int64_t rawPixels = int64_t(sz.raw_width) * sz.raw_height;
  const int64_t pixels = int64_t(sz.width) * sz.height;
  return sz.width > 0 && sz.height > 0 && rawPixels <= allowed && pixels <= allowed;
}

void FillMetadata(LibRaw& raw, TIOParams& params) {
  const libraw_data_t& d = raw.imgdata;
  params.EXIF_Make = Trimmed(d.idata.make, sizeof(d.idata.make));
  params.EXIF_Model = Trimmed(d.idata.model, sizeof(d.idata.model));
  params.EXIF_DateTimeOriginal = ExifDate(d.other.timestamp);
  params.EXIF_Orientation = LMRawFlipToExifOrientation(d.sizes.flip);
  if (d.idata.xmpdata != nullptr && d.idata.xmplen > 0 && d.idata.xmplen < (1u << 24))
    params.XMP_Info.assign(d.idata.xmpdata, strnlen(d.idata.xmpdata, d.idata.xmplen));
  params.ImageCount = int32_t(std::max(1u, std::min(d.idata.raw_count, 1024u)));
  params.BitsPerSample = 16;
  params.SamplesPerPixel = 3;
  // The developed pixels are sRGB; a profile a raw may carry describes the
  // camera's data or its preview, not them, so none is attached.
  params.InputICCProfile.Clear();
}

bool Develop(LibRaw& raw, const TRawSession& session, const TTrackedBuffer& input,
             int64_t fileBytes, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  libraw_output_params_t& p = raw.imgdata.params;
  p.use_camera_wb = 1;
  p.output_color = 1;  // sRGB
  p.output_bps = 16;
  p.user_flip = 0;  // keep the sensor's orientation
  int rc = raw.unpack();
  if (rc != LIBRAW_SUCCESS) return Fail(params, progress, rc);
  if (progress.Aborting()) return false;
  rc = raw.dcraw_process();
  if (rc != LIBRAW_SUCCESS) return Fail(params, progress, rc);
  int err = LIBRAW_SUCCESS;
  TImagePtr image(raw.dcraw_make_mem_image(&err));
  if (!image || err != LIBRAW_SUCCESS) return Fail(params, progress, err);
  const int64_t w = image->width, h = image->height;
  int64_t bytes = 0;
  if (image->type != LIBRAW_IMAGE_BITMAP || image->colors != 3 || image->bits != 16 ||
      !LMCheckedMul(w * h, 6, bytes) || bytes > int64_t(image->data_size))
    return Fail(params, progress, LIBRAW_UNSPECIFIED_ERROR);
  // Development may stretch non-square pixels: the result is admitted too.
  libraw_image_sizes_t developed = raw.imgdata.sizes;
  developed.width = uint16_t(w);
  developed.height = uint16_t(h);
  if (!SizesAcceptable(developed, fileBytes)) return progress.Abort();
  if (!LMAdmitPicture(w, h, lm48RGB, params, progress)) return false;
  if (!bmp.Allocate(int32_t(w), int32_t(h), lm48RGB, -1, 255)) return progress.Abort();
  const uint8_t* src = image->data;
  for (int64_t y = 0; y < h; ++y, src += w * 6) {
    // LibRaw hands out 16-bit samples R, G, B in the machine's order.
    std::memcpy(bmp.Scanline(int32_t(y)), src, size_t(w) * 6);
    // LibRaw's stages took the progress to 95 %; the copy is the rest.
    if (!progress.Report(int32_t(95 + 5 * (y + 1) / h))) return false;
  }
  params.Width = int32_t(w);
  params.Height = int32_t(h);
  params.OriginalWidth = int32_t(w);
  params.OriginalHeight = int32_t(h);
  params.DataIncomplete =
      params.DataIncomplete || session.dataError || raw.error_count() > 0 || input.RanShort();
  return true;
}

bool Decode(LibRaw& raw, TTrackedBuffer& input, int64_t size, TLMBitmap& bmp, TIOParams& params,
            TLMProgressRec& progress) {
  TRawSession session;
  session.progress = &progress;
  raw.set_dataerror_handler(OnDataError, &session);
  raw.set_memerror_handler(OnMemoryError, &session);
  raw.set_progress_handler(OnProgress, &session);
  int rc = raw.open_datastream(&input);
  if (rc != LIBRAW_SUCCESS) return Fail(params, progress, rc);
  const libraw_image_sizes_t& sz = raw.imgdata.sizes;
  if (!SizesAcceptable(sz, size)) return progress.Abort();
  FillMetadata(raw, params);
  params.DataIncomplete = session.dataError || input.RanShort();
  params.Width = sz.width;
  params.Height = sz.height;
  if (params.HeaderOnly) {
    // The developed size (non-square pixels stretched, Fuji's turned
    // sensors), without unpacking.
    raw.imgdata.params.user_flip = 0;
    rc = raw.adjust_sizes_info_only();
    if (rc != LIBRAW_SUCCESS) return Fail(params, progress, rc);
    return LMAdmitPicture(raw.imgdata.sizes.iwidth, raw.imgdata.sizes.iheight, lm48RGB, params,
                          progress);
  }
  if (!LMAdmitPicture(sz.width, sz.height, lm48RGB, params, progress)) return false;
  return Develop(raw, session, input, size, bmp, params, progress);
}

}  // namespace

bool LMDecodeCameraRaw(const uint8_t* data, int64_t size, TLMBitmap& bmp, TIOParams& params,
                       TLMProgressRec& progress) {
  // LibRaw only reads the buffer, though its interface takes it non-const.
  // The stream outlives the LibRaw object, which does not own it.
  std::unique_ptr<TTrackedBuffer> input;
  std::unique_ptr<LibRaw> raw;
  try {
    input = std::make_unique<TTrackedBuffer>(data, size);
    raw = std::make_unique<LibRaw>(LIBRAW_OPIONS_NO_DATAERR_CALLBACK);
    return Decode(*raw, *input, size, bmp, params, progress);
  } catch (const std::bad_alloc&) {
    params.ReadError = "camera raw: not enough memory";
  } catch (...) {
    params.ReadError = "camera raw: the decoder failed";
  }
  return progress.Abort();
}
