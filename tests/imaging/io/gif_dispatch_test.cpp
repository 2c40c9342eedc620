// The GIF, Targa, PCX, DCX, icon and WBMP codecs through the file layer's
// dispatch: saved by extension, loaded by name, and by content under a
// name that says nothing or something else.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"

namespace {

namespace fs = std::filesystem;

// Saves a small picture through TLumoraIO and loads it back, to check that the file layer picks
// the right codec from the extension on saving, and from the name or the content on loading. Each
// test works in its own directory under the system's temporary one, named after the random seed
// and the test; SetUp creates it and TearDown removes it with all that was saved. Path turns a
// bare file name into one inside it.
class OwnCodecsDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() /
        ("quillon_dispatch_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(OwnCodecsDispatch, SavedByExtensionLoadedByNameAndByContent) {
  const struct {
    const char* ext;
    TIOFileType type;
  } formats[] = {{"gif", ioGIF}, {"tga", ioTGA}, {"pcx", ioPCX},
                 {"dcx", ioDCX}, {"ico", ioICO}, {"wbmp", ioWBMP}};
  for (const auto& f : formats) {
    SCOPED_TRACE(f.ext);
    TLMBitmap src;
    ASSERT_TRUE(src.Allocate(12, 7, lm24RGB, static_cast<double>(TColor(0xFFFFFF))));
    // A black line at row 3 on white: pixels (5,3) and (5,2) must differ after loading, so a
    // picture shifted by one row fails.
    for (int x = 0; x < 12; ++x) src.SetPixels(x, 3, TRGB{0, 0, 0});
    TLumoraIO out(&src);
    const std::string name = Path(std::string("picture.") + f.ext);
    out.SaveToFile(name);
    ASSERT_FALSE(out.Aborting());
    EXPECT_EQ(out.Params().FileType, f.type);

    // By name.
    TLMBitmap a;
    TLumoraIO in(&a);
    ASSERT_TRUE(in.LoadFromFile(name));
    EXPECT_EQ(in.Params().FileType, f.type);
    EXPECT_EQ(a.Width(), 12);
    EXPECT_EQ(a.Height(), 7);
    EXPECT_EQ(in.Params().Width, 12);
    EXPECT_EQ(a.Pixels(5, 3), (TRGB{0, 0, 0}));
    EXPECT_EQ(a.Pixels(5, 2), (TRGB{255, 255, 255}));

    // By content: no extension, and a wrong one.
    for (const std::string other : {"noext", "wrong.png"}) {
      // The same bytes under a name without extension, then under one that claims PNG: the content
      // has to decide both times.
      const std::string copy = Path(std::string(f.ext) + "_" + other);
      fs::copy_file(name, copy, fs::copy_options::overwrite_existing);
      TLMBitmap b;
      TLumoraIO io(&b);
      EXPECT_TRUE(io.LoadFromFile(copy)) << other;
      EXPECT_EQ(io.Params().FileType, f.type) << other;
      EXPECT_EQ(b.Width(), 12);
    }
  }
}

TEST_F(OwnCodecsDispatch, CursorsAreNotWritten) {
  TLMBitmap src;
  ASSERT_TRUE(src.Allocate(4, 4, lm24RGB, 0));
  TLumoraIO io(&src);
  io.SaveToFile(Path("out.cur"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(fs::exists(Path("out.cur")));
}

TEST_F(OwnCodecsDispatch, GifFramesThroughTheNameSuffix) {
  TLMBitmap src;
  ASSERT_TRUE(src.Allocate(3, 3, lm24RGB, 0));
  TLumoraIO out(&src);
  out.SaveToFile(Path("one.gif"));
  ASSERT_FALSE(out.Aborting());
  TLMBitmap b;
  TLumoraIO in(&b);
  // The suffix "::3" asks for image 3 of a file holding one. The load still succeeds, ImageIndex
  // keeps the 3 and ImageCount tells the truth.
  EXPECT_TRUE(in.LoadFromFile(Path("one.gif") + "::3"));
  EXPECT_EQ(in.Params().ImageIndex, 3);
  EXPECT_EQ(in.Params().ImageCount, 1);
  EXPECT_EQ(b.Width(), 3);
}

}  // namespace
