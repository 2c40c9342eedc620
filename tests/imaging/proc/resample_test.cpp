// Resampling: the size rule, nearest-neighbour copies and their events, the
// filtered kernels.
#include "imaging/proc/resample.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/resample_filtered.h"
#include "imaging/proc/resample_release.h"
#include "proc_fixture.h"

using proctest::PatternPixel;
using proctest::TEventLog;

namespace {

// ComputeResampleSize takes the wanted size by reference and rewrites it, with the old size and
// the keep flag as input, so each row of the table is a request, an old size and the pair expected
// back.
TEST(ProcResampleSize, TheSizeRule) {
  struct Case {
    int32_t w, h, W, H;
    bool keep;
    int32_t ew, eh;
  };
  // Derived sides are truncated and then raised to at least 1. For 1001 x 700 and a width of 125,
  // 700 * 125 / 1001 = 87.4 gives 87; fitting 1000 x 1 into 3 x 3 gives a height of 0.003, which
  // becomes 1.
  const Case cases[] = {
      {500, -1, 4000, 3000, false, 500, 375},
      {125, -1, 1001, 700, false, 125, 87},
      {0, -1, 7, 5, false, 7, 5},  // 0 keeps the old width
      {1, -1, 7, 5, false, 1, 1},  // 5 * 1 div 7 = 0 becomes 1
      {-1, 100, 400, 200, false, 200, 100},
      {0, 0, 40, 30, false, 40, 30},
      {-50, -30, 400, 200, false, -50, -30},  // both negative: left alone
      {-50, 30, 400, 200, false, 50, 30},
      {-1, 7, 400, 200, false, 14, 7},
      {20, -7, 400, 200, false, 20, 7},
      {100, 100, 400, 200, true, 100, 50},  // fitted into 100 x 100
      {100, 100, 200, 400, true, 50, 100},
      {100, -1, 400, 200, true, 100, 50},  // keep is dropped for h <= 0
      {3, 3, 1000, 1, true, 3, 1},         // a fitted side stays at least 1
      {-1, 5, 10, 0, false, 1, 5},         // an empty old size does not divide by 0
  };
  for (const Case& c : cases) {
    // Copies, because the call overwrites them; c.w and c.h stay as the request for the failure
    // message.
    int32_t w = c.w, h = c.h;
    TLumoraProc::ComputeResampleSize(w, h, c.W, c.H, c.keep);
    EXPECT_EQ(w, c.ew) << c.w << "," << c.h << " of " << c.W << "x" << c.H;
    EXPECT_EQ(h, c.eh) << c.w << "," << c.h << " of " << c.W << "x" << c.H;
  }
}

// With a ratio of exactly 8 no truncation is involved, so target (i, j) must equal source (8i,
// 8j). PatternPixel differs for each position of this picture, so a shift by a single row or
// column shows.
TEST(ProcResampleNearest, EighthOf4000x3000TakesEveryEighthPixel) {
  TLMBitmap b;
  proctest::FillPattern(b, 4000, 3000);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  // The processor works on b itself, so the result is read from b. The height of -1 is derived
  // from the width: 3000 * 500 / 4000 = 375.
  p->Resample(b.Width() / 8, -1, rfNone, false);
  ASSERT_EQ(b.Width(), 500);
  ASSERT_EQ(b.Height(), 375);
  EXPECT_EQ(b.PixelFormat(), lm24RGB);
  for (int32_t j = 0; j < 375; ++j)
    for (int32_t i = 0; i < 500; ++i) ASSERT_EQ(b.Pixels(i, j), PatternPixel(8 * i, 8 * j));
}

// Here neither ratio is whole: 1001 / 125 = 8.008 and 700 / 87 = 8.046. The last row and column
// carry the largest fraction, which is where truncating and rounding part.
TEST(ProcResampleNearest, OddSizeUsesTruncatedMaps) {
  TLMBitmap b;
  proctest::FillPattern(b, 1001, 700);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->Resample(b.Width() / 8, -1, rfNone, false);
  ASSERT_EQ(b.Width(), 125);
  ASSERT_EQ(b.Height(), 87);
  // Column 124 maps to 8.008 * 124 = 992.99 and row 86 to 8.046 * 86 = 691.95. Truncation gives
  // 992 and 691; rounding would give 993 and 692.
  EXPECT_EQ(b.Pixels(124, 0), PatternPixel(992, 0));
  EXPECT_EQ(b.Pixels(0, 86), PatternPixel(0, 691));
  EXPECT_EQ(b.Pixels(124, 86), PatternPixel(992, 691));
}

TEST(ProcResampleNearest, EveryFormatCopiesWholePixels) {
  const TLMPixelFormat formats[] = {lm1g,  lm8p,   lm8g,    lm16g,    lm24RGB,
                                    lm32f, lmCMYK, lm48RGB, lmCIELab, lm32RGB};
  for (TLMPixelFormat f : formats) {
    TLMBitmap s, d;
    ASSERT_TRUE(s.Allocate(9, 7, f, 0));
    ASSERT_TRUE(d.Allocate(4, 3, f, 0));
    // In bits, not bytes: for lm1g bpp / 8 is 0, so that format needs its own comparison below.
    const int32_t bpp = LMBitsPerPixel(f);
    // Distinct bytes per row position; for lm1g every other pixel set.
    for (int32_t y = 0; y < 7; ++y) {
      uint8_t* row = s.Scanline(y);
      for (int64_t i = 0; i < s.RowLen(); ++i)
        row[i] = f == lm1g ? static_cast<uint8_t>(y % 2 ? 0xAA : 0x55)
                           : static_cast<uint8_t>(i * 7 + y * 31);
    }
    ResampleNearest(&s, &d, nullptr, {});
    // Column i takes trunc(9 / 4 * i) = 0, 2, 4, 6; row j takes trunc(7 / 3 * j) = 0, 2, 4.
    for (int32_t j = 0; j < 3; ++j) {
      const uint8_t* src = s.Scanline(2 * j);
      std::vector<uint8_t> srow(src, src + s.RowLen());
      const uint8_t* dst = d.Scanline(j);
      for (int32_t i = 0; i < 4; ++i) {
        const int32_t x = 2 * i;
        if (f == lm1g) {
          // Pixels are packed with the leftmost in the high bit, so column 6 is tested with 0x80
          // >> 6 = 0x02 of byte 0.
          const bool sb = srow[x >> 3] & (0x80 >> (x & 7));
          const bool db = dst[i >> 3] & (0x80 >> (i & 7));
          ASSERT_EQ(sb, db) << "lm1g " << i << "," << j;
        } else {
          // Compares the pixel byte by byte at its offset in the row. For lm24RGB target pixel 3
          // starts at 3 * 24 / 8 = 9 and its source pixel 6 at 18.
          for (int32_t k = 0; k < bpp / 8; ++k)
            ASSERT_EQ(dst[i * bpp / 8 + k], srow[x * bpp / 8 + k]) << int(f) << " " << i;
        }
      }
    }
  }
}

// Runs both paths on pictures kept in a file: nearest against the pattern, filtered against the
// same resampling of a picture filled without the file setting.
TEST(ProcResampleNearest, FileBackedPictures) {
  TLMBitmap b;
  // Set before FillPattern allocates the pixels; the assertion on Location() confirms that the
  // picture really went to a file, without which the test would prove nothing about that storage.
  b.SetMinFileSize(0);
  proctest::FillPattern(b, 640, 480);
  ASSERT_EQ(b.Location(), lmFile);
  // Copied before b is resampled in place, so the filtered half still starts from 640 x 480.
  TLMBitmap c(b);
  c.SetMinFileSize(0);
  TLumoraProc::CreateFromBitmap(&b)->Resample(80, -1, rfNone);
  ASSERT_EQ(b.Height(), 60);
  for (int32_t j = 0; j < 60; ++j)
    for (int32_t i = 0; i < 80; ++i) ASSERT_EQ(b.Pixels(i, j), PatternPixel(8 * i, 8 * j));
  // The filtered path reads rows of a file-backed source from several threads.
  TLMBitmap mem;
  proctest::FillPattern(mem, 640, 480);
  TLumoraProc::CreateFromBitmap(&c)->Resample(100, 70, rfLanczos3);
  TLumoraProc::CreateFromBitmap(&mem)->Resample(100, 70, rfLanczos3);
  for (int32_t y = 0; y < 70; ++y)
    for (int32_t x = 0; x < 100; ++x) ASSERT_EQ(c.Pixels(x, y), mem.Pixels(x, y));
}

// The 16 x 16 picture shrinks by 4, so target (i, j) reads source (4i, 4j) in the indices and in
// the alpha plane alike. Palette entries must survive even when no pixel uses them, such as entry
// 200.
TEST(ProcResampleNearest, PaletteAndAlphaComeAlong) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(16, 16, lm8p, 3));
  b.SetPalette(3, TRGB{1, 2, 3});
  b.SetPalette(200, TRGB{9, 8, 7});
  b.SetAlpha(8, 8, 40);
  b.SetChannelOffset(lmcGreen, 12);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->Resample(4, 4, rfNone);
  ASSERT_EQ(b.Width(), 4);
  EXPECT_EQ(b.PixelFormat(), lm8p);
  EXPECT_EQ(b.GetPalette(3), (TRGB{1, 2, 3}));
  EXPECT_EQ(b.GetPalette(200), (TRGB{9, 8, 7}));
  EXPECT_EQ(b.Pixels_lm8(1, 1), 3);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(2, 2), 40);  // source (8, 8)
  // Source (4, 4) was not given an alpha of its own, so it reads 255.
  EXPECT_EQ(b.Alpha(1, 1), 255);
  // One resampled pixel has alpha 40, so the plane must not be marked full.
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
  EXPECT_EQ(b.ChannelOffset(lmcGreen), 12);
}

// The full mark is a property of the alpha plane besides its pixels; it has to be carried to the
// resampled plane, and the plane itself must not be dropped for being full.
TEST(ProcResampleNearest, FullAlphaStaysMarkedFull) {
  TLMBitmap b;
  proctest::FillPattern(b, 20, 20);
  b.AlphaChannel()->SetFull(true);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->Resample(5, 5, rfNone);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_TRUE(b.AlphaChannelOpt()->Full());
}

// Fixes the exact order of reports. Resample gives 100 and a finish twice, ResampleTo once, so a
// listener that counts finishes sees a different number for the two calls.
TEST(ProcResampleEvents, ResampleFinishesTwiceResampleToOnce) {
  TLMBitmap b;
  proctest::FillPattern(b, 40, 30);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  TEventLog log;
  log.Attach(*p);
  p->Resample(10, 3, rfNone);
  // Rows j = 0, 1, 2 report trunc(j * 100 / 3.5); then both finish steps.
  const std::vector<int> want = {0, 28, 57, 100, TEventLog::kFinish, 100, TEventLog::kFinish};
  EXPECT_EQ(log.events, want);
  // The task is set back once the work is over; while ResampleTo runs, the handler below must see
  // lmtResampling.
  EXPECT_EQ(p->ProgressTask(), lmtUnknown);

  log.events.clear();
  TLMBitmap target;
  std::vector<TLMTask> tasks;
  // Replaces the progress handler of the log but not its finish handler, which still appends to
  // log.events. The task is read inside the callback because it holds for the duration of the
  // work.
  p->OnProgress = [&](void*, int per) {
    log.events.push_back(per);
    tasks.push_back(p->ProgressTask());
  };
  // b is 10 x 3 by now, so the derived height is 3 * 5 / 10 = 1.5, truncated to 1.
  p->ResampleTo(&target, 5, -1, rfNone);
  EXPECT_EQ(target.Width(), 5);
  EXPECT_EQ(target.Height(), 1);
  EXPECT_EQ(b.Width(), 10);  // the picture stays
  EXPECT_EQ(log.Count(TEventLog::kFinish), 1);
  EXPECT_EQ(log.Count(100), 1);
  for (TLMTask t : tasks) EXPECT_EQ(t, lmtResampling);
}

// A request that comes out at the current size returns before any event or undo step. 7 / 8 is 0
// in integers, 0 keeps the width of 7, and the height follows as 5 * 7 / 7 = 5.
TEST(ProcResampleEvents, CurrentSizeAndSevenByFiveDoNothing) {
  TLMBitmap b;
  proctest::FillPattern(b, 7, 5);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  // Switched on so that a step stored for a call that changes nothing would show in UndoCount().
  p->SetAutoUndo(true);
  TEventLog log;
  log.Attach(*p);
  p->Resample(b.Width() / 8, -1, rfNone, false);  // 0 keeps the width: same size
  p->Resample(7, 5, rfLanczos3);
  // A floating-point first argument picks the overload that takes a scale instead of a width and
  // height.
  p->Resample(1.0, rfNone);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(p->UndoCount(), 0);
  EXPECT_EQ(b.Width(), 7);
  // An empty picture: nothing either.
  TLumoraProc empty;
  TEventLog log2;
  log2.Attach(empty);
  empty.Resample(10, 10, rfNone);
  empty.Resample(2.0, rfNone);
  EXPECT_TRUE(log2.events.empty());
}

// The undo step must be stored before the pixels are replaced, since Undo has to bring back both
// the old size and the old contents.
TEST(ProcResampleEvents, AutoUndoStoresOneStepNumbered82) {
  TLMBitmap b;
  proctest::FillPattern(b, 40, 30);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->SetAutoUndo(true);
  p->Resample(20, -1, rfNone);
  ASSERT_EQ(p->UndoCount(), 1);
  TLMUndoSource src;
  int32_t op;
  p->GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 82);
  p->Undo(false);
  EXPECT_EQ(b.Width(), 40);
  // The last corner of the 40 x 30 picture, a position that does not exist in the 20-pixel-wide
  // result.
  EXPECT_EQ(b.Pixels(39, 29), PatternPixel(39, 29));
}

// The size rule passes two negative sides through unchanged, so the refusal has to come after it.
// The scale of -0.5 would give -20 x -15 and must be refused as well.
TEST(ProcResampleEvents, BadSizesKeepThePicture) {
  TLMBitmap b;
  proctest::FillPattern(b, 40, 30);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->Resample(-5, -5, rfNone);  // both negative stay negative
  p->Resample(-0.5, rfNone);
  EXPECT_EQ(b.Width(), 40);
  EXPECT_EQ(b.Height(), 30);
}

// The width tells the rules apart: rounding halves up would give 3. The height rules out
// truncation, which would turn 3.5 into 3.
TEST(ProcResampleEvents, ScaleRoundsHalfToEven) {
  TLMBitmap b;
  proctest::FillPattern(b, 5, 7);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->Resample(0.5, rfNone);  // 2.5 -> 2, 3.5 -> 4
  EXPECT_EQ(b.Width(), 2);
  EXPECT_EQ(b.Height(), 4);
}

// Source and target are the same object here. If the target were given its new size before the
// source was read, the pixels to copy would be gone; (3, 5) must still come from source (6, 10).
TEST(ProcResampleEvents, ResampleToItselfDoesNotLoseTheSource) {
  TLMBitmap b;
  proctest::FillPattern(b, 16, 16);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->ResampleTo(&b, 8, 8, rfNone);
  ASSERT_EQ(b.Width(), 8);
  EXPECT_EQ(b.Pixels(3, 5), PatternPixel(6, 10));
}

// --- filtered path -------------------------------------------------------------

TEST(ProcResampleFiltered, KernelsFollowTheirDefinitions) {
  struct Case {
    TResampleFilter f;
    double x, v;
  };
  // rfNearest is a box open at one end: 0.5 counts and -0.5 does not, so a sample lying exactly
  // between two windows is taken by one of them, not by both or neither. The negative value of
  // rfBicubic at 1.5 is the lobe that sharpens edges.
  const Case cases[] = {
      {rfTriangle, 0.0, 1.0},       {rfTriangle, 0.25, 0.75},      {rfTriangle, 1.0, 0.0},
      {rfHermite, 0.5, 0.5},        {rfHermite, 0.0, 1.0},         {rfBell, 0.0, 0.75},
      {rfBell, 1.0, 0.125},         {rfBSpline, 0.0, 2.0 / 3.0},   {rfBSpline, 1.0, 1.0 / 6.0},
      {rfLanczos3, 0.0, 1.0},       {rfLanczos3, 1.0, 0.0},        {rfLanczos3, 3.0, 0.0},
      {rfMitchell, 0.0, 8.0 / 9.0}, {rfMitchell, 1.0, 1.0 / 18.0}, {rfMitchell, 2.0, 0.0},
      {rfNearest, 0.5, 1.0},        {rfNearest, -0.5, 0.0},        {rfBicubic, 0.0, 1.0},
      {rfBicubic, 1.0, 0.0},        {rfBicubic, 1.5, -0.0625},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(LMResampleKernel(c.f).Fn(c.x), c.v, 1e-12) << int(c.f) << " at " << c.x;
  // Lanczos 3 is sinc(x) * sinc(x / 3): at 0.5 that is 0.63662 * 0.95493 = 0.60793. Being neither
  // 0 nor 1, it catches a wrong window that the whole-number points would miss.
  EXPECT_NEAR(LMResampleKernel(rfLanczos3).Fn(0.5), 0.6079271018540267, 1e-12);
  EXPECT_EQ(LMResampleKernel(rfLanczos3).Support, 3.0);
  EXPECT_TRUE(LMResampleKernel(rfMitchell).Widen);
  EXPECT_FALSE(LMResampleKernel(rfBilinear).Widen);
}

// Every filter keeps a flat picture exactly flat, in each format it serves.
TEST(ProcResampleFiltered, FlatStaysFlat) {
  const TResampleFilter filters[] = {rfTriangle, rfHermite,   rfBell,      rfBSpline,    rfLanczos3,
                                     rfMitchell, rfNearest,   rfLinear,    rfFastLinear, rfBilinear,
                                     rfBicubic,  rfProjectBW, rfProjectWB, rfWICCubicHQ, rfWICFant};
  // From 31 x 19 one size shrinks and the other enlarges. The weights of a window have to add up
  // to exactly one after rounding; a sum slightly off would move 0x40 to 0x3F or 0x41 in some rows
  // or columns.
  for (TResampleFilter f : filters)
    for (auto [w, h] : {std::pair{13, 7}, std::pair{70, 45}}) {
      TLMBitmap b;
      // The high byte of the TColor value ends up in the first member of TRGB, hence the expected
      // order 0x20, 0x30, 0x40.
      ASSERT_TRUE(b.Allocate(31, 19, TColor(0x203040)));
      auto p = TLumoraProc::CreateFromBitmap(&b);
      p->Resample(w, h, f);
      ASSERT_EQ(b.Width(), w);
      ASSERT_EQ(b.PixelFormat(), lm24RGB);
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(b.Pixels(x, y), (TRGB{0x20, 0x30, 0x40})) << int(f) << " " << x << "," << y;
    }
}

// Holds only if the kernel is stretched by the ratio when shrinking. The stretched triangle weighs
// four columns 1/8, 3/8, 3/8, 1/8, and the two of value 200 together weigh 1/2, which gives 100;
// the box averages one 0 and one 200.
TEST(ProcResampleFiltered, AreaFiltersAverageWhenHalving) {
  // Columns alternate 0 / 200: a box or triangle halving gives 100.
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(64, 8, lm8g, 0));
  for (int32_t y = 0; y < 8; ++y)
    for (int32_t x = 0; x < 64; ++x) b.SetPixels_lm8(x, y, x % 2 ? 200 : 0);
  for (TResampleFilter f : {rfNearest, rfTriangle}) {
    // A fresh copy per filter, since Resample replaces the picture it works on.
    TLMBitmap c(b);
    auto p = TLumoraProc::CreateFromBitmap(&c);
    p->Resample(32, 4, f);
    ASSERT_EQ(c.PixelFormat(), lm8g);  // gray is filtered in its own format
    // The outer columns are left out because their windows reach past the border, where the
    // alternation of 0 and 200 breaks off.
    for (int32_t x = 2; x < 30; ++x) EXPECT_EQ(c.Pixels_lm8(x, 2), 100) << int(f) << " " << x;
  }
}

// The split into bands must not influence a single byte. Each filter is run once shrinking and
// once enlarging, with one thread as the reference.
TEST(ProcResampleFiltered, SameResultForAnyThreadCount) {
  TLMBitmap src;
  proctest::FillPattern(src, 301, 203);
  const TResampleFilter filters[] = {rfLanczos3, rfBilinear, rfMitchell, rfProjectBW};
  for (TResampleFilter f : filters)
    for (auto [w, h] : {std::pair{97, 61}, std::pair{450, 330}}) {
      TLMBitmap one(src), many(src);
      LMSetThreadCount(1);
      TLumoraProc::CreateFromBitmap(&one)->Resample(w, h, f);
      LMSetThreadCount(7);
      TLumoraProc::CreateFromBitmap(&many)->Resample(w, h, f);
      // The setting outlasts the call, so it is put back before the comparisons: a failing ASSERT
      // leaves the test at once and would otherwise carry 7 threads into the tests that follow.
      LMSetThreadCount(0);
      for (int32_t y = 0; y < h; ++y) {
        const uint8_t* a = one.Scanline(y);
        // Takes the width times 3 bytes, the pixels alone: 291 bytes for a width of 97.
        std::vector<uint8_t> ra(a, a + static_cast<size_t>(w) * 3);  // padding is undefined
        const uint8_t* m = many.Scanline(y);
        ASSERT_EQ(0, std::memcmp(ra.data(), m, ra.size())) << int(f) << " row " << y;
      }
    }
}

// The two runs differ in storage as well as in thread count, so a mismatch may come from either.
// The source values stay within 16 bits: 149 * 400 = 59600 and 119 * 500 = 59500.
TEST(ProcResampleFiltered, DeepFormatsAndFileSourcesAgreeAcrossThreadCounts) {
  TLMBitmap src;
  ASSERT_TRUE(src.Allocate(150, 120, lm48RGB));
  for (int32_t y = 0; y < 120; ++y)
    for (int32_t x = 0; x < 150; ++x)
      src.SetPixels_lm48RGB(x, y,
                            TRGB48{static_cast<uint16_t>(x * 400), static_cast<uint16_t>(y * 500),
                                   static_cast<uint16_t>((x * y) & 0xFFFF)});
  for (TResampleFilter f : {rfBicubic, rfLanczos3})
    for (auto [w, h] : {std::pair{41, 23}, std::pair{260, 310}}) {
      TLMBitmap one(src), many;
      // Has to come before Assign, which is what brings in the pixels and with them the choice of
      // storage.
      many.SetMinFileSize(0);  // file-backed
      many.Assign(&src);
      LMSetThreadCount(1);
      TLumoraProc::CreateFromBitmap(&one)->Resample(w, h, f);
      LMSetThreadCount(5);
      TLumoraProc::CreateFromBitmap(&many)->Resample(w, h, f);
      LMSetThreadCount(0);
      ASSERT_EQ(one.PixelFormat(), lm48RGB);  // every filter keeps the words
      for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x)
          ASSERT_EQ(one.Pixels(x, y), many.Pixels(x, y)) << int(f) << " " << x << "," << y;
    }
}

// Pins the format that comes out, which depends on the filter too: lm32RGB stays as it is with
// rfBilinear but becomes lm24RGB with rfHermite. Pixel values are not compared here, just format
// and size.
TEST(ProcResampleFiltered, OtherFormatsGoThroughRgb) {
  struct Case {
    TLMPixelFormat in;
    TResampleFilter f;
    TLMPixelFormat out;
  };
  const Case cases[] = {
      {lm1g, rfTriangle, lm24RGB},   {lm1g, rfProjectBW, lm1g},      {lm8p, rfLanczos3, lm24RGB},
      {lmCMYK, rfBilinear, lm24RGB}, {lm32RGB, rfBilinear, lm32RGB}, {lm32RGB, rfHermite, lm24RGB},
      {lm48RGB, rfBicubic, lm48RGB}, {lm48RGB, rfBell, lm48RGB},     {lm16g, rfMitchell, lm16g},
      {lm8g, rfWICLinear, lm8g},     {lm32f, rfTriangle, lm24RGB},
  };
  for (const Case& c : cases) {
    TLMBitmap b;
    ASSERT_TRUE(b.Allocate(20, 10, c.in, 0));
    auto p = TLumoraProc::CreateFromBitmap(&b);
    p->Resample(7, 3, c.f);
    EXPECT_EQ(b.PixelFormat(), c.out) << int(c.in) << " " << int(c.f);
    EXPECT_EQ(b.Width(), 7);
    EXPECT_EQ(b.Height(), 3);
  }
}

// Each target column covers 8 source columns. Column 37 lies in 32 to 39, so the line lands in
// target column 4, while column 3 covers 24 to 31 and stays white.
TEST(ProcResampleFiltered, ProjectionKeepsThinDetail) {
  // One-pixel black line on white survives an 8x reduction with ProjectBW.
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(64, 64, TColor(0xFFFFFF)));
  for (int32_t y = 0; y < 64; ++y) b.SetPixels(37, y, TRGB{0, 0, 0});
  // Copied while the line is still there, because the next call shrinks b.
  TLMBitmap wb(b);
  TLumoraProc::CreateFromBitmap(&b)->Resample(8, 8, rfProjectBW);
  for (int32_t y = 0; y < 8; ++y) {
    EXPECT_EQ(b.Pixels(4, y), (TRGB{0, 0, 0}));
    EXPECT_EQ(b.Pixels(3, y), (TRGB{255, 255, 255}));
  }
  TLumoraProc::CreateFromBitmap(&wb)->Resample(8, 8, rfProjectWB);
  // The opposite projection lets white win over black, so the same line disappears.
  EXPECT_EQ(wb.Pixels(4, 4), (TRGB{255, 255, 255}));
}

// The rows are worked on by several threads, but a handler may touch state of its own thread, so
// reports have to arrive on the thread that called ResampleTo.
TEST(ProcResampleFiltered, ProgressRisesBelowHundredOnTheCallingThread) {
  TLMBitmap b;
  proctest::FillPattern(b, 300, 200);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  std::vector<int> events;
  bool otherThread = false;
  const std::thread::id caller = std::this_thread::get_id();
  p->OnProgress = [&](void*, int per) {
    events.push_back(per);
    otherThread |= std::this_thread::get_id() != caller;
  };
  TLMBitmap target;
  p->ResampleTo(&target, 70, 45, rfLanczos3);
  // At least one value before the closing 100; with fewer the loop below would check nothing.
  ASSERT_GE(events.size(), 2u);
  EXPECT_FALSE(otherThread);
  EXPECT_EQ(events.back(), 100);
  // Stops before the last event, the 100 of the finish. The values before it must rise strictly,
  // so a repeated percentage fails.
  for (size_t i = 0; i + 1 < events.size(); ++i) {
    EXPECT_LT(events[i], 100);
    if (i > 0) {
      EXPECT_GT(events[i], events[i - 1]);
    }
  }
}

// lmCMYK turns into lm24RGB with a filter in OtherFormatsGoThroughRgb; a source of one pixel
// instead keeps its format and its exact values, with nothing to interpolate.
TEST(ProcResampleFiltered, SinglePixelFillsTheTarget) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(1, 1, lmCMYK, 0));
  b.SetPixels_lmCMYK(0, 0, TCMYK{1, 2, 3, 4});
  TLumoraProc::CreateFromBitmap(&b)->Resample(5, 4, rfLanczos3);
  ASSERT_EQ(b.PixelFormat(), lmCMYK);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(b.Pixels_lmCMYK(x, y), (TCMYK{1, 2, 3, 4}));
}

// The alpha edge lies at source column 20. Target column 1 is centred at 6 and column 8 at 34, and
// the stretched triangle reaches 4 columns to either side, so both windows stay clear of the edge
// and must give pure 0 and 255.
TEST(ProcResampleFiltered, AlphaIsFilteredAlongside) {
  TLMBitmap b;
  proctest::FillPattern(b, 40, 40);
  TLMBitmap* a = b.AlphaChannel();
  for (int32_t y = 0; y < 40; ++y)
    for (int32_t x = 0; x < 40; ++x) a->SetPixels_lm8(x, y, x < 20 ? 0 : 255);
  a->SetFull(false);
  TLumoraProc::CreateFromBitmap(&b)->Resample(10, 10, rfTriangle);
  ASSERT_NE(b.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(b.Alpha(1, 5), 0);
  EXPECT_EQ(b.Alpha(8, 5), 255);
  EXPECT_FALSE(b.AlphaChannelOpt()->Full());
}

TEST(ProcResampleFiltered, UpscaleInterpolatesBetweenNeighbours) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(2, 1, lm8g, 0));
  b.SetPixels_lm8(0, 0, 0);
  b.SetPixels_lm8(1, 0, 200);
  TLumoraProc::CreateFromBitmap(&b)->Resample(4, 1, rfBilinear);
  // Centres at -0.25, 0.25, 0.75, 1.25 source pixels; edges repeat.
  EXPECT_EQ(b.Pixels_lm8(0, 0), 0);
  // The centre of target column 1 is (1 + 0.5) * 2 / 4 - 0.5 = 0.25, a quarter of the way from 0
  // to 200.
  EXPECT_EQ(b.Pixels_lm8(1, 0), 50);
  EXPECT_EQ(b.Pixels_lm8(2, 0), 150);
  EXPECT_EQ(b.Pixels_lm8(3, 0), 200);
}

// Large enough for several bands of rows: every pixel is the one the maps
// name, for shrinking, enlarging and odd ratios, whatever the thread count.
TEST(ProcResampleNearest, BandsOverThreadsCopyTheMappedPixels) {
  // W and H are the source size, w and h the target size.
  struct TCase {
    TLMPixelFormat f;
    int32_t W, H, w, h;
  };
  const TCase cases[] = {{lm24RGB, 2400, 1600, 300, 200}, {lm24RGB, 1999, 1201, 263, 977},
                         {lm48RGB, 1000, 900, 333, 450},  {lm8g, 3000, 1000, 2999, 1500},
                         {lm1g, 4000, 3000, 501, 700},    {lm32RGB, 700, 600, 1400, 1200}};
  for (const TCase& c : cases) {
    TLMBitmap src;
    ASSERT_TRUE(src.Allocate(c.W, c.H, c.f, 0));
    for (int32_t y = 0; y < c.H; ++y) {
      uint8_t* row = src.Scanline(y);
      // i * 7 alone repeats every 256 bytes; the (i >> 8) * 3 term shifts each such stretch, so a
      // copy from 256 bytes further along does not pass unnoticed.
      for (int64_t i = 0; i < src.RowLen(); ++i)
        row[i] = static_cast<uint8_t>(i * 7 + y * 31 + (i >> 8) * 3);
    }
    const int32_t bpp = LMBitsPerPixel(c.f);
    for (int threads : {1, 2, 3, 0}) {
      LMSetThreadCount(threads);
      TLMBitmap dst;
      ASSERT_TRUE(dst.Allocate(c.w, c.h, c.f, 0));
      ResampleNearest(&src, &dst, nullptr, {});
      // Put back before the assertions, which may leave the test early.
      LMSetThreadCount(0);
      for (int32_t j = 0; j < c.h; ++j) {
        // The ratio is formed first and then multiplied, since another order of the same
        // arithmetic could truncate to a neighbouring row. For 1201 rows to 977, row 976 takes
        // 1.2293 * 976 = 1199.8, so 1199; the minimum guards the last row of the source.
        const int32_t y =
            std::min(c.H - 1, static_cast<int32_t>(static_cast<double>(c.H) / c.h * j));
        const uint8_t* s = src.Scanline(y);
        std::vector<uint8_t> srow(s, s + src.RowLen());
        const uint8_t* d = dst.Scanline(j);
        for (int32_t i = 0; i < c.w; ++i) {
          const int32_t x =
              std::min(c.W - 1, static_cast<int32_t>(static_cast<double>(c.W) / c.w * i));
          if (c.f == lm1g) {
            ASSERT_EQ(bool(srow[x >> 3] & (0x80 >> (x & 7))), bool(d[i >> 3] & (0x80 >> (i & 7))))
                << threads << " threads, " << i << "," << j;
          } else {
            ASSERT_EQ(0, std::memcmp(d + i * bpp / 8, srow.data() + x * bpp / 8, bpp / 8))
                << int(c.f) << ", " << threads << " threads, " << i << "," << j;
          }
        }
      }
    }
  }
}

// Progress from several threads still comes on the calling thread, rising,
// below 100 (the finish reports that).
TEST(ProcResampleNearest, BandedProgressRisesOnTheCallingThread) {
  TLMBitmap b;
  proctest::FillPattern(b, 3000, 2000);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<int> seen;
  bool elsewhere = false;
  p->OnProgress = [&](void*, int per) {
    seen.push_back(per);
    elsewhere = elsewhere || std::this_thread::get_id() != caller;
  };
  LMSetThreadCount(4);
  TLMBitmap target;
  p->ResampleTo(&target, 375, -1, rfNone);
  LMSetThreadCount(0);
  EXPECT_FALSE(elsewhere);
  ASSERT_GE(seen.size(), 2u);
  // Sorted order allows equal neighbours, so unlike the filtered test this one accepts a
  // percentage that is reported twice.
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
  EXPECT_EQ(seen.back(), 100);
  // Together with the order checked above, this shows that 100 comes once, at the very end.
  EXPECT_LT(seen[seen.size() - 2], 100);
}

// A picture large enough to be freed in the background: the result is the
// one of an in-place copy (pixels, alpha, attributes, listeners kept).
TEST(ProcResampleNearest, ReplacingALargePictureKeepsItsListenersAndAttributes) {
  // Runs with and without alpha, because the replacement must neither lose an existing plane nor
  // create one.
  for (bool alpha : {false, true}) {
    TLMBitmap b;
    proctest::FillPattern(b, 1600, 1200);  // 5.8 MB
    if (alpha) b.SetAlpha(800, 600, 9);
    b.SetChannelOffset(lmcBlue, -7);
    int changes = 0;
    b.OnChanged = [&](TLMBitmap*) { ++changes; };
    auto p = TLumoraProc::CreateFromBitmap(&b);
    p->Resample(200, -1, rfNone, false);
    // Lets the release of the old pixels finish first, so the checks run on a picture whose former
    // storage is already gone.
    LMWaitForBackgroundReleases();
    ASSERT_EQ(b.Width(), 200);
    ASSERT_EQ(b.Height(), 150);
    EXPECT_EQ(b.PixelFormat(), lm24RGB);
    EXPECT_EQ(b.Location(), lmMemory);
    for (int32_t j = 0; j < 150; ++j)
      for (int32_t i = 0; i < 200; ++i) ASSERT_EQ(b.Pixels(i, j), PatternPixel(8 * i, 8 * j));
    EXPECT_EQ(b.ChannelOffset(lmcBlue), -7);
    EXPECT_GT(changes, 0);
    const int before = changes;
    b.Changed();
    // Exactly one more call: the handler is still attached after the exchange, and attached once.
    EXPECT_EQ(changes, before + 1);
    ASSERT_EQ(b.AlphaChannelOpt() != nullptr, alpha);
    if (alpha) {
      // Target (100, 75) reads source (800, 600), the one pixel given an alpha of 9.
      EXPECT_EQ(b.Alpha(100, 75), 9);
      EXPECT_EQ(b.Alpha(0, 0), 255);
    }
  }
}

// Parameters that note where they are destroyed and can hold their
// destruction back until released.
struct TReleaseProbe : TLMBitmapParams {
  // Shared by the probes and the test; m guards open and threads. Probes keep a plain pointer to
  // it, so the log has to outlive each picture that carries one.
  struct TLog {
    std::mutex m;
    std::condition_variable cv;
    bool open = true;
    std::vector<std::thread::id> threads;
  };
  TLog* log;
  bool hold;
  TReleaseProbe(TLog* l, bool h) : log(l), hold(h) {}
  // Waiting on cv gives up the mutex, so while a held probe is blocked here another probe can
  // still record its thread. The entry is added after the wait, so threads lists destructions in
  // the order they complete.
  ~TReleaseProbe() override {
    std::unique_lock<std::mutex> lk(log->m);
    if (hold) log->cv.wait(lk, [this] { return log->open; });
    log->threads.push_back(std::this_thread::get_id());
  }
  // A clone writes to the same log when it is destroyed, so copying a picture with a probe would
  // add an entry to the counts below.
  std::unique_ptr<TLMBitmapParams> Clone() const override {
    return std::make_unique<TReleaseProbe>(log, hold);
  }
};

// Pins the rule for handing over pictures: one may be in release on another thread, and a second
// that arrives meanwhile is freed by its caller rather than queued.
TEST(ProcResampleRelease, OnePictureAtATimeOffTheCaller) {
  TReleaseProbe::TLog log;
  // The probe travels as the parameters of the picture and is destroyed with it, which makes the
  // thread that frees the picture visible.
  auto picture = [&](bool hold) {
    auto b = std::make_unique<TLMBitmap>();
    EXPECT_TRUE(b->Allocate(64, 64, lm24RGB));
    b->SetParamsPtr(std::make_unique<TReleaseProbe>(&log, hold));
    return b;
  };
  {
    std::lock_guard<std::mutex> lk(log.m);
    // Closed before the first picture is handed over; otherwise it could be freed before the
    // second arrives and the busy case would not occur.
    log.open = false;
  }
  // The first is held on the releasing thread; the second, handed while it
  // is busy, is freed at once by its caller.
  LMReleaseInBackground(picture(true));
  LMReleaseInBackground(picture(false));
  {
    std::lock_guard<std::mutex> lk(log.m);
    // One entry, from this thread: the held picture has not finished, and the second was freed
    // before the call returned.
    ASSERT_EQ(log.threads.size(), 1u);
    EXPECT_EQ(log.threads[0], std::this_thread::get_id());
    log.open = true;
  }
  log.cv.notify_all();
  // After the wait no release is running, so the log can be read without the lock.
  LMWaitForBackgroundReleases();
  ASSERT_EQ(log.threads.size(), 2u);
  EXPECT_NE(log.threads[1], std::this_thread::get_id());
  // Free again: the next one goes to a thread as well.
  LMReleaseInBackground(picture(false));
  LMWaitForBackgroundReleases();
  ASSERT_EQ(log.threads.size(), 3u);
  EXPECT_NE(log.threads[2], std::this_thread::get_id());
  // An empty pointer is accepted and adds no entry.
  LMReleaseInBackground(nullptr);
  LMWaitForBackgroundReleases();
  EXPECT_EQ(log.threads.size(), 3u);
}

}  // namespace

// Enlarging 67 rows to 101 with Lanczos 3 gives windows whose first weights
// round to 0, so a window can start below the one before it; one thread
// (one band of many rows) must still find every row it reads.
TEST(ProcResampleFiltered, WindowsThatStartEarlierThanTheLastOneAreMapped) {
  for (const TLMPixelFormat f : {lm24RGB, lm48RGB}) {
    TLMBitmap src;
    ASSERT_TRUE(src.Allocate(301, 67, f, 0));
    for (int32_t y = 0; y < 67; ++y)
      for (int64_t i = 0; i < src.RowLen(); ++i)
        src.Scanline(y)[i] = static_cast<uint8_t>(y * 7 + i);
    std::vector<std::vector<uint8_t>> results;
    // One thread puts all 101 rows into a single band, where a window that starts earlier than its
    // predecessor matters; the run with 0 is the one it is compared with.
    for (const int threads : {1, 0}) {
      LMSetThreadCount(threads);
      TLMBitmap dst;
      ASSERT_TRUE(dst.Allocate(613, 101, f, 0));
      // Called directly on two allocated pictures, so the row code is exercised without the size
      // rule, events or undo of the processor.
      ResampleFilteredRows(&src, &dst, rfLanczos3, nullptr, {});
      std::vector<uint8_t> bytes;
      for (int32_t y = 0; y < 101; ++y)
        bytes.insert(bytes.end(), dst.Scanline(y), dst.Scanline(y) + dst.RowLen());
      results.push_back(bytes);
    }
    LMSetThreadCount(0);
    EXPECT_EQ(results[0], results[1]) << int(f);
  }
}
