// The TIFF codec against files libtiff itself writes. A build without
// libtiff has no TIFF codec: its one test says so and skips.
#include <gtest/gtest.h>

#if QUILLON_HAVE_TIFF
#include <tiffio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/tiff/tiff_private.h"
#include "imaging/io/lmcodec.h"

namespace {

// A TIFF written by libtiff itself, read back as bytes.
struct TTiffSpec {
  // Becomes the test name suffix in the Layouts suite, where gtest accepts only letters, digits
  // and underscores. Specs built inside a single test leave it empty.
  const char* name;
  // Bits per sample, samples per pixel, photometric interpretation and compression, handed to
  // libtiff as tag values. MakeTiff fills samples of 1, 8 and 16 bits; 1 bit works only with one
  // sample per pixel.
  uint16_t bps, spp, photo, compression;
  bool tiled = false;
  // Pages share size and layout; the page number is added to their samples so that they can be
  // told apart.
  int pages = 1;
};

// gtest finds this by argument lookup and prints the name in messages instead of the raw bytes of
// the struct.
void PrintTo(const TTiffSpec& t, std::ostream* os) { *os << t.name; }

// The one formula behind both the files and the expected values, so the tests need no stored
// pictures. It wraps at 8 bits: x = 5, y = 3, c = 3 gives 35 + 39 + 150 = 224, while x = 36, y =
// 20, c = 0 gives 512, stored as 0.
uint8_t SampleAt(int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 50); }

std::vector<uint8_t> MakeTiff(const TTiffSpec& t, uint32_t w, uint32_t h) {
  // mkstemp writes the chosen name over the X's, so this has to be a writable array, not a pointer
  // to a literal. The descriptor is closed at once because libtiff opens the file by name.
  char path[] = "/tmp/quillon-tiff-XXXXXX";
  int fd = mkstemp(path);
  close(fd);
  // libtiff keeps these handlers for the whole process and they are not put back here, so its
  // messages stay off after the first call.
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path, "w");
  // One turn writes one page. The tags are set again each time because libtiff starts a new, empty
  // directory after TIFFWriteDirectory.
  for (int page = 0; page < t.pages; ++page) {
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, t.bps);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, t.spp);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, t.photo);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, t.compression);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_XRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_YRESOLUTION, 150.0f);
    TIFFSetField(tif, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    // Declares the last sample of RGBA or grey with alpha as unassociated alpha. CMYK also has
    // four samples, but its fourth is ink, hence the test on photo.
    if ((t.spp == 4 && t.photo == PHOTOMETRIC_RGB) || t.spp == 2) {
      uint16_t ex = EXTRASAMPLE_UNASSALPHA;
      TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &ex);
    }
    std::vector<uint16_t> map(768);
    if (t.photo == PHOTOMETRIC_PALETTE) {
      for (int i = 0; i < 256; ++i) {
        // TIFF colour maps hold 16-bit values; times 257 spreads 0..255 over 0..65535 exactly (255
        // * 257 = 65535). Red rises and green falls with the index, and blue is (i * 3) & 255, so
        // index 100 gets 300 & 255 = 44.
        map[i] = uint16_t(i * 257);
        map[256 + i] = uint16_t((255 - i) * 257);
        map[512 + i] = uint16_t((i * 3 & 255) * 257);
      }
      TIFFSetField(tif, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
    }
    // Rounded up to whole bytes: 37 bilevel pixels need (37 + 7) / 8 = 5.
    size_t rowBytes = (size_t(w) * t.bps * t.spp + 7) / 8;
    auto fillRow = [&](std::vector<uint8_t>& row, uint32_t y) {
      // The 1-bit branch only sets bits, so those of the previous row have to be cleared first.
      std::fill(row.begin(), row.end(), 0);
      for (uint32_t x = 0; x < w; ++x)
        for (int c = 0; c < t.spp; ++c) {
          uint8_t v = uint8_t(SampleAt(int(x), int(y), c) + page);
          if (t.bps == 8) {
            row[x * t.spp + c] = v;
          } else if (t.bps == 16) {
            // The low byte is always 1, so a reader that drops it or widens an 8-bit value by 257
            // is caught: v = 20 gives 5121, not 5120 or 5140. The bytes go in with memcpy in the
            // machine's order, which is what libtiff expects.
            uint16_t v16 = uint16_t(v * 256 + 1);
            std::memcpy(&row[2 * (x * t.spp + c)], &v16, 2);
          } else if (t.bps == 1 && (v & 0x10)) {
            // A pixel is set when bit 4 of its sample is set, with the leftmost pixel in the top
            // bit: x = 10 is 0x20 in byte 1.
            row[x / 8] |= uint8_t(0x80 >> (x % 8));
          }
        }
    };
    if (t.tiled) {
      // TIFF asks for tile sides that are multiples of 16.
      TIFFSetField(tif, TIFFTAG_TILEWIDTH, 16);
      TIFFSetField(tif, TIFFTAG_TILELENGTH, 16);
      std::vector<uint8_t> row(rowBytes), tile(size_t(TIFFTileSize(tif)));
      for (uint32_t ty = 0; ty < h; ty += 16)
        for (uint32_t tx = 0; tx < w; tx += 16) {
          // Tiles at the right and bottom edges are stored at full size, so the part outside the
          // picture must be filled. At 37 x 21 the last column of tiles holds 5 pixels across and
          // the last row of tiles 5 rows.
          std::fill(tile.begin(), tile.end(), 0);
          for (uint32_t y = 0; y < 16 && ty + y < h; ++y) {
            fillRow(row, ty + y);
            // Whole bytes per pixel, so tiled specs need 8 bits per sample or more; a 1-bit spec
            // would get 0 and copy nothing.
            size_t px = t.bps * t.spp / 8;
            for (uint32_t x = 0; x < 16 && tx + x < w; ++x)
              std::memcpy(&tile[(y * 16 + x) * px], &row[(tx + x) * px], px);
          }
          // tx and ty are pixel positions; libtiff works out the tile from them.
          TIFFWriteTile(tif, tile.data(), tx, ty, 0, 0);
        }
    } else {
      // JPEG strips hold whole 8-row blocks.
      TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, t.compression == COMPRESSION_JPEG ? 16 : 4);
      std::vector<uint8_t> row(rowBytes);
      for (uint32_t y = 0; y < h; ++y) {
        fillRow(row, y);
        TIFFWriteScanline(tif, row.data(), y, 0);
      }
    }
    TIFFWriteDirectory(tif);
  }
  // Closing flushes the file, so it must come before the bytes are read back.
  TIFFClose(tif);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::remove(path);
  return bytes;
}

// params carries settings in (page index, native format) and what was found out. Each call,
// whether expected to succeed or fail, also checks that the return value and the abort flag agree.
bool Read(const std::vector<uint8_t>& bytes, TLMBitmap& bmp, TIOParams& params) {
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  bool ok = LMReadTIFF(in, bmp, params, progress);
  EXPECT_EQ(ok, !aborting);
  return ok;
}

class TiffLayouts : public ::testing::TestWithParam<TTiffSpec> {};

TEST_P(TiffLayouts, DecodeToTheWrittenPixels) {
  const TTiffSpec& t = GetParam();
  // Neither side is a multiple of 8 or 16, so rows end inside a byte and the last strips and tiles
  // are only partly filled.
  const uint32_t w = 37, h = 21;
  std::vector<uint8_t> bytes = MakeTiff(t, w, h);
  TLMBitmap bmp;
  TIOParams params;
  // Keeps palette, CMYK and bilevel pictures in their own formats, which the switch below depends
  // on.
  params.NativePixelFormat = true;
  ASSERT_TRUE(Read(bytes, bmp, params));
  ASSERT_EQ(bmp.Width(), int(w));
  ASSERT_EQ(bmp.Height(), int(h));
  EXPECT_EQ(params.DpiX, 150);
  EXPECT_EQ(params.BitsPerSample, t.bps);
  const bool lossy = t.compression == COMPRESSION_JPEG;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = bmp.Scanline(int(y));
    for (uint32_t x = 0; x < w; ++x) {
      // JPEG does not return exact samples, and the pattern jumps where it wraps from 255 to 0, so
      // the allowance is wide. The formats compared with ASSERT_EQ ignore it.
      int tol = lossy ? 48 : 0;
      switch (bmp.PixelFormat()) {
        case lm1g: {
          bool white = (row[x / 8] >> (7 - x % 8)) & 1;
          ASSERT_EQ(white, bool(SampleAt(int(x), int(y), 0) & 0x10)) << x << "," << y;
          break;
        }
        case lm8g: ASSERT_NEAR(row[x], SampleAt(int(x), int(y), 0), tol); break;
        case lm16g: {
          uint16_t v;
          std::memcpy(&v, row + 2 * x, 2);
          ASSERT_EQ(v, SampleAt(int(x), int(y), 0) * 256 + 1);
          break;
        }
        case lm8p: {
          ASSERT_EQ(row[x], SampleAt(int(x), int(y), 0));
          TRGB c = bmp.GetPalette(row[x]);
          // The map's green is (255 - i) * 257, which must come back as 255 - i at 8 bits.
          ASSERT_EQ(c.g, 255 - row[x]);
          break;
        }
        case lm24RGB:
          // Scanlines of lm24RGB run blue, green, red, so file channel 0 (red) is at offset 2. In
          // lm48RGB below the order is red first and the index is not turned round.
          for (int c = 0; c < 3; ++c)
            ASSERT_NEAR(row[3 * x + 2 - c], SampleAt(int(x), int(y), c), tol) << x << "," << y;
          break;
        case lm48RGB:
          for (int c = 0; c < 3; ++c) {
            uint16_t v;
            std::memcpy(&v, row + 6 * x + 2 * c, 2);
            ASSERT_EQ(v, SampleAt(int(x), int(y), c) * 256 + 1);
          }
          break;
        case lmCMYK:
          for (int c = 0; c < 4; ++c) ASSERT_EQ(row[4 * x + c], SampleAt(int(x), int(y), c));
          break;
        default: FAIL() << "unexpected format " << int(bmp.PixelFormat());
      }
    }
  }
  if (t.spp == 4 && t.photo == PHOTOMETRIC_RGB) {
    ASSERT_NE(bmp.AlphaChannelOpt(), nullptr);
    // The fourth sample goes to a separate alpha picture; x = 5 in row 3 is 224.
    EXPECT_EQ(bmp.AlphaChannelOpt()->Scanline(3)[5], SampleAt(5, 3, 3));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, TiffLayouts,
    ::testing::Values(
        TTiffSpec{"gray8_none", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE},
        TTiffSpec{"gray8_lzw", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_LZW},
        TTiffSpec{"gray16_deflate", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_ADOBE_DEFLATE},
        TTiffSpec{"bilevel_packbits", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_PACKBITS},
        TTiffSpec{"bilevel_g4", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX4},
        TTiffSpec{"bilevel_g3", 1, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_CCITTFAX3},
        TTiffSpec{"palette_lzw", 8, 1, PHOTOMETRIC_PALETTE, COMPRESSION_LZW},
        TTiffSpec{"rgb_none", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE},
        TTiffSpec{"rgb_jpeg", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_JPEG},
        TTiffSpec{"rgba_deflate", 8, 4, PHOTOMETRIC_RGB, COMPRESSION_ADOBE_DEFLATE},
        TTiffSpec{"rgb48_lzw", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW},
        TTiffSpec{"cmyk_none", 8, 4, PHOTOMETRIC_SEPARATED, COMPRESSION_NONE},
        TTiffSpec{"rgb_tiled", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW, true}),
    [](const auto& info) { return std::string(info.param.name); });

// 16-bit samples stay 16-bit without NativePixelFormat; with alpha they
// come as 8-bit colour and alpha, as before (the alpha channel holds 8 bits).
TEST(Tiff, SixteenBitsStayWithoutNativeFormatUnlessAlpha) {
  std::vector<uint8_t> bytes = MakeTiff({"", 16, 3, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 8, 8);
  TLMBitmap bmp;
  TIOParams params;
  ASSERT_TRUE(Read(bytes, bmp, params));
  EXPECT_EQ(bmp.PixelFormat(), lm48RGB);
  // The sample was stored as v * 256 + 1, so its high byte is v: here 33 from 8449.
  EXPECT_EQ(bmp.Pixels_lm48RGB(1, 2).r >> 8, SampleAt(1, 2, 0));
  bytes = MakeTiff({"", 16, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE}, 8, 8);
  // bmp and params still hold the previous result, so this also shows that a read replaces the old
  // pixel format.
  ASSERT_TRUE(Read(bytes, bmp, params));
  EXPECT_EQ(bmp.PixelFormat(), lm16g);
  bytes = MakeTiff({"", 16, 4, PHOTOMETRIC_RGB, COMPRESSION_NONE}, 8, 8);
  ASSERT_TRUE(Read(bytes, bmp, params));
  EXPECT_EQ(bmp.PixelFormat(), lm24RGB);
  EXPECT_EQ(bmp.Scanline(2)[3 * 1 + 2], SampleAt(1, 2, 0));
}

// Pages count from 0. Pixel (1, 1) is 20, 21 and 22 on the three pages, which shows which one was
// decoded.
TEST(Tiff, PagesAreCountedAndChosenByIndex) {
  std::vector<uint8_t> bytes =
      MakeTiff({"", 8, 1, PHOTOMETRIC_MINISBLACK, COMPRESSION_NONE, false, 3}, 9, 9);
  for (int page = 0; page < 3; ++page) {
    TLMBitmap bmp;
    TIOParams params;
    params.ImageIndex = page;
    ASSERT_TRUE(Read(bytes, bmp, params));
    EXPECT_EQ(params.ImageCount, 3);
    EXPECT_EQ(bmp.Scanline(1)[1], uint8_t(SampleAt(1, 1, 0) + page));
  }
  TLMBitmap bmp;
  TIOParams params;
  // One past the last page must fail, not fall back to an existing page.
  params.ImageIndex = 3;
  EXPECT_FALSE(Read(bytes, bmp, params));
}

struct TWriteCase {
  const char* name;
  TLMPixelFormat pf;
  TIOTIFFCompression comp;
  bool alpha;
};
void PrintTo(const TWriteCase& c, std::ostream* os) { *os << c.name; }

class TiffRoundTrip : public ::testing::TestWithParam<TWriteCase> {};

TEST_P(TiffRoundTrip, KeepsPixels) {
  const TWriteCase& c = GetParam();
  TLMBitmap src;
  // At 33 pixels a bilevel row spills a single bit into its fifth byte.
  ASSERT_TRUE(src.Allocate(33, 17, c.pf, -1, 255));
  for (int y = 0; y < 17; ++y) {
    uint8_t* r = src.Scanline(y);
    // Fills bytes, not pixels, so one loop serves every pixel format in the suite.
    for (int64_t i = 0; i < src.RowLen(); ++i) r[i] = uint8_t(i * 31 + y * 7);
  }
  if (c.pf == lm8p)
    for (int i = 0; i < 256; ++i) src.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), 9});
  if (c.alpha)
    for (int y = 0; y < 17; ++y)
      for (int x = 0; x < 33; ++x) src.AlphaChannel()->Scanline(y)[x] = uint8_t(x * 5 + y);
  TIOParams params;
  params.TIFF_Compression = c.comp;
  params.NativePixelFormat = true;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  ASSERT_TRUE(LMWriteTIFF(out, src, params, progress));

  TLMBitmap back;
  TIOParams rp;
  rp.NativePixelFormat = true;
  ASSERT_TRUE(Read(out.Data(), back, rp));
  ASSERT_EQ(back.PixelFormat(), c.pf);
  // Only the bytes that hold pixels, without row padding: 99 for lm24RGB, 5 for lm1g.
  int64_t bytes = (int64_t(33) * LMBitsPerPixel(c.pf) + 7) / 8;
  for (int y = 0; y < 17; ++y) {
    // Bits past the width of a bilevel row belong to no pixel.
    if (c.pf == lm1g) {
      // Pixel 32 is the top bit of the last byte; the other seven bits are cleared on both sides
      // before comparing.
      back.Scanline(y)[bytes - 1] &= 0x80;
      src.Scanline(y)[bytes - 1] &= 0x80;
    }
    ASSERT_EQ(std::memcmp(back.Scanline(y), src.Scanline(y), size_t(bytes)), 0) << "row " << y;
  }
  if (c.pf == lm8p) {
    EXPECT_EQ(back.GetPalette(200), src.GetPalette(200));
  }
  if (c.alpha) {
    ASSERT_NE(back.AlphaChannelOpt(), nullptr);
    // From the fill above: 6 * 5 + 4 = 34.
    EXPECT_EQ(back.AlphaChannelOpt()->Scanline(4)[6], 34);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, TiffRoundTrip,
    ::testing::Values(TWriteCase{"rgb_none", lm24RGB, ioTIFF_UNCOMPRESSED, false},
                      TWriteCase{"rgb_lzw", lm24RGB, ioTIFF_LZW, false},
                      TWriteCase{"rgba_zip", lm24RGB, ioTIFF_ZIP, true},
                      TWriteCase{"gray_packbits", lm8g, ioTIFF_PACKBITS, false},
                      TWriteCase{"gray16_deflate", lm16g, ioTIFF_DEFLATE, false},
                      TWriteCase{"bilevel_g4", lm1g, ioTIFF_G4FAX, false},
                      TWriteCase{"palette_lzw", lm8p, ioTIFF_LZW, false},
                      TWriteCase{"rgb48_lzw", lm48RGB, ioTIFF_LZW, false},
                      TWriteCase{"cmyk_none", lmCMYK, ioTIFF_UNCOMPRESSED, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Tiff, TruncatedAndDamagedFilesFailCleanly) {
  std::vector<uint8_t> bytes = MakeTiff({"", 8, 3, PHOTOMETRIC_RGB, COMPRESSION_LZW}, 40, 40);
  // Cuts at nothing, half the 8-byte header, the bare header, early in the data and halfway.
  // libtiff writes the directory after the strips, so the shortened files have lost it.
  for (size_t cut : {size_t(0), size_t(4), size_t(8), size_t(50), bytes.size() / 2}) {
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::min(cut, bytes.size()));
    TLMBitmap bmp;
    TIOParams params;
    EXPECT_FALSE(Read(part, bmp, params)) << "cut at " << cut;
  }
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  EXPECT_TRUE(LMDetectTIFF(in));
  // Detection must leave the stream where it was, so that the reader can start from the same
  // position.
  EXPECT_EQ(in.Position(), 0);
  // A little-endian mark followed by version 43, which is BigTIFF; classic TIFF has 42. The
  // byte-order mark alone must not be enough.
  const uint8_t notTiff[] = {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0};
  TLMMemoryInStream bad(notTiff, sizeof notTiff);
  EXPECT_FALSE(LMDetectTIFF(bad));
}

}  // namespace

#else

// Keeps the suite visible as skipped in a build without libtiff, where the tests above are not
// compiled.
TEST(Tiff, LeftOutOfThisBuild) { GTEST_SKIP() << "built without libtiff: no TIFF codec"; }

#endif
