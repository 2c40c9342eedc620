// quillon-batch on a camera-raw file (a DNG the test writes with libtiff):
// --info names the camera, a conversion writes the developed picture, and a
// cut file is refused.
#include <gtest/gtest.h>

#if QUILLON_HAVE_RAW && QUILLON_HAVE_TIFF
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/lumoraio.h"
#include "tests/imaging/io/dng_fixture.h"

namespace fs = std::filesystem;

namespace {

class RawBatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillon-raw-batch-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    dng = (dir / "shot.dng").string();
    ASSERT_TRUE(LMWriteTestDNG(dng, TTestDNG{}));
  }
  void TearDown() override {
    fs::remove_all(dir);
    LMGlobalSettings().MaxPixels = savedLimit;  // --max-pixels sets it for the process
  }

  const int64_t savedLimit = LMGlobalSettings().MaxPixels;

  int Run(const std::vector<std::string>& args) {
    TBatchOptions o;
    std::string why;
    EXPECT_TRUE(ParseBatchOptions(args, o, why)) << why;
    return RunBatch(o, out, err);
  }

  fs::path dir;
  std::string dng;
  std::ostringstream out, err;
};

TEST_F(RawBatch, InfoShowsTheCamera) {
  ASSERT_EQ(Run({"--info", dng}), 0) << err.str();
  EXPECT_NE(out.str().find("64 x 48"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("lm48RGB"), std::string::npos) << out.str();
  EXPECT_NE(out.str().find("Quillon TestCam"), std::string::npos) << out.str();
}

TEST_F(RawBatch, ConvertsToPng) {
  const std::string png = (dir / "out.png").string();
  ASSERT_EQ(Run({dng, "-o", png}), 0) << err.str();
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  ASSERT_TRUE(io.LoadFromFile(png));
  EXPECT_EQ(io.Params().FileType, ioPNG);
  // Upright or as the sensor lies, depending on whether the loading path
  // turns pictures by their orientation (the DNG says a quarter turn).
  EXPECT_EQ(int64_t(bmp.Width()) * bmp.Height(), 64 * 48);
  EXPECT_TRUE(bmp.Width() == 64 || bmp.Width() == 48) << bmp.Width();
}

// The DNG with its first directory's width and height (SHORT or LONG
// values) replaced.
std::vector<char> WithClaimedSize(std::vector<char> b, uint32_t w, uint32_t h) {
  auto u16 = [&b](size_t at) { return uint32_t(uint8_t(b[at]) | (uint8_t(b[at + 1]) << 8)); };
  auto u32 = [&](size_t at) { return u16(at) | (u16(at + 2) << 16); };
  const size_t ifd = u32(4);
  for (uint32_t i = 0, n = u16(ifd); i < n; ++i) {
    const size_t e = ifd + 2 + 12 * size_t(i);
    const uint32_t tag = u16(e), v = tag == 256 ? w : tag == 257 ? h : 0;
    if (v == 0) continue;
    for (int k = 0; k < (u16(e + 2) == 3 ? 2 : 4); ++k) b[e + 8 + k] = char(v >> (8 * k));
  }
  return b;
}

// A cut file, a small file that claims a huge sensor and a picture above the
// pixel limit: refused by a conversion and by --info, for the reason each
// has, and nothing written.
TEST_F(RawBatch, RefusalsNameTheirCause) {
  std::vector<char> bytes;
  {
    std::ifstream f(dng, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  auto write = [&](const char* name, const std::vector<char>& b) {
    const std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary).write(b.data(), std::streamsize(b.size()));
    return p;
  };
  const std::vector<char> cut(bytes.begin(), bytes.end() - 40);
  struct {
    std::string input;
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {write("cut.dng", cut), {}, "cannot read: the file is truncated or damaged"},
      {write("bomb.dng", WithClaimedSize(bytes, 30000, 30000)),
       {},
       "cannot read: not a picture of a known format, or damaged"},
      {dng, {"--max-pixels", "3071"}, "too large: 64 x 48 is more than the limit of 3071 pixels"},
  };
  for (const auto& c : cases) {
    for (bool info : {false, true}) {
      SCOPED_TRACE(c.input + (info ? " --info" : " convert"));
      err.str("");
      std::vector<std::string> args = c.options;
      if (info) args.push_back("--info");
      args.push_back(c.input);
      if (!info) args.insert(args.end(), {"-o", (dir / "out.png").string()});
      EXPECT_EQ(Run(args), 1);
      EXPECT_NE(err.str().find(c.message), std::string::npos) << err.str();
      EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
  }
  EXPECT_EQ(Run({"--max-pixels", "3072", "--info", dng}), 0) << err.str();
}

}  // namespace

#else

TEST(RawBatch, LeftOutOfThisBuild) { GTEST_SKIP() << "built without LibRaw or libtiff"; }

#endif
