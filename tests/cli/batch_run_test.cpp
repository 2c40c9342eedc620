/*
 * Runs the batch converter on small generated pictures and checks what it writes, reports and
 * returns. A test writes its input into its own temporary directory, parses a command line, calls
 * RunBatch and loads the result back. The expected picture mostly comes from calling the processor
 * directly on the same input, so these tests prove that the batch passes work on correctly, not
 * that a filter is right. The second fixture looks at the output formats: file headers, metadata
 * and the lossless and quality options. Both fixtures collect the batch's output and errors in
 * streams that grow over the runs of one test.
 */
#include "cli/batch_run.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/imaging/io/metadata_fixture.h"

namespace fs = std::filesystem;

namespace {

class BatchRun : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep tests that run at the same time out of each other's
    // directory, which matters because TearDown deletes it whole.
    dir = fs::temp_directory_path() /
          ("quillon-batch-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A 24-bit binary pixmap with a pattern.
  std::string WritePpm(const std::string& name, int w = 23, int h = 17) {
    std::string p = (dir / name).string();
    std::ofstream f(p, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // At the default 23 x 17 no sample wraps: the largest are 22 * 11 = 242, 16 * 13 = 208 and
        // 38 * 5 = 190. The three channels follow different slopes, so swapped channels or axes
        // show up in a comparison.
        char px[3] = {char(x * 11), char(y * 13), char((x + y) * 5)};
        f.write(px, 3);
      }
    return p;
  }

  TBatchOptions Options(std::vector<std::string> args) {
    TBatchOptions o;
    std::string err;
    // EXPECT and not ASSERT, because ASSERT can only be used in a function that returns void.
    EXPECT_TRUE(ParseBatchOptions(args, o, err)) << err;
    return o;
  }

  // Hands the picture back through a parameter, since ASSERT needs a void function. A failed load
  // ends this helper, but the calling test goes on.
  static void Load(const std::string& path, TLMBitmap& bmp) {
    TLumoraIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(path));
  }

  fs::path dir;
  std::ostringstream out, err;
};

TEST_F(BatchRun, ChainMatchesTheProcessorCallsAndBakesOffsets) {
  std::string in = WritePpm("a.ppm");
  std::string dst = (dir / "b.ppm").string();
  TBatchOptions o = Options({"--brightness", "30", "--gamma", "3", "--temperature", "999", "--red",
                             "-20", in, "-o", dst});
  ASSERT_EQ(RunBatch(o, out, err), 0) << err.str();

  // The same steps by hand: brightness, gamma; 999 selects no temperature.
  TLMBitmap expect;
  Load(in, expect);
  auto proc = TLumoraProc::CreateFromBitmap(&expect);
  proc->AdjustBrightnessContrastSaturation(30, -1, -1);
  proc->GammaCorrect(3.0, TLMChannels{lmcRed, lmcGreen, lmcBlue});
  // The offset is set and baked last, after brightness and gamma. Clamping and the gamma curve
  // make the result depend on that order.
  expect.SetChannelOffset(lmcRed, -20);
  expect.FixChannelOffset();

  TLMBitmap got;
  Load(dst, got);
  ASSERT_EQ(got.Width(), expect.Width());
  // Compares the three bytes of each pixel and leaves out whatever may follow them in a row.
  for (int y = 0; y < got.Height(); ++y)
    ASSERT_EQ(std::memcmp(got.Scanline(y), expect.Scanline(y), size_t(got.Width()) * 3), 0)
        << "row " << y;
}

TEST_F(BatchRun, ChainStepsAreSelectedLikeApply) {
  // The table Apply and the batch share: order, texts and conditions.
  std::vector<std::string> captions;
  TChainSettings s;
  s.iTemperature = 1000;
  s.iSaturation = 5;
  s.iAutoEnhance = true;
  for (const TChainStep& step : Chain())
    if (step.Selected(s)) captions.push_back(step.Caption);
  // The captions come in table order, although temperature was set before saturation. The RGB
  // channel step is expected even though no channel setting was touched.
  EXPECT_EQ(captions, (std::vector<std::string>{"Saturation Filter", "Temperature Filter",
                                                "AutoEnhance Filter", "RGB Channel Filter"}));
  // Steps are addressed by position here and below, so a step inserted ahead of them in the table
  // means changing these indexes.
  EXPECT_STREQ(Chain()[3].Text, "Applying Saturation Filter");
  // 999 is the last value that leaves the temperature step out; 1000 above selects it.
  s.iTemperature = 999;
  EXPECT_FALSE(Chain()[5].Selected(s));
}

// Each script operation runs the processor call it names, with its
// arguments in their order; display offsets are baked before what follows.
TEST_F(BatchRun, EveryOperationRunsTheCallItNames) {
  // Pairs the script texts with the direct processor calls that must give the same pixels. The
  // direct side also gets the bitmap, because channel offsets are set there and not on the
  // processor.
  struct TCase {
    std::vector<std::string> ops;
    std::function<void(TLumoraProc&, TLMBitmap&)> direct;
  };
  // Tint takes whole degrees: -45.9 is cut towards zero to -45, not rounded to -46. The offsets
  // case adds a blur so that offsets baked too late would change the result.
  const TCase cases[] = {
      {{"bcs:20,-30,40"},
       [](TLumoraProc& p, TLMBitmap&) { p.AdjustBrightnessContrastSaturation(20, -30, 40); }},
      {{"sharpen:30,6"}, [](TLumoraProc& p, TLMBitmap&) { p.Sharpen(30, 6); }},
      {{"blur:1.5"}, [](TLumoraProc& p, TLMBitmap&) { p.Blur(1.5); }},
      {{"temperature:4000"}, [](TLumoraProc& p, TLMBitmap&) { p.AdjustTemperature(4000); }},
      {{"tint:-45.9"}, [](TLumoraProc& p, TLMBitmap&) { p.AdjustTint(-45); }},
      {{"gamma:2.5,rb"},
       [](TLumoraProc& p, TLMBitmap&) {
         p.GammaCorrect(2.5, TLMChannels{lmcRed, lmcBlue});
       }},
      {{"autoenhance:0.5,60"}, [](TLumoraProc& p, TLMBitmap&) { p.AutoEnhance3(0.5, 60); }},
      {{"whitebalance"}, [](TLumoraProc& p, TLMBitmap&) { p.WhiteBalance_AutoWhite(); }},
      {{"resample:11,-1,bicubic"},
       [](TLumoraProc& p, TLMBitmap&) { p.Resample(11, -1, rfBicubic); }},
      {{"offsets:40,-20,5", "blur:1"},
       [](TLumoraProc& p, TLMBitmap& b) {
         b.SetChannelOffset(lmcRed, 40);
         b.SetChannelOffset(lmcGreen, -20);
         b.SetChannelOffset(lmcBlue, 5);
         b.FixChannelOffset();
         p.Blur(1.0);
       }},
  };
  std::string in = WritePpm("a.ppm");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.ops[0]);
    std::vector<std::string> args;
    for (const std::string& op : c.ops) args.insert(args.end(), {"--op", op});
    // The parser insists on an output, so a name is given, but the comparison is made on the
    // bitmaps in memory.
    args.insert(args.end(), {in, "-o", "unused.ppm"});
    TBatchOptions o = Options(args);
    TLMBitmap got, want;
    Load(in, got);
    Load(in, want);
    // The processor is a temporary that lives until the end of the statement, long enough for the
    // call that uses it.
    ApplyBatchWork(o, *TLumoraProc::CreateFromBitmap(&got), got);
    c.direct(*TLumoraProc::CreateFromBitmap(&want), want);
    // Resampling changes the size, so both dimensions must agree before rows are compared.
    ASSERT_EQ(got.Width(), want.Width());
    ASSERT_EQ(got.Height(), want.Height());
    for (int y = 0; y < got.Height(); ++y)
      ASSERT_EQ(std::memcmp(got.Scanline(y), want.Scanline(y), size_t(got.Width()) * 3), 0)
          << "row " << y;
  }
}

TEST_F(BatchRun, BadFilesFailWithAMessageAndLeaveNoOutput) {
  std::string good = WritePpm("good.ppm");
  std::string full;
  {
    std::ifstream f(good, std::ios::binary);
    full.assign(std::istreambuf_iterator<char>(f), {});
  }
  std::string truncated = (dir / "cut.ppm").string();
  // The header is 13 bytes and the pixels 23 * 17 * 3 = 1173, so half of the 1186 bytes keeps a
  // valid header and a little over 8 of the 17 rows. The temporary stream closes at the end of the
  // statement, so the file is complete before the batch reads it.
  std::ofstream(truncated, std::ios::binary) << full.substr(0, full.size() / 2);
  std::string text = (dir / "notes.ppm").string();
  std::ofstream(text) << "these are not pixels\n";
  fs::create_directories(dir / "out");

  // The good file comes last, which shows that the batch carries on after three failures, while
  // the result is still nonzero.
  TBatchOptions o = Options(
      {truncated, text, (dir / "missing.ppm").string(), good, "-d", (dir / "out").string()});
  EXPECT_NE(RunBatch(o, out, err), 0);
  std::string msg = err.str();
  EXPECT_NE(msg.find("cut.ppm"), std::string::npos) << msg;
  EXPECT_NE(msg.find("notes.ppm"), std::string::npos) << msg;
  EXPECT_NE(msg.find("missing.ppm"), std::string::npos) << msg;
  // One line per failed file; the good one is still written.
  EXPECT_EQ(std::count(msg.begin(), msg.end(), '\n'), 3) << msg;
  EXPECT_FALSE(fs::exists(dir / "out" / "cut.ppm"));
  EXPECT_FALSE(fs::exists(dir / "out" / "notes.ppm"));
  EXPECT_TRUE(fs::exists(dir / "out" / "good.ppm"));
  // Counting the entries also catches a partial file left under some other name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "out"), fs::directory_iterator{}), 1);
}

TEST_F(BatchRun, OutputFormatFollowsTheNameOrFormatOption) {
  std::string in = WritePpm("pic.ppm");
  fs::create_directories(dir / "o");
  // The height of -1 asks for it to be worked out from the width of 10.
  TBatchOptions o =
      Options({"--op", "resample:10,-1", in, "-d", (dir / "o").string(), "--format", "bmp"});
  ASSERT_EQ(RunBatch(o, out, err), 0) << err.str();
  TLMBitmap bmp;
  TLumoraIO io(&bmp);
  ASSERT_TRUE(io.LoadFromFile((dir / "o" / "pic.bmp").string()));
  EXPECT_EQ(io.Params().FileType, ioBMP);
  EXPECT_EQ(bmp.Width(), 10);
  EXPECT_EQ(bmp.Height(), 7);  // 17 * 10 / 23, aspect kept
}

TEST_F(BatchRun, InfoDescribesEachInput) {
  std::string in = WritePpm("i.ppm", 5, 4);
  TBatchOptions o = Options({"--info", in});
  ASSERT_EQ(RunBatch(o, out, err), 0) << err.str();
  EXPECT_NE(out.str().find("5 x 4, lm24RGB"), std::string::npos) << out.str();
}

TEST_F(BatchRun, TimeReportsEachInputsProcessing) {
  std::string a = WritePpm("a.ppm", 6, 5), b = WritePpm("b.ppm", 4, 3);
  TBatchOptions o = Options({"--time", "--op", "blur:2", a, b, "-d", (dir / "t").string()});
  std::filesystem::create_directories(dir / "t");
  ASSERT_EQ(RunBatch(o, out, err), 0) << err.str();
  for (const std::string& in : {a, b}) {
    // The text after the input's name is 15 characters long, hence the + 15 below that puts
    // std::stod at the first digit. std::stod throws if no number stands there.
    const size_t at = out.str().find(in + ": processed in ");
    ASSERT_NE(at, std::string::npos) << out.str();
    EXPECT_GE(std::stod(out.str().substr(at + in.size() + 15)), 0.0);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "t" / "a.ppm"));
}

// A 16-bit picture stays 16-bit through the batch: with no operation the
// samples come out as they went in (PNG, PGM, TIFF grey), with --gamma (a
// 16-bit operation) as the processor makes them; an operation without a
// 16-bit path yet gives an 8-bit result and says so.
TEST_F(BatchRun, SixteenBitPicturesStaySixteenBitsEndToEnd) {
  auto write = [&](const std::string& name, TLMPixelFormat pf) {
    TLMBitmap b(97, 31, pf);
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width(); ++x) {
        // The largest value is 3006 * 21 + 5 = 63131, which still fits 16 bits, so no level
        // repeats through wrapping. A path that drops to 8 bits on the way cannot give all of them
        // back.
        const auto v = uint16_t((y * 97 + x) * 21 + 5);  // all levels distinct
        if (pf == lm16g)
          b.SetPixels_lm16g(x, y, v);
        else
          b.SetPixels_lm48RGB(x, y, TRGB48{v, uint16_t(65535 - v), uint16_t(v / 3)});
      }
    const std::string path = (dir / name).string();
    TLumoraIO io(&b);
    io.SaveToFile(path);
    // SaveToFile's outcome is read from Aborting().
    EXPECT_FALSE(io.Aborting()) << name;
    return path;
  };
  // Flattens a picture to one value per pixel for grey and three for colour, so two pictures can
  // be compared with a single vector comparison.
  auto samples = [](const TLMBitmap& b) {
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
  };
  for (const auto& [name, pf] : {std::pair{"rgb.png", lm48RGB}, std::pair{"grey.png", lm16g},
                                 std::pair{"grey.pgm", lm16g}, std::pair{"grey.tif", lm16g},
                                 std::pair{"rgb.tif", lm48RGB}, std::pair{"rgb.ppm", lm48RGB}}) {
    const std::string in = write(name, pf);
    TLMBitmap source;
    Load(in, source);
    // Makes sure the loader kept the 16 bits. Otherwise the comparisons below could match two
    // pictures that were both reduced.
    ASSERT_EQ(source.PixelFormat(), pf) << name;
    const std::string ext = fs::path(name).extension().string();
    {
      // The name depends on the extension alone, so the grey PNG run writes over the result of the
      // colour one.
      const std::string dst = (dir / ("same" + ext)).string();
      ASSERT_EQ(RunBatch(Options({in, "-o", dst}), out, err), 0) << err.str();
      TLMBitmap got;
      Load(dst, got);
      ASSERT_EQ(got.PixelFormat(), pf) << name;
      EXPECT_EQ(samples(got), samples(source)) << name;
    }
    if (pf == lm48RGB) {
      const std::string dst = (dir / ("gamma" + ext)).string();
      ASSERT_EQ(RunBatch(Options({"--gamma", "3", in, "-o", dst}), out, err), 0) << err.str();
      TLMBitmap expect(source);
      TLumoraProc::CreateFromBitmap(&expect)->GammaCorrect(3.0,
                                                           TLMChannels{lmcRed, lmcGreen, lmcBlue});
      ASSERT_EQ(expect.PixelFormat(), lm48RGB);
      TLMBitmap got;
      Load(dst, got);
      ASSERT_EQ(got.PixelFormat(), lm48RGB) << name;
      EXPECT_EQ(samples(got), samples(expect)) << name;
    }
    {
      const std::string dst = (dir / ("bright" + ext)).string();
      // A stream of its own, so that the search below sees the messages of this run and not those
      // of earlier ones.
      std::ostringstream bErr;
      ASSERT_EQ(RunBatch(Options({"--brightness", "30", in, "-o", dst}), out, bErr), 0)
          << bErr.str();
      // Asks the operation itself whether it handles 16-bit colour, so the test holds both before
      // and after bcs gains such a path. The notice must appear exactly when it has none.
      const bool has16 = LMOperation("bcs").Formats.Contains(lm48RGB);
      EXPECT_EQ(bErr.str().find("reduced from 16 to 8 bits") != std::string::npos, !has16)
          << bErr.str();
      if (has16) {
        TLMBitmap got;
        Load(dst, got);
        // Either 16-bit format passes, since this step checks the depth and not the samples.
        EXPECT_TRUE(got.PixelFormat() == lm48RGB || got.PixelFormat() == lm16g) << name;
      }
    }
  }
}

TEST_F(BatchRun, AnUnwritableTargetIsAFailure) {
  std::string in = WritePpm("p.ppm");
  // The parent directory does not exist, and the batch is expected to report that instead of
  // creating it.
  TBatchOptions o = Options({in, "-o", (dir / "no-such-dir" / "x.png").string()});
  EXPECT_NE(RunBatch(o, out, err), 0);
  EXPECT_NE(err.str().find("x.png"), std::string::npos) << err.str();
}

}  // namespace

namespace {

class BatchFormats : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillon-batch-formats-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A colour pixmap of w x h (grey when asked) the test writes itself.
  std::string WritePpm(const std::string& name, int w, int h, bool grey) {
    std::string p = (dir / name).string();
    std::ofstream f(p, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Keeps the low byte of the sum. With grey set, all three samples get this value, yet the
        // file remains a three-channel P6, so a writer has to notice the greyness from the pixels.
        const char v = char((x * 7 + y * 3) & 0xFF);
        char px[3] = {v, grey ? v : char(y * 13), grey ? v : char(x * 5)};
        f.write(px, 3);
      }
    return p;
  }

  // Parser errors go to a local string, which leaves err with only what RunBatch reports.
  int Run(std::vector<std::string> args) {
    TBatchOptions o;
    std::string e;
    EXPECT_TRUE(ParseBatchOptions(args, o, e)) << e;
    return RunBatch(o, out, err);
  }

  // Reads the file byte for byte. One that cannot be opened gives an empty vector, so callers
  // check the size before they index.
  static std::vector<uint8_t> Bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                                std::istreambuf_iterator<char>());
  }

  fs::path dir;
  std::ostringstream out, err;
};

TEST_F(BatchFormats, PortableMapsAreTheKindTheirNameSays) {
  const std::string in = WritePpm("in.ppm", 9, 5, false);
  struct Case {
    const char* ext;
    const char* magic;
  };
  // The same colour input goes to each name, so the extension alone must decide between grey,
  // bilevel and colour output.
  for (const Case c : {Case{"pgm", "P5"}, Case{"pbm", "P4"}, Case{"ppm", "P6"}}) {
    const std::string dst = (dir / (std::string("out.") + c.ext)).string();
    ASSERT_EQ(Run({in, "-o", dst}), 0) << err.str();
    const std::vector<uint8_t> b = Bytes(dst);
    ASSERT_GE(b.size(), 2u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 2), c.magic) << c.ext;
  }
}

TEST_F(BatchFormats, IconDirectoryTellsTheSizeWritten) {
  // 451 x 300 becomes an icon of at most 256 a side, its aspect kept, and
  // the directory says what the image holds.
  const std::string in = WritePpm("in.ppm", 451, 300, false);
  const std::string dst = (dir / "out.ico").string();
  ASSERT_EQ(Run({in, "-o", dst}), 0) << err.str();
  const std::vector<uint8_t> b = Bytes(dst);
  // An icon file starts with a 6-byte header and a 16-byte directory entry, 22 bytes in all.
  ASSERT_GE(b.size(), 22u);
  // Width and height take one byte each in the entry, and 0 stands for 256. The longer side
  // shrinks from 451 to 256, and 300 * 256 / 451 = 170.3 gives 170.
  const int dirW = b[6] == 0 ? 256 : b[6], dirH = b[7] == 0 ? 256 : b[7];
  EXPECT_EQ(dirW, 256);
  EXPECT_EQ(dirH, 170);
  TLMBitmap back;
  TLumoraIO io(&back);
  ASSERT_TRUE(io.LoadFromFile(dst));
  EXPECT_EQ(back.Width(), dirW);
  EXPECT_EQ(back.Height(), dirH);
}

#ifdef QUILLON_HAVE_TIFF
TEST_F(BatchFormats, GreyStaysGreyInTiffAndPng) {
  const std::string in = WritePpm("in.ppm", 12, 7, true);
  for (const char* ext : {"tif", "png"}) {
    const std::string dst = (dir / (std::string("out.") + ext)).string();
    ASSERT_EQ(Run({in, "-o", dst}), 0) << err.str();
    TLMBitmap back;
    TLumoraIO io(&back);
    ASSERT_TRUE(io.LoadFromFile(dst));
    // The input had three equal samples per pixel; one sample shows that it was stored as grey.
    EXPECT_EQ(io.Params().SamplesPerPixel, 1) << ext;
    EXPECT_EQ(back.Pixels(5, 3).r, uint8_t(5 * 7 + 3 * 3)) << ext;
  }
}
#endif

// A JPEG carrying a profile, EXIF, XMP, IPTC and a comment converts with
// all of it, and with --strip (to another format or the same) with none.
TEST_F(BatchFormats, StripWritesNoMetadata) {
  using namespace metadata_fixture;
  const std::string src = (dir / "camera.jpg").string();
  {
    TLMBitmap pic;
    Paint(pic, kW, kH);
    TLumoraIO io(&pic);
    io.Params() = Loaded(CameraExif(1, kW, kH));
    // Added after the assignment above, which replaces the parameters as a whole. 0xFE is the JPEG
    // comment marker, and 9 is the length of the text without its closing zero.
    io.Params().JPEG_MarkerList.AddMarker(0xFE, "a comment", 9);
    io.SaveToFile(src);
    ASSERT_FALSE(io.Aborting());
  }
  struct TRun {
    const char* out;
    bool strip;
  };
  for (const TRun& r : {TRun{"kept.png", false}, TRun{"stripped.png", true},
                        TRun{"stripped.jpg", true}, TRun{"kept.jpg", false}}) {
    SCOPED_TRACE(r.out);
    const std::string dst = (dir / r.out).string();
    std::vector<std::string> args = {src, "-o", dst};
    if (r.strip) args.push_back("--strip");
    ASSERT_EQ(Run(args), 0) << err.str();
    TLMBitmap back;
    TLumoraIO io(&back);
    ASSERT_TRUE(io.LoadFromFile(dst));
    const TIOParams& p = io.Params();
    // Each comparison works both ways: the block must be gone with --strip and present without it.
    EXPECT_EQ(p.InputICCProfile.IsEmpty(), r.strip);
    EXPECT_EQ(p.EXIF_Raw.empty(), r.strip);
    EXPECT_EQ(p.XMP_Info.empty(), r.strip);
    EXPECT_EQ(p.IPTC_Info.Count() == 0, r.strip);
    if (r.strip) {
      // Checked for stripped outputs alone: no JPEG marker and no PNG text may carry the comment
      // over.
      EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
      EXPECT_TRUE(p.PNG_TextKeys.empty());
    }
  }
}

// Operations that change the size or turn the picture: the EXIF written
// states the new size and the thumbnail shows the new picture; nothing
// changed keeps the camera's block as it was.
TEST_F(BatchFormats, ExifFollowsTheOperations) {
  using namespace metadata_fixture;
  const std::string src = (dir / "camera.jpg").string();
  // The type needs its namespace here, because plain Bytes would find the fixture's own function
  // first.
  const metadata_fixture::Bytes exif = CameraExif(1, kW, kH);
  {
    TLMBitmap pic;
    Paint(pic, kW, kH);
    TLumoraIO io(&pic);
    io.Params() = Loaded(exif);
    io.SaveToFile(src);
    ASSERT_FALSE(io.Aborting());
  }
  // Holds an operation and the size its result must have. "crop:4,4,20,30" gives 20 x 30, so its
  // last two numbers are a width and a height, not a corner; a quarter turn swaps kW and kH.
  struct TOp {
    const char* op;  // nullptr: none
    int w, h;
  };
  for (const char* ext : {"jpg", "png"})
    for (const TOp& op : {TOp{nullptr, kW, kH}, TOp{"resample:32,24", 32, 24},
                          TOp{"crop:4,4,20,30", 20, 30}, TOp{"rotate:90", kH, kW}}) {
      SCOPED_TRACE(std::string(ext) + " " + (op.op ? op.op : "nothing"));
      const std::string dst = (dir / (std::string("out.") + ext)).string();
      std::vector<std::string> args = {src, "-o", dst};
      if (op.op) args.insert(args.end(), {"--op", op.op});
      ASSERT_EQ(Run(args), 0) << err.str();
      TLMBitmap back;
      TLumoraIO io(&back);
      ASSERT_TRUE(io.LoadFromFile(dst));
      const metadata_fixture::Bytes& got = io.Params().EXIF_Raw;
      TLMExifSummary s, old;
      ASSERT_TRUE(LMExifSummarize(got.data(), got.size(), s));
      ASSERT_TRUE(LMExifSummarize(exif.data(), exif.size(), old));
      EXPECT_EQ(s.PixelWidth, op.w);
      EXPECT_EQ(s.PixelHeight, op.h);
      EXPECT_EQ(s.Make, "QuillonCam");
      if (!op.op) {
        // With no operation the block must match byte for byte, thumbnail included, so the checks
        // for a new thumbnail are skipped.
        EXPECT_EQ(got, exif);
        continue;
      }
      ASSERT_FALSE(s.Thumbnail.empty());
      // A thumbnail equal to the camera's would still show the picture as it was before the
      // operation.
      EXPECT_NE(s.Thumbnail, old.Thumbnail);
      TLMBitmap thumb;
      TLumoraIO ti(&thumb);
      TLMMemoryInStream in(s.Thumbnail.data(), int64_t(s.Thumbnail.size()));
      ASSERT_TRUE(ti.LoadFromStream(in));
      // At these sizes the thumbnail is expected to be as large as the picture itself.
      EXPECT_EQ(thumb.Width(), op.w);
      EXPECT_EQ(thumb.Height(), op.h);
    }
}

#ifdef QUILLON_HAVE_WEBP
TEST_F(BatchFormats, QualityAndLosslessReachWebP) {
  const std::string in = WritePpm("in.ppm", 64, 48, false);
  const std::string low = (dir / "low.webp").string(), high = (dir / "high.webp").string(),
                    exact = (dir / "exact.webp").string();
  ASSERT_EQ(Run({in, "-o", low, "--quality", "10"}), 0) << err.str();
  ASSERT_EQ(Run({in, "-o", high, "--quality", "100"}), 0) << err.str();
  ASSERT_EQ(Run({in, "-o", exact, "--lossless"}), 0) << err.str();
  // File size stands in for quality: if the option were ignored, both files would have the same
  // size and this would fail.
  EXPECT_LT(Bytes(low).size(), Bytes(high).size());
  TLMBitmap a, b;
  TLumoraIO ia(&a), ib(&b);
  ASSERT_TRUE(ia.LoadFromFile(in));
  ASSERT_TRUE(ib.LoadFromFile(exact));
  ASSERT_EQ(a.Width(), b.Width());
  // Lossy coding would disturb some samples, so an exact match shows that --lossless reached the
  // encoder.
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 3), 0) << y;
}
#endif

#if QUILLON_HAVE_JXL
TEST_F(BatchFormats, JpegXLTakesQualityAndLossless) {
  const std::string in = WritePpm("in.ppm", 64, 48, false);
  const std::string low = (dir / "low.jxl").string(), high = (dir / "high.jxl").string(),
                    exact = (dir / "exact.jxl").string();
  ASSERT_EQ(Run({in, "-o", low, "--quality", "10"}), 0) << err.str();
  ASSERT_EQ(Run({in, "-o", high, "--quality", "95"}), 0) << err.str();
  ASSERT_EQ(Run({in, "-o", exact, "--lossless"}), 0) << err.str();
  EXPECT_LT(Bytes(low).size(), Bytes(high).size());
  // The output must also be recognised as JPEG XL, not merely carry the name.
  EXPECT_EQ(LMFindFileFormat(exact), ioJXL);
  TLMBitmap a, b;
  TLumoraIO ia(&a), ib(&b);
  ASSERT_TRUE(ia.LoadFromFile(in));
  ASSERT_TRUE(ib.LoadFromFile(exact));
  ASSERT_EQ(a.Width(), b.Width());
  // The row comparison below reads three bytes per pixel, so the format has to be 24-bit before it
  // runs.
  ASSERT_EQ(b.PixelFormat(), lm24RGB);
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 3), 0) << y;
}
#endif

#ifdef QUILLON_HAVE_JPEG2000
TEST_F(BatchFormats, LosslessJpeg2000KeepsEveryPixel) {
  const std::string in = WritePpm("in.ppm", 40, 24, false);
  const std::string dst = (dir / "out.jp2").string();
  // Lossless is asked for explicitly, and the whole picture must then survive the round trip
  // unchanged.
  ASSERT_EQ(Run({in, "-o", dst, "--lossless"}), 0) << err.str();
  TLMBitmap a, b;
  TLumoraIO ia(&a), ib(&b);
  ASSERT_TRUE(ia.LoadFromFile(in));
  ASSERT_TRUE(ib.LoadFromFile(dst));
  ASSERT_EQ(a.Width(), b.Width());
  for (int y = 0; y < a.Height(); ++y)
    ASSERT_EQ(std::memcmp(a.Scanline(y), b.Scanline(y), size_t(a.Width()) * 3), 0) << y;
}
#endif

}  // namespace
