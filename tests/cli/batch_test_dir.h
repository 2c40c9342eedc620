// The frame of quillon-batch tests that work on files: a temporary folder of
// the test's own, removed after it, and RunBatch on a command line with what
// it printed kept.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_run.h"

class TBatchDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() /
          ("quillon-batch-files-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // The exit code of quillon-batch ARGS; out and err hold what it printed.
  int Run(const std::vector<std::string>& args) {
    TBatchOptions o;
    std::string error;
    EXPECT_TRUE(ParseBatchOptions(args, o, error)) << error;
    out.str("");
    err.str("");
    return RunBatch(o, out, err);
  }
  std::string Path(const std::string& name) const { return (dir / name).string(); }

  std::filesystem::path dir;
  std::ostringstream out, err;
};
