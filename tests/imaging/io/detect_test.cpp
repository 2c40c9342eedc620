// Content detection: the checks, their order, their size limits, and that
// formats without a reader are never detected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/io/lmformats.h"

namespace {

// Taking int lets values such as 0xFF stand in the braces without a narrowing error, and appending
// one at a time keeps zero bytes.
std::string Bytes(std::initializer_list<int> v) {
  std::string s;
  for (int c : v) s += static_cast<char>(c);
  return s;
}

TIOFileType Detect(const std::string& data) {
  TLMMemoryInStream in(data.data(), static_cast<int64_t>(data.size()));
  return LMFindStreamFormat(in);
}

// Filler that matches no check.
std::string Filler(size_t n) { return std::string(n, 'z'); }

// The BMP pair straddles the size limit: 2 + 13 = 15 bytes is detected, 2 + 12 = 14 is not. A
// pixmap needs two whole numbers after its signature, with spaces, tabs, newlines and comment
// lines allowed before them.
TEST(Detect, OwnFormats) {
  struct {
    std::string data;
    TIOFileType want;
  } cases[] = {
      {"BM" + Filler(13), ioBMP},
      {"BM" + Filler(12), ioUnknown},  // needs more than 14 bytes
      {"P1\n3 2\n", ioPXM},
      {"P2 640 480 255", ioPXM},
      {"P3\n# comment\n#more\n 10\t20\n", ioPXM},
      {"P4\n8 8\n" + Bytes({0, 0, 0}), ioPXM},
      {"P5\n1 1\n255\n" + Bytes({9}), ioPXM},
      {"P6 1 1", ioPXM},
      {"P6 12", ioUnknown},  // one number only
      {"P6\n# only\n", ioUnknown},
      {"P7 1 1 255", ioUnknown},
      {"P6 1x 1", ioUnknown},
      {"text" + Filler(40), ioUnknown},
      {"", ioUnknown},
  };
  for (const auto& c : cases) EXPECT_EQ(Detect(c.data), c.want) << c.data.substr(0, 12);
}

TEST(Detect, PixmapHeaderScanStopsAfter501Lines) {
  std::string comments;
  for (int i = 0; i < 499; ++i) comments += "#\n";
  // The signature line, 499 comments and the size line make 501 lines, the last count accepted
  // here.
  EXPECT_EQ(Detect("P6\n" + comments + "5 5\n"), ioPXM);
  std::string more = comments + "#\n#\n#\n";
  EXPECT_EQ(Detect("P6\n" + more + "5 5\n"), ioUnknown);
}

// Offsets 100 and 149 are found and 160 is not, which places the search limit somewhere between
// the last two.
TEST(Detect, JpegMarkerSearchLimit) {
  if (!LMIsReadable(ioJPEG)) GTEST_SKIP() << "no JPEG reader in this build";
  std::string soi = Bytes({0xFF, 0xD8, 0xFF, 0xE0});
  EXPECT_EQ(Detect(Filler(100) + soi + Filler(50)), ioJPEG);
  EXPECT_EQ(Detect(Filler(149) + soi + Filler(50)), ioJPEG);
  EXPECT_EQ(Detect(Filler(160) + soi + Filler(50)), ioUnknown);
  // The JPEG check comes before the BMP one.
  EXPECT_EQ(Detect("BM" + Filler(20) + soi + Filler(20)), ioJPEG);
  // A stream header "JFIF".
  EXPECT_EQ(Detect(std::string("JFIF") + '\0' + Filler(10)), ioJPEG);
}

TEST(Detect, OtherSignatures) {
  struct {
    std::string data;
    TIOFileType type;
  } cases[] = {
      {"GIF89a" + Filler(10), ioGIF},
      {Bytes({0x89, 'P', 'N', 'G', 13, 10, 26, 10}) + Filler(8), ioPNG},
      {Bytes({0, 0, 0, 12, 0x6A, 0x50, 0x20, 0x20, 0x0D, 0x0A, 0x87, 0x0A}) + Filler(8), ioJP2},
      {Bytes({0xFF, 0x4F, 0xFF, 0x51}) + Filler(8), ioJ2K},
      {"RIFF" + Filler(4) + "WEBP" + Filler(8), ioWEBP},
      {"8BPS" + Bytes({0, 1}) + Filler(6) + Bytes({0, 3}) + Filler(8) + Bytes({0, 8, 0, 3}), ioPSD},
  };
  for (const auto& c : cases) {
    TIOFileType got = Detect(c.data);
    // Both kinds of build are tested: with a reader the type must be found, without one the same
    // bytes must not yield it.
    if (LMIsReadable(c.type)) {
      EXPECT_EQ(got, c.type) << c.type;
    } else {
      EXPECT_NE(got, c.type) << c.type << " has no reader";
    }
  }
}

TEST(Detect, PcxNeedsMoreThan128Bytes) {
  // 2 + 126 gives exactly 128 bytes, which is still too short; the single byte added below tips it
  // over.
  std::string pcx = Bytes({10, 5}) + Filler(126);
  EXPECT_NE(Detect(pcx), ioPCX);
  if (LMIsReadable(ioPCX)) {
    EXPECT_EQ(Detect(pcx + "z"), ioPCX);
  }
}

TEST(Detect, TargaDepths) {
  // An 18-byte header for a 4 x 4 picture, then 48 bytes of data, which is 4 * 4 * 3 for depth 24.
  // Depth 15 needs less, so it is not refused for want of data.
  auto tga = [](int depth) {
    std::string h(18, '\0');
    h[2] = 2;
    h[12] = 4;
    h[14] = 4;
    h[16] = static_cast<char>(depth);
    return h + Filler(48);
  };
  EXPECT_NE(Detect(tga(15)), ioTGA);
  if (LMIsReadable(ioTGA)) {
    EXPECT_EQ(Detect(tga(24)), ioTGA);
  }
}

// An icon directory of `count` entries whose data starts at `offset`.
std::string IconDir(int type, int count, uint32_t offset, uint8_t reserved = 0) {
  // type and count go into one byte each, so they must stay below 256.
  std::string d = Bytes({0, 0, type, 0, count, 0});
  for (int i = 0; i < count; ++i) {
    // The size field reads 0x0468 = 1128 bytes though only 40 bytes of filler follow, so the
    // matching cases also show that detection does not hold this against an icon.
    d += Bytes({16, 16, 0, reserved, 1, 0, 32, 0, 0x68, 4, 0, 0});
    // Only the low two bytes of offset are written, so it must stay below 65536; all entries share
    // it.
    d += Bytes({int(offset & 0xFF), int((offset >> 8) & 0xFF), 0, 0});
  }
  return d + Filler(40);
}

// A directory takes 6 + 16 * count bytes, so data may start at 22 for one entry and 38 for two,
// while 30 falls inside the second entry. The ioDCX data is 32 bytes long: offset 20 lies within
// it, 200 past its end.
TEST(Detect, IconsCursorsAndPageTables) {
  struct {
    std::string data;
    TIOFileType type;
    bool match;
  } cases[] = {
      {IconDir(1, 1, 22), ioICO, true},
      {IconDir(1, 2, 38), ioICO, true},
      {IconDir(1, 2, 30), ioICO, false},  // data inside the directory
      {IconDir(1, 1, 22, 1), ioICO, false},
      {IconDir(2, 1, 22), ioCUR, true},
      {IconDir(3, 1, 22), ioICO, false},
      {Bytes({0xB1, 0x68, 0xDE, 0x3A, 20, 0, 0, 0, 0, 0, 0, 0}) + Filler(20), ioDCX, true},
      {Bytes({0xB1, 0x68, 0xDE, 0x3A, 200, 0, 0, 0, 0, 0, 0, 0}) + Filler(20), ioDCX, false},
  };
  for (const auto& c : cases) {
    // Without a reader the non-matching cases would pass whatever the checks did, so these are
    // skipped.
    if (!LMIsReadable(c.type)) continue;
    TIOFileType got = Detect(c.data);
    if (c.match) {
      EXPECT_EQ(got, c.type) << c.type;
    } else {
      EXPECT_NE(got, c.type) << c.type;
    }
  }
}

TEST(Detect, RestoresThePositionAndCountsFromIt) {
  std::string data = "xx" + std::string("BM") + Filler(20);
  TLMMemoryInStream in(data.data(), static_cast<int64_t>(data.size()));
  in.Seek(2);
  EXPECT_EQ(LMFindStreamFormat(in), ioBMP);
  // The position returns to where the caller had it, not to the start of the stream.
  EXPECT_EQ(in.Position(), 2);
  in.Seek(0);
  EXPECT_EQ(LMFindStreamFormat(in), ioUnknown);
}

TEST(Detect, CameraRawSignature) {
  // The signature check is called directly, so no LMIsReadable test is needed. Signatures need not
  // start at the first byte: "MRM" is matched at offset 1, "HEAPCCDR" at 6 and "CR" at 8.
  struct {
    std::string data;
    bool raw;
  } cases[] = {{"IIRO" + Filler(20), true},
               {"MMOR" + Filler(20), true},
               {"FUJIFILM" + Filler(20), true},
               {"xMRM" + Filler(20), true},
               {"II" + Filler(6) + "CR" + Filler(10), true},
               {"MM" + Filler(4) + "HEAPCCDR" + Filler(8), true},
               {"IIRO" + Filler(10), false},  // 14 bytes: too short
               {"II*" + Filler(20), false}};
  for (const auto& c : cases) {
    TLMMemoryInStream in(c.data.data(), static_cast<int64_t>(c.data.size()));
    EXPECT_EQ(LMIsCameraRawSignature(in), c.raw) << c.data.substr(0, 8);
  }
}

TEST(Detect, MissingFileIsNoFormat) {
  // The .bmp extension alone must not earn a format when there is no content to read.
  EXPECT_EQ(LMFindFileFormat("/nonexistent/folder/file.bmp"), ioUnknown);
}

}  // namespace
