// Snapshots large enough to be written behind: every one restores its own
// pixels at once, also right after it was taken and while earlier ones are
// still on their way to the disk, and clearing the history leaves no file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmsettings.h"
#include "platform/lmtempfile.h"
#include "proc_fixture.h"

namespace fs = std::filesystem;

namespace {

// 1600 x 700 pixels: bands of 256 rows hold more than 1 MiB each.
constexpr int32_t kW = 1600, kH = 700;

class ProcUndoLarge : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTemp_ = LMGlobalSettings().TempPath;
    dir_ = fs::temp_directory_path() /
           ("quillon-undo-large-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LMGlobalSettings().TempPath = dir_.string() + "/";
    ASSERT_TRUE(pic_.Allocate(kW, kH, lm24RGB, 0));
    proc_ = TLumoraProc::CreateFromBitmap(&pic_);
    proc_->SetUndoLimit(99);
  }
  void TearDown() override {
    proc_.reset();
    LMDrainTemporaryWrites();
    LMGlobalSettings().TempPath = oldTemp_;
    fs::remove_all(dir_);
  }
  int ImgFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_))
      n += e.path().filename().string().rfind("IMG-", 0) == 0;
    return n;
  }
  // A picture that differs from step to step in every row.
  void Paint(int step) {
    for (int32_t y = 0; y < kH; ++y) {
      TRGB* row = reinterpret_cast<TRGB*>(pic_.Scanline(y));
      for (int32_t x = 0; x < kW; ++x)
        row[x] = TRGB{static_cast<uint8_t>(x + step), static_cast<uint8_t>(y * 7 + step),
                      static_cast<uint8_t>(step * 31)};
    }
    pic_.Changed();
  }
  bool Shows(int step) const {
    for (int32_t y = 0; y < kH; ++y) {
      const TRGB* row = reinterpret_cast<const TRGB*>(pic_.Scanline(y));
      for (int32_t x = 0; x < kW; ++x) {
        const TRGB want{static_cast<uint8_t>(x + step), static_cast<uint8_t>(y * 7 + step),
                        static_cast<uint8_t>(step * 31)};
        if (!(row[x] == want)) return false;
      }
    }
    return true;
  }

  std::string oldTemp_;
  fs::path dir_;
  TLMBitmap pic_;
  std::unique_ptr<TLumoraProc> proc_;
};

TEST_F(ProcUndoLarge, UndoRightAfterEverySaveRestoresThatSnapshot) {
  for (int step = 0; step < 6; ++step) {
    Paint(step);
    proc_->SaveUndo("Step " + std::to_string(step), lmuImage, false, 0, nullptr);
    Paint(step + 100);
    proc_->Undo(false);  // no waiting for the disk
    ASSERT_TRUE(Shows(step)) << step;
  }
  EXPECT_EQ(proc_->UndoCount(), 6);
  EXPECT_EQ(ImgFiles(), 6);
  // Back through the history, newest first.
  for (int step = 5; step >= 0; --step) {
    Paint(200);
    proc_->Undo(false);
    ASSERT_TRUE(Shows(step)) << step;
    EXPECT_EQ(proc_->UndoCaptions(0), "Step " + std::to_string(step));
    proc_->ClearUndo();
  }
  EXPECT_EQ(ImgFiles(), 0);
}

TEST_F(ProcUndoLarge, ClearingWhileWritesAreUnderwayLeavesNoFile) {
  const int tracked = LMTrackedTempFileCount();
  for (int step = 0; step < 8; ++step) {
    Paint(step);
    proc_->SaveUndo("Step", lmuImage, false, 0, nullptr);
  }
  EXPECT_EQ(ImgFiles(), 8);
  proc_->ClearAllUndo();  // at once, before the disk has caught up
  EXPECT_EQ(ImgFiles(), 0);
  EXPECT_EQ(LMTrackedTempFileCount(), tracked);
  LMDrainTemporaryWrites();
  EXPECT_EQ(ImgFiles(), 0);
  // The history works on as before.
  Paint(9);
  proc_->SaveUndo("Again", lmuImage, false, 0, nullptr);
  Paint(10);
  proc_->Undo(false);
  EXPECT_TRUE(Shows(9));
}

TEST_F(ProcUndoLarge, DroppedByTheLimitWhileWritten) {
  proc_->SetUndoLimit(2);
  for (int step = 0; step < 5; ++step) {
    Paint(step);
    proc_->SaveUndo("Step", lmuImage, false, 0, nullptr);
  }
  EXPECT_EQ(ImgFiles(), 2);
  Paint(50);
  proc_->UndoAt(1, false);
  EXPECT_TRUE(Shows(3));
  proc_->Undo(false);
  EXPECT_TRUE(Shows(4));
}

}  // namespace
