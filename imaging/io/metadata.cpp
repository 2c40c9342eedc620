/*
 * Prepares the metadata that travels with a picture: EXIF, ICC profile, IPTC records, comment and
 * XMP. For reading, raw blocks are parsed into TIOParams or a TLMIPTCList; for writing, the stored
 * data is fitted to the picture being written, with its size and orientation brought up to date.
 * Nothing is kept between calls, and an empty result or nullptr tells the caller that there is
 * nothing to write.
 */
#include "imaging/io/metadata.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmstream.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"

namespace {
constexpr int32_t kThumbnailSide = 160;
constexpr int32_t kThumbnailQuality = 75;
}  // namespace

// Averages boxes of source pixels into a small RGB picture and encodes it as JPEG in memory. An
// empty picture, a failed allocation of the small one or a failed encoding gives an empty result,
// so the thumbnail is simply left out.
std::vector<uint8_t> LMExifThumbnail(TLMBitmap& picture) {
  if (picture.IsEmpty()) return {};
  std::unique_ptr<TLMBitmap> keep;
  TLMBitmap& src = LMInFormat(picture, lm24RGB, keep);
  const int32_t w = src.Width(), h = src.Height(), side = std::max(w, h);
  // The longer side becomes 160: 4000 x 3000 gives 160 x 120. A very narrow picture would round to
  // 0, hence the minimum of 1; smaller pictures keep their size.
  const int32_t tw =
      side > kThumbnailSide ? std::max(1, int32_t(int64_t(w) * kThumbnailSide / side)) : w;
  const int32_t th =
      side > kThumbnailSide ? std::max(1, int32_t(int64_t(h) * kThumbnailSide / side)) : h;
  TLMBitmap thumb;
  if (!thumb.Allocate(tw, th, lm24RGB)) return {};
  // Box tx covers source columns xs[tx] up to but not including xs[tx + 1], so one extra entry
  // closes the last box. For w = 400 and tw = 160 the edges run 0, 2, 5, 7.
  std::vector<int32_t> xs(size_t(tw) + 1);
  for (int32_t x = 0; x <= tw; ++x) xs[x] = int32_t(int64_t(x) * w / tw);
  std::vector<uint64_t> sum(size_t(tw) * 3);
  for (int32_t ty = 0; ty < th; ++ty) {
    const int32_t y0 = int32_t(int64_t(ty) * h / th), y1 = int32_t(int64_t(ty + 1) * h / th);
    std::fill(sum.begin(), sum.end(), 0);
    for (int32_t y = y0; y < y1; ++y) {
      const uint8_t* row = src.Scanline(y);
      for (int32_t tx = 0; tx < tw; ++tx)
        for (int32_t x = xs[tx]; x < xs[tx + 1]; ++x)
          for (int c = 0; c < 3; ++c) sum[size_t(tx) * 3 + c] += row[size_t(x) * 3 + c];
    }
    uint8_t* out = thumb.Scanline(ty);
    for (int32_t tx = 0; tx < tw; ++tx) {
      // Boxes differ in size, so each has its own pixel count; adding n / 2 rounds to nearest.
      const uint64_t n = uint64_t(y1 - y0) * uint64_t(xs[tx + 1] - xs[tx]);
      for (int c = 0; c < 3; ++c)
        out[size_t(tx) * 3 + c] = n ? uint8_t((sum[size_t(tx) * 3 + c] + n / 2) / n) : 0;
    }
  }
  TIOParams p(TIOParams::NoInit{});
  p.JPEG_Quality = kThumbnailQuality;
  p.DpiX = p.DpiY = 72;
  TLMMemoryStream stream;
  bool aborting = false;
  TLMProgressRec progress(&aborting, nullptr);
  try {
    if (!LMWriteJPEG(stream, thumb, p, progress) || !stream.Ok()) return {};
  } catch (const std::exception&) {
    return {};
  }
  return stream.TakeData();
}

void LMSetExifFromBlock(TIOParams& params, const uint8_t* data, size_t size) {
  if (data) LMReadExifInto(data, size, params);
}

std::vector<uint8_t> LMExifForWrite(const TIOParams& params, int32_t width, int32_t height,
                                    std::function<std::vector<uint8_t>()> thumbnail) {
  // EXIF is only carried over, never made up: without a stored block none is written.
  if (params.EXIF_Raw.empty()) return {};
  TLMExifPicture pic;
  pic.Width = width;
  pic.Height = height;
  pic.Orientation = params.EXIF_Orientation;
  // The size held in params goes along beside the size being written, which may differ.
  pic.ReadWidth = params.Width;
  pic.ReadHeight = params.Height;
  pic.Thumbnail = std::move(thumbnail);
  return LMExifFollowPicture(params.EXIF_Raw, pic);
}

std::vector<uint8_t> LMExifForWrite(const TIOParams& params, TLMBitmap& picture, bool thumbnail) {
  std::function<std::vector<uint8_t>()> make;
  // Captures the picture by reference and encodes nothing until called, so the picture must
  // outlive the function.
  if (thumbnail) make = [&picture] { return LMExifThumbnail(picture); };
  return LMExifForWrite(params, picture.Width(), picture.Height(), std::move(make));
}

// The result points into params and is valid only as long as that profile stays unchanged.
const std::vector<uint8_t>* LMProfileForWrite(const TIOParams& params) {
  const TIOICCProfile& p = params.InputICCProfile;
  if (!p.IsValid() || p.Applied) return nullptr;
  // Every writer here writes RGB or grey samples: a CMYK (or Lab, ...)
  // profile, as a CMYK JPEG read into RGB keeps, would describe colours the
  // file does not hold.
  const char* space = reinterpret_cast<const char*>(p.Raw.data()) + 16;
  if (std::memcmp(space, "RGB ", 4) != 0 && std::memcmp(space, "GRAY", 4) != 0) return nullptr;
  return &p.Raw;
}

// Stops at the first malformed or truncated record, keeps those before it, and replaces the whole
// list.
void LMParseIPTCRecords(const uint8_t* d, size_t size, TLMIPTCList& iptc) {
  std::vector<TLMIPTCRecord> records;
  size_t r = 0;
  const size_t end = size;
  while (r + 5 <= end && d[r] == 0x1C) {
    TLMIPTCRecord rec;
    rec.Record = d[r + 1];
    rec.DataSet = d[r + 2];
    size_t len = (size_t(d[r + 3]) << 8) | d[r + 4];
    r += 5;
    if (len & 0x8000) {  // extended: the length follows in len & 0x7FFF bytes
      const size_t n = len & 0x7FFF;
      // At most four length bytes are taken, so len stays within 32 bits.
      if (n == 0 || n > 4 || r + n > end) break;
      len = 0;
      for (size_t k = 0; k < n; ++k) len = (len << 8) | d[r + k];
      r += n;
    }
    // Compared with the bytes left, since r + len could overflow where size_t is 32 bits.
    if (len > end - r) break;
    rec.Data.assign(d + r, d + r + len);
    r += len;
    records.push_back(std::move(rec));
  }
  iptc.Records = std::move(records);
  iptc.UserChanged = false;
}

std::vector<uint8_t> LMEncodeIPTCRecords(const TLMIPTCList& iptc) {
  std::vector<uint8_t> records;
  for (const TLMIPTCRecord& r : iptc.Records) {
    // Longer data is cut to 32767 bytes, because the top bit of the length marks the extended
    // form.
    const size_t n = std::min<size_t>(r.Data.size(), 32767);
    records.insert(records.end(), {0x1C, r.Record, r.DataSet, uint8_t(n >> 8), uint8_t(n & 0xFF)});
    records.insert(records.end(), r.Data.begin(), r.Data.begin() + n);
  }
  return records;
}

std::string LMPictureComment(const TIOParams& params) {
  const TLMMarkerList& list = params.JPEG_MarkerList;
  const int32_t com = list.IndexOf(0xFE);
  // A JPEG comment wins even when empty; then come the PNG text and the first GIF comment.
  if (com >= 0) {
    const std::vector<uint8_t>& d = list.MarkerData(com);
    std::string text(d.begin(), d.end());
    return text.substr(0, text.find('\0'));
  }
  const size_t n = std::min(params.PNG_TextKeys.size(), params.PNG_TextValues.size());
  for (size_t i = 0; i < n; ++i)
    if (params.PNG_TextKeys[i] == "Comment") return params.PNG_TextValues[i];
  return params.GIF_Comments.empty() ? std::string() : params.GIF_Comments.front();
}

namespace {

// Sets every numeric value of the property (name="N", name='N' or
// <name>N</name>) to value.
void SetXmpNumber(std::string& xmp, const std::string& name, int32_t value) {
  const std::string v = std::to_string(value);
  auto digitsAt = [&](size_t from, size_t& end) {
    end = from;
    while (end < xmp.size() && xmp[end] >= '0' && xmp[end] <= '9') ++end;
    return end > from;
  };
  for (size_t at = xmp.find(name); at != std::string::npos; at = xmp.find(name, at + 1)) {
    size_t from = at + name.size(), end = 0;
    const bool attribute = from + 1 < xmp.size() && xmp[from] == '=' &&
                           (xmp[from + 1] == '"' || xmp[from + 1] == '\'');
    const bool element = at > 0 && xmp[at - 1] == '<' && from < xmp.size() && xmp[from] == '>';
    if (!attribute && !element) continue;
    from += attribute ? 2 : 1;
    const char close = attribute ? xmp[from - 1] : '<';
    // Only a plain run of digits up to the closing mark is replaced; "-5" or "1.5" stays as it is.
    if (digitsAt(from, end) && end < xmp.size() && xmp[end] == close)
      xmp.replace(from, end - from, v);
  }
}

}  // namespace

std::string LMXmpForWrite(const TIOParams& params, const TLMBitmap& picture) {
  return LMXmpForWrite(params, picture.Width(), picture.Height());
}

std::string LMXmpForWrite(const TIOParams& params, int32_t width, int32_t height) {
  std::string xmp = params.XMP_Info;
  if (xmp.empty()) return xmp;
  // An orientation outside 1 to 8 is written as 1.
  const int32_t o =
      params.EXIF_Orientation >= 1 && params.EXIF_Orientation <= 8 ? params.EXIF_Orientation : 1;
  // Properties the packet lacks are not added.
  SetXmpNumber(xmp, "tiff:Orientation", o);
  SetXmpNumber(xmp, "exif:PixelXDimension", width);
  SetXmpNumber(xmp, "exif:PixelYDimension", height);
  SetXmpNumber(xmp, "tiff:ImageWidth", width);
  SetXmpNumber(xmp, "tiff:ImageLength", height);
  return xmp;
}
