// TIFF metadata beyond the picture: the colour profile (tag 34675), XMP
// (700), IPTC (33723), and the EXIF and GPS directories. Reading rebuilds an
// EXIF block from the page's camera tags and those directories; writing puts
// the block's directories into the file right after the header, where their
// offsets stay what they are in the block, and points the page at them.
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/tiff/tiff_private.h"
#include "imaging/io/metadata.h"

namespace {

// IPTC records larger than this are not metadata this layer wants.
constexpr uint32_t kMaxIptc = 16u << 20;

// Page tags an EXIF block carries (the picture's own layout stays out; the
// orientation too, as the reader hands the pixels out upright).
const std::vector<uint16_t> kCameraTags = {0x010E, 0x010F, 0x0110, 0x011A, 0x011B,
                                           0x0128, 0x0131, 0x0132, 0x013B, 0x8298};

// IPTC's tag is a list of LONGs in libtiff, which it turns to the machine's
// byte order; the records are bytes, so a swapped file needs them turned back.
bool IptcIsLong(TIFF* tif) {
  const TIFFField* f = TIFFFieldWithTag(tif, TIFFTAG_RICHTIFFIPTC);
  return f && TIFFFieldDataType(f) == TIFF_LONG;
}
void SwapLongs(std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 4 <= b.size(); i += 4) {
    std::swap(b[i], b[i + 3]);
    std::swap(b[i + 1], b[i + 2]);
  }
}

}  // namespace

void LMTiffReadMetadata(TIFF* tif, TLMInStream& s, int64_t base, TIOParams& params) {
  uint32_t n = 0;
  void* data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_XMLPACKET, &n, &data) && data && n > 0)
    params.XMP_Info.assign(static_cast<const char*>(data), n);
  n = 0;
  data = nullptr;
  if (TIFFGetField(tif, TIFFTAG_RICHTIFFIPTC, &n, &data) && data && n > 0) {
    const bool longs = IptcIsLong(tif);
    if (n <= (longs ? kMaxIptc / 4 : kMaxIptc)) {
      std::vector<uint8_t> bytes(static_cast<const uint8_t*>(data),
                                 static_cast<const uint8_t*>(data) + (longs ? n * size_t(4) : n));
      if (longs && TIFFIsByteSwapped(tif)) SwapLongs(bytes);
      LMParseIPTCRecords(bytes.data(), bytes.size(), params.IPTC_Info);
    }
  }
  if (TIFFIsBigTIFF(tif)) return;
  const int64_t pos = s.Position(), size = s.Size() - base;
  const auto read = [&](uint64_t off, void* buf, size_t len) {
    return off <= uint64_t(size) && len <= uint64_t(size) - off && s.Seek(base + int64_t(off)) &&
           s.ReadExact(buf, int64_t(len));
  };
  const bool le = !TIFFIsBigEndian(tif);
  TLMExifDir ifd0 = LMExifCopyDir(read, le, TIFFCurrentDirOffset(tif), kCameraTags);
  s.Seek(pos);
  std::erase_if(ifd0.Subs,
                [](const TLMExifDir& sub) { return sub.Tag != 0x8769 && sub.Tag != 0x8825; });
  const bool camera = std::any_of(ifd0.Tags.begin(), ifd0.Tags.end(), [](const TLMExifTag& t) {
    return t.Tag == 0x010F || t.Tag == 0x0110 || t.Tag == 0x0132;
  });
  if (ifd0.Subs.empty() && !camera) return;
  const std::vector<uint8_t> block = LMBuildExif(le, ifd0);
  LMSetExifFromBlock(params, block.data(), block.size());
}

bool LMTiffWriteMetadata(TIFF* tif, TLMOutStream& s, int64_t base, const TIOParams& params,
                         int32_t width, int32_t height) {
  if (const std::vector<uint8_t>* icc = LMProfileForWrite(params))
    TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t(icc->size()), icc->data());
  const std::string xmp = LMXmpForWrite(params, width, height);
  if (!xmp.empty()) TIFFSetField(tif, TIFFTAG_XMLPACKET, uint32_t(xmp.size()), xmp.data());
  std::vector<uint8_t> iptc = LMEncodeIPTCRecords(params.IPTC_Info);
  if (!iptc.empty()) {
    const bool longs = IptcIsLong(tif);
    if (longs) {
      iptc.resize((iptc.size() + 3) / 4 * 4, 0);
      if (TIFFIsByteSwapped(tif)) SwapLongs(iptc);
    }
    TIFFSetField(tif, TIFFTAG_RICHTIFFIPTC, uint32_t(longs ? iptc.size() / 4 : iptc.size()),
                 iptc.data());
  }
  // A comment read from another format describes the picture.
  const std::string comment = LMPictureComment(params);
  const bool described = !params.TIFF_ImageDescription.empty() || !comment.empty();
  if (params.TIFF_ImageDescription.empty() && !comment.empty())
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, comment.c_str());
  std::vector<uint8_t> exif = LMExifForWrite(params, width, height, {});
  TLMExifSummary sum;
  if (exif.empty() || !LMExifToByteOrder(exif, !TIFFIsBigEndian(tif)) ||
      !LMExifSummarize(exif.data(), exif.size(), sum))
    return true;
  const std::pair<uint32_t, const std::string*> texts[] = {
      {TIFFTAG_MAKE, &sum.Make},         {TIFFTAG_MODEL, &sum.Model},
      {TIFFTAG_SOFTWARE, &sum.Software}, {TIFFTAG_DATETIME, &sum.DateTime},
      {TIFFTAG_ARTIST, &sum.Artist},     {TIFFTAG_COPYRIGHT, &sum.Copyright}};
  for (const auto& [tag, text] : texts)
    if (!text->empty()) TIFFSetField(tif, tag, text->c_str());
  if (!described && !sum.ImageDescription.empty())
    TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, sum.ImageDescription.c_str());
  if (sum.ExifIfdOffset == 0 && sum.GpsIfdOffset == 0) return true;
  // The block's bytes after its header go where they stand in the block;
  // libtiff writes everything else after them.
  if (s.Size() - base != 8 || exif.size() <= 8 || !s.Seek(base + 8) ||
      !s.Write(exif.data() + 8, int64_t(exif.size() - 8)))
    return s.Ok();
  if (sum.ExifIfdOffset >= 8) TIFFSetField(tif, TIFFTAG_EXIFIFD, uint64_t(sum.ExifIfdOffset));
  if (sum.GpsIfdOffset >= 8) TIFFSetField(tif, TIFFTAG_GPSIFD, uint64_t(sum.GpsIfdOffset));
  return true;
}
