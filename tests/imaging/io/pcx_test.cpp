// PCX and DCX: round trips, hand-built layouts (16 colours in planes,
// packed 2-bit, 8-bit palette), multipage DCX, detection, damaged files and
// agreement with ImageMagick.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/pcx/pcx_private.h"
#include "tests/imaging/io/owncodec_test_support.h"

namespace {

// Exercises the PCX and DCX codecs in three ways: by writing and reading back, by decoding
// hand-made bytes, and by comparing with ImageMagick. Write turns a bitmap into bytes with the
// chosen codec function, and constructing a Read decodes such bytes at once, leaving the result,
// bitmap and parameters in its fields. Hand-made files start from Header and append literal line
// data, so their expected colours are worked out without the writer. Codec input and output stay
// in memory except in the last test, which exchanges files through a temporary directory.
std::vector<uint8_t> Write(TLMBitmap& b, TIOParams& p, TCodecWriteFn w = LMWritePCX,
                           bool* ok = nullptr) {
  return CodecWrite(w, b, p, ok);
}

// The base constructor does the decoding, so ok and aborting are final once the object exists. The
// bytes come first here, where the base takes the codec function first, so that most calls need
// only the data.
struct Read : TCodecRead {
  explicit Read(const std::vector<uint8_t>& d, TCodecReadFn r = LMReadPCX, int index = 0,
                bool native = false)
      : TCodecRead(r, d, index, native) {}
};

// The flat left half gives run-length coding long runs. On the right, red cycles through 0xC0 to
// 0xC2, so neighbours differ and each value has both top bits set. PCX reserves such bytes as run
// counts, so even a single one must be stored as a run of one.
std::unique_ptr<TLMBitmap> Picture(int w, int h) {
  auto b = std::make_unique<TLMBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, lm24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels(x, y,
                   x < w / 2 ? TRGB{200, 201, 202}
                             : TRGB{static_cast<uint8_t>(x * 9), static_cast<uint8_t>(y * 13),
                                    static_cast<uint8_t>(0xC0 + x % 3)});
  return b;
}

TEST(Pcx, RoundTrips) {
  // The widths 21, 13 and 19 are odd, so a mistake in line padding would shift later rows.
  auto rgb = Picture(21, 9);
  TLMBitmap pal;
  ASSERT_TRUE(pal.Allocate(13, 3, lm8p));
  for (int i = 0; i < 256; ++i) pal.SetPalette(i, TRGB{static_cast<uint8_t>(i), 3, 250});
  // The highest index is 12 * 19 + 2 = 230, so nothing wraps. Pixel (4, 1) has index 77, the
  // palette entry compared below.
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x) pal.SetPixels_lm8(x, y, static_cast<uint8_t>(x * 19 + y));
  TLMBitmap bw;
  ASSERT_TRUE(bw.Allocate(19, 4, lm1g, 0));
  // Sets one pixel in every third column, ending with (18, 2), the last column, which lies in the
  // third byte of its row.
  for (int x = 0; x < 19; x += 3) bw.SetPixels_lm1g(x, x % 4, true);
  for (bool rle : {true, false}) {
    SCOPED_TRACE(rle);
    TIOParams p;
    p.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
    // The two resolutions differ so that swapping them would show.
    p.DpiX = 150;
    p.DpiY = 75;
    const std::vector<uint8_t> d = Write(*rgb, p);
    EXPECT_EQ(DetectBytes(d), ioPCX);
    Read r(d);
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.params.PCX_Compression, p.PCX_Compression);
    EXPECT_EQ(r.params.PCX_Version, 5);
    EXPECT_EQ(r.params.DpiX, 150);
    EXPECT_EQ(r.params.DpiY, 75);
    EXPECT_EQ(r.params.SamplesPerPixel, 3);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 21; ++x) EXPECT_EQ(r.bmp->Pixels(x, y), rgb->Pixels(x, y));

    // The native setting is on because the indexes themselves are compared, not only the colours
    // they stand for.
    Read rp(Write(pal, p), LMReadPCX, 0, true);
    ASSERT_TRUE(rp.ok);
    ASSERT_EQ(rp.bmp->PixelFormat(), lm8p);
    EXPECT_EQ(rp.params.BitsPerSample, 8);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 13; ++x) EXPECT_EQ(rp.bmp->Pixels_lm8(x, y), pal.Pixels_lm8(x, y));
    EXPECT_EQ(rp.bmp->GetPalette(77), pal.GetPalette(77));

    Read rb(Write(bw, p));
    ASSERT_TRUE(rb.ok);
    ASSERT_EQ(rb.bmp->PixelFormat(), lm1g);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 19; ++x) EXPECT_EQ(rb.bmp->Pixels_lm1g(x, y), bw.Pixels_lm1g(x, y));
  }
}

// A PCX header for hand-built files.
std::vector<uint8_t> Header(int version, int bpp, int planes, int w, int h, int bytesPerLine,
                            const std::vector<uint8_t>& pal16 = {}, bool rle = false) {
  // Zeros leave xmin and ymin at 0, so the inclusive maxima are w - 1 and h - 1. Only low bytes
  // are filled in, which limits sizes to 256 and bytesPerLine to 255. A full pal16 is 48 bytes, 16
  // to 63 of the header.
  std::vector<uint8_t> d(128, 0);
  d[0] = 10;
  d[1] = static_cast<uint8_t>(version);
  d[2] = rle ? 1 : 0;
  d[3] = static_cast<uint8_t>(bpp);
  d[8] = static_cast<uint8_t>(w - 1);
  d[10] = static_cast<uint8_t>(h - 1);
  std::copy(pal16.begin(), pal16.end(), d.begin() + 16);
  d[65] = static_cast<uint8_t>(planes);
  d[66] = static_cast<uint8_t>(bytesPerLine);
  return d;
}

TEST(Pcx, SixteenColoursInPlanesAndPackedPixels) {
  // Four planes of one bit: pixel 0 has colour 5 (planes 0 and 2), pixel 1 colour 10.
  std::vector<uint8_t> pal16(48, 0);
  // Only the red byte of each entry is set, so a decoded red value divided by 16 gives the colour
  // index.
  for (int i = 0; i < 16; ++i) pal16[static_cast<size_t>(i * 3)] = static_cast<uint8_t>(i * 16);
  std::vector<uint8_t> planar = Header(5, 1, 4, 2, 1, 2, pal16);
  // Each plane has two bytes, the second being padding. The top bit is the leftmost pixel and
  // planes weigh 1, 2, 4 and 8, so pixel 0 is 1 + 4 = 5 and pixel 1 is 2 + 8 = 10.
  planar.insert(planar.end(), {0x80, 0, 0x40, 0, 0x80, 0, 0x40, 0});
  planar.resize(200, 0);
  Read r(planar);
  ASSERT_TRUE(r.ok);
  // TRGB lists blue first, so the palette's red lands in the last place.
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{0, 0, 5 * 16}));
  EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{0, 0, 10 * 16}));
  EXPECT_EQ(r.params.BitsPerSample, 4);
  // Version 3 carries no palette: the standard EGA colours (10 is light green).
  planar[1] = 3;
  Read v3(planar);
  ASSERT_TRUE(v3.ok);
  EXPECT_EQ(v3.bmp->Pixels(1, 0), (TRGB{85, 255, 85}));

  // Two bits a pixel, four pixels a byte: 0, 1, 2, 3.
  std::vector<uint8_t> packed = Header(5, 2, 1, 4, 1, 2, pal16);
  // 0x1B is 00 01 10 11 in binary, read from the high bits down; the zero fills the line to its
  // two bytes.
  packed.insert(packed.end(), {0x1B, 0});
  packed.resize(200, 0);
  Read rp(packed);
  ASSERT_TRUE(rp.ok);
  for (int x = 0; x < 4; ++x) EXPECT_EQ(rp.bmp->Pixels(x, 0).r, x * 16);
}

TEST(Pcx, FourPlanesGiveAnAlphaChannel) {
  std::vector<uint8_t> d = Header(5, 8, 4, 2, 1, 2);
  // Each plane holds both pixels, so pixel 0 takes the first byte of each pair: red 10, green 30,
  // blue 50, alpha 255.
  d.insert(d.end(), {10, 20, 30, 40, 50, 60, 255, 0});  // red, green, blue, alpha planes
  Read r(d);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Pixels(0, 0), (TRGB{50, 30, 10}));
  EXPECT_EQ(r.bmp->Pixels(1, 0), (TRGB{60, 40, 20}));
  EXPECT_EQ(r.bmp->Alpha(0, 0), 255);
  EXPECT_EQ(r.bmp->Alpha(1, 0), 0);
  EXPECT_EQ(r.params.SamplesPerPixel, 4);
}

TEST(Pcx, EightBitPaletteAtTheEndAndRunsAcrossLines) {
  // Two lines of 4 bytes as one run of 8, then the palette.
  std::vector<uint8_t> d = Header(5, 8, 1, 4, 2, 4, {}, true);
  // 0xC8 is the run mark 0xC0 plus a count of 8, so the decoder must carry the run over the end of
  // the first line.
  d.insert(d.end(), {0xC8, 3});
  // The marker stands 1 + 256 * 3 = 769 bytes from the end, the position cleared below.
  d.push_back(12);
  for (int i = 0; i < 256; ++i) d.insert(d.end(), {static_cast<uint8_t>(i), 0, 0});
  Read r(d);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Pixels(3, 1), (TRGB{0, 0, 3}));
  // Without the palette marker the values read as grey.
  d[d.size() - 769] = 0;
  Read g(d);
  ASSERT_TRUE(g.ok);
  EXPECT_EQ(g.bmp->Pixels(0, 0), (TRGB{3, 3, 3}));
}

TEST(Pcx, DetectionNeedsMoreThan128Bytes) {
  std::vector<uint8_t> d = Header(5, 8, 1, 1, 1, 2);
  EXPECT_NE(DetectBytes(d), ioPCX);
  // One byte is still less than the two a line needs, so detection must not depend on complete
  // pixel data.
  d.push_back(0);
  EXPECT_EQ(DetectBytes(d), ioPCX);
}

TEST(Dcx, PagesAreReadByIndex) {
  auto a = Picture(5, 3);
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, lm24RGB, static_cast<double>(TColor(0x123456))));
  TIOParams p;
  const std::vector<uint8_t> pa = Write(*a, p), pb = Write(b, p);
  // Table: magic, two offsets, the terminator; then the pages.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A};
  // Offsets are little-endian: 16 becomes 10 00 00 00 in hex.
  auto put32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) dcx.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  // The first page follows 4 bytes of magic and three 4-byte table entries.
  put32(16);
  put32(static_cast<uint32_t>(16 + pa.size()));
  put32(0);
  dcx.insert(dcx.end(), pa.begin(), pa.end());
  dcx.insert(dcx.end(), pb.begin(), pb.end());
  EXPECT_EQ(DetectBytes(dcx), ioDCX);
  // Indexes count from zero, so 2 is past the last page and must fail.
  Read r0(dcx, LMReadDCX, 0), r1(dcx, LMReadDCX, 1), r2(dcx, LMReadDCX, 2);
  ASSERT_TRUE(r0.ok);
  ASSERT_TRUE(r1.ok);
  EXPECT_FALSE(r2.ok);
  EXPECT_EQ(r0.params.ImageCount, 2);
  EXPECT_EQ(r0.bmp->Width(), 5);
  EXPECT_EQ(r0.bmp->Pixels(4, 2), a->Pixels(4, 2));
  EXPECT_EQ(r1.bmp->Width(), 2);
  EXPECT_EQ(r1.bmp->Pixels(1, 1), b.Pixels(1, 1));

  // Our own DCX: one page.
  bool ok = false;
  const std::vector<uint8_t> one = Write(*a, p, LMWriteDCX, &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(DetectBytes(one), ioDCX);
  Read r(one, LMReadDCX);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.ImageCount, 1);
  EXPECT_EQ(r.bmp->Pixels(3, 1), a->Pixels(3, 1));
}

TEST(Pcx, DamagedFilesFailCleanly) {
  auto a = Picture(30, 20);
  TIOParams p;
  const std::vector<uint8_t> rle = Write(*a, p);
  p.PCX_Compression = ioPCX_UNCOMPRESSED;
  const std::vector<uint8_t> raw = Write(*a, p);
  std::vector<uint8_t> badDepth = raw;
  badDepth[3] = 5;
  std::vector<uint8_t> badWindow = raw;
  badWindow[8] = 0, badWindow[9] = 0, badWindow[4] = 5;  // xmax < xmin
  std::vector<uint8_t> narrowLine = raw;
  narrowLine[66] = 2, narrowLine[67] = 0;  // 2 bytes for 30 pixels
  // An uncompressed line takes at least 90 bytes, so the 300 kept after the header cover at most
  // three of the 20 lines.
  for (const auto& d :
       {std::vector<uint8_t>{}, std::vector<uint8_t>(raw.begin(), raw.begin() + 100),
        std::vector<uint8_t>(raw.begin(), raw.begin() + 128 + 300),
        std::vector<uint8_t>(rle.begin(), rle.begin() + rle.size() / 2), badDepth, badWindow,
        narrowLine}) {
    Read r(d);
    EXPECT_FALSE(r.ok);
    // Failure must also raise the flag the progress record points to, not just return false.
    EXPECT_TRUE(r.aborting);
  }
  // The only offset is 0xFFFF, far beyond these 12 bytes.
  std::vector<uint8_t> dcx = {0xB1, 0x68, 0xDE, 0x3A, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0};
  Read bad(dcx, LMReadDCX);
  EXPECT_FALSE(bad.ok);
}

// One-bit files are left out: ImageMagick reads set bits as black, where
// PCX readers commonly (and this one) take them as white.
TEST(Pcx, AgreesWithImageMagick) {
  if (!HaveImageMagick()) GTEST_SKIP();
  const auto dir = std::filesystem::temp_directory_path() / "quillon_pcx_test";
  std::filesystem::create_directories(dir);
  const std::string src = "-size 29x13 gradient:yellow-navy -swirl 90";
  const struct {
    const char* name;
    const char* opts;
    TCodecReadFn read;
  } theirs[] = {{"rgb.pcx", "", LMReadPCX},
                {"palette.pcx", "-type Palette", LMReadPCX},
                {"sixteen.pcx", "-colors 16", LMReadPCX},
                {"pages.dcx", "", LMReadDCX}};
  for (const auto& t : theirs) {
    SCOPED_TRACE(t.name);
    const std::string path = (dir / t.name).string();
    // The output goes to the file, whose extension selects the format, so the returned bytes are
    // ignored.
    RunConvert(src + " " + t.opts + " " + path);
    const std::vector<uint8_t> d = ReadFileBytes(path);
    EXPECT_EQ(DetectBytes(d), t.read == LMReadDCX ? ioDCX : ioPCX);
    Read r(d, t.read);
    ASSERT_TRUE(r.ok);
    // "[0]" limits the reference to the first page, matching the default index. The reference must
    // be 29 * 13 * 3 = 1131 bytes; any other length gives -1, so a failed conversion cannot pass
    // as agreement.
    EXPECT_EQ(CountDifferences(*r.bmp, RunConvert(path + "[0] -depth 8 rgb:-"), 3), 0);
  }
  for (bool rle : {true, false}) {
    auto a = Picture(29, 13);
    TIOParams p;
    p.PCX_Compression = rle ? ioPCX_RLE : ioPCX_UNCOMPRESSED;
    const std::vector<uint8_t> d = Write(*a, p);
    const std::string path = (dir / "ours.pcx").string();
    WriteFileBytes(path, d);
    // Here ImageMagick decodes our file, and its pixels are compared with the source picture,
    // without our reader.
    EXPECT_EQ(CountDifferences(*a, RunConvert(path + " -depth 8 rgb:-"), 3), 0);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
