// Writers choose depth and transparency from the picture, not from what a
// read of another file left in the parameters: two-colour pictures keep
// their colours, partial alpha survives PNG (and comes as near as it can in
// GIF), 16-bit grey stays 16-bit through PNG.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmstream.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumoraio.h"
#include "tests/imaging/io/test_files.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Replaces the parameters before saving, so the writer starts with exactly what the caller says an
// earlier read left behind. The encoded bytes come back even if the save fails; the failure is
// recorded by EXPECT.
Bytes Save(TLMBitmap& bmp, const TIOParams& params, TIOFileType type) {
  TLumoraIO io(&bmp);
  io.Params() = params;
  TLMMemoryStream out;
  EXPECT_TRUE(io.SaveToStream(out, type));
  return out.Data();
}

// No file type is passed, so the type has to be found from the bytes. The parameters are copied
// out after the load, whether or not it succeeded, so that a test can hand them to Save as a real
// program would.
bool Load(const Bytes& bytes, TLMBitmap& bmp, TIOParams* params = nullptr) {
  TLumoraIO io(&bmp);
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  const bool ok = io.LoadFromStream(in);
  if (params) *params = io.Params();
  return ok;
}

// Left half one colour, right half the other.
TLMBitmap TwoColours(TRGB left, TRGB right) {
  // The split is at x = 20 of 40, so x = 5 lies well inside the left colour and x = 35 inside the
  // right one.
  TLMBitmap b;
  b.Allocate(40, 40, lm24RGB);
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) b.SetPixels(x, y, x < 20 ? left : right);
  return b;
}

struct TwoColourCase {
  const char* name;
  TRGB left, right;
};
// Only the last pair would survive a writer that reduced one-bit pictures to plain black and
// white. 30 and 80 are both below 128, so a threshold at the middle would turn the two into the
// same colour.
const TwoColourCase kTwoColours[] = {
    {"red and blue", TRGB{0, 0, 255}, TRGB{255, 0, 0}},  // stored blue, green, red
    {"grey 30 and 80", TRGB{30, 30, 30}, TRGB{80, 80, 80}},
    {"black and white", TRGB{0, 0, 0}, TRGB{255, 255, 255}},
};

}  // namespace

TEST(WriterDepth, TwoColourPicturesKeepTheirColoursWhateverTheReadLeft) {
  for (const TwoColourCase& c : kTwoColours)
    for (TIOFileType type : {ioPNG, ioGIF}) {
      TLMBitmap b = TwoColours(c.left, c.right);
      // What the read of a two-colour GIF leaves: one bit, one sample.
      TIOParams p;
      p.BitsPerSample = 1;
      p.SamplesPerPixel = 1;
      const Bytes file = Save(b, p, type);
      TLMBitmap back;
      ASSERT_TRUE(Load(file, back)) << c.name << " " << type;
      EXPECT_EQ(back.Pixels(5, 5), c.left) << c.name << " " << type;
      EXPECT_EQ(back.Pixels(35, 35), c.right) << c.name << " " << type;
    }
}

TEST(WriterDepth, TwoColourGifMadeByImageMagickKeepsItsColours) {
  const char* convert = "/usr/bin/convert";
  if (!std::filesystem::exists(convert)) GTEST_SKIP() << "no " << convert;
  // The process id in the name keeps test processes running at the same time out of each other's
  // files.
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("writer_depth_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string gif = (dir / "rb.gif").string();
  // Two 20 x 40 tiles are joined side by side into 40 x 40, red on the left, the same layout as
  // TwoColours.
  const std::string cmd =
      std::string(convert) + " -size 20x40 xc:red xc:blue +append " + gif + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "convert failed";
  TLMBitmap b;
  TIOParams p;
  // p receives what the reader really left after a two-colour GIF, and the loop below passes it on
  // to both writers.
  ASSERT_TRUE(Load(ReadFileBytes(gif), b, &p));
  std::filesystem::remove_all(dir);
  for (TIOFileType type : {ioPNG, ioGIF}) {
    TLMBitmap back;
    ASSERT_TRUE(Load(Save(b, p, type), back)) << type;
    // TRGB lists blue first, so {0, 0, 255} is red, the left tile.
    EXPECT_EQ(back.Pixels(5, 5), (TRGB{0, 0, 255})) << type;
    EXPECT_EQ(back.Pixels(35, 5), (TRGB{255, 0, 0})) << type;
  }
}

TEST(WriterDepth, PartialAlphaSurvivesPngAndIsHalvedInGif) {
  // 127 and 128 lie on either side of the GIF cut; 1 and 254 would be lost if nearly clear or
  // nearly opaque pixels were rounded to the ends.
  const uint8_t alphas[] = {0, 1, 64, 127, 128, 200, 254, 255};
  TLMBitmap b;
  b.Allocate(8, 2, lm24RGB);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 8; ++x) {
      // Blue differs in each column and red between the two rows, so the 16 pixels have 16
      // different colours, few enough for a GIF palette with room for a transparent entry.
      b.SetPixels(x, y, TRGB{uint8_t(x * 30), 90, uint8_t(200 - y * 50)});
      b.SetAlpha(x, y, alphas[x]);
    }
  // What the read of a palette PNG leaves.
  TIOParams p;
  p.SamplesPerPixel = 1;
  p.BitsPerSample = 8;
  {
    TLMBitmap back;
    ASSERT_TRUE(Load(Save(b, p, ioPNG), back));
    // The channel is optional, so its presence is checked before the alpha values are compared.
    ASSERT_NE(back.AlphaChannelOpt(), nullptr);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        EXPECT_EQ(back.Alpha(x, y), alphas[x]) << x << "," << y;
        // The colour under a fully clear pixel is not compared; under alpha 1 it must still be
        // exact.
        if (alphas[x] > 0) {
          EXPECT_EQ(back.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
        }
      }
  }
  {
    TLMBitmap back;
    ASSERT_TRUE(Load(Save(b, p, ioGIF), back));
    ASSERT_NE(back.AlphaChannelOpt(), nullptr);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 8; ++x) {
        // GIF pixels are either clear or opaque: 127 becomes 0 and 128 becomes 255.
        EXPECT_EQ(back.Alpha(x, y), alphas[x] < 128 ? 0 : 255) << x << "," << y;
        if (alphas[x] >= 128) {
          EXPECT_EQ(back.Pixels(x, y), b.Pixels(x, y)) << x << "," << y;
        }
      }
  }
}

TEST(WriterDepth, SixteenBitGreyStaysSixteenBitThroughPng) {
  // Several levels differ only in the low byte: 0, 1 and 255 share the high byte 0, and 65280,
  // 65534 and 65535 share 255. A pass through 8 bits would merge them.
  const uint16_t levels[] = {0, 1, 255, 256, 1000, 32768, 65280, 65534, 65535};
  const int n = int(std::size(levels));
  TLMBitmap b;
  b.Allocate(n, 1, lm16g);
  for (int x = 0; x < n; ++x) b.SetPixels_lm16g(x, 0, levels[x]);
  TIOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  const Bytes first = Save(b, p, ioPNG);
  // Read as quillon-batch reads (no native-format request), saved again.
  TLMBitmap mid;
  // The second save uses the parameters of the first read, so this also checks that they still
  // lead to 16 bits.
  TIOParams pm;
  ASSERT_TRUE(Load(first, mid, &pm));
  ASSERT_EQ(mid.PixelFormat(), lm16g);
  TLMBitmap back;
  ASSERT_TRUE(Load(Save(mid, pm, ioPNG), back));
  ASSERT_EQ(back.PixelFormat(), lm16g);
  for (int x = 0; x < n; ++x) EXPECT_EQ(back.Pixels_lm16g(x, 0), levels[x]) << x;
}

TEST(WriterDepth, EightBitGreyAskedAtSixteenBitsKeepsWhite) {
  // An 8-bit level v written at 16 bits is v * 257: white stays 65535.
  TLMBitmap b;
  b.Allocate(3, 1, lm24RGB);
  const uint8_t levels[] = {0, 128, 255};
  // Equal blue, green and red make the 24-bit picture grey, so it can be written as one sample per
  // pixel.
  for (int x = 0; x < 3; ++x) b.SetPixels(x, 0, TRGB{levels[x], levels[x], levels[x]});
  TIOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  TLMBitmap back;
  ASSERT_TRUE(Load(Save(b, p, ioPNG), back));
  ASSERT_EQ(back.PixelFormat(), lm16g);
  // 128 gives 32896 and 255 gives 65535. Shifting left by 8 instead would give 65280 for white.
  for (int x = 0; x < 3; ++x) EXPECT_EQ(back.Pixels_lm16g(x, 0), levels[x] * 257) << x;
}
