// Hostile and damaged files through the batch tool: tiny files that claim
// huge pictures are refused before anything grows with their claim, the
// pixel limit names size and limit, --info reads only headers, and a file
// cut short never passes as a complete picture.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmstoragelimits.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/lumoraio.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

void WriteAll(const fs::path& p, const Bytes& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

void PutLE16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void PutLE32(Bytes& b, size_t at, uint32_t v) {
  PutLE16(b, at, v & 0xFFFF), PutLE16(b, at + 2, v >> 16);
}
void PutBE16(Bytes& b, size_t at, uint32_t v) { b[at] = uint8_t(v >> 8), b[at + 1] = uint8_t(v); }
void PutBE32(Bytes& b, size_t at, uint32_t v) {
  PutBE16(b, at, v >> 16), PutBE16(b, at + 2, v & 0xFFFF);
}
size_t Find(const Bytes& b, const std::string& what, size_t from = 0) {
  auto it = std::search(b.begin() + std::ptrdiff_t(from), b.end(), what.begin(), what.end(),
                        [](uint8_t x, char y) { return x == static_cast<uint8_t>(y); });
  return it == b.end() ? std::string::npos : size_t(it - b.begin());
}

// A picture with detail everywhere, so that every cut loses pixels.
void Pattern(TLMBitmap& bmp, int w, int h, TLMPixelFormat fmt) {
  ASSERT_TRUE(bmp.Allocate(w, h, fmt));
  uint32_t seed = 12345;
  auto next = [&] { return (seed = seed * 1103515245u + 12345u) >> 16; };
  if (fmt == lm8p) {
    for (int i = 0; i < 256; ++i)
      bmp.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)});
    bmp.SetPaletteUsed(256);
  }
  for (int y = 0; y < h; ++y) {
    uint8_t* row = bmp.Scanline(y);
    const int bytes = fmt == lm24RGB ? w * 3 : fmt == lm1g ? (w + 7) / 8 : w;
    for (int x = 0; x < bytes; ++x) {
      // Colour pictures are noisy; palette ones run mostly in runs with some
      // noise, so that run-length codings use both kinds of codes.
      if (fmt == lm8p)
        row[x] = x % 7 == 3 ? uint8_t(next()) : uint8_t((x / 9 + y / 3) * 17);
      else
        row[x] = (x / 6 + y) % 3 == 0 ? uint8_t(y * 5) : uint8_t(next());
    }
  }
}

// One format as the tests write it: the file name's extension, the pixel
// format of the picture and the settings of the writer.
struct TFormatCase {
  const char* name;
  const char* ext;
  TLMPixelFormat fmt;
  std::function<void(TIOParams&)> setup;
};

const TFormatCase kFormats[] = {
    {"bmp24", "bmp", lm24RGB, nullptr},
    {"bmp_rle8", "bmp", lm8p, [](TIOParams& p) { p.BMP_Compression = ioBMP_RLE; }},
    {"jpeg", "jpg", lm24RGB, nullptr},
    {"jpeg_progressive", "jpg", lm24RGB, [](TIOParams& p) { p.JPEG_Progressive = true; }},
    {"png", "png", lm24RGB, nullptr},
    {"png_interlaced", "png", lm8p, [](TIOParams& p) { p.PNG_Interlaced = true; }},
    {"gif", "gif", lm8p, nullptr},
    {"tiff", "tif", lm24RGB, nullptr},
    {"tiff_lzw", "tif", lm24RGB, [](TIOParams& p) { p.TIFF_Compression = ioTIFF_LZW; }},
    {"ppm", "ppm", lm24RGB, nullptr},
    {"tga_rle", "tga", lm24RGB, nullptr},
    {"tga_raw", "tga", lm24RGB, [](TIOParams& p) { p.TGA_Compressed = false; }},
    {"pcx8", "pcx", lm8p, nullptr},
    {"pcx24", "pcx", lm24RGB, nullptr},
    {"ico", "ico", lm24RGB, nullptr},
    {"wbmp", "wbmp", lm1g, nullptr},
    {"jp2", "jp2", lm24RGB, nullptr},
    {"j2k", "j2k", lm24RGB, nullptr},
    {"webp", "webp", lm24RGB, nullptr},
    {"webp_lossless", "webp", lm24RGB, [](TIOParams& p) { p.WEBP_Lossless = true; }},
    {"heic", "heic", lm24RGB, nullptr},
    {"jxl", "jxl", lm24RGB, nullptr},
    {"jxl_lossless", "jxl", lm24RGB, [](TIOParams& p) { p.JXL_Lossless = true; }},
};

class HostileFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LMGlobalSettings();
    savedBlock_ = LMMaxBlockSize();
    savedJpeg_ = LMJpegMemoryLimit();
    dir_ = fs::temp_directory_path() /
           ("quillon-hostile-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    LMGlobalSettings().TempPath = dir_.string() + "/";
  }
  void TearDown() override {
    LMGlobalSettings() = saved_;
    LMSetMaxBlockSize(savedBlock_);
    LMSetJpegMemoryLimit(savedJpeg_);
    LMSetPngMemoryLimit(0);
    fs::remove_all(dir_);
  }

  // Nothing of a read may grow beyond 50 MB: no block that large, no
  // bands, no temporary file, the JPEG and PNG libraries bounded too.
  void BoundMemory() {
    constexpr int64_t kBound = 50 << 20;
    LMSetMaxBlockSize(kBound);
    LMGlobalSettings().AutoFragmentBitmap = false;
    LMGlobalSettings().AutoLocateOnDisk = false;
    LMGlobalSettings().DefMinFileSize = kBound;
    LMSetJpegMemoryLimit(kBound);
    LMSetPngMemoryLimit(kBound);
  }

  // A valid file of the case written by our writer; empty when this build
  // cannot write the format.
  fs::path WriteFixture(const TFormatCase& c, int w = 61, int h = 47) {
    TLMBitmap bmp;
    Pattern(bmp, w, h, c.fmt);
    TLumoraIO io(&bmp);
    // The writers take the file's layout from these.
    io.Params().SamplesPerPixel = c.fmt == lm24RGB ? 3 : 1;
    io.Params().BitsPerSample = c.fmt == lm1g ? 1 : 8;
    if (c.setup) c.setup(io.Params());
    const fs::path p = dir_ / (std::string(c.name) + "." + c.ext);
    try {
      io.SaveToFile(p.string());
    } catch (const std::exception&) {
      return {};
    }
    if (io.Aborting()) return {};
    return p;
  }

  // A 16 x 16 fixture of the named case.
  fs::path Fixture(const char* caseName) {
    for (const TFormatCase& c : kFormats)
      if (std::string(c.name) == caseName) return WriteFixture(c, 16, 16);
    return {};
  }

  int Run(std::vector<std::string> args) {
    out_.str("");
    err_.str("");
    TBatchOptions o;
    std::string error;
    EXPECT_TRUE(ParseBatchOptions(args, o, error)) << error;
    return RunBatch(o, out_, err_);
  }

  fs::path dir_;
  std::ostringstream out_, err_;

 private:
  TLMGlobalSettings saved_;
  int64_t savedBlock_ = 0;
  int64_t savedJpeg_ = 0;
};

// Tiny files claiming huge pictures: the header of a small valid file is
// changed to claim the largest size its fields hold, or the file is made by
// hand.
using TPatch = std::function<void(Bytes&)>;
struct TPatchedBomb {
  const char* name;
  const char* fixture;  // case of kFormats, or nullptr for a hand-made file
  TPatch patch;
  std::function<Bytes()> make;
};

// 65500 x 65500 in a JPEG frame header (SOF0 or SOF2).
void PatchJpegFrame(Bytes& b) {
  for (size_t i = 2; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && (b[i + 1] == 0xC0 || b[i + 1] == 0xC2)) {
      PutBE16(b, i + 5, 65500);
      PutBE16(b, i + 7, 65500);
      return;
    }
}

Bytes Png(uint32_t w, uint32_t h);

const TPatchedBomb kBombs[] = {
    {"png", nullptr, nullptr, [] { return Png(100000, 100000); }},
    {"jpeg", "jpeg", PatchJpegFrame, nullptr},
    {"jpeg_progressive", "jpeg_progressive", PatchJpegFrame, nullptr},
    {"bmp", "bmp24",
     [](Bytes& b) {
       PutLE32(b, 18, 60000);
       PutLE32(b, 22, 60000);
     },
     nullptr},
    {"bmp_rle8", "bmp_rle8",
     [](Bytes& b) {
       PutLE32(b, 18, 60000);
       PutLE32(b, 22, 60000);
     },
     nullptr},
    {"ppm", nullptr, nullptr,
     [] {
       std::string s = "P6\n60000 60000\n255\n" + std::string(64, 'x');
       return Bytes(s.begin(), s.end());
     }},
    {"tga", "tga_rle",
     [](Bytes& b) {
       PutLE16(b, 12, 65535);
       PutLE16(b, 14, 65535);
     },
     nullptr},
    {"pcx", "pcx24",
     [](Bytes& b) {
       PutLE16(b, 8, 65534);
       PutLE16(b, 10, 65534);
       PutLE16(b, 66, 65535);
     },
     nullptr},
    {"gif", "gif",
     [](Bytes& b) {
       PutLE16(b, 6, 65535);
       PutLE16(b, 8, 65535);
       // The first image descriptor, after the global palette and the
       // extensions.
       size_t i = 13 + ((b[10] & 0x80) ? 3u << ((b[10] & 7) + 1) : 0);
       while (i + 9 < b.size() && b[i] == 0x21) {
         i += 2;
         while (i < b.size() && b[i] != 0) i += b[i] + 1u;
         ++i;
       }
       if (i + 9 < b.size() && b[i] == 0x2C) {
         PutLE16(b, i + 5, 65535);
         PutLE16(b, i + 7, 65535);
       }
     },
     nullptr},
    {"wbmp", nullptr, nullptr,
     [] {
       // Type 0, 65535 x 65535 in multi-byte integers, a few rows of data.
       Bytes b(108, 0x55);
       const uint8_t head[] = {0, 0, 0x83, 0xFF, 0x7F, 0x83, 0xFF, 0x7F};
       std::copy(std::begin(head), std::end(head), b.begin());
       return b;
     }},
    {"ico", "ico",
     [](Bytes& b) {
       // The image's own header: 4096 x 8192 (colour and mask).
       const uint32_t off = uint32_t(b[18]) | uint32_t(b[19]) << 8 | uint32_t(b[20]) << 16;
       if (off + 12 < b.size()) {
         PutLE32(b, off + 4, 4096);
         PutLE32(b, off + 8, 8192);
       }
     },
     nullptr},
    {"tiff", "tiff",
     [](Bytes& b) {
       // Every width and length tag of the first directory.
       const bool le = b[0] == 'I';
       auto rd16 = [&](size_t at) {
         return le ? uint32_t(b[at] | b[at + 1] << 8) : uint32_t(b[at] << 8 | b[at + 1]);
       };
       auto rd32 = [&](size_t at) {
         return le ? (rd16(at) | rd16(at + 2) << 16) : (rd16(at) << 16 | rd16(at + 2));
       };
       const size_t ifd = rd32(4);
       const uint32_t n = rd16(ifd);
       for (uint32_t i = 0; i < n; ++i) {
         const size_t e = ifd + 2 + 12 * i;
         const uint32_t tag = rd16(e), type = rd16(e + 2);
         if (tag != 256 && tag != 257) continue;
         if (type == 3) {
           le ? PutLE16(b, e + 8, 60000) : PutBE16(b, e + 8, 60000);
         } else {
           le ? PutLE32(b, e + 8, 60000) : PutBE32(b, e + 8, 60000);
         }
       }
     },
     nullptr},
    {"jp2", "jp2",
     [](Bytes& b) {
       // The header box (height, width) and the codestream's SIZ marker.
       const size_t ihdr = Find(b, "ihdr");
       if (ihdr != std::string::npos) {
         PutBE32(b, ihdr + 4, 60000);
         PutBE32(b, ihdr + 8, 60000);
       }
       const size_t siz = Find(b, "\xFF\x51");
       if (siz == std::string::npos) return;
       PutBE32(b, siz + 6, 60000);   // Xsiz
       PutBE32(b, siz + 10, 60000);  // Ysiz
     },
     nullptr},
    {"j2k", "j2k",
     [](Bytes& b) {
       PutBE32(b, 8, 60000);
       PutBE32(b, 12, 60000);
     },
     nullptr},
    {"webp", nullptr, nullptr,
     [] {
       // A lossless stream header of 16383 x 16383 and a few bytes of codes.
       Bytes b = {'R', 'I', 'F', 'F', 0,   0, 0, 0, 'W', 'E', 'B',
                  'P', 'V', 'P', '8', 'L', 0, 0, 0, 0,   0x2F};
       const uint32_t bits = (16382u) | (16382u << 14);
       for (int i = 0; i < 4; ++i) b.push_back(uint8_t(bits >> (8 * i)));
       b.resize(b.size() + 40, 0);
       PutLE32(b, 16, uint32_t(b.size() - 20));
       PutLE32(b, 4, uint32_t(b.size() - 8));
       return b;
     }},
    {"heic", "heic",
     [](Bytes& b) {
       // The picture's size property (ispe): version/flags, width, height.
       const size_t at = Find(b, "ispe");
       if (at == std::string::npos) return;
       PutBE32(b, at + 8, 60000);
       PutBE32(b, at + 12, 60000);
     },
     nullptr},
    {"jxl", nullptr, nullptr,
     [] {
       // A bare code stream's size header, 60000 x 60000 in 30-bit fields,
       // the default metadata, and zeros.
       const uint8_t head[] = {0xFF, 0x0A, 0xFE, 0x52, 0x07, 0x00,
                               0xF0, 0x97, 0x3A, 0x00, 0x10, 0x00};
       Bytes b(76, 0);
       std::copy(std::begin(head), std::end(head), b.begin());
       return b;
     }},
};

uint32_t Crc(const Bytes& b, size_t from, size_t to) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = from; i < to; ++i) {
    c ^= b[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return c ^ 0xFFFFFFFFu;
}

void Chunk(Bytes& b, const char* type, const Bytes& data) {
  const size_t start = b.size();
  b.resize(start + 4);
  PutBE32(b, start, uint32_t(data.size()));
  b.insert(b.end(), type, type + 4);
  b.insert(b.end(), data.begin(), data.end());
  const uint32_t crc = Crc(b, start + 4, b.size());
  b.resize(b.size() + 4);
  PutBE32(b, b.size() - 4, crc);
}

// A PNG of w x h RGB pixels whose one IDAT holds a few bytes of a zlib
// stream that never ends.
Bytes Png(uint32_t w, uint32_t h) {
  Bytes b = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  Bytes ihdr(13, 0);
  PutBE32(ihdr, 0, w);
  PutBE32(ihdr, 4, h);
  ihdr[8] = 8;  // depth
  ihdr[9] = 2;  // RGB
  Chunk(b, "IHDR", ihdr);
  Chunk(b, "IDAT", Bytes{0x78, 0x9C, 0x63, 0x60, 0x18, 0x05, 0xA3, 0x60});
  Chunk(b, "IEND", {});
  return b;
}

TEST_F(HostileFiles, TinyFilesClaimingHugePicturesAreRefusedBeforeAllocating) {
  BoundMemory();
  int tried = 0;
  for (const TPatchedBomb& c : kBombs) {
    SCOPED_TRACE(c.name);
    Bytes b;
    if (c.make) {
      b = c.make();
    } else {
      const fs::path fixture = Fixture(c.fixture);
      if (fixture.empty()) continue;  // a format this build does not write
      b = ReadAll(fixture);
      c.patch(b);
    }
    ASSERT_LT(b.size(), 4096u);
    const fs::path p = dir_ / (std::string("bomb-") + c.name);
    WriteAll(p, b);
    ++tried;
    for (bool info : {false, true}) {
      SCOPED_TRACE(info ? "--info" : "convert");
      LMClearStorageError();
      fs::remove(dir_ / "out.bmp");
      std::vector<std::string> args = {p.string()};
      if (info)
        args.insert(args.begin(), "--info");
      else
        args.insert(args.end(), {"-o", (dir_ / "out.bmp").string()});
      EXPECT_EQ(Run(args), 1) << out_.str();
      // Refused as damage, not after an allocation failed.
      EXPECT_NE(err_.str().find("cannot read: not a picture of a known format, or damaged"),
                std::string::npos)
          << err_.str();
      EXPECT_EQ(LMLastStorageError(), "");
      EXPECT_FALSE(fs::exists(dir_ / "out.bmp"));
    }
  }
  EXPECT_GE(tried, 14);
}

// Each format's valid picture above the pixel limit: refused, with the size
// and the limit in the message, by a header-only read as well.
TEST_F(HostileFiles, ThePixelLimitRefusesLargerPicturesNamingSizeAndLimit) {
  BoundMemory();
  for (const TFormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const fs::path p = WriteFixture(c, 40, 30);
    if (p.empty()) continue;
    for (bool info : {false, true}) {
      std::vector<std::string> args = {"--max-pixels", "1199", p.string()};
      if (info)
        args.insert(args.begin(), "--info");
      else
        args.insert(args.end(), {"-o", (dir_ / "out.bmp").string()});
      EXPECT_EQ(Run(args), 1);
      EXPECT_NE(err_.str().find("too large: 40 x 30 is more than the limit of 1199 pixels"),
                std::string::npos)
          << err_.str();
    }
    // At the limit it passes.
    EXPECT_EQ(Run({"--max-pixels", "1200", "--info", p.string()}), 0) << err_.str();
    EXPECT_NE(out_.str().find("40 x 30"), std::string::npos) << out_.str();
  }
}

// --info reads the header only: the size of a picture far beyond what the
// allocation bounds allow is still told.
TEST_F(HostileFiles, InfoReadsHeadersOnly) {
  for (const TFormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    // An icon holds at most 256 a side (the writer scales larger pictures).
    const int w = std::string(c.ext) == "ico" ? 250 : 300;
    const fs::path p = WriteFixture(c, w, 200);
    if (p.empty()) continue;
    BoundMemory();
    LMSetMaxBlockSize(1 << 10);  // no picture of this size can be had
    EXPECT_EQ(Run({"--info", p.string()}), 0) << err_.str();
    EXPECT_NE(out_.str().find(": type "), std::string::npos);
    EXPECT_NE(out_.str().find(", " + std::to_string(w) + " x 200, "), std::string::npos)
        << out_.str();
    EXPECT_EQ(Run({p.string(), "-o", (dir_ / "out.bmp").string()}), 1);
    LMSetMaxBlockSize(0);
  }
}

// Every format's valid file cut at ten points (and more): the batch tool
// fails, or gives exactly the picture of the whole file.
TEST_F(HostileFiles, CutFilesNeverPassAsCompletePictures) {
  int written = 0;
  for (const TFormatCase& c : kFormats) {
    SCOPED_TRACE(c.name);
    const fs::path p = WriteFixture(c);
    if (p.empty()) continue;
    ++written;
    const fs::path whole = dir_ / "whole.bmp";
    ASSERT_EQ(Run({p.string(), "-o", whole.string()}), 0) << err_.str();
    const Bytes expect = ReadAll(whole);
    const Bytes full = ReadAll(p);
    // Nine even steps through the file and one byte short of its end; for
    // JPEG also the start of every scan, where a progressive file cut
    // short has all its bits and only lacks the scans to come.
    std::vector<size_t> cuts;
    for (int k = 1; k < 10; ++k) cuts.push_back(full.size() * k / 10);
    cuts.push_back(full.size() - 1);
    if (std::string(c.ext) == "jpg")
      for (size_t at = Find(full, "\xFF\xDA"); at != std::string::npos;
           at = Find(full, "\xFF\xDA", at + 2))
        cuts.push_back(at);
    for (const size_t cut : cuts) {
      SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(full.size()));
      const fs::path cutFile = dir_ / (std::string("cut.") + c.ext);
      WriteAll(cutFile, Bytes(full.begin(), full.begin() + std::ptrdiff_t(cut)));
      const fs::path got = dir_ / "got.bmp";
      fs::remove(got);
      if (Run({cutFile.string(), "-o", got.string()}) == 0)
        EXPECT_TRUE(ReadAll(got) == expect) << "a damaged picture passed as complete";
      else
        EXPECT_NE(err_.str().find("cannot read"), std::string::npos) << err_.str();
    }
  }
  EXPECT_GE(written, 15);  // the formats of every build
}

// Failures name what happened.
TEST_F(HostileFiles, MessagesNameTheCause) {
  EXPECT_EQ(Run({"--info", dir_.string()}), 1);
  EXPECT_EQ(err_.str(), dir_.string() + ": is a folder\n");
  EXPECT_EQ(Run({"--info", (dir_ / "none.png").string()}), 1);
  EXPECT_EQ(err_.str(), (dir_ / "none.png").string() + ": no such file\n");
  // A valid picture that cannot be had in memory (nor on disk).
  TLMBitmap bmp;
  Pattern(bmp, 400, 300, lm24RGB);
  TLumoraIO io(&bmp);
  const fs::path p = dir_ / "big.ppm";
  io.SaveToFile(p.string());
  BoundMemory();
  LMSetMaxBlockSize(1 << 10);
  EXPECT_EQ(Run({p.string(), "-o", (dir_ / "out.bmp").string()}), 1);
  EXPECT_NE(err_.str().find(": cannot read: too large: 400 x 300 needs 1 MB"), std::string::npos)
      << err_.str();
}

}  // namespace
