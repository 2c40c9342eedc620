// Format registry, extension lookups and the TLumoraIO load/save dispatch:
// choosing the format by name and by content, the page suffix, saving by
// extension or by the last loaded format, read-only formats, and saves that
// never destroy the file they replace.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmstream.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/lumoraio.h"

namespace fs = std::filesystem;

namespace {

// --- registry ----------------------------------------------------------------

TEST(Registry, RowsInRegistrationOrder) {
  // The order of the rows is checked as well as their fields, and it is not the order of the
  // codes: 21 stands between 5 and 6, and 28 between 8 and 9. Moving a registration fails this
  // test even when its data is unchanged.
  struct {
    TIOFileType type;
    const char* name;
    const char* ext;
  } want[] = {
      {1, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N"},
      {2, "GIF Image", "GIF"},
      {3, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF"},
      {4, "PaintBrush", "PCX"},
      {5, "Windows Bitmap", "BMP;DIB;RLE"},
      {21, "Raw Bitmap", ""},
      {6, "Windows Icon", "ICO"},
      {7, "Windows Cursor", "CUR"},
      {8, "Portable Network Graphics", "PNG"},
      {28, "DICOM Medical Image", "DICOM;DCM;DIC;V2"},
      {9, "Windows Metafile", "WMF"},
      {10, "Enhanced Metafile", "EMF"},
      {11, "Targa Image", "TARGA;TGA;VDA;ICB;VST"},
      {12, "Portable Pixmap", "PXM;PBM;PGM;PPM"},
      {16, "Wireless Bitmap", "WBMP"},
      {13, "JPEG2000", "JP2"},
      {14, "JPEG2000 Code Stream", "J2K;JPC;J2C"},
      {17, "PostScript", "PS;EPS"},
      {18, "Adobe PDF", "PDF;PDFA;EPDF"},
      {19, "Multipage PCX", "DCX"},
      {20, "Camera Raw Image",
       "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;"
       "CS1;DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW;ARI;CAP;DRF;EIP;R3D;RWZ"},
      {24, "Photoshop PSD", "PSD;PSB"},
      {25, "Vector Objects File", "LMV"},
      {27, "Vector Advanced File", "ALL"},
      {26, "Lumora Layers", "LMN;LUMORA;LYR"},
      {31, "Scalable Vector Graphics", "SVG"},
      {29, "Microsoft HD Photo", "HDP;WDP;JXR"},
      {32, "DirectDraw Surface", "DDS"},
      {33, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS"},
      {34, "WebP", "WEBP"},
      {35, "JPEG XL", "JXL"},
      {99, "Other Windows Images", ""},
  };
  const auto& rows = LMFileFormats();
  // This has to be a fatal check, because the loop below runs over the registry's size and would
  // index past the end of the expected table if the registry had more rows.
  ASSERT_EQ(rows.size(), std::size(want));
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].FileType, want[i].type) << i;
    EXPECT_EQ(rows[i].FullName, want[i].name) << i;
    EXPECT_EQ(rows[i].Extensions, want[i].ext) << i;
  }
  EXPECT_TRUE(LMIsReadable(ioBMP));
  EXPECT_TRUE(LMIsWritable(ioBMP));
  EXPECT_TRUE(LMIsReadable(ioPXM));
  EXPECT_TRUE(LMIsWritable(ioPXM));
  // Formats may work in one direction only. A known row without a writer, or without a reader,
  // answers false, and a code with no row gives a null info pointer, so callers must test the
  // pointer before using it.
  EXPECT_FALSE(LMIsWritable(ioCUR));
  EXPECT_FALSE(LMIsWritable(ioWMF));
  EXPECT_FALSE(LMIsWritable(ioRAW));
  EXPECT_FALSE(LMIsReadable(ioPS));
  EXPECT_EQ(LMFileFormatInfo(12345), nullptr);
}

TEST(Registry, ExtensionLookupForLoading) {
  struct {
    const char* ext;
    // The lookup ignores case and accepts a leading dot. Codes 22 and 23 come back for video
    // extensions although the table of registered rows has neither, so a nonzero code does not
    // prove that a row exists. Unknown and empty extensions give 0.
    TIOFileType type;
  } cases[] = {{"tif", 1},  {".TIFF", 1}, {"g3n", 1},  {"JPG", 3}, {"jfif", 3}, {"rle", 5},
               {"dib", 5},  {"pgm", 12},  {"PPM", 12}, {"cur", 7}, {"cr2", 20}, {"srw", 20},
               {"mp4", 23}, {"mkv", 23},  {"wmv", 22}, {"xyz", 0}, {"", 0},     {"lumora", 26}};
  for (const auto& c : cases) EXPECT_EQ(LMExtensionToFileType(c.ext), c.type) << c.ext;
  EXPECT_EQ(LMFileTypeFromName("/a/b.c/movie.AVI"), ioAVI);
  // The dot here belongs to the folder, not to the file, so the path has no extension. Searching
  // the whole path for the last dot would wrongly find BMP.
  EXPECT_EQ(LMFileTypeFromName("/a/b.bmp/file"), 0);
  EXPECT_EQ(LMExtractFileExt("/x.y/z"), "");
  EXPECT_EQ(LMExtractFileExt("pic.tar.gz"), "gz");
}

TEST(Registry, ExtensionLookupForSaving) {
  struct {
    const char* name;
    // Knowing a name is separate from being able to write it: CUR and WMF get their codes here
    // although they have no writer. The save then fails on the missing writer instead of treating
    // the extension as unknown and using the last format.
    TIOFileType type;
  } cases[] = {{"a.jpeg", 3},  {"a.JPE", 3},   {"a.jp2", 13}, {"a.j2c", 14},  {"a.pcx", 4},
               {"a.dcx", 19},  {"a.gif", 2},   {"a.fax", 1},  {"a.png", 8},   {"a.rle", 5},
               {"a.vst", 11},  {"a.pbm", 12},  {"a.ico", 6},  {"a.wbmp", 16}, {"a.eps", 17},
               {"a.pdf", 18},  {"a.psb", 24},  {"a.jxr", 29}, {"a.dds", 32},  {"a.avif", 33},
               {"a.7z", 8292}, {"a.webp", 34}, {"a.dcm", 28}, {"a.all", 27},  {"a.lyr", 26},
               {"a.cur", 7},   {"a.emf", 10},  {"a.wmf", 9},  {"a.lmv", 25},  {"a.svg", 31},
               {"a.nef", 20},  {"a.xyz", 0},   {"a.", 0},     {"a", 0}};
  for (const auto& c : cases) EXPECT_EQ(LMSaveTypeFromName(c.name), c.type) << c.name;
}

// The one engine choice left: lmenNone takes a codec out as if it were not
// built (readers and writers fail, detection and names stop knowing it).
TEST(Registry, EngineNoneTakesACodecOut) {
  // The settings are global and shared by all tests in the process, so they are copied first and
  // put back whole after each change.
  const TLMIOSettings saved = LMIOSettings();
  TLMBitmap pic(4, 3, lm24RGB, 0);
  struct {
    TIOFileType type;
    // A pointer to member lets the same loop body switch off a different settings field for each
    // codec.
    TLMImagingEngine TLMIOSettings::*engine;
  } cases[] = {{ioPNG, &TLMIOSettings::PNGEngine}, {ioJPEG, &TLMIOSettings::JPEGEngine}};
  for (const auto& c : cases) {
    const TLMFileFormatInfo* info = LMFileFormatInfo(c.type);
    // The info pointer is taken while the codec is on, and its functions are called directly
    // afterwards. The refusal therefore has to come from the reader and writer themselves, not
    // from a lookup.
    if (info->ReadFunction == nullptr || info->WriteFunction == nullptr) continue;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TIOParams p;
    TLMMemoryStream file;
    // The only fatal check in the loop stands before the setting is changed, so leaving early
    // cannot keep the codec off for later tests.
    ASSERT_TRUE(info->WriteFunction(file, pic, p, progress)) << c.type;
    LMIOSettings().*c.engine = lmenNone;
    TLMMemoryStream none;
    EXPECT_FALSE(info->WriteFunction(none, pic, p, progress)) << c.type;
    TLMMemoryInStream in(file.Data().data(), int64_t(file.Data().size()));
    TLMBitmap back;
    TIOParams rp;
    // The progress record points at this flag. It is cleared so that the read is judged by the
    // engine setting and not by an abort left over from the refused write.
    aborting = false;
    EXPECT_FALSE(info->ReadFunction(in, back, rp, progress)) << c.type;
    LMIOSettings() = saved;
  }
  // The length 16 is given because the literal holds zero bytes; without it the string would end
  // after five bytes, at the first zero of the size field.
  const std::string webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16) + std::string(16, 'x');
  TLMMemoryInStream head(webp.data(), int64_t(webp.size()));
  LMIOSettings().WebPEngine = lmenNone;
  // The same stream is probed again at the end of the test with no seek in between, so detection
  // must not leave it in a state where the header can no longer be found.
  EXPECT_NE(LMFindStreamFormat(head), ioWEBP);
  LMIOSettings().PDFEngine = lmenNone;
  EXPECT_EQ(LMSaveTypeFromName("a.pdf"), ioUnknown);
  LMIOSettings() = saved;
  EXPECT_EQ(LMSaveTypeFromName("a.pdf"), ioPDF);
  if (LMIsReadable(ioWEBP)) {
    EXPECT_EQ(LMFindStreamFormat(head), ioWEBP);
  }
}

TEST(Registry, PageSuffix) {
  struct {
    const char* in;
    const char* name;
    int32_t page;
  } cases[] = {{"name.tif::2", "name.tif", 2},
               {"name.tif::x", "name.tif", 0},
               {"name.tif::", "name.tif", 0},
               {"name.tif", "name.tif", -1},
               {"a::b::12", "a::b", 12}};
  for (const auto& c : cases) {
    std::string s = c.in;
    // The function shortens its argument in place and returns the page. No suffix gives -1, while
    // a suffix without a number is still cut and gives 0. Only the last separator counts:
    // "a::b::12" becomes "a::b" with page 12.
    EXPECT_EQ(LMCutPageSuffix(s), c.page) << c.in;
    EXPECT_EQ(s, c.name) << c.in;
  }
}

// --- load and save dispatch -------------------------------------------------

std::vector<uint8_t> ReadAll(const fs::path& p) {
  // A file that cannot be opened yields an empty vector and no error.
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}
void WriteAll(const fs::path& p, const std::string& bytes) {
  // Binary mode keeps the bytes as given, and the stream closes on return, so the content is in
  // the file before the caller loads it.
  std::ofstream f(p, std::ios::binary);
  f << bytes;
}

// Gives each test its own folder, named by process and test so that parallel runs do not meet,
// holding one small BMP. The handlers on io_ add to progress_ and finished_ over the whole test,
// so a test that makes several calls resets them before it counts.
class DispatchTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ =
        fs::temp_directory_path() / ("quillon-io-" + std::to_string(::getpid()) + "-" +
                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process number may have left, since the tests count
    // stray files.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The handlers are set on io_ only. The picture below is saved through a separate object, so
    // the counters are still zero when the test body starts.
    io_.OnProgress = [this](TLumoraIO*, int32_t per) { progress_.push_back(per); };
    io_.OnFinishWork = [this](TLumoraIO*) { ++finished_; };
    // A 3 x 2 picture saved as a BMP, the fixture of most cases.
    TLMBitmap pic(3, 2, lm24RGB, 0);
    // The last column of the last row gets three different channel values, so swapped axes,
    // flipped rows or swapped channels would show after a load.
    pic.SetPixels(2, 1, TRGB{10, 20, 30});
    TLumoraIO w(&pic);
    w.SaveToFile((dir_ / "pic.bmp").string());
    // A fatal failure in SetUp makes googletest skip the test body, so no test runs without its
    // picture.
    ASSERT_FALSE(w.Aborting());
    bmpBytes_ = ReadAll(dir_ / "pic.bmp");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  void PutBmp(const char* name) const {
    WriteAll(dir_ / name, std::string(bmpBytes_.begin(), bmpBytes_.end()));
  }
  // Files of the folder other than the named ones (left-over temporaries).
  std::vector<std::string> Others(std::vector<std::string> known) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string n = e.path().filename().string();
      // Known names need not exist; only entries outside the list are returned. An empty result
      // therefore shows that no temporary file is left, whatever its name would be.
      if (std::find(known.begin(), known.end(), n) == known.end()) out.push_back(n);
    }
    return out;
  }

  fs::path dir_;
  TLMBitmap bmp_;
  // Holds the address of bmp_, which is declared earlier and so is destroyed later.
  TLumoraIO io_{&bmp_};
  std::vector<int32_t> progress_;
  int finished_ = 0;
  std::vector<uint8_t> bmpBytes_;
};

TEST_F(DispatchTest, LoadsByContentUnderAnyName) {
  // Two names have no known extension and two name another format. The content has to win in both
  // cases, even for PGM, which has a working reader of its own.
  for (const char* name : {"picture.dat", "noextension", "picture.pgm", "picture.psd"}) {
    PutBmp(name);
    finished_ = 0;
    // The old picture is cleared so that it cannot satisfy the checks if a load does nothing.
    bmp_.Clear();
    ASSERT_TRUE(io_.LoadFromFile(Path(name))) << name;
    EXPECT_FALSE(io_.Aborting());
    EXPECT_EQ(io_.Params().FileType, ioBMP) << name;
    EXPECT_EQ(io_.Params().Filename, Path(name));
    EXPECT_EQ(io_.Params().Width, 3);
    EXPECT_EQ(io_.Params().Height, 2);
    EXPECT_EQ(bmp_.Width(), 3);
    EXPECT_EQ(bmp_.Pixels(2, 1), (TRGB{10, 20, 30}));
    EXPECT_FALSE(bmp_.Modified());
    // A detected load must finish at least once; the exact count of one is asked only of the typed
    // load.
    EXPECT_GE(finished_, 1) << name;
  }
}

TEST_F(DispatchTest, UnknownContentFailsQuietly) {
  WriteAll(dir_ / "notes.txt", "just some words, nothing else\n");
  EXPECT_FALSE(io_.LoadFromFile(Path("notes.txt")));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_EQ(finished_, 1);
  ASSERT_FALSE(progress_.empty());
  EXPECT_EQ(progress_.back(), 100);
  // Without the content check the name alone decides: nothing.
  finished_ = 0;
  PutBmp("pic.dat");
  // The second argument picks the overload with the content check switch. The same bytes are
  // loaded right after this by detection, so only the switch makes this call fail.
  EXPECT_FALSE(io_.LoadFromFile(Path("pic.dat"), false));
  EXPECT_EQ(finished_, 1);
  // The typed load with code 0 detects.
  EXPECT_TRUE(io_.LoadFromFile(Path("pic.dat"), ioUnknown));
  // A missing file with an unknown name: no format, no exception.
  EXPECT_FALSE(io_.LoadFromFile(Path("missing.xyz")));
  // A missing file with a known name: the file system's error.
  EXPECT_THROW(io_.LoadFromFile(Path("missing.bmp")), ELMException);
  // A format that is not built (PSD never; the library codecs when their
  // library was left out) behaves like an unknown one: by name, by content
  // and when asked for by code.
  struct {
    const char* name;
    // Heads with zero bytes need an explicit length; the JP2 one starts with a zero and would
    // otherwise be empty. The HEIC head uses the octal \030 because a hex escape would also
    // swallow the "f" of "ftyp".
    std::string head;
    TIOFileType type;
  } absent[] = {
      {"x.psd", "8BPS not really", ioPSD},
      {"x.tif", std::string("II*\0\x08\0\0\0", 8) + "not really", ioTIFF},
      {"x.jp2", std::string("\0\0\0\x0cjP  \r\n\x87\n", 12) + "not really", ioJP2},
      {"x.webp", "RIFF\x10\0\0\0WEBPVP8 not really", ioWEBP},
      {"x.heic", std::string("\0\0\0\030ftypheic\0\0\0\0", 16) + "not really", ioHEIF},
  };
  for (const auto& c : absent) {
    if (LMIsReadable(c.type)) continue;
    WriteAll(dir_ / c.name, c.head);
    // The same bytes under a neutral name test detection alone, without help from the extension.
    WriteAll(dir_ / "unnamed.dat", c.head);
    EXPECT_FALSE(io_.LoadFromFile(Path(c.name))) << c.name;
    EXPECT_TRUE(io_.Aborting()) << c.name;
    EXPECT_EQ(LMFindFileFormat(Path("unnamed.dat")), ioUnknown) << c.name;
    EXPECT_FALSE(io_.LoadFromFile(Path(c.name), c.type)) << c.name;
  }
}

TEST_F(DispatchTest, UrlsAreRefusedQuietly) {
  for (const char* url : {"http://localhost/a.bmp", "https://localhost/a.bmp", "ftp://h/a.bmp"}) {
    // The extension is a known one, yet the call returns false and does not throw, unlike a
    // missing local file with a known extension.
    EXPECT_FALSE(io_.LoadFromFile(url)) << url;
    EXPECT_TRUE(io_.Aborting()) << url;
    EXPECT_FALSE(io_.LoadFromFile(url, ioBMP)) << url;
  }
}

TEST_F(DispatchTest, PageSuffixIsCutAndStored) {
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp") + "::2"));
  // The index is stored as asked and not checked against the file: a BMP with a single picture
  // still loads with index 2.
  EXPECT_EQ(io_.Params().ImageIndex, 2);
  EXPECT_EQ(io_.Params().Filename, Path("pic.bmp"));
}

TEST_F(DispatchTest, TypedLoadAndFinishEvents) {
  finished_ = 0;
  progress_.clear();
  EXPECT_TRUE(io_.LoadFromFile(Path("pic.bmp"), ioBMP));
  EXPECT_EQ(finished_, 1);
  EXPECT_EQ(progress_.back(), 100);
  // The wrong reader fails; the typed load does not fall back.
  EXPECT_FALSE(io_.LoadFromFile(Path("pic.bmp"), ioPXM));
  EXPECT_TRUE(io_.Aborting());
  // No image buffer: nothing happens.
  TLumoraIO bare;
  // Loading without a bitmap returns false, whereas saving without one throws.
  EXPECT_FALSE(bare.LoadFromFile(Path("pic.bmp"), ioBMP));
  // An empty name.
  finished_ = 0;
  EXPECT_FALSE(io_.LoadFromFile(std::string(), ioBMP));
  // A load with an empty name still raises the finish event; a save with an empty name raises
  // none.
  EXPECT_EQ(finished_, 1);
}

TEST_F(DispatchTest, SaveByExtensionAndByLastFormat) {
  // Params().FileType is both the result of a call and the fallback for the next save, so the
  // steps of this test depend on their order.
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp")));
  // Unknown extension: the format last loaded.
  io_.SaveToFile(Path("out.xyz"));
  EXPECT_FALSE(io_.Aborting());
  std::vector<uint8_t> out = ReadAll(dir_ / "out.xyz");
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[0], 'B');
  EXPECT_EQ(io_.Params().FileType, ioBMP);
  EXPECT_EQ(io_.Params().Filename, Path("out.xyz"));
  // By extension.
  io_.SaveToFile(Path("out.ppm"));
  // "P6" is the binary colour form of the PXM family, chosen here for a 24-bit picture.
  EXPECT_EQ(ReadAll(dir_ / "out.ppm")[1], '6');
  EXPECT_EQ(io_.Params().FileType, ioPXM);
  // The last saved format is repeated too.
  io_.SaveToFile(Path("again.xyz"));
  // The first save to an unknown extension gave a BMP; this one gives a PXM, because the save to
  // out.ppm has changed the last format in between.
  EXPECT_EQ(ReadAll(dir_ / "again.xyz")[0], 'P');
  // An explicit format wins over the name.
  io_.SaveToFile(Path("forced.png"), ioBMP);
  EXPECT_EQ(ReadAll(dir_ / "forced.png")[0], 'B');
  // With nothing ever loaded or saved: JPEG.
  TLMBitmap b(2, 2, lm24RGB, 0);
  TLumoraIO fresh(&b);
  fresh.SaveToFile(Path("first.xyz"));
  if (LMIsWritable(ioJPEG)) {
    std::vector<uint8_t> j = ReadAll(dir_ / "first.xyz");
    ASSERT_GE(j.size(), 3u);
    // FF D8 is the marker that starts a JPEG file.
    EXPECT_EQ(j[0], 0xFF);
    EXPECT_EQ(j[1], 0xD8);
  } else {
    EXPECT_TRUE(fresh.Aborting());
    EXPECT_FALSE(fs::exists(dir_ / "first.xyz"));
  }
}

TEST_F(DispatchTest, ReadOnlyFormatsWriteNothing) {
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp")));
  // The last format is BMP, which could be written. These extensions are known, so the save must
  // fail and not fall back to putting a BMP under a foreign name.
  for (const char* name : {"out.cur", "out.wmf", "out.emf", "out.nef"}) {
    finished_ = 0;
    io_.SaveToFile(Path(name));
    EXPECT_TRUE(io_.Aborting()) << name;
    EXPECT_FALSE(fs::exists(dir_ / name)) << name;
    EXPECT_EQ(finished_, 1);
  }
  EXPECT_TRUE(Others({"pic.bmp"}).empty());
  // An empty name does nothing at all.
  finished_ = 0;
  io_.SaveToFile("");
  EXPECT_EQ(finished_, 0);
}

TEST_F(DispatchTest, FailedSaveKeepsTheOldFile) {
  WriteAll(dir_ / "keep.bmp", "the old content");
  ::chmod((dir_ / "keep.bmp").c_str(), 0640);
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp")));
  // The writer is stopped half way from the progress handler.
  io_.OnProgress = [](TLumoraIO* sender, int32_t per) {
    // The handler also gets a final 100, so the upper bound confines the abort to the time when
    // the writer is still at work.
    if (per >= 50 && per < 100) sender->SetAborting(true);
  };
  // The picture needs enough rows for a progress report to land between 50 and 99.
  TLMBitmap big(50, 50, lm24RGB, 0);
  TLumoraIO w(&big);
  w.OnProgress = io_.OnProgress;
  w.SaveToFile(Path("keep.bmp"));
  EXPECT_TRUE(w.Aborting());
  std::vector<uint8_t> now = ReadAll(dir_ / "keep.bmp");
  EXPECT_EQ(std::string(now.begin(), now.end()), "the old content");
  EXPECT_TRUE(Others({"pic.bmp", "keep.bmp"}).empty());
  // A successful save replaces it and keeps its permissions.
  w.OnProgress = nullptr;
  // The same object was aborted just before, so a new save has to start by clearing the flag.
  w.SaveToFile(Path("keep.bmp"));
  EXPECT_FALSE(w.Aborting());
  EXPECT_EQ(ReadAll(dir_ / "keep.bmp")[0], 'B');
  struct stat st {};
  ::stat((dir_ / "keep.bmp").c_str(), &st);
  // The mask drops the file type bits. The renamed temporary is a new file with a mode of its own,
  // so 0640 survives only if it is copied over from the old file.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(Others({"pic.bmp", "keep.bmp"}).empty());
}

// A save waits for the disk only when it replaces a file (the user's old
// file is then at stake); a new file, or a failed save, is never synced.
// Every save goes through a temporary file renamed into place.
TEST_F(DispatchTest, SaveSyncsOnlyWhenItReplacesAFile) {
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp")));
  TLMBitmap big(50, 50, lm24RGB, 0);
  TLumoraIO w(&big);
  const struct {
    // The rows run in order in one folder and build on each other: the first makes new.bmp, the
    // second replaces it, and the fourth fails over it. Reordering them changes the expected
    // syncs.
    const char* name;
    bool stop;      // stopped half way by the progress handler
    int64_t syncs;  // syncs the save asks for
    bool exists;    // the target afterwards
  } cases[] = {
      {"new.bmp", false, 0, true},    // made where none was
      {"new.bmp", false, 1, true},    // replaces the file just made
      {"other.bmp", true, 0, false},  // failed, nothing replaced
      {"new.bmp", true, 0, true},     // failed: the old file stays, unsynced
      {"pic.bmp", false, 1, true},    // replaces the loaded picture
  };
  for (const auto& c : cases) {
    w.OnProgress = [&c](TLumoraIO* sender, int32_t per) {
      if (c.stop && per >= 50 && per < 100) sender->SetAborting(true);
    };
    // The counter is a running total for the process, so only the difference over one save means
    // anything.
    const int64_t before = TLMFileOutStream::SyncCount();
    w.SaveToFile(Path(c.name));
    EXPECT_EQ(w.Aborting(), c.stop) << c.name;
    EXPECT_EQ(TLMFileOutStream::SyncCount() - before, c.syncs) << c.name;
    EXPECT_EQ(fs::exists(dir_ / c.name), c.exists) << c.name;
    EXPECT_TRUE(Others({"pic.bmp", "new.bmp"}).empty()) << c.name;
  }
  EXPECT_EQ(ReadAll(dir_ / "pic.bmp")[0], 'B');
  EXPECT_EQ(ReadAll(dir_ / "new.bmp")[0], 'B');
}

// Writers registered for a format this build does not have (DICOM), put
// back afterwards.
bool ThrowingWriter(TLMOutStream& s, TLMBitmap&, TIOParams&, TLMProgressRec&) {
  // Some bytes go out before the exception, so there is partial output that the save must throw
  // away.
  s.Write("partial", 7);
  throw ELMException("writer failed");
}
// Reports success without writing, so the save cannot rely on the return value alone and has to
// notice the empty output.
bool SilentWriter(TLMOutStream&, TLMBitmap&, TIOParams&, TLMProgressRec&) { return true; }

TEST_F(DispatchTest, WritersThatThrowOrWriteNothingLeaveNoFile) {
  // With a real codec present, the registrations below would replace it, and the last one would
  // leave it without functions.
  if (LMIsWritable(ioDICOM)) GTEST_SKIP() << "DICOM is built";
  ASSERT_TRUE(io_.LoadFromFile(Path("pic.bmp")));
  WriteAll(dir_ / "old.dcm", "old");
  LMRegisterCodec(ioDICOM, nullptr, ThrowingWriter, nullptr);
  EXPECT_THROW(io_.SaveToFile(Path("old.dcm")), ELMException);
  EXPECT_TRUE(io_.Aborting());
  // The old content has 3 bytes and the partial output 7, so the size alone tells which one is in
  // the file.
  EXPECT_EQ(ReadAll(dir_ / "old.dcm").size(), 3u);
  LMRegisterCodec(ioDICOM, nullptr, SilentWriter, nullptr);
  io_.SaveToFile(Path("new.dcm"));
  EXPECT_TRUE(io_.Aborting());
  EXPECT_FALSE(fs::exists(dir_ / "new.dcm"));
  // The checks since the first registration are non-fatal, so a failed one still reaches this line
  // and the test writers do not stay registered.
  LMRegisterCodec(ioDICOM, nullptr, nullptr, nullptr);
  EXPECT_TRUE(Others({"pic.bmp", "old.dcm"}).empty());
}

TEST_F(DispatchTest, SaveNeedsAnImage) {
  TLMBitmap empty;
  TLumoraIO w(&empty);
  // An empty bitmap attached directly throws. Through a display binding the same state only
  // aborts, as DisplayBinding checks.
  EXPECT_THROW(w.SaveToFile(Path("x.bmp")), ELMException);
  EXPECT_FALSE(fs::exists(dir_ / "x.bmp"));
  TLumoraIO none;
  EXPECT_THROW(none.SaveToFile(Path("x.bmp")), ELMException);
  // A file the user may not write is not replaced.
  if (::geteuid() != 0) {
    // Renaming over a file needs write permission on the folder only, so the save must look at the
    // target's own permission. Root is left out because permission bits do not stop it.
    WriteAll(dir_ / "ro.bmp", "old");
    ::chmod((dir_ / "ro.bmp").c_str(), 0444);
    TLMBitmap one(1, 1, lm24RGB, 0);
    TLumoraIO ro(&one);
    EXPECT_THROW(ro.SaveToFile(Path("ro.bmp")), ELMException);
    EXPECT_EQ(ReadAll(dir_ / "ro.bmp").size(), 3u);
  }
  // A folder that does not exist: the file system's error, nothing left.
  TLMBitmap b(1, 1, lm24RGB, 0);
  TLumoraIO ok(&b);
  EXPECT_THROW(ok.SaveToFile(Path("nofolder/x.bmp")), ELMException);
}

// Stands in for a display control: it lends its own bitmap, so it must outlive the TLumoraIO it is
// bound to, and it counts update requests.
class TTestBinding : public ILMDisplayBinding {
 public:
  TLMBitmap bitmap;
  int updates = 0;
  TLMBitmap* BoundBitmap() override { return &bitmap; }
  void BoundUpdate() override { ++updates; }
};

TEST_F(DispatchTest, DisplayBinding) {
  TTestBinding view;
  TLumoraIO io;
  io.SetBinding(&view);
  ASSERT_TRUE(io.LoadFromFile(Path("pic.bmp")));
  EXPECT_EQ(view.bitmap.Width(), 3);
  // One load asks for exactly one update, not one for each progress step.
  EXPECT_EQ(view.updates, 1);
  // Through a display control an empty picture reaches the writer, which
  // refuses it.
  view.bitmap.Clear();
  io.SaveToFile(Path("empty.bmp"));
  EXPECT_TRUE(io.Aborting());
  EXPECT_FALSE(fs::exists(dir_ / "empty.bmp"));
}

TEST_F(DispatchTest, StreamsAndDefaults) {
  TLMMemoryInStream in(bmpBytes_.data(), static_cast<int64_t>(bmpBytes_.size()));
  ASSERT_TRUE(io_.LoadFromStream(in));
  EXPECT_EQ(io_.Params().FileType, ioBMP);
  TLMMemoryStream out;
  EXPECT_TRUE(io_.SaveToStreamPXM(out));
  EXPECT_EQ(out.Data()[0], 'P');
  io_.SetDefaultParams();
  // The width still fits the loaded picture after the reset, while the file type goes back to 0,
  // so the last format is forgotten.
  EXPECT_EQ(io_.Params().Width, 3);
  EXPECT_EQ(io_.Params().FileType, 0);
  EXPECT_EQ(io_.Params().DpiX, 300);
  EXPECT_EQ(io_.Params().JPEG_Quality, 80);
  EXPECT_EQ(io_.Params().BMP_Version, ioBMP_BM3);
  EXPECT_EQ(io_.Params().GIF_Version, "GIF89a");
  EXPECT_EQ(io_.Params().PNG_Compression, 5);
  EXPECT_EQ(io_.Params().BitsPerSample, 8);
  EXPECT_EQ(io_.Params().SamplesPerPixel, 3);
}

// --- streams and parameter records ------------------------------------------

TEST(Streams, ReadsStayInsideTheData) {
  const uint8_t data[5] = {1, 2, 3, 4, 5};
  TLMMemoryInStream in(data, 5);
  uint8_t buf[8] = {};
  EXPECT_EQ(in.Read(buf, 8), 5);
  EXPECT_EQ(in.Read(buf, 8), 0);
  EXPECT_FALSE(in.Seek(6));
  EXPECT_FALSE(in.Seek(-1));
  EXPECT_TRUE(in.Seek(3));
  // Only two bytes are left from position 3, so an exact read of three fails, where a plain Read
  // would return a short count.
  EXPECT_FALSE(in.ReadExact(buf, 3));
  in.Seek(1);
  uint32_t v = 0;
  EXPECT_TRUE(in.ReadLE32(v));
  // The bytes 2, 3, 4, 5 from position 1 are read with the lowest first.
  EXPECT_EQ(v, 0x05040302u);
  in.Seek(0);
  EXPECT_FALSE(in.Skip(6));
  EXPECT_EQ(in.Peek(buf, 2), 2);
  // Still 0 after both calls above: a refused skip does not move the position, and neither does a
  // peek.
  EXPECT_EQ(in.Position(), 0);
}

TEST(Streams, Files) {
  fs::path dir = fs::temp_directory_path() / ("quillon-io-streams-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::string name = (dir / "f.bin").string();
  {
    TLMFileOutStream out(name, true);
    ASSERT_TRUE(out.IsOpen());
    std::vector<uint8_t> big(600 * 1024, 7);
    EXPECT_TRUE(out.Write("abc", 3));
    EXPECT_TRUE(out.Write(big.data(), static_cast<int64_t>(big.size())));
    // Goes back to patch the second byte, turning "abc" into "aXc", then returns to the end.
    // Overwriting must not change the size, which stays 3 + 600 * 1024.
    EXPECT_TRUE(out.Seek(1));
    EXPECT_TRUE(out.Write("X", 1));
    EXPECT_TRUE(out.Seek(out.Size()));
    EXPECT_TRUE(out.Close(true));
  }
  // Exclusive creation refuses an existing file.
  TLMFileOutStream again(name, true);
  EXPECT_FALSE(again.IsOpen());
  TLMFileInStream in(name);
  ASSERT_TRUE(in.IsOpen());
  EXPECT_EQ(in.Size(), 3 + 600 * 1024);
  uint8_t head[3];
  EXPECT_TRUE(in.ReadExact(head, 3));
  EXPECT_EQ(head[1], 'X');
  std::vector<uint8_t> rest(700 * 1024);
  // The buffer is larger than what is left, so the read returns the remaining 600 KB.
  EXPECT_EQ(in.Read(rest.data(), static_cast<int64_t>(rest.size())), 600 * 1024);
  EXPECT_EQ(rest[600 * 1024 - 1], 7);
  EXPECT_FALSE(TLMFileInStream((dir / "none").string()).IsOpen());
  // On Linux a folder can be opened read-only, so the stream has to refuse it itself.
  EXPECT_FALSE(TLMFileInStream(dir.string()).IsOpen());
  fs::remove_all(dir);
}

TEST(Streams, ProgressPassesChangesAndStops) {
  bool aborting = false;
  std::vector<int32_t> seen;
  TLMProgressRec p(&aborting, [&](int32_t per) { seen.push_back(per); });
  // Three rows make one per cent. Row 1 reports 0 and row 300 reports 100; calls that do not
  // change the number are not passed on, so 300 calls give 101 values.
  for (int i = 1; i <= 300; ++i) EXPECT_TRUE(p.RowsDone(i, 300));
  EXPECT_EQ(seen.size(), 101u);  // 0 to 100
  EXPECT_EQ(seen.back(), 100);
  aborting = true;
  // The record reads the flag through its pointer, so a change made outside takes effect at the
  // next call. False means stop, as true from RowsDone means go on.
  EXPECT_FALSE(p.Report(5));
  EXPECT_FALSE(p.Abort());
}

TEST(Params, MarkerListSortsByCodeAndProfileChunk) {
  TLMMarkerList m;
  auto icc = [](uint8_t chunk) {
    // The name and its zero take 12 bytes, so the chunk number is at index 12, where the checks
    // below read it, and the chunk count follows at 13.
    std::string s = std::string("ICC_PROFILE") + '\0' + static_cast<char>(chunk) + '\2' + "data";
    return std::vector<uint8_t>(s.begin(), s.end());
  };
  std::vector<uint8_t> c2 = icc(2), c1 = icc(1);
  // Chunk 2 is added before chunk 1, so a sort by marker code alone that kept equal codes in place
  // would leave them in the wrong order.
  m.AddMarker(0xE2, c2.data(), static_cast<int64_t>(c2.size()));
  m.AddMarker(0xE1, "exif", 4);
  m.AddMarker(0xE2, c1.data(), static_cast<int64_t>(c1.size()));
  m.AddMarker(0xFE, "comment", 7);
  m.Sort();
  EXPECT_EQ(m.MarkerType(0), 0xE1);
  EXPECT_EQ(m.MarkerData(1)[12], 1);
  EXPECT_EQ(m.MarkerData(2)[12], 2);
  EXPECT_EQ(m.IndexOf(0xFE), 3);
  m.DeleteMarkerInstances(0xE2);
  EXPECT_EQ(m.Count(), 2);
  std::vector<uint8_t> huge(70000, 1);
  m.AddMarker(0xE3, huge.data(), static_cast<int64_t>(huge.size()));
  // Two markers were left, so the new one is at index 2. Its 70000 bytes are cut to 65535, the
  // largest value a 16-bit length can hold.
  EXPECT_EQ(m.MarkerData(2).size(), 65535u);
  TIOParams p;
  p.JPEG_MarkerList = m;
  p.XMP_Info = "x";
  p.ColorMap.push_back(TRGB{1, 2, 3});
  p.ResetInfo();
  EXPECT_EQ(p.JPEG_MarkerList.Count(), 0);
  EXPECT_TRUE(p.XMP_Info.empty());
  EXPECT_EQ(p.ColorMapCount(), 0);
  auto clone = p.Clone();
  // Checks the run-time type of the copy, so a clone made as some other class would fail.
  EXPECT_NE(dynamic_cast<TIOParams*>(clone.get()), nullptr);
}

}  // namespace
