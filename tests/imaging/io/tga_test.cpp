// Targa: round trips of every written layout, hand-built files of the
// layouts only other programs write, detection, damaged files and agreement
// with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/tga/tga_private.h"
#include "tests/imaging/io/owncodec_test_support.h"

namespace {

// Tests the Targa codec by sending pictures through LMWriteTGA to a byte vector and back through
// LMReadTGA, then comparing pixels, alpha, palettes and settings with what went in. Some tests
// also look at single header bytes of the written data, so a writer and a reader that share a
// mistake are not enough to pass. Files in layouts that need not come from the writer are put
// together byte by byte and given to the same reader and to the format detection. ImageMagick,
// where present, serves as an outside judge in both directions.
std::vector<uint8_t> Write(TLMBitmap& b, TIOParams& p, bool* ok = nullptr) {
  return CodecWrite(LMWriteTGA, b, p, ok);
}

// Decoding is done by the time the constructor returns, so a test checks ok first and then looks
// at bmp and params. With native set a palette file stays lm8p; without it the same file comes
// back as lm24RGB.
struct Read : TCodecRead {
  explicit Read(const std::vector<uint8_t>& d, bool native = false)
      : TCodecRead(LMReadTGA, d, 0, native) {}
};

// TRGB lists blue first, so x drives blue, y drives green and red alternates like a chessboard.
// Neighbours in a row therefore always differ (200 against 10), which leaves nothing for
// run-length packing. The products wrap at 8 bits: x = 7 gives 280, stored as 24.
TRGB Colour(int x, int y) {
  return TRGB{static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 60),
              static_cast<uint8_t>((x + y) % 2 ? 200 : 10)};
}

// The first three pixels of a row share one colour and the rest vary, so an RLE writer has to
// produce both run and literal packets. With alpha those three pixels differ in their fourth byte
// (0, 30, 60 in row 0), so the run exists only in the picture without alpha.
std::unique_ptr<TLMBitmap> Picture(int w, int h, bool alpha) {
  auto b = std::make_unique<TLMBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, lm24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      b->SetPixels(x, y, x < 3 ? TRGB{1, 2, 3} : Colour(x, y));  // a run to pack
      if (alpha) b->SetAlpha(x, y, static_cast<uint8_t>(x * 30 + y));
    }
  return b;
}

TEST(Tga, TrueColourRoundTrips) {
  for (bool rle : {true, false})
    for (bool alpha : {false, true}) {
      // Prints the two flags as digits on a failure: "10" means RLE without alpha.
      SCOPED_TRACE(std::to_string(rle) + std::to_string(alpha));
      auto b = Picture(6, 4, alpha);
      TIOParams p;
      p.TGA_Compressed = rle;
      bool ok = false;
      const std::vector<uint8_t> d = Write(*b, p, &ok);
      ASSERT_TRUE(ok);
      // Byte 2 of the header is the image type: 2 is raw true colour, 10 the same with RLE. Byte
      // 16 is the pixel depth, where alpha adds 8 bits to the 24 of colour.
      EXPECT_EQ(d[2], rle ? 10 : 2);
      EXPECT_EQ(d[16], alpha ? 32 : 24);
      EXPECT_EQ(DetectBytes(d), ioTGA);
      Read r(d);
      ASSERT_TRUE(r.ok);
      EXPECT_EQ(r.params.TGA_Compressed, rle);
      EXPECT_EQ(r.params.SamplesPerPixel, alpha ? 4 : 3);
      ASSERT_EQ(r.bmp->PixelFormat(), lm24RGB);
      // A file without alpha must not gain an alpha channel on reading, not even an opaque one.
      EXPECT_EQ(r.bmp->AlphaChannelOpt() != nullptr, alpha);
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          EXPECT_EQ(r.bmp->Pixels(x, y), b->Pixels(x, y));
          EXPECT_EQ(r.bmp->Alpha(x, y), b->Alpha(x, y));
        }
    }
}

// In both pictures row 0 changes at every pixel and row 1 is constant, so the RLE pass meets
// literals and a run. The palette's blue rises while its green falls, so a wrong entry or swapped
// channels show up in the expanded colours.
TEST(Tga, PaletteAndGreyRoundTrips) {
  TLMBitmap pal;
  ASSERT_TRUE(pal.Allocate(5, 2, lm8p));
  for (int i = 0; i < 256; ++i)
    pal.SetPalette(i, TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
  for (int x = 0; x < 5; ++x) pal.SetPixels_lm8(x, 0, static_cast<uint8_t>(x * 50));
  for (int x = 0; x < 5; ++x) pal.SetPixels_lm8(x, 1, 9);
  TLMBitmap grey;
  ASSERT_TRUE(grey.Allocate(5, 2, lm8g));
  for (int x = 0; x < 5; ++x) grey.SetPixels_lm8(x, 0, static_cast<uint8_t>(x * 60));
  for (int x = 0; x < 5; ++x) grey.SetPixels_lm8(x, 1, 77);
  for (bool rle : {true, false}) {
    TIOParams p;
    p.TGA_Compressed = rle;
    Read rp(Write(pal, p), true);
    ASSERT_TRUE(rp.ok);
    ASSERT_EQ(rp.bmp->PixelFormat(), lm8p);
    Read rg(Write(grey, p), true);
    ASSERT_TRUE(rg.ok);
    ASSERT_EQ(rg.bmp->PixelFormat(), lm8g);
    EXPECT_TRUE(rg.params.TGA_GrayLevel);
    // Here the reader looks the colours up itself, so the pixels are compared with the palette
    // entries of the source indices.
    Read rc(Write(pal, p));  // without the native format: true colour
    ASSERT_EQ(rc.bmp->PixelFormat(), lm24RGB);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 5; ++x) {
        EXPECT_EQ(rp.bmp->Pixels_lm8(x, y), pal.Pixels_lm8(x, y));
        EXPECT_EQ(rg.bmp->Pixels_lm8(x, y), grey.Pixels_lm8(x, y));
        EXPECT_EQ(rc.bmp->Pixels(x, y), pal.GetPalette(pal.Pixels_lm8(x, y)));
      }
    // Index 50 is in use, at x = 1 of row 0; its entry is blue 50, green 205, red 7.
    EXPECT_EQ(rp.bmp->GetPalette(50), pal.GetPalette(50));
  }
}

// These settings are not pixels, so the other round trips would not notice their loss. Gamma is
// compared with EXPECT_DOUBLE_EQ, which allows 4 units in the last place, because Targa keeps it
// as a ratio of two integers.
TEST(Tga, DescriptorAuthorAndNameRoundTrip) {
  auto b = Picture(2, 2, false);
  TIOParams p;
  p.TGA_Descriptor = "id text";
  p.TGA_Author = "A. Painter";
  p.TGA_ImageName = "job 7";
  p.TGA_Gamma = 1.8;
  p.TGA_XPos = 12;
  Read r(Write(*b, p));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.TGA_Descriptor, "id text");
  EXPECT_EQ(r.params.TGA_Author, "A. Painter");
  EXPECT_EQ(r.params.TGA_ImageName, "job 7");
  EXPECT_DOUBLE_EQ(r.params.TGA_Gamma, 1.8);
  EXPECT_EQ(r.params.TGA_XPos, 12);
}

// Hand-built files: header fields, then pixel bytes as given.
std::vector<uint8_t> Tga(int type, int w, int h, int depth, int descriptor,
                         const std::vector<uint8_t>& map, int mapFirst, int mapBits,
                         const std::vector<uint8_t>& pixels) {
  // Number of map entries, not bytes: 6 bytes at 24 bits are 6 / 3 = 2 entries. mapBits of 0 means
  // no colour map; it clears the map flag in the header and avoids a division by zero.
  const int mapLen = mapBits ? static_cast<int>(map.size()) / ((mapBits + 7) / 8) : 0;
  // The 18-byte header. Two-byte fields are little-endian with their high byte fixed at 0, so
  // mapFirst, mapLen, w and h must stay below 256. The ID length is 0, so the map follows
  // directly, and the pixels follow the map.
  std::vector<uint8_t> d = {0,
                            static_cast<uint8_t>(mapBits ? 1 : 0),
                            static_cast<uint8_t>(type),
                            static_cast<uint8_t>(mapFirst),
                            0,
                            static_cast<uint8_t>(mapLen),
                            0,
                            static_cast<uint8_t>(mapBits),
                            0,
                            0,
                            0,
                            0,
                            static_cast<uint8_t>(w),
                            0,
                            static_cast<uint8_t>(h),
                            0,
                            static_cast<uint8_t>(depth),
                            static_cast<uint8_t>(descriptor)};
  d.reserve(d.size() + map.size() + pixels.size());
  d.insert(d.end(), map.begin(), map.end());
  d.insert(d.end(), pixels.begin(), pixels.end());
  return d;
}

TEST(Tga, LayoutsOfOtherWriters) {
  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    std::vector<TRGB> expect;  // 2 x 2, top row first
    // Whether DetectBytes must name the file Targa. This is separate from reading: the 15-bit case
    // has to decode although detection turns it down.
    bool detected;
  };
  // Blue, green, red order, the same as the bytes of a 24-bit Targa pixel.
  const TRGB red{0, 0, 255}, green{0, 255, 0}, blue{255, 0, 0}, white{255, 255, 255};
  // In the descriptor 0x20 means top row first and 0x10 right to left, so 0x30 stores green before
  // red in the top row. In the mapped case 0x82 is a run of (0x82 & 0x7F) + 1 = 3 pixels of index
  // 5, passing the end of a two-pixel row, and 0x00 a literal packet of one pixel, index 6. The
  // map starts at 5, so 6 is its second entry, green. Likewise 0x83 repeats grey 200 over all four
  // pixels.
  const Case cases[] = {
      // 16 bits, bottom row first: 0x7C00 red, 0x03E0 green, 0x001F blue, 0x7FFF white.
      {"16_bit_bottom_up",
       Tga(2, 2, 2, 16, 0, {}, 0, 0, {0x1F, 0x00, 0xFF, 0x7F, 0x00, 0x7C, 0xE0, 0x03}),
       {red, green, blue, white},
       true},
      {"15_bit_is_read_but_not_detected",
       Tga(2, 2, 2, 15, 0x20, {}, 0, 0, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0xFF, 0x7F}),
       {red, green, blue, white},
       false},
      {"right_to_left_top_down",
       Tga(2, 2, 2, 24, 0x30, {}, 0, 0, {0, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0}),
       {red, green, blue, white},
       true},
      // Colour map of 24 bits starting at index 5; RLE packets run across rows.
      {"mapped_rle_across_rows",
       Tga(9, 2, 2, 8, 0x20, {0, 0, 255, 0, 255, 0}, 5, 24, {0x82, 5, 0x00, 6}),
       {red, red, red, green},
       true},
      {"grey_rle",
       Tga(11, 2, 2, 8, 0x20, {}, 0, 0, {0x83, 200}),
       {TRGB{200, 200, 200}, TRGB{200, 200, 200}, TRGB{200, 200, 200}, TRGB{200, 200, 200}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Read r(c.file);
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bmp->Width(), 2);
    ASSERT_EQ(r.bmp->Height(), 2);
    // Walks row by row from the top: i = 2 is x = 0, y = 1.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.bmp->Pixels(i % 2, i / 2), c.expect[i]) << i;
    EXPECT_EQ(DetectBytes(c.file) == ioTGA, c.detected);
  }
}

TEST(Tga, AttributeBitOfSixteenBitsIsAlphaWhenDeclared) {
  // Top-down, one alpha bit declared: 0xFC00 opaque red, 0x7C00 transparent red.
  const std::vector<uint8_t> px = {0x00, 0xFC, 0x00, 0x7C};
  // 0x21 is top row first (0x20) plus an attribute bit count of 1 in the low four bits. The
  // samples are little-endian, so 0x00, 0xFC is 0xFC00 with bit 15 set.
  Read declared(Tga(2, 2, 1, 16, 0x21, {}, 0, 0, px));
  ASSERT_TRUE(declared.ok);
  EXPECT_EQ(declared.bmp->Alpha(0, 0), 255);
  EXPECT_EQ(declared.bmp->Alpha(1, 0), 0);
  EXPECT_EQ(declared.bmp->Pixels(1, 0), (TRGB{0, 0, 255}));
  // Without the declaration the bit is ignored.
  Read plain(Tga(2, 2, 1, 16, 0x20, {}, 0, 0, px));
  ASSERT_TRUE(plain.ok);
  EXPECT_EQ(plain.bmp->AlphaChannelOpt(), nullptr);
}

// Both files hold the same 2 x 3 pixels of two bytes and differ only in the depth byte, so nothing
// but the depth can decide the detection.
TEST(Tga, FifteenBitDepthIsNotDetected) {
  std::vector<uint8_t> px(2 * 3 * 2, 0x55);
  const std::vector<uint8_t> f15 = Tga(2, 2, 3, 15, 0, {}, 0, 0, px);
  const std::vector<uint8_t> f16 = Tga(2, 2, 3, 16, 0, {}, 0, 0, px);
  EXPECT_NE(DetectBytes(f15), ioTGA);
  EXPECT_EQ(DetectBytes(f16), ioTGA);
  EXPECT_TRUE(Read(f15).ok);
}

TEST(Tga, DamagedFilesFailCleanly) {
  auto b = Picture(16, 8, true);
  TIOParams p;
  const std::vector<uint8_t> rle = Write(*b, p);
  p.TGA_Compressed = false;
  const std::vector<uint8_t> raw = Write(*b, p);
  std::vector<uint8_t> badType = raw;
  // 4 is not a Targa image type, and 13 below is not a pixel depth the reader takes.
  badType[2] = 4;
  std::vector<uint8_t> badDepth = raw;
  badDepth[16] = 13;
  // Type 1 means colour-mapped, but the file declares no map, so its indices have nothing to refer
  // to.
  std::vector<uint8_t> noMap = Tga(1, 2, 2, 8, 0, {}, 0, 0, {0, 0, 0, 0});
  // In order: nothing at all, a header one byte short of 18, half of the 512 bytes of raw pixels,
  // an RLE stream cut 20 bytes after the header, then the three bad headers. For each the reader
  // must both return failure and set the abort flag.
  for (const auto& d :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(raw.begin(), raw.begin() + 17),
        std::vector<uint8_t>(raw.begin(), raw.begin() + 18 + 16 * 8 * 4 / 2),
        std::vector<uint8_t>(rle.begin(), rle.begin() + 18 + 20), badType, badDepth, noMap}) {
    Read r(d);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborting);
  }
}

TEST(Tga, AgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP();
  const auto dir = std::filesystem::temp_directory_path() / "quillon_tga_test";
  std::filesystem::create_directories(dir);
  // A 23 x 17 gradient multiplied by one made as 17 x 23 and turned by 90 degrees, so that the
  // sizes match and the colours vary along both axes.
  const std::string src =
      "-size 23x17 gradient:red-blue \\( -size 17x23 gradient:white-black "
      "-rotate 90 \\) -compose multiply -composite";
  const struct {
    const char* name;
    const char* opts;
  } theirs[] = {{"rle.tga", "-compress RLE"},
                {"raw.tga", "-compress None"},
                {"palette.tga", "-type Palette"},
                {"grey.tga", "-colorspace Gray"},
                {"alpha.tga", "-alpha set -channel A -fx '(i+j)%3/2' +channel"}};
  for (const auto& t : theirs) {
    SCOPED_TRACE(t.name);
    const std::string path = (dir / t.name).string();
    RunConvert(src + " " + t.opts + " " + path);
    Read r(ReadFileBytes(path));
    ASSERT_TRUE(r.ok);
    // ImageMagick keeps the stored row order unless asked to orient.
    EXPECT_EQ(CountDifferences(*r.bmp, RunConvert(path + " -auto-orient -depth 8 rgba:-"), 4), 0);
  }
  for (bool rle : {true, false}) {
    // The RLE file is written without alpha and the raw one with it, so the two passes cover
    // different depths as well as both packings.
    auto b = Picture(23, 17, !rle);
    TIOParams p;
    p.TGA_Compressed = rle;
    const std::vector<uint8_t> d = Write(*b, p);
    const std::string path = (dir / "ours.tga").string();
    WriteFileBytes(path, d);
    EXPECT_EQ(CountDifferences(*b, RunConvert(path + " -auto-orient -depth 8 rgba:-"), 4), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
