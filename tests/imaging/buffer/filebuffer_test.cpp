// The temporary-file page store and its file stream.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <regex>

#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmsettings.h"
#include "platform/lmsystem.h"

namespace {

// Exercises a page store that lives in a temporary file or in memory, and the stream class beneath
// the file form. Tests allocate a store, write at an offset, read back through ReadAt or a
// mapping, and then look at the disk with stat to see whether the file exists, how large it is and
// who may read it. The file belongs to its store or stream, so its removal is checked after
// DeAllocate or at the end of a scope. Tests that change the global TempPath clear it again before
// an assertion can leave the test.
bool Exists(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0;
}

// Returns -1 when there is no such file, which keeps a missing file apart from an empty one.
int64_t FileSize(const std::string& name) {
  struct stat st;
  return stat(name.c_str(), &st) == 0 ? st.st_size : -1;
}

TEST(FileBuffer, AllocateMakesNamedFileOfSizeAndDeAllocateDeletesIt) {
  TLMFileBuffer store;
  EXPECT_FALSE(store.IsAllocated());
  ASSERT_TRUE(store.AllocateFile("IMG", 3000000, true));
  EXPECT_TRUE(store.IsAllocated());
  const std::string name = store.FileName();
  const std::string folder = LMSystemTempFolder();
  // Has to be an ASSERT: the next line cuts the name at folder.size(), and substr throws when the
  // name is shorter than that.
  ASSERT_EQ(name.substr(0, folder.size()), folder);
  EXPECT_TRUE(std::regex_match(name.substr(folder.size()), std::regex("IMG-[0-9A-F]{8}\\.tmp")))
      << name;
  // The file has its full length right after allocation, before anything is written.
  EXPECT_EQ(FileSize(name), 3000000);
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);  // only the owner may read a user's picture
  store.DeAllocate();
  EXPECT_FALSE(Exists(name));
  EXPECT_FALSE(store.IsAllocated());
}

// Both stores are alive together with the same prefix, so equal names would make them share one
// file.
TEST(FileBuffer, TwoStoresGetDifferentNames) {
  TLMFileBuffer a, b;
  ASSERT_TRUE(a.AllocateFile("IMG", 10, true));
  ASSERT_TRUE(b.AllocateFile("IMG", 10, true));
  EXPECT_NE(a.FileName(), b.FileName());
}

TEST(FileBuffer, DestructionDeletesFile) {
  std::string name;
  {
    TLMFileBuffer store;
    ASSERT_TRUE(store.AllocateFile("", 16, true));
    // Copied out because the store is gone when the name is checked below.
    name = store.FileName();
    EXPECT_NE(name.find("~lmtemp-"), std::string::npos);
    EXPECT_TRUE(Exists(name));
  }
  EXPECT_FALSE(Exists(name));
}

struct TMapCase {
  const char* name;
  bool useDisk;
};

class FileBufferMapping : public ::testing::TestWithParam<TMapCase> {};

TEST_P(FileBufferMapping, WriteBackFollowsAccess) {
  TLMFileBuffer store;
  ASSERT_TRUE(store.AllocateFile("IMG", 4096, GetParam().useDisk));
  std::vector<uint8_t> pattern(100);
  // Starts at 1, so byte i holds i + 1 and no byte equals zero, which could pass for unwritten
  // space.
  for (size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<uint8_t>(i + 1);
  // The length comes before the offset: 100 bytes at position 1000.
  ASSERT_TRUE(store.CopyFrom(pattern.data(), 100, 1000));

  // Read and write: the change reaches the store.
  uint8_t* p = store.Map(1000, 100, TLMDataAccess{lmdRead, lmdWrite});
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[0], 1);
  EXPECT_EQ(p[99], 100);
  p[5] = 0xEE;
  // The store is read again after UnMap, the point by which a change made through the pointer must
  // have arrived.
  store.UnMap(p);
  uint8_t back[100];
  ASSERT_TRUE(store.ReadAt(back, 100, 1000));
  EXPECT_EQ(back[5], 0xEE);

  // Read only: the change is discarded.
  p = store.Map(1000, 100, TLMDataAccess{lmdRead});
  p[6] = 0xDD;
  store.UnMap(p);
  ASSERT_TRUE(store.ReadAt(back, 100, 1000));
  // The pattern's byte 6 is 6 + 1 = 7, so the 0xDD written through the read-only mapping never got
  // there.
  EXPECT_EQ(back[6], 7);

  // Write only: nothing is read, everything is written.
  p = store.Map(1000, 100, TLMDataAccess{lmdWrite});
  // Fills the whole range, because a write-only mapping starts with undefined contents and all of
  // it is stored.
  std::memset(p, 0x11, 100);
  store.UnMap(p);
  ASSERT_TRUE(store.ReadAt(back, 100, 1000));
  EXPECT_EQ(back[0], 0x11);
  EXPECT_EQ(back[99], 0x11);

  // Outside the store.
  EXPECT_EQ(store.Map(4090, 100, TLMDataAccess{lmdRead}), nullptr);
  EXPECT_EQ(store.Map(-1, 10, TLMDataAccess{lmdRead}), nullptr);
}

TEST_P(FileBufferMapping, CopyToOtherStoreAndStream) {
  TLMFileBuffer a, b;
  ASSERT_TRUE(a.AllocateFile("IMG", 3 << 20, GetParam().useDisk));
  ASSERT_TRUE(b.AllocateFile("IMG", 3 << 20, GetParam().useDisk));
  std::vector<uint8_t> data(3 << 20);
  // i * 31 alone repeats every 256 bytes; the added i >> 12 changes the pattern from one 4096-byte
  // block to the next, so a block copied to the wrong place shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 31 + (i >> 12));
  ASSERT_TRUE(a.CopyFrom(data.data(), static_cast<int64_t>(data.size()), 0));
  ASSERT_TRUE(a.CopyTo(&b, static_cast<int64_t>(data.size()), 0));
  std::vector<uint8_t> got(data.size());
  ASSERT_TRUE(b.ReadAt(got.data(), static_cast<int64_t>(got.size()), 0));
  // Compares inside EXPECT_TRUE so that a failure does not print 3 MiB of bytes.
  EXPECT_TRUE(got == data);

  TLMMemoryStream stream;
  ASSERT_TRUE(a.CopyTo(&stream, 5000, 100));
  // The offset counts in the target as well: 5000 bytes written at 100 make a stream of 5100.
  ASSERT_EQ(stream.Size(), 5100);
  EXPECT_EQ(std::memcmp(stream.Memory() + 100, data.data() + 100, 5000), 0);
}

INSTANTIATE_TEST_SUITE_P(Streams, FileBufferMapping,
                         ::testing::Values(TMapCase{"Disk", true}, TMapCase{"Memory", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FileBuffer, TempPathSettingChoosesFolder) {
  // The process id keeps test runs going on at the same time out of each other's folder.
  std::string dir = LMSystemTempFolder() + "lmtest-" + std::to_string(getpid()) + "/";
  std::filesystem::create_directory(dir);
  LMGlobalSettings().TempPath = dir;
  std::string name;
  {
    TLMFileBuffer store;
    bool ok = store.AllocateFile("IMG", 10, true);
    name = store.FileName();
    // Cleared before the ASSERT, which returns from the test on failure and would leave the global
    // setting to later tests.
    LMGlobalSettings().TempPath.clear();
    ASSERT_TRUE(ok);
    EXPECT_EQ(name.substr(0, dir.size()), dir);
  }
  EXPECT_FALSE(Exists(name));
  // Without the trailing separator the files still go into the folder.
  LMGlobalSettings().TempPath = dir.substr(0, dir.size() - 1);
  name = TLMFileBuffer::MakeTempFileName("IMG");
  LMGlobalSettings().TempPath.clear();
  EXPECT_EQ(name.substr(0, dir.size()), dir);
  // Removes an empty folder and throws on a full one, so this also needs the store's file to be
  // gone and MakeTempFileName to have created none.
  std::filesystem::remove(dir);
}

TEST(FileBuffer, UnwritableFolderFailsWithoutThrowing) {
  LMGlobalSettings().TempPath = "/nonexistent-folder-of-quillon/";
  TLMFileBuffer store;
  bool ok = store.AllocateFile("IMG", 10, true);
  LMGlobalSettings().TempPath.clear();
  // A folder that cannot be used is reported by the return value, and the store stays unallocated.
  EXPECT_FALSE(ok);
  EXPECT_FALSE(store.IsAllocated());
}

TEST(TemporaryFileStream, NeverOpensAnExistingFile) {
  std::string name = TLMFileBuffer::MakeTempFileName("EXIST");
  {
    FILE* f = std::fopen(name.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("keep", f);
    std::fclose(f);
  }
  try {
    // Auto-delete is on, so a constructor that cleaned up carelessly would remove a file it did
    // not create.
    TLMTemporaryFileStream s(name, true);
    ADD_FAILURE() << "opened an existing file";
  } catch (const EInOutError& e) {
    EXPECT_EQ(std::string(e.what()), "Unable to create " + name);
  }
  // The four bytes of "keep" show that the file was neither truncated nor removed.
  EXPECT_EQ(FileSize(name), 4);  // untouched, and not deleted by the failure
  std::remove(name.c_str());
}

TEST(TemporaryFileStream, SequentialAccessAndAutoDelete) {
  std::string name = TLMFileBuffer::MakeTempFileName("SNAP");
  {
    TLMTemporaryFileStream s(name, true);
    EXPECT_TRUE(s.Write("abcdef", 6));
    EXPECT_EQ(s.Size(), 6);
    EXPECT_TRUE(s.Seek(2));
    char buf[3] = {};
    EXPECT_EQ(s.Read(buf, 3), 3);
    EXPECT_EQ(std::string(buf, 3), "cde");
    // Only "f" is left, so the read is short and returns 1, not an error.
    EXPECT_EQ(s.Read(buf, 3), 1);
  }
  EXPECT_FALSE(Exists(name));
  { TLMTemporaryFileStream s(name, false); }
  // With auto-delete off the file outlives its stream, and the test has to remove it.
  EXPECT_TRUE(Exists(name));
  std::remove(name.c_str());
}

}  // namespace
