// A picture kept in row bands or in a temporary file must give exactly the
// pixels of one kept in a single memory block, through every operation.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "buffer_test_util.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmmask.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/buffer/lmstoragelimits.h"

namespace {

// Puts every bitmap made while it lives into the chosen storage.
class TStorageScope {
 public:
  // The limits are process-wide, so the scope must exist before the bitmaps it is meant to affect.
  // Memory changes nothing and relies on the defaults being in force.
  explicit TStorageScope(TStorage s) {
    if (s == TStorage::File) LMGlobalSettings().DefMinFileSize = 0;
    if (s == TStorage::Bands) LMSetMaxBlockSize(2000);
  }
  // Writes back fixed defaults and not the earlier values, so scopes must not be nested: the inner
  // one would end the outer one's effect.
  ~TStorageScope() {
    LMGlobalSettings().DefMinFileSize = -1;
    LMSetMaxBlockSize(0);
  }
};

using TStep = std::pair<std::string, std::vector<uint8_t>>;

struct TLocation {
  TLMLocation location;
  int32_t fragments;
};

// Runs the operations and records a digest after each.
std::vector<TStep> RunScenario(TStorage storage, TLocation* where = nullptr) {
  TStorageScope scope(storage);
  std::vector<TStep> steps;
  TLMBitmap b;
  // The digest is a copy of the bytes, so later steps on the same bitmap cannot alter what was
  // recorded.
  auto record = [&](const std::string& name, const TLMBitmap& bm) {
    steps.emplace_back(name, Digest(bm));
  };

  b.Allocate(37, 29, lm24RGB);
  // Taken directly after the first allocation, before later steps rebuild the picture.
  if (where) *where = TLocation{b.Location(), b.FragmentsCount()};
  FillPattern(b);
  record("pattern", b);
  // From here each step on b works on the result of the previous one, so an error carries on into
  // later digests. The first step reported as different is the one to look at.
  b.FillRect(3, 4, 20, 10, static_cast<double>(clRed));
  b.SetPixels_lm24RGB(0, 0, TRGB{1, 2, 3});
  // This is the last pixel of the 37 x 29 picture, the counterpart of the first pixel written
  // above, so both ends of the storage are touched.
  b.SetPixels(36, 28, TRGB{9, 8, 7});
  record("fillrect+pixels", b);
  // Source columns 5 to 15 and rows 5 to 15 overlap their target at 10, 12, so the order in which
  // rows are read and written matters, also across bands.
  b.MoveRegion(5, 5, 15, 15, 10, 12, static_cast<double>(clGreen));
  record("moveregion", b);
  b.Resize(45, 35, static_cast<double>(clBlue), 255, lmhCenter, lmvBottom);
  record("resize-grow", b);
  // The alignment differs from the one used for growing, so the picture does not return to its
  // place: it ends up 4 pixels further left and 3 further down.
  b.Resize(37, 29, 0, 255, lmhRight, lmvCenter);
  record("resize-shrink", b);
  b.SetWidth(40);
  // Columns 37 to 39 are new after SetWidth. Painting them keeps the digest from depending on what
  // the resize left there.
  b.FillRect(37, 0, 39, 28, 0x123456);
  b.SetHeight(25);
  record("width-height", b);

  // Rows written from several threads at once.
  LMParallelRows(b.Height(), 3, [&](int64_t first, int64_t last) {
    for (int64_t y = first; y < last; ++y) {
      // Each row belongs to one half-open range, so no two threads write the same row, and every
      // GetRow is paired with a FreeRow in the same thread.
      uint8_t* row = b.GetRow(static_cast<int>(y));
      for (int x = 0; x < 10; ++x) row[x * 3] = static_cast<uint8_t>(x + y);
      b.FreeRow(static_cast<int>(y));
    }
  });
  record("parallel-rows", b);

  // AlphaChannel creates the channel here, and from now on Digest appends its bytes to those of
  // the picture.
  b.AlphaChannel()->FillRect(2, 2, 12, 9, 100);
  b.SetAlpha(30, 20, 7);
  record("alpha", b);

  TLMBitmap copy(b);
  record("copy", copy);
  TLMBitmap image;
  image.AssignImage(&b);
  record("assignimage", image);
  TLMBitmap rect(b, 4, 3, 20, 17);
  record("rect-ctor", rect);
  TLMBitmap dest(25, 20, lm24RGB, static_cast<double>(clWhite));
  // The 30 x 30 request is clipped to the 25 x 20 target: from 3, 2 there is room for 22 x 18
  // pixels.
  b.CopyRectTo(&dest, 10, 5, 3, 2, 30, 30, true);
  record("copyrectto", dest);

  for (int f = 1; f < kLMPixelFormatCount; ++f) {
    // A fresh copy for each format keeps the loss of one conversion out of the next. The way back
    // need not restore the original; it only has to lose the same in each storage.
    TLMBitmap t(b);
    t.SetPixelFormat(static_cast<TLMPixelFormat>(f));
    record("to-format-" + std::to_string(f), t);
    t.SetPixelFormat(lm24RGB);
    record("back-from-" + std::to_string(f), t);
  }

  // Offsets and contrast are set before rendering, so both render steps run with them in force,
  // and the Fix calls are recorded as a step of their own.
  b.SetChannelOffset(lmcRed, 40);
  b.SetChannelOffset(lmcGreen, -20);
  b.SetChannelOffset(lmcBlue, 10);
  b.SetContrast(5);
  TLMBitmap view(20, 15, lm24RGB, 0);
  b.RenderToTLMBitmapEx(&view, 0, 0, 20, 15, 0, 0, 40, 25);
  record("render", view);
  TLMBitmap blended(20, 15, lm24RGB, static_cast<double>(clWhite));
  b.RenderToTLMBitmapEx(&blended, 2, 1, 16, 12, 5, 5, 30, 18, true, 0.75);
  record("render-blend", blended);
  b.FixChannelOffset();
  b.FixContrast();
  record("fix", b);

  b.SaveState();
  b.FillRect(0, 0, 10, 10, 0);
  b.RestoreState();
  record("save-restore", b);

  b.SetLocation(lmMemory);
  record("location", b);
  b.SetBitAlignment(8);
  record("alignment", b);
  b.SetBitAlignment(32);

  TLMBitmap deep(b);
  deep.SetPixelFormat(lm48RGB);
  // An offset of 3000 is beyond the range of an 8-bit sample, so it exercises the 16-bit channels
  // of lm48RGB.
  deep.SetChannelOffset(lmcRed, 3000);
  TLMBitmap deepView(40, 25, lm24RGB, 0);
  deep.RenderToTLMBitmap(&deepView);
  record("render48", deepView);
  deep.FixChannelOffset();
  record("fix48", deep);

  TLMMask mask;
  mask.AllocateBits(40, 25, true, 0, 8);
  for (int y = 3; y < 20; ++y)
    for (int x = 2; x < 30; ++x) mask.SetPixel(x, y, (x * 9 + y) % 256);
  TLMBitmap over(40, 25, lm24RGB, static_cast<double>(clWhite));
  mask.CopyLMBitmap(&over, &b, false, false, true);
  record("mask-copy", over);

  b.RemoveAlphaChannel(true, 0x808080);
  record("merge-alpha", b);
  TLMBitmap other;
  b.SwitchTo(&other);
  record("switched", other);
  // After the switch b is empty, so its digest is just the format byte and two zero sizes.
  record("left", b);
  return steps;
}

class StorageEquivalence : public ::testing::TestWithParam<TStorage> {};

TEST_P(StorageEquivalence, SamePixelsAsMemory) {
  TLocation where{};
  std::vector<TStep> got = RunScenario(GetParam(), &where);
  // The picture really is in the storage under test.
  if (GetParam() == TStorage::File) {
    EXPECT_EQ(where.location, lmFile);
  }
  if (GetParam() == TStorage::Bands) {
    EXPECT_EQ(where.location, lmMemory);
    // Rows of 37 pixels take 112 bytes, so 29 of them need 3248, more than the 2000 allowed in one
    // block.
    EXPECT_EQ(where.fragments, 4);
  }
  // The first run's scope has ended by now, so this one works with the default limits.
  std::vector<TStep> want = RunScenario(TStorage::Memory);
  // The loop indexes both lists, so unequal lengths have to stop the test here.
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first, want[i].first);
    // Comparing inside EXPECT_TRUE keeps a failure from printing whole pictures as bytes.
    EXPECT_TRUE(got[i].second == want[i].second) << "differs after " << want[i].first;
  }
}

INSTANTIATE_TEST_SUITE_P(Storages, StorageEquivalence,
                         ::testing::Values(TStorage::Bands, TStorage::File),
                         [](const auto& info) { return std::string(StorageName(info.param)); });

TEST(StorageEquivalence, FileToFileAssignCopiesWholeStore) {
  TStorageScope scope(TStorage::File);
  TLMBitmap a(300, 200, lm24RGB);
  FillPattern(a, 5);
  // The copy is made inside the same scope, so source and target both live in files.
  TLMBitmap b(a);
  ASSERT_EQ(a.Location(), lmFile);
  ASSERT_EQ(b.Location(), lmFile);
  EXPECT_EQ(Digest(a), Digest(b));
}

}  // namespace

namespace {

// Pictures big enough that copies, conversions and renders run in several
// parallel bands, in every storage.
std::vector<TStep> RunParallelScenario(TStorage storage) {
  TStorageScope scope(storage);
  // Replaces the 2000 bytes set by the scope. The picture needs 700 * 3 * 500 = 1050000 bytes
  // against a limit of 716800, so it is still split, but into large pieces. The scope's destructor
  // resets this value as well.
  if (storage == TStorage::Bands) LMSetMaxBlockSize(700 * 1024);
  std::vector<TStep> steps;
  TLMBitmap b(700, 500, lm24RGB);
  FillPattern(b, 9);
  steps.emplace_back("pattern", Digest(b));
  TLMBitmap copy(b);
  steps.emplace_back("copy", Digest(copy));
  for (TLMPixelFormat f : {lm32RGB, lm8g, lm48RGB}) {
    TLMBitmap t(700, 500, f);
    // The target already has its size and format, so this converts between two bitmaps, while
    // SetPixelFormat converts one in place.
    t.CopyAndConvertFormat(&b);
    steps.emplace_back("to-" + std::to_string(f), Digest(t));
    TLMBitmap back(700, 500, lm24RGB);
    back.CopyAndConvertFormat(&t);
    steps.emplace_back("back-" + std::to_string(f), Digest(back));
  }
  b.SetChannelOffset(lmcGreen, 33);
  TLMBitmap view(175, 125, lm24RGB, 0);
  // The view is exactly a quarter of the picture in each direction.
  b.RenderToTLMBitmapEx(&view, 0, 0, 175, 125, 0, 0, 700, 500);
  steps.emplace_back("render", Digest(view));
  b.FixChannelOffset();
  b.Fill(0x336699);
  steps.emplace_back("fix-fill", Digest(b));
  return steps;
}

TEST_P(StorageEquivalence, ParallelBandsGiveSamePixels) {
  std::vector<TStep> got = RunParallelScenario(GetParam());
  std::vector<TStep> want = RunParallelScenario(TStorage::Memory);
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(got[i].second == want[i].second) << "differs after " << want[i].first;
}

}  // namespace
