// Metadata against other tools, where they are installed (each test skips
// otherwise): exiftool reads the camera fields, the profile and the XMP of
// the files we write, we read what exiftool writes into files, and a
// conversion by quillon-batch keeps every metadata tag a conversion by
// ImageMagick keeps.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "tests/imaging/io/metadata_fixture.h"
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif

namespace {

using namespace metadata_fixture;
namespace fs = std::filesystem;

// Compares what our codecs write and read with what exiftool and ImageMagick make of the same
// files. WriteFile and ReadFile run the codecs in memory and move the bytes to and from a
// temporary directory; the tools run through the shell by RunCommand, and Tags turns exiftool's
// output into a map that Value, Number and MetadataTags draw on. The parameterised tests take one
// kFormats row each. A file must be written and closed before a tool is started on it.
const char kExiftool[] = "/usr/bin/exiftool";
const char kConvert[] = "/usr/bin/convert";

bool Installed(const char* tool) { return ::access(tool, X_OK) == 0; }

// Standard output of a command; status its exit status.
std::string RunCommand(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r");
  if (!p) {
    status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int rc = ::pclose(p);
  // pclose gives a wait status, not an exit code: exit 3 has to be unpacked to 3, and an end by
  // signal becomes -1, which no exit code can equal.
  status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

std::string Quoted(const fs::path& p) { return "'" + p.string() + "'"; }

// exiftool's view of a file: "Group:Tag" to its value (numbers as exiftool
// prints them with -n, texts without their quotes).
std::map<std::string, std::string> Tags(const fs::path& file) {
  int status = 0;
  // -G1 puts the specific group, such as IFD0 or ExifIFD, before each name, and the keys used in
  // the tests rely on it. The status is dropped: without output the map is empty and lookups
  // report the tag as absent.
  const std::string json =
      RunCommand(std::string(kExiftool) + " -j -G1 -n -struct " + Quoted(file), status);
  std::map<std::string, std::string> tags;
  // Expects one tag per line. A quoted value such as "QuillonCam" lands in group 3 without its
  // quotes, a bare 1 only in group 2. A bare value with a comma inside does not match and is left
  // out.
  static const std::regex line(R"re(^\s*"([^"]+)": ("(.*)"|[^,]*),?\s*$)re");
  std::istringstream in(json);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_match(l, m, line)) tags[m[1]] = m[3].matched ? m[3].str() : m[2].str();
  }
  return tags;
}

// 1e9 lies far outside any latitude or longitude, so an absent tag fails EXPECT_NEAR instead of
// passing for 0.
double Number(const std::map<std::string, std::string>& tags, const std::string& key) {
  const auto it = tags.find(key);
  return it == tags.end() ? 1e9 : std::strtod(it->second.c_str(), nullptr);
}

// The text for an absent key shows up in failure messages and also lets a test demand that a tag
// is not there.
std::string Value(const std::map<std::string, std::string>& tags, const std::string& key) {
  const auto it = tags.find(key);
  return it == tags.end() ? "(absent)" : it->second;
}

class TempDir {
 public:
  TempDir() {
    std::string t = (fs::temp_directory_path() / "quillon_meta_XXXXXX").string();
    // mkdtemp replaces the six X in t itself, hence the writable data(). On failure path_ stays
    // empty, which the tests check before they use it.
    if (::mkdtemp(t.data())) path_ = t;
  }
  ~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& Path() const { return path_; }

 private:
  fs::path path_;
};

struct TFormat {
  const char* ext;
  TIOFileType type;
  // heic and avif share ioHEIF; WriteFile passes this flag on to tell them apart.
  bool avif;
  bool icc, exif, xmp;
  bool exiftoolWrites;     // exiftool writes EXIF and XMP into it
  bool exiftoolWritesIcc;  // and a profile
};

// Each row sets icc or exif, so ExiftoolReadsWhatWeWrite has at least one tag to find and cannot
// pass on empty exiftool output.
const TFormat kFormats[] = {
    {"jpg", ioJPEG, false, true, true, true, true, true},
    {"png", ioPNG, false, true, true, true, true, true},
    {"tif", ioTIFF, false, true, true, true, true, true},
    {"webp", ioWEBP, false, true, true, true, true, true},
    {"heic", ioHEIF, false, true, true, true, true, false},
    {"avif", ioHEIF, true, true, true, true, true, false},
    {"jp2", ioJP2, false, true, false, false, false, false},
    {"bmp", ioBMP, false, true, false, false, false, false},
    {"gif", ioGIF, false, true, false, false, false, false},
    // The profile sits inside the JPEG XL code stream, where exiftool does
    // not look; its Exif and XMP boxes it reads.
    {"jxl", ioJXL, false, false, true, true, false, false},
};

// GoogleTest finds this by argument-dependent lookup and prints the extension in place of the raw
// bytes of the row.
void PrintTo(const TFormat& f, std::ostream* os) { *os << f.ext; }

std::string Missing(const TFormat& f) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(f.type);
  if (!info || !info->ReadFunction || !info->WriteFunction)
    return std::string(f.ext) + ": codec not in this build";
#if QUILLON_HAVE_HEIF
  // For HEIF a registered write function is not enough; the encoder is asked for separately.
  if (f.type == ioHEIF && !LMHeifWriterAvailable()) return "no HEIF encoder";
#endif
  return "";
}

bool WriteFile(const TFormat& f, TLMBitmap& pic, TIOParams& p, const fs::path& file) {
  p.HEIF_AVIF = f.avif;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  if (!LMFileFormatInfo(f.type)->WriteFunction(out, pic, p, progress)) return false;
  // The temporary stream is flushed and closed at the end of this statement, before any tool opens
  // the file.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(out.Data().data()), std::streamsize(out.Data().size()));
  return true;
}

bool ReadFile(const TFormat& f, const fs::path& file, TIOParams& p) {
  std::ifstream in(file, std::ios::binary);
  // The extra parentheses around the first iterator make this an object; without them the line
  // would declare a function.
  const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  TLMBitmap b;
  TLMMemoryInStream s(bytes.data(), int64_t(bytes.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  return LMFileFormatInfo(f.type)->ReadFunction(s, b, p, progress);
}

class ExiftoolInterop : public ::testing::TestWithParam<TFormat> {
 protected:
  void SetUp() override {
    if (!Installed(kExiftool)) GTEST_SKIP() << "exiftool not installed";
    // A skip in SetUp keeps the test body from running, so the bodies can call the codec's
    // functions without checking for null.
    if (std::string why = Missing(GetParam()); !why.empty()) GTEST_SKIP() << why;
    ASSERT_FALSE(dir_.Path().empty());
  }
  TempDir dir_;
};

TEST_P(ExiftoolInterop, ExiftoolReadsWhatWeWrite) {
  const TFormat& f = GetParam();
  TLMBitmap pic;
  Paint(pic, kW, kH);
  TIOParams p = Loaded(CameraExif(1, kW, kH));
  const fs::path file = dir_.Path() / (std::string("ours.") + f.ext);
  ASSERT_TRUE(WriteFile(f, pic, p, file));
  const auto tags = Tags(file);
  if (f.icc) {
    EXPECT_EQ(Value(tags, "ICC_Profile:ProfileDescription"), "Quillon Test P3");
  }
  if (f.xmp) {
    // The escapes are the UTF-8 bytes of an accented e, so this also shows that text beyond ASCII
    // survives.
    EXPECT_EQ(Value(tags, "XMP-xmp:CreatorTool"), "Quillon round trip \xC3\xA9t\xC3\xA9");
  }
  if (f.exif) {
    EXPECT_EQ(Value(tags, "IFD0:Make"), "QuillonCam");
    EXPECT_EQ(Value(tags, "IFD0:Model"), "QC-1 Mark II");
    EXPECT_EQ(Value(tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
    // exiftool computes the Composite value from the stored coordinate and its hemisphere letter.
    // 1e-6 degrees, about 0.1 m on the ground, leaves room for rounding in the stored fractions.
    EXPECT_NEAR(Number(tags, "Composite:GPSLatitude"), kLatitude, 1e-6);
    EXPECT_NEAR(Number(tags, "Composite:GPSLongitude"), kLongitude, 1e-6);
    EXPECT_EQ(Value(tags, "IFD0:Orientation"), "1");
  }
  // Nothing exiftool finds wrong with the structure.
  EXPECT_EQ(Value(tags, "ExifTool:Error"), "(absent)");
  EXPECT_EQ(Value(tags, "ExifTool:Warning"), "(absent)");
}

TEST_P(ExiftoolInterop, WeReadWhatExiftoolWrites) {
  const TFormat& f = GetParam();
  if (!f.exiftoolWrites) GTEST_SKIP() << "exiftool does not write EXIF and XMP into " << f.ext;
  TLMBitmap pic;
  Paint(pic, kW, kH);
  // With default parameters nothing of the fixture's camera data gets in, so the values read back
  // below are exiftool's.
  TIOParams plain;
  const fs::path file = dir_.Path() / (std::string("plain.") + f.ext);
  const fs::path icc = dir_.Path() / "p3.icc";
  const Bytes profile = WideGamutProfile();
  std::ofstream(icc, std::ios::binary)
      .write(reinterpret_cast<const char*>(profile.data()), std::streamsize(profile.size()));
  ASSERT_TRUE(WriteFile(f, pic, plain, file));
  int status = 0;
  // The single quotes keep the shell from taking < for a redirection and from splitting the date
  // at its space.
  RunCommand(std::string(kExiftool) +
                 " -q -overwrite_original -Make=ExifToolCam -Model=ET-2 "
                 "'-DateTimeOriginal=2023:01:02 03:04:05' -GPSLatitude=10.5 -GPSLatitudeRef=S "
                 "-GPSLongitude=20.25 -GPSLongitudeRef=E -XMP-dc:Title=ExifToolTitle " +
                 (f.exiftoolWritesIcc ? "'-ICC_Profile<=" + icc.string() + "' " : std::string()) +
                 Quoted(file),
             status);
  ASSERT_EQ(status, 0);
  TIOParams r;
  ASSERT_TRUE(ReadFile(f, file, r));
  TLMExifSummary s;
  ASSERT_TRUE(LMExifSummarize(r.EXIF_Raw.data(), r.EXIF_Raw.size(), s));
  EXPECT_EQ(s.Make, "ExifToolCam");
  EXPECT_EQ(s.Model, "ET-2");
  EXPECT_EQ(s.DateTimeOriginal, "2023:01:02 03:04:05");
  EXPECT_TRUE(s.HasGps);
  // EXIF keeps 10.5 unsigned and the S apart; the summary joins them into a negative number. Both
  // coordinates are whole minutes (10° 30' and 20° 15'), so the tolerance can be as tight as 1e-9.
  EXPECT_NEAR(s.Latitude, -10.5, 1e-9);
  EXPECT_NEAR(s.Longitude, 20.25, 1e-9);
  EXPECT_NE(r.XMP_Info.find("ExifToolTitle"), std::string::npos);
  // The profile must come back byte for byte; where exiftool was not asked to add one, none may
  // appear.
  EXPECT_EQ(r.InputICCProfile.Raw, f.exiftoolWritesIcc ? profile : Bytes{});
}

// GoogleTest wants unique suffixes of letters, digits and underscores, so the extension of a new
// row must be both.
INSTANTIATE_TEST_SUITE_P(Formats, ExiftoolInterop, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.ext); });

// The metadata tags exiftool finds in a file: EXIF, GPS, XMP, IPTC and the
// profile, less what describes the file itself rather than the picture.
std::set<std::string> MetadataTags(const fs::path& file) {
  static const std::regex kept(
      "^(IFD0|IFD1|ExifIFD|GPS|InteropIFD|XMP-[a-zA-Z]+|IPTC|ICC_Profile|ICC-header|ICC-meas|"
      "ICC-view|Photoshop):.*");
  // Compared with the group included: IFD0:Compression is dropped, while IFD1:Compression would
  // stay.
  static const std::set<std::string> fileItself = {
      "IFD0:ImageWidth", "IFD0:ImageHeight", "IFD0:BitsPerSample", "IFD0:Compression",
      "IFD0:PhotometricInterpretation", "IFD0:StripOffsets", "IFD0:StripByteCounts",
      "IFD0:SamplesPerPixel", "IFD0:RowsPerStrip", "IFD0:PlanarConfiguration", "IFD0:Predictor",
      "IFD0:ExtraSamples", "IFD0:SubfileType", "IFD0:FillOrder", "IFD0:PageNumber",
      "IFD0:XResolution", "IFD0:YResolution", "IFD0:ResolutionUnit", "IFD0:SampleFormat",
      "IFD0:Software", "XMP-x:XMPToolkit",
      // What ImageMagick derives from the profile the file carries anyway.
      "IFD0:WhitePoint", "IFD0:PrimaryChromaticities"};
  std::set<std::string> out;
  for (const auto& [tag, value] : Tags(file))
    if (std::regex_match(tag, kept) && !fileItself.count(tag)) out.insert(tag);
  return out;
}

struct TConversion {
  const char* from;
  const char* to;
};

TEST(ImageMagickInterop, ConversionsKeepEveryTagImageMagickKeeps) {
  if (!Installed(kExiftool) || !Installed(kConvert))
    GTEST_SKIP() << "exiftool or ImageMagick not installed";
  TempDir dir;
  ASSERT_FALSE(dir.Path().empty());
  for (const TConversion& c :
       {TConversion{"jpg", "png"}, TConversion{"png", "tif"}, TConversion{"jpg", "webp"}}) {
    SCOPED_TRACE(std::string(c.from) + " to " + c.to);
    // Only the source needs a row, since the targets are written by the two tools. It stays null
    // if the extension is not in kFormats.
    const TFormat* from = nullptr;
    for (const TFormat& f : kFormats)
      if (std::string(f.ext) == c.from) from = &f;
    ASSERT_NE(from, nullptr);
    TLMBitmap pic;
    Paint(pic, kW, kH);
    TIOParams p = Loaded(CameraExif(1, kW, kH));
    const fs::path src = dir.Path() / (std::string("src.") + c.from);
    ASSERT_TRUE(WriteFile(*from, pic, p, src));
    const fs::path im = dir.Path() / (std::string("im.") + c.to);
    const fs::path ours = dir.Path() / (std::string("ours.") + c.to);
    int status = 0;
    RunCommand(std::string(kConvert) + " " + Quoted(src) + " " + Quoted(im), status);
    // Must stop here: without ImageMagick's file its tag set would be empty and the comparison
    // below would pass with nothing compared.
    ASSERT_EQ(status, 0);
    RunCommand(std::string(QUILLON_BATCH_PATH) + " " + Quoted(src) + " -o " + Quoted(ours), status);
    ASSERT_EQ(status, 0);
    const std::set<std::string> kept = MetadataTags(im), ourTags = MetadataTags(ours);
    // Collects all losses for one message. If ImageMagick keeps IFD0:Make and GPS:GPSLatitude and
    // we keep only the first, lost is " GPS:GPSLatitude"; tags only we keep do not count.
    std::string lost;
    for (const std::string& t : kept)
      if (!ourTags.count(t)) lost += " " + t;
    EXPECT_EQ(lost, "") << "ImageMagick keeps what we lose";
    // And the values that matter are the camera's.
    const auto tags = Tags(ours);
    // The sets above hold names without values, so a tag kept with a wrong value would show only
    // here.
    EXPECT_EQ(Value(tags, "IFD0:Make"), "QuillonCam");
    EXPECT_EQ(Value(tags, "ExifIFD:DateTimeOriginal"), "2024:05:06 07:08:09");
    EXPECT_NEAR(Number(tags, "Composite:GPSLatitude"), kLatitude, 1e-6);
    EXPECT_EQ(Value(tags, "ICC_Profile:ProfileDescription"), "Quillon Test P3");
    EXPECT_EQ(Value(tags, "XMP-xmp:CreatorTool"), "Quillon round trip \xC3\xA9t\xC3\xA9");
  }
}

}  // namespace
