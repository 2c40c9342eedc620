// Wireless Bitmap: round trips, header layout, detection, damaged files and
// agreement with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/wbmp/wbmp_private.h"
#include "tests/imaging/io/owncodec_test_support.h"

namespace {

// Starts from default parameters on each call, so no setting carries over from one write to the
// next.
std::vector<uint8_t> Write(TLMBitmap& b, bool* ok = nullptr) {
  TIOParams p;
  return CodecWrite(LMWriteWBMP, b, p, ok);
}

// Tests look at the inherited ok, aborting, bmp and params straight after construction.
struct Read : TCodecRead {
  explicit Read(const std::vector<uint8_t>& d) : TCodecRead(LMReadWBMP, d) {}
};

// Sets the pixels where x * 3 + y is a multiple of 5: x = 0, 5, 10 in row 0 and x = 3, 8, 13 in
// row 1. The period of 5 does not divide 8, so neighbouring bytes of a row differ and a bit packed
// in the wrong place shows.
std::unique_ptr<TLMBitmap> Pattern(int w, int h) {
  auto b = std::make_unique<TLMBitmap>();
  // EXPECT and not ASSERT: a failing ASSERT returns without a value, which a function returning
  // the bitmap cannot do.
  EXPECT_TRUE(b->Allocate(w, h, lm1g, 0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels_lm1g(x, y, (x * 3 + y) % 5 == 0);
  return b;
}

TEST(Wbmp, RoundTripKeepsEveryBit) {
  // With widths 7, 8 and 9 the last byte of a row holds 7, 8 and 1 pixels. 200 is above 127 and
  // needs two bytes in the header.
  for (int w : {1, 7, 8, 9, 33, 200}) {
    auto b = Pattern(w, 5);
    bool ok = false;
    const std::vector<uint8_t> d = Write(*b, &ok);
    ASSERT_TRUE(ok) << w;
    Read r(d);
    ASSERT_TRUE(r.ok) << w;
    ASSERT_EQ(r.bmp->PixelFormat(), lm1g);
    ASSERT_EQ(r.bmp->Width(), w);
    EXPECT_EQ(r.params.BitsPerSample, 1);
    EXPECT_EQ(r.params.Width, w);
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(r.bmp->Pixels_lm1g(x, y), b->Pixels_lm1g(x, y));
    EXPECT_EQ(DetectBytes(d), ioWBMP) << w;
  }
}

// Each byte of a size carries 7 bits, high part first, and a set top bit says that another byte
// follows. 200 = 1 * 128 + 72 becomes 0x81, 0x48; the height 3 fits in one byte.
TEST(Wbmp, HeaderUsesMultiByteIntegers) {
  auto b = Pattern(200, 3);
  const std::vector<uint8_t> d = Write(*b);
  ASSERT_GE(d.size(), 5u);
  EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 5),
            (std::vector<uint8_t>{0, 0, 0x81, 0x48, 3}));
  // Rows fill whole bytes: 200 pixels take 25, so the file has 5 + 75 = 80 bytes.
  EXPECT_EQ(d.size(), 5u + 25 * 3);
}

// A set bit means white, so the white pixel reads back as true and the black one as false.
TEST(Wbmp, TrueColourIsWrittenInTwoColours) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, lm24RGB));
  b.SetPixels(0, 0, TRGB{255, 255, 255});
  b.SetPixels(1, 0, TRGB{0, 0, 0});
  Read r(Write(b));
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.bmp->Pixels_lm1g(0, 0));
  EXPECT_FALSE(r.bmp->Pixels_lm1g(1, 0));
}

TEST(Wbmp, DamagedFilesFailCleanly) {
  // 20 x 10 makes a 4-byte header and 10 rows of 3 bytes, 34 in all. Dropping one byte cuts the
  // last row short; keeping 4 leaves a header without pixels.
  auto b = Pattern(20, 10);
  const std::vector<uint8_t> good = Write(*b);
  std::vector<uint8_t> type1 = good;
  type1[0] = 1;
  std::vector<uint8_t> fix = good;
  fix[1] = 0x80;
  // The width runs on through five bytes with the top bit set, 35 bits before the closing 1, more
  // than a 32-bit size can hold.
  const std::vector<uint8_t> endless = {0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1};
  // Width 0 with height 5: no pixel byte is missing here, yet the reader must refuse the size.
  const std::vector<uint8_t> zero = {0, 0, 0, 5};
  for (const auto& d :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(good.begin(), good.end() - 1),
        std::vector<uint8_t>(good.begin(), good.begin() + 4), type1, fix, endless, zero}) {
    Read r(d);
    EXPECT_FALSE(r.ok);
    EXPECT_TRUE(r.aborting);
  }
  // Detection wants exactly the bytes the size needs; the reader does not.
  std::vector<uint8_t> longer = good;
  longer.push_back(0);
  EXPECT_NE(DetectBytes(longer), ioWBMP);
  EXPECT_TRUE(Read(longer).ok);
}

// ImageMagick, where installed, reads our files with the same pixels, and
// we read its files with the pixels it decodes.
TEST(Wbmp, AgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP();
  const auto dir = std::filesystem::temp_directory_path() / "quillon_wbmp_test";
  std::filesystem::create_directories(dir);
  auto b = Pattern(37, 11);
  const std::vector<uint8_t> ours = Write(*b);
  const std::string oursPath = (dir / "ours.wbmp").string();
  WriteFileBytes(oursPath, ours);
  // gray:- gives bare samples without a header, one byte per pixel at depth 8, so pixel (x, y) is
  // at y * 37 + x.
  const std::vector<uint8_t> grey = RunConvert(oursPath + " -depth 8 gray:-");
  ASSERT_EQ(grey.size(), 37u * 11);
  for (int y = 0; y < 11; ++y)
    for (int x = 0; x < 37; ++x)
      EXPECT_EQ(grey[static_cast<size_t>(y * 37 + x)], b->Pixels_lm1g(x, y) ? 255 : 0);

  const std::string theirs = (dir / "theirs.wbmp").string();
  RunConvert("-size 29x9 pattern:checkerboard -threshold 50% " + theirs);
  std::ifstream f(theirs, std::ios::binary);
  const std::vector<uint8_t> d((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
  Read r(d);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(DetectBytes(d), ioWBMP);
  // The expected pixels are ImageMagick's own decoding of its file, so the test needs no knowledge
  // of how the checkerboard is laid out.
  const std::vector<uint8_t> ref = RunConvert(theirs + " -depth 8 gray:-");
  ASSERT_EQ(ref.size(), 29u * 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 29; ++x)
      EXPECT_EQ(ref[static_cast<size_t>(y * 29 + x)], r.bmp->Pixels_lm1g(x, y) ? 255 : 0);
  std::filesystem::remove_all(dir);
}

}  // namespace
