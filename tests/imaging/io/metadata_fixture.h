// A picture's metadata as the metadata tests write it: a wide-gamut ICC
// profile made with Little CMS, a camera's EXIF block (make, model, dates,
// GPS, orientation, a thumbnail) and an XMP packet, with the parameters a
// reader would leave for a picture carrying them.
#pragma once

#include <lcms2.h>

#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/metadata.h"

namespace metadata_fixture {

using Bytes = std::vector<uint8_t>;

inline constexpr int kW = 64, kH = 48;
inline const char kXmp[] =
    "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>"
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
    "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" xmp:CreatorTool=\"Quillon round trip "
    "\xC3\xA9t\xC3\xA9\"/></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

// A Display P3 profile (P3 primaries, D65, gamma 2.2) with a description.
inline Bytes WideGamutProfile() {
  const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE p3 = {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE h = cmsCreateRGBProfile(&d65, &p3, curves);
  cmsFreeToneCurve(g);
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(mlu, "en", "US", "Quillon Test P3");
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  Bytes icc(n);
  cmsSaveProfileToMem(h, icc.data(), &n);
  cmsCloseProfile(h);
  return icc;
}

inline void Paint(TLMBitmap& b, int w, int h) {
  b.Allocate(w, h, lm24RGB, -1, 255);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      uint8_t* p = b.Scanline(y) + 3 * x;
      p[0] = uint8_t(x * 255 / w), p[1] = uint8_t(y * 255 / h), p[2] = uint8_t(200 - x);
    }
}

// A camera's block: big-endian (so the other byte order is exercised), with
// a thumbnail of a plain grey picture (not the one written).
inline Bytes CameraExif(int orientation, int w, int h) {
  const bool le = false;
  TLMExifDir ifd0, exif, gps, ifd1;
  ifd0.Tags = {LMExifAscii(0x010F, "QuillonCam"),
               LMExifAscii(0x0110, "QC-1 Mark II"),
               LMExifAscii(0x0132, "2024:05:06 07:08:09"),
               LMExifShort(le, 0x0112, uint16_t(orientation)),
               LMExifRationals(le, 0x011A, {{72, 1}}),
               LMExifRationals(le, 0x011B, {{72, 1}}),
               LMExifShort(le, 0x0128, 2)};
  exif.Tags = {LMExifAscii(0x9003, "2024:05:06 07:08:09"), LMExifLong(le, 0xA002, uint32_t(w)),
               LMExifLong(le, 0xA003, uint32_t(h))};
  gps.Tags = {TLMExifTag{0x0000, 1, 4, {2, 3, 0, 0}}, LMExifAscii(0x0001, "N"),
              LMExifRationals(le, 0x0002, {{48, 1}, {51, 1}, {3000, 100}}),
              LMExifAscii(0x0003, "W"), LMExifRationals(le, 0x0004, {{2, 1}, {17, 1}, {40, 1}})};
  exif.Tag = 0x8769;
  gps.Tag = 0x8825;
  ifd0.Subs = {exif, gps};
  TLMBitmap grey;
  grey.Allocate(16, 12, lm24RGB, -1, 128);
  ifd1.Thumbnail = LMExifThumbnail(grey);
  return LMBuildExif(le, ifd0, &ifd1);
}

inline constexpr double kLatitude = 48 + 51 / 60.0 + 30 / 3600.0;
inline constexpr double kLongitude = -(2 + 17 / 60.0 + 40 / 3600.0);

// The parameters a reader leaves for a picture carrying everything.
inline TIOParams Loaded(const Bytes& exif) {
  TIOParams p;
  p.Width = kW, p.Height = kH;  // the picture as read
  const Bytes icc = WideGamutProfile();
  p.InputICCProfile.LoadFromBuffer(icc.data(), int64_t(icc.size()));
  LMSetExifFromBlock(p, exif.data(), exif.size());
  p.XMP_Info = kXmp;
  p.IPTC_Info.Records = {TLMIPTCRecord{2, 5, {'T', 'i', 't', 'l', 'e'}},
                         TLMIPTCRecord{2, 80, {'Q', 'u', 'i', 'l', 'l', 'o', 'n'}}};
  return p;
}

}  // namespace metadata_fixture
