// quillon-batch --to-srgb: a picture with a wide-gamut profile comes out with
// Little CMS's conversion of its pixels and the sRGB profile embedded (a
// JPEG's old APP2 profile replaced); the conversion comes before the
// operations; pictures without a usable profile come out as without the
// option, byte for byte.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcolormanage.h"
#include "imaging/io/lumoraio.h"
#include "tests/imaging/io/wide_gamut_profiles.h"

namespace fs = std::filesystem;

namespace {

std::vector<uint8_t> Rows(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    out.insert(out.end(), p, p + size_t(b.Width()) * 3);
  }
  return out;
}

std::string FileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class BatchToSRGB : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillon-srgb-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A saturated picture written as `name`, with `profile` embedded.
  std::string Write(const std::string& name, const std::vector<uint8_t>& profile) {
    TLMBitmap pic(40, 30, lm24RGB);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x)
        pic.SetPixels_lm24RGB(x, y,
                              TRGB{uint8_t(x * 6), uint8_t(255 - y * 8), uint8_t((x * y) & 255)});
    const std::string path = (dir / name).string();
    TLumoraIO io(&pic);
    io.Params().InputICCProfile.LoadFromBuffer(profile.data(), int64_t(profile.size()));
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    return path;
  }

  // Runs quillon-batch with `args`; its exit status.
  int Run(std::vector<std::string> args) {
    TBatchOptions o;
    std::string error;
    EXPECT_TRUE(ParseBatchOptions(args, o, error)) << error;
    return RunBatch(o, out, err);
  }

  struct TRead {
    TLMBitmap bmp;
    TIOParams params;
  };
  static std::unique_ptr<TRead> Read(const std::string& path) {
    auto r = std::make_unique<TRead>();
    TLumoraIO io(&r->bmp);
    EXPECT_TRUE(io.LoadFromFile(path)) << path;
    r->params = io.Params();
    return r;
  }

  fs::path dir;
  std::ostringstream out, err;
};

TEST_F(BatchToSRGB, PixelsAsLittleCMSConvertsThemAndTheSRGBProfileEmbedded) {
  const std::string in = Write("p3.jpg", testprofiles::DisplayP3());
  const auto source = Read(in);
  ASSERT_EQ(source->params.InputICCProfile.Raw, testprofiles::DisplayP3());
  const std::vector<uint8_t> decoded = Rows(source->bmp);
  const std::vector<uint8_t> want = testprofiles::Reference(
      testprofiles::DisplayP3(), {}, decoded.data(), 40 * 30, TYPE_BGR_8, TYPE_BGR_8, 3);

  // Pixels: through a lossless writer.
  const std::string png = (dir / "out.png").string();
  ASSERT_EQ(Run({"--to-srgb", in, "-o", png}), 0) << err.str();
  EXPECT_EQ(Rows(Read(png)->bmp), want);

  // The profile: JPEG to JPEG keeps its markers, the profile's replaced.
  const std::string jpg = (dir / "out.jpg").string();
  ASSERT_EQ(Run({"--to-srgb", in, "-o", jpg}), 0) << err.str();
  const auto back = Read(jpg);
  EXPECT_EQ(back->params.InputICCProfile.Raw, LMSRGBProfileBytes());
  EXPECT_EQ(LMProfileDescription(back->params.InputICCProfile.Raw), "sRGB");
  int app2 = 0;
  for (int i = 0; i < back->params.JPEG_MarkerList.Count(); ++i)
    app2 += back->params.JPEG_MarkerList.MarkerType(i) == 0xE2;
  EXPECT_EQ(app2, 1);  // one chunk: the sRGB profile alone
  EXPECT_TRUE(err.str().empty()) << err.str();
}

TEST_F(BatchToSRGB, ConvertsBeforeTheOperations) {
  const std::string in = Write("p3.jpg", testprofiles::DisplayP3());
  const std::vector<uint8_t> decoded = Rows(Read(in)->bmp);
  std::vector<uint8_t> want = testprofiles::Reference(testprofiles::DisplayP3(), {}, decoded.data(),
                                                      40 * 30, TYPE_BGR_8, TYPE_BGR_8, 3);
  for (uint8_t& v : want) v = uint8_t(255 - v);  // invert after the conversion
  const std::string png = (dir / "out.png").string();
  ASSERT_EQ(Run({"--to-srgb", "--op", "invert", in, "-o", png}), 0) << err.str();
  EXPECT_EQ(Rows(Read(png)->bmp), want);
}

// No profile, or one Little CMS cannot use: the same bytes as without the
// option (a note on standard error for the unusable one).
TEST_F(BatchToSRGB, WithoutAUsableProfileNothingChanges) {
  std::vector<uint8_t> broken = testprofiles::DisplayP3();
  std::fill(broken.begin() + 128, broken.begin() + 140, 0xFF);  // its tag table
  struct TCase {
    const char* name;
    std::vector<uint8_t> profile;
    bool noted;
  };
  for (const TCase& c : {TCase{"plain.jpg", {}, false}, TCase{"plain.ppm", {}, false},
                         TCase{"broken.jpg", broken, true}}) {
    SCOPED_TRACE(c.name);
    const std::string in = Write(c.name, c.profile);
    for (const char* ext : {".png", ".jpg"}) {
      const std::string plain = (dir / (std::string("a") + ext)).string();
      const std::string converted = (dir / (std::string("b") + ext)).string();
      err.str("");
      ASSERT_EQ(Run({in, "-o", plain}), 0) << err.str();
      ASSERT_EQ(Run({"--to-srgb", in, "-o", converted}), 0) << err.str();
      EXPECT_EQ(FileBytes(plain), FileBytes(converted));
      EXPECT_EQ(err.str().find("--to-srgb") != std::string::npos, c.noted) << err.str();
    }
  }
}

TEST_F(BatchToSRGB, OptionAndHelp) {
  TBatchOptions o;
  std::string error;
  ASSERT_TRUE(ParseBatchOptions({"--to-srgb", "a.png", "-o", "b.png"}, o, error)) << error;
  EXPECT_TRUE(o.toSRGB);
  ASSERT_TRUE(ParseBatchOptions({"a.png", "-o", "b.png"}, o, error)) << error;
  EXPECT_FALSE(o.toSRGB);
  EXPECT_NE(std::string(BatchUsage()).find("--to-srgb"), std::string::npos);
}

}  // namespace
