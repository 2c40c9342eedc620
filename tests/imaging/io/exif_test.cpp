// EXIF blocks: the fields the file layer reads, in both byte orders, from
// hostile blocks, and the encoding back (untouched, updated in place, or
// with a new first directory), on blocks built here and on camera files.
#include "imaging/io/exif.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/imaging/io/camera_jpeg.h"
#include "tests/imaging/io/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds a TIFF structure entry by entry in either byte order.
class Tiff {
 public:
  explicit Tiff(bool le) : le_(le) {
    b_ = le ? Bytes{'I', 'I', 42, 0} : Bytes{'M', 'M', 0, 42};
    U32(8);
  }
  void U16(uint16_t v) {
    if (le_)
      b_.insert(b_.end(), {uint8_t(v), uint8_t(v >> 8)});
    else
      b_.insert(b_.end(), {uint8_t(v >> 8), uint8_t(v)});
  }
  void U32(uint32_t v) {
    if (le_)
      b_.insert(b_.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    else
      b_.insert(b_.end(), {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)});
  }
  void Entry(uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    U16(tag);
    U16(type);
    U32(count);
    if (type == 3 && count == 1) {
      U16(uint16_t(value));
      U16(0);
    } else {
      U32(value);
    }
  }
  Bytes& b() { return b_; }
  Bytes App1() const {
    Bytes a = {'E', 'x', 'i', 'f', 0, 0};
    a.reserve(a.size() + b_.size());
    a.insert(a.end(), b_.begin(), b_.end());
    return a;
  }

 private:
  bool le_;
  Bytes b_;
};

// IFD0 at 8 with orientation, resolution (rationals at 'data') and unit.
Bytes Sample(bool le, uint32_t xnum, uint32_t xden, int unit, int orientation) {
  Tiff t(le);
  const uint32_t n = 5;
  const uint32_t data = 8 + 2 + n * 12 + 4;
  t.U16(n);
  t.Entry(0x010F, 2, 4, 'C' | 'a' << 8 | 'm' << 16);  // Make "Cam", inline
  t.Entry(0x0112, 3, 1, uint32_t(orientation));
  t.Entry(0x011A, 5, 1, data);
  t.Entry(0x011B, 5, 1, data + 8);
  t.Entry(0x0128, 3, 1, uint32_t(unit));
  t.U32(0);
  t.U32(xnum);
  t.U32(xden);
  t.U32(xnum);
  t.U32(xden);
  return t.App1();
}

}  // namespace

TEST(ExifTest, ReadsFieldsInBothByteOrders) {
  for (bool le : {true, false}) {
    TLMExifFields f;
    const Bytes b = Sample(le, 720, 10, 3, 6);
    ASSERT_TRUE(LMParseExif(b.data(), b.size(), f)) << le;
    EXPECT_EQ(f.XResolution, 72);
    EXPECT_EQ(f.YResolution, 72);
    EXPECT_EQ(f.ResolutionUnit, 3);
    EXPECT_EQ(f.Orientation, 6);
    // The same structure without the APP1 header (a PNG eXIf chunk).
    TLMExifFields g;
    ASSERT_TRUE(LMParseExif(b.data() + 6, b.size() - 6, g));
    EXPECT_EQ(f, g);
  }
}

TEST(ExifTest, ZeroDenominatorReadsAsNoResolution) {
  TLMExifFields f;
  const Bytes b = Sample(true, 72, 0, 2, 1);
  ASSERT_TRUE(LMParseExif(b.data(), b.size(), f));
  EXPECT_EQ(f.XResolution, 0);
}

TEST(ExifTest, InteroperabilityIndex) {
  TLMExifFields in;
  in.XResolution = in.YResolution = 300;
  in.InteropIndex = "R03";
  in.InteropVersion = "0100";
  const Bytes b = LMEncodeExif(in);
  ASSERT_TRUE(LMIsExifApp1(b.data(), b.size()));
  TLMExifFields out;
  ASSERT_TRUE(LMParseExif(b.data(), b.size(), out));
  EXPECT_EQ(out, in);
  // Clearing the index on an existing block blanks it in place.
  TLMExifFields cleared = out;
  cleared.InteropIndex.clear();
  const Bytes c = LMEncodeExif(cleared, &b);
  EXPECT_EQ(c.size(), b.size());
  TLMExifFields back;
  ASSERT_TRUE(LMParseExif(c.data(), c.size(), back));
  EXPECT_EQ(back.InteropIndex, "");
  EXPECT_EQ(back.InteropVersion, "0100");
}

TEST(ExifTest, HostileBlocksAreRefusedOrReadSafely) {
  const Bytes good = Sample(true, 72, 1, 2, 1);
  std::vector<Bytes> cases;
  cases.push_back({});
  cases.push_back({'E', 'x', 'i', 'f', 0});
  cases.push_back({'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 42, 0});
  cases.push_back({'E', 'x', 'i', 'f', 0, 0, 'X', 'X', 42, 0, 8, 0, 0, 0});
  for (size_t cut = 0; cut < good.size(); cut += 3)
    cases.emplace_back(good.begin(), good.begin() + cut);
  {
    Bytes b = good;
    b[6 + 4] = 0xF0;  // first directory far outside
    cases.push_back(b);
  }
  {
    Bytes b = good;
    b[6 + 8] = 0xFF;  // entry count of 255: table past the end
    cases.push_back(b);
  }
  {
    // Value offsets beyond the block and huge counts.
    Tiff t(true);
    t.U16(3);
    t.Entry(0x011A, 5, 1, 0xFFFFFFF0);
    t.Entry(0x011B, 5, 0x40000000, 40);
    t.Entry(0x8769, 4, 1, 8);  // EXIF directory pointing back at the first
    t.U32(0);
    cases.push_back(t.App1());
  }
  for (const Bytes& b : cases) {
    TLMExifFields f;
    f.Orientation = 42;
    const bool ok = LMParseExif(b.data(), b.size(), f);
    if (!ok) {
      EXPECT_EQ(f.Orientation, 42);  // untouched
    }
    // Encoding over any of them never reads outside it.
    const Bytes e = LMEncodeExif(TLMExifFields{}, &b);
    EXPECT_LE(e.size(), 65533u);
  }
}

TEST(ExifTest, EncodingKeepsWhatItDoesNotParse) {
  const Bytes b = Sample(false, 300, 1, 2, 1);
  TLMExifFields f;
  ASSERT_TRUE(LMParseExif(b.data(), b.size(), f));
  // Nothing changed: byte for byte the same block.
  EXPECT_EQ(LMEncodeExif(f, &b), b);
  // Orientation and resolution changed: updated in place, same size.
  TLMExifFields g = f;
  g.Orientation = 1;
  g.XResolution = 150;
  g.YResolution = 96.5;
  const Bytes c = LMEncodeExif(g, &b);
  ASSERT_EQ(c.size(), b.size());
  TLMExifFields back;
  ASSERT_TRUE(LMParseExif(c.data(), c.size(), back));
  EXPECT_EQ(back, g);
  // The Make entry is untouched.
  EXPECT_TRUE(std::search(c.begin(), c.end(), b.begin() + 16, b.begin() + 28) != c.end());
}

TEST(ExifTest, MissingTagGetsANewFirstDirectory) {
  // Only a Make entry and a pointer to a second directory (a thumbnail).
  Tiff t(true);
  t.U16(1);
  t.Entry(0x010F, 2, 4, 'X' | 'Y' << 8 | 'Z' << 16);
  t.U32(26);  // next directory
  t.U16(1);
  t.Entry(0x0103, 3, 1, 6);
  t.U32(0);
  const Bytes b = t.App1();
  TLMExifFields f;
  ASSERT_TRUE(LMParseExif(b.data(), b.size(), f));
  EXPECT_EQ(f.XResolution, 0);
  f.XResolution = f.YResolution = 240;
  f.Orientation = 8;
  const Bytes c = LMEncodeExif(f, &b);
  EXPECT_GT(c.size(), b.size());
  EXPECT_TRUE(std::equal(b.begin() + 14, b.end(), c.begin() + 14));  // old bytes stay
  TLMExifFields back;
  ASSERT_TRUE(LMParseExif(c.data(), c.size(), back));
  EXPECT_EQ(back.XResolution, 240);
  EXPECT_EQ(back.Orientation, 8);
  // The new directory still holds Make and still links the second one.
  const std::string s(c.begin(), c.end());
  EXPECT_NE(s.find("XYZ"), std::string::npos);
}

TEST(ExifTest, FreshBlockWithoutOriginal) {
  TLMExifFields f;
  f.XResolution = 72.5;
  f.YResolution = 300;
  f.ResolutionUnit = 3;
  f.Orientation = 5;
  const Bytes b = LMEncodeExif(f);
  TLMExifFields back;
  ASSERT_TRUE(LMParseExif(b.data(), b.size(), back));
  EXPECT_EQ(back, f);
  // An original that does not parse is replaced by a fresh block.
  const Bytes junk = {'E', 'x', 'i', 'f', 0, 0, 1, 2, 3};
  EXPECT_EQ(LMEncodeExif(f, &junk), b);
}

// The first APP1 segment of a JPEG file; empty when there is none.
Bytes FirstApp1(const Bytes& f) {
  size_t p = 2;
  while (p + 4 <= f.size() && f[p] == 0xFF && f[p + 1] != 0xE1 && f[p + 1] != 0xDA)
    p += 2 + ((size_t(f[p + 2]) << 8) | f[p + 3]);
  if (p + 4 > f.size() || f[p + 1] != 0xE1) return {};
  const size_t len = (size_t(f[p + 2]) << 8) | f[p + 3];
  if (len < 2 || p + 2 + len > f.size()) return {};
  return Bytes(f.begin() + p + 4, f.begin() + p + 2 + len);
}

// Blocks as cameras write them (built here: both byte orders, maker notes,
// GPS and thumbnail directories) and the suite's metadata samples: the
// fields read back as written, and encoding unchanged fields gives the
// block back byte for byte.
TEST(ExifTest, CameraFiles) {
  namespace fs = std::filesystem;
  int parsed = 0;
  for (const TCameraJpeg& c : CameraJpegCases()) {
    SCOPED_TRACE(c.name);
    const Bytes app1 = FirstApp1(WriteCameraJpeg(c));
    if (!(c.orientation || c.dpi || c.makerNote || c.gps || c.thumbnail || c.brokenExif)) {
      EXPECT_TRUE(app1.empty() || !LMIsExifApp1(app1.data(), app1.size()));
      continue;
    }
    ASSERT_EQ(app1, CameraExif(c));
    TLMExifFields fields;
    if (c.brokenExif) {
      EXPECT_FALSE(LMParseExif(app1.data(), app1.size(), fields));
      continue;
    }
    ASSERT_TRUE(LMParseExif(app1.data(), app1.size(), fields));
    EXPECT_EQ(fields.Orientation, c.orientation);
    EXPECT_EQ(fields.XResolution, c.dpi);
    EXPECT_EQ(fields.YResolution, c.dpi);
    // The camera in the first directory, the date taken in the EXIF one.
    EXPECT_EQ(fields.Make, "Quillon Test Cameras");
    EXPECT_EQ(fields.Model, std::string("Model ") + c.name);
    EXPECT_EQ(fields.DateTimeOriginal, "2026:12:21 10:00:00");
    EXPECT_EQ(fields.DateTime, "");
    EXPECT_EQ(LMEncodeExif(fields, &app1), app1);
    ++parsed;
  }
  const fs::path dir = fs::path(QUILLON_TESTDATA_DIR) / "jpeg" / "pillow";
  int samples = 0;
  for (const fs::path& p : SuiteFiles(dir, {".jpg"})) {
    const Bytes app1 = FirstApp1(ReadFileBytes(p));
    TLMExifFields fields;
    if (app1.empty() || !LMParseExif(app1.data(), app1.size(), fields)) continue;
    ++samples;
    SCOPED_TRACE(p.string());
    EXPECT_GE(fields.Orientation, 0);
    EXPECT_LE(fields.Orientation, 8);
    EXPECT_GE(fields.XResolution, 0);
    EXPECT_EQ(LMEncodeExif(fields, &app1), app1);
  }
  EXPECT_EQ(parsed, 8);
  if (fs::exists(dir)) {
    EXPECT_GT(samples, 15);
  }
}

// Text fields as people read them: to the first zero, padding cut, bounded.
TEST(ExifTest, TextFieldsAreTrimmedAndBounded) {
  EXPECT_EQ(LMTrimmedField(std::string("Canon   \0junk", 13)), "Canon");
  EXPECT_EQ(LMTrimmedField("  EOS 5D "), "  EOS 5D");
  EXPECT_EQ(LMTrimmedField(""), "");
  EXPECT_EQ(LMTrimmedField(std::string(300, 'x')).size(), 255u);
  TLMExifFields f;
  const Bytes le = Sample(true, 720, 10, 2, 1);
  ASSERT_TRUE(LMParseExif(le.data(), le.size(), f));
  EXPECT_EQ(f.Make, "Cam");
}
