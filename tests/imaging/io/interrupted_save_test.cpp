// Saving through the file beside the target: private while it is written,
// the target's permissions (or the umask's) once complete, and nothing
// left behind when the save is interrupted by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/lumoraio.h"

namespace fs = std::filesystem;

namespace {

class InterruptedSave : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("quillon-save-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The temporary files of a save of `target` now in the folder.
  std::vector<fs::path> TempFilesOf(const fs::path& target) const {
    std::vector<fs::path> found;
    std::string prefix = ".";  // appended, not operator+: GCC 12 warns falsely there
    prefix += target.filename().string();
    prefix += '.';
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string n = e.path().filename().string();
      if (n.rfind(prefix, 0) == 0 && e.path().extension() == ".tmp") found.push_back(e.path());
    }
    return found;
  }

  static mode_t ModeOf(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }

  static std::string Content(const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }

  fs::path dir_;
};

TEST_F(InterruptedSave, TheFileIsPrivateUntilRenamedThenTakesTheTargetsOrTheUmasksMode) {
  TLMBitmap bmp(300, 200, lm24RGB, 0x336699);
  struct TCase {
    const char* name;
    bool existing;
    mode_t oldMode, mask, expect;
  } cases[] = {
      {"replaced.bmp", true, 0640, 022, 0640},
      {"shared.bmp", true, 0664, 077, 0664},
      {"new.bmp", false, 0, 022, 0644},
      {"new-private.bmp", false, 0, 077, 0600},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path target = dir_ / c.name;
    if (c.existing) {
      std::ofstream(target) << "old";
      ASSERT_EQ(::chmod(target.c_str(), c.oldMode), 0);
    }
    const mode_t savedMask = ::umask(c.mask);
    TLumoraIO io(&bmp);
    int seen = 0;
    io.OnProgress = [&](TLumoraIO*, int32_t) {
      for (const fs::path& t : TempFilesOf(target)) {
        EXPECT_EQ(ModeOf(t), 0600u) << t;
        ++seen;
      }
    };
    io.SaveToFile(target.string());
    ::umask(savedMask);
    EXPECT_FALSE(io.Aborting());
    EXPECT_GT(seen, 0);
    EXPECT_EQ(ModeOf(target), c.expect);
    EXPECT_TRUE(TempFilesOf(target).empty());
  }
}

// A child process saves a picture over an old file and gets the signal
// part-way through; the old file stays as it was and no temporary file
// remains.
TEST_F(InterruptedSave, SignalsDuringASaveLeaveTheOldFileAndNoTemporaryFile) {
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    const fs::path target = dir_ / "picture.bmp";
    std::ofstream(target) << "the old picture";
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      LMSetThreadCount(1);  // the parent's workers are not in the child
      TLMBitmap bmp(2000, 1500, lm24RGB, 0x808080);
      TLumoraIO io(&bmp);
      bool sent = false;
      io.OnProgress = [&](TLumoraIO*, int32_t per) {
        if (per >= 40 && !sent) {
          sent = true;
          // The file is there, half written.
          bool tempThere = false;
          for (const auto& e : fs::directory_iterator(target.parent_path()))
            tempThere |= e.path().extension() == ".tmp";
          if (!tempThere) _exit(3);
          ::raise(sig);
        }
      };
      io.SaveToFile(target.string());
      _exit(sent ? 2 : 4);  // the signal did not end the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit code " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), sig);
    EXPECT_EQ(Content(target), "the old picture");
    EXPECT_TRUE(TempFilesOf(target).empty());
  }
}

// A save the file system refuses says why, and leaves nothing.
TEST_F(InterruptedSave, AWriteTheFileSystemRefusesSaysWhy) {
  const fs::path target = dir_ / "big.bmp";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LMSetThreadCount(1);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit rl = {100000, 100000};  // files of at most 100 kB
    setrlimit(RLIMIT_FSIZE, &rl);
    TLMBitmap bmp(1000, 1000, lm24RGB, 0x808080);
    TLumoraIO io(&bmp);
    io.SaveToFile(target.string());
    const bool said = io.WriteError().find("the file is too large for ") == 0;
    _exit(io.Aborting() && said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(TempFilesOf(target).empty());
}

}  // namespace
