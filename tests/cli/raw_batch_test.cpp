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
  void TearDown() override { fs::remove_all(dir); }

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

TEST_F(RawBatch, ACutFileIsRefused) {
  std::vector<char> bytes;
  {
    std::ifstream f(dng, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), {});
  }
  bytes.resize(bytes.size() - 40);
  const std::string cut = (dir / "cut.dng").string();
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
  EXPECT_NE(Run({cut, "-o", (dir / "cut.png").string()}), 0);
  EXPECT_NE(err.str().find("cut.dng"), std::string::npos) << err.str();
  EXPECT_FALSE(fs::exists(dir / "cut.png"));
}

}  // namespace

#else

TEST(RawBatch, LeftOutOfThisBuild) { GTEST_SKIP() << "built without LibRaw or libtiff"; }

#endif
