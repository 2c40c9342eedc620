// JPEG codec: start-of-image search, resolution from JFIF and EXIF, kept
// markers and their write-back, colour spaces, profiles, scaling, damaged
// data and cancellation, on files the tests encode with libjpeg.
#include <gtest/gtest.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_color.h"
#include "imaging/io/formats/jpeg/jpeg_markers.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Encodes small JPEG files with libjpeg from a JpegSpec, passes them through LMReadJPEG and
// LMWriteJPEG, and checks the outcome against libjpeg's own view of the same bytes. Io keeps the
// bitmap and the parameters between Read and Write, so a Write after a Read shows what a load and
// a save preserve. Segments and Header take the saved bytes apart, while ReferencePixels gives the
// exact samples to expect. The JpegTest fixture switches the CMYK profile off in the global
// settings and restores them afterwards. Other tests call the colour, marker and orientation
// helpers directly or go through the file layer.
struct Segment {
  int code;
  // The payload alone, without the two length bytes: jpeg_write_marker adds them and Segments
  // strips them.
  Bytes data;
};

struct JpegSpec {
  int width = 16, height = 8;
  J_COLOR_SPACE in = JCS_RGB;  // JCS_RGB, JCS_GRAYSCALE or JCS_CMYK
  // The colour space stored in the file, whereas the one above is that of the samples handed to
  // libjpeg.
  J_COLOR_SPACE jpeg = JCS_YCbCr;
  bool jfif = true;
  // As in the JFIF header: unit 0 gives an aspect ratio, 1 dots per inch and 2 dots per
  // centimetre.
  int unit = 1, xd = 72, yd = 72;
  int quality = 90;
  std::vector<Segment> markers;
  // Pixel (x, y) as r, g, b (grey: r; CMYK: r, g, b, and k = 255).
  std::function<void(int, int, uint8_t*)> pixel = [](int x, int y, uint8_t* p) {
    // Over the default 16 x 8 size red reaches 240 and green 224. Larger pictures wrap around at
    // 256, so red is 0 again at x = 16.
    p[0] = uint8_t(x * 16);
    p[1] = uint8_t(y * 32);
    p[2] = uint8_t(255 - x * 8);
  };
};

Bytes Encode(const JpegSpec& s) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  // The standard error handler ends the process on a fatal error, so a spec must be one libjpeg
  // can encode.
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  // Starting from null and 0 makes jpeg_mem_dest allocate the buffer itself, and the caller then
  // has to free it.
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = s.width;
  c.image_height = s.height;
  c.in_color_space = s.in;
  c.input_components = s.in == JCS_GRAYSCALE ? 1 : (s.in == JCS_CMYK ? 4 : 3);
  jpeg_set_defaults(&c);
  // Has to follow jpeg_set_defaults, which picks a file colour space from the input one and would
  // overwrite this choice.
  jpeg_set_colorspace(&c, s.jpeg);
  jpeg_set_quality(&c, s.quality, TRUE);
  // Set after the colour space, because jpeg_set_colorspace decides on the JFIF header too. The
  // densities likewise have to come after the defaults.
  c.write_JFIF_header = s.jfif ? TRUE : FALSE;
  c.density_unit = s.unit;
  c.X_density = s.xd;
  c.Y_density = s.yd;
  jpeg_start_compress(&c, TRUE);
  // Extra segments are accepted only between jpeg_start_compress and the first scanline; they land
  // after the JFIF header, in the order given.
  for (const Segment& m : s.markers)
    jpeg_write_marker(&c, m.code, m.data.data(), static_cast<unsigned>(m.data.size()));
  std::vector<uint8_t> row(size_t(s.width) * c.input_components);
  for (int y = 0; y < s.height; ++y) {
    for (int x = 0; x < s.width; ++x) {
      // The fourth sample starts at 255, so a CMYK pixel function that sets three values gets no
      // black ink.
      uint8_t p[4] = {0, 0, 0, 255};
      s.pixel(x, y, p);
      for (int k = 0; k < c.input_components; ++k) row[size_t(x) * c.input_components + k] = p[k];
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  // out and size are final only once jpeg_finish_compress has flushed the data, and the copy has
  // to be made before the buffer is freed.
  Bytes b(out, out + size);
  free(out);
  return b;
}

// Marker segments from SOI to the first SOS.
std::vector<Segment> Segments(const Bytes& f) {
  std::vector<Segment> v;
  // The start-of-image marker takes two bytes and has no length.
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF) {
    const int code = f[p + 1];
    // The length is big-endian and counts its own two bytes: a JFIF header says 16, holds 14 bytes
    // of data, and the next marker lies 18 bytes further on.
    const size_t len = (size_t(f[p + 2]) << 8) | f[p + 3];
    // A segment that runs past the end of the file is dropped, and the walk ends there.
    if (p + 2 + len > f.size()) break;
    v.push_back({code, Bytes(f.begin() + p + 4, f.begin() + p + 2 + len)});
    // Entropy-coded data follow the start of scan and have no length to step over.
    if (code == 0xDA) break;
    p += 2 + len;
  }
  return v;
}

int CountCode(const std::vector<Segment>& v, int code) {
  int n = 0;
  for (const auto& s : v) n += s.code == code;
  return n;
}

struct Decoded {
  int components = 0;
  J_COLOR_SPACE space = JCS_UNKNOWN;
  bool progressive = false, jfif = false, adobe = false;
  int unit = 0, xd = 0, yd = 0;
  int h0 = 0, v0 = 0, h1 = 0, v1 = 0;
  // The quantisation steps of table 0; entry 0 belongs to the DC coefficient.
  unsigned quant0[64] = {};
};

Decoded Header(const Bytes& f) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), f.size());
  // Reading the header also collects the tables up to the first scan, so nothing has to be
  // decompressed to learn them.
  jpeg_read_header(&d, TRUE);
  Decoded r;
  r.components = d.num_components;
  r.space = d.jpeg_color_space;
  r.progressive = d.progressive_mode;
  r.jfif = d.saw_JFIF_marker;
  r.adobe = d.saw_Adobe_marker;
  r.unit = d.density_unit, r.xd = d.X_density, r.yd = d.Y_density;
  r.h0 = d.comp_info[0].h_samp_factor, r.v0 = d.comp_info[0].v_samp_factor;
  // A grey file has a single component, and h1 and v1 then stay 0.
  if (d.num_components > 1)
    r.h1 = d.comp_info[1].h_samp_factor, r.v1 = d.comp_info[1].v_samp_factor;
  if (d.quant_tbl_ptrs[0])
    for (int i = 0; i < 64; ++i) r.quant0[i] = d.quant_tbl_ptrs[0]->quantval[i];
  jpeg_destroy_decompress(&d);
  return r;
}

// Reference decode by the library alone, to B,G,R (or raw components).
Bytes ReferencePixels(const Bytes& f, J_COLOR_SPACE out, int* w = nullptr, int* h = nullptr) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, f.data(), f.size());
  jpeg_read_header(&d, TRUE);
  // Has to sit between reading the header, which sets a default, and starting the decompressor,
  // which fixes the output size and component count from it.
  d.out_color_space = out;
  jpeg_start_decompress(&d);
  Bytes px(size_t(d.output_width) * d.output_height * d.output_components);
  while (d.output_scanline < d.output_height) {
    JSAMPROW r = px.data() + size_t(d.output_scanline) * d.output_width * d.output_components;
    jpeg_read_scanlines(&d, &r, 1);
  }
  if (w) *w = d.output_width;
  if (h) *h = d.output_height;
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return px;
}

// One codec session. The progress callbacks set aborting, the flag the codec was given a pointer
// to, as soon as onProgress returns false; without an onProgress nothing is cancelled.
struct Io {
  TLMBitmap bmp;
  TIOParams params;
  bool aborting = false;
  std::vector<int> reported;
  std::function<bool(int)> onProgress;

  bool Read(const Bytes& f) {
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    // Cleared so that an earlier failure on the same Io does not stop this run. The bitmap, the
    // parameters and the reported percentages are kept.
    aborting = false;
    TLMProgressRec p(&aborting, [this](int32_t per) {
      reported.push_back(per);
      if (onProgress && !onProgress(per)) aborting = true;
    });
    return LMReadJPEG(in, bmp, params, p);
  }
  Bytes Write(bool* ok = nullptr) {
    TLMMemoryStream out;
    aborting = false;
    TLMProgressRec p(&aborting, [this](int32_t per) {
      if (onProgress && !onProgress(per)) aborting = true;
    });
    bool r = LMWriteJPEG(out, bmp, params, p);
    if (ok) *ok = r;
    // The bytes are returned after a failed write too, so that a test can inspect how far it got.
    return out.Data();
  }
};

Bytes Str(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A little-endian EXIF block with the resolution and orientation tags.
Bytes ExifBlock(double xres, int unit, int orientation, const char* interop = nullptr) {
  TLMExifFields f;
  f.XResolution = xres;
  f.YResolution = xres;
  f.ResolutionUnit = unit;
  f.Orientation = orientation;
  // The interoperability fields are filled in only on request, as R03 makes the reader supply an
  // Adobe RGB profile.
  if (interop) f.InteropIndex = interop, f.InteropVersion = "0100";
  return LMEncodeExif(f);
}

TLMExifFields ExifFieldsOf180() {
  TLMExifFields f;
  f.XResolution = f.YResolution = 180;
  return f;
}

// A syntactically valid ICC profile of n bytes (header fields only).
Bytes FakeProfile(size_t n) {
  Bytes p(n);
  // The pattern repeats every 256 bytes, so chunks that are swapped or cut at the wrong place show
  // up in a comparison.
  for (size_t i = 0; i < n; ++i) p[i] = uint8_t(i * 7 + 3);
  // An ICC header starts with the big-endian profile size, 40000 being 0, 0, 0x9C, 0x40, and has
  // its signature at byte 36. So n must be at least 40.
  p[0] = uint8_t(n >> 24), p[1] = uint8_t(n >> 16), p[2] = uint8_t(n >> 8), p[3] = uint8_t(n);
  std::memcpy(&p[36], "acsp", 4);
  return p;
}

const std::string& kICCChunkHeader() {
  // The length is given because the identifier includes its closing zero byte, which a constructor
  // taking just the literal would drop.
  static const std::string h("ICC_PROFILE\0", 12);
  return h;
}

Bytes IccChunk(int k, int n, const Bytes& part) {
  Bytes d(kICCChunkHeader().begin(), kICCChunkHeader().end());
  // Chunk numbers count from 1. Number and count fill bytes 12 and 13, so the profile data start
  // at 14, the offset the tests below rely on.
  d.push_back(uint8_t(k));
  d.push_back(uint8_t(n));
  d.insert(d.end(), part.begin(), part.end());
  return d;
}

}  // namespace

class JpegTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A full copy of the global settings, so a test may change other fields as well, such as
    // EnableCMS, without affecting the next one.
    saved_ = LMIOSettings();
    LMIOSettings().UseCMYKProfile = false;  // the formulas give exact numbers
  }
  void TearDown() override { LMIOSettings() = saved_; }
  TLMIOSettings saved_;
};

TEST_F(JpegTest, StartOfImageWithinFirst150Bytes) {
  const Bytes jpeg = Encode(JpegSpec{});
  for (int pad : {0, 1, 100, 149, 150, 160}) {
    Bytes f(size_t(pad), 0x20);
    f.insert(f.end(), jpeg.begin(), jpeg.end());
    Io io;
    // A small bitmap is put in place first, to show that a refused file does not touch it.
    io.bmp.Allocate(3, 3, lm24RGB, 0);
    const bool ok = io.Read(f);
    // The start marker may begin at byte 149 at the latest; at 150 the read fails, and format
    // detection has to agree.
    EXPECT_EQ(ok, pad < 150) << pad;
    EXPECT_EQ(io.aborting, pad >= 150) << pad;
    if (pad >= 150) {
      EXPECT_EQ(io.bmp.Width(), 3);  // left as it was
      TLMMemoryInStream in(f.data(), int64_t(f.size()));
      EXPECT_NE(LMFindStreamFormat(in), ioJPEG);
    } else {
      EXPECT_EQ(io.bmp.Width(), 16);
      TLMMemoryInStream in(f.data(), int64_t(f.size()));
      EXPECT_EQ(LMFindStreamFormat(in), ioJPEG);
    }
  }
}

TEST_F(JpegTest, ResolutionFromJfifAndExif) {
  struct Case {
    int unit, xd, yd;
    Bytes exif;
    int dpi;
  } cases[] = {
      {1, 72, 72, {}, 72},
      {2, 28, 28, {}, 71},                    // trunc(71.12)
      {0, 1, 1, ExifBlock(180, 2, 1), 180},   // EXIF per inch
      {0, 1, 1, ExifBlock(72, 3, 1), 182},    // per centimetre: trunc(182.88)
      {0, 0, 0, {}, 300},                     // nothing usable
      {0, 1, 1, {}, 300},                     // aspect ratio only
      {1, 96, 96, ExifBlock(180, 2, 1), 96},  // JFIF density wins
  };
  for (const Case& c : cases) {
    JpegSpec s;
    s.unit = c.unit, s.xd = c.xd, s.yd = c.yd;
    if (!c.exif.empty()) s.markers.push_back({0xE1, c.exif});
    Io io;
    ASSERT_TRUE(io.Read(Encode(s)));
    EXPECT_EQ(io.params.DpiX, c.dpi) << c.unit << " " << c.xd;
    EXPECT_EQ(io.params.DpiY, c.dpi);
    // The EXIF resolution has a usable value in every case, including files that came without an
    // EXIF block.
    EXPECT_GT(io.params.EXIF_XResolution, 0);
  }
}

TEST_F(JpegTest, NoDensitySavesAt300Dpi) {
  JpegSpec s;
  s.unit = 0, s.xd = 0, s.yd = 0;
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  EXPECT_EQ(io.params.DpiX, 300);
  const Decoded d = Header(io.Write());
  // The assumed 300 is written out as a real density per inch, so the next load finds it in the
  // file.
  EXPECT_EQ(d.unit, 1);
  EXPECT_EQ(d.xd, 300);
  EXPECT_EQ(d.yd, 300);
}

TEST_F(JpegTest, CameraFileKeepsItsSegments) {
  const Bytes exif = ExifBlock(240, 2, 1);
  Bytes xmp(kLMXmpHeader, kLMXmpHeader + kLMXmpHeaderSize);
  const Bytes packet = Str("<x:xmpmeta>test</x:xmpmeta>");
  xmp.insert(xmp.end(), packet.begin(), packet.end());
  const Bytes profile = FakeProfile(40000);
  const Bytes part1(profile.begin(), profile.begin() + 25000),
      part2(profile.begin() + 25000, profile.end());
  const Bytes app13 =
      Str(std::string("Photoshop 3.0\0"
                      "8BIM\x04\x04\0\0\0\0\0\x05\x1c\x02\x05\0\0\0",
                      30));
  JpegSpec s;
  s.markers = {{0xE1, xmp},  // XMP before EXIF
               {0xE1, exif},
               {0xE2, IccChunk(2, 2, part2)},  // chunks out of order
               {0xE2, Str("MPF\0something")},  // another APP2
               {0xE2, IccChunk(1, 2, part1)},
               {0xE5, Str("vendor data")},
               {0xED, app13},
               {0xEE, Str(std::string("Adobe\0\x64\0\0\0\0\x01", 12))},
               {0xFE, Str("a comment")}};
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  // The chunks are joined by their numbers, not by their place in the file: part 2 came first
  // here.
  EXPECT_EQ(io.params.InputICCProfile.Raw, profile);
  EXPECT_TRUE(io.params.EXIF_HasEXIFData);
  EXPECT_EQ(io.params.XMP_Info, "<x:xmpmeta>test</x:xmpmeta>");
  EXPECT_EQ(io.bmp.ColorProfile().RawData, profile);
  // The first APP0 (JFIF) is not kept; everything else is, in file order.
  const TLMMarkerList& kept = io.params.JPEG_MarkerList;
  ASSERT_EQ(kept.Count(), 9);
  EXPECT_EQ(kept.MarkerType(0), 0xE1);
  EXPECT_EQ(kept.MarkerType(8), 0xFE);

  const Bytes saved = io.Write();
  const std::vector<Segment> seg = Segments(saved);
  ASSERT_FALSE(seg.empty());
  EXPECT_EQ(seg[0].code, 0xE0);  // the library's JFIF header comes first
  EXPECT_EQ(CountCode(seg, 0xE0), 1);
  // The Adobe segment from the source is not copied. libjpeg writes its own where the colour space
  // calls for one, and YCbCr does not.
  EXPECT_EQ(CountCode(seg, 0xEE), 0);
  EXPECT_EQ(CountCode(seg, 0xE5), 1);
  EXPECT_EQ(CountCode(seg, 0xED), 1);
  EXPECT_EQ(CountCode(seg, 0xFE), 1);
  // APP1: EXIF first and unchanged, then XMP.
  std::vector<const Segment*> app1, app2;
  for (const auto& g : seg) {
    if (g.code == 0xE1) app1.push_back(&g);
    if (g.code == 0xE2) app2.push_back(&g);
  }
  ASSERT_EQ(app1.size(), 2u);
  EXPECT_EQ(app1[0]->data, exif);
  EXPECT_TRUE(LMIsXmpApp1(app1[1]->data));
  // The profile comes back re-chunked; the other APP2 is gone.
  ASSERT_EQ(app2.size(), 2u);
  Bytes joined;
  for (int k = 0; k < 2; ++k) {
    // The 25000 + 15000 bytes of the source come back as 32000 + 8000, numbered afresh from 1.
    EXPECT_EQ(app2[k]->data[12], k + 1);
    EXPECT_EQ(app2[k]->data[13], 2);
    joined.insert(joined.end(), app2[k]->data.begin() + 14, app2[k]->data.end());
  }
  EXPECT_EQ(joined, profile);
  // Segments are in code order.
  for (size_t i = 2; i + 1 < seg.size(); ++i) {
    // Compares neighbours only when both are APPn segments. Quantisation tables (0xDB) and
    // comments (0xFE) fall outside the range.
    if (seg[i + 1].code != 0xDB && seg[i + 1].code < 0xF0 && seg[i].code < 0xF0 &&
        seg[i].code >= 0xE0 && seg[i + 1].code >= 0xE0) {
      EXPECT_LE(seg[i].code, seg[i + 1].code);
    }
  }
  // And the whole survives a second round.
  Io again;
  ASSERT_TRUE(again.Read(saved));
  EXPECT_EQ(again.params.InputICCProfile.Raw, profile);
  EXPECT_EQ(again.params.XMP_Info, io.params.XMP_Info);
}

TEST_F(JpegTest, ExifUpdatedOnSave) {
  JpegSpec s;
  // Unit 0 says nothing about resolution, which leaves the EXIF block as its only source.
  s.unit = 0, s.xd = 1, s.yd = 1;
  s.markers = {{0xE1, ExifBlock(72, 2, 6)}};
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  EXPECT_EQ(io.params.EXIF_Orientation, 6);
  io.params.EXIF_Orientation = 1;
  io.params.EXIF_XResolution = 300;
  const std::vector<Segment> seg = Segments(io.Write());
  TLMExifFields f;
  bool found = false;
  for (const auto& g : seg)
    if (g.code == 0xE1 && LMParseExif(g.data.data(), g.data.size(), f)) found = true;
  ASSERT_TRUE(found);
  EXPECT_EQ(f.Orientation, 1);
  EXPECT_EQ(f.XResolution, 300);
  // Changing one field must not disturb the others: the vertical resolution keeps the 72 of the
  // source block.
  EXPECT_EQ(f.YResolution, 72);
}

TEST_F(JpegTest, GreyLoadsAsEqualChannelsAndSavesGrey) {
  JpegSpec s;
  s.in = JCS_GRAYSCALE;
  s.jpeg = JCS_GRAYSCALE;
  // At most 15 * 10 + 7 * 7 = 199, so the ramp does not wrap around.
  s.pixel = [](int x, int y, uint8_t* p) { p[0] = uint8_t(x * 10 + y * 7); };
  const Bytes f = Encode(s);
  Io io;
  ASSERT_TRUE(io.Read(f));
  EXPECT_EQ(io.bmp.PixelFormat(), lm24RGB);
  EXPECT_EQ(io.params.JPEG_ColorSpace, ioJPEG_GRAYLEV);
  EXPECT_EQ(io.params.SamplesPerPixel, 1);
  const Bytes ref = ReferencePixels(f, JCS_GRAYSCALE);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      TRGB c = io.bmp.Pixels(x, y);
      ASSERT_EQ(c.r, ref[size_t(y) * s.width + x]);
      ASSERT_TRUE(c.r == c.g && c.g == c.b);
    }
  // The bitmap holds 24-bit pixels by now, yet the file saved from the same Io has one component
  // again.
  const Decoded d = Header(io.Write());
  EXPECT_EQ(d.components, 1);
  EXPECT_EQ(d.space, JCS_GRAYSCALE);

  Io native;
  // Has to be set before the read: it makes the codec keep the file's own layout instead of
  // expanding to 24 bits.
  native.params.NativePixelFormat = true;
  ASSERT_TRUE(native.Read(f));
  EXPECT_EQ(native.bmp.PixelFormat(), lm8g);
  EXPECT_EQ(native.bmp.Pixels_lm8(3, 2), ref[2 * s.width + 3]);
}

TEST_F(JpegTest, RgbFileKeepsChannelOrderAndSavesRgb) {
  JpegSpec s;
  s.jpeg = JCS_RGB;
  s.jfif = false;  // a JFIF header would declare YCbCr
  s.quality = 100;
  // The colours meet at x = 8, on the border between two 8 x 8 blocks, so each block is flat and
  // the limits below are easily met.
  s.pixel = [](int x, int, uint8_t* p) {
    p[0] = x < 8 ? 250 : 0;  // red on the left, blue on the right
    p[1] = 0;
    p[2] = x < 8 ? 0 : 250;
  };
  const Bytes f = Encode(s);
  Io io;
  ASSERT_TRUE(io.Read(f));
  EXPECT_EQ(io.params.JPEG_ColorSpace, ioJPEG_RGB);
  TRGB left = io.bmp.Pixels(1, 1), right = io.bmp.Pixels(14, 1);
  EXPECT_GT(left.r, 200);
  EXPECT_LT(left.b, 40);
  EXPECT_GT(right.b, 200);
  EXPECT_LT(right.r, 40);
  const Decoded d = Header(io.Write());
  EXPECT_EQ(d.space, JCS_RGB);
  EXPECT_EQ(d.components, 3);
}

TEST_F(JpegTest, CmykLoadsByFormulaAndSavesCmykWithJfif) {
  JpegSpec s;
  s.in = JCS_CMYK;
  s.jpeg = JCS_CMYK;
  s.jfif = false;
  s.quality = 100;
  s.pixel = [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(200 + x), p[1] = uint8_t(100 + y * 10), p[2] = 30, p[3] = 128;
  };
  const Bytes f = Encode(s);
  Io io;
  ASSERT_TRUE(io.Read(f));
  EXPECT_EQ(io.bmp.PixelFormat(), lm24RGB);
  EXPECT_EQ(io.params.JPEG_ColorSpace, ioJPEG_CMYK);
  EXPECT_EQ(io.params.SamplesPerPixel, 4);
  const Bytes ref = ReferencePixels(f, JCS_CMYK);
  for (int y = 0; y < s.height; ++y)
    for (int x = 0; x < s.width; ++x) {
      const uint8_t* k = &ref[(size_t(y) * s.width + x) * 4];
      TRGB c = io.bmp.Pixels(x, y);
      // The buffer's CMYK formula, rounded (the one CMYK TIFFs get).
      ASSERT_EQ(c.r, (k[3] * k[0] + 127) / 255);
      ASSERT_EQ(c.g, (k[3] * k[1] + 127) / 255);
      ASSERT_EQ(c.b, (k[3] * k[2] + 127) / 255);
    }
  const Decoded d = Header(io.Write());
  EXPECT_EQ(d.components, 4);
  EXPECT_EQ(d.space, JCS_CMYK);
  // The source had no JFIF header, but the saved CMYK file has one to carry the density.
  EXPECT_TRUE(d.jfif);

  Io native;
  native.params.NativePixelFormat = true;
  ASSERT_TRUE(native.Read(f));
  EXPECT_EQ(native.bmp.PixelFormat(), lmCMYK);
}

#ifdef QUILLON_HAVE_TIFF
TEST_F(JpegTest, CmykJpegAndCmykTiffOfTheSameSamplesLoadAlike) {
  // Profile-less CMYK: the JPEG's decoded samples written as a CMYK TIFF
  // (0 = no ink there, 255 in the Adobe JPEG) load as the same colours,
  // the system's CMYK profile in use or not.
  JpegSpec s;
  s.in = JCS_CMYK;
  s.jpeg = JCS_CMYK;
  s.jfif = false;
  s.pixel = [](int x, int y, uint8_t* p) {
    p[0] = uint8_t(20 + x * 9), p[1] = uint8_t(240 - y * 11), p[2] = uint8_t(x * y), p[3] = 90;
  };
  const Bytes f = Encode(s);
  const Bytes ref = ReferencePixels(f, JCS_CMYK);
  for (bool profile : {false, true}) {
    // Changes the global setting within the test; TearDown puts the old one back.
    LMIOSettings().UseCMYKProfile = profile;
    Io jpeg;
    ASSERT_TRUE(jpeg.Read(f));
    TLMBitmap cmyk;
    ASSERT_TRUE(cmyk.Allocate(s.width, s.height, lmCMYK));
    for (int y = 0; y < s.height; ++y) {
      // The buffer counts ink from 0 upwards, the reverse of the decoded JPEG samples, so each of
      // the four channels is inverted.
      uint8_t* row = cmyk.Scanline(y);
      for (int x = 0; x < s.width * 4; ++x)
        row[x] = uint8_t(255 - ref[size_t(y) * s.width * 4 + size_t(x)]);
    }
    TLMMemoryStream tiff;
    {
      TLumoraIO io(&cmyk);
      ASSERT_TRUE(io.SaveToStream(tiff, ioTIFF));
    }
    TLMBitmap back;
    TLumoraIO io(&back);
    TLMMemoryInStream in(tiff.Data().data(), int64_t(tiff.Data().size()));
    ASSERT_TRUE(io.LoadFromStream(in, ioTIFF));
    for (int y = 0; y < s.height; ++y)
      for (int x = 0; x < s.width; ++x)
        ASSERT_EQ(back.Pixels(x, y), jpeg.bmp.Pixels(x, y)) << x << "," << y << " " << profile;
  }
}
#endif

TEST(JpegColorTest, CmykFormulas) {
  const uint8_t cmyk[8] = {255, 128, 0, 255, 10, 20, 30, 0};
  uint8_t bgr[6];
  // Samples are stored inverted, 255 meaning no ink. The first pixel therefore comes out as red
  // 255, green 128, blue 0, written blue first, and K = 0 turns the second black whatever its
  // other inks.
  LMCMYKToBGRFormula(cmyk, bgr, 2);
  EXPECT_EQ(bgr[2], 255);
  EXPECT_EQ(bgr[1], 128);
  EXPECT_EQ(bgr[0], 0);
  EXPECT_EQ(bgr[3] | bgr[4] | bgr[5], 0);
  const uint8_t in[6] = {0, 0, 0, 60, 120, 240};  // black; B=60 G=120 R=240
  uint8_t out[8];
  // K is the largest channel, 240 for the second pixel, and the divisions truncate: 127.5 becomes
  // 127 and 63.75 becomes 63. For black K is 0 and cannot divide, so C, M and Y are expected to be
  // 255.
  LMBGRToCMYKFormula(in, out, 2);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[4], 255);  // C = R*255/K
  EXPECT_EQ(out[5], 127);  // 120*255/240
  EXPECT_EQ(out[6], 63);   // 60*255/240
  EXPECT_EQ(out[7], 240);
}

TEST(JpegColorTest, CmykThroughProfileWhenAvailable) {
  if (!LMCMYKProfileAvailable()) GTEST_SKIP() << "no CMYK profile on this system";
  // No ink is white; full black ink is dark.
  const uint8_t cmyk[8] = {255, 255, 255, 255, 255, 255, 255, 0};
  uint8_t bgr[6];
  LMCMYKToBGRRow(cmyk, bgr, 2, true);
  // Wide limits, because the exact values depend on the profile installed on the system.
  EXPECT_GT(bgr[0], 240);
  EXPECT_GT(bgr[2], 240);
  EXPECT_LT(bgr[3], 80);
  EXPECT_LT(bgr[5], 80);
}

TEST_F(JpegTest, InteropR03GivesAdobeRgbProfile) {
  JpegSpec s;
  s.markers = {{0xE1, ExifBlock(72, 2, 1, "R03")}};
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  EXPECT_EQ(io.params.EXIF_InteropIndex, "R03");
  ASSERT_TRUE(io.params.InputICCProfile.IsValid());
  // The file has no ICC chunks at all; the interoperability index alone brings in the profile, and
  // the save then embeds it.
  EXPECT_EQ(io.params.InputICCProfile.Raw, LMAdobeRGBProfile());
  const std::vector<Segment> seg = Segments(io.Write());
  Bytes joined;
  for (const auto& g : seg)
    if (g.code == 0xE2) joined.insert(joined.end(), g.data.begin() + 14, g.data.end());
  EXPECT_EQ(joined, LMAdobeRGBProfile());
}

TEST_F(JpegTest, LargeProfileIsCutInto32000ByteChunks) {
  Io io;
  io.bmp.Allocate(8, 8, lm24RGB, 0);
  const Bytes profile = FakeProfile(70000);
  io.params.InputICCProfile.LoadFromBuffer(profile.data(), int64_t(profile.size()));
  // Another kind of APP2 segment, which must not be written: the count of three below covers
  // profile chunks alone.
  io.params.JPEG_MarkerList.AddMarker(0xE2, "other", 5);
  const std::vector<Segment> seg = Segments(io.Write());
  std::vector<const Segment*> app2;
  for (const auto& g : seg)
    if (g.code == 0xE2) app2.push_back(&g);
  ASSERT_EQ(app2.size(), 3u);
  const size_t sizes[3] = {32000, 32000, 6000};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(std::string(app2[k]->data.begin(), app2[k]->data.begin() + 12), kICCChunkHeader());
    EXPECT_EQ(app2[k]->data[12], k + 1);
    EXPECT_EQ(app2[k]->data[13], 3);
    EXPECT_EQ(app2[k]->data.size() - 14, sizes[k]);
  }
}

TEST_F(JpegTest, BrokenProfileChunksGiveNoProfile) {
  const Bytes p = FakeProfile(300);
  const Bytes a(p.begin(), p.begin() + 150), b(p.begin() + 150, p.end());
  const std::vector<std::vector<Segment>> cases = {
      {{0xE2, IccChunk(1, 2, a)}},                             // missing chunk
      {{0xE2, IccChunk(0, 1, a)}},                             // number 0
      {{0xE2, IccChunk(3, 2, a)}, {0xE2, IccChunk(1, 2, b)}},  // number beyond count
  };
  for (const auto& markers : cases) {
    JpegSpec s;
    s.markers = markers;
    Io io;
    // A profile that cannot be put together does not fail the load; the picture simply comes
    // without one.
    ASSERT_TRUE(io.Read(Encode(s)));
    EXPECT_TRUE(io.params.InputICCProfile.IsEmpty());
  }
  JpegSpec s;
  // Chunk 1 appears twice with the same number and data.
  s.markers = {{0xE2, IccChunk(1, 2, a)}, {0xE2, IccChunk(1, 2, a)}, {0xE2, IccChunk(2, 2, b)}};
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  EXPECT_EQ(io.params.InputICCProfile.Raw, p);  // a repeated chunk counts once
}

TEST_F(JpegTest, AlphaMergedOverWhiteAndKept) {
  Io io;
  io.bmp.Allocate(16, 16, lm24RGB, 0);  // black
  TLMBitmap* a = io.bmp.AlphaChannel();
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x) a->SetPixels_lm8(x, y, x < 8 ? 0 : 255);
  a->SetFull(false);
  io.params.JPEG_Quality = 100;
  const Bytes f = io.Write();
  ASSERT_NE(io.bmp.AlphaChannelOpt(), nullptr);
  // Merging with white happens on the way out. The bitmap being saved keeps its alpha and the
  // black underneath.
  EXPECT_EQ(io.bmp.Alpha(2, 2), 0);
  EXPECT_EQ(io.bmp.Pixels(2, 2), (TRGB{0, 0, 0}));
  Io back;
  ASSERT_TRUE(back.Read(f));
  EXPECT_GT(back.bmp.Pixels(1, 5).g, 240);  // transparent -> white
  EXPECT_LT(back.bmp.Pixels(14, 5).g, 15);  // opaque black stays black
}

TEST_F(JpegTest, DefaultSaveSettings) {
  Io io;
  io.bmp.Allocate(32, 32, lm24RGB, 0x336699);
  const Decoded d = Header(io.Write());
  EXPECT_TRUE(d.jfif);
  EXPECT_FALSE(d.progressive);
  EXPECT_EQ(d.space, JCS_YCbCr);
  // Two by two luminance samples to one of each chroma component: colour is stored at half width
  // and half height.
  EXPECT_EQ(d.h0, 2);
  EXPECT_EQ(d.v0, 2);
  EXPECT_EQ(d.h1, 1);
  EXPECT_EQ(d.v1, 1);
  // Quality 80: the standard luminance table scaled by (200 - 2*80) / 100.
  EXPECT_EQ(d.quant0[0], (16u * 40 + 50) / 100);
}

TEST_F(JpegTest, WriterOptions) {
  struct Case {
    TIOJPEGCromaSubsampling sub;
    int h0, v0;
    bool progressive;
  } cases[] = {{ioJPEG_MEDIUM, 2, 1, false}, {ioJPEG_NONE, 1, 1, true}, {ioJPEG_HIGH, 2, 2, true}};
  for (const Case& c : cases) {
    Io io;
    io.bmp.Allocate(24, 24, lm24RGB, 0x102030);
    io.params.JPEG_CromaSubsampling = c.sub;
    io.params.JPEG_Progressive = c.progressive;
    io.params.JPEG_OptimalHuffman = true;
    // The float transform and the optimised Huffman tables show in no header field checked here;
    // the file still has to load afterwards.
    io.params.JPEG_DCTMethod = ioJPEG_FLOAT;
    const Bytes f = io.Write();
    const Decoded d = Header(f);
    EXPECT_EQ(d.h0, c.h0);
    EXPECT_EQ(d.v0, c.v0);
    EXPECT_EQ(d.progressive, c.progressive);
    Io back;
    ASSERT_TRUE(back.Read(f));
    EXPECT_EQ(back.params.JPEG_Progressive, c.progressive);
  }
}

TEST_F(JpegTest, OneBitImageSavesThroughTemporaryCopy) {
  Io io;
  io.bmp.Allocate(16, 16, lm1g, 0);
  for (int x = 0; x < 8; ++x)
    for (int y = 0; y < 16; ++y) io.bmp.SetPixels_lm1g(x, y, true);
  io.params.JPEG_Quality = 100;
  const Bytes f = io.Write();
  // The picture is expanded for the encoder alone; the caller still has one bit per pixel.
  EXPECT_EQ(io.bmp.PixelFormat(), lm1g);
  EXPECT_EQ(Header(f).space, JCS_YCbCr);
  Io back;
  ASSERT_TRUE(back.Read(f));
  EXPECT_GT(back.bmp.Pixels(2, 2).r, 240);
  EXPECT_LT(back.bmp.Pixels(13, 2).r, 15);
}

// Other formats are written from a converted copy: saving leaves the
// caller's picture (a 16-bit one in the window) as it was.
TEST_F(JpegTest, OtherFormatsAreWrittenFromACopy) {
  Io io;
  io.bmp.Allocate(8, 8, lm48RGB, 0);
  bool ok = false;
  EXPECT_FALSE(io.Write(&ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_EQ(io.bmp.PixelFormat(), lm48RGB);
}

TEST_F(JpegTest, EmptyImageIsRefused) {
  Io io;
  // Starts out true, so the check below passes only if the writer really reported failure.
  bool ok = true;
  const Bytes f = io.Write(&ok);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(io.aborting);
  EXPECT_TRUE(f.empty());
}

TEST_F(JpegTest, ScaledDecoding) {
  JpegSpec s;
  s.width = 64, s.height = 32;
  const Bytes f = Encode(s);
  // d is the expected divisor. For AUTOCALC a 20 x 10 target gives 2, since 64 / 4 = 16 would be
  // narrower than 20. A 16 x 100 target gives 4: the width decides, although even the full 32 rows
  // would not reach 100. Without a target the picture is loaded at full size.
  struct Case {
    TIOJPEGScale scale;
    int loadW, loadH, d;
  } cases[] = {
      {ioJPEG_FULLSIZE, 0, 0, 1},   {ioJPEG_HALF, 0, 0, 2},     {ioJPEG_QUARTER, 0, 0, 4},
      {ioJPEG_EIGHTH, 0, 0, 8},     {ioJPEG_AUTOCALC, 0, 0, 1}, {ioJPEG_AUTOCALC, 16, 100, 4},
      {ioJPEG_AUTOCALC, 20, 10, 2}, {ioJPEG_AUTOCALC, 8, 4, 8}, {ioJPEG_AUTOCALC, 60, 30, 1}};
  for (const Case& c : cases) {
    Io io;
    io.params.JPEG_Scale = c.scale;
    io.params.LoadToWidth = c.loadW;
    io.params.LoadToHeight = c.loadH;
    ASSERT_TRUE(io.Read(f));
    EXPECT_EQ(io.params.JPEG_ScaleUsed, c.d) << c.loadW << "x" << c.loadH;
    EXPECT_EQ(io.bmp.Width(), 64 / c.d);
    // The size stored in the file is reported next to the reduced one.
    EXPECT_EQ(io.params.OriginalWidth, 64);
    EXPECT_EQ(io.params.Width, 64 / c.d);
  }
}

TEST_F(JpegTest, DamagedData) {
  JpegSpec s;
  s.width = 64, s.height = 64;
  const Bytes f = Encode(s);
  {
    // Cut in the middle of the entropy-coded data: loads, with warnings.
    Io io;
    // libjpeg fills in what is missing and warns, so the picture keeps its full 64 rows.
    ASSERT_TRUE(io.Read(Bytes(f.begin(), f.begin() + f.size() * 2 / 3)));
    EXPECT_EQ(io.bmp.Height(), 64);
    EXPECT_GT(io.params.JPEG_WarningTot, 0);
    EXPECT_NE(io.params.JPEG_WarningCode, 0);
  }
  {
    // Cut inside the header: fails.
    Io io;
    // The JFIF header ends at byte 20, so 40 bytes stop within the first quantisation table.
    EXPECT_FALSE(io.Read(Bytes(f.begin(), f.begin() + 40)));
    EXPECT_TRUE(io.aborting);
  }
  {
    Io io;
    EXPECT_FALSE(io.Read(Bytes{}));
  }
  {
    Io io;
    // Just enough to be recognised as a start of image, with nothing behind it.
    Bytes only = {0xFF, 0xD8, 0xFF};
    EXPECT_FALSE(io.Read(only));
  }
}

TEST_F(JpegTest, CancelStopsTheRead) {
  JpegSpec s;
  s.width = 16, s.height = 64;
  Io io;
  // The first report of 50 or more asks for the cancel, and the read must then return false even
  // though the data are whole.
  io.onProgress = [](int per) { return per < 50; };
  EXPECT_FALSE(io.Read(Encode(s)));
  EXPECT_TRUE(io.aborting);
  // Percentages only when they change, in increasing order.
  for (size_t i = 1; i < io.reported.size(); ++i) EXPECT_GT(io.reported[i], io.reported[i - 1]);
}

TEST_F(JpegTest, CancelStopsTheWrite) {
  Io io;
  io.bmp.Allocate(512, 512, lm24RGB, 0);
  // Noise from a fixed seed compresses badly, so plenty of output is produced before the cancel at
  // 60 percent, and each run sees the same bytes.
  uint32_t seed = 1;
  for (int y = 0; y < 512; ++y) {
    uint8_t* r = io.bmp.Scanline(y);
    for (int x = 0; x < 512 * 3; ++x) r[x] = uint8_t((seed = seed * 1103515245 + 12345) >> 24);
  }
  io.onProgress = [](int per) { return per < 60; };
  bool ok = true;
  const Bytes f = io.Write(&ok);
  EXPECT_FALSE(ok);
  // The library's ending is skipped: no end-of-image marker.
  ASSERT_GE(f.size(), 2u);
  EXPECT_FALSE(f[f.size() - 2] == 0xFF && f[f.size() - 1] == 0xD9);
}

namespace {
// A stream that refuses every write: the assignment clears the inherited fOk and returns its new
// value, false.
class FailingOut : public TLMOutStream {
 public:
  int64_t Size() const override { return 0; }
  int64_t Position() const override { return 0; }
  bool Seek(int64_t) override { return false; }
  bool Write(const void*, int64_t) override { return fOk = false; }
};
}  // namespace

TEST_F(JpegTest, ShortWriteSetsAbortingWithoutException) {
  // Calls the codec directly, because Io writes to a memory stream of its own.
  TLMBitmap bmp;
  bmp.Allocate(300, 300, lm24RGB, 0x123456);
  TIOParams params;
  bool aborting = false;
  TLMProgressRec p(&aborting, [](int32_t) {});
  FailingOut out;
  EXPECT_FALSE(LMWriteJPEG(out, bmp, params, p));
  EXPECT_TRUE(aborting);
}

TEST_F(JpegTest, StreamHeaderIsHonoured) {
  const Bytes jpeg = Encode(JpegSpec{});
  // The header is 12 bytes long: the name, four zero bytes and the length of the JPEG data, low
  // byte first.
  Bytes f = {'J', 'F', 'I', 'F', 0, 0, 0, 0};
  const uint32_t n = uint32_t(jpeg.size());
  f.insert(f.end(), {uint8_t(n), uint8_t(n >> 8), uint8_t(n >> 16), uint8_t(n >> 24)});
  f.insert(f.end(), jpeg.begin(), jpeg.end());
  f.insert(f.end(), {1, 2, 3, 4});  // what follows in the stream
  TLMMemoryInStream in(f.data(), int64_t(f.size()));
  EXPECT_EQ(LMFindStreamFormat(in), ioJPEG);
  // Back to the start, so the reader meets the header wherever detection left the position.
  in.Seek(0);
  TLMBitmap bmp;
  TIOParams params;
  bool aborting = false;
  TLMProgressRec p(&aborting, [](int32_t) {});
  ASSERT_TRUE(LMReadJPEG(in, bmp, params, p));
  // The reader stops after exactly the announced length, leaving the four trailing bytes for
  // whoever reads the stream next.
  EXPECT_EQ(in.Position(), int64_t(12 + jpeg.size()));
}

TEST_F(JpegTest, OrientationApplied) {
  JpegSpec s;
  s.width = 16, s.height = 8;
  s.quality = 100;
  // A bright block of 8 x 4 pixels in the top-left corner.
  s.pixel = [](int x, int y, uint8_t* p) { p[0] = p[1] = p[2] = (x < 8 && y < 4) ? 255 : 0; };
  s.markers = {{0xE1, ExifBlock(72, 2, 6)}};
  Io io;
  io.params.JPEG_EnableAdjustOrientation = true;
  ASSERT_TRUE(io.Read(Encode(s)));
  EXPECT_EQ(io.bmp.Width(), 8);
  EXPECT_EQ(io.bmp.Height(), 16);
  // Reset to upright, otherwise a later save would tell viewers to turn the picture a second time.
  EXPECT_EQ(io.params.EXIF_Orientation, 1);
  // Turned clockwise: the bright top-left block is now top-right.
  EXPECT_GT(io.bmp.Pixels(6, 1).r, 200);
  EXPECT_LT(io.bmp.Pixels(1, 1).r, 50);
}

TEST(JpegOrientationTest, AllEightOrientations) {
  // 3 x 2 picture with distinct pixel values v = 10 * y + x.
  const int expectW[9] = {0, 3, 3, 3, 3, 2, 2, 2, 2};
  // Expected top row of each result.
  const std::vector<std::vector<int>> top = {
      {}, {0, 1, 2}, {2, 1, 0}, {12, 11, 10}, {10, 11, 12}, {0, 10}, {10, 0}, {12, 2}, {2, 12}};
  // The orientation values run from 1, so entry 0 of both tables is a filler.
  for (int o = 1; o <= 8; ++o) {
    TLMBitmap b;
    b.Allocate(3, 2, lm8g, 0);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 3; ++x) b.SetPixels_lm8(x, y, uint8_t(10 * y + x));
    LMApplyExifOrientation(b, o);
    ASSERT_EQ(b.Width(), expectW[o]) << o;
    // The source rows are 0, 1, 2 and 10, 11, 12. The expected top rows all differ, so the top row
    // alone tells the eight results apart.
    for (int x = 0; x < b.Width(); ++x) EXPECT_EQ(b.Pixels_lm8(x, 0), top[o][x]) << o;
  }
}

TEST(JpegMarkersTest, SortPutsExifFirstAmongApp1) {
  TLMMarkerList l;
  const Bytes exif = ExifBlock(72, 2, 1);
  l.AddMarker(0xFE, "c", 1);
  // The length is passed explicitly, since a zero byte separates the identifier from the packet.
  l.AddMarker(0xE1, "http://ns.adobe.com/xap/1.0/\0xxxxxxxxxx", 40);
  // 15 bytes: 12 of identifier, number, count and a single byte of profile.
  l.AddMarker(0xE2, IccChunk(2, 2, {1}).data(), 15);
  l.AddMarker(0xE1, exif.data(), int64_t(exif.size()));
  l.AddMarker(0xE2, IccChunk(1, 2, {2}).data(), 15);
  // The expected order is EXIF, XMP, profile chunk 1, profile chunk 2, comment, although both
  // pairs were added the other way round.
  LMSortMarkersForWrite(l);
  ASSERT_EQ(l.Count(), 5);
  EXPECT_EQ(l.MarkerType(0), 0xE1);
  EXPECT_TRUE(LMIsExifApp1(l.MarkerData(0).data(), l.MarkerData(0).size()));
  EXPECT_EQ(l.MarkerType(2), 0xE2);
  EXPECT_EQ(l.MarkerData(2)[12], 1);
  EXPECT_EQ(l.MarkerData(3)[12], 2);
  EXPECT_EQ(l.MarkerType(4), 0xFE);
}

TEST(JpegMarkersTest, PhotoshopResolutionPatched) {
  // Resource 0x03ED with an empty name (two zero bytes) and 16 bytes.
  Bytes d = Str(std::string("Photoshop 3.0\0", 14));
  const Bytes res = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 16};
  d.insert(d.end(), res.begin(), res.end());
  d.insert(d.end(), 16, 0xAA);
  TLMMarkerList l;
  l.AddMarker(0xED, d.data(), int64_t(d.size()));
  LMPatchPhotoshopResolution(l, 300, 150);
  const Bytes& o = l.MarkerData(0);
  // 14 bytes of signature, then 12 of resource header: type, number, empty name and size.
  const size_t p = 14 + 12;
  EXPECT_EQ(o[p], 0x01);
  // Resolutions are 16.16 fixed point, big-endian: 300 is 0x012C, giving 01 2C 00 00, and 150 puts
  // its whole part in byte 9.
  EXPECT_EQ(o[p + 1], 0x2C);  // 300 << 16
  EXPECT_EQ(o[p + 2], 0);
  EXPECT_EQ(o[p + 5], 1);
  EXPECT_EQ(o[p + 7], 1);
  EXPECT_EQ(o[p + 9], 150);
  // A resource that says it is shorter than 16 bytes is left alone.
  d[14 + 11] = 8;
  TLMMarkerList l2;
  l2.AddMarker(0xED, d.data(), int64_t(d.size()));
  LMPatchPhotoshopResolution(l2, 300, 150);
  EXPECT_EQ(l2.MarkerData(0), d);
}

TEST_F(JpegTest, IptcEncodedWhenChanged) {
  Io io;
  io.bmp.Allocate(8, 8, lm24RGB, 0);
  TLMIPTCRecord r;
  // Record 2, data set 120 is the caption. No block was loaded, so the writer has to build the
  // whole segment around it.
  r.Record = 2, r.DataSet = 120;
  r.Data = Str("caption");
  io.params.IPTC_Info.Records.push_back(r);
  const std::vector<Segment> seg = Segments(io.Write());
  ASSERT_EQ(CountCode(seg, 0xED), 1);
  for (const auto& g : seg)
    if (g.code == 0xED) {
      const std::string s(g.data.begin(), g.data.end());
      EXPECT_EQ(s.substr(0, 13), "Photoshop 3.0");
      EXPECT_NE(s.find("caption"), std::string::npos);
    }
}

// Through the file layer: format by name, then by content, and saving by
// extension.
TEST_F(JpegTest, DispatchLoadsAndSavesJpegAndPng) {
  namespace fs = std::filesystem;
  // The process number in the folder name keeps test runs in parallel apart.
  const fs::path dir = fs::temp_directory_path() / ("quillon_jpeg_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const Bytes jpeg = Encode(JpegSpec{});
  auto put = [&](const std::string& name, const Bytes& b) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is handed to the loader.
    std::ofstream(dir / name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
    return (dir / name).string();
  };
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  int finished = 0;
  io.OnFinishWork = [&](TLumoraIO*) { ++finished; };
  ASSERT_TRUE(io.LoadFromFile(put("a.jpg", jpeg), true));
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  EXPECT_EQ(io.Params().Width, 16);
  EXPECT_EQ(finished, 1);
  // Content decides for an unknown extension.
  ASSERT_TRUE(io.LoadFromFile(put("b.dat", jpeg), true));
  EXPECT_EQ(io.Params().FileType, ioJPEG);
  // Saved as PNG by its name, then read back as a PNG named .jpg.
  const std::string png = (dir / "c.png").string();
  io.SaveToFile(png);
  EXPECT_FALSE(io.Aborting());
  // Saving updates the file type as well, from JPEG to the format the extension chose.
  EXPECT_EQ(io.Params().FileType, ioPNG);
  fs::rename(png, dir / "d.jpg");
  TLMBitmap other;
  TLumoraIO io2(&other);
  ASSERT_TRUE(io2.LoadFromFile((dir / "d.jpg").string(), true));
  // When name and content disagree, the content decides.
  EXPECT_EQ(io2.Params().FileType, ioPNG);
  EXPECT_EQ(other.Width(), 16);
  // An unknown extension after a PNG load writes a PNG.
  io2.SaveToFile((dir / "e.xyz").string());
  std::ifstream e(dir / "e.xyz", std::ios::binary);
  char sig[4] = {};
  e.read(sig, 4);
  // The first byte of the PNG signature is not a letter, so the comparison starts at the second.
  EXPECT_EQ(std::string(sig + 1, 3), "PNG");
  fs::remove_all(dir);
}

TEST_F(JpegTest, OversizedBlocksAreNotCut) {
  Io io;
  io.bmp.Allocate(8, 8, lm24RGB, 0);
  // An EXIF block from a PNG that no segment can hold, and a huge packet.
  Bytes big = LMEncodeExif(ExifFieldsOf180());
  // Removes the 6-byte Exif identifier that JPEG puts first, since a block from a PNG starts at
  // the TIFF header.
  big.erase(big.begin(), big.begin() + 6);
  // A segment length has 16 bits and counts itself, which leaves 65533 bytes for data.
  big.resize(70000, 0);
  io.params.EXIF_Raw = big;
  io.params.EXIF_HasEXIFData = true;
  io.params.EXIF_XResolution = io.params.EXIF_YResolution = 180;
  io.params.XMP_Info.assign(70000, 'x');
  const std::vector<Segment> seg = Segments(io.Write());
  int exif = 0;
  for (const auto& g : seg) {
    EXPECT_FALSE(g.code == 0xE1 && LMIsXmpApp1(g.data));
    TLMExifFields f;
    if (g.code == 0xE1 && LMParseExif(g.data.data(), g.data.size(), f)) {
      ++exif;
      EXPECT_EQ(f.XResolution, 180);
      // The small size shows that the block was built anew from the fields instead of being cut
      // down from the 70000 bytes.
      EXPECT_LT(g.data.size(), 1000u);
    }
  }
  EXPECT_EQ(exif, 1);
}

TEST_F(JpegTest, IptcRecordsReadAndBlockKept) {
  // Caption (2:120) and a keyword (2:25) in an 8BIM 0x0404 resource.
  Bytes app13 = Str(std::string("Photoshop 3.0\0", 14));
  // A record is 0x1C, record, data set, a two-byte length and the data: 9 bytes for the caption, 8
  // for the keyword and a closing zero make the 18 given as size.
  const Bytes res = {'8', 'B', 'I', 'M', 0x04, 0x04, 0,    0, 0,  0, 0, 18,  0x1C, 2,   120,
                     0,   4,   'a', 'b', 'c',  'd',  0x1C, 2, 25, 0, 3, 'k', 'e',  'y', 0};
  app13.insert(app13.end(), res.begin(), res.end());
  JpegSpec s;
  s.markers = {{0xED, app13}};
  Io io;
  ASSERT_TRUE(io.Read(Encode(s)));
  ASSERT_EQ(io.params.IPTC_Info.Count(), 2);
  EXPECT_EQ(io.params.IPTC_Info.Records[0].DataSet, 120);
  EXPECT_EQ(io.params.IPTC_Info.Records[0].Data, Str("abcd"));
  EXPECT_EQ(io.params.IPTC_Info.Records[1].Data, Str("key"));
  // Not edited: the block goes back as it was.
  for (const auto& g : Segments(io.Write())) {
    if (g.code == 0xED) {
      EXPECT_EQ(g.data, app13);
    }
  }
  // Hostile lengths stop the walk inside the block.
  Bytes bad = app13;
  // Raises the resource size from 18 to 255, past the end of the block, which makes the parser
  // give up.
  bad[14 + 11] = 0xFF;
  TLMIPTCList l;
  EXPECT_FALSE(LMParseIPTCBlock(bad, l));
  Bytes ext = app13;
  // Turns the caption's length 00 04 into 80 09, the extended form that announces nine length
  // bytes. The block as a whole is still accepted, but yields no records.
  ext[14 + 12 + 3] = 0x80;
  ext[14 + 12 + 4] = 0x09;
  EXPECT_TRUE(LMParseIPTCBlock(ext, l));
  EXPECT_TRUE(l.Records.empty());
}

TEST_F(JpegTest, ColourManagementAppliesTheEmbeddedProfile) {
  const std::vector<uint8_t>& adobe = LMAdobeRGBProfile();
  JpegSpec s;
  s.quality = 100;
  s.pixel = [](int, int, uint8_t* p) { p[0] = 40, p[1] = 200, p[2] = 60; };
  s.markers = {{0xE2, IccChunk(1, 1, adobe)}, {0xE1, ExifBlock(72, 2, 1, "R98")}};
  const Bytes f = Encode(s);
  Io plain;
  ASSERT_TRUE(plain.Read(f));
  EXPECT_FALSE(plain.params.InputICCProfile.Applied);
  // The same file is read twice, first without and now with colour management; TearDown switches
  // it off again.
  LMIOSettings().EnableCMS = true;
  Io managed;
  ASSERT_TRUE(managed.Read(f));
  EXPECT_TRUE(managed.params.InputICCProfile.Applied);
  // Once the pixels are converted, the profile chunk and the interoperability index have to go, or
  // a later save would label them as Adobe RGB and they would be converted twice.
  EXPECT_EQ(managed.params.JPEG_MarkerList.IndexOf(0xE2), -1);
  EXPECT_EQ(managed.params.EXIF_InteropIndex, "");
  // Adobe RGB green is more saturated than sRGB can show: red drops.
  const TRGB a = plain.bmp.Pixels(3, 3), b = managed.bmp.Pixels(3, 3);
  EXPECT_LT(b.r, a.r);
  // Green may fall by up to 2 levels through rounding in the conversion.
  EXPECT_GE(b.g, a.g - 2);
  // Already applied: saved without the profile.
  for (const auto& g : Segments(managed.Write())) EXPECT_NE(g.code, 0xE2);
}
