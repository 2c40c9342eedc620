// Temporary files: exclusive creation, owner-only access, and removal when
// the process ends normally, by an uncaught exception or by a signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"

namespace {

std::string NewName(const char* tag) {
  static int counter = 0;
  return LMSystemTempFolder() + "lmtest-" + tag + "-" + std::to_string(getpid()) + "-" +
         std::to_string(counter++) + ".tmp";
}

bool Exists(const std::string& name) {
  struct stat st;
  return lstat(name.c_str(), &st) == 0;
}

TEST(TempFile, CreatedExclusivelyAndOwnerOnly) {
  const std::string name = NewName("excl");
  int fd = LMCreateTempFile(name, true);
  ASSERT_GE(fd, 0);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(LMCreateTempFile(name, true), -1);  // an existing name is never opened
  EXPECT_EQ(errno, EEXIST);
  close(fd);
  LMDeleteTempFile(name);
  EXPECT_FALSE(Exists(name));
}

TEST(TempFile, RefusesSymlinkPlantedUnderTheName) {
  const std::string target = NewName("target");
  const std::string name = NewName("link");
  ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  EXPECT_EQ(LMCreateTempFile(name, true), -1);
  EXPECT_FALSE(Exists(target));
  unlink(name.c_str());
}

TEST(TempFile, PositionalIoAndSize) {
  const std::string name = NewName("io");
  int fd = LMCreateTempFile(name, true);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(LMSetFileSize(fd, 100000));
  const char msg[] = "pixels";
  ASSERT_TRUE(LMWriteAt(fd, msg, 6, 99990));
  char back[32] = {};
  ASSERT_TRUE(LMReadAt(fd, back, 6, 99990));
  EXPECT_STREQ(back, "pixels");
  EXPECT_FALSE(LMReadAt(fd, back, 20, 99990));  // past the end
  close(fd);
  LMDeleteTempFile(name);
}

enum class TEnd { Exit, Exception, Sigint, Sigterm, KilledByParent, Abort, CustomHandler };

// Runs a child that creates a tracked file and ends as asked; returns the
// child's wait status and the file's name.
int RunChild(TEnd how, std::string& name) {
  name = NewName("child");
  int pipefd[2];
  if (pipe(pipefd) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipefd[0]);
    int fd = LMCreateTempFile(name, true);
    char ok = fd >= 0 ? 'y' : 'n';
    if (write(pipefd[1], &ok, 1) != 1) _exit(3);
    switch (how) {
      case TEnd::Exit: std::exit(0);
      case TEnd::Exception:
        // Escapes a thread function, so nothing can catch it.
        std::thread([] { throw std::runtime_error("uncaught"); }).join();
        break;
      case TEnd::Sigint: raise(SIGINT); break;
      case TEnd::Sigterm: raise(SIGTERM); break;
      case TEnd::KilledByParent: pause(); break;
      case TEnd::Abort: std::abort();
      case TEnd::CustomHandler: {
        // The program's own handler keeps it running: the file must stay
        // until it exits.
        signal(SIGINT, [](int) {});
        LMInstallTempFileCleanup();
        raise(SIGINT);
        if (access(name.c_str(), F_OK) != 0) _exit(5);
        std::exit(0);
      }
    }
    _exit(4);
  }
  close(pipefd[1]);
  char ok = 0;
  if (read(pipefd[0], &ok, 1) != 1 || ok != 'y') ok = 0;
  close(pipefd[0]);
  if (how == TEnd::KilledByParent) kill(pid, SIGTERM);
  int status = 0;
  waitpid(pid, &status, 0);
  return ok ? status : -1;
}

struct TEndCase {
  const char* name;
  TEnd how;
  int signal;  // 0: exited
};

class TempFileCleanup : public ::testing::TestWithParam<TEndCase> {};

TEST_P(TempFileCleanup, NothingLeftBehind) {
  std::string name;
  int status = RunChild(GetParam().how, name);
  ASSERT_NE(status, -1);
  if (GetParam().signal) {
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), GetParam().signal);  // the signal still ends the program
  }
  EXPECT_FALSE(Exists(name)) << name;
  unlink(name.c_str());
}

INSTANTIATE_TEST_SUITE_P(Endings, TempFileCleanup,
                         ::testing::Values(TEndCase{"NormalExit", TEnd::Exit, 0},
                                           TEndCase{"UncaughtException", TEnd::Exception, SIGABRT},
                                           TEndCase{"Sigint", TEnd::Sigint, SIGINT},
                                           TEndCase{"Sigterm", TEnd::Sigterm, SIGTERM},
                                           TEndCase{"KilledBySigterm", TEnd::KilledByParent,
                                                    SIGTERM}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TempFileCleanup, HandlerOfTheProgramKeepsFilesWhileRunning) {
  std::string name;
  int status = RunChild(TEnd::CustomHandler, name);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(Exists(name));
}

TEST(TempFileCleanup, ForkedChildLeavesParentsFiles) {
  const std::string mine = NewName("parent");
  int fd = LMCreateTempFile(mine, true);
  ASSERT_GE(fd, 0);
  pid_t pid = fork();
  if (pid == 0) std::exit(0);  // runs the cleanup with the inherited registry
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(Exists(mine));
  close(fd);
  LMDeleteTempFile(mine);
}

TEST(TempFile, DescriptorLimitIsRaisedWhenReached) {
  pid_t pid = fork();
  if (pid == 0) {
    struct rlimit rl;
    getrlimit(RLIMIT_NOFILE, &rl);
    if (rl.rlim_max < 200) _exit(0);  // nothing to raise on this system
    rl.rlim_cur = 32;
    setrlimit(RLIMIT_NOFILE, &rl);
    for (int i = 0; i < 60; ++i)
      if (LMCreateTempFile(NewName("many"), true) < 0) _exit(1);
    std::exit(0);  // runs the cleanup, which removes the files
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(System, PhysicalMemoryAndTempFolder) {
  EXPECT_GT(LMPhysicalMemorySize(), 0);
  std::string dir = LMSystemTempFolder();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
}

TEST(System, ZeroedBlocks) {
  for (int64_t size : {int64_t(16), int64_t(3) << 20}) {
    auto* p = static_cast<uint8_t*>(LMAllocZeroed(size));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[size - 1], 0);
    LMFreeZeroed(p, size);
  }
  EXPECT_EQ(LMAllocZeroed(0), nullptr);
  EXPECT_EQ(LMAllocZeroed(-5), nullptr);
  EXPECT_EQ(LMAllocZeroed(int64_t(1) << 62), nullptr);
}

// Blocks freed and asked for again (kept for reuse up to a few megabytes,
// handed back beyond): LMAllocZeroed is all zero whatever the block held,
// LMAllocBlock is writable to its last byte, also for a request of another
// size with the same page count and past the kept total.
TEST(System, ReusedBlocksAreZeroedWhereAsked) {
  const int64_t mb = int64_t(1) << 20;
  for (int64_t size : {mb, mb + 1, 3 * mb, 8 * mb - 5, 8 * mb, 8 * mb + 1, 12 * mb}) {
    std::vector<uint8_t*> held;
    for (int i = 0; i < 4; ++i) {
      auto* p = static_cast<uint8_t*>(LMAllocBlock(size));
      ASSERT_NE(p, nullptr) << size;
      std::memset(p, 0xA5, static_cast<size_t>(size));
      held.push_back(p);
    }
    for (uint8_t* p : held) LMFreeZeroed(p, size);
    for (int64_t asked : {size, size - 1}) {
      auto* z = static_cast<uint8_t*>(LMAllocZeroed(asked));
      ASSERT_NE(z, nullptr);
      EXPECT_TRUE(std::all_of(z, z + asked, [](uint8_t b) { return b == 0; }))
          << size << " asked " << asked;
      std::memset(z, 0x5A, static_cast<size_t>(asked));
      LMFreeZeroed(z, asked);
    }
    auto* q = static_cast<uint8_t*>(LMAllocBlock(size));
    ASSERT_NE(q, nullptr);
    q[0] = 1;
    q[size - 1] = 2;
    EXPECT_EQ(q[0] + q[size - 1], 3);
    LMFreeZeroed(q, size);
  }
  EXPECT_EQ(LMAllocBlock(0), nullptr);
  EXPECT_EQ(LMAllocBlock(int64_t(1) << 62), nullptr);
}

// A child forked while another thread takes and gives back kept blocks can
// still allocate (the lock is not left held in it).
TEST(System, KeptBlocksServeAForkedChild) {
  const int64_t size = int64_t(2) << 20;
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    while (!stop) LMFreeZeroed(LMAllocBlock(size), size);
  });
  for (int i = 0; i < 20; ++i) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      alarm(5);  // a lock left held would hang here: die instead
      void* p = LMAllocZeroed(size);
      LMFreeZeroed(p, size);
      _exit(p ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << i;
  }
  stop = true;
  churn.join();
}

// Faulting in beside a writer leaves what the writer stores and zeros
// elsewhere; freeing at once (the helper still running, or a block freed
// right after the call) and a heap block are safe.
TEST(System, PrefaultedBlocksKeepTheirContents) {
  for (int64_t size : {int64_t(100), int64_t(1) << 20, int64_t(48) << 20}) {
    auto* p = static_cast<uint8_t*>(LMAllocZeroed(size));
    ASSERT_NE(p, nullptr);
    LMPrefaultZeroed(p, size);
    LMPrefaultZeroed(p, size);  // filled again: still one helper to stop
    const int64_t step = std::max<int64_t>(1, size / 4096);
    for (int64_t i = 0; i < size; i += step) p[i] = static_cast<uint8_t>(i / step % 251 + 1);
    bool same = true;
    for (int64_t i = 0; i < size && same; ++i)
      same = p[i] == (i % step == 0 ? static_cast<uint8_t>(i / step % 251 + 1) : 0);
    EXPECT_TRUE(same) << size;
    LMFreeZeroed(p, size);
    void* q = LMAllocZeroed(size);
    ASSERT_NE(q, nullptr);
    LMPrefaultZeroed(q, size);
    LMFreeZeroed(q, size);
  }
  LMPrefaultZeroed(nullptr, 1 << 20);
}

// The start-up sweep: the buffer's files of a process that was killed go,
// those of a live process and files of other names stay.
TEST(TempFileSweep, RemovesOnlyFilesOfEndedProcesses) {
  char tmpl[] = "/tmp/lmtest-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::string dead = dir + "IMG-0000ABCD.tmp", deadPlain = dir + "~lmtemp-12345678.tmp";
  const std::string live = dir + "IMG-0000BEEF.tmp", other = dir + "IMG-beef.tmp";
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Killed with its files open, as a window that was killed leaves its
    // undo snapshots.
    if (LMCreateTempFile(dead, true) < 0 || LMCreateTempFile(deadPlain, false) < 0) _exit(1);
    kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_TRUE(Exists(dead));
  const int fd = LMCreateTempFile(live, true);
  ASSERT_GE(fd, 0);
  const int fdOther = LMCreateTempFile(other, false);
  ASSERT_GE(fdOther, 0);
  close(fdOther);  // no lock, but not a name of ours

  EXPECT_EQ(LMSweepStaleTempFiles(dir), 2);
  EXPECT_FALSE(Exists(dead));
  EXPECT_FALSE(Exists(deadPlain));
  EXPECT_TRUE(Exists(live));
  EXPECT_TRUE(Exists(other));
  // Its owner writes on as before.
  EXPECT_TRUE(LMWriteAt(fd, "x", 1, 0));
  close(fd);
  LMDeleteTempFile(live);
  unlink(other.c_str());
  rmdir(tmpl);
}

// A forked child shares its parent's lock: the parent's file stays while
// either lives.
TEST(TempFileSweep, AForkedChildKeepsItsParentsFilesAlive) {
  char tmpl[] = "/tmp/lmtest-sweep-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = std::string(tmpl) + "/";
  const std::string name = dir + "IMG-00C0FFEE.tmp";
  const int fd = LMCreateTempFile(name, true);
  ASSERT_GE(fd, 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    char c;
    close(ready[1]);
    (void)!read(ready[0], &c, 1);  // until the parent has closed its copy
    _exit(0);
  }
  close(ready[0]);
  close(fd);
  EXPECT_EQ(LMSweepStaleTempFiles(dir), 0);
  EXPECT_TRUE(Exists(name));
  close(ready[1]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(LMSweepStaleTempFiles(dir), 1);
  EXPECT_FALSE(Exists(name));
  LMUntrackTempFile(name);
  rmdir(tmpl);
}

}  // namespace
