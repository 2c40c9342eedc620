// The banded path against the whole-picture path: the same bytes for every
// row-local operation, the steps with a halo and the chain's settings, on
// pictures of several band counts; what it leaves to the whole picture; failures that write
// nothing.
#include "cli/batch_stream.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/batch_options.h"
#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"

namespace fs = std::filesystem;

namespace {

std::string Bytes(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

class BatchStream : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("quillon-stream-test-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A JPEG of a pattern with detail, written by our writer.
  std::string WriteJpeg(const std::string& name, int w, int h, bool progressive = false,
                        int orientation = 1) {
    TLMBitmap b;
    EXPECT_TRUE(b.Allocate(w, h, lm24RGB));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        b.SetPixels_lm24RGB(
            x, y, TRGB{uint8_t(x * 7 + y), uint8_t((x ^ y) * 3), uint8_t(y * 5 + (x & 31))});
    TLumoraIO io(&b);
    io.Params().JPEG_Quality = 90;
    io.Params().JPEG_Progressive = progressive;
    // EXIF and an XMP packet that state the size: what the writers bring up
    // to the picture written must come out the same both ways.
    io.Params().EXIF_HasEXIFData = true;
    io.Params().EXIF_Orientation = orientation;
    io.Params().XMP_Info =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
        "tiff:ImageWidth=\"" +
        std::to_string(w) + "\" tiff:ImageLength=\"" + std::to_string(h) +
        "\" tiff:Orientation=\"" + std::to_string(orientation) + "\"/></rdf:RDF></x:xmpmeta>";
    const std::string p = (dir / name).string();
    io.SaveToFile(p);
    EXPECT_FALSE(io.Aborting());
    return p;
  }

  TBatchOptions Options(std::vector<std::string> args) {
    TBatchOptions o;
    std::string err;
    // An input and an output, as the parser wants them.
    args.insert(args.end(), {"-o", "y.jpg", "x.jpg"});
    EXPECT_TRUE(ParseBatchOptions(args, o, err)) << err;
    return o;
  }

  // The whole-picture path, step by step as quillon-batch takes it.
  static void Whole(const TBatchOptions& o, const std::string& in, const std::string& out) {
    TLMBitmap bmp;
    TLumoraIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(in));
    auto proc = TLumoraProc::CreateFromBitmap(&bmp);
    proc->SetAutoUndo(false);
    ApplyBatchWork(o, *proc, bmp);
    proc.reset();
    ApplyBatchWriteOptions(o, io.Params());
    io.SaveToFile(out);
    ASSERT_FALSE(io.Aborting());
  }

  fs::path dir;
};

TEST_F(BatchStream, SameBytesAsTheWholePicture) {
  struct TCase {
    std::vector<std::string> args;
  };
  const TCase cases[] = {
      {{}},
      {{"--gamma", "2"}},
      {{"--brightness", "40", "--contrast", "-20", "--saturation", "150", "--red", "12"}},
      {{"--temperature", "4500", "--tint", "-30", "--blue", "-7"}},
      {{"--op", "gamma:1.7,gb", "--op", "bcs:10,20,110"}},
      {{"--op", "levels:10,240,1.3,5,250,r", "--op", "invert"}},
      {{"--op", "curves:0:0;100:140;255:255", "--op", "offsets:3,-4,5"}},
      {{"--quality", "70", "--op", "tint:45"}},
      {{"--strip", "--gamma", "3"}},
  };
  // One band, a band and a row, several bands with a short last one, and
  // more bands than the ring holds.
  const std::pair<int, int> sizes[] = {{37, 100}, {64, 129}, {200, 333}, {96, 1100}};
  for (const auto& [w, h] : sizes) {
    for (const bool progressive : {false, true}) {
      const std::string in = WriteJpeg("in.jpg", w, h, progressive);
      for (const TCase& c : cases) {
        const TBatchOptions o = Options(c.args);
        const std::string banded = (dir / "banded.jpg").string();
        const std::string whole = (dir / "whole.jpg").string();
        std::string what =
            std::to_string(w) + "x" + std::to_string(h) + (progressive ? " progressive" : "") + ":";
        for (const std::string& a : c.args) what += " " + a;
        ASSERT_TRUE(LMBatchCanStream(o, in, banded)) << what;
        std::string error;
        ASSERT_TRUE(LMBatchStream(o, in, banded, error)) << what << ": " << error;
        Whole(o, in, whole);
        EXPECT_EQ(Bytes(banded), Bytes(whole)) << what;
      }
    }
  }
}

TEST_F(BatchStream, LeavesToTheWholePicture) {
  const std::string in = WriteJpeg("in.jpg", 40, 30);
  const std::string out = (dir / "out.jpg").string();
  // Steps that read neighbours or the whole picture, other formats, options
  // that need the picture.
  const std::vector<std::vector<std::string>> whole = {
      // Halos beyond what the ring serves: alone, and together.
      {"--op", "sharpen:20,300"},
      {"--op", "blur:100", "--op", "sharpen:20,60"},
      {"--blur", "5", "--auto-enhance"},
      {"--auto-enhance"},
      {"--white-balance"},
      {"--op", "resample:20,-1"},
      {"--op", "autolevels"},
      {"--op", "rotate:90"},
      {"--gamma", "2", "--histogram"},
      {"--gamma", "2", "--time"},
      {"--gamma", "2", "--info"},
      {"--gamma", "2", "--progress"},
      {"--gamma", "2", "--to-srgb"},
  };
  for (const auto& args : whole)
    EXPECT_FALSE(LMBatchCanStream(Options(args), in, out)) << args[0] << " " << args.back();
  const TBatchOptions gamma = Options({"--gamma", "2"});
  EXPECT_TRUE(LMBatchCanStream(gamma, in, out));
  EXPECT_FALSE(LMBatchCanStream(gamma, in, (dir / "out.png").string()));
  EXPECT_FALSE(LMBatchCanStream(gamma, in, "-"));
  EXPECT_FALSE(LMBatchCanStream(gamma, "-", out));
  // A picture stored turned is turned first; a PNG is not read in rows.
  const std::string turned = WriteJpeg("turned.jpg", 40, 30, false, 6);
  EXPECT_FALSE(LMBatchCanStream(gamma, turned, out));
  EXPECT_TRUE(LMBatchCanStream(Options({"--gamma", "2", "--keep-orientation"}), turned, out));
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(8, 8, lm24RGB));
  TLumoraIO png(&b);
  png.SaveToFile((dir / "in.png").string());
  EXPECT_FALSE(LMBatchCanStream(gamma, (dir / "in.png").string(), out));
}

// Steps that read rows around each row: run on windows of a band and its
// halo, they give the bytes of the whole picture at every band boundary,
// alone and between row-local steps, for any thread count.
TEST_F(BatchStream, HaloStepsSameBytesAsTheWholePicture) {
  struct TCase {
    std::vector<std::string> args;
    std::vector<int> heights;
  };
  // Heights around the band boundaries of each halo (bands of 128 rows for
  // small halos, 16 halos for larger ones, 1024 from a halo of 64), with
  // last bands shorter than the halo.
  const std::vector<int> small = {1, 2, 40, 127, 129, 130, 257, 385, 520};
  const TCase cases[] = {
      {{"--sharpen", "20"}, small},
      {{"--op", "sharpen:-40,9"}, small},
      {{"--op", "sharpen:70,41"}, {30, 319, 321, 330, 650, 975}},
      {{"--blur", "5"}, {20, 335, 336, 337, 350, 680, 1100}},
      {{"--op", "blur:1.5"}, small},
      {{"--op", "blur:100"}, {150, 1023, 1025, 1090, 2100}},
      // Halos of 13 + 2 rows, and of 2 + 9 rows (the chain's order).
      {{"--op", "gamma:1.5", "--op", "blur:3", "--op", "sharpen:30,4", "--op", "invert"},
       {200, 239, 241, 250, 495, 600}},
      {{"--brightness", "30", "--sharpen", "-20", "--blur", "2", "--gamma", "3", "--red", "9"},
       {150, 175, 177, 180, 357, 600}},
  };
  const int widths[] = {37, 9};
  for (const TCase& c : cases) {
    const TBatchOptions o = Options(c.args);
    for (const int h : c.heights) {
      const int w = widths[h % 2];
      const std::string in = WriteJpeg("in.jpg", w, h, h % 3 == 0);
      for (const int threads : {1, 2, 0}) {
        LMSetThreadCount(threads);
        const std::string banded = (dir / "banded.jpg").string();
        const std::string whole = (dir / "whole.jpg").string();
        std::string what = std::to_string(w) + "x" + std::to_string(h) + ", " +
                           std::to_string(threads) + " threads:";
        for (const std::string& a : c.args) what += " " + a;
        ASSERT_TRUE(LMBatchCanStream(o, in, banded)) << what;
        std::string error;
        ASSERT_TRUE(LMBatchStream(o, in, banded, error)) << what << ": " << error;
        Whole(o, in, whole);
        // Not EXPECT_EQ: a mismatch would print both files.
        EXPECT_TRUE(Bytes(banded) == Bytes(whole)) << what;
      }
    }
  }
  LMSetThreadCount(0);
}

// Pixmaps stream too, in and out: colour and grey ones read as 24-bit rows
// (any maximum value up to 255, plain or raw), written as P6.
TEST_F(BatchStream, PixmapsSameBytesAsTheWholePicture) {
  // A pixmap of that kind and maximum value with the pattern's samples.
  const auto pixmap = [&](const std::string& name, int kind, int maxval, int w, int h) {
    std::ostringstream text;
    text << "P" << kind << "\n# made by the test\n" << w << " " << h << "\n" << maxval << "\n";
    const int channels = kind == 3 || kind == 6 ? 3 : 1;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < channels; ++c) {
          const int v = (x * 7 + y * (c + 1) + ((x ^ y) & 15) * c) % (maxval + 1);
          if (kind <= 3)
            text << v << (x + 1 == w && c + 1 == channels ? "\n" : " ");
          else
            text << char(v);
        }
    const std::string p = (dir / name).string();
    std::ofstream(p, std::ios::binary) << text.str();
    return p;
  };
  const std::string inputs[] = {pixmap("raw.ppm", 6, 255, 41, 300),
                                pixmap("scaled.ppm", 6, 100, 40, 150),
                                pixmap("plain.ppm", 3, 255, 13, 140),
                                pixmap("grey.pgm", 5, 255, 30, 260), WriteJpeg("in.jpg", 35, 270)};
  const std::vector<std::string> argsList[] = {
      {}, {"--gamma", "2"}, {"--op", "blur:4", "--op", "invert"}, {"--sharpen", "30"}};
  for (const std::string& in : inputs) {
    for (const char* ext : {".ppm", ".jpg"}) {
      for (const auto& args : argsList) {
        const TBatchOptions o = Options(args);
        const std::string banded = (dir / ("banded" + std::string(ext))).string();
        const std::string whole = (dir / ("whole" + std::string(ext))).string();
        std::string what = fs::path(in).filename().string() + " to " + ext + ":";
        for (const std::string& a : args) what += " " + a;
        ASSERT_TRUE(LMBatchCanStream(o, in, banded)) << what;
        std::string error;
        ASSERT_TRUE(LMBatchStream(o, in, banded, error)) << what << ": " << error;
        Whole(o, in, whole);
        EXPECT_TRUE(Bytes(banded) == Bytes(whole)) << what;
      }
    }
  }
  // Grey and bilevel outputs, and 16-bit pixmaps, go the whole way.
  const TBatchOptions gamma = Options({"--gamma", "2"});
  EXPECT_FALSE(LMBatchCanStream(gamma, inputs[0], (dir / "out.pgm").string()));
  EXPECT_FALSE(LMBatchCanStream(gamma, inputs[0], (dir / "out.PBM").string()));
  EXPECT_FALSE(
      LMBatchCanStream(gamma, pixmap("deep.ppm", 6, 1000, 4, 4), (dir / "o.ppm").string()));
  // A cut pixmap writes nothing.
  const std::string bytes = Bytes(inputs[0]);
  const fs::path cut = dir / "cut.ppm", out = dir / "out.ppm";
  std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size() / 2));
  ASSERT_TRUE(LMBatchCanStream(gamma, cut.string(), out.string()));
  std::string error;
  EXPECT_FALSE(LMBatchStream(gamma, cut.string(), out.string(), error));
  EXPECT_EQ(error, cut.string() + ": cannot read: the file is truncated or damaged");
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(BatchStream, DamagedInputWritesNothing) {
  const std::string good = WriteJpeg("good.jpg", 120, 700);
  const std::string bytes = Bytes(good);
  const TBatchOptions o = Options({"--gamma", "2"});
  const fs::path out = dir / "out.jpg";
  // Cut in the middle of the scan: the header reads, the rows do not all come.
  for (const size_t keep : {bytes.size() / 3, bytes.size() - 10}) {
    const fs::path cut = dir / "cut.jpg";
    std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(keep));
    ASSERT_TRUE(LMBatchCanStream(o, cut.string(), out.string()));
    std::string error;
    EXPECT_FALSE(LMBatchStream(o, cut.string(), out.string(), error));
    EXPECT_EQ(error, cut.string() + ": cannot read: the file is truncated or damaged");
    EXPECT_FALSE(fs::exists(out));
    // No temporary file is left beside it either.
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
  }
}

TEST_F(BatchStream, UnwritableOutputSaysSo) {
  const std::string in = WriteJpeg("in.jpg", 60, 300);
  const TBatchOptions o = Options({"--gamma", "2"});
  const std::string out = (dir / "no-such-folder" / "out.jpg").string();
  std::string error;
  // As the whole-picture path says it: the file cannot be created.
  EXPECT_FALSE(LMBatchStream(o, in, out, error));
  EXPECT_EQ(error.rfind(in + ": cannot write: Cannot create file", 0), 0u) << error;
}

}  // namespace
