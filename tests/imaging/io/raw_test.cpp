// The camera-raw reader on DNG files the tests write with libtiff: the
// Bayer picture developed to 16-bit sRGB with the camera's balance, the
// orientation, camera and date in the parameters, header-only reads, the
// pixel limit, detection against plain TIFF and damaged files. A build
// without LibRaw (or libtiff, which writes the fixture) skips.
#include <gtest/gtest.h>

#if QUILLON_HAVE_RAW && QUILLON_HAVE_TIFF
#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/formats/raw/raw_private.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "tests/imaging/io/dng_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct TRead {
  bool ok = false;
  TLMBitmap bmp;
  TIOParams params;
};

// The codec alone (no loading path that might turn the picture).
void ReadRaw(const Bytes& b, TRead& r, bool headerOnly = false) {
  TLMMemoryInStream in(b.data(), int64_t(b.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  r.params.HeaderOnly = headerOnly;
  r.ok = LMReadCameraRaw(in, r.bmp, r.params, progress);
}

// Mean of a channel over a block of the developed picture.
double Mean(const TLMBitmap& bmp, int x0, int y0, int x1, int y1, int channel) {
  double sum = 0;
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) {
      const TRGB48 p = bmp.Pixels_lm48RGB(x, y);
      sum += channel == 0 ? p.r : channel == 1 ? p.g : p.b;
    }
  return sum / double((x1 - x0) * (y1 - y0));
}

TEST(CameraRaw, DevelopsTheSensorDataWithTheCameraBalance) {
  struct {
    const char* layout;
    bool linearRaw;
  } cases[] = {{"Bayer", false}, {"LinearRaw", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.layout);
    TTestDNG o;
    o.linearRaw = c.linearRaw;
    const Bytes dng = LMTestDNGBytes(o);
    ASSERT_FALSE(dng.empty());
    TRead r;
    ReadRaw(dng, r);
    ASSERT_TRUE(r.ok) << r.params.ReadError;
    EXPECT_FALSE(r.params.DataIncomplete);
    ASSERT_EQ(r.bmp.PixelFormat(), lm48RGB);
    // Not turned: the sensor's 64 x 48, the turn left to the loading path.
    EXPECT_EQ(r.bmp.Width(), 64);
    EXPECT_EQ(r.bmp.Height(), 48);
    EXPECT_EQ(r.params.Width, 64);
    EXPECT_EQ(r.params.Height, 48);
    EXPECT_EQ(r.params.BitsPerSample, 16);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    // The grey patch (away from the edges the demosaicing sees) is neutral
    // although the camera recorded it as 0.5 : 1 : 0.8.
    const double gr = Mean(r.bmp, 6, 6, 26, 42, 0), gg = Mean(r.bmp, 6, 6, 26, 42, 1),
                 gb = Mean(r.bmp, 6, 6, 26, 42, 2);
    EXPECT_GT(gg, 4096);
    EXPECT_LT(gg, 65000);
    EXPECT_NEAR(gr / gg, 1.0, 0.01);
    EXPECT_NEAR(gb / gg, 1.0, 0.01);
    // The red patch stays red, in the first sample.
    const double rr = Mean(r.bmp, 38, 6, 58, 42, 0), rg = Mean(r.bmp, 38, 6, 58, 42, 1),
                 rb = Mean(r.bmp, 38, 6, 58, 42, 2);
    EXPECT_GT(rr, 2 * rg);
    EXPECT_GT(rr, 2 * rb);
    EXPECT_NEAR(rg / rb, 1.0, 0.05);
  }
}

TEST(CameraRaw, CameraDateAndNoProfile) {
  TRead r;
  ReadRaw(LMTestDNGBytes(), r);
  ASSERT_TRUE(r.ok) << r.params.ReadError;
  EXPECT_EQ(r.params.EXIF_Make, "Quillon");
  EXPECT_EQ(r.params.EXIF_Model, "TestCam");
  EXPECT_EQ(r.params.EXIF_DateTimeOriginal, "2024:05:17 10:20:30");
  // The developed pixels are sRGB: no profile claims otherwise.
  EXPECT_TRUE(r.params.InputICCProfile.IsEmpty());
}

TEST(CameraRaw, OrientationReachesTheParametersAndThePixelsStay) {
  for (int orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE(orientation);
    TTestDNG o;
    o.orientation = orientation;
    TRead r;
    ReadRaw(LMTestDNGBytes(o), r);
    ASSERT_TRUE(r.ok) << r.params.ReadError;
    EXPECT_EQ(r.params.EXIF_Orientation, orientation);
    EXPECT_EQ(r.bmp.Width(), 64);
    EXPECT_EQ(r.bmp.Height(), 48);
  }
}

TEST(CameraRaw, FlipCodesBecomeExifOrientations) {
  const int want[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  for (int flip = 0; flip < 8; ++flip) EXPECT_EQ(LMRawFlipToExifOrientation(flip), want[flip]);
  EXPECT_EQ(LMRawFlipToExifOrientation(-1), 1);
  EXPECT_EQ(LMRawFlipToExifOrientation(8), 1);
}

TEST(CameraRaw, HeaderOnlyGivesSizeAndCameraWithoutPixels) {
  TRead r;
  ReadRaw(LMTestDNGBytes(), r, true);
  EXPECT_FALSE(r.ok);
  EXPECT_TRUE(r.params.HeaderRead);
  EXPECT_EQ(r.params.HeaderPixelFormat, lm48RGB);
  EXPECT_EQ(r.params.Width, 64);
  EXPECT_EQ(r.params.Height, 48);
  EXPECT_EQ(r.params.EXIF_Model, "TestCam");
  EXPECT_EQ(r.params.EXIF_Orientation, 6);
  EXPECT_TRUE(r.bmp.IsEmpty());

  // The same through the loading path: a header-only read succeeds.
  const Bytes dng = LMTestDNGBytes();
  TLMMemoryInStream in(dng.data(), int64_t(dng.size()));
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  io.Params().HeaderOnly = true;
  ASSERT_TRUE(io.LoadFromStream(in));
  EXPECT_EQ(io.Params().FileType, ioRAW);
  EXPECT_EQ(io.Params().EXIF_Make, "Quillon");
}

TEST(CameraRaw, ProgressRisesAndAStopIsObeyed) {
  const Bytes dng = LMTestDNGBytes();
  for (int stopAt : {-1, 0, 50, 96}) {
    SCOPED_TRACE(stopAt);
    TLMMemoryInStream in(dng.data(), int64_t(dng.size()));
    TLMBitmap bmp;
    TIOParams params;
    bool aborting = false;
    std::vector<int32_t> seen;
    TLMProgressRec progress(&aborting, [&](int32_t p) {
      seen.push_back(p);
      if (stopAt >= 0 && p >= stopAt) aborting = true;
    });
    const bool ok = LMReadCameraRaw(in, bmp, params, progress);
    EXPECT_EQ(ok, stopAt < 0);
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    if (stopAt < 0) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.back(), 100);
    }
  }
}

TEST(CameraRaw, ThePixelLimitRefusesBeforeDeveloping) {
  const int64_t saved = LMGlobalSettings().MaxPixels;
  LMGlobalSettings().MaxPixels = 1000;
  TRead r;
  ReadRaw(LMTestDNGBytes(), r);
  LMGlobalSettings().MaxPixels = saved;
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.params.ReadError.find("limit"), std::string::npos) << r.params.ReadError;
  EXPECT_TRUE(r.bmp.IsEmpty());
}

TEST(CameraRaw, LoadsThroughDetectionAndByName) {
  const Bytes dng = LMTestDNGBytes();
  TLMMemoryInStream in(dng.data(), int64_t(dng.size()));
  EXPECT_EQ(LMFindStreamFormat(in), ioRAW);
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  ASSERT_TRUE(io.LoadFromStream(in));
  EXPECT_EQ(io.Params().FileType, ioRAW);
  EXPECT_EQ(bmp.PixelFormat(), lm48RGB);
  EXPECT_EQ(int64_t(bmp.Width()) * bmp.Height(), 64 * 48);
  for (const char* name : {"a.dng", "b.CR2", "c.cr3", "d.nef", "e.arw", "f.raf", "g.rw2", "h.orf",
                           "i.pef", "j.srw", "k.x3f", "l.3fr", "m.iiq", "n.mrw", "o.erf"})
    EXPECT_EQ(LMFileTypeFromName(name), ioRAW) << name;
  EXPECT_TRUE(LMIsReadable(ioRAW));
  EXPECT_FALSE(LMIsWritable(ioRAW));
}

// --- detection ---------------------------------------------------------------

// A classic little-endian TIFF made by hand: IFD0 at 8 with the given
// (tag, type, value) entries; a SubIFDs entry (330) points at a second
// directory with `sub` entries.
Bytes HandTiff(const std::vector<std::array<uint32_t, 3>>& ifd0,
               const std::vector<std::array<uint32_t, 3>>& sub = {}) {
  Bytes b = {'I', 'I', 42, 0, 8, 0, 0, 0};
  auto put16 = [&b](uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
  };
  auto put32 = [&](uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  const uint32_t subAt = uint32_t(8 + 2 + 12 * (ifd0.size() + (sub.empty() ? 0 : 1)) + 4);
  auto dir = [&](const std::vector<std::array<uint32_t, 3>>& entries, bool withSub) {
    put16(uint32_t(entries.size() + (withSub ? 1 : 0)));
    for (const auto& e : entries) {
      put16(e[0]), put16(e[1]), put32(1);
      if (e[1] == 3)
        put16(e[2]), put16(0);
      else
        put32(e[2]);
    }
    if (withSub) put16(330), put16(4), put32(1), put32(subAt);
    put32(0);
  };
  dir(ifd0, !sub.empty());
  if (!sub.empty()) dir(sub, false);
  b.resize(b.size() + 64, 0);
  return b;
}

TEST(CameraRaw, DetectsTheRawContainersAndLeavesPlainTiffAlone) {
  const std::vector<std::array<uint32_t, 3>> rgb = {
      {256, 3, 4}, {257, 3, 4}, {258, 3, 8}, {262, 3, 2}, {259, 3, 1}};
  auto with = [&](std::array<uint32_t, 3> e) {
    auto v = rgb;
    v.push_back(e);
    return v;
  };
  auto text = [](std::string s) {
    s.resize(64, '\0');
    return Bytes(s.begin(), s.end());
  };
  struct {
    const char* what;
    Bytes data;
    bool raw;
  } cases[] = {
      {"DNG", LMTestDNGBytes(), true},
      {"DNGVersion in IFD0", HandTiff(with({50706, 1, 0x00000401})), true},
      {"CFA picture", HandTiff(with({262, 3, 32803})), true},
      {"Nikon compression", HandTiff(with({259, 3, 34713})), true},
      {"raw data in a sub-directory (NEF)", HandTiff(rgb, with({262, 3, 32803})), true},
      {"CR2", text(std::string("II*\0\x10\0\0\0CR\x02\0", 12)), true},
      {"ORF", text("IIRO\x08"), true},
      {"ORF big-endian", text("MMOR\0\0\0\x08"), true},
      {"RW2", text(std::string("IIU\0\x08\0\0\0", 8)), true},
      {"RAF", text("FUJIFILMCCD-RAW 0201FF383501"), true},
      {"MRW", text(std::string("\0MRM\0\0\0\x10", 8)), true},
      {"X3F", text("FOVb\x00\x00\x02\x00"), true},
      {"CR3",
       text(std::string("\0\0\0\x18"
                        "ftypcrx \0\0\0\x01",
                        16)),
       true},
      {"CRW", text(std::string("II\x1a\0\0\0HEAPCCDR", 14)), true},
      {"plain RGB TIFF", HandTiff(rgb), false},
      {"RGB TIFF with a camera's make", HandTiff(with({271, 2, 0})), false},
      {"RGB TIFF with an RGB sub-directory", HandTiff(rgb, rgb), false},
      {"HEIF",
       text(std::string("\0\0\0\x18"
                        "ftypheic",
                        12)),
       false},
      {"too short", Bytes{'I', 'I', 'R', 'O'}, false},
  };
  for (const auto& c : cases) {
    TLMMemoryInStream in(c.data.data(), int64_t(c.data.size()));
    EXPECT_EQ(LMDetectCameraRaw(in), c.raw) << c.what;
    EXPECT_EQ(in.Position(), 0) << c.what;
  }
}

TEST(CameraRaw, PlainTiffStillGoesToTheTiffCodec) {
  // A 16-bit RGB TIFF from a camera maker's software, written by libtiff.
  char path[] = "/tmp/quillon-plain-tiff-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  TIFF* tif = TIFFOpen(path, "w");
  ASSERT_NE(tif, nullptr);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 4u);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_MAKE, "NIKON CORPORATION");
  TIFFSetField(tif, TIFFTAG_MODEL, "NIKON D850");
  std::vector<uint16_t> row(24, 30000);
  for (uint32_t y = 0; y < 4; ++y) TIFFWriteScanline(tif, row.data(), y, 0);
  TIFFClose(tif);
  std::ifstream f(path, std::ios::binary);
  const Bytes bytes{std::istreambuf_iterator<char>(f), {}};
  std::remove(path);
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  EXPECT_FALSE(LMDetectCameraRaw(in));
  EXPECT_EQ(LMFindStreamFormat(in), ioTIFF);
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  ASSERT_TRUE(io.LoadFromStream(in));
  EXPECT_EQ(io.Params().FileType, ioTIFF);
  EXPECT_EQ(bmp.Width(), 8);
}

TEST(CameraRaw, ADngNamedTiffIsStillDeveloped) {
  // The name picks the TIFF codec first, which leaves sensor data alone;
  // the content then picks the raw reader.
  char dir[] = "/tmp/quillon-dng-name-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/shot.tif";
  ASSERT_TRUE(LMWriteTestDNG(path, TTestDNG{}));
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  const bool ok = io.LoadFromFile(path, true);
  std::remove(path.c_str());
  rmdir(dir);
  ASSERT_TRUE(ok);
  EXPECT_EQ(io.Params().FileType, ioRAW);
  EXPECT_EQ(bmp.PixelFormat(), lm48RGB);
}

// --- damaged files -----------------------------------------------------------

// A damaged file is refused, or read with DataIncomplete set; never a
// crash, and never a picture passed off as complete.
void ExpectCleanFailure(const Bytes& b, const std::string& what) {
  TRead r;
  ReadRaw(b, r);
  EXPECT_TRUE(!r.ok || r.params.DataIncomplete) << what;
  EXPECT_TRUE(r.ok || r.bmp.IsEmpty() || r.params.DataIncomplete) << what;
  TRead h;
  ReadRaw(b, h, true);
  EXPECT_TRUE(!h.params.HeaderRead || h.params.DataIncomplete) << what << " (header only)";
}

TEST(CameraRaw, TruncatedFilesFailCleanly) {
  const Bytes dng = LMTestDNGBytes();
  ASSERT_GT(dng.size(), 1000u);
  std::vector<size_t> cuts = {0, 4, 8, 15, 16, 100, dng.size() / 2, dng.size() - 1};
  for (size_t cut = 6000; cut < dng.size(); cut += 13) cuts.push_back(cut);  // the directory
  for (size_t cut = 8; cut < 6000; cut += 331) cuts.push_back(cut);          // the pixels
  for (size_t cut : cuts)
    ExpectCleanFailure(Bytes(dng.begin(), dng.begin() + cut), std::to_string(cut));
}

TEST(CameraRaw, TheFixtureKeepsItsDirectoryAfterThePixels) {
  // The cuts above reach the directory only if libtiff puts it at the end.
  const Bytes dng = LMTestDNGBytes();
  uint32_t ifd = 0;
  std::memcpy(&ifd, dng.data() + 4, 4);
  EXPECT_GT(ifd, 64u * 48u * 2u);
}

TEST(CameraRaw, GarbageFailsCleanly) {
  uint32_t seed = 2024;
  auto next = [&seed] { return (seed = seed * 1664525u + 1013904223u) >> 24; };
  const Bytes dng = LMTestDNGBytes();
  for (int round = 0; round < 40; ++round) {
    Bytes noise(4096);
    for (uint8_t& v : noise) v = uint8_t(next());
    // Noise behind each container's signature, and a DNG with its
    // directory scrambled.
    static const std::string heads[] = {std::string("II*\0", 4), "IIRO", "FUJIFILMCCD-RAW ", "FOVb",
                                        std::string("\0MRM", 4)};
    const std::string& head = heads[round % 5];
    std::memcpy(noise.data(), head.data(), head.size());
    TRead r;
    ReadRaw(noise, r);
    EXPECT_TRUE(!r.ok || r.params.DataIncomplete) << round;
    Bytes broken = dng;
    for (int k = 0; k < 8; ++k)
      broken[6144 + 8 + next() * (broken.size() - 6152) / 256] = uint8_t(next());
    TRead b;
    ReadRaw(broken, b);
    // Whatever LibRaw makes of it: a picture of the size it claims, or none.
    EXPECT_TRUE(!b.ok || b.bmp.Width() == b.params.Width) << round;
  }
}

}  // namespace

#else

TEST(CameraRaw, LeftOutOfThisBuild) {
  GTEST_SKIP() << "built without LibRaw or libtiff: no camera-raw codec or no DNG fixture";
}

#endif
