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
#include "imaging/io/lmcolormanage.h"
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

  // A pattern with detail (all grey: every pixel's channels equal).
  static void Pattern(TLMBitmap& b, int w, int h, bool grey = false) {
    EXPECT_TRUE(b.Allocate(w, h, lm24RGB));
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const TRGB c{uint8_t(x * 7 + y), uint8_t((x ^ y) * 3), uint8_t(y * 5 + (x & 31))};
        b.SetPixels_lm24RGB(x, y, grey ? TRGB{c.r, c.r, c.r} : c);
      }
  }
  // EXIF, an XMP packet that states the size and an ICC profile: what the
  // writers bring up to the picture written must come out the same both ways.
  static void Metadata(TIOParams& p, int w, int h, int orientation) {
    p.EXIF_HasEXIFData = true;
    p.EXIF_Orientation = orientation;
    p.XMP_Info =
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description "
        "tiff:ImageWidth=\"" +
        std::to_string(w) + "\" tiff:ImageLength=\"" + std::to_string(h) +
        "\" tiff:Orientation=\"" + std::to_string(orientation) + "\"/></rdf:RDF></x:xmpmeta>";
  }
  // A JPEG of the pattern, written by our writer.
  std::string WriteJpeg(const std::string& name, int w, int h, bool progressive = false,
                        int orientation = 1) {
    TLMBitmap b;
    Pattern(b, w, h);
    TLumoraIO io(&b);
    io.Params().JPEG_Quality = 90;
    io.Params().JPEG_Progressive = progressive;
    Metadata(io.Params(), w, h, orientation);
    const std::string p = (dir / name).string();
    io.SaveToFile(p);
    EXPECT_FALSE(io.Aborting());
    return p;
  }
  // The pattern at 16 bits (samples that are no 8-bit levels).
  static void Deep(const TLMBitmap& b, TLMBitmap& deep) {
    EXPECT_TRUE(deep.Allocate(b.Width(), b.Height(), lm48RGB));
    for (int y = 0; y < b.Height(); ++y)
      for (int x = 0; x < b.Width() * 3; ++x)
        reinterpret_cast<uint16_t*>(deep.Scanline(y))[x] =
            uint16_t(b.Scanline(y)[x] * 257 + (x * 13 + y * 7) % 200);
  }
  // A TIFF of the pattern (strips) in that compression, grey or 16-bit.
  std::string WriteTiff(const std::string& name, int w, int h, TIOTIFFCompression compression,
                        bool grey = false, bool sixteen = false) {
    TLMBitmap b, deep;
    Pattern(b, w, h, grey);
    if (sixteen) Deep(b, deep);
    TLumoraIO io(sixteen ? &deep : &b);
    io.Params().TIFF_Compression = compression;
    Metadata(io.Params(), w, h, 1);
    io.Params().InputICCProfile.LoadFromBuffer(LMSRGBProfileBytes().data(),
                                               int64_t(LMSRGBProfileBytes().size()));
    const std::string path = (dir / name).string();
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    return path;
  }
  // A PCX (or DCX, by the name) of the pattern: RGB planes, or palette
  // indices.
  std::string WritePcx(const std::string& name, int w, int h, bool palette = false) {
    TLMBitmap b;
    Pattern(b, w, h);
    if (palette) {
      EXPECT_TRUE(b.Allocate(w, h, lm8p));
      for (int i = 0; i < 256; ++i)
        b.SetPalette(i, TRGB{uint8_t(i), uint8_t(255 - i), uint8_t(i * 5)});
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) b.Scanline(y)[x] = uint8_t(x * 3 + y);
    }
    TLumoraIO io(&b);
    io.Params().PCX_Compression = ioPCX_RLE;
    const std::string path = (dir / name).string();
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    return path;
  }
  // PNGs of the pattern in the layouts the banded path meets.
  enum TPng { kRGB, kGrey, kPalette, kInterlaced, kAlpha, kPaletteAlpha, kRGB16 };
  std::string WritePng(const std::string& name, int w, int h, TPng kind) {
    TLMBitmap b;
    Pattern(b, w, h, kind == kGrey);
    if (kind == kAlpha || kind == kPaletteAlpha) {
      TLMBitmap* a = b.AlphaChannel();
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) a->Scanline(y)[x] = uint8_t((x + y) % 3 == 0 ? 0 : 255);
      a->SetFull(false);
    }
    TLMBitmap deep;
    if (kind == kRGB16) Deep(b, deep);
    TLumoraIO io(kind == kRGB16 ? &deep : &b);
    TIOParams& p = io.Params();
    p.SamplesPerPixel = kind == kGrey || kind == kPalette || kind == kPaletteAlpha ? 1 : 3;
    p.BitsPerSample = 8;
    p.PNG_Interlaced = kind == kInterlaced;
    Metadata(p, w, h, 1);
    p.InputICCProfile.LoadFromBuffer(LMSRGBProfileBytes().data(),
                                     int64_t(LMSRGBProfileBytes().size()));
    const std::string path = (dir / name).string();
    io.SaveToFile(path);
    EXPECT_FALSE(io.Aborting());
    return path;
  }

  TBatchOptions Options(std::vector<std::string> args) {
    TBatchOptions o;
    std::string err;
    // An input and an output, as the parser wants them.
    args.insert(args.end(), {"-o", "y.jpg", "x.jpg"});
    EXPECT_TRUE(ParseBatchOptions(args, o, err)) << err;
    return o;
  }

  // The whole-picture path, step by step as quillon-batch takes it; the
  // picture's format after the work into `worked`.
  static void Whole(const TBatchOptions& o, const std::string& in, const std::string& out,
                    TLMPixelFormat* worked = nullptr) {
    TLMBitmap bmp;
    TLumoraIO io(&bmp);
    ASSERT_TRUE(io.LoadFromFile(in));
    auto proc = TLumoraProc::CreateFromBitmap(&bmp);
    proc->SetAutoUndo(false);
    ApplyBatchWork(o, *proc, bmp);
    proc.reset();
    if (worked) *worked = bmp.PixelFormat();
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
  EXPECT_FALSE(LMBatchCanStream(gamma, in, (dir / "out.bmp").string()));
  EXPECT_FALSE(LMBatchCanStream(gamma, in, "-"));
  EXPECT_FALSE(LMBatchCanStream(gamma, "-", out));
  // A picture stored turned is turned first; a BMP is not read in rows.
  const std::string turned = WriteJpeg("turned.jpg", 40, 30, false, 6);
  EXPECT_FALSE(LMBatchCanStream(gamma, turned, out));
  EXPECT_TRUE(LMBatchCanStream(Options({"--gamma", "2", "--keep-orientation"}), turned, out));
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(8, 8, lm24RGB));
  TLumoraIO bmp(&b);
  bmp.SaveToFile((dir / "in.bmp").string());
  EXPECT_FALSE(LMBatchCanStream(gamma, (dir / "in.bmp").string(), out));
}

// PNGs and TIFFs whose rows do not come in order or whose output needs the
// whole picture go the whole way: known from the header, or found by the
// codec (nothing written, no error: the caller then takes the whole
// picture).
TEST_F(BatchStream, FilesThatNeedTheWholePicture) {
  const TBatchOptions gamma = Options({"--gamma", "2"});
  const std::string jpg = (dir / "out.jpg").string(), png = (dir / "out.png").string();
  // Known from the header: interlaced, with alpha (in); grey or palette
  // layouts read (out, quantized over the whole picture).
  EXPECT_FALSE(LMBatchCanStream(gamma, WritePng("i.png", 30, 20, kInterlaced), jpg));
  EXPECT_FALSE(LMBatchCanStream(gamma, WritePng("a.png", 30, 20, kAlpha), jpg));
  // 16 bits go only to writers that keep them.
  const std::string deep = WritePng("d.png", 30, 20, kRGB16);
  EXPECT_FALSE(LMBatchCanStream(gamma, deep, jpg));
  EXPECT_TRUE(LMBatchCanStream(gamma, deep, png));
  EXPECT_TRUE(LMBatchCanStream(gamma, deep, (dir / "out.tif").string()));
  EXPECT_FALSE(LMBatchCanStream(gamma, WritePng("g.png", 30, 20, kGrey), png));
  EXPECT_FALSE(LMBatchCanStream(gamma, WritePng("p.png", 30, 20, kPalette), png));
  // A grey TIFF is read as grey, not in 24-bit rows; a JPEG-compressed one
  // (YCbCr) through the library's whole-picture interface.
  EXPECT_FALSE(LMBatchCanStream(gamma, WriteTiff("g.tif", 30, 20, ioTIFF_LZW, true), jpg));
  EXPECT_FALSE(LMBatchCanStream(gamma, WriteTiff("j.tif", 30, 20, ioTIFF_JPEG), jpg));
  // Found by the codec: a palette with a transparent entry (the reader), a
  // colour picture whose pixels are all grey (the writer, after the rows).
  struct TCase {
    std::string input, output;
    std::vector<std::string> args;
  };
  TLMBitmap b;
  Pattern(b, 40, 300, true);
  TLumoraIO io(&b);
  const std::string greyPpm = (dir / "grey.ppm").string();
  io.SaveToFile(greyPpm);
  const TCase cases[] = {
      {WritePng("pa.png", 30, 200, kPaletteAlpha), jpg, {"--gamma", "2"}},
      {greyPpm, png, {"--gamma", "2"}},
      {greyPpm, (dir / "out.tif").string(), {"--gamma", "2"}},
  };
  for (const TCase& c : cases) {
    const TBatchOptions o = Options(c.args);
    ASSERT_TRUE(LMBatchCanStream(o, c.input, c.output)) << c.input;
    std::string error = "x";
    EXPECT_FALSE(LMBatchStream(o, c.input, c.output, error)) << c.input;
    EXPECT_EQ(error, "") << c.input;
    EXPECT_FALSE(fs::exists(c.output)) << c.input;
    for (const auto& e : fs::directory_iterator(dir))
      EXPECT_NE(e.path().extension(), ".tmp") << e.path();
    // quillon-batch then writes what the whole picture gives.
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"-o", c.output, c.input});
    TBatchOptions run;
    std::string err;
    ASSERT_TRUE(ParseBatchOptions(args, run, err)) << err;
    std::ostringstream out, errors;
    EXPECT_EQ(RunBatch(run, out, errors), 0) << errors.str();
    const std::string whole = (dir / ("whole" + fs::path(c.output).extension().string())).string();
    Whole(o, c.input, whole);
    EXPECT_TRUE(Bytes(c.output) == Bytes(whole)) << c.input;
    fs::remove(c.output);
  }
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

// Pixmaps, PNGs, TIFFs and PCXs stream too, in and out, with JPEGs: pixmaps
// colour and grey read as 24-bit rows (any maximum value up to 255, plain or
// raw), written as P6; PNGs of colour, grey and palette layouts read,
// written in colour; TIFF strips of RGB, uncompressed, LZW or PackBits;
// PCX and DCX of RGB planes or palette indices; every input to every output.
TEST_F(BatchStream, FormatPairsSameBytesAsTheWholePicture) {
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
                                pixmap("grey.pgm", 5, 255, 30, 260),
                                WriteJpeg("in.jpg", 35, 270),
                                WritePng("rgb.png", 33, 290, kRGB),
                                WritePng("grey.png", 31, 129, kGrey),
                                WritePng("palette.png", 30, 257, kPalette),
                                WritePng("one.png", 17, 1, kRGB),
                                WritePng("two.png", 5, 2, kRGB),
                                WriteTiff("plain.tif", 34, 280, ioTIFF_UNCOMPRESSED),
                                WriteTiff("lzw.tif", 29, 300, ioTIFF_LZW),
                                WriteTiff("packbits.tif", 40, 130, ioTIFF_PACKBITS),
                                WriteTiff("two.tif", 3, 2, ioTIFF_LZW),
                                WriteTiff("deep.tif", 31, 260, ioTIFF_LZW, false, true),
                                WritePng("deep.png", 30, 131, kRGB16),
                                WritePcx("rgb.pcx", 37, 300),
                                WritePcx("palette.pcx", 20, 129, true),
                                WritePcx("page.dcx", 25, 140)};
  const std::vector<std::string> argsList[] = {{},
                                               {"--gamma", "2"},
                                               {"--op", "blur:4", "--op", "invert"},
                                               {"--sharpen", "30"},
                                               {"--strip", "--op", "tint:45"}};
  for (const std::string& in : inputs) {
    for (const char* ext : {".ppm", ".jpg", ".png", ".tif", ".pcx", ".dcx"}) {
      for (const auto& args : argsList) {
        LMSetThreadCount(int(args.size() % 3));
        const TBatchOptions o = Options(args);
        const std::string banded = (dir / ("banded" + std::string(ext))).string();
        // Grey and palette layouts are written quantized, grey TIFFs grey:
        // the whole way.
        const std::string name = fs::path(in).filename().string();
        const bool grey = name == "grey.pgm" || name == "grey.png";
        if ((std::string(ext) == ".png" &&
             (grey || name == "palette.png" || name == "palette.pcx")) ||
            (std::string(ext) == ".tif" && grey)) {
          EXPECT_FALSE(LMBatchCanStream(o, in, banded)) << name << " to " << ext;
          continue;
        }
        // 16-bit rows go to the writers that keep 16 bits, when every step
        // keeps them (the whole path's picture is still 16-bit).
        if (name.rfind("deep.", 0) == 0) {
          TLMPixelFormat worked = lmNull;
          Whole(o, in, (dir / ("whole" + std::string(ext))).string(), &worked);
          const bool deepOut = std::string(ext) == ".png" || std::string(ext) == ".tif";
          if (worked != lm48RGB || !deepOut) {
            EXPECT_FALSE(LMBatchCanStream(o, in, banded)) << name << " to " << ext;
            continue;
          }
        }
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
  LMSetThreadCount(0);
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
  const TBatchOptions o = Options({"--gamma", "2"});
  // What quillon-batch says on the whole-picture path.
  const auto wholeSays = [&](const fs::path& in, const fs::path& out) {
    std::vector<std::string> args = {"--gamma", "2", "-o", out.string(), in.string()};
    TBatchOptions run;
    std::string err;
    EXPECT_TRUE(ParseBatchOptions(args, run, err)) << err;
    std::ostringstream text, errors;
    EXPECT_NE(RunBatch(run, text, errors), 0);
    return errors.str();
  };
  struct TCase {
    std::string good, ext;
  };
  const TCase cases[] = {{WriteJpeg("good.jpg", 120, 700), ".jpg"},
                         {WritePng("good.png", 120, 700, kRGB), ".png"},
                         {WritePcx("good.pcx", 120, 700), ".pcx"}};
  // A TIFF keeps its directory at the end: its strips are damaged instead
  // (garbage in the middle of the LZW codes).
  {
    const std::string tiff = WriteTiff("good.tif", 120, 700, ioTIFF_LZW);
    std::string bytes = Bytes(tiff);
    for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 4000; ++i) bytes[i] = char(i * 37);
    const fs::path bad = dir / "bad.tif", out = dir / "out.png";
    std::ofstream(bad, std::ios::binary) << bytes;
    ASSERT_TRUE(LMBatchCanStream(o, bad.string(), out.string()));
    std::string error;
    EXPECT_FALSE(LMBatchStream(o, bad.string(), out.string(), error));
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(wholeSays(bad, dir / "out.bmp"), error + "\n");
    EXPECT_FALSE(fs::exists(dir / "out.bmp"));
  }
  for (const TCase& c : cases) {
    const std::string bytes = Bytes(c.good);
    for (const char* outExt : {".jpg", ".png", ".tif"}) {
      const fs::path out = dir / ("out" + std::string(outExt));
      // Cut in the middle of the rows: the header reads, the rows do not all
      // come; or cut at the very end (a PNG then lacks only its end chunk,
      // which the whole path lets pass too: the same bytes come out).
      for (const size_t keep : {bytes.size() / 3, bytes.size() - 10}) {
        const fs::path cut = dir / ("cut" + c.ext);
        std::ofstream(cut, std::ios::binary).write(bytes.data(), std::streamsize(keep));
        const std::string what = cut.string() + " to " + outExt + ", " + std::to_string(keep);
        ASSERT_TRUE(LMBatchCanStream(o, cut.string(), out.string())) << what;
        std::string error;
        const bool streamed = LMBatchStream(o, cut.string(), out.string(), error);
        if (c.ext == ".png" && keep == bytes.size() - 10) {
          ASSERT_TRUE(streamed) << what << ": " << error;
          const fs::path whole = dir / ("whole" + std::string(outExt));
          Whole(o, cut.string(), whole.string());
          EXPECT_TRUE(Bytes(whole) == Bytes(out)) << what;
          fs::remove(out);
          continue;
        }
        EXPECT_FALSE(streamed) << what;
        if (c.ext == ".jpg") {
          EXPECT_EQ(error, cut.string() + ": cannot read: the file is truncated or damaged");
        }
        EXPECT_FALSE(fs::exists(out)) << what;
        // No temporary file is left beside it either.
        for (const auto& e : fs::directory_iterator(dir))
          EXPECT_EQ(e.path().extension() == ".tmp", false) << e.path();
        // The banded path's message is the whole path's: run the whole path
        // by forcing it (a name the banded path does not write) and compare.
        const fs::path bmp = dir / "out.bmp";
        EXPECT_EQ(wholeSays(cut, bmp), error + "\n") << what;
        EXPECT_FALSE(fs::exists(bmp));
      }
    }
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
