// The undo and redo history: limits, captions, restoring, automatic
// undo/redo moves, and snapshots in temporary files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "imaging/buffer/lmsettings.h"
#include "proc_fixture.h"

namespace fs = std::filesystem;

namespace {

// Every test gets its own temporary folder so that snapshot files can be
// counted; the setting is restored afterwards.
class ProcUndo : public ::testing::Test {
 protected:
  void SetUp() override {
    oldTemp_ = LMGlobalSettings().TempPath;
    dir_ = fs::temp_directory_path() /
           ("quillon-undo-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Anything left under the same name would be counted by ImgFiles, so the folder starts out
    // empty.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LMGlobalSettings().TempPath = dir_.string() + "/";
    // At 6 x 4 the picture is above the two-by-two minimum below which SaveUndo stores nothing.
    ASSERT_TRUE(pic_.Allocate(6, 4, lm24RGB, 0));
    proc_ = TLumoraProc::CreateFromBitmap(&pic_);
  }
  void TearDown() override {
    // The processor goes first, while the folder and the setting still stand: its destructor
    // deletes the snapshot files it owns there.
    proc_.reset();
    LMGlobalSettings().TempPath = oldTemp_;
    fs::remove_all(dir_);
  }
  // Searching backwards from position 0 can match at the start of the name alone, so this is a
  // prefix test, and each hit adds 1. The iterator throws if the folder does not exist.
  int ImgFiles() const {
    int n = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
      const std::string name = e.path().filename().string();
      n += name.rfind("IMG-", 0) == 0 && e.path().extension() == ".tmp";
    }
    return n;
  }
  // Marks the picture with one value so that snapshots can be told apart.
  void Paint(uint8_t v) {
    // The size is read from the picture, so this also works after a test has allocated another
    // one.
    for (int32_t y = 0; y < pic_.Height(); ++y)
      for (int32_t x = 0; x < pic_.Width(); ++x) pic_.SetPixels(x, y, TRGB{v, v, v});
  }
  // One pixel is enough because Paint gives every pixel the same value. The picture must not be
  // empty.
  uint8_t Mark() const { return pic_.Pixels(0, 0).r; }

  std::string oldTemp_;
  fs::path dir_;
  TLMBitmap pic_;
  // Declared after pic_ and so destroyed before it, because the processor was given that picture's
  // address.
  std::unique_ptr<TLumoraProc> proc_;
};

TEST_F(ProcUndo, DefaultsAndEmptyHistory) {
  // With a default limit of 1, a test that needs several steps has to call SetUndoLimit first.
  EXPECT_EQ(proc_->UndoLimit(), 1);
  EXPECT_EQ(proc_->UndoLocation(), lmFile);
  EXPECT_FALSE(proc_->CanUndo());
  EXPECT_FALSE(proc_->CanRedo());
  EXPECT_EQ(proc_->UndoCaptions(0), "");
  // A known mark shows at the end that none of the calls on the empty history touched the picture.
  Paint(9);
  proc_->Undo(false);  // nothing, no exception
  proc_->UndoAt(3, true);
  proc_->Redo(true);
  proc_->ClearUndo();
  proc_->ClearRedo();
  EXPECT_EQ(Mark(), 9);
}

TEST_F(ProcUndo, LimitOf99KeepsTheNewest99) {
  proc_->SetUndoLimit(99);
  int saved = 0;
  proc_->OnSaveUndo = [&](TLumoraProc* s, TLMUndoSource src) {
    EXPECT_EQ(s, proc_.get());
    EXPECT_EQ(src, lmuImage);
    ++saved;
  };
  // Index 0 is the newest entry, so after steps 0 to 99 index i holds step 99 - i: index 98 is
  // step 1 and index 99 is already outside.
  for (int i = 0; i < 100; ++i) {
    Paint(static_cast<uint8_t>(i));
    proc_->SaveUndo("step " + std::to_string(i), lmuImage, false);
  }
  // The handler also runs for the save that pushes out the oldest step, hence 100 calls for 99
  // entries.
  EXPECT_EQ(saved, 100);
  EXPECT_EQ(proc_->UndoCount(), 99);
  EXPECT_EQ(proc_->UndoCaptions(0), "step 99");
  EXPECT_EQ(proc_->UndoCaptions(98), "step 1");  // step 0 was dropped
  EXPECT_EQ(proc_->UndoCaptions(99), "");
  EXPECT_EQ(ImgFiles(), 99);
  proc_->UndoAt(98, false);
  // Step 1 was painted with the value 1.
  EXPECT_EQ(Mark(), 1);
  proc_->ClearAllUndo();
  EXPECT_EQ(ImgFiles(), 0);
}

TEST_F(ProcUndo, LimitOneReplacesAndLimitZeroStoresNothing) {
  for (int i = 0; i < 5; ++i) {
    // At limit 1 each save replaces the entry before it, and the file of the replaced entry has to
    // go at once for the count to stay at 1.
    proc_->SaveUndo(lmuImage, false);
    EXPECT_EQ(proc_->UndoCount(), 1);
    EXPECT_EQ(ImgFiles(), 1);
  }
  proc_->ClearAllUndo();
  proc_->SetUndoLimit(0);
  int saved = 0;
  proc_->OnSaveUndo = [&](TLumoraProc*, TLMUndoSource) { ++saved; };
  proc_->SaveUndo("x", lmuImage, true);
  EXPECT_EQ(proc_->UndoCount(), 0);
  // The handler reports stored snapshots, so a save that stores nothing must not call it.
  EXPECT_EQ(saved, 0);
  // A negative limit neither loops nor stores.
  proc_->SetUndoLimit(-3);
  proc_->SaveUndo(lmuImage, false);
  EXPECT_EQ(proc_->UndoCount(), 0);
  EXPECT_EQ(ImgFiles(), 0);
}

TEST_F(ProcUndo, LoweredLimitDropsAtTheNextStore) {
  proc_->SetUndoLimit(10);
  for (int i = 0; i < 6; ++i) proc_->SaveUndo(std::to_string(i), lmuImage, false);
  proc_->SetUndoLimit(2);
  EXPECT_EQ(proc_->UndoCount(), 6);  // the setter only stores the value
  // The list holds 5, 4, 3, 2, 1, 0. This save drops from the old end until the new entry fits
  // within 2, which leaves "new" and "5".
  proc_->SaveUndo("new", lmuImage, false);
  EXPECT_EQ(proc_->UndoCount(), 2);
  EXPECT_EQ(proc_->UndoCaptions(0), "new");
  EXPECT_EQ(proc_->UndoCaptions(1), "5");
}

TEST_F(ProcUndo, UndoWithoutAutoRestoresAndKeepsTheSnapshot) {
  Paint(1);
  proc_->SaveUndo("one", lmuImage, false);
  Paint(2);
  bool asked = false;
  proc_->OnUndoRedo = [&](TLumoraProc*, bool isUndo, TLMUndoSource src, TLMBitmap* obj, int32_t idx,
                          bool& handled) {
    asked = true;
    EXPECT_TRUE(isUndo);
    EXPECT_EQ(src, lmuImage);
    ASSERT_NE(obj, nullptr);
    // The handler sees the snapshot itself, which carries mark 1 while the picture still had 2
    // before the call.
    EXPECT_EQ(obj->Pixels(0, 0).r, 1);
    EXPECT_EQ(idx, -1);
    EXPECT_FALSE(handled);
  };
  proc_->Undo(false);
  EXPECT_TRUE(asked);
  EXPECT_EQ(Mark(), 1);
  // Without the automatic move the entry stays listed and no redo step is made, so the caller
  // removes it with ClearUndo when done.
  EXPECT_EQ(proc_->UndoCount(), 1);
  EXPECT_EQ(proc_->RedoCount(), 0);
  proc_->ClearUndo();
  EXPECT_EQ(proc_->UndoCount(), 0);
  EXPECT_EQ(ImgFiles(), 0);
}

TEST_F(ProcUndo, HandledRestoreLeavesThePicture) {
  Paint(1);
  proc_->SaveUndo(lmuImage, false);
  Paint(2);
  proc_->OnUndoRedo = [](TLumoraProc*, bool, TLMUndoSource, TLMBitmap*, int32_t, bool& h) {
    h = true;
  };
  // Because the handler sets its flag, the processor does not copy the snapshot back: the mark
  // stays 2 instead of returning to 1.
  proc_->Undo(false);
  EXPECT_EQ(Mark(), 2);
}

TEST_F(ProcUndo, SnapshotsCarryChannelOffsetsAndAlpha) {
  // Three different values, one of them negative, would reveal swapped channels or a lost sign.
  pic_.SetChannelOffset(lmcRed, 10);
  pic_.SetChannelOffset(lmcGreen, -20);
  pic_.SetChannelOffset(lmcBlue, 30);
  pic_.SetContrast(7);
  pic_.SetAlpha(2, 1, 99);
  proc_->SaveUndo(lmuImage, false);
  pic_.SetChannelOffset(lmcRed, 0);
  pic_.SetChannelOffset(lmcGreen, 0);
  pic_.SetChannelOffset(lmcBlue, 0);
  pic_.SetContrast(0);
  // The whole channel is removed, not just the value changed, so the undo has to bring the channel
  // itself back.
  pic_.RemoveAlphaChannel();
  proc_->Undo(false);
  EXPECT_EQ(pic_.ChannelOffset(lmcRed), 10);
  EXPECT_EQ(pic_.ChannelOffset(lmcGreen), -20);
  EXPECT_EQ(pic_.ChannelOffset(lmcBlue), 30);
  EXPECT_EQ(pic_.Contrast(), 7);
  EXPECT_EQ(pic_.Alpha(2, 1), 99);
}

TEST_F(ProcUndo, LargeSnapshotRoundTripsThroughItsFile) {
  // Rows of 2400 bytes: the file is written and read in several pieces.
  proctest::FillPattern(pic_, 800, 1100);
  proc_->SaveUndo(lmuImage, false);
  ASSERT_EQ(ImgFiles(), 1);
  // A fresh picture of the same size holds none of the pattern, so a match afterwards must come
  // from the snapshot.
  ASSERT_TRUE(pic_.Allocate(800, 1100, lm24RGB, 0));
  proc_->Undo(false);
  for (int32_t y = 0; y < 1100; ++y) {
    const TRGB* row = reinterpret_cast<const TRGB*>(pic_.Scanline(y));
    // ASSERT stops at the first wrong pixel; EXPECT could report up to 880,000 of them.
    for (int32_t x = 0; x < 800; ++x)
      ASSERT_EQ(row[x], proctest::PatternPixel(x, y)) << x << "," << y;
  }
  // A file-backed picture is snapshotted file to file.
  TLMBitmap onDisk;
  // A threshold of 0 makes the following Assign put the copy in a file, which the check on
  // Location confirms before the test relies on it.
  onDisk.SetMinFileSize(0);
  onDisk.Assign(&pic_);
  ASSERT_EQ(onDisk.Location(), lmFile);
  auto p2 = TLumoraProc::CreateFromBitmap(&onDisk);
  p2->SaveUndo(lmuImage, false);
  onDisk.SetPixels(5, 5, TRGB{1, 2, 3});
  p2->Undo(false);
  EXPECT_EQ(onDisk.Pixels(5, 5), proctest::PatternPixel(5, 5));
}

TEST_F(ProcUndo, PicturesUnderTwoByTwoAreNotStored) {
  // One short side is enough to refuse the picture, so each direction is tried, and then no
  // picture at all.
  const struct { int32_t w, h; } sizes[] = {{1, 100}, {100, 1}, {0, 0}};
  int saved = 0;
  proc_->OnSaveUndo = [&](TLumoraProc*, TLMUndoSource) { ++saved; };
  for (auto s : sizes) {
    if (s.w > 0)
      ASSERT_TRUE(pic_.Allocate(s.w, s.h, lm24RGB, 0));
    else
      pic_.FreeImage();
    proc_->SaveUndo(lmuImage, false);
    EXPECT_EQ(proc_->UndoCount(), 0) << s.w << "x" << s.h;
  }
  EXPECT_EQ(saved, 0);
  // The smallest size that is stored.
  ASSERT_TRUE(pic_.Allocate(2, 2, lm24RGB, 0));
  proc_->SaveUndo(lmuImage, false);
  EXPECT_EQ(proc_->UndoCount(), 1);
}

TEST_F(ProcUndo, UndoAtWithAutoUndoRedoMovesTheStepsToRedo) {
  proc_->SetUndoLimit(99);
  // Step i gets mark 10 + i, caption "s" + i and operation 100 + i, so pixels, captions and
  // operations can each be traced back to their step.
  for (int i = 0; i < 5; ++i) {
    Paint(static_cast<uint8_t>(10 + i));
    proc_->SaveUndo(std::string("s") + std::to_string(i), lmuImage, false, 100 + i);
  }
  Paint(50);  // the picture after the last step
  // Newest first, the list is s4, s3, s2, s1, s0, so index 2 is s2 with mark 12. Entries 0 to 2
  // leave the undo list and s1 and s0 remain.
  proc_->UndoAt(2, true);
  EXPECT_EQ(Mark(), 12);  // snapshot index 2
  ASSERT_EQ(proc_->UndoCount(), 2);
  EXPECT_EQ(proc_->UndoCaptions(0), "s1");
  EXPECT_EQ(proc_->UndoCaptions(1), "s0");
  ASSERT_EQ(proc_->RedoCount(), 3);
  // Redo store order, oldest first: the picture before the call (described as
  // step 4), then snapshot 4 (step 3), then snapshot 3 (step 2).
  EXPECT_EQ(proc_->RedoCaptions(2), "s4");
  EXPECT_EQ(proc_->RedoCaptions(1), "s3");
  EXPECT_EQ(proc_->RedoCaptions(0), "s2");
  TLMUndoSource src;
  int32_t op;
  proc_->GetRedoInfo(2, src, op);
  EXPECT_EQ(src, lmuImage);
  EXPECT_EQ(op, 104);
  // Two undo and three redo entries, each with its own file.
  EXPECT_EQ(ImgFiles(), 2 + 3);

  // Redo brings the picture after step 2 back (snapshot 3), and the undo
  // list gets the current picture described as step 2.
  proc_->Redo(true);
  EXPECT_EQ(Mark(), 13);
  EXPECT_EQ(proc_->RedoCount(), 2);
  ASSERT_EQ(proc_->UndoCount(), 3);
  EXPECT_EQ(proc_->UndoCaptions(0), "s2");
  // Restores the picture just stored by the redo, mark 12, and leaves both lists as they are, so
  // two redo steps are still there for the next call.
  proc_->Undo(false);
  EXPECT_EQ(Mark(), 12);
  // Index 1 is now the oldest redo entry, the picture with mark 50. The automatic move uses up the
  // newer entry on the way as well, which empties the redo list.
  proc_->RedoAt(1, true);
  EXPECT_EQ(Mark(), 50);  // all the way forward
  EXPECT_EQ(proc_->RedoCount(), 0);
  proc_->ClearAllUndo();
  proc_->ClearAllRedo();
  EXPECT_EQ(ImgFiles(), 0);
}

TEST_F(ProcUndo, SaveUndoClearsRedoOnlyWhenAsked) {
  proc_->SetUndoLimit(5);
  proc_->SaveUndo(lmuImage, false);
  proc_->SaveUndo(lmuImage, false);
  // The automatic move takes one of the two undo entries and makes one redo entry, the one that
  // the saves below must keep or clear.
  proc_->Undo(true);
  ASSERT_EQ(proc_->RedoCount(), 1);
  proc_->SaveUndoCaptioned("c");
  EXPECT_EQ(proc_->RedoCount(), 1);
  EXPECT_EQ(proc_->UndoCaptions(0), "c");
  proc_->SaveUndo(lmuImage, false);
  EXPECT_EQ(proc_->RedoCount(), 1);
  // The third argument decides: true clears the redo list, while false and the caption-only call
  // above leave it alone.
  proc_->SaveUndo("x", lmuImage, true);
  EXPECT_EQ(proc_->RedoCount(), 0);
}

TEST_F(ProcUndo, CaptionsPositionsAndClearAt) {
  proc_->SetUndoLimit(5);
  for (int i = 0; i < 4; ++i) proc_->SaveUndo(std::to_string(i), lmuImage, false);
  proc_->SetUndoCaptions(1, "two");
  proc_->SetUndoCaptions(7, "ignored");
  EXPECT_EQ(proc_->UndoCaptions(1), "two");
  EXPECT_EQ(proc_->UndoCaptions(-1), "");
  // The list is "3", "two", "1", "0". Removing index 1 closes the gap, so "1" moves up to that
  // index.
  proc_->ClearUndoAt(1);
  EXPECT_EQ(proc_->UndoCount(), 3);
  EXPECT_EQ(proc_->UndoCaptions(0), "3");
  EXPECT_EQ(proc_->UndoCaptions(1), "1");
  proc_->ClearUndoAt(3);  // outside: nothing
  proc_->ClearUndoAt(-1);
  EXPECT_EQ(proc_->UndoCount(), 3);
  TLMUndoSource src;
  int32_t op, idx;
  std::string cap;
  // The locals for operation and index have no initial value, so the call must fill in its outputs
  // even for an index outside the list.
  proc_->GetUndoInfo(9, src, op, cap, idx);
  EXPECT_EQ(src, lmuUnknown);
  EXPECT_EQ(cap, "");
  EXPECT_EQ(op, 0);
  EXPECT_EQ(idx, -1);
}

TEST_F(ProcUndo, ChangingTheLocationDropsTheNewest) {
  proc_->SetUndoLimit(5);
  proc_->SaveUndo("a", lmuImage, false);
  proc_->SaveUndo("b", lmuImage, false);
  proc_->SetUndoLocation(lmFile);  // same value: nothing
  EXPECT_EQ(proc_->UndoCount(), 2);
  proc_->SetUndoLocation(lmMemory);
  EXPECT_EQ(proc_->UndoCount(), 1);
  EXPECT_EQ(proc_->UndoCaptions(0), "a");
  // Even in memory mode a snapshot goes to a file of its own.
  proc_->SaveUndo("c", lmuImage, false);
  // The files are those of "a", which survived the change, and of "c".
  EXPECT_EQ(ImgFiles(), 2);
}

TEST_F(ProcUndo, WithoutATemporaryFolderSnapshotsStayInMemory) {
  Paint(3);
  // This folder is never created, so no snapshot file can be opened in it. The save must still
  // list a snapshot that restores its pixels.
  LMGlobalSettings().TempPath = (dir_ / "missing" / "").string();
  proc_->SaveUndo(lmuImage, false);
  ASSERT_EQ(proc_->UndoCount(), 1);
  Paint(4);
  proc_->Undo(false);
  EXPECT_EQ(Mark(), 3);
}

TEST_F(ProcUndo, OtherSnapshotKindsStoreNothingInThisBuild) {
  proc_->SaveUndo(lmuSelection, false);
  proc_->SaveUndo(lmuFullLayer, false);
  EXPECT_EQ(proc_->UndoCount(), 0);
}

TEST_F(ProcUndo, GivenBitmapIsStoredInsteadOfThePicture) {
  TLMBitmap other;
  ASSERT_TRUE(other.Allocate(3, 3, lm8g, 200));
  // The last argument replaces the processor's own picture as the source. Undo then brings back
  // its format and size too, turning the 6 x 4 picture into a 3 x 3 one.
  proc_->SaveUndo("given", lmuImage, false, 0, &other);
  proc_->Undo(false);
  EXPECT_EQ(pic_.PixelFormat(), lm8g);
  EXPECT_EQ(pic_.Width(), 3);
  EXPECT_EQ(pic_.Pixels_lm8(1, 1), 200);
}

TEST_F(ProcUndo, DestroyingTheProcessorDeletesItsSnapshots) {
  proc_->SetUndoLimit(3);
  proc_->SaveUndo(lmuImage, false);
  proc_->SaveUndo(lmuImage, false);
  EXPECT_EQ(ImgFiles(), 2);
  // Destroying the processor here is what is tested; the reset in TearDown then finds an empty
  // pointer and does nothing.
  proc_.reset();
  EXPECT_EQ(ImgFiles(), 0);
}

// A snapshot written ahead (PrepareUndo) and listed by the next SaveUndo
// restores as a snapshot copied at that SaveUndo does: the pixels, and the
// display attributes as they were at the save.
TEST_F(ProcUndo, WrittenAheadSnapshotRestoresLikeACopy) {
  struct TCase {
    const char* name;
    TLMBitmapOrigin origin;
    bool ahead;
  };
  // Both row orders run with and without preparation against the same expectations, so any
  // difference between the two ways of saving shows up.
  const TCase cases[] = {{"bottom-up, copied", lmboBOTTOMLEFT, false},
                         {"bottom-up, ahead", lmboBOTTOMLEFT, true},
                         {"top-down, copied", lmboTOPLEFT, false},
                         {"top-down, ahead", lmboTOPLEFT, true}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    proctest::FillPattern(pic_, 37, 23);  // rows with padding
    pic_.SetOrigin(c.origin);
    // A separate copy to compare with, because Paint overwrites the picture before the undo.
    const TLMBitmap pixels(pic_);
    proc_->SetUndoLimit(5);
    // From here to the save no pixel may change, since the writer may already have taken them; the
    // lines in between alter attributes alone.
    if (c.ahead) proc_->PrepareUndo();
    // Attributes change between the preparation and the save: the save's count.
    pic_.SetChannelOffset(lmcRed, 5);
    pic_.SetChannelOffset(lmcGreen, -7);
    pic_.SetContrast(12);
    pic_.SetBlackValue(3);
    pic_.SetWhiteValue(250);
    const std::vector<TRGB> map(256, TRGB{1, 2, 3});
    pic_.AssignColorMap(&map);
    pic_.ColorProfile().RawData = {1, 2, 3, 4};
    proc_->SaveUndo("step", lmuImage, false);
    // One file in either case: the save lists the prepared file instead of writing a second one.
    EXPECT_EQ(ImgFiles(), 1);
    // Everything changes, then the snapshot comes back.
    Paint(77);
    pic_.SetChannelOffset(lmcRed, 0);
    pic_.SetChannelOffset(lmcGreen, 0);
    // Blue had no offset at the save, so the undo must also reset an attribute to 0, not just
    // bring back values that were set.
    pic_.SetChannelOffset(lmcBlue, 9);
    pic_.SetContrast(0);
    pic_.SetBlackValue(0);
    pic_.SetWhiteValue(0);
    pic_.AssignColorMap(nullptr);
    pic_.ColorProfile().Clear();
    proc_->Undo(false);
    EXPECT_EQ(pic_.Origin(), c.origin);
    ASSERT_EQ(pic_.Width(), 37);
    ASSERT_EQ(pic_.Height(), 23);
    for (int32_t y = 0; y < 23; ++y)
      for (int32_t x = 0; x < 37; ++x) ASSERT_EQ(pic_.Pixels(x, y), pixels.Pixels(x, y));
    EXPECT_EQ(pic_.ChannelOffset(lmcRed), 5);
    EXPECT_EQ(pic_.ChannelOffset(lmcGreen), -7);
    EXPECT_EQ(pic_.ChannelOffset(lmcBlue), 0);
    EXPECT_TRUE(pic_.EnableChannelOffset());
    EXPECT_EQ(pic_.Contrast(), 12);
    EXPECT_EQ(pic_.BlackValue(), 3);
    EXPECT_EQ(pic_.WhiteValue(), 250);
    EXPECT_EQ(pic_.ColorMap().size(), 256u);
    EXPECT_EQ(pic_.ColorProfile().RawData, (std::vector<uint8_t>{1, 2, 3, 4}));
    // Empties the history so that the next case counts its own file alone.
    proc_->ClearAllUndo();
    EXPECT_EQ(ImgFiles(), 0);
  }
}

// A snapshot written ahead that nobody lists leaves no file; restoring a
// snapshot drops it, so that the next save copies the restored picture.
TEST_F(ProcUndo, WrittenAheadSnapshotNotListedIsDropped) {
  proc_->SetUndoLimit(5);
  proc_->PrepareUndo();
  // Waiting first makes the count reflect a finished write and not one still underway.
  proc_->WaitForUndoWrites();
  EXPECT_EQ(ImgFiles(), 0);
  EXPECT_EQ(proc_->UndoCount(), 0);

  Paint(1);
  proc_->SaveUndo("one", lmuImage, false);
  Paint(2);
  proc_->PrepareUndo();  // of 2
  proc_->Undo(false);    // the picture is 1 again
  EXPECT_EQ(Mark(), 1);
  // If the prepared snapshot of picture 2 were still held, this save would list it and the last
  // undo would show 2 instead of 1.
  proc_->SaveUndo("two", lmuImage, false);
  Paint(9);
  proc_->Undo(false);
  EXPECT_EQ(Mark(), 1);
  // Undo without the automatic move kept "one", so it and "two" are both listed.
  EXPECT_EQ(ImgFiles(), 2);

  proc_->PrepareUndo();
  proc_->ClearAllUndo();
  EXPECT_EQ(ImgFiles(), 0);
  proc_->PrepareUndo();
  proc_.reset();  // the processor waits for its writer
  EXPECT_EQ(ImgFiles(), 0);
}

// Pictures the writer cannot read in place (an alpha channel here) are
// copied at the save, alpha included.
TEST_F(ProcUndo, PictureWithAlphaIsCopiedAtTheSave) {
  proc_->SetUndoLimit(5);
  Paint(4);
  // The alpha value is set before the preparation, so the picture already has its channel when
  // PrepareUndo looks at it.
  pic_.SetAlpha(1, 1, 100);
  proc_->PrepareUndo();
  proc_->SaveUndo("a", lmuImage, false);
  Paint(5);
  // Colour and alpha both change after the save, so neither can pass the checks below by being
  // left over.
  pic_.SetAlpha(1, 1, 7);
  proc_->Undo(false);
  EXPECT_EQ(Mark(), 4);
  EXPECT_EQ(pic_.Alpha(1, 1), 100);
}

TEST(ProcUndoStore, PreparedObjectIsHandedOverAfterItsWrite) {
  TLMUndoStore s;
  EXPECT_FALSE(s.HasPrepared());
  EXPECT_EQ(s.TakePrepared(), nullptr);
  // The store takes ownership of the empty object and a function that fills it; the size 3 x 2
  // exists only once that function has run.
  s.Prepare(std::make_unique<TLMBitmap>(),
            [](TLMBitmap& b) { ASSERT_TRUE(b.Allocate(3, 2, lm24RGB, 0)); });
  EXPECT_TRUE(s.HasPrepared());
  EXPECT_EQ(s.Count(), 0);  // kept aside, not listed
  std::unique_ptr<TLMBitmap> b = s.TakePrepared();
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Width(), 3);  // the write has run
  EXPECT_FALSE(s.HasPrepared());

  // A write that fails hands over nothing; the next one works.
  s.Prepare(std::make_unique<TLMBitmap>(),
            [](TLMBitmap&) { throw std::runtime_error("disk full"); });
  // The exception does not reach the caller. The null pointer is the sign of failure, and the
  // store is free for the next preparation.
  EXPECT_EQ(s.TakePrepared(), nullptr);
  EXPECT_FALSE(s.HasPrepared());
  int writes = 0;
  s.Prepare(std::make_unique<TLMBitmap>(), [&](TLMBitmap&) { ++writes; });
  s.Prepare(std::make_unique<TLMBitmap>(), [&](TLMBitmap&) { ++writes; });  // drops the first
  EXPECT_NE(s.TakePrepared(), nullptr);
  // Both functions ran: the second preparation discards the first object but does not cancel its
  // write.
  EXPECT_EQ(writes, 2);
  s.Prepare(std::make_unique<TLMBitmap>(), [&](TLMBitmap&) { ++writes; });
  // Clearing also drops the prepared object, and its write has run by the time the call returns,
  // as the count of 3 shows.
  s.ClearAll();
  EXPECT_FALSE(s.HasPrepared());
  EXPECT_EQ(writes, 3);
}

TEST(ProcUndoStore, OutOfRangeGettersAnswerDefaults) {
  TLMUndoStore s;
  EXPECT_EQ(s.Count(), 0);
  EXPECT_EQ(s.Captions(0), "");
  EXPECT_EQ(s.UndoObjects(0), nullptr);
  EXPECT_EQ(s.UndoSources(-1), lmuUnknown);
  EXPECT_EQ(s.UndoOperations(3), 0);
  EXPECT_EQ(s.MViewIndexes(0), -1);
  EXPECT_EQ(s.LayerIndexes(0), -1);
  // The view index is -1, so GetInfo has to fall back on the layer index set next.
  s.Add(std::make_unique<TLMBitmap>(), lmuImage, -1, 7);
  s.SetLayerIndexes(0, 4);
  TLMUndoSource src;
  int32_t idx, op;
  std::string cap;
  // The order here is index, caption, operation, while the processor's GetUndoInfo takes
  // operation, caption, index. Both numbers are int32_t, so a mix-up would compile.
  s.GetInfo(0, src, idx, cap, op);
  EXPECT_EQ(idx, 4);  // the layer index stands in for a negative view index
  EXPECT_EQ(op, 7);
  // An index past the end is ignored and the single entry stays.
  s.ClearAt(5);
  EXPECT_EQ(s.Count(), 1);
  s.ClearAt(0);
  EXPECT_EQ(s.Count(), 0);
}

}  // namespace
