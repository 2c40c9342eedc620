// PNG codec: every layout the reader brings to the image buffer, alpha,
// background, resolution, text, interlacing, the writer's choice of colour
// type and depth, the metadata scan, damaged data and cancellation, on
// files the tests encode with libpng.
#include <gtest/gtest.h>
#include <png.h>
#include <zlib.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/formats/png/png_private.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The recipe EncodePng turns into a PNG file. The defaults give a plain 8 x 4 RGB picture with
// 8-bit samples, so a test sets just the fields it is about. A field left empty, false or negative
// leaves its chunk out of the file.
struct PngSpec {
  int width = 8, height = 4, depth = 8, colorType = PNG_COLOR_TYPE_RGB;
  bool interlaced = false;
  std::vector<png_color> palette;
  // Entry i is the alpha of palette entry i. The table may be shorter than the palette; entries
  // past its end count as opaque.
  Bytes trnsAlpha;         // palette images
  bool trnsColor = false;  // grey / RGB images: the colour trnsValue is transparent
  png_color_16 trnsValue{};
  bool bkgd = false;
  png_color_16 bkgdValue{};
  // A negative physX leaves out pHYs altogether, whatever physY holds.
  int physX = -1, physY = -1, physUnit = PNG_RESOLUTION_METER;
  std::vector<std::pair<std::string, std::string>> texts;
  int textCompression = PNG_TEXT_COMPRESSION_NONE;
  Bytes exif;
  // Row y as the file stores it (packed, big-endian samples).
  std::function<Bytes(int y, size_t rowBytes)> row = [](int y, size_t n) {
    // The default pattern differs along the row and from row to row, so swapped samples or rows
    // show up. Byte 2 of row 1 is 2 * 13 + 29 = 55; larger sums wrap at 256. Being pure, it can be
    // called again by a test to get the expected bytes.
    Bytes r(n);
    for (size_t i = 0; i < n; ++i) r[i] = uint8_t(i * 13 + y * 29);
    return r;
  };
};

// libpng's write callback. The io pointer is the vector EncodePng registered, and each call
// appends, so the pieces libpng hands over join up into the whole file.
void WriteToVector(png_structp png, png_bytep data, size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}

// Builds the file with libpng alone, so the reader is tested against input that its own writer had
// no part in. Everything set on the info struct has to be there before png_write_info, which emits
// the header and the chunks that precede the image data.
Bytes EncodePng(const PngSpec& s) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, WriteToVector, nullptr);
  png_set_IHDR(png, info, s.width, s.height, s.depth, s.colorType,
               s.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
               PNG_FILTER_TYPE_BASE);
  if (!s.palette.empty())
    png_set_PLTE(png, info, const_cast<png_colorp>(s.palette.data()), int(s.palette.size()));
  if (!s.trnsAlpha.empty())
    png_set_tRNS(png, info, const_cast<png_bytep>(s.trnsAlpha.data()), int(s.trnsAlpha.size()),
                 nullptr);
  if (s.trnsColor) png_set_tRNS(png, info, nullptr, 1, const_cast<png_color_16p>(&s.trnsValue));
  if (s.bkgd) png_set_bKGD(png, info, &s.bkgdValue);
  if (s.physX >= 0) png_set_pHYs(png, info, s.physX, s.physY, s.physUnit);
  std::vector<png_text> t(s.texts.size());
  for (size_t i = 0; i < t.size(); ++i) {
    t[i].compression = s.textCompression;
    // The key and text pointers lead into s.texts, which outlives the write structure.
    t[i].key = const_cast<char*>(s.texts[i].first.c_str());
    t[i].text = const_cast<char*>(s.texts[i].second.c_str());
    t[i].text_length = s.texts[i].second.size();
  }
  if (!t.empty()) png_set_text(png, info, t.data(), int(t.size()));
  if (!s.exif.empty())
    png_set_eXIf_1(png, info, png_uint_32(s.exif.size()), const_cast<png_bytep>(s.exif.data()));
  png_write_info(png, info);
  // Packed size of a row: 8 pixels of 4 bits take 4 bytes, 12 pixels of 1 bit take 2. The row
  // function gets this byte count, not the width.
  const size_t rb = png_get_rowbytes(png, info);
  std::vector<Bytes> rows;
  std::vector<png_bytep> ptrs;
  for (int y = 0; y < s.height; ++y) rows.push_back(s.row(y, rb));
  for (auto& r : rows) ptrs.push_back(r.data());
  // Takes full-size rows even for Adam7: libpng picks the pixels of each of the seven passes
  // itself, so the same row function serves interlaced and plain files.
  png_write_image(png, ptrs.data());
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

struct Chunk {
  std::string type;
  Bytes data;
};

// Splits a file into its chunks, starting after the 8-byte signature. A chunk is 4 bytes of
// length, 4 of type, the data and 4 of check-sum; the check-sum is not verified.
std::vector<Chunk> Chunks(const Bytes& f) {
  std::vector<Chunk> v;
  size_t p = 8;
  while (p + 12 <= f.size()) {
    const size_t len =
        (size_t(f[p]) << 24) | (size_t(f[p + 1]) << 16) | (size_t(f[p + 2]) << 8) | f[p + 3];
    // A chunk that runs past the end stops the walk and the complete ones before it are kept. This
    // lets the cancel test look into a file that was cut off.
    if (p + 12 + len > f.size()) break;
    v.push_back({std::string(f.begin() + p + 4, f.begin() + p + 8),
                 Bytes(f.begin() + p + 8, f.begin() + p + 8 + len)});
    // IHDR holds 13 bytes, so the first step goes from 8 to 8 + 12 + 13 = 33.
    p += 12 + len;
  }
  return v;
}

// Gives the first chunk of that type, or null. The pointer leads into v, so the chunk list has to
// stay alive while the result is read; a null check alone can use a temporary list.
const Chunk* Find(const std::vector<Chunk>& v, const std::string& type) {
  for (const auto& c : v)
    if (c.type == type) return &c;
  return nullptr;
}

// Reads a big-endian number from four bytes, which the caller must have: 00 00 0B 13 gives 11 *
// 256 + 19 = 2835.
uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// One picture with its params, as both codec calls use them. Because Write takes the params the
// last Read left behind, a read followed by a write tests that the layout of the source file is
// kept.
struct Io {
  TLMBitmap bmp;
  TIOParams params;
  bool aborting = false;
  std::function<bool(int)> onProgress;
  bool Read(const Bytes& f) {
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    // Cleared for each run, so an earlier cancel does not carry over. After the call the flag
    // still shows whether this run was aborted.
    aborting = false;
    TLMProgressRec p(&aborting, [this](int32_t per) {
      // onProgress returns false to cancel. The codec sees this through the pointer to aborting
      // held in the progress record; without a callback nothing is cancelled from here.
      if (onProgress && !onProgress(per)) aborting = true;
    });
    return LMReadPNG(in, bmp, params, p);
  }
  // Returns the bytes written so far even when the writer fails; a caller that cares about the
  // result passes ok.
  Bytes Write(bool* ok = nullptr) {
    TLMMemoryStream out;
    aborting = false;
    TLMProgressRec p(&aborting, [this](int32_t per) {
      if (onProgress && !onProgress(per)) aborting = true;
    });
    const bool r = LMWritePNG(out, bmp, params, p);
    if (ok) *ok = r;
    return out.Data();
  }
};

// Reads back a written file with libpng to check what it holds.
struct Info {
  // Values for chunks that are absent: the sizes stay 0 and the vectors empty. The rows hold the
  // samples as stored, 16-bit ones high byte first.
  int width = 0, height = 0, depth = 0, colorType = -1, interlace = 0, paletteSize = 0;
  int trns = 0;
  Bytes trnsAlpha;
  std::vector<png_color> palette;
  std::vector<Bytes> rows;
};

// Reads with libpng and asks for no colour or depth conversion, so depth, colour type and row
// bytes are those the writer chose. It expects a complete, valid file.
Info Inspect(const Bytes& f) {
  Info r;
  png_image img{};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // The read callback is a lambda without captures, as libpng takes a plain function pointer; the
  // file and the read position therefore travel through the io pointer.
  struct Src {
    const Bytes* f;
    size_t pos;
  } src{&f, 0};
  png_set_read_fn(png, &src, [](png_structp p, png_bytep d, size_t n) {
    auto* s = static_cast<Src*>(png_get_io_ptr(p));
    std::memcpy(d, s->f->data() + s->pos, n);
    s->pos += n;
  });
  png_read_info(png, info);
  png_uint_32 w, h;
  png_get_IHDR(png, info, &w, &h, &r.depth, &r.colorType, &r.interlace, nullptr, nullptr);
  r.width = int(w), r.height = int(h);
  png_colorp pal;
  // The palette belongs to the info struct, so it is copied before png_destroy_read_struct
  // releases it.
  if (png_get_PLTE(png, info, &pal, &r.paletteSize)) r.palette.assign(pal, pal + r.paletteSize);
  png_bytep ta;
  png_color_16p tc;
  // Grey and RGB files store one transparent colour instead of an alpha table. Then ta is null and
  // trnsAlpha stays empty although trns is set.
  if (png_get_tRNS(png, info, &ta, &r.trns, &tc) && ta) r.trnsAlpha.assign(ta, ta + r.trns);
  // Has to come before png_read_update_info; png_read_image then runs all Adam7 passes and the
  // rows come back whole.
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t rb = png_get_rowbytes(png, info);
  r.rows.assign(h, Bytes(rb));
  std::vector<png_bytep> ptrs;
  for (auto& row : r.rows) ptrs.push_back(row.data());
  png_read_image(png, ptrs.data());
  png_destroy_read_struct(&png, &info, nullptr);
  (void)img;
  return r;
}

}  // namespace

// The codec settings are global. The fixture copies them before each test and puts them back after
// it, so a change made in one test cannot reach the next.
class PngTest : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = LMIOSettings(); }
  void TearDown() override { LMIOSettings() = saved_; }
  TLMIOSettings saved_;
};

// Alpha that is 255 everywhere must not be dropped: the picture still gets an alpha channel, not
// marked full, and is saved as RGBA.
TEST_F(PngTest, RgbaLoadsWithSeparateAlphaAndSavesRgba) {
  PngSpec s;
  s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  s.row = [](int y, size_t n) {
    Bytes r(n);
    for (size_t x = 0; x < n / 4; ++x) {
      r[x * 4] = uint8_t(10 + x), r[x * 4 + 1] = uint8_t(20 + y), r[x * 4 + 2] = 30;
      r[x * 4 + 3] = 255;  // opaque everywhere
    }
    return r;
  };
  Io io;
  ASSERT_TRUE(io.Read(EncodePng(s)));
  EXPECT_EQ(io.bmp.PixelFormat(), lm24RGB);
  ASSERT_NE(io.bmp.AlphaChannelOpt(), nullptr);
  EXPECT_FALSE(io.bmp.AlphaChannelOpt()->Full());
  EXPECT_EQ(io.params.SamplesPerPixel, 4);
  EXPECT_EQ(io.params.BitsPerSample, 8);
  // TRGB lists blue first. The file holds red 10 + 3, green 20 + 2 and blue 30 at this pixel,
  // hence {30, 22, 13}.
  EXPECT_EQ(io.bmp.Pixels(3, 2), (TRGB{30, 22, 13}));
  EXPECT_EQ(io.bmp.Alpha(3, 2), 255);
  const Info back = Inspect(io.Write());
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  EXPECT_EQ(back.depth, 8);
  EXPECT_EQ(back.rows[2][3 * 4], 13);
  EXPECT_EQ(back.rows[2][3 * 4 + 2], 30);
}

// The 4-bit indices load as 24-bit colours, while the params report one sample of 8 bits and a
// 16-entry colour map. That is what leads the writer back to a palette file.
TEST_F(PngTest, FourBitPaletteSavesAs8BitPalette) {
  PngSpec s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.depth = 4;
  for (int i = 0; i < 16; ++i)
    s.palette.push_back({uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 3)});
  Io io;
  const Bytes f = EncodePng(s);
  ASSERT_TRUE(io.Read(f));
  EXPECT_EQ(io.bmp.PixelFormat(), lm24RGB);
  EXPECT_EQ(io.params.SamplesPerPixel, 1);
  EXPECT_EQ(io.params.BitsPerSample, 8);
  EXPECT_EQ(io.params.ColorMapCount(), 16);
  const Info back = Inspect(io.Write());
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_PALETTE);
  EXPECT_EQ(back.depth, 8);
  EXPECT_EQ(back.paletteSize, 256);
  // Same colours through the palette.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) {
      // Compares colours, not indices: the saved palette has 256 entries and may hold the 16
      // colours in another order.
      const png_color& c = back.palette[back.rows[y][x]];
      const TRGB p = io.bmp.Pixels(x, y);
      ASSERT_EQ(c.red, p.r);
      ASSERT_EQ(c.green, p.g);
      ASSERT_EQ(c.blue, p.b);
    }
}

// When the palette holds nothing but greys the writer stores grey samples. Pixel 2 of row 1 is the
// high half of byte 1, 13 + 29 = 42 = 0x2A, so index 2 and grey 2 * 17 = 34.
TEST_F(PngTest, GreyPaletteSavesAsGrey) {
  PngSpec s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.depth = 4;
  for (int i = 0; i < 16; ++i)
    s.palette.push_back({uint8_t(i * 17), uint8_t(i * 17), uint8_t(i * 17)});
  Io io;
  ASSERT_TRUE(io.Read(EncodePng(s)));
  const Info back = Inspect(io.Write());
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(back.depth, 8);
  EXPECT_EQ(back.rows[1][2], io.bmp.Pixels(2, 1).r);
}

// Alpha 128 is what forces RGBA here. Alpha of just 0 and 255 can go into a palette, as
// OneChannelImagesWithAlphaSaveAsTransparentPalette shows.
TEST_F(PngTest, PaletteWithTransparencyRoundTrip) {
  PngSpec s;
  s.colorType = PNG_COLOR_TYPE_PALETTE;
  s.palette = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  s.trnsAlpha = {0, 128, 255};
  s.row = [](int, size_t n) {
    Bytes r(n);
    for (size_t x = 0; x < n; ++x) r[x] = uint8_t(x % 3);
    return r;
  };
  Io io;
  ASSERT_TRUE(io.Read(EncodePng(s)));
  ASSERT_NE(io.bmp.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(io.bmp.Alpha(0, 0), 0);
  EXPECT_EQ(io.bmp.Alpha(1, 0), 128);
  EXPECT_EQ(io.bmp.Alpha(2, 0), 255);
  // Partial alpha survives the save: every alpha value and colour comes
  // back (one transparent palette entry could not hold 128).
  const Bytes saved = io.Write();
  const Info back = Inspect(saved);
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB_ALPHA);
  Io again;
  ASSERT_TRUE(again.Read(saved));
  ASSERT_NE(again.bmp.AlphaChannelOpt(), nullptr);
  // Pixel 0 is fully transparent, and its colour has to survive the trip as well.
  for (int x = 0; x < 3; ++x) {
    EXPECT_EQ(again.bmp.Alpha(x, 0), s.trnsAlpha[size_t(x)]) << x;
    EXPECT_EQ(again.bmp.Pixels(x, 0), io.bmp.Pixels(x, 0)) << x;
  }
}

// One-bit grey keeps a one-bit buffer and file, while a one-bit palette image becomes 24-bit
// colour.
TEST_F(PngTest, OneBitImages) {
  PngSpec grey;
  grey.colorType = PNG_COLOR_TYPE_GRAY;
  grey.depth = 1;
  grey.width = 12;
  grey.row = [](int, size_t n) {
    Bytes r(n, 0);
    r[0] = 0xA0;  // white, black, white, black...
    return r;
  };
  Io g;
  ASSERT_TRUE(g.Read(EncodePng(grey)));
  EXPECT_EQ(g.bmp.PixelFormat(), lm1g);
  EXPECT_TRUE(g.bmp.Pixels_lm1g(0, 0));
  EXPECT_FALSE(g.bmp.Pixels_lm1g(1, 0));
  EXPECT_TRUE(g.bmp.Pixels_lm1g(2, 0));
  const Info back = Inspect(g.Write());
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_GRAY);
  EXPECT_EQ(back.depth, 1);
  // 0xA0 is 1010 0000, so a set bit is white on the way out as well as on the way in.
  EXPECT_EQ(back.rows[0][0], 0xA0);

  // Keeps the size and the bits of the grey image; the same bits now select palette entries, so
  // pixel 0 takes entry 1, red 200, green 100, blue 50.
  PngSpec pal = grey;
  pal.colorType = PNG_COLOR_TYPE_PALETTE;
  pal.palette = {{10, 20, 30}, {200, 100, 50}};
  Io p;
  ASSERT_TRUE(p.Read(EncodePng(pal)));
  EXPECT_EQ(p.bmp.PixelFormat(), lm24RGB);
  EXPECT_EQ(p.bmp.Pixels(0, 0), (TRGB{50, 100, 200}));
  EXPECT_EQ(p.bmp.Pixels(1, 0), (TRGB{30, 20, 10}));
}

// 16-bit RGB reads into lm48RGB and writes back the same samples; an 8-bit
// depth asked for rounds each sample once.
TEST_F(PngTest, SixteenBitRgbKeepsItsSixteenBits) {
  PngSpec s;
  s.depth = 16;
  Io io;
  const Bytes f = EncodePng(s);
  ASSERT_TRUE(io.Read(f));
  EXPECT_EQ(io.params.BitsPerSample, 16);
  EXPECT_EQ(io.params.SamplesPerPixel, 3);
  ASSERT_EQ(io.bmp.PixelFormat(), lm48RGB);
  const Bytes row0 = s.row(0, size_t(s.width) * 6);
  const TRGB48 p = io.bmp.Pixels_lm48RGB(1, 0);
  // A pixel takes 6 bytes, so pixel 1 starts at byte 6. Its red is 78 * 256 + 91 = 20059.
  EXPECT_EQ(p.r, (row0[6] << 8) | row0[7]);
  EXPECT_EQ(p.g, (row0[8] << 8) | row0[9]);
  EXPECT_EQ(p.b, (row0[10] << 8) | row0[11]);
  const Info back = Inspect(io.Write());
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(back.depth, 16);
  for (int y = 0; y < s.height; ++y) EXPECT_EQ(back.rows[y], s.row(y, size_t(s.width) * 6)) << y;

  // Overrides the depth for writing alone; the 16-bit samples in the bitmap stay as they are.
  io.params.WriteBitsPerSample = 8;
  const Info eight = Inspect(io.Write());
  EXPECT_EQ(eight.depth, 8);
  EXPECT_EQ(eight.colorType, PNG_COLOR_TYPE_RGB);
  for (int i = 0; i < 3 * s.width; ++i) {
    const uint32_t v = (row0[2 * i] << 8) | row0[2 * i + 1];
    // Scales 0..65535 to 0..255 and rounds to nearest. For 20059 that is (5115045 + 32767) / 65535
    // = 78. The largest product still fits in 32 bits.
    EXPECT_EQ(eight.rows[0][i], (v * 255 + 32767) / 65535) << i;
  }
}

// 16-bit pictures with alpha keep their 16 bits too (alpha widened).
TEST_F(PngTest, SixteenBitPicturesWithAlphaWriteSixteenBitAlphaLayouts) {
  for (TLMPixelFormat fmt : {lm16g, lm48RGB}) {
    Io io;
    io.bmp.Allocate(5, 3, fmt, 0);
    for (int x = 0; x < 5; ++x) {
      // Uses both bytes of the sample, so a writer that keeps just the high byte fails. At x = 3
      // it is 30010, and the largest value, 40011 + 2, still fits in 16 bits.
      const uint16_t v = uint16_t(x * 10001 + 7);
      if (fmt == lm16g)
        io.bmp.SetPixels_lm16g(x, 1, v);
      else
        io.bmp.SetPixels_lm48RGB(x, 1, TRGB48{v, uint16_t(v + 1), uint16_t(v + 2)});
    }
    TLMBitmap* a = io.bmp.AlphaChannel();
    a->SetPixels_lm8(0, 0, 0);
    a->SetPixels_lm8(1, 1, 100);
    a->SetFull(false);
    const Info back = Inspect(io.Write());
    EXPECT_EQ(back.depth, 16);
    const int n = fmt == lm16g ? 2 : 4;  // samples a pixel
    EXPECT_EQ(back.colorType, fmt == lm16g ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_RGB_ALPHA);
    // Sample k of a pixel, high byte first. With grey and alpha (n = 2), sample 0 of pixel 3 sits
    // in bytes 12 and 13. Alpha is the last sample, n - 1.
    auto at = [&](int x, int y, int k) {
      return (back.rows[y][2 * (n * x + k)] << 8) | back.rows[y][2 * (n * x + k) + 1];
    };
    EXPECT_EQ(at(3, 1, 0), 3 * 10001 + 7);
    if (fmt == lm48RGB) {
      EXPECT_EQ(at(3, 1, 2), 3 * 10001 + 9);
    }
    EXPECT_EQ(at(0, 0, n - 1), 0);
    // 8-bit alpha is widened by 257, which maps 255 to exactly 65535; 100 becomes 25700. Pixels
    // whose alpha was not set come out opaque.
    EXPECT_EQ(at(1, 1, n - 1), 100 * 257);
    EXPECT_EQ(at(2, 2, n - 1), 65535);
  }
}

TEST_F(PngTest, Resolution) {
  PngSpec s;
  s.physX = s.physY = 2835;
  Io io;
  ASSERT_TRUE(io.Read(EncodePng(s)));
  EXPECT_EQ(io.params.DpiX, 72);
  EXPECT_EQ(io.params.DpiY, 72);
  EXPECT_EQ(io.params.EXIF_XResolution, 72);
  const std::vector<Chunk> c = Chunks(io.Write());
  const Chunk* phys = Find(c, "pHYs");
  ASSERT_NE(phys, nullptr);
  EXPECT_EQ(BE32(phys->data.data()), 2835u);
  // Byte 8 follows the two 4-byte resolutions and holds the unit, 1 for metre.
  EXPECT_EQ(phys->data[8], 1);

  // Without a pHYs chunk the reader reports 300 dpi.
  Io none;
  ASSERT_TRUE(none.Read(EncodePng(PngSpec{})));
  EXPECT_EQ(none.params.DpiX, 300);
  EXPECT_EQ(none.params.DpiY, 300);
}

// The plain file is built from the same rows, so any difference comes from putting the passes
// together. 13 x 11 is no multiple of the 8 x 8 Adam7 grid, which makes the blocks at the right
// and bottom edges incomplete.
TEST_F(PngTest, InterlacedLoadsCompletelyAndSavesInterlaced) {
  for (int ct : {PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA, PNG_COLOR_TYPE_GRAY}) {
    PngSpec s;
    s.width = 13, s.height = 11;
    s.colorType = ct;
    s.interlaced = true;
    PngSpec plain = s;
    plain.interlaced = false;
    Io a, b;
    ASSERT_TRUE(a.Read(EncodePng(s)));
    ASSERT_TRUE(b.Read(EncodePng(plain)));
    EXPECT_TRUE(a.params.PNG_Interlaced);
    for (int y = 0; y < 11; ++y)
      for (int x = 0; x < 13; ++x) {
        ASSERT_EQ(a.bmp.Pixels(x, y), b.bmp.Pixels(x, y)) << ct << " " << x << "," << y;
        ASSERT_EQ(a.bmp.Alpha(x, y), b.bmp.Alpha(x, y));
      }
    const Info back = Inspect(a.Write());
    EXPECT_EQ(back.interlace, PNG_INTERLACE_ADAM7);
  }
}

// Compressed and plain texts load alike, and both are written as tEXt. PNG_Chunks holds the same
// texts as key=value strings beside the separate key and value lists.
TEST_F(PngTest, TextChunksComeBackAsTextChunks) {
  for (int comp : {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt}) {
    PngSpec s;
    s.texts = {{"Title", "A picture"}, {"Author", "Someone"}};
    s.textCompression = comp;
    Io io;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    ASSERT_EQ(io.params.PNG_TextKeys.size(), 2u);
    EXPECT_EQ(io.params.PNG_TextKeys[0], "Title");
    EXPECT_EQ(io.params.PNG_TextValues[1], "Someone");
    ASSERT_EQ(io.params.PNG_Chunks.size(), 2u);
    EXPECT_EQ(io.params.PNG_Chunks[0], "Title=A picture");
    const std::vector<Chunk> c = Chunks(io.Write());
    int texts = 0;
    for (const auto& ch : c) {
      EXPECT_NE(ch.type, "zTXt");
      if (ch.type == "tEXt") ++texts;
    }
    EXPECT_EQ(texts, 2);
    // The length is given because a zero byte separates key and text: 5 + 1 + 9 = 15. Built
    // without it, the string would end after Title.
    EXPECT_EQ(std::string(Find(c, "tEXt")->data.begin(), Find(c, "tEXt")->data.end()),
              std::string("Title\0A picture", 15));
  }
}

TEST_F(PngTest, BackgroundColour) {
  struct Case {
    int ct, depth;
    // The fields run index, red, green, blue, grey, while the expected TRGB runs blue, green, red.
    // Colours of 16 bits keep their high byte, so 0xFF00 gives 0xFF; a 4-bit grey is stretched, 15
    // to 255; a palette file looks up the index, here entry 1.
    png_color_16 bg;
    TRGB expected;
  } cases[] = {
      {PNG_COLOR_TYPE_RGB, 8, {0, 10, 20, 30, 0}, {30, 20, 10}},
      {PNG_COLOR_TYPE_GRAY, 8, {0, 0, 0, 0, 77}, {77, 77, 77}},
      {PNG_COLOR_TYPE_RGB, 16, {0, 0xFF00, 0x8000, 0x0100, 0}, {1, 0x80, 0xFF}},
      {PNG_COLOR_TYPE_GRAY, 4, {0, 0, 0, 0, 15}, {255, 255, 255}},
      {PNG_COLOR_TYPE_PALETTE, 8, {1, 0, 0, 0, 0}, {3, 2, 1}},
  };
  for (const Case& c : cases) {
    PngSpec s;
    s.colorType = c.ct;
    s.depth = c.depth;
    s.bkgd = true;
    s.bkgdValue = c.bg;
    if (c.ct == PNG_COLOR_TYPE_PALETTE) s.palette = {{9, 9, 9}, {1, 2, 3}};
    s.row = [](int, size_t n) { return Bytes(n, 0); };
    Io io;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_EQ(io.params.PNG_Background, c.expected) << c.ct << " " << c.depth;
  }
}

// The params filled by the JPEG reader go straight to the PNG writer, which has to produce a plain
// RGB file from them without EXIF or ICC chunks.
TEST_F(PngTest, JpegPictureSavedAsPng) {
  TLMBitmap bmp;
  bmp.Allocate(16, 16, lm24RGB, 0x204060);
  TIOParams params;
  bool aborting = false;
  TLMProgressRec p(&aborting, [](int32_t) {});
  TLMMemoryStream jpg;
  ASSERT_TRUE(LMWriteJPEG(jpg, bmp, params, p));
  Io io;
  {
    TLMMemoryInStream in(jpg.Data().data(), int64_t(jpg.Data().size()));
    ASSERT_TRUE(LMReadJPEG(in, io.bmp, io.params, p));
  }
  const Bytes f = io.Write();
  const std::vector<Chunk> c = Chunks(f);
  const Info back = Inspect(f);
  EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_RGB);
  EXPECT_EQ(back.depth, 8);
  ASSERT_NE(Find(c, "pHYs"), nullptr);
  EXPECT_EQ(BE32(Find(c, "pHYs")->data.data()), 11811u);  // 300 dpi
  ASSERT_NE(Find(c, "bKGD"), nullptr);
  // An RGB background is three 16-bit samples, so black is six zero bytes.
  EXPECT_EQ(Find(c, "bKGD")->data, Bytes(6, 0));
  EXPECT_EQ(Find(c, "eXIf"), nullptr);
  EXPECT_EQ(Find(c, "iCCP"), nullptr);
}

// With NativePixelFormat set, the buffer keeps the samples of the file: 8-bit grey, 16-bit grey,
// or palette indices with their palette.
TEST_F(PngTest, NativePixelFormats) {
  {
    PngSpec s;
    s.colorType = PNG_COLOR_TYPE_GRAY;
    Io io;
    io.params.NativePixelFormat = true;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_EQ(io.bmp.PixelFormat(), lm8g);
    EXPECT_EQ(io.bmp.Pixels_lm8(2, 1), s.row(1, 8)[2]);
    const Info back = Inspect(io.Write());
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(back.rows[1][2], s.row(1, 8)[2]);
  }
  {
    PngSpec s;
    s.colorType = PNG_COLOR_TYPE_GRAY;
    s.depth = 16;
    Io io;
    io.params.NativePixelFormat = true;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_EQ(io.bmp.PixelFormat(), lm16g);
    const Bytes r = s.row(1, 16);
    // Pixel 2 is bytes 4 and 5 of the row, 81 and 94, which make 81 * 256 + 94 = 20830.
    EXPECT_EQ(io.bmp.Pixels_lm16g(2, 1), (r[4] << 8) | r[5]);
    const Info back = Inspect(io.Write());
    EXPECT_EQ(back.depth, 16);
    EXPECT_EQ(back.rows[1][4], r[4]);
    EXPECT_EQ(back.rows[1][5], r[5]);
  }
  {
    PngSpec s;
    s.colorType = PNG_COLOR_TYPE_PALETTE;
    s.depth = 2;
    s.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    s.trnsAlpha = {10};
    s.row = [](int, size_t n) { return Bytes(n, 0x1B); };  // 0 1 2 3
    Io io;
    io.params.NativePixelFormat = true;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_EQ(io.bmp.PixelFormat(), lm8p);
    // The 2-bit indices are unpacked to one byte each: 0x1B is 00 01 10 11, so pixel 1 holds index
    // 1.
    EXPECT_EQ(io.bmp.Pixels_lm8(1, 0), 1);
    EXPECT_EQ(io.bmp.GetPalette(2), (TRGB{9, 8, 7}));
    EXPECT_EQ(io.bmp.Alpha(0, 0), 10);
    EXPECT_EQ(io.bmp.Alpha(1, 0), 255);  // beyond the table
  }
}

TEST_F(PngTest, DamagedFiles) {
  const Bytes f = EncodePng(PngSpec{});
  {
    Io io;
    EXPECT_FALSE(io.Read(Bytes(f.begin(), f.begin() + f.size() / 2)));
    // No progress callback is set in this test, so it is the reader that raises the flag when the
    // data runs out.
    EXPECT_TRUE(io.aborting);
  }
  {
    Io io;
    EXPECT_FALSE(io.Read(Bytes{'n', 'o', 't', ' ', 'a', ' ', 'p', 'n', 'g', '!'}));
  }
  {
    // A bad check-sum on the end chunk, after the image data, does not fail.
    Bytes g = f;
    // The last byte of the file belongs to the check-sum of IEND.
    g[g.size() - 1] ^= 0xFF;
    Io io;
    EXPECT_TRUE(io.Read(g));
  }
  {
    // Missing end chunk.
    Io io;
    // IEND carries no data, so the whole chunk is 12 bytes. All pixels come before it, and the
    // read still succeeds.
    EXPECT_TRUE(io.Read(Bytes(f.begin(), f.end() - 12)));
  }
}

// Both directions have to stop once a progress value of 40 or more is reported, and both return
// false.
TEST_F(PngTest, CancelStopsReadAndWrite) {
  PngSpec s;
  s.height = 50;
  Io io;
  io.onProgress = [](int per) { return per < 40; };
  EXPECT_FALSE(io.Read(EncodePng(s)));
  Io w;
  w.bmp.Allocate(8, 50, lm24RGB, 0);
  w.onProgress = [](int per) { return per < 40; };
  // Starts as true, so the false checked below can come from nowhere but Write.
  bool ok = true;
  const Bytes f = w.Write(&ok);
  EXPECT_FALSE(ok);
  // A missing end chunk shows that the writer really stopped instead of finishing the file and
  // then reporting failure.
  EXPECT_EQ(Find(Chunks(f), "IEND"), nullptr);
}

// A bitmap without pixels raises an exception; it is not reported through the false return value.
TEST_F(PngTest, WriterRefusesEmptyImage) {
  Io io;
  try {
    io.Write();
    FAIL();
  } catch (const EInvalidGraphic& e) {
    EXPECT_STREQ(e.what(), "Invalid bitmap");
  }
}

// Calls LMReadPNG directly because the target has to be an alpha channel bitmap, which Io does not
// hold. The file has alpha of its own, and the reader refuses it with an exception.
TEST_F(PngTest, CannotLoadTransparencyIntoAnAlphaChannel) {
  PngSpec s;
  s.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
  std::unique_ptr<TLMBitmap> alpha = TLMBitmap::CreateAsAlphaChannel(4, 4, lmMemory);
  TIOParams params;
  bool aborting = false;
  TLMProgressRec p(&aborting, [](int32_t) {});
  const Bytes f = EncodePng(s);
  TLMMemoryInStream in(f.data(), int64_t(f.size()));
  try {
    LMReadPNG(in, *alpha, params, p);
    FAIL();
  } catch (const ELMException& e) {
    EXPECT_STREQ(e.what(), "Cannot load PNG into alpha channel");
  }
}

// Filter and compression level change the size of the file but not its pixels, so each pairing,
// including the extreme levels 0 and 9, must read back exactly.
TEST_F(PngTest, WriterSettings) {
  struct Case {
    TIOPNGFilter filter;
    int level;
  } cases[] = {{ioPNG_FILTER_NONE, 0}, {ioPNG_FILTER_SUB, 9}, {ioPNG_FILTER_PAETH, 5},
               {ioPNG_FILTER_UP, 1},   {ioPNG_FILTER_AVG, 3}, {ioPNG_FILTER_ALL, 6}};
  TLMBitmap src;
  src.Allocate(40, 30, lm24RGB, 0);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x)
      src.SetPixels(x, y, TRGB{uint8_t(x * 6), uint8_t(y * 8), uint8_t(x ^ y)});
  for (const Case& c : cases) {
    Io io;
    io.bmp.Assign(&src);
    io.params.PNG_Filter = c.filter;
    io.params.PNG_Compression = c.level;
    // A fresh object, so nothing but the file itself can bring the pixels across.
    Io back;
    ASSERT_TRUE(back.Read(io.Write()));
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) ASSERT_EQ(back.bmp.Pixels(x, y), src.Pixels(x, y));
  }
}

TEST_F(PngTest, MetadataScan) {
  TLMExifFields f;
  f.XResolution = 96;
  f.YResolution = 96;
  f.Orientation = 3;
  const Bytes exifApp1 = LMEncodeExif(f);
  // LMEncodeExif puts a 6-byte prefix before the TIFF data. The eXIf chunk takes the bare TIFF
  // data, while the raw profile text below carries the prefix too.
  const Bytes tiff(exifApp1.begin() + 6, exifApp1.end());
  // Raw profile: hex lines.
  std::string hex;
  // Two digits a byte, with a line break after every 36 bytes, that is 72 digits. The decoder has
  // to skip these breaks.
  for (size_t i = 0; i < exifApp1.size(); ++i) {
    char b[3];
    std::snprintf(b, sizeof b, "%02x", exifApp1[i]);
    hex += b;
    if (i % 36 == 35) hex += "\n";
  }
  // A raw profile is a newline, the name, the length in bytes (not in hex digits) and then the hex
  // text.
  const std::string raw = "\nexif\n" + std::to_string(exifApp1.size()) + "\n" + hex + "\n";
  {
    PngSpec s;
    s.exif = tiff;
    Io io;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_TRUE(io.params.EXIF_HasEXIFData);
    EXPECT_EQ(io.params.EXIF_Orientation, 3);
    EXPECT_EQ(io.params.EXIF_Raw, tiff);
  }
  for (int comp : {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt}) {
    PngSpec s;
    s.textCompression = comp;
    s.texts = {
        {"Raw profile type exif", raw}, {"XML:com.adobe.xmp", "<x:xmpmeta/>"}, {"Note", "n"}};
    Io io;
    ASSERT_TRUE(io.Read(EncodePng(s)));
    EXPECT_TRUE(io.params.EXIF_HasEXIFData) << comp;
    EXPECT_EQ(io.params.EXIF_Orientation, 3);
    EXPECT_EQ(io.params.XMP_Info, "<x:xmpmeta/>");
    // The EXIF profile and the XMP text go to their own params, so the note is the one text left
    // in the list.
    ASSERT_EQ(io.params.PNG_Chunks.size(), 1u);
    EXPECT_EQ(io.params.PNG_Chunks[0], "Note=n");
  }
  {
    // iCCP: name, zero, method, deflated profile.
    Bytes profile(300, 0x5A);
    // compress takes the size of the buffer in n and replaces it with the size used, which is why
    // just n bytes of z go into the chunk.
    uLongf n = compressBound(profile.size());
    Bytes z(n);
    compress(z.data(), &n, profile.data(), profile.size());
    Bytes iccp = {'s', 'R', 'G', 'B', 0, 0};
    iccp.insert(iccp.end(), z.begin(), z.begin() + n);
    Bytes file = EncodePng(PngSpec{});
    // Insert the chunk after IHDR (8 + 25 bytes).
    Bytes chunk = {uint8_t(iccp.size() >> 24),
                   uint8_t(iccp.size() >> 16),
                   uint8_t(iccp.size() >> 8),
                   uint8_t(iccp.size()),
                   'i',
                   'C',
                   'C',
                   'P'};
    chunk.insert(chunk.end(), iccp.begin(), iccp.end());
    // The check-sum covers the type and the data but not the length, so it starts 4 bytes into the
    // chunk.
    const uLong crc = crc32(crc32(0, chunk.data() + 4, 4), iccp.data(), uInt(iccp.size()));
    chunk.insert(chunk.end(),
                 {uint8_t(crc >> 24), uint8_t(crc >> 16), uint8_t(crc >> 8), uint8_t(crc)});
    file.insert(file.begin() + 33, chunk.begin(), chunk.end());
    TLMMemoryInStream in(file.data(), int64_t(file.size()));
    TIOParams params;
    LMPngMetadataScan(in, params);
    // The scan returns the stream to where it started, so the decoder can read the same stream
    // afterwards.
    EXPECT_EQ(in.Position(), 0);
    EXPECT_EQ(params.InputICCProfile.Raw, profile);
  }
}

TEST(PngRawProfileTest, Decoding) {
  std::string name;
  Bytes b;
  // Blanks around the name and the count are accepted. The count of 4 ends the decoding, so the
  // trailing 99 is not taken as a fifth byte.
  ASSERT_TRUE(LMDecodeRawProfile("\n   xmp \n      4\n41424344\n\n99", name, b));
  EXPECT_EQ(name, "xmp");
  EXPECT_EQ(b, (Bytes{'A', 'B', 'C', 'D'}));
  // Refused although its count and digits are well formed, so the name matters too. The next call
  // fails on a count that is not a number.
  EXPECT_FALSE(LMDecodeRawProfile("\nicc\n4\n41424344\n", name, b));
  EXPECT_FALSE(LMDecodeRawProfile("\nexif\nxx\n41\n", name, b));
  ASSERT_TRUE(LMDecodeRawProfile("\nexif\n100\n4142\n", name, b));
  EXPECT_EQ(b.size(), 2u);  // shorter than announced: what is there
}

// Load, save with the Params of the load, load again: pixels, alpha and
// the layout, resolution, background, interlacing and texts survive.
TEST_F(PngTest, RoundTripsKeepPixelsAndParams) {
  struct Case {
    const char* name;
    int colorType, depth;
    bool interlaced, palette, trns;
    int wantSpp, wantBps;
  } cases[] = {
      {"rgb8", PNG_COLOR_TYPE_RGB, 8, false, false, false, 3, 8},
      {"rgba8 interlaced", PNG_COLOR_TYPE_RGB_ALPHA, 8, true, false, false, 4, 8},
      {"grey8", PNG_COLOR_TYPE_GRAY, 8, false, false, false, 1, 8},
      {"grey1", PNG_COLOR_TYPE_GRAY, 1, false, false, false, 1, 1},
      {"palette4", PNG_COLOR_TYPE_PALETTE, 4, false, true, false, 1, 8},
      {"palette8 tRNS", PNG_COLOR_TYPE_PALETTE, 8, true, true, true, 1, 8},
      {"greyalpha8", PNG_COLOR_TYPE_GRAY_ALPHA, 8, false, false, false, 2, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PngSpec s;
    s.width = 11, s.height = 7;
    s.colorType = c.colorType;
    s.depth = c.depth;
    s.interlaced = c.interlaced;
    s.physX = s.physY = 3780;  // 96 dpi
    s.texts = {{"Title", "t"}};
    s.bkgd = true;
    // The grey value must fit the depth, so the one-bit file uses 1 where the others use 40.
    // Palette files use the first field, index 2.
    s.bkgdValue = png_color_16{2, 40, 40, 40, uint16_t(c.depth == 1 ? 1 : 40)};
    if (c.palette) {
      for (int i = 0; i < (1 << c.depth); ++i)
        s.palette.push_back({uint8_t(i * 37), uint8_t(i * 11), uint8_t(255 - i)});
      // Entry 0 is transparent, and the entries beyond these four count as opaque, so this image
      // has no partial alpha.
      if (c.trns) s.trnsAlpha = {0, 255, 255, 255};
      s.row = [&](int y, size_t n) {
        Bytes r(n);
        // At depth 4 each byte holds two indices and any byte is valid. At depth 8 the mask keeps
        // the index within 0..15.
        for (size_t i = 0; i < n; ++i)
          r[i] = uint8_t((i * 7 + y * 3) & (c.depth == 4 ? 0xFF : 0x0F));
        return r;
      };
    }
    Io first;
    ASSERT_TRUE(first.Read(EncodePng(s)));
    EXPECT_EQ(first.params.SamplesPerPixel, c.wantSpp);
    EXPECT_EQ(first.params.BitsPerSample, c.wantBps);
    Io second;
    // Reading into params that are already filled also tests that the reader replaces the texts:
    // if it appended them, there would be two titles and the comparison below would fail.
    second.params = first.params;
    ASSERT_TRUE(second.Read([&] {
      Io w;
      w.bmp.Assign(&first.bmp);
      w.params = first.params;
      return w.Write();
    }()));
    EXPECT_EQ(second.bmp.PixelFormat(), first.bmp.PixelFormat());
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 11; ++x) {
        const int a = first.bmp.Alpha(x, y);
        // Alpha is compared as opaque or not, with the limit at 225, because a layout with one
        // transparent palette entry cannot keep values in between. Colours are compared for the
        // opaque pixels alone.
        ASSERT_EQ(second.bmp.Alpha(x, y) >= 225, a >= 225) << x << "," << y;
        if (a >= 225) {
          ASSERT_EQ(second.bmp.Pixels(x, y), first.bmp.Pixels(x, y)) << x << "," << y;
        }
      }
    EXPECT_EQ(second.params.DpiX, 96);
    EXPECT_EQ(second.params.PNG_Interlaced, c.interlaced);
    EXPECT_EQ(second.params.PNG_TextKeys, first.params.PNG_TextKeys);
    EXPECT_EQ(second.params.PNG_TextValues, first.params.PNG_TextValues);
    if (!c.trns) {
      EXPECT_EQ(second.params.PNG_Background, first.params.PNG_Background);
    }
  }
}

// (16-bit grey with alpha: SixteenBitPicturesWithAlphaWriteSixteenBitAlphaLayouts.)
TEST_F(PngTest, OneChannelImagesWithAlphaSaveAsTransparentPalette) {
  for (TLMPixelFormat fmt : {lm8g, lm8p}) {
    Io io;
    io.bmp.Allocate(5, 3, fmt, 0);
    for (int x = 0; x < 5; ++x) {
      if (fmt == lm16g)
        io.bmp.SetPixels_lm16g(x, 1, uint16_t(x * 10000));
      else
        io.bmp.SetPixels_lm8(x, 1, uint8_t(x * 50));
    }
    if (fmt == lm8p)
      for (int i = 0; i < 256; ++i) io.bmp.SetPalette(i, TRGB{uint8_t(i), uint8_t(i / 2), 7});
    TLMBitmap* a = io.bmp.AlphaChannel();
    // The one transparent pixel. As alpha is otherwise opaque, a palette file can hold the
    // picture.
    a->SetPixels_lm8(0, 0, 0);
    a->SetFull(false);
    io.params.SamplesPerPixel = 1;
    io.params.BitsPerSample = fmt == lm16g ? 16 : 8;
    const Info back = Inspect(io.Write());
    EXPECT_EQ(back.colorType, PNG_COLOR_TYPE_PALETTE) << fmt;
    // tRNS lists alpha from entry 0 on, so a single byte means that entry 0 is the transparent
    // one, and pixel (0, 0) must use it.
    ASSERT_EQ(back.trnsAlpha.size(), 1u);
    EXPECT_EQ(back.rows[0][0], 0);
    const TRGB want = io.bmp.Pixels(3, 1);
    // The index may have changed to make room for the transparent entry, so the colour is looked
    // up through the saved palette. For lm8p, pixel 3 has index 150 and so blue 150, green 75, red
    // 7.
    const png_color& got = back.palette[back.rows[1][3]];
    // 16-bit levels reach 8 bits through the buffer's own conversion.
    const int tol = fmt == lm16g ? 1 : 0;
    EXPECT_NEAR(got.red, want.r, tol) << fmt;
    EXPECT_NEAR(got.blue, want.b, tol) << fmt;
  }
}
