// Icons and cursors: round trips at every depth and several sizes (PNG for
// the large ones), the AND mask and the alpha channel, cursors built by
// hand, detection, damaged files and agreement with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/ico/ico_private.h"
#include "tests/imaging/io/owncodec_test_support.h"

namespace {

// Writes small bitmaps as ICO in memory, reads them back and compares pixels, alpha and the
// parameters the reader reports; cursors and odd icons are laid out byte by byte instead. Write
// and Read wrap the shared codec helpers, and a Read decodes one image of the file as it is
// constructed, so its ok, bmp and params can be checked at once. Picture supplies the source with
// one transparent quarter, which exercises the AND mask as well as the alpha channel. The last
// test exchanges real files with ImageMagick in a temporary folder and is skipped where that
// program is absent.
std::vector<uint8_t> Write(TLMBitmap& b, TIOParams& p, bool* ok = nullptr) {
  return CodecWrite(LMWriteICO, b, p, ok);
}

struct Read : TCodecRead {
  // index picks the image within the file, counted from 0; the cursor test passes LMReadCUR for r,
  // since the two readers accept different file types.
  explicit Read(const std::vector<uint8_t>& d, int index = 0, TCodecReadFn r = LMReadICO)
      : TCodecRead(r, d, index) {}
};

// Four colours in quarters, the top-left quarter transparent.
std::unique_ptr<TLMBitmap> Picture(int w, int h, bool alpha) {
  auto b = std::make_unique<TLMBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, lm24RGB));
  // TRGB is filled blue first, so the four quarters are black, red, green and white.
  const TRGB c[4] = {{0, 0, 0}, {0, 0, 255}, {0, 255, 0}, {255, 255, 255}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Bit 0 is the right half and bit 1 the lower half: in a 20 x 12 picture (10, 0) gives 1,
      // (0, 6) gives 2 and (19, 11) gives 3.
      const int q = (x >= w / 2) + 2 * (y >= h / 2);
      b->SetPixels(x, y, c[q]);
      if (alpha) b->SetAlpha(x, y, q == 0 ? 0 : 255);
    }
  return b;
}

TEST(Ico, RoundTripsAtEveryDepth) {
  for (int bits : {32, 24, 8, 4, 1}) {
    SCOPED_TRACE(bits);
    auto b = Picture(20, 12, true);
    if (bits == 1) {  // two colours only
      // The opaque quarters are red, green and white, one colour too many for a one-bit palette.
      // Turning them all white leaves black, which lies under the transparent quarter.
      for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 20; ++x)
          if (b->Pixels(x, y) != TRGB{0, 0, 0}) b->SetPixels(x, y, TRGB{255, 255, 255});
    }
    TIOParams p;
    p.ICO_BitCount = {bits};
    bool ok = false;
    const std::vector<uint8_t> d = Write(*b, p, &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(DetectBytes(d), ioICO);
    Read r(d);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.ImageCount, 1);
    ASSERT_EQ(r.params.ICO_BitCount.size(), 1u);
    EXPECT_EQ(r.params.ICO_BitCount[0], bits);
    ASSERT_EQ(r.bmp->Width(), 20);
    ASSERT_EQ(r.bmp->Height(), 12);
    for (int y = 0; y < 12; ++y)
      for (int x = 0; x < 20; ++x) {
        const bool transparent = b->Alpha(x, y) == 0;
        // The source alpha is either 0 or 255, so a one-bit mask can carry it without loss at the
        // depths that have no alpha channel.
        EXPECT_EQ(r.bmp->Alpha(x, y), transparent ? 0 : 255);
        // The colour under a transparent pixel need not survive the save, so it is left out of the
        // comparison.
        if (!transparent) {
          EXPECT_EQ(r.bmp->Pixels(x, y), b->Pixels(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(Ico, TransparentColoursTakeNoPaletteEntry) {
  // Two opaque colours and a third one under transparent pixels fit one bit.
  auto b = Picture(8, 8, true);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      if (b->Alpha(x, y) == 255)
        b->SetPixels(x, y, (x + y) % 2 ? TRGB{0, 0, 255} : TRGB{0, 255, 0});
  TIOParams p;
  p.ICO_BitCount = {1};
  Read r(Write(*b, p));
  ASSERT_TRUE(r.ok);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      if (b->Alpha(x, y) == 255) {
        EXPECT_EQ(r.bmp->Pixels(x, y), b->Pixels(x, y)) << x << "," << y;
      }
    }
}

TEST(Ico, SeveralSizesWithPngForTheLargeOne) {
  auto b = Picture(64, 64, true);
  TIOParams p;
  p.ICO_Sizes = {{16, 16}, {32, 32}, {256, 256}};
  // Two depths for three sizes: the third image is expected at 32 bits, the last depth given.
  p.ICO_BitCount = {8, 32};
  bool ok = false;
  const std::vector<uint8_t> d = Write(*b, p, &ok);
  ASSERT_TRUE(ok);
  // Directory: the 256 entry has size bytes 0 and its data start with the PNG signature.
  EXPECT_EQ(d[6 + 32], 0);
  // The header takes 6 bytes and an entry 16, so the third entry starts at 38 and its data offset
  // at 50, low byte first. The top byte is left out, which is enough for a file under 16 MB.
  const uint32_t off = d[6 + 32 + 12] | (d[6 + 32 + 13] << 8) | (d[6 + 32 + 14] << 16);
  ASSERT_LT(off + 8, d.size());
  EXPECT_EQ(d[off + 1], 'P');
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    Read r(d, i);
    ASSERT_TRUE(r.ok);
    const int side = i == 0 ? 16 : i == 1 ? 32 : 256;
    EXPECT_EQ(r.bmp->Width(), side);
    // The count and the lists describe the whole file, whichever image was decoded.
    EXPECT_EQ(r.params.ImageCount, 3);
    ASSERT_EQ(r.params.ICO_Sizes.size(), 3u);
    EXPECT_EQ(r.params.ICO_Sizes[2].Width, 256);
    EXPECT_EQ(r.params.ICO_BitCount[0], 8);
    EXPECT_EQ(r.params.ICO_BitCount[2], 32);
    // The corners lie well inside their quarters, so resizing from 64 x 64 does not blend them
    // with a neighbouring colour.
    EXPECT_EQ(r.bmp->Alpha(0, 0), 0);
    EXPECT_EQ(r.bmp->Pixels(side - 1, side - 1), (TRGB{255, 255, 255}));
  }
  EXPECT_FALSE(Read(d, 3).ok);
}

// A cursor of one 2 x 2 image, 24 bits, hotspot (1, 0), top-left pixel
// masked out.
std::vector<uint8_t> Cursor() {
  // The second 16-bit value is the type, 2 for a cursor and 1 for an icon; the third is the number
  // of images.
  std::vector<uint8_t> d = {0, 0, 2, 0, 1, 0};
  // Two colour rows of 6 bytes padded to 8 and two mask rows of 1 byte padded to 4 follow the
  // 40-byte header: 64 bytes.
  const uint32_t size = 40 + 2 * 8 + 2 * 4;
  // In a cursor entry the hotspot (1, 0) stands where an icon has planes and bit count. The data
  // start at 22, right after the 6 + 16 bytes of directory.
  d.insert(d.end(), {2, 2, 0, 0, 1, 0, 0, 0, static_cast<uint8_t>(size), 0, 0, 0, 22, 0, 0, 0});
  // The height is 4 for a picture of 2 rows because it counts the colour rows and the mask rows
  // together.
  d.insert(d.end(), {40, 0, 0, 0, 2, 0, 0, 0, 4, 0, 0, 0, 1, 0, 24, 0});
  d.insert(d.end(), 24, 0);
  // Bottom row first: blue, green; then red, white (rows padded to 8 bytes).
  d.insert(d.end(), {255, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 255, 255, 255, 0, 0});
  d.insert(d.end(), {0, 0, 0, 0, 0x80, 0, 0, 0});  // mask: bottom row clear, top-left set
  return d;
}

TEST(Cur, CursorIsReadWithItsHotspot) {
  const std::vector<uint8_t> d = Cursor();
  EXPECT_EQ(DetectBytes(d), ioCUR);
  Read r(d, 0, LMReadCUR);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.CUR_XHotSpot, 1);
  EXPECT_EQ(r.params.CUR_YHotSpot, 0);
  EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{255, 255, 255}));
  EXPECT_EQ(r.bmp->Pixels(0, 1), (TRGB{255, 0, 0}));
  EXPECT_EQ(r.bmp->Alpha(0, 0), 0);
  EXPECT_EQ(r.bmp->Alpha(1, 0), 255);
  // A cursor is not an icon.
  EXPECT_FALSE(Read(d, 0, LMReadICO).ok);
}

TEST(Ico, ThirtyTwoBitsWithoutAlphaUseTheMask) {
  std::vector<uint8_t> d = {0, 0, 1, 0, 1, 0};
  // One pixel at 32 bits: 40 bytes of header, 4 of colour and one padded mask row of 4 make the 48
  // given here.
  d.insert(d.end(), {1, 1, 0, 0, 1, 0, 32, 0, 48, 0, 0, 0, 22, 0, 0, 0});
  d.insert(d.end(), {40, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 1, 0, 32, 0});
  d.insert(d.end(), 24, 0);
  d.insert(d.end(), {10, 20, 30, 0});  // alpha 0 everywhere: not used
  d.insert(d.end(), {0x80, 0, 0, 0});  // the mask makes it transparent
  Read r(d);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{10, 20, 30}));
  EXPECT_EQ(r.bmp->Alpha(0, 0), 0);
}

TEST(Ico, DamagedFilesFailCleanly) {
  auto b = Picture(16, 16, true);
  TIOParams p;
  const std::vector<uint8_t> good = Write(*b, p);
  std::vector<uint8_t> offsetIntoDir = good;
  // Byte 18 is the low byte of the first entry's data offset (6 + 12); 4 points back into the file
  // header.
  offsetIntoDir[18] = 4;
  std::vector<uint8_t> badDepth = good;
  // The bitmap header starts at 22 and has its bit count at byte 14; no icon has 7 bits per pixel.
  badDepth[22 + 14] = 7;
  std::vector<uint8_t> hugeDib = good;
  // The low two bytes of the width become 65535, far more than the data hold.
  hugeDib[22 + 4] = 0xFF, hugeDib[22 + 5] = 0xFF;
  for (const auto& d :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(good.begin(), good.begin() + 20),
        std::vector<uint8_t>(good.begin(), good.begin() + 22 + 40 + 100), offsetIntoDir, badDepth,
        hugeDib}) {
    Read r(d);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborting);
  }
  // Only the image asked for must be whole.
  TIOParams two;
  two.ICO_Sizes = {{8, 8}, {16, 16}};
  std::vector<uint8_t> d = Write(*b, two);
  // The 16 x 16 image is stored last, so the cut damages it and leaves the 8 x 8 one whole.
  d.resize(d.size() - 200);
  EXPECT_TRUE(Read(d, 0).ok);
  EXPECT_FALSE(Read(d, 1).ok);
}

TEST(Ico, AgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP();
  const auto dir = std::filesystem::temp_directory_path() / "quillon_ico_test";
  // An existing folder is accepted, so leftovers of a run that an ASSERT ended early do no harm.
  std::filesystem::create_directories(dir);
  const std::string src = "-size 24x24 gradient:orange-purple -swirl 120";
  const struct {
    const char* name;
    const char* opts;
  } theirs[] = {{"plain.ico", ""},
                {"palette.ico", "-type Palette"},
                {"alpha.ico", "-alpha set -channel A -fx 'i<j?0:1' +channel"},
                {"large.ico", "-resize 256x256 -depth 8"}};
  for (const auto& t : theirs) {
    SCOPED_TRACE(t.name);
    const std::string path = (dir / t.name).string();
    RunConvert(src + " " + t.opts + " " + path);
    const std::vector<uint8_t> d = ReadFileBytes(path);
    EXPECT_EQ(DetectBytes(d), ioICO);
    Read r(d);
    ASSERT_TRUE(r.ok);
    // The [0] matches the default index of Read, so both sides decode the first image.
    EXPECT_EQ(CountDifferences(*r.bmp, RunConvert(path + "[0] -depth 8 rgba:-"), 4), 0);
  }
  for (int bits : {32, 24, 8}) {
    // Transparency is tried at 32 bits alone; the 24 and 8-bit pictures are fully opaque.
    auto b = Picture(24, 16, bits == 32);
    TIOParams p;
    p.ICO_BitCount = {bits};
    const std::vector<uint8_t> d = Write(*b, p);
    const std::string path = (dir / "ours.ico").string();
    WriteFileBytes(path, d);
    EXPECT_EQ(CountDifferences(*b, RunConvert(path + " -depth 8 rgba:-"), 4), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
