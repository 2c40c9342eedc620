// The public PNG suites: every file decodes to the pixels libpng's own
// simplified reader gives for it (the x* files of PngSuite fail), and
// nothing crashes.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/png/png_private.h"
#include "tests/imaging/io/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& p) { return ReadFileBytes(p); }
std::vector<fs::path> PngFiles(const fs::path& dir) { return SuiteFiles(dir, {".png"}); }

// The colour chunks make the simplified reader convert the colours, which
// the codec does not do: drop them for the reference.
Bytes WithoutColourChunks(const Bytes& f) {
  if (f.size() < 8) return f;
  Bytes out(f.begin(), f.begin() + 8);
  size_t p = 8;
  while (p + 12 <= f.size()) {
    const size_t len =
        (size_t(f[p]) << 24) | (size_t(f[p + 1]) << 16) | (size_t(f[p + 2]) << 8) | f[p + 3];
    if (len > f.size() - p - 12) break;
    const std::string type(f.begin() + p + 4, f.begin() + p + 8);
    if (type != "gAMA" && type != "cHRM" && type != "sRGB" && type != "iCCP" && type != "cICP")
      out.insert(out.end(), f.begin() + p, f.begin() + p + 12 + len);
    p += 12 + len;
  }
  out.insert(out.end(), f.begin() + p, f.end());
  return out;
}

struct Reference {
  bool ok = false;
  int width = 0, height = 0;
  bool linear = false;  // 16-bit files: 16-bit samples, colours premultiplied
  Bytes bgra;
  std::vector<uint16_t> rgba16;
};

Reference SimplifiedRead(const Bytes& f) {
  Reference r;
  png_image img;
  std::memset(&img, 0, sizeof img);
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&img, f.data(), f.size())) return r;
  // Without colour chunks 8-bit files are read as sRGB and 16-bit files as
  // linear, so either output keeps the stored samples.
  r.linear = f.size() > 24 && f[24] == 16;
  img.format = r.linear ? PNG_FORMAT_LINEAR_RGB_ALPHA : PNG_FORMAT_BGRA;
  void* buffer = nullptr;
  if (r.linear) {
    r.rgba16.resize(PNG_IMAGE_SIZE(img) / 2);
    buffer = r.rgba16.data();
  } else {
    r.bgra.resize(PNG_IMAGE_SIZE(img));
    buffer = r.bgra.data();
  }
  if (!png_image_finish_read(&img, nullptr, buffer, 0, nullptr)) {
    png_image_free(&img);
    return r;
  }
  r.ok = true;
  r.width = int(img.width);
  r.height = int(img.height);
  png_image_free(&img);
  return r;
}

// Whether the codec's 8-bit pixel matches the reference pixel.
bool Matches(const Reference& ref, size_t i, TRGB c, int a, std::string& want) {
  if (!ref.linear) {
    const uint8_t* e = &ref.bgra[i * 4];
    want = std::to_string(e[0]) + " " + std::to_string(e[1]) + " " + std::to_string(e[2]) + " " +
           std::to_string(e[3]);
    return c.b == e[0] && c.g == e[1] && c.r == e[2] && a == e[3];
  }
  const uint16_t* e = &ref.rgba16[i * 4];
  want = std::to_string(e[2]) + " " + std::to_string(e[1]) + " " + std::to_string(e[0]) + " " +
         std::to_string(e[3]) + " (16-bit, premultiplied)";
  if (a != e[3] >> 8) return false;
  if (e[3] == 0) return true;  // no colour to compare
  const uint8_t got[3] = {c.r, c.g, c.b};
  for (int k = 0; k < 3; ++k) {
    // The codec keeps the high byte of the stored sample s; the reference
    // holds round(s * alpha / 65535).
    const double s = double(e[k]) * 65535.0 / e[3];
    const double slack = 65535.0 / (2.0 * e[3]) + 1;
    if (got[k] * 256.0 > s + slack || got[k] * 256.0 + 255 < s - slack) return false;
  }
  return true;
}

struct Decoded {
  bool ok = false;
  TLMBitmap bmp;
  TIOParams params;
};

void Decode(const Bytes& f, Decoded& d) {
  TLMMemoryInStream in(f.data(), int64_t(f.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  d.ok = LMReadPNG(in, d.bmp, d.params, progress);
}

TRGB PixelOf(const TLMBitmap& b, int x, int y) { return b.Pixels(x, y); }

}  // namespace

TEST(PngSuiteTest, MatchesLibpngSimplifiedReader) {
  const fs::path root = fs::path(QUILLON_TESTDATA_DIR) / "png";
  const std::vector<fs::path> files = PngFiles(root);
  if (files.empty()) GTEST_SKIP() << "no test data at " << root;
  int compared = 0, rejected = 0;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const Bytes f = ReadFile(p);
    Decoded ours;
    Decode(f, ours);
    const std::string name = p.filename().string();
    const bool pngsuite = p.parent_path().filename() == "pngsuite";
    if (pngsuite && name[0] == 'x') {
      EXPECT_FALSE(ours.ok);
      ++rejected;
      continue;
    }
    // The crashers make the library itself allocate up to a gigabyte per
    // chunk; they have their own test below.
    if (p.parent_path().filename() == "crashers") continue;
    const Reference ref = SimplifiedRead(WithoutColourChunks(f));
    if (!ref.ok) continue;  // damaged beyond what the library accepts: no crash is all
    ASSERT_TRUE(ours.ok);
    ASSERT_EQ(ours.bmp.Width(), ref.width);
    ASSERT_EQ(ours.bmp.Height(), ref.height);
    TLMBitmap* alpha = ours.bmp.AlphaChannelOpt();
    int bad = 0;
    for (int y = 0; y < ref.height && bad < 5; ++y)
      for (int x = 0; x < ref.width && bad < 5; ++x) {
        const TRGB c = PixelOf(ours.bmp, x, y);
        const int a = alpha ? alpha->Pixels_lm8(x, y) : 255;
        std::string want;
        if (!Matches(ref, size_t(y) * ref.width + x, c, a, want)) {
          ++bad;
          ADD_FAILURE() << x << "," << y << ": got " << int(c.b) << " " << int(c.g) << " "
                        << int(c.r) << " " << a << ", want " << want;
        }
      }
    ++compared;
  }
  EXPECT_GT(compared, 200);
  EXPECT_GE(rejected, 14);
}

TEST(PngSuiteTest, CrashersFailCleanlyOrDecode) {
  const fs::path root = fs::path(QUILLON_TESTDATA_DIR) / "png" / "libpng-testpngs" / "crashers";
  const std::vector<fs::path> files = PngFiles(root);
  if (files.empty()) GTEST_SKIP();
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    const Bytes f = ReadFile(p);
    Decoded ours;
    Decode(f, ours);
    const std::string name = p.filename().string();
    // Damaged image data and check-sums must be refused.
    if (name == "badadler.png" || name == "badcrc.png" || name == "huge_IDAT.png") {
      EXPECT_FALSE(ours.ok);
    }
  }
}

TEST(PngSuiteTest, SuiteParamsFollowTheFileNames) {
  const fs::path dir = fs::path(QUILLON_TESTDATA_DIR) / "png" / "pngsuite";
  if (!fs::exists(dir)) GTEST_SKIP();
  struct Case {
    const char* file;
    int bps, spp;
    bool interlaced;
  } cases[] = {{"basn0g01.png", 1, 1, false},  {"basn2c16.png", 16, 3, false},
               {"basi3p04.png", 8, 1, true},   {"basn4a08.png", 8, 2, false},
               {"basn6a16.png", 16, 4, false}, {"basi0g08.png", 8, 1, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Decoded d;
    Decode(ReadFile(dir / c.file), d);
    ASSERT_TRUE(d.ok);
    EXPECT_EQ(d.params.BitsPerSample, c.bps);
    EXPECT_EQ(d.params.SamplesPerPixel, c.spp);
    EXPECT_EQ(d.params.PNG_Interlaced, c.interlaced);
  }
  // Text chunks: tEXt, zTXt and the iTXt variants.
  for (const char* f : {"ct1n0g04.png", "ctzn0g04.png", "cten0g04.png", "ctjn0g04.png"}) {
    Decoded d;
    Decode(ReadFile(dir / f), d);
    ASSERT_TRUE(d.ok) << f;
    EXPECT_FALSE(d.params.PNG_TextKeys.empty()) << f;
    EXPECT_EQ(d.params.PNG_TextKeys.size(), d.params.PNG_TextValues.size());
  }
  Decoded exif;
  Decode(ReadFile(dir / "exif2c08.png"), exif);
  ASSERT_TRUE(exif.ok);
  EXPECT_TRUE(exif.params.EXIF_HasEXIFData);
  // pHYs: cdun2c08 stores 1000 x 1000 pixels per metre: round(25.4).
  Decoded phys;
  Decode(ReadFile(dir / "cdun2c08.png"), phys);
  ASSERT_TRUE(phys.ok);
  EXPECT_EQ(phys.params.DpiX, 25);
}
