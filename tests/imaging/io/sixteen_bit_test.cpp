// 16 bits through the file layer: 16-bit PNG, TIFF, PPM/PGM and JPEG 2000
// load into lm48RGB / lm16g and save back unchanged (also as ImageMagick
// reads and writes them); 8-bit-only writers, and the 16-bit ones asked for
// 8 bits, reduce by the one rounding (v * 255 + 32767) / 65535.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmstream.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "tests/imaging/io/test_files.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kSide = 256;  // 256 x 256 samples: every 16-bit value once

// Every 16-bit value once in red (row-major), its complement in green and
// a permutation of it in blue; grey pictures take the red channel.
uint16_t SampleAt(int x, int y, int c) {
  const uint32_t v = uint32_t(y) * kSide + uint32_t(x);
  switch (c) {
    case 0: return uint16_t(v);
    case 1: return uint16_t(65535 - v);
    default: return uint16_t((v * 40503u) & 0xFFFF);
  }
}

std::unique_ptr<TLMBitmap> Gradient(TLMPixelFormat pf, int w = kSide, int h = kSide) {
  auto b = std::make_unique<TLMBitmap>(w, h, pf);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (pf == lm16g)
        b->SetPixels_lm16g(x, y, SampleAt(x, y, 0));
      else
        b->SetPixels_lm48RGB(x, y, TRGB48{SampleAt(x, y, 0), SampleAt(x, y, 1), SampleAt(x, y, 2)});
    }
  return b;
}

// The picture's samples in file order (R, G, B or grey), 16 bits each.
std::vector<uint16_t> Samples(const TLMBitmap& b) {
  std::vector<uint16_t> v;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (b.PixelFormat() == lm16g) {
        v.push_back(b.Pixels_lm16g(x, y));
      } else {
        const TRGB48 p = b.Pixels_lm48RGB(x, y);
        v.insert(v.end(), {p.r, p.g, p.b});
      }
    }
  return v;
}

// The same picture at 8 bits, rounded sample by sample.
std::unique_ptr<TLMBitmap> Rounded(const TLMBitmap& b) {
  const bool grey = b.PixelFormat() == lm16g;
  auto r = std::make_unique<TLMBitmap>(b.Width(), b.Height(), grey ? lm8g : lm24RGB);
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      if (grey) {
        r->SetPixels_lm8(x, y, LMRound16To8(b.Pixels_lm16g(x, y)));
      } else {
        const TRGB48 p = b.Pixels_lm48RGB(x, y);
        r->SetPixels_lm24RGB(x, y, TRGB{LMRound16To8(p.b), LMRound16To8(p.g), LMRound16To8(p.r)});
      }
    }
  return r;
}

Bytes Save(TLMBitmap& bmp, TIOFileType type, const TIOParams& params = TIOParams()) {
  TLumoraIO io(&bmp);
  io.Params() = params;
  TLMMemoryStream out;
  EXPECT_TRUE(io.SaveToStream(out, type) && !io.Aborting()) << type;
  return out.Data();
}

std::unique_ptr<TLMBitmap> Load(const Bytes& bytes, TIOParams* params = nullptr) {
  auto b = std::make_unique<TLMBitmap>();
  TLumoraIO io(b.get());
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  if (!io.LoadFromStream(in) || io.Aborting()) return nullptr;
  if (params) *params = io.Params();
  return b;
}

struct TFormatCase {
  const char* name;
  TIOFileType type;
  TIOParams params;
};

TIOParams With(void (*set)(TIOParams&)) {
  TIOParams p;
  set(p);
  return p;
}

// Lossless 16-bit writers and their settings.
std::vector<TFormatCase> SixteenBitWriters() {
  std::vector<TFormatCase> v = {
      {"png", ioPNG, TIOParams()},
      {"tiff", ioTIFF, TIOParams()},
      {"tiff lzw", ioTIFF, With([](TIOParams& p) { p.TIFF_Compression = ioTIFF_LZW; })},
      {"tiff deflate big-endian", ioTIFF, With([](TIOParams& p) {
         p.TIFF_Compression = ioTIFF_ZIP;
         p.TIFF_ByteOrder = ioBigEndian;
       })},
      {"ppm", ioPXM, TIOParams()},
      {"jp2 lossless", ioJP2, With([](TIOParams& p) { p.J2000_Rate = 1; })},
      {"j2k lossless", ioJ2K, With([](TIOParams& p) { p.J2000_Rate = 1; })},
  };
  std::erase_if(v, [](const TFormatCase& c) { return !LMIsWritable(c.type); });
  return v;
}

}  // namespace

TEST(SixteenBit, EveryLosslessWriterRoundTripsExactly) {
  for (TLMPixelFormat pf : {lm48RGB, lm16g})
    for (const TFormatCase& c : SixteenBitWriters()) {
      auto pic = Gradient(pf);
      const Bytes file = Save(*pic, c.type, c.params);
      TIOParams read;
      auto back = Load(file, &read);
      ASSERT_NE(back, nullptr) << c.name;
      ASSERT_EQ(back->PixelFormat(), pf) << c.name;
      EXPECT_EQ(read.BitsPerSample, 16) << c.name;
      EXPECT_EQ(Samples(*back), Samples(*pic)) << c.name << " " << pf;
      // Saving did not touch the picture.
      EXPECT_EQ(pic->PixelFormat(), pf);
    }
}

// Files as another program writes them: 16-bit maximum values of every size
// are scaled to 16 bits, grey maps stay grey.
TEST(SixteenBit, PortableMapsAboveMaxval255LoadAtSixteenBits) {
  struct {
    const char* name;
    std::string file;
    TLMPixelFormat pf;
    std::vector<uint16_t> samples;
  } cases[] = {
      {"P5 65535", std::string("P5 2 1 65535 \x12\x34\xFF\xFE", 17), lm16g, {0x1234, 0xFFFE}},
      {"P5 1023", std::string("P5 2 1 1023 \x03\xFF\x02\x00", 16), lm16g, {65535, 32800}},
      {"P2 4095", "P2 2 1 4095 4095 1", lm16g, {65535, 16}},
      {"P6 65535",
       std::string("P6 1 1 65535 \x00\x01\x80\x00\xFF\xFF", 19),
       lm48RGB,
       {1, 0x8000, 65535}},
      {"P3 300", "P3 1 1 300 300 0 150", lm48RGB, {65535, 0, 32768}},
  };
  for (const auto& c : cases) {
    auto b = Load(Bytes(c.file.begin(), c.file.end()));
    ASSERT_NE(b, nullptr) << c.name;
    EXPECT_EQ(b->PixelFormat(), c.pf) << c.name;
    EXPECT_EQ(Samples(*b), c.samples) << c.name;
  }
  // 8-bit maps load as before.
  const std::string eight("P5 1 1 255 \x07", 12);
  auto b = Load(Bytes(eight.begin(), eight.end()));
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->PixelFormat(), lm24RGB);
}

// What a 16-bit picture becomes in each 8-bit-only format is exactly what
// the rounded 8-bit picture becomes: the writers reduce once, by the shared
// rounding, and never change the caller's picture.
TEST(SixteenBit, EightBitWritersWriteTheRoundedPicture) {
  const TIOFileType types[] = {ioJPEG, ioBMP, ioGIF, ioWEBP, ioPCX, ioTGA, ioICO, ioWBMP, ioHEIF};
  for (TLMPixelFormat pf : {lm48RGB, lm16g})
    for (TIOFileType type : types) {
      if (!LMIsWritable(type)) continue;
      // ICO holds 256 a side at most; the others get a smaller picture too
      // where their encoders are slow.
      auto pic = Gradient(pf, type == ioHEIF ? 64 : kSide, type == ioHEIF ? 64 : kSide);
      auto eight = Rounded(*pic);
      const Bytes got = Save(*pic, type), want = Save(*eight, type);
      EXPECT_FALSE(got.empty()) << type;
      if (type == ioHEIF) {
        // The HEVC/AV1 encoders need not give the same bytes twice: compare
        // what is read back.
        auto a = Load(got), b = Load(want);
        ASSERT_TRUE(a && b) << type;
        int worst = 0;
        for (int y = 0; y < a->Height(); ++y)
          for (int x = 0; x < a->Width(); ++x) {
            const TRGB p = a->Pixels(x, y), q = b->Pixels(x, y);
            worst =
                std::max({worst, std::abs(p.r - q.r), std::abs(p.g - q.g), std::abs(p.b - q.b)});
          }
        EXPECT_LE(worst, 2) << type;
      } else {
        EXPECT_EQ(got, want) << type << " " << pf;
      }
      EXPECT_EQ(pic->PixelFormat(), pf) << type;
    }
}

// The lossless 8-bit formats give back the rounded values themselves.
TEST(SixteenBit, LosslessEightBitFormatsHoldTheRoundedValues) {
  for (TIOFileType type : {ioBMP, ioPCX, ioTGA}) {
    auto pic = Gradient(lm48RGB);
    auto back = Load(Save(*pic, type));
    ASSERT_NE(back, nullptr) << type;
    ASSERT_EQ(back->PixelFormat(), lm24RGB) << type;
    for (int y = 0; y < kSide; y += 7)
      for (int x = 0; x < kSide; ++x) {
        const TRGB p = back->Pixels_lm24RGB(x, y);
        ASSERT_EQ(p.r, LMRound16To8(SampleAt(x, y, 0))) << type << " " << x << "," << y;
        ASSERT_EQ(p.g, LMRound16To8(SampleAt(x, y, 1))) << type << " " << x << "," << y;
        ASSERT_EQ(p.b, LMRound16To8(SampleAt(x, y, 2))) << type << " " << x << "," << y;
      }
  }
}

TEST(SixteenBit, TheRoundingIsToTheNearestLevel) {
  for (uint32_t v = 0; v <= 65535; ++v) {
    const int r = LMRound16To8(v);
    // No level is nearer than the one chosen (ties cannot occur: 65535/255
    // is odd, 257).
    ASSERT_LE(std::abs(int(v) - r * 257), 128) << v;
  }
  for (int v = 0; v < 256; ++v) ASSERT_EQ(LMRound16To8(uint32_t(v) * 257), v);
}

// A reduction asked for (WriteBitsPerSample 8) gives 8-bit files of the
// rounded values from the 16-bit writers.
TEST(SixteenBit, SixteenBitWritersAskedForEightRound) {
  for (TLMPixelFormat pf : {lm48RGB, lm16g})
    for (TFormatCase c : SixteenBitWriters()) {
      c.params.WriteBitsPerSample = 8;
      auto pic = Gradient(pf);
      TIOParams read;
      auto back = Load(Save(*pic, c.type, c.params), &read);
      ASSERT_NE(back, nullptr) << c.name;
      EXPECT_EQ(read.BitsPerSample, 8) << c.name;
      EXPECT_FALSE(LMIs16BitFormat(back->PixelFormat())) << c.name;
      auto want = Rounded(*pic);
      for (int y = 0; y < kSide; y += 5)
        for (int x = 0; x < kSide; ++x)
          ASSERT_EQ(back->Pixels(x, y), want->Pixels(x, y)) << c.name << " " << x << "," << y;
      EXPECT_EQ(pic->PixelFormat(), pf);
    }
}

// ImageMagick's 16-bit PNG, TIFF and PPM/PGM files load with their samples,
// and it reads ours with the samples we wrote.
TEST(SixteenBit, ImageMagickReadsOursAndWeReadItsAtSixteenBits) {
  const char* convert = "/usr/bin/convert";
  if (!fs::exists(convert)) GTEST_SKIP() << "no " << convert;
  const fs::path dir = fs::temp_directory_path() / ("sixteen_bit_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto run = [&](const std::string& args) {
    return std::system((std::string(convert) + " " + args + " 2>/dev/null").c_str()) == 0;
  };
  for (TLMPixelFormat pf : {lm48RGB, lm16g}) {
    auto pic = Gradient(pf);
    const std::vector<uint16_t> samples = Samples(*pic);
    // The raw samples, big-endian (ImageMagick's rgb:/gray: with -endian MSB).
    Bytes raw;
    for (uint16_t s : samples) raw.insert(raw.end(), {uint8_t(s >> 8), uint8_t(s & 0xFF)});
    const std::string kind = pf == lm16g ? "gray:" : "rgb:";
    const fs::path rawFile = dir / "raw.bin";
    std::ofstream(rawFile, std::ios::binary)
        .write(reinterpret_cast<const char*>(raw.data()), std::streamsize(raw.size()));
    for (const char* ext : {"png", "tiff", pf == lm16g ? "pgm" : "ppm"}) {
      const fs::path theirs = dir / (std::string("theirs.") + ext);
      const std::string size = std::to_string(kSide) + "x" + std::to_string(kSide);
      if (!run("-size " + size + " -depth 16 -endian MSB " + kind + rawFile.string() +
               " -depth 16 " + theirs.string()))
        GTEST_SKIP() << "convert failed";
      auto b = Load(ReadFileBytes(theirs));
      ASSERT_NE(b, nullptr) << ext;
      ASSERT_EQ(b->PixelFormat(), pf) << ext;
      EXPECT_EQ(Samples(*b), samples) << ext;

      const fs::path ours = dir / (std::string("ours.") + ext);
      const Bytes written = Save(*pic, LMFileTypeFromName(ours.string()));
      std::ofstream(ours, std::ios::binary)
          .write(reinterpret_cast<const char*>(written.data()), std::streamsize(written.size()));
      const fs::path back = dir / "back.bin";
      ASSERT_TRUE(run(ours.string() + " -depth 16 -endian MSB " + kind + back.string())) << ext;
      EXPECT_EQ(ReadFileBytes(back), raw) << ext;
    }
  }
  fs::remove_all(dir);
}
