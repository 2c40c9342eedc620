// Storage, allocation and row layout of TLMBitmap.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmstoragelimits.h"
#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"

namespace {

// Checks where a TLMBitmap keeps its pixels, in one memory block, in row bands or in a temporary
// file, and how its rows lie there. The storage is settled by the picture's size against limits,
// so the tests set those limits first, then allocate, then look at location, row addresses and
// pixels. Some limits belong to one bitmap, while the block size and the global settings are
// process-wide and are put back by the tests that change them. Temporary files are observed from
// outside, through the tracked count and by listing the temporary folder by name prefix.
std::string TempFolderEntry(const char* prefix) {
  // Names of our picture files present in the temporary folder.
  std::string found;
  for (const auto& e : std::filesystem::directory_iterator(LMSystemTempFolder())) {
    std::string n = e.path().filename().string();
    // Searching backwards from position 0 can only match at the start, which makes this a test for
    // the prefix.
    if (n.rfind(prefix, 0) == 0) found += n + " ";
  }
  return found;
}

TEST(BitmapStorage, AllocateGivesBottomUpBlock) {
  TLMBitmap b;
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_FALSE(b.Modified());
  ASSERT_TRUE(b.Allocate(1000, 800, lm24RGB));
  EXPECT_EQ(b.RowLen(), 3000);
  // The block is stored bottom-up, so each further row lies 3000 bytes lower in memory.
  EXPECT_EQ(b.Scanline(0) - b.Scanline(1), 3000);
  EXPECT_FALSE(b.IsEmpty());
  EXPECT_TRUE(b.Modified());
  EXPECT_EQ(b.Location(), lmMemory);
  // The last row is the lowest address and thus the start of the block, which is where the 64-byte
  // alignment applies.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b.Scanline(b.Height() - 1)) % 64, 0u);
}

struct TRowLenCase {
  int32_t width;
  TLMPixelFormat pf;
  int32_t alignment;
  int64_t rowLen;
};

class RowLength : public ::testing::TestWithParam<TRowLenCase> {};

TEST_P(RowLength, FollowsAlignment) {
  const TRowLenCase& c = GetParam();
  TLMBitmap b;
  b.SetBitAlignment(c.alignment);
  ASSERT_TRUE(b.Allocate(c.width, 3, c.pf));
  EXPECT_EQ(b.RowLen(), c.rowLen);
  // The static calculation and the allocated bitmap must agree, so callers can work out a row
  // length without allocating.
  EXPECT_EQ(TLMBitmap::ComputeRowLength(c.width, LMBitsPerPixel(c.pf), c.alignment), c.rowLen);
}

// The bits of a row are rounded up to the alignment, which is given in bits, and the result is in
// bytes: 33 pixels of lm1g become 64 bits or 8 bytes, and 3 pixels of lm48RGB are 144 bits,
// rounded to 160 or 20 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, RowLength,
    ::testing::Values(TRowLenCase{1, lm24RGB, 32, 4}, TRowLenCase{9, lm1g, 32, 4},
                      TRowLenCase{33, lm1g, 32, 8}, TRowLenCase{3, lm48RGB, 32, 20},
                      TRowLenCase{5, lm24RGB, 8, 15}, TRowLenCase{5, lm24RGB, 16, 16},
                      TRowLenCase{7, lm8g, 64, 8}));

TEST(BitmapStorage, InvalidSizesFailAndLeaveEmpty) {
  struct {
    int32_t w, h;
    TLMPixelFormat pf;
  } cases[] = {{0, 10, lm24RGB},
               {10, 0, lm24RGB},
               {-5, 10, lm24RGB},
               {10, 10, lmNull},
               {2147483647, 2147483647, lm48RGB},
               {2147483647, 65536, lm24RGB},
               {10, 10, static_cast<TLMPixelFormat>(42)}};
  for (const auto& c : cases) {
    // Starts from a valid picture, so a failed Allocate has to drop the old image as well as
    // return false. The huge cases go beyond 32-bit arithmetic and must not wrap into a small size
    // that succeeds.
    TLMBitmap b(4, 4, lm8g, 7);
    EXPECT_FALSE(b.Allocate(c.w, c.h, c.pf)) << c.w << "x" << c.h;
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    EXPECT_TRUE(b.IsEmpty());
    EXPECT_EQ(b.Scanline(0), nullptr);
  }
}

TEST(BitmapStorage, FillNoneGivesWhiteAndTransparentAlpha) {
  TLMBitmap b;
  // A colour in place of a format selects lm24RGB. clNone means no colour: the pixels turn white
  // and the alpha channel is created with 0.
  ASSERT_TRUE(b.Allocate(5, 4, clNone));
  EXPECT_EQ(b.PixelFormat(), lm24RGB);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(b.Pixels_lm24RGB(x, y), (TRGB{255, 255, 255}));
      EXPECT_EQ(b.Alpha(x, y), 0);
    }
}

TEST(BitmapStorage, AlphaValueCreatesChannelAndValidateDropsOpaqueOne) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(6, 3, lm24RGB, 0, 128));
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.AlphaChannelOpt()->PixelFormat(), lm8g);
  EXPECT_TRUE(b.AlphaChannelOpt()->IsAlpha());
  EXPECT_EQ(b.Alpha(5, 2), 128);
  EXPECT_TRUE(b.HasAlphaChannel(true));
  b.AlphaChannel()->Fill(255);
  // Passing true looks at the channel's values and removes it when all are 255, so a pointer to
  // the channel taken earlier must not be used after this call.
  EXPECT_FALSE(b.HasAlphaChannel(true));
  EXPECT_EQ(b.AlphaChannelOpt(), nullptr);
}

TEST(BitmapStorage, ReusesStorageForSameShapeWithoutFill) {
  TLMBitmap b(16, 16, lm8g, 9);
  const uint8_t* before = b.Scanline(3);
  // Cleared first so that the last check shows Allocate itself setting the flag, even though
  // nothing was rebuilt.
  b.SetModified(false);
  // Same size and format without a fill value keeps both the block and the old pixels; a caller
  // who needs a blank picture has to pass a value.
  EXPECT_TRUE(b.Allocate(16, 16, lm8g));
  EXPECT_EQ(b.Scanline(3), before);
  EXPECT_EQ(b.Pixels_lm8(2, 3), 9);
  EXPECT_TRUE(b.Modified());
}

TEST(BitmapStorage, LargeImageGoesToTemporaryFileRemovedOnFree) {
  // Other bitmaps may hold files as well, so only differences from this count are compared.
  const int tracked = LMTrackedTempFileCount();
  TLMBitmap b;
  // The picture takes 300 * 100 = 30000 bytes, well over this limit. The limit has to be set
  // before Allocate, which picks the storage.
  b.SetMinFileSize(1000);
  ASSERT_TRUE(b.Allocate(100, 100, lm24RGB, clBlue));
  EXPECT_EQ(b.Location(), lmFile);
  EXPECT_EQ(LMTrackedTempFileCount(), tracked + 1);
  EXPECT_NE(TempFolderEntry("IMG-"), "");
  EXPECT_EQ(b.Pixels_lm24RGB(50, 50), (TRGB{255, 0, 0}));
  b.FreeImage();
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(LMTrackedTempFileCount(), tracked);
  {
    TLMBitmap c;
    // A limit of 0 sends even a 10 x 10 picture to a file, and leaving the block shows that the
    // destructor removes it.
    c.SetMinFileSize(0);
    ASSERT_TRUE(c.Allocate(10, 10, lm8g, 1));
    EXPECT_EQ(c.Location(), lmFile);
    EXPECT_EQ(LMTrackedTempFileCount(), tracked + 1);
  }
  EXPECT_EQ(LMTrackedTempFileCount(), tracked);
}

class OriginAndStorage : public ::testing::TestWithParam<std::tuple<TLMBitmapOrigin, int64_t>> {};

TEST_P(OriginAndStorage, RowZeroIsTheTopRowEverywhere) {
  auto [origin, minFile] = GetParam();
  TLMBitmap b;
  b.SetOrigin(origin);
  b.SetMinFileSize(minFile);
  ASSERT_TRUE(b.Allocate(7, 5, lm24RGB, 0));
  // Stores the row number in each row, so a copy that turned the picture upside down would read 4
  // in row 0.
  for (int y = 0; y < 5; ++y) b.SetPixels_lm24RGB(1, y, TRGB{static_cast<uint8_t>(y), 0, 0});
  TLMBitmap copy(b);  // memory, whatever b is
  TLMBitmap back;
  back.SetMinFileSize(minFile);
  back.Assign(&copy);
  TLMBitmap flat(7, 5, lm24RGB, 0);
  b.CopyRectTo(&flat, 0, 0, 0, 0, 7, 5);
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(copy.Pixels_lm24RGB(1, y).b, y);
    EXPECT_EQ(back.Pixels_lm24RGB(1, y).b, y);
    EXPECT_EQ(flat.Pixels_lm24RGB(1, y).b, y);
  }
}

// A limit of 0 forces a file, and 1 TiB keeps the picture in memory; both are crossed with the two
// row orders.
INSTANTIATE_TEST_SUITE_P(Layouts, OriginAndStorage,
                         ::testing::Combine(::testing::Values(lmboBOTTOMLEFT, lmboTOPLEFT),
                                            ::testing::Values(int64_t(0), int64_t(1) << 40)));

TEST(BitmapStorage, RowBandsWhenOneBlockCannotBeHad) {
  LMSetMaxBlockSize(40 * 64);  // below the 64 x 64 x 8-bit picture
  TLMBitmap b;
  bool ok = b.Allocate(64, 64, lm8g, 0);
  // Reset before the assertion, because a failed ASSERT leaves the test at once and the small
  // limit would stay in force for later tests.
  LMSetMaxBlockSize(0);
  ASSERT_TRUE(ok);
  EXPECT_EQ(b.Location(), lmMemory);
  EXPECT_EQ(b.FragmentsCount(), 4);
  // The diagonal touches every row once, so each band is written and read.
  for (int y = 0; y < 64; ++y) b.SetPixels_lm8(y, y, static_cast<uint8_t>(y));
  for (int y = 0; y < 64; ++y) EXPECT_EQ(b.Pixels_lm8(y, y), y);
}

TEST(BitmapStorage, FreeImageKeepsFormatAndClearsSize) {
  TLMBitmap b(8, 8, lm16g, 1000);
  b.FreeImage();
  EXPECT_EQ(b.PixelFormat(), lm16g);
  EXPECT_EQ(b.Width(), 0);
  EXPECT_EQ(b.RowLen(), 0);
  // The bit count drops to 0 although the format stays, so after freeing one cannot be derived
  // from the other.
  EXPECT_EQ(b.BitCount(), 0);
}

}  // namespace

namespace {

TEST(BitmapStorage, LocationSetterMovesPixelsBetweenMemoryAndFile) {
  TLMBitmap b(50, 30, lm24RGB);
  FillPattern(b, 4);
  b.AlphaChannel()->Fill(99);
  const std::vector<uint8_t> before = Digest(b);
  // The limit has to be lowered first, since SetLocation moves the pixels to a file only if the
  // size calls for one.
  b.SetMinFileSize(0);
  b.SetLocation(lmFile);
  EXPECT_EQ(b.Location(), lmFile);
  EXPECT_EQ(Digest(b), before);
  b.SetMinFileSize(int64_t(1) << 40);
  b.SetLocation(lmMemory);
  EXPECT_EQ(b.Location(), lmMemory);
  EXPECT_EQ(Digest(b), before);
  // The size decides: a small picture asked into a file stays in memory.
  b.SetLocation(lmFile);
  EXPECT_EQ(b.Location(), lmMemory);
  EXPECT_EQ(Digest(b), before);
}

TEST(BitmapStorage, EveryAllocatorServes) {
  for (TLMMemoryAllocator a : {lmmaVCL, lmmaSystem, lmmaAuto}) {
    // With 400 rows, width 10 takes 32 * 400 = 12800 bytes and width 1000 takes 3000 * 400 =
    // 1200000, just over 1 MiB.
    for (int32_t w : {10, 1000}) {  // below and above the 1 MiB split
      TLMBitmap b;
      b.SetMemoryAllocator(a);
      ASSERT_TRUE(b.Allocate(w, 400, lm24RGB, 0x010203));
      EXPECT_EQ(b.Pixels_lm24RGB(w - 1, 399), (TRGB{1, 2, 3}));  // b, g, r of 0x010203
      // The setting reads back as it was given, so lmmaAuto stays lmmaAuto whichever allocator
      // served the block.
      EXPECT_EQ(b.MemoryAllocator(), a);
    }
  }
}

// A picture larger than the machine's memory whose temporary file cannot
// reserve its space fails, saying so, instead of falling back to memory.
TEST(BitmapStorage, AFileThatCannotBeReservedFailsWithTheReason) {
  const TLMGlobalSettings saved = LMGlobalSettings();
  char tmpl[] = "/tmp/lmtest-reserve-XXXXXX";
  // Nothing global has been changed yet, so stopping here leaves the settings intact.
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  LMGlobalSettings().TempPath = std::string(tmpl) + "/";
  // The last error outlasts the call that set it, so an older one has to be cleared before its
  // text is compared.
  LMClearStorageError();
  TLMBitmap b;
  b.SetMinFileSize(0);
  // 36 TB: no disk here holds it, and no memory either.
  EXPECT_FALSE(b.Allocate(3000000, 4000000, lm24RGB));
  EXPECT_TRUE(b.IsEmpty());
  EXPECT_EQ(LMLastStorageError(),
            "not enough disk space in " + std::string(tmpl) + "/ for a 3000000 x 4000000 picture");
  EXPECT_TRUE(std::filesystem::is_empty(tmpl));  // the file went again
  // A small picture whose file cannot be had still stands in memory.
  LMClearStorageError();
  // The folder does not exist, so no file can be created there. The 30000 bytes fit in memory, and
  // because the allocation succeeds no error is left behind.
  LMGlobalSettings().TempPath = std::string(tmpl) + "/no-such-folder/";
  EXPECT_TRUE(b.Allocate(100, 100, lm24RGB));
  EXPECT_EQ(b.Location(), lmMemory);
  EXPECT_EQ(LMLastStorageError(), "");
  LMGlobalSettings() = saved;
  std::filesystem::remove_all(tmpl);
}

}  // namespace
