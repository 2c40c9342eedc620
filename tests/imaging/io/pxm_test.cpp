// Portable pixmap codec: the six kinds with 8- and 16-bit maximum values,
// comments, scaling, native formats, writing by pixel format, round trips
// and hostile headers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/pxm/pxm_private.h"
#include "imaging/io/lmcodec.h"

namespace {

// Outcome of one in-memory read. The bitmap sits behind a pointer, so a result can be handed back
// by value without moving the bitmap itself.
struct TRead {
  bool ok = false;
  bool aborting = false;
  std::unique_ptr<TLMBitmap> bmp = std::make_unique<TLMBitmap>();
  TIOParams params;
};

// Binds the progress record to the result's own abort flag, so a caller can check the return value
// and the flag separately after a failed read.
TRead Read(const std::string& data, bool native = false) {
  TRead r;
  r.params.NativePixelFormat = native;
  TLMMemoryInStream in(data.data(), static_cast<int64_t>(data.size()));
  TLMProgressRec progress(&r.aborting, {});
  r.ok = LMReadPXM(in, *r.bmp, r.params, progress);
  return r;
}

// Uses EXPECT_TRUE because GoogleTest's fatal assertions need a function returning void. After a
// failed write it still returns whatever bytes reached the stream.
std::string Write(TLMBitmap& bmp) {
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TIOParams params;
  EXPECT_TRUE(LMWritePXM(out, bmp, params, progress));
  return std::string(out.Data().begin(), out.Data().end());
}

// Appends one byte at a time so that zero samples survive; a string built from a plain C literal
// would end at the first zero.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += static_cast<char>(c);
  return s;
}

// TRGB braces list blue first: the P6 bytes 1, 2, 3 are expected as {3, 2, 1}. In the bitmap kinds
// a set bit is black, so 0xC0 0x40 at width 10 blackens pixels 0, 1 and 9, and the last six bits
// are padding.
TEST(PxmRead, EveryKind) {
  struct {
    std::string file;
    int w, h;
    // Format produced with NativePixelFormat off: 8-bit grey is widened to lm24RGB, while 16-bit
    // grey stays lm16g.
    TLMPixelFormat pf;
    // These describe the file rather than the bitmap: P2 with maximum 15 reports 8 bits and one
    // sample although its bitmap is lm24RGB.
    int bps, spp;
    std::vector<TRGB> pixels;  // row-major
  } cases[] = {
      {"P1\n# a comment\n3 2\n0 1 0\n101\n",
       3,
       2,
       lm1g,
       1,
       1,
       {{255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}, {255, 255, 255}, {0, 0, 0}}},
      {"P2\n2 2\n15\n0 5\n10 15\n",
       2,
       2,
       lm24RGB,
       8,
       1,
       {{0, 0, 0}, {85, 85, 85}, {170, 170, 170}, {255, 255, 255}}},
      {"P3 2 1 255 255 0 0 0 255 0\n", 2, 1, lm24RGB, 8, 3, {{0, 0, 255}, {0, 255, 0}}},
      {"P4\n10 1\n" + Bytes({0xC0, 0x40}),
       10,
       1,
       lm1g,
       1,
       1,
       {{0, 0, 0},
        {0, 0, 0},
        {255, 255, 255},
        {255, 255, 255},
        {255, 255, 255},
        {255, 255, 255},
        {255, 255, 255},
        {255, 255, 255},
        {255, 255, 255},
        {0, 0, 0}}},
      {"P5\n2 1\n255\n" + Bytes({7, 250}), 2, 1, lm24RGB, 8, 1, {{7, 7, 7}, {250, 250, 250}}},
      {"P5\n2 1\n65535\n" + Bytes({0x12, 0x34, 0xFF, 0xFF}),
       2,
       1,
       lm16g,
       16,
       1,
       {{0x12, 0x12, 0x12}, {255, 255, 255}}},
      {"P6\n1 2\n#c\n255\n" + Bytes({1, 2, 3, 4, 5, 6}),
       1,
       2,
       lm24RGB,
       8,
       3,
       {{3, 2, 1}, {6, 5, 4}}},
      {"P6 1 1 1023 " + Bytes({0x03, 0xFF, 0x00, 0x00, 0x02, 0x00}),
       1,
       1,
       lm48RGB,
       16,
       3,
       {{128, 0, 255}}},
  };
  for (const auto& c : cases) {
    TRead r = Read(c.file);
    // Labels the failure with the two-character kind, since the rest of the file may be binary.
    ASSERT_TRUE(r.ok) << c.file.substr(0, 2);
    EXPECT_EQ(r.bmp->Width(), c.w);
    EXPECT_EQ(r.bmp->Height(), c.h);
    EXPECT_EQ(r.bmp->PixelFormat(), c.pf) << c.file.substr(0, 2);
    EXPECT_EQ(r.params.BitsPerSample, c.bps);
    EXPECT_EQ(r.params.SamplesPerPixel, c.spp);
    EXPECT_EQ(r.params.ImageCount, 1);
    // Scaling is checked here too: with maximum 15, sample 5 becomes 5 * 255 / 15 = 85. With
    // maximum 1023, 0x0200 is 512, about 32800 of 65535, whose high byte is 128.
    for (int i = 0; i < c.w * c.h; ++i)
      EXPECT_EQ(r.bmp->Pixels(i % c.w, i / c.w), c.pixels[i])
          << c.file.substr(0, 2) << " pixel " << i;
  }
}

TEST(PxmRead, NativeFormats) {
  TRead g8 = Read("P5 1 1 255 " + Bytes({99}), true);
  EXPECT_EQ(g8.bmp->PixelFormat(), lm8g);
  EXPECT_EQ(g8.bmp->Pixels_lm8(0, 0), 99);
  // 0x0FFF equals the maximum of 4095, so it must stretch to 65535 even in native mode; native
  // keeps the layout, not the file's range.
  TRead g16 = Read("P5 1 1 4095 " + Bytes({0x0F, 0xFF}), true);
  EXPECT_EQ(g16.bmp->PixelFormat(), lm16g);
  EXPECT_EQ(g16.bmp->Pixels_lm16g(0, 0), 65535);
  // Samples are high byte first, and a maximum of 65535 leaves them unscaled: the pairs read as 1,
  // 2 and 0xFFFE.
  TRead c16 = Read("P6 1 1 65535 " + Bytes({0, 1, 0, 2, 0xFF, 0xFE}), true);
  EXPECT_EQ(c16.bmp->PixelFormat(), lm48RGB);
  // TRGB48 braces run red, green, blue, the reverse of TRGB.
  EXPECT_EQ(c16.bmp->Pixels_lm48RGB(0, 0), (TRGB48{1, 2, 0xFFFE}));
  // Eight-bit colour gives lm24RGB with or without the native flag.
  TRead c8 = Read("P3 1 1 255 1 2 3", true);
  EXPECT_EQ(c8.bmp->PixelFormat(), lm24RGB);
}

TEST(PxmRead, TruncatedDataIsBlack) {
  // Four pixels need 12 bytes and three are present, yet the read succeeds with the first pixel
  // intact.
  TRead r = Read("P6 2 2 255 " + Bytes({10, 20, 30}));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{30, 20, 10}));
  EXPECT_EQ(r.bmp->Pixels(1, 1), (TRGB{0, 0, 0}));
  // The same rule for a text kind: the second of two samples is absent.
  TRead p = Read("P2 2 1 255 7");
  ASSERT_TRUE(p.ok);
  EXPECT_EQ(p.bmp->Pixels(1, 0), (TRGB{0, 0, 0}));
  // Samples above the maximum count as the maximum.
  TRead big = Read("P2 1 1 15 99");
  EXPECT_EQ(big.bmp->Pixels(0, 0), (TRGB{255, 255, 255}));
}

// Pixmaps are read in blocks of many rows: every row lands where it
// belongs, whole or cut anywhere in a block (what is missing is black).
TEST(PxmRead, RowsOfManyBlocksWholeOrCut) {
  const int w = 200, h = 2000;  // about three blocks
  // Neighbouring rows differ by 13 modulo 256, so a row displaced by fewer than 256 places cannot
  // match.
  std::string body;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) body += static_cast<char>((x * 7 + y * 13 + c * 101) & 255);
  const std::string header = "P6 " + std::to_string(w) + " " + std::to_string(h) + " 255\n";
  const int64_t rowBytes = int64_t(w) * 3;
  // With 600 bytes a row, the cuts fall after 31 bytes of row 1200, exactly between rows 872 and
  // 873, and after 5 bytes of row 300. The first and last split a pixel.
  for (int64_t keep :
       {int64_t(body.size()), rowBytes * 1200 + 31, rowBytes * 873, rowBytes * 300 + 5}) {
    TRead r = Read(header + body.substr(0, size_t(keep)));
    ASSERT_TRUE(r.ok) << keep;
    // A shortened body still reads successfully, so this flag is what tells a partial picture from
    // a whole one.
    EXPECT_EQ(r.params.DataIncomplete, keep < int64_t(body.size())) << keep;
    // Ends both loops at the first wrong pixel; otherwise one misplaced block could report many
    // thousands of failures.
    bool same = true;
    for (int y = 0; y < h && same; ++y) {
      for (int x = 0; x < w && same; ++x) {
        uint8_t want[3];
        for (int c = 0; c < 3; ++c) {
          const int64_t at = int64_t(y) * rowBytes + x * 3 + c;
          // Decided per sample, not per pixel: a pixel split by the cut keeps the samples that
          // arrived and has zero for the others.
          want[c] = at < keep ? static_cast<uint8_t>(body[size_t(at)]) : 0;
        }
        const TRGB got = r.bmp->Pixels(x, y);
        same = got == TRGB{want[2], want[1], want[0]};
        EXPECT_TRUE(same) << keep << ": " << x << "," << y;
      }
    }
  }
}

TEST(PxmRead, BadHeadersFail) {
  // Covers unknown signatures, zero, negative and missing sizes, and maximum values outside 1 to
  // 65535. The last two ask for about ten billion pixels and for a width beyond a signed 32-bit
  // integer.
  const char* bad[] = {"P7 1 1 255 x",
                       "Q6 1 1 255 x",
                       "P6 0 1 255 x",
                       "P6 1 0 255 x",
                       "P6 1 1 0 x",
                       "P6 1 1 70000 x",
                       "P6 1 x",
                       "P6",
                       "P6 -1 1 255 x",
                       "P5 99999 99999 255 x",
                       "P6 3000000000 1 255 x"};
  for (const char* f : bad) {
    TRead r = Read(f);
    EXPECT_FALSE(r.ok) << f;
    // A refused header must also raise the abort flag, not merely return false.
    EXPECT_TRUE(r.aborting) << f;
  }
}

// Formats without a direct counterpart are converted: palette and CMYK pictures become 8-bit
// colour, and lm32f becomes 16-bit grey.
TEST(PxmWrite, KindByPixelFormat) {
  struct {
    TLMPixelFormat pf;
    std::string header;
  } cases[] = {{lm1g, "P4\n3 2\n"},           {lm8g, "P5\n3 2\n255\n"},
               {lm16g, "P5\n3 2\n65535\n"},   {lm24RGB, "P6\n3 2\n255\n"},
               {lm48RGB, "P6\n3 2\n65535\n"}, {lm8p, "P6\n3 2\n255\n"},
               {lm32f, "P5\n3 2\n65535\n"},   {lmCMYK, "P6\n3 2\n255\n"}};
  for (const auto& c : cases) {
    TLMBitmap b(3, 2, c.pf, 0);
    std::string f = Write(b);
    // Compares just the header text; sample values are covered by the round trips.
    EXPECT_EQ(f.substr(0, c.header.size()), c.header) << int(c.pf);
  }
}

TEST(PxmWrite, RoundTrips) {
  TLMBitmap rgb(5, 3, lm24RGB, 0);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) rgb.SetPixels(x, y, TRGB{uint8_t(x * 40), uint8_t(y * 90), 7});
  std::string f = Write(rgb);
  // 5 * 3 pixels of three bytes make 45, so rows carry no padding.
  EXPECT_EQ(f.size(), std::string("P6\n5 3\n255\n").size() + 45);
  // Samples are stored red, green, blue.
  EXPECT_EQ(static_cast<uint8_t>(f[std::string("P6\n5 3\n255\n").size()]), 7);
  TRead r = Read(f);
  ASSERT_TRUE(r.ok);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(r.bmp->Pixels(x, y), rgb.Pixels(x, y));

  // Eleven pixels take two bytes a row, five bits of them padding. Pixel 10 lies in the second
  // byte of the second row, so a wrong row stride would lose it.
  TLMBitmap bits(11, 2, lm1g, 0);
  bits.SetPixels_lm1g(10, 1, true);
  bits.SetPixels_lm1g(0, 0, true);
  TRead rb = Read(Write(bits));
  ASSERT_TRUE(rb.ok);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(rb.bmp->Pixels_lm1g(x, y), bits.Pixels_lm1g(x, y));

  TLMBitmap g16(2, 1, lm16g, 0);
  // The two bytes differ, so a writer and reader that disagreed on byte order would yield 0xEFBE.
  g16.SetPixels_lm16g(1, 0, 0xBEEF);
  TRead rg = Read(Write(g16), true);
  // Fatal, because the accessor below is meant for lm16g pixels.
  ASSERT_EQ(rg.bmp->PixelFormat(), lm16g);
  EXPECT_EQ(rg.bmp->Pixels_lm16g(1, 0), 0xBEEF);

  TLMBitmap c48(1, 1, lm48RGB, 0);
  // 300 is 0x012C and needs both bytes, so a trip through 8 bits would not preserve it.
  c48.SetPixels_lm48RGB(0, 0, TRGB48{1, 300, 65535});
  TRead rc = Read(Write(c48), true);
  EXPECT_EQ(rc.bmp->Pixels_lm48RGB(0, 0), (TRGB48{1, 300, 65535}));
}

TEST(PxmWrite, EmptyImageRefused) {
  // A default-constructed bitmap has no pixels, and the writer must refuse it rather than emit a
  // header with zero sizes.
  TLMBitmap empty;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TIOParams params;
  EXPECT_FALSE(LMWritePXM(out, empty, params, progress));
  EXPECT_TRUE(aborting);
}

}  // namespace
