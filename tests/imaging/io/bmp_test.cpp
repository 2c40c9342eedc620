// BMP codec: the public BMP suite against its reference renderings, the
// reading rules for headers, depths, masks, alpha and resolution, the
// writer's layout and run-length codes, and hostile files.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/bmp/bmp_private.h"
#include "imaging/io/lmcodec.h"
#include "tests/imaging/io/test_files.h"

namespace fs = std::filesystem;

namespace {

// Root of the test pictures. Entries in the tables below are paths relative to it, and the
// reference renderings for the suite sit in its "reference" subfolder.
const fs::path kBmpDir = fs::path(QUILLON_TESTDATA_DIR) / "bmp";

// --- helpers ----------------------------------------------------------------

std::vector<uint8_t> ReadFile(const fs::path& p) { return ReadFileBytes(p); }

// Outcome of one read: the picture, the parameters filled in from the file, and the abort flag
// that the reader raises on a refusal. The bitmap is held by pointer, so a result can be returned
// or assigned without moving the bitmap object itself.
struct TRead {
  bool ok = false;
  bool aborting = false;
  std::unique_ptr<TLMBitmap> bmp = std::make_unique<TLMBitmap>();
  TIOParams params;
};

TRead ReadBytes(const std::vector<uint8_t>& data, bool native = false) {
  TRead r;
  // The reader takes this as input, so it must be set before the call. Off, palette pictures come
  // out as colours; on, they keep their indices.
  r.params.NativePixelFormat = native;
  TLMMemoryInStream in(data.data(), static_cast<int64_t>(data.size()));
  // The progress record gets the address of the flag inside the result, so what the reader raises
  // is what the caller sees. The empty callback means nobody is told of progress.
  TLMProgressRec progress(&r.aborting, {});
  r.ok = LMReadBMP(in, *r.bmp, r.params, progress);
  return r;
}

TRead ReadPath(const fs::path& p, bool native = false) { return ReadBytes(ReadFile(p), native); }

// Encodes into memory and hands the bytes over. A caller that passes no `ok` does not learn
// directly that the write failed; it shows only in the checks on the returned bytes.
std::vector<uint8_t> Write(TLMBitmap& bmp, TIOParams& params, bool* ok = nullptr) {
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  bool r = LMWriteBMP(out, bmp, params, progress);
  if (ok != nullptr) *ok = r;
  return out.TakeData();
}

// Little-endian, low byte first. Only the low 16 bits are kept, so a larger value is cut silently.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
// Low half first, so 0x11223344 is stored as 44 33 22 11. Negative sizes arrive here cast to
// unsigned and keep their two's complement bits, which is how a top-down height gets into the
// file.
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  // The top byte is widened to unsigned before the shift, because a byte of 128 or more shifted by
  // 24 would not fit in an int. Nothing checks the range: the vector must hold at least at + 4
  // bytes.
  return v[at] | (v[at + 1] << 8) | (v[at + 2] << 16) | (uint32_t(v[at + 3]) << 24);
}
uint16_t Get16(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}

// A BMP file built field by field: a header of `hdrSize` bytes (12 for
// OS/2 1.x), optional bit-field masks after a 40-byte header, a palette and
// the pixel bytes as given.
struct TBmpSpec {
  // A negative height marks a top-down picture. The defaults describe one 24-bit pixel at 72 dpi,
  // so a case sets only the fields it is about.
  int32_t width = 1, height = 1;
  uint16_t bits = 24;
  uint32_t compression = 0;
  // 12 selects the short layout with 16-bit sizes. Any other value starts from the 40-byte layout,
  // which is then cut or zero-padded to this length.
  uint32_t hdrSize = 40;
  int32_t ppm = 2835;
  uint32_t clrUsed = 0;
  std::vector<uint32_t> masks;   // in the header (>= 56) or after it (40)
  std::vector<uint8_t> palette;  // as stored
  std::vector<uint8_t> pixels;
};

// The info header is built first because the pixel offset depends on its final length. One 24-bit
// pixel with four pixel bytes gives offset 14 + 40 = 54 and file size 58. Pixel bytes are copied
// as they are, so the caller must supply the padding of each row to four bytes.
std::vector<uint8_t> BuildBmp(const TBmpSpec& s) {
  std::vector<uint8_t> ih;
  if (s.hdrSize == 12) {
    Put32(ih, 12);
    Put16(ih, static_cast<uint32_t>(s.width));
    Put16(ih, static_cast<uint32_t>(s.height));
    Put16(ih, 1);
    Put16(ih, s.bits);
  } else {
    Put32(ih, s.hdrSize);
    Put32(ih, static_cast<uint32_t>(s.width));
    Put32(ih, static_cast<uint32_t>(s.height));
    Put16(ih, 1);
    Put16(ih, s.bits);
    Put32(ih, s.compression);
    Put32(ih, static_cast<uint32_t>(s.pixels.size()));
    Put32(ih, static_cast<uint32_t>(s.ppm));
    Put32(ih, static_cast<uint32_t>(s.ppm));
    Put32(ih, s.clrUsed);
    Put32(ih, 0);
    // From 56 bytes up the masks are part of the header, at its offset 40, in the order red,
    // green, blue, alpha. Absent ones are written as zero to keep the layout fixed.
    if (s.hdrSize >= 56)
      for (size_t i = 0; i < 4; ++i) Put32(ih, i < s.masks.size() ? s.masks[i] : 0);
    // Also shortens: a 16-byte header keeps just the size, width, height, planes and bit count. A
    // 52-byte one gets zeros where its masks would be, since the step above starts at 56.
    ih.resize(s.hdrSize, 0);
    // These masks come after the resize, which would otherwise cut them off. They count in
    // `ih.size()`, so three masks move the pixel offset from 54 to 66.
    if (s.hdrSize == 40)
      for (uint32_t m : s.masks) Put32(ih, m);
  }
  std::vector<uint8_t> f = {'B', 'M'};
  uint32_t off = static_cast<uint32_t>(14 + ih.size() + s.palette.size());
  Put32(f, static_cast<uint32_t>(off + s.pixels.size()));
  Put32(f, 0);
  Put32(f, off);
  f.insert(f.end(), ih.begin(), ih.end());
  f.insert(f.end(), s.palette.begin(), s.palette.end());
  f.insert(f.end(), s.pixels.begin(), s.pixels.end());
  return f;
}

// Reference picture as 8-bit R, G, B, A, rows top to bottom without padding. `At` does no range
// check; the callers compare the sizes before they use it.
struct TRgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int y) const { return px.data() + (size_t(y) * w + x) * 4; }
};

// Uses libpng's simplified interface in two steps: the first reads the header and gives the size,
// the second converts whatever the file holds to 8-bit RGBA.
bool ReadPng(const fs::path& p, TRgba& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.string().c_str())) return false;
  // Must be set before the buffer is sized, because PNG_IMAGE_SIZE multiplies by the channels of
  // this format: 127 x 64 pixels in RGBA need 32512 bytes.
  img.format = PNG_FORMAT_RGBA;
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  out.px.resize(PNG_IMAGE_SIZE(img));
  bool ok = png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr) != 0;
  png_image_free(&img);
  return ok;
}

// --- the public suite -----------------------------------------------------

enum TCompare : uint8_t {
  cmpExact,  // the reference's colours
  cmp555,    // 5-bit channels: the reference's top five bits, shifted
  cmp565,    // 5-6-5 likewise
  cmpNear,   // wide masks scaled by shifting: within 1
  cmpAlpha   // colours where visible, and the alpha channel
};

// One picture of the suite, the PNG it must match and how strictly. The mode also decides what is
// demanded of the alpha channel.
struct TSuiteCase {
  const char* bmp;
  const char* reference;
  TCompare mode;
};

class BmpSuiteTest : public testing::TestWithParam<TSuiteCase> {};

// Reads in the default, non-native mode and compares through `Pixels`, so every source depth is
// judged as RGB. The size checks are fatal because the loops below use the reference's dimensions
// on the bitmap that was read.
TEST_P(BmpSuiteTest, MatchesReference) {
  const TSuiteCase& c = GetParam();
  TRead r = ReadPath(kBmpDir / c.bmp);
  ASSERT_TRUE(r.ok) << c.bmp;
  EXPECT_FALSE(r.aborting);
  TRgba ref;
  ASSERT_TRUE(ReadPng(kBmpDir / "reference" / c.reference, ref)) << c.reference;
  ASSERT_EQ(r.bmp->Width(), ref.w);
  ASSERT_EQ(r.bmp->Height(), ref.h);
  const TLMBitmap* alpha = r.bmp->AlphaChannelOpt();
  // cmpAlpha needs a channel, which also protects the dereference in the loop. The masked modes
  // demand that there is none, and cmpExact leaves the question open.
  if (c.mode == cmpAlpha) {
    ASSERT_NE(alpha, nullptr) << c.bmp;
  } else if (c.mode != cmpExact) {
    EXPECT_EQ(alpha, nullptr) << c.bmp;
  }
  int bad = 0;
  // Both loops stop at the fifth mismatch, so a wrongly decoded picture reports a few pixels
  // instead of thousands.
  for (int y = 0; y < ref.h && bad < 5; ++y)
    for (int x = 0; x < ref.w && bad < 5; ++x) {
      const uint8_t* e = ref.At(x, y);
      TRGB got = r.bmp->Pixels(x, y);
      int er = e[0], eg = e[1], eb = e[2];
      bool same;
      switch (c.mode) {
        case cmp555:
          // The reader shifts a 5-bit value up and leaves the low three bits zero, while the
          // reference fills the whole range. Full intensity is 31 << 3 = 248 here and 255 there,
          // and 255 & 0xF8 is 248. Six-bit green in the next mode uses 0xFC in the same way and
          // tops out at 252.
          same = got.r == (er & 0xF8) && got.g == (eg & 0xF8) && got.b == (eb & 0xF8);
          break;
        case cmp565:
          same = got.r == (er & 0xF8) && got.g == (eg & 0xFC) && got.b == (eb & 0xF8);
          break;
        case cmpNear:
          same =
              std::abs(got.r - er) <= 1 && std::abs(got.g - eg) <= 1 && std::abs(got.b - eb) <= 1;
          break;
        case cmpAlpha:
          // Alpha must match everywhere, but the colour of a fully transparent pixel is free,
          // since it can't be seen.
          same = alpha->Pixels_lm8(x, y) == e[3] &&
                 (e[3] == 0 || (got.r == er && got.g == eg && got.b == eb));
          break;
        default: same = got.r == er && got.g == eg && got.b == eb;
      }
      if (!same) {
        ++bad;
        ADD_FAILURE() << c.bmp << " pixel " << x << "," << y << " got " << int(got.r) << ","
                      << int(got.g) << "," << int(got.b) << " want " << er << "," << eg << "," << eb
                      << "," << int(e[3]);
      }
    }
}

// Many encodings share one reference: pal8.png serves plain, run-length, top-down and OS/2 files
// alike, so they must all decode to the same pixels. Each row becomes a test named after its file,
// so a file may be listed only once.
const TSuiteCase kSuite[] = {
    {"g/pal1.bmp", "pal1.png", cmpExact},
    {"g/pal1wb.bmp", "pal1.png", cmpExact},
    {"g/pal1bg.bmp", "pal1bg.png", cmpExact},
    {"g/pal4.bmp", "pal4.png", cmpExact},
    {"g/pal4gs.bmp", "pal4gs.png", cmpExact},
    {"g/pal4rle.bmp", "pal4.png", cmpExact},
    {"g/pal8.bmp", "pal8.png", cmpExact},
    {"g/pal8-0.bmp", "pal8.png", cmpExact},
    {"g/pal8gs.bmp", "pal8gs.png", cmpExact},
    {"g/pal8nonsquare.bmp", "pal8nonsquare-e.png", cmpExact},
    {"g/pal8os2.bmp", "pal8.png", cmpExact},
    {"g/pal8rle.bmp", "pal8.png", cmpExact},
    {"g/pal8topdown.bmp", "pal8.png", cmpExact},
    {"g/pal8v4.bmp", "pal8.png", cmpExact},
    {"g/pal8v5.bmp", "pal8.png", cmpExact},
    {"g/pal8w124.bmp", "pal8w124.png", cmpExact},
    {"g/pal8w125.bmp", "pal8w125.png", cmpExact},
    {"g/pal8w126.bmp", "pal8w126.png", cmpExact},
    {"g/rgb16.bmp", "rgb16.png", cmp555},
    {"g/rgb16bfdef.bmp", "rgb16.png", cmp555},
    {"g/rgb16-565.bmp", "rgb16-565.png", cmp565},
    {"g/rgb16-565pal.bmp", "rgb16-565.png", cmp565},
    {"g/rgb24.bmp", "rgb24.png", cmpExact},
    {"g/rgb24pal.bmp", "rgb24.png", cmpExact},
    {"g/rgb32.bmp", "rgb24.png", cmpExact},
    {"g/rgb32bf.bmp", "rgb24.png", cmpExact},
    {"g/rgb32bfdef.bmp", "rgb24.png", cmpExact},
    // Questionable files this reader supports.
    {"q/pal2.bmp", "pal2.png", cmpExact},
    {"q/pal2color.bmp", "pal2color.png", cmpExact},
    {"q/pal4rletrns.bmp", "pal4rletrns-b.png", cmpExact},
    {"q/pal4rlecut.bmp", "pal4rlecut-b.png", cmpExact},
    {"q/pal8rletrns.bmp", "pal8rletrns-b.png", cmpExact},
    {"q/pal8rlecut.bmp", "pal8rlecut-b.png", cmpExact},
    {"q/pal8offs.bmp", "pal8.png", cmpExact},
    {"q/pal8oversizepal.bmp", "pal8.png", cmpExact},
    {"q/pal8os2-sz.bmp", "pal8.png", cmpExact},
    {"q/pal8os2-hs.bmp", "pal8.png", cmpExact},
    {"q/pal8os2sp.bmp", "pal8.png", cmpExact},
    {"q/pal8os2v2.bmp", "pal8.png", cmpExact},
    {"q/pal8os2v2-16.bmp", "pal8.png", cmpExact},
    {"q/pal8os2v2-sz.bmp", "pal8.png", cmpExact},
    {"q/pal8os2v2-40sz.bmp", "pal8.png", cmpExact},
    {"q/rgb16faketrns.bmp", "rgb16.png", cmp555},
    {"q/rgb24largepal.bmp", "rgb24.png", cmpExact},
    {"q/rgb24prof.bmp", "rgb24.png", cmpExact},
    {"q/rgb24lprof.bmp", "rgb24.png", cmpExact},
    {"q/rgb32h52.bmp", "rgb24.png", cmpExact},
    {"q/rgb32-xbgr.bmp", "rgb24.png", cmpExact},
    {"q/rgb32-111110.bmp", "rgb24.png", cmpNear},
    {"q/rgb32fakealpha.bmp", "rgb24.png", cmpExact},
    {"q/rgba32-1.bmp", "rgba32.png", cmpAlpha},
    {"q/rgba32-2.bmp", "rgba32.png", cmpAlpha},
    {"q/rgba32h56.bmp", "rgba32.png", cmpAlpha},
};

// (q/rgb24prof2.bmp needs its colour profile applied: not compared.)
INSTANTIATE_TEST_SUITE_P(Suite, BmpSuiteTest, testing::ValuesIn(kSuite),
                         [](const testing::TestParamInfo<TSuiteCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "g/pal8-0.bmp" becomes "g_pal8_0_bmp".
                           std::string n = info.param.bmp;
                           for (char& ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// Files whose encoding this reader does not decode, and the suite's bad
// files: each fails cleanly (or, for a few bad ones, reads in part).
TEST(BmpSuite, UnsupportedAndBadFilesFailCleanly) {
  // These must be refused outright. A refusal shows in two ways, a false result and a raised abort
  // flag, and both are checked.
  const char* refused[] = {"q/pal1huffmsb.bmp", "q/rgb24jpeg.bmp",   "q/rgb24png.bmp",
                           "q/rgb24rle24.bmp",  "q/rgba32abf.bmp",   "q/rgba64.bmp",
                           "x/ba-bm.bmp",       "b/badbitcount.bmp", "b/badwidth.bmp",
                           "b/reallybig.bmp"};
  for (const char* f : refused) {
    TRead r = ReadPath(kBmpDir / f);
    EXPECT_FALSE(r.ok) << f;
    EXPECT_TRUE(r.aborting) << f;
  }
  // For the bad files as a whole either outcome is accepted, but the result and the abort flag
  // must agree. A file that does read may not yield more than 1 << 20 = 1048576 pixels, so a
  // damaged header can't pass as a giant picture.
  for (const auto& e : fs::directory_iterator(kBmpDir / "b")) {
    TRead r = ReadPath(e.path());
    EXPECT_EQ(r.ok, !r.aborting) << e.path();
    if (r.ok) {
      EXPECT_LE(int64_t(r.bmp->Width()) * r.bmp->Height(), 1 << 20) << e.path();
    }
  }
}

// Rows run from the bottom up, so a file that breaks off lacks the top of its picture. That is why
// the pixel at 0, 0 is the one tested for black.
TEST(BmpSuite, ShortFileKeepsWhatThereIs) {
  TRead r = ReadPath(kBmpDir / "b/shortfile.bmp");
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Width(), 127);
  EXPECT_EQ(r.bmp->Height(), 64);
  // Rows past the data are black.
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{0, 0, 0}));
}

TEST(BmpSuite, FilesOfOtherTools) {
  struct {
    const char* bmp;
    const char* png;
  } pairs[] = {
      {"other/libjpeg-turbo/vgl_5674_0098.bmp", "libjpeg-turbo/vgl_5674_0098.png"},
      {"other/wuffs/bricks-dither.bmp", "wuffs/bricks-dither.png"},  // RLE8, V5 header
  };
  for (const auto& p : pairs) {
    TRead r = ReadPath(kBmpDir / p.bmp);
    ASSERT_TRUE(r.ok) << p.bmp;
    TRgba ref;
    ASSERT_TRUE(ReadPng(fs::path(QUILLON_TESTDATA_DIR) / "png" / p.png, ref));
    ASSERT_EQ(r.bmp->Width(), ref.w);
    ASSERT_EQ(r.bmp->Height(), ref.h);
    int bad = 0;
    for (int y = 0; y < ref.h; ++y)
      for (int x = 0; x < ref.w; ++x) {
        TRGB g = r.bmp->Pixels(x, y);
        const uint8_t* e = ref.At(x, y);
        // Each differing pixel adds 1, whatever the number of channels that differ, so a failure
        // gives one count per picture.
        bad += g.r != e[0] || g.g != e[1] || g.b != e[2];
      }
    EXPECT_EQ(bad, 0) << p.bmp;
  }
  // Checks size and resulting pixel format only. In the default mode a palette of greys still
  // gives lm24RGB; lm1g appears for the two-colour thumbnail alone.
  struct {
    const char* bmp;
    int w, h;
    TLMPixelFormat pf;
  } sizes[] = {
      {"other/libjpeg-turbo/vgl_6434_0018a.bmp", 119, 96, lm24RGB},
      {"other/libjpeg-turbo/testimg.bmp", 227, 149, lm24RGB},
      {"other/wuffs/bricks-dither.bmp", 160, 120, lm24RGB},
      {"other/wuffs/bricks-gray.bmp", 160, 120, lm24RGB},
      {"other/wuffs/hibiscus.regular.bmp", 312, 442, lm24RGB},
      {"other/wuffs/pjw-thumbnail.bmp", 32, 32, lm1g},
  };
  for (const auto& s : sizes) {
    TRead r = ReadPath(kBmpDir / s.bmp);
    ASSERT_TRUE(r.ok) << s.bmp;
    EXPECT_EQ(r.bmp->Width(), s.w) << s.bmp;
    EXPECT_EQ(r.bmp->Height(), s.h) << s.bmp;
    EXPECT_EQ(r.bmp->PixelFormat(), s.pf) << s.bmp;
  }
}

// Files of other writers: the same pixels as ImageMagick decodes.
TEST(BmpSuite, OtherWritersAgreeWithImageMagick) {
  // The comparison needs the external program at this exact path. Where it is not installed the
  // test is skipped rather than failed.
  if (!fs::exists("/usr/bin/convert")) GTEST_SKIP() << "no ImageMagick";
  for (const char* folder : {"other/libjpeg-turbo", "other/wuffs"}) {
    for (const auto& e : fs::directory_iterator(kBmpDir / folder)) {
      TRead r = ReadPath(e.path());
      ASSERT_TRUE(r.ok) << e.path();
      // Asks for raw output of three bytes per pixel without header or padding, top row first, so
      // byte (y * W + x) * 3 is the red of pixel x, y. The quotes keep a path with spaces in one
      // piece.
      std::string cmd = "/usr/bin/convert '" + e.path().string() + "' -depth 8 rgb:- 2>/dev/null";
      std::vector<uint8_t> rgb;
      // If the program can't be started, or it prints nothing, `rgb` stays empty and the size
      // assertion below fails before anything is indexed.
      if (FILE* p = popen(cmd.c_str(), "r")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, p)) > 0) rgb.insert(rgb.end(), buf, buf + n);
        pclose(p);
      }
      const int W = r.bmp->Width(), H = r.bmp->Height();
      ASSERT_EQ(rgb.size(), size_t(W) * H * 3) << e.path();
      int bad = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          const uint8_t* q = &rgb[(size_t(y) * W + x) * 3];
          TRGB c = r.bmp->Pixels(x, y);
          bad += c.r != q[0] || c.g != q[1] || c.b != q[2];
        }
      EXPECT_EQ(bad, 0) << e.path();
    }
  }
}

// --- reading rules -----------------------------------------------------------

TEST(BmpRead, HeaderVersionsAndSizes) {
  // Lengths 16 and 52 have no version of their own and are reported as the general ioBMP_BM. All
  // the others map to a named version.
  struct {
    uint32_t hdr;
    TIOBMPVersion version;
  } cases[] = {{12, ioBMP_BMOS2V1}, {16, ioBMP_BM},      {40, ioBMP_BM3}, {52, ioBMP_BM},
               {56, ioBMP_V3},      {64, ioBMP_BMOS2V2}, {108, ioBMP_V4}, {124, ioBMP_V5}};
  for (const auto& c : cases) {
    TBmpSpec s;
    s.hdrSize = c.hdr;
    s.width = 2;
    s.height = 1;
    // Two 24-bit pixels take six bytes, padded to eight. TRGB lists blue, green, red, the order in
    // which the file stores them, so the second pixel can be written below as 4, 5, 6.
    s.pixels = {1, 2, 3, 4, 5, 6, 0, 0};
    TRead r = ReadBytes(BuildBmp(s));
    ASSERT_TRUE(r.ok) << c.hdr;
    EXPECT_EQ(r.params.BMP_Version, c.version) << c.hdr;
    EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{4, 5, 6})) << c.hdr;
    EXPECT_EQ(r.params.BitsPerSample, 8);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    EXPECT_EQ(r.params.ImageCount, 1);
  }
}

// Pixels per metre times 0.0254 gives dpi: 3780 is 96.01, and 11811 is 299.9994, which has to
// round up to 300. 39 is 0.99 dpi, too little to be a resolution, so it falls back to 300 just as
// zero and negative values do.
TEST(BmpRead, ResolutionFromPixelsPerMetre) {
  struct {
    int32_t ppm;
    int dpi;
  } cases[] = {{3780, 96}, {0, 300}, {39, 300}, {11811, 300}, {2835, 72}, {-5, 300}};
  for (const auto& c : cases) {
    TBmpSpec s;
    s.ppm = c.ppm;
    s.pixels = {0, 0, 0, 0};
    TRead r = ReadBytes(BuildBmp(s));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.DpiX, c.dpi) << c.ppm;
    EXPECT_EQ(r.params.DpiY, c.dpi) << c.ppm;
  }
  // The 12-byte header has no resolution fields at all, so the default of 300 applies.
  TBmpSpec os2;
  os2.hdrSize = 12;
  os2.pixels = {0, 0, 0, 0};
  TRead r = ReadBytes(BuildBmp(os2));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.DpiX, 300);
}

TEST(BmpRead, OneBitPaletteRules) {
  // Row of 4 pixels, bits 0101.
  auto file = [](std::vector<uint8_t> pal) {
    TBmpSpec s;
    s.bits = 1;
    s.width = 4;
    s.palette = pal;
    // The highest bit is the leftmost pixel, so 0x50 = 0101 0000 gives indices 0, 1, 0, 1. Even
    // half a byte of pixels fills a four-byte row.
    s.pixels = {0x50, 0, 0, 0};
    return BuildBmp(s);
  };
  // Black, white: lm1g unchanged (bit 1 = white).
  TRead bw = ReadBytes(file({0, 0, 0, 0, 255, 255, 255, 0}));
  ASSERT_TRUE(bw.ok);
  EXPECT_EQ(bw.bmp->PixelFormat(), lm1g);
  EXPECT_FALSE(bw.bmp->Pixels_lm1g(0, 0));
  EXPECT_TRUE(bw.bmp->Pixels_lm1g(1, 0));
  // White, black: inverted, so bit 0 comes out white.
  TRead wb = ReadBytes(file({255, 255, 255, 0, 0, 0, 0, 0}));
  ASSERT_TRUE(wb.ok);
  EXPECT_EQ(wb.bmp->PixelFormat(), lm1g);
  EXPECT_TRUE(wb.bmp->Pixels_lm1g(0, 0));
  EXPECT_FALSE(wb.bmp->Pixels_lm1g(1, 0));
  // Red, blue: lm24RGB with those colours.
  TRead rb = ReadBytes(file({0, 0, 255, 0, 255, 0, 0, 0}));
  ASSERT_TRUE(rb.ok);
  EXPECT_EQ(rb.bmp->PixelFormat(), lm24RGB);
  EXPECT_EQ(rb.bmp->Pixels(0, 0), (TRGB{0, 0, 255}));
  EXPECT_EQ(rb.bmp->Pixels(1, 0), (TRGB{255, 0, 0}));
  // Native keeps lm1g.
  TRead native = ReadBytes(file({0, 0, 255, 0, 255, 0, 0, 0}), true);
  EXPECT_EQ(native.bmp->PixelFormat(), lm1g);
  // The parameters describe the file, not the bitmap: one bit and one sample, although the picture
  // was expanded to lm24RGB.
  EXPECT_EQ(rb.params.BitsPerSample, 1);
  EXPECT_EQ(rb.params.SamplesPerPixel, 1);
}

TEST(BmpRead, PaletteDepthsAndNativeFormat) {
  TBmpSpec s;
  s.bits = 4;
  s.width = 3;
  // Limits the stored palette to three entries. With zero here a 4-bit file would be taken to hold
  // all sixteen, and the pixel bytes would no longer follow where the palette ends.
  s.clrUsed = 3;
  s.palette = {10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0};
  s.pixels = {0x21, 0x50, 0, 0};  // indices 2, 1, 5 (5 is outside the palette)
  TRead r = ReadBytes(BuildBmp(s));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->PixelFormat(), lm24RGB);
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{70, 80, 90}));
  EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{40, 50, 60}));
  EXPECT_EQ(r.bmp->Pixels(2, 0), (TRGB{0, 0, 0}));
  EXPECT_EQ(r.params.ColorMapCount(), 3);
  EXPECT_EQ(r.params.ColorMap[1], (TRGB{40, 50, 60}));
  EXPECT_EQ(r.params.BitsPerSample, 4);

  TRead n = ReadBytes(BuildBmp(s), true);
  ASSERT_TRUE(n.ok);
  // Four-bit indices are widened to one byte each, so native mode has a single indexed format for
  // both depths.
  EXPECT_EQ(n.bmp->PixelFormat(), lm8p);
  EXPECT_EQ(n.bmp->Pixels_lm8(0, 0), 2);
  EXPECT_EQ(n.bmp->GetPalette(2), (TRGB{70, 80, 90}));
}

TEST(BmpRead, SixteenBitMasks) {
  struct {
    std::vector<uint32_t> masks;  // none: 5-5-5
    uint16_t v;
    TRGB want;
  } cases[] = {
      {{}, 0x7FFF, {248, 248, 248}},
      {{}, 0x7C00, {0, 0, 248}},
      {{}, 0x0421, {8, 8, 8}},
      {{0xF800, 0x07E0, 0x001F}, 0xFFFF, {248, 252, 248}},
      {{0xF800, 0x07E0, 0x001F}, 0x07E0, {0, 252, 0}},
      {{0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF}, 0xAB12, {0xAB, 0xAB, 0xAB}},
  };
  for (const auto& c : cases) {
    TBmpSpec s;
    s.bits = 16;
    // With no masks given the file is plain and 5-5-5 applies; 3 announces the bit fields.
    s.compression = c.masks.empty() ? 0 : 3;
    s.masks = c.masks;
    s.pixels = {static_cast<uint8_t>(c.v), static_cast<uint8_t>(c.v >> 8), 0, 0};
    TRead r = ReadBytes(BuildBmp(s));
    ASSERT_TRUE(r.ok);
    // Traced: 0x0421 holds a 1 in each 5-bit field, and 1 << 3 is 8. In 5-6-5, 0x07E0 is green 63,
    // and 63 << 2 is 252. A mask covering the whole value leaves its top byte, so 0xAB12 gives
    // 0xAB in all three channels.
    EXPECT_EQ(r.bmp->Pixels(0, 0), c.want) << std::hex << c.v;
    // Five is reported for every mask layout, even for the six-bit green and the full masks.
    EXPECT_EQ(r.params.BitsPerSample, 5);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
  }
  // Native with every mask full: the values as lm16g.
  TBmpSpec g;
  g.bits = 16;
  g.compression = 3;
  g.masks = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
  g.pixels = {0x34, 0x12, 0, 0};
  TRead n = ReadBytes(BuildBmp(g), true);
  ASSERT_TRUE(n.ok);
  EXPECT_EQ(n.bmp->PixelFormat(), lm16g);
  EXPECT_EQ(n.bmp->Pixels_lm16g(0, 0), 0x1234);
}

TEST(BmpRead, ThirtyTwoBitMasksScale) {
  // 10-10-10 masks in a V5 header: values scale down by two bits.
  TBmpSpec s;
  s.bits = 32;
  s.compression = 3;
  s.hdrSize = 124;
  s.masks = {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000};
  // Red 1023, green 512, blue 4 and alpha 2. Shifted down by two the colours become 255, 128 and
  // 1, while the two-bit alpha goes up by six to 128.
  uint32_t v = (1023u << 20) | (512u << 10) | 4u | (2u << 30);
  s.pixels = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
              static_cast<uint8_t>(v >> 24)};
  TRead r = ReadBytes(BuildBmp(s));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{1, 128, 255}));
  // A 2-bit alpha of 2 scales up to 128: not all 0 or 255, so a channel.
  ASSERT_NE(r.bmp->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(r.bmp->AlphaChannelOpt()->Pixels_lm8(0, 0), 128);
  // The read itself sets this, so writing the picture back with the same parameters keeps its
  // alpha.
  EXPECT_TRUE(r.params.BMP_HandleTransparency);
}

// Builds a picture one pixel wide with one row per alpha value. The grey level is the row's number
// in the file, so colour and alpha each tell which file row ended up where.
TBmpSpec Alpha32(bool topDown, std::vector<uint8_t> alphas, uint32_t hdr, uint32_t comp) {
  TBmpSpec s;
  s.bits = 32;
  s.width = 1;
  s.height = static_cast<int32_t>(alphas.size()) * (topDown ? -1 : 1);
  s.hdrSize = hdr;
  s.compression = comp;
  if (comp == 3) s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  // After a 40-byte header the file has only the three colour masks; an alpha mask needs a longer
  // header.
  if (comp == 3 && hdr == 40) s.masks.resize(3);
  for (size_t i = 0; i < alphas.size(); ++i) {
    uint8_t k = static_cast<uint8_t>(i);
    s.pixels.insert(s.pixels.end(), {k, k, k, alphas[i]});
  }
  return s;
}

TEST(BmpRead, AlphaRules) {
  // Top-down with varying alpha: each row keeps its own alpha.
  TRead td = ReadBytes(BuildBmp(Alpha32(true, {10, 20, 30}, 40, 0)));
  ASSERT_TRUE(td.ok);
  ASSERT_NE(td.bmp->AlphaChannelOpt(), nullptr);
  for (int y = 0; y < 3; ++y) {
    EXPECT_EQ(td.bmp->AlphaChannelOpt()->Pixels_lm8(0, y), 10 * (y + 1));
    EXPECT_EQ(td.bmp->Pixels(0, y).r, y);
  }
  // Bottom-up: file row 0 is the bottom row.
  TRead bu = ReadBytes(BuildBmp(Alpha32(false, {10, 20, 30}, 40, 0)));
  ASSERT_NE(bu.bmp->AlphaChannelOpt(), nullptr);
  // With three rows stored bottom-up, the top row is the last one in the file: alpha 30 and grey
  // 2. Checking both shows that the colours and the alpha were flipped together.
  EXPECT_EQ(bu.bmp->AlphaChannelOpt()->Pixels_lm8(0, 0), 30);
  EXPECT_EQ(bu.bmp->Pixels(0, 0).r, 2);
  // All 0 or all 255: no alpha channel.
  EXPECT_EQ(ReadBytes(BuildBmp(Alpha32(false, {0, 0}, 40, 0))).bmp->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(ReadBytes(BuildBmp(Alpha32(false, {255, 255}, 124, 0))).bmp->AlphaChannelOpt(),
            nullptr);
  // 40-byte header with bit fields: alpha ignored whatever it holds.
  TRead bf = ReadBytes(BuildBmp(Alpha32(false, {10, 200}, 40, 3)));
  ASSERT_TRUE(bf.ok);
  EXPECT_EQ(bf.bmp->AlphaChannelOpt(), nullptr);
  TRead bfn = ReadBytes(BuildBmp(Alpha32(false, {10, 200}, 40, 3)), true);
  EXPECT_EQ(bfn.bmp->PixelFormat(), lm24RGB);
  // V5 header with bit fields: alpha from its mask.
  TRead v5 = ReadBytes(BuildBmp(Alpha32(false, {10, 200}, 124, 3)));
  ASSERT_NE(v5.bmp->AlphaChannelOpt(), nullptr);
  // Native: lm32RGB with alpha in the pixel, no channel object.
  TRead n = ReadBytes(BuildBmp(Alpha32(true, {10, 20}, 40, 0)), true);
  ASSERT_EQ(n.bmp->PixelFormat(), lm32RGB);
  EXPECT_EQ(n.bmp->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(n.bmp->Pixels_lm32RGB(0, 1).a, 20);
}

TEST(BmpRead, RunLengthDecoding) {
  std::vector<uint8_t> pal;
  pal.reserve(16);
  // Entry i has blue i * 10, so dividing the blue of a pixel by ten gives back the index it was
  // drawn with.
  for (int i = 0; i < 4; ++i) pal.insert(pal.end(), {uint8_t(i * 10), 0, 0, 0});
  // Codes fill the bottom row first, while `want` starts with the top one. In the first case the
  // run 1 1 and the literals 2 3 1 make five pixels for four columns, so the last one overwrites:
  // 1 1 2 1. After the end of line, the delta skips one column and the 3 lands at column 1. In the
  // last case index 9 does not advance the column, so 3 3 starts at column 0.
  struct {
    uint16_t bits;
    std::vector<uint8_t> codes;
    std::vector<int> want;  // blue channel / 10 per pixel of a 4x2 picture, -1 black
  } cases[] = {
      // RLE8: run, EOL, delta, absolute with padding, end.
      {8, {2, 1, 0, 3, 2, 3, 1, 0, 0, 0, 0, 2, 1, 0, 1, 3, 0, 1}, {0, 3, 0, 0, 1, 1, 2, 1}},
      // Past the right edge at 8 bits: the last pixel is overwritten.
      {8, {6, 1, 1, 2, 0, 0, 1, 3}, {3, 0, 0, 0, 1, 1, 1, 2}},
      // RLE4: nibbles alternate; absolute run of 3 (two bytes, no padding).
      {4, {4, 0x12, 0, 0, 0, 3, 0x31, 0x20, 0, 1}, {3, 1, 2, 0, 1, 2, 1, 2}},
      // Index 9 is outside the palette at 4 bits: dropped, the column stays.
      {4, {1, 0x90, 2, 0x33, 0, 0, 0, 1}, {0, 0, 0, 0, 3, 3, 0, 0}},
  };
  for (const auto& c : cases) {
    TBmpSpec s;
    s.bits = c.bits;
    s.width = 4;
    s.height = 2;
    s.compression = c.bits == 8 ? 1 : 2;
    s.clrUsed = 4;
    s.palette = pal;
    s.pixels = c.codes;
    TRead r = ReadBytes(BuildBmp(s));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.BMP_Compression, ioBMP_RLE);
    for (int i = 0; i < 8; ++i) {
      int x = i % 4, y = i / 4;
      EXPECT_EQ(r.bmp->Pixels(x, y).b, c.want[i] * 10) << "bits " << c.bits << " pixel " << i;
    }
  }
}

TEST(BmpRead, HostileFiles) {
  TBmpSpec ok;
  ok.width = 2;
  ok.pixels = std::vector<uint8_t>(8, 7);
  std::vector<uint8_t> good = BuildBmp(ok);
  // The unaltered file must read. Most of the refusals below change this one file or its
  // description, so they can be put down to what was changed.
  ASSERT_TRUE(ReadBytes(good).ok);

  auto refused = [](std::vector<uint8_t> f) { return !ReadBytes(f).ok; };
  std::vector<uint8_t> notBm = good;
  notBm[0] = 'X';
  EXPECT_TRUE(refused(notBm));
  std::vector<uint8_t> bigHeader = good;
  // Bytes 14 to 17 hold the header length, which becomes 65535 in a file of 62 bytes.
  bigHeader[14] = 0xFF;
  bigHeader[15] = 0xFF;
  EXPECT_TRUE(refused(bigHeader));
  std::vector<uint8_t> tiny(good.begin(), good.begin() + 20);
  EXPECT_TRUE(refused(tiny));
  TBmpSpec deep = ok;
  deep.bits = 33;
  EXPECT_TRUE(refused(BuildBmp(deep)));
  TBmpSpec huge = ok;
  // Claims ten thousand million pixels with eight bytes of data, so the size has to be refused
  // before memory is taken for it.
  huge.width = 100000;
  huge.height = 100000;
  EXPECT_TRUE(refused(BuildBmp(huge)));
  TBmpSpec rleHuge = ok;
  rleHuge.bits = 8;
  rleHuge.compression = 1;
  // Run-length data may be far shorter than the picture, so the amount of data proves nothing
  // here. 2^30 x 2^20 is 2^50 pixels, which also overflows 32-bit arithmetic.
  rleHuge.width = 1 << 30;
  rleHuge.height = 1 << 20;
  rleHuge.pixels = {0, 1};
  EXPECT_TRUE(refused(BuildBmp(rleHuge)));
  TBmpSpec wrongRle = ok;
  wrongRle.compression = 2;  // RLE4 at 24 bits
  EXPECT_TRUE(refused(BuildBmp(wrongRle)));
  // Pixel offset past the end.
  std::vector<uint8_t> offset = good;
  // The offset in bytes 10 to 13 goes from 54 to 0xFFF0 = 65520.
  offset[10] = 0xF0;
  offset[11] = 0xFF;
  EXPECT_TRUE(refused(offset));
  // Zero size: parameters only, not a failure.
  TBmpSpec empty = ok;
  empty.width = 0;
  TRead e = ReadBytes(BuildBmp(empty));
  EXPECT_TRUE(e.ok);
  EXPECT_TRUE(e.bmp->IsEmpty());
  EXPECT_EQ(e.params.BitsPerSample, 8);
  EXPECT_EQ(e.params.SamplesPerPixel, 3);
}

TEST(BmpRead, IntoAFileBackedImage) {
  // Rows of an image paged through a temporary file are reached one at a
  // time; the reader and the writer must not hold two at once.
  for (const char* f : {"g/rgb24.bmp", "g/pal8rle.bmp", "q/rgba32-1.bmp"}) {
    std::vector<uint8_t> data = ReadFile(kBmpDir / f);
    TRead mem = ReadBytes(data);
    TLMBitmap paged;
    // Must come before the read, which allocates the bitmap. The low threshold sends even these
    // small pictures to a file; the Location check proves that it did, since otherwise only the
    // memory path would be exercised.
    paged.SetMinFileSize(1024);
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, {});
    TLMMemoryInStream in(data.data(), static_cast<int64_t>(data.size()));
    ASSERT_TRUE(LMReadBMP(in, paged, params, progress)) << f;
    ASSERT_EQ(paged.Location(), lmFile) << f;
    for (int y = 0; y < paged.Height(); y += 7)
      for (int x = 0; x < paged.Width(); x += 5) {
        ASSERT_EQ(paged.Pixels(x, y), mem.bmp->Pixels(x, y)) << f;
        ASSERT_EQ(paged.Alpha(x, y), mem.bmp->Alpha(x, y)) << f;
      }
    // Without it the picture with alpha would be merged over white on writing. The other
    // parameters stay as the read left them, so each picture goes back out under the settings of
    // its own file.
    params.BMP_HandleTransparency = true;
    std::vector<uint8_t> out = Write(paged, params);
    TRead back = ReadBytes(out);
    ASSERT_TRUE(back.ok) << f;
    EXPECT_EQ(back.bmp->Pixels(10, 10), mem.bmp->Pixels(10, 10)) << f;
  }
}

TEST(BmpRead, AbortFromProgressStopsReading) {
  TBmpSpec s;
  s.width = 4;
  s.height = 50;
  s.pixels.assign(12 * 50, 1);
  std::vector<uint8_t> f = BuildBmp(s);
  TLMBitmap bmp;
  TIOParams params;
  bool aborting = false;
  int calls = 0;
  TLMProgressRec progress(&aborting, [&](int32_t per) {
    ++calls;
    // The callback raises the same flag that the reader watches, as a user's cancel would. The
    // bound on the calls shows that reading stops soon after ten per cent, not at the end of the
    // file.
    if (per >= 10) aborting = true;
  });
  TLMMemoryInStream in(f.data(), static_cast<int64_t>(f.size()));
  EXPECT_FALSE(LMReadBMP(in, bmp, params, progress));
  EXPECT_TRUE(aborting);
  EXPECT_LT(calls, 20);
}

// --- writing ----------------------------------------------------------------

TEST(BmpWrite, TwentyFourBitLayout) {
  TLMBitmap b(1, 3, lm24RGB, 0);
  b.SetPixels(0, 0, TRGB{1, 2, 3});
  TIOParams p;
  std::vector<uint8_t> f = Write(b, p);
  // One pixel is three bytes, padded to four. Three such rows and the 54 bytes of headers make 66.
  ASSERT_EQ(f.size(), 54u + 4 * 3);
  EXPECT_EQ(Get32(f, 2), f.size());
  EXPECT_EQ(Get32(f, 10), 54u);
  EXPECT_EQ(Get32(f, 14), 40u);
  EXPECT_EQ(Get16(f, 28), 24);
  EXPECT_EQ(Get32(f, 34), 12u);        // image size
  EXPECT_EQ(Get32(f, 38), 11811u);     // 300 dpi
  EXPECT_EQ(Get32(f, 50), 16777216u);  // important colours
  // Bottom-up: the top row is last, padding zero.
  EXPECT_EQ(f[54 + 8], 1);
  EXPECT_EQ(f[54 + 10], 3);
  EXPECT_EQ(f[54 + 11], 0);
}

TEST(BmpWrite, HeaderByVersion) {
  struct {
    TIOBMPVersion v;
    uint32_t size;
  } cases[] = {
      {ioBMP_BM3, 40}, {ioBMP_V5, 40}, {ioBMP_V4, 40}, {ioBMP_BMOS2V2, 64}, {ioBMP_BMOS2V1, 12}};
  for (const auto& c : cases) {
    TLMBitmap b(3, 2, lm24RGB, 0);
    b.SetPixels(2, 1, TRGB{9, 8, 7});
    TIOParams p;
    p.BMP_Version = c.v;
    std::vector<uint8_t> f = Write(b, p);
    EXPECT_EQ(Get32(f, 14), c.size);
    // 24-bit files carry no palette, so the pixels follow the header directly.
    EXPECT_EQ(Get32(f, 10), 14 + c.size);
    TRead r = ReadBytes(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bmp->Pixels(2, 1), (TRGB{9, 8, 7}));
    // Versions 4 and 5 are written with the 40-byte header, so they come back as version 3. The
    // others survive the round trip.
    EXPECT_EQ(r.params.BMP_Version, c.v == ioBMP_V5 || c.v == ioBMP_V4 ? ioBMP_BM3 : c.v);
  }
}

TEST(BmpWrite, RunLengthRows) {
  struct {
    std::vector<uint8_t> row;
    int bits;
    // Every row ends with 0 0. A run is count and value. Three or more mixed pixels become 0,
    // count, values, padded to an even number of bytes; one or two can't, because 0 1 and 0 2 mean
    // end of picture and delta, so they are written as short runs. At 4 bits a run holds two
    // alternating nibbles, so 6 7 fits in 2, 0x67.
    std::vector<uint8_t> codes;
  } cases[] = {
      {{5, 5, 5, 5, 5, 5, 5, 5}, 8, {8, 5, 0, 0}},
      {{7}, 8, {1, 7, 0, 0}},
      {{1, 2}, 8, {1, 1, 1, 2, 0, 0}},
      {{1, 2, 3}, 8, {0, 3, 1, 2, 3, 0, 0, 0}},
      {{1, 2, 3, 3, 3}, 8, {0, 2, 1, 2, 0, 0}},  // see below
      {{1, 2, 3}, 4, {0, 3, 0x12, 0x30, 0, 0}},
      {{1, 2, 3, 4, 5}, 4, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0}},
      {{6}, 4, {1, 0x60, 0, 0}},
      {{6, 7}, 4, {2, 0x67, 0, 0}},
      {{4, 4, 4}, 4, {3, 0x44, 0, 0}},
  };
  // The row 1 2 3 3 3 is two literals then a run.
  cases[4].codes = {1, 1, 1, 2, 3, 3, 0, 0};
  for (const auto& c : cases) {
    std::vector<uint8_t> out;
    LMBMPEncodeRLERow(c.row.data(), static_cast<int32_t>(c.row.size()), c.bits, out);
    EXPECT_EQ(out, c.codes) << "bits " << c.bits << " width " << c.row.size();
  }
  // Runs longer than 255 and literal groups longer than 255 split.
  std::vector<uint8_t> same(300, 9), out;
  LMBMPEncodeRLERow(same.data(), 300, 8, out);
  // The count is one byte, so 300 equal pixels split into 255 and 45.
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 9, 45, 9, 0, 0}));
  std::vector<uint8_t> ramp(300);
  // The values wrap from 255 to 0, but neighbours still differ, so the row offers no runs and must
  // start with a full literal group of 255.
  for (int i = 0; i < 300; ++i) ramp[i] = static_cast<uint8_t>(i);
  // The vector still holds the codes of the previous row; emptied, its first two bytes are those
  // of the new row.
  out.clear();
  LMBMPEncodeRLERow(ramp.data(), 300, 8, out);
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 255);
}

// Twelve colours in bands three pixels wide, shifted by one band per row. They fit a 16-entry
// palette, so an indexed write loses nothing, and the bands give the run-length coder real runs.
// The odd width of 21 makes a 4-bit row end in half a byte.
TLMBitmap* Palette16(TLMBitmap& b) {
  b.Allocate(21, 5, lm24RGB, 0);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 21; ++x) {
      int k = (x / 3 + y) % 12;
      b.SetPixels(x, y, TRGB{uint8_t(k * 20), uint8_t(255 - k * 20), uint8_t(k * 7)});
    }
  return &b;
}

TEST(BmpWrite, IndexedRoundTrips) {
  // The 12-byte header has no field for compression, so RLE requested with ioBMP_BMOS2V1 is
  // written uncompressed.
  struct {
    int bps, spp;
    TIOBMPCompression comp;
    TIOBMPVersion version;
    int wantBits;
    uint32_t wantComp;
  } cases[] = {
      {4, 1, ioBMP_UNCOMPRESSED, ioBMP_BM3, 4, 0}, {4, 1, ioBMP_RLE, ioBMP_BM3, 4, 2},
      {8, 1, ioBMP_UNCOMPRESSED, ioBMP_BM3, 8, 0}, {8, 1, ioBMP_RLE, ioBMP_BM3, 8, 1},
      {8, 1, ioBMP_RLE, ioBMP_BMOS2V1, 8, 0},      {4, 1, ioBMP_UNCOMPRESSED, ioBMP_BMOS2V2, 4, 0},
  };
  for (const auto& c : cases) {
    TLMBitmap b;
    Palette16(b);
    TIOParams p;
    p.BitsPerSample = c.bps;
    p.SamplesPerPixel = c.spp;
    p.BMP_Compression = c.comp;
    p.BMP_Version = c.version;
    std::vector<uint8_t> f = Write(b, p);
    const bool os2 = c.version == ioBMP_BMOS2V1;
    // The bit count sits at 24 behind the 16-bit sizes of the short header and at 28 behind the
    // 32-bit ones.
    EXPECT_EQ(Get16(f, os2 ? 24 : 28), c.wantBits);
    if (!os2) {
      EXPECT_EQ(Get32(f, 30), c.wantComp);
      EXPECT_EQ(Get32(f, 46), 1u << c.wantBits);  // colours used
    }
    // The full palette is written even though only twelve colours occur. The short header's
    // entries are three bytes, the others four: 4 bits with a 40-byte header puts the pixels at 14
    // + 40 + 64 = 118, 8 bits with the short one at 14 + 12 + 768 = 794.
    const uint32_t palBytes = (1u << c.wantBits) * (os2 ? 3 : 4);
    EXPECT_EQ(Get32(f, 10), 14 + Get32(f, 14) + palBytes);
    if (c.comp == ioBMP_RLE) {
      // Compressed data must close with 0 1, the end-of-picture code.
      EXPECT_EQ(f[f.size() - 2], 0);
      EXPECT_EQ(f[f.size() - 1], 1);
    }
    TRead r = ReadBytes(f);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.BitsPerSample, c.wantBits);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 21; ++x) ASSERT_EQ(r.bmp->Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
  }
}

TEST(BmpWrite, PaletteImagesKeepTheirIndices) {
  TLMBitmap b(5, 2, lm8p, 0);
  for (int i = 0; i < 256; ++i) b.SetPalette(i, TRGB{uint8_t(i), uint8_t(i / 2), 7});
  for (int x = 0; x < 5; ++x) b.SetPixels_lm8(x, 1, static_cast<uint8_t>(x * 50));
  TIOParams p;
  p.SamplesPerPixel = 1;
  std::vector<uint8_t> f = Write(b, p);
  // Read natively, because the default mode would turn the indices into colours and hide a
  // reordered palette.
  TRead r = ReadBytes(f, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bmp->PixelFormat(), lm8p);
  EXPECT_EQ(r.bmp->Pixels_lm8(4, 1), 200);
  EXPECT_EQ(r.bmp->GetPalette(200), (TRGB{200, 100, 7}));
}

TEST(BmpWrite, OneBit) {
  TLMBitmap g(10, 2, lm1g, 0);
  g.SetPixels_lm1g(3, 0, true);
  TIOParams p;
  p.BitsPerSample = 1;
  std::vector<uint8_t> f = Write(g, p);
  EXPECT_EQ(Get16(f, 28), 1);
  // Two palette entries of four bytes follow the headers, so the pixels start at 62.
  EXPECT_EQ(Get32(f, 10), 14u + 40 + 8);
  TRead r = ReadBytes(f);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->PixelFormat(), lm1g);
  EXPECT_TRUE(r.bmp->Pixels_lm1g(3, 0));
  EXPECT_FALSE(r.bmp->Pixels_lm1g(4, 0));
  // A colour image is reduced to two colours.
  TLMBitmap c(4, 1, lm24RGB, 0);
  c.SetPixels(0, 0, TRGB{0, 0, 200});
  c.SetPixels(1, 0, TRGB{0, 0, 200});
  c.SetPixels(2, 0, TRGB{10, 200, 0});
  c.SetPixels(3, 0, TRGB{10, 200, 0});
  TRead rc = ReadBytes(Write(c, p));
  ASSERT_TRUE(rc.ok);
  // The two colours are kept exactly; the reduction does not turn them into black and white.
  EXPECT_EQ(rc.bmp->Pixels(0, 0), (TRGB{0, 0, 200}));
  EXPECT_EQ(rc.bmp->Pixels(3, 0), (TRGB{10, 200, 0}));
}

TEST(BmpWrite, AlphaRules) {
  TLMBitmap b(2, 1, lm24RGB, 0);
  b.SetPixels(0, 0, TRGB{0, 0, 0});
  b.SetPixels(1, 0, TRGB{100, 100, 100});
  // Gives the image an alpha channel and clears one pixel. The other is left alone and counts as
  // opaque, which the 255 at the end confirms.
  b.AlphaChannel()->SetPixels_lm8(0, 0, 0);
  // Without transparency handling: 24 bits, merged over white, and the
  // image keeps its alpha channel.
  TIOParams p;
  std::vector<uint8_t> f = Write(b, p);
  EXPECT_EQ(Get16(f, 28), 24);
  TRead r = ReadBytes(f);
  // Alpha 0 lets the white through completely, while the opaque pixel keeps its 100. The source
  // image is checked afterwards because the merge must not show in it.
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{100, 100, 100}));
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 0}));
  // With it: 32 bits with the alpha values.
  p.BMP_HandleTransparency = true;
  f = Write(b, p);
  EXPECT_EQ(Get16(f, 28), 32);
  EXPECT_EQ(Get32(f, 50), 1u);
  r = ReadBytes(f);
  ASSERT_NE(r.bmp->AlphaChannelOpt(), nullptr);
  // One 0 and one 255 are enough for the reader to keep the channel, as it drops only those that
  // are 0 throughout or 255 throughout.
  EXPECT_EQ(r.bmp->AlphaChannelOpt()->Pixels_lm8(0, 0), 0);
  EXPECT_EQ(r.bmp->AlphaChannelOpt()->Pixels_lm8(1, 0), 255);
}

TEST(BmpWrite, ReadParametersSteerTheNextWrite) {
  // A 16-colour file is written back with 4 bits.
  TLMBitmap b;
  Palette16(b);
  TIOParams p;
  p.BitsPerSample = 4;
  TRead r = ReadBytes(Write(b, p));
  ASSERT_TRUE(r.ok);
  // The bitmap that was read is lm24RGB, so the depth of four bits can only come from the
  // parameters of the read.
  std::vector<uint8_t> again = Write(*r.bmp, r.params);
  EXPECT_EQ(Get16(again, 28), 4);
}

TEST(BmpWrite, RefusesWhatItCannotWrite) {
  TLMBitmap empty;
  TIOParams p;
  // Starts as true, so the false below has to come from the writer.
  bool ok = true;
  Write(empty, p, &ok);
  EXPECT_FALSE(ok);
  // The short header stores the width in 16 bits, at most 65535. Written anyway, 70000 would be
  // cut to 4464.
  TLMBitmap wide(70000, 1, lm24RGB, 0);
  p.BMP_Version = ioBMP_BMOS2V1;
  Write(wide, p, &ok);
  EXPECT_FALSE(ok);
}

}  // namespace
