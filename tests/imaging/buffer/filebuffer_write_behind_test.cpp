// Large row writes to a temporary file are moved out of the page cache in
// the background: reads right after them, rewrites of the same range and
// closing the file before the disk has caught up all behave as without it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "imaging/buffer/lmfilebuffer.h"

namespace fs = std::filesystem;

namespace {

constexpr int kRows = 300;
constexpr int64_t kRowLen = 6000;  // 1.8 MB in one call

std::vector<std::vector<uint8_t>> MakeRows(int seed) {
  std::vector<std::vector<uint8_t>> rows(kRows, std::vector<uint8_t>(kRowLen));
  for (int r = 0; r < kRows; ++r)
    for (int64_t i = 0; i < kRowLen; ++i) rows[r][i] = static_cast<uint8_t>(r * 13 + i + seed);
  return rows;
}

std::vector<const uint8_t*> Pointers(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<const uint8_t*> p;
  for (const auto& r : rows) p.push_back(r.data());
  return p;
}

TEST(FileBufferWriteBehind, ReadsAndRewritesSeeTheLatestData) {
  TLMFileBuffer fb;
  ASSERT_TRUE(fb.AllocateFile("IMG", kRows * kRowLen, true));
  for (int seed = 0; seed < 4; ++seed) {
    const auto rows = MakeRows(seed);
    const auto p = Pointers(rows);
    ASSERT_TRUE(fb.WriteRowsAt(p.data(), kRows, kRowLen, 0));
    std::vector<uint8_t> back(kRows * kRowLen);
    ASSERT_TRUE(fb.ReadAt(back.data(), back.size(), 0));
    for (int r = 0; r < kRows; ++r)
      ASSERT_EQ(0, std::memcmp(back.data() + r * kRowLen, rows[r].data(), kRowLen)) << seed;
  }
  LMDrainTemporaryWrites();
  const auto rows = MakeRows(3);
  std::vector<uint8_t> back(kRowLen);
  ASSERT_TRUE(fb.ReadAt(back.data(), kRowLen, (kRows - 1) * kRowLen));
  EXPECT_EQ(0, std::memcmp(back.data(), rows[kRows - 1].data(), kRowLen));
}

TEST(FileBufferWriteBehind, ClosingBeforeTheDiskHasCaughtUpDeletesTheFile) {
  std::vector<std::string> names;
  for (int i = 0; i < 6; ++i) {
    TLMFileBuffer fb;
    ASSERT_TRUE(fb.AllocateFile("IMG", kRows * kRowLen, true));
    names.push_back(fb.FileName());
    const auto rows = MakeRows(i);
    const auto p = Pointers(rows);
    ASSERT_TRUE(fb.WriteRowsAt(p.data(), kRows, kRowLen, 0));
  }
  for (const auto& n : names) EXPECT_FALSE(fs::exists(n)) << n;
  LMDrainTemporaryWrites();
  for (const auto& n : names) EXPECT_FALSE(fs::exists(n)) << n;
}

}  // namespace
