// The program quillon-batch loads the codecs on optional libraries (TIFF,
// JPEG 2000, WebP, HEIF, JPEG XL, camera raw) from its module only when a
// file needs one: with them it writes and reads
// the same bytes and prints the same as the batch run in this process
// (which links every codec), and a run on other formats loads none of their
// libraries.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/cli/batch_test_dir.h"
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif
#if QUILLON_HAVE_RAW && QUILLON_HAVE_TIFF
#include "tests/imaging/io/dng_fixture.h"
#endif

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened yields an empty string and no error, so the byte comparison below
// comes after both exit codes have been asserted.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Inside single quotes the shell takes everything literally except the quote itself, which has to
// close the string, be escaped and reopen it: a'b becomes 'a'\''b'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) {
    if (c == '\'')
      q.append("'\\''");
    else
      q.push_back(c);
  }
  q.push_back('\'');
  return q;
}

class LazyCodecs : public TBatchDirTest {
 protected:
  // The program on args with the dynamic loader's list of the files it
  // loads (in loaded); its exit code.
  int RunProgram(const std::vector<std::string>& args) {
    // The loader adds the process id to this name, so the log is later found by its prefix and not
    // by a fixed file name.
    std::string cmd = "LD_DEBUG=files LD_DEBUG_OUTPUT=";
    cmd.append(Quote(Path("loader"))).append(" ").append(QUILLON_BATCH_PATH);
    for (const std::string& a : args) cmd.append(" ").append(Quote(a));
    cmd.append(" </dev/null >").append(Quote(Path("stdout"))).append(" 2>/dev/null");
    // std::system returns a wait status, not an exit code. A run that did not exit normally
    // becomes -1, which fails the comparisons with 0.
    const int status = std::system(cmd.c_str());
    programOut = ReadFile(Path("stdout"));
    loaded.clear();
    for (const auto& e : fs::directory_iterator(dir))
      if (e.path().filename().string().rfind("loader", 0) == 0) {
        loaded += ReadFile(e.path());
        // Each log is removed once read; otherwise libraries from an earlier run would count as
        // loaded in the next.
        fs::remove(e.path());
      }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // A substring search, so a library is found whatever its directory or version suffix.
  bool Loaded(const std::string& name) const { return loaded.find(name) != std::string::npos; }

  std::string WritePpm(const std::string& name, int w, int h) {
    std::ofstream f(Path(name), std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The values wrap at 256, giving varied pixels: x 3, y 5 gives 33, 65 and 30, and x 24
        // gives 264, stored as 8.
        const char px[3] = {char(x * 11), char(y * 13), char((x ^ y) * 5)};
        f.write(px, 3);
      }
    return Path(name);
  }

  // Both describe the latest RunProgram only; the run in this process leaves its output in out and
  // err instead.
  std::string programOut, loaded;
};

const char* const kLazyLibraries[] = {
    "quillon-batch-codecs", "libtiff", "libopenjp2", "libwebp", "libheif", "libjxl", "libraw"};

TEST_F(LazyCodecs, OtherFormatsLoadNoneOfTheirLibraries) {
  const std::string ppm = WritePpm("in.ppm", 40, 30);
  for (const char* out : {"out.ppm", "out.jpg", "out.png", "out.bmp", "out.gif"}) {
    ASSERT_EQ(RunProgram({ppm, "-o", Path(out)}), 0) << out;
    // Guards the negative checks: with an empty log, every EXPECT_FALSE below would pass without
    // proving anything.
    ASSERT_TRUE(Loaded("libjpeg")) << "the loader's list is empty";
    for (const char* lib : kLazyLibraries) EXPECT_FALSE(Loaded(lib)) << out << ": " << lib;
  }
  ASSERT_EQ(RunProgram({"--info", Path("out.jpg")}), 0);
  for (const char* lib : kLazyLibraries) EXPECT_FALSE(Loaded(lib)) << lib;
}

TEST_F(LazyCodecs, SameBytesAndWordsAsTheLinkedCodecs) {
  const std::string ppm = WritePpm("in.ppm", 40, 30);
  struct TCase {
    std::string input, output;  // output "": --info
  };
  // Order matters: writing x.tif leaves ours.x.tif, which the next cases read back, so a writing
  // case must stand before its readers.
  std::vector<TCase> cases;
#if QUILLON_HAVE_TIFF
  cases.push_back({ppm, "x.tif"});
  cases.push_back({"ours.x.tif", "t.ppm"});
  cases.push_back({"ours.x.tif", ""});
#endif
#if QUILLON_HAVE_JPEG2000
  cases.push_back({ppm, "x.jp2"});
  cases.push_back({"ours.x.jp2", "j.ppm"});
  cases.push_back({ppm, "x.j2k"});
  cases.push_back({"ours.x.j2k", "k.ppm"});
#endif
#if QUILLON_HAVE_WEBP
  cases.push_back({ppm, "x.webp"});
  cases.push_back({"ours.x.webp", "w.ppm"});
  cases.push_back({"ours.x.webp", ""});
#endif
#if QUILLON_HAVE_JXL
  cases.push_back({ppm, "x.jxl"});
  cases.push_back({"ours.x.jxl", "y.ppm"});
  cases.push_back({"ours.x.jxl", ""});
#endif
#if QUILLON_HAVE_HEIF
  if (LMHeifWriterAvailable()) {
    cases.push_back({ppm, "x.heic"});
    cases.push_back({"ours.x.heic", "z.png"});
    cases.push_back({"ours.x.heic", ""});
  }
#endif
#if QUILLON_HAVE_RAW && QUILLON_HAVE_TIFF
  ASSERT_TRUE(LMWriteTestDNG(Path("shot.dng"), TTestDNG{}));
  cases.push_back({Path("shot.dng"), "r.ppm"});
  cases.push_back({Path("shot.dng"), ""});
#endif
  if (cases.empty()) GTEST_SKIP() << "no lazily loaded codec is built";
  for (const TCase& c : cases) {
    // Inputs written by an earlier case: the program's file.
    const std::string in = c.input.rfind("ours.", 0) == 0 ? Path(c.input) : c.input;
    if (c.output.empty()) {
      ASSERT_EQ(Run({"--info", in}), 0) << in << err.str();
      ASSERT_EQ(RunProgram({"--info", in}), 0) << in;
      // Both runs get the same path, so even the file name in the printed line must agree.
      EXPECT_EQ(programOut, out.str()) << in;
    } else {
      // The prefix goes in front to keep the extension, so both runs see the same output ending,
      // as in theirs.x.tif and ours.x.tif.
      const std::string theirs = Path(std::string("theirs.").append(c.output)),
                        ours = Path(std::string("ours.").append(c.output));
      ASSERT_EQ(Run({in, "-o", theirs}), 0) << in << err.str();
      ASSERT_EQ(RunProgram({in, "-o", ours}), 0) << in;
      EXPECT_EQ(ReadFile(ours), ReadFile(theirs)) << in;
    }
    // Equal results alone would not show where the codec came from; this confirms that the
    // program's run, always the later of the two, loaded the module.
    EXPECT_TRUE(Loaded("quillon-batch-codecs")) << in << " " << c.output;
  }
}

}  // namespace
