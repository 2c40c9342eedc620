// Camera-like JPEG files written by the tests: a patterned picture at a
// chosen chroma sampling with the segments cameras write (EXIF in either
// byte order with maker note, GPS directory and thumbnail, XMP, IPTC, a
// comment, an ICC profile), and damaged copies of good files.
#pragma once

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <lcms2.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

struct TCameraJpeg {
  const char* name;
  int width, height;
  int h, v;           // luma sampling factors; chroma is 1 x 1
  bool littleEndian;  // EXIF byte order
  int orientation;    // 0: no tag
  int dpi;            // 0: no resolution tags
  bool makerNote, gps, thumbnail, xmp, iptc, comment, icc;
  bool brokenExif;  // the first directory's offset points past the block
};

// Sizes at and off the MCU grid, every sampling cameras use, both byte
// orders and every orientation.
inline const std::vector<TCameraJpeg>& CameraJpegCases() {
  static const std::vector<TCameraJpeg> cases = {
      {"422-le", 97, 61, 2, 1, true, 1, 180, true, false, true, false, false, true, false, false},
      {"420-be", 120, 80, 2, 2, false, 6, 300, true, true, true, false, false, false, true, false},
      {"440-le", 64, 90, 1, 2, true, 8, 72, true, false, false, false, true, false, false, false},
      {"444-be", 50, 50, 1, 1, false, 3, 350, true, false, false, true, false, false, false, false},
      {"411-le", 130, 33, 4, 1, true, 5, 72, false, false, true, false, false, true, false, false},
      {"420-le-gps", 33, 17, 2, 2, true, 2, 0, false, true, false, false, false, false, false,
       false},
      {"422-be-all", 161, 121, 2, 1, false, 4, 240, true, true, true, true, true, true, true,
       false},
      {"420-le-7", 16, 16, 2, 2, true, 7, 96, true, false, false, false, false, false, false,
       false},
      {"444-le-none", 9, 7, 1, 1, true, 0, 0, false, false, false, false, false, false, false,
       false},
      {"420-broken", 40, 30, 2, 2, true, 1, 72, true, false, false, false, false, true, false,
       true},
  };
  return cases;
}

namespace camera_jpeg_detail {

using Bytes = std::vector<uint8_t>;

// A TIFF structure assembled directory by directory in one byte order.
class TiffBuilder {
 public:
  explicit TiffBuilder(bool le) : le_(le) {
    b_ = le ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    Long(b_, 8);
  }
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    Bytes value;  // in the file's byte order
  };
  Bytes Short(uint16_t v) const {
    Bytes o;
    Put16(o, v);
    return o;
  }
  Bytes Long(uint32_t v) const {
    Bytes o;
    Long(o, v);
    return o;
  }
  Bytes Rational(uint32_t n, uint32_t d) const {
    Bytes o;
    Long(o, n);
    Long(o, d);
    return o;
  }
  static Entry Ascii(uint16_t tag, const std::string& s) {
    Bytes v(s.begin(), s.end());
    v.push_back(0);
    return {tag, 2, uint32_t(v.size()), v};
  }
  // Appends a directory (entries sorted by tag) with its out-of-line values
  // after it; returns its offset. valueAt receives each entry's value field
  // offset, to patch pointers to directories written later.
  uint32_t Directory(const std::vector<Entry>& entries, std::vector<size_t>* valueAt = nullptr) {
    if (b_.size() % 2) b_.push_back(0);
    const uint32_t at = uint32_t(b_.size());
    Put16(b_, uint16_t(entries.size()));
    size_t data = b_.size() + 12 * entries.size() + 4;
    Bytes extra;
    for (const Entry& e : entries) {
      Put16(b_, e.tag);
      Put16(b_, e.type);
      Long(b_, e.count);
      if (valueAt) valueAt->push_back(b_.size());
      if (e.value.size() <= 4) {
        Bytes v = e.value;
        v.resize(4, 0);
        b_.insert(b_.end(), v.begin(), v.end());
      } else {
        Long(b_, uint32_t(data + extra.size()));
        extra.insert(extra.end(), e.value.begin(), e.value.end());
        if (extra.size() % 2) extra.push_back(0);
      }
    }
    next_ = b_.size();
    Long(b_, 0);
    b_.insert(b_.end(), extra.begin(), extra.end());
    return at;
  }
  void Patch(size_t at, uint32_t v) {
    Bytes o;
    Long(o, v);
    std::copy(o.begin(), o.end(), b_.begin() + std::ptrdiff_t(at));
  }
  size_t NextField() const { return next_; }  // of the last directory
  Bytes& bytes() { return b_; }

 private:
  void Put16(Bytes& o, uint16_t v) const {
    if (le_)
      o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
      o.insert(o.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void Long(Bytes& o, uint32_t v) const {
    if (le_)
      o.insert(o.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else
      o.insert(o.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  bool le_;
  Bytes b_;
  size_t next_ = 0;
};

inline constexpr uint8_t kExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

struct Segment {
  int marker;
  Bytes data;
};

// Encodes a patterned RGB picture; libjpeg's own error handling (exit) is
// enough for the test's own good input.
inline Bytes Encode(int w, int h, int hs, int vs, bool jfif, const std::vector<Segment>& segments,
                    const Bytes* icc) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = JDIMENSION(w);
  c.image_height = JDIMENSION(h);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  c.write_JFIF_header = jfif ? TRUE : FALSE;
  c.comp_info[0].h_samp_factor = hs;
  c.comp_info[0].v_samp_factor = vs;
  for (int k = 1; k < 3; ++k) c.comp_info[k].h_samp_factor = c.comp_info[k].v_samp_factor = 1;
  jpeg_start_compress(&c, TRUE);
  for (const Segment& s : segments)
    jpeg_write_marker(&c, s.marker, s.data.data(), unsigned(s.data.size()));
  if (icc) jpeg_write_icc_profile(&c, icc->data(), unsigned(icc->size()));
  std::vector<JSAMPLE> row(size_t(w) * 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      row[size_t(x) * 3] = JSAMPLE(x * 255 / (w > 1 ? w - 1 : 1));
      row[size_t(x) * 3 + 1] = JSAMPLE(y * 255 / (h > 1 ? h - 1 : 1));
      row[size_t(x) * 3 + 2] = JSAMPLE(((x / 4) ^ (y / 4)) & 1 ? 220 : 30);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  Bytes f(out, out + size);
  std::free(out);
  return f;
}

}  // namespace camera_jpeg_detail

// The APP1 payload ("Exif\0\0" and the TIFF structure) of a case.
inline std::vector<uint8_t> CameraExif(const TCameraJpeg& c) {
  using namespace camera_jpeg_detail;
  TiffBuilder t(c.littleEndian);
  using E = TiffBuilder::Entry;
  std::vector<E> ifd0 = {TiffBuilder::Ascii(0x010F, "Quillon Test Cameras"),
                         TiffBuilder::Ascii(0x0110, std::string("Model ") + c.name)};
  if (c.orientation) ifd0.push_back({0x0112, 3, 1, t.Short(uint16_t(c.orientation))});
  if (c.dpi) {
    ifd0.push_back({0x011A, 5, 1, t.Rational(uint32_t(c.dpi), 1)});
    ifd0.push_back({0x011B, 5, 1, t.Rational(uint32_t(c.dpi) * 10, 10)});
    ifd0.push_back({0x0128, 3, 1, t.Short(2)});
  }
  ifd0.push_back({0x8769, 4, 1, t.Long(0)});
  if (c.gps) ifd0.push_back({0x8825, 4, 1, t.Long(0)});
  std::vector<size_t> at;
  t.Directory(ifd0, &at);
  const size_t next0 = t.NextField();

  std::vector<E> exif = {TiffBuilder::Ascii(0x9003, "2026:12:21 10:00:00"),
                         {0xA002, 4, 1, t.Long(uint32_t(c.width))},
                         {0xA003, 4, 1, t.Long(uint32_t(c.height))}};
  if (c.makerNote) {
    Bytes note(300);
    for (size_t i = 0; i < note.size(); ++i) note[i] = uint8_t(i * 7 + 3);
    exif.insert(exif.begin() + 1, {0x927C, 7, uint32_t(note.size()), note});
  }
  const size_t exifPointer = at[ifd0.size() - (c.gps ? 2 : 1)];
  t.Patch(exifPointer, t.Directory(exif));
  if (c.gps) {
    const std::vector<E> gps = {{0x0000, 1, 4, {2, 3, 0, 0}}, TiffBuilder::Ascii(0x0001, "N")};
    t.Patch(at.back(), t.Directory(gps));
  }
  if (c.thumbnail) {
    const Bytes thumb = Encode(16, 12, 2, 2, true, {}, nullptr);
    std::vector<size_t> tat;
    const uint32_t ifd1 = t.Directory(
        {{0x0103, 3, 1, t.Short(6)}, {0x0201, 4, 1, t.Long(0)}, {0x0202, 4, 1, t.Long(0)}}, &tat);
    t.Patch(next0, ifd1);
    t.Patch(tat[1], uint32_t(t.bytes().size()));
    t.Patch(tat[2], uint32_t(thumb.size()));
    t.bytes().insert(t.bytes().end(), thumb.begin(), thumb.end());
  }
  if (c.brokenExif) t.Patch(4, 0xFFFFFF00u);
  Bytes app1(sizeof kExifHeader + t.bytes().size());
  std::copy(std::begin(kExifHeader), std::end(kExifHeader), app1.begin());
  std::copy(t.bytes().begin(), t.bytes().end(), app1.begin() + sizeof kExifHeader);
  return app1;
}

inline std::vector<uint8_t> WriteCameraJpeg(const TCameraJpeg& c) {
  using namespace camera_jpeg_detail;
  std::vector<Segment> segments;
  if (c.orientation || c.dpi || c.makerNote || c.gps || c.thumbnail || c.brokenExif)
    segments.push_back({JPEG_APP0 + 1, CameraExif(c)});
  if (c.xmp) {
    const std::string x = std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
                          "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
                          "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"/>"
                          "</x:xmpmeta>";
    segments.push_back({JPEG_APP0 + 1, Bytes(x.begin(), x.end())});
  }
  if (c.iptc) {
    // Photoshop resource 0x0404 (IPTC) holding a caption record.
    std::string p = std::string("Photoshop 3.0") + '\0' + "8BIM" + '\x04' + '\x04' + '\0' + '\0';
    const std::string rec = std::string("\x1c\x02\x78\x00\x07", 5) + "Caption";
    p += std::string("\0\0\0", 3) + char(rec.size()) + rec;
    if (rec.size() % 2) p += '\0';
    segments.push_back({JPEG_APP0 + 13, Bytes(p.begin(), p.end())});
  }
  if (c.comment) {
    const std::string s = std::string("Written by the tests: ") + c.name;
    segments.push_back({JPEG_COM, Bytes(s.begin(), s.end())});
  }
  Bytes icc;
  if (c.icc) {
    cmsHPROFILE p = cmsCreate_sRGBProfile();
    cmsUInt32Number n = 0;
    cmsSaveProfileToMem(p, nullptr, &n);
    icc.resize(n);
    cmsSaveProfileToMem(p, icc.data(), &n);
    cmsCloseProfile(p);
  }
  return Encode(c.width, c.height, c.h, c.v, false, segments, c.icc ? &icc : nullptr);
}

// Damaged copies of a good file: cut short at several lengths, and bytes of
// the data overwritten along a fixed pseudo-random walk. Names say which.
inline std::vector<std::pair<std::string, std::vector<uint8_t>>> DamagedCopies(
    const std::vector<uint8_t>& good, uint32_t seed) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> out;
  for (int k : {1, 4, 8, 12, 15})
    out.emplace_back(
        "cut at " + std::to_string(k) + "/16",
        std::vector<uint8_t>(good.begin(), good.begin() + std::ptrdiff_t(good.size() * k / 16)));
  for (int k = 0; k < 3; ++k) {
    std::vector<uint8_t> f = good;
    for (int j = 0; j < 4; ++j) {
      seed = seed * 1103515245u + 12345u;
      f[f.size() / 8 + (seed >> 8) % (f.size() - f.size() / 8)] = uint8_t(seed >> 24);
    }
    out.emplace_back("noise " + std::to_string(k), f);
  }
  return out;
}
