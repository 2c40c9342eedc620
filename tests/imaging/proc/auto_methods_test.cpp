// The automatic corrections as processor operations: frame, progress values
// and their order, the finish step, refusal and the kernels' results.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/auto_enhance.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/white_balance.h"

namespace {

// Reported progress values run from 0 to 100, so -1 can mark the finish step without clashing with
// one.
constexpr int kFinish = -1;

struct TRecorder {
  std::vector<int> events;  // progress values; kFinish marks OnFinishWork
  // The handlers capture this recorder by address, so it must stay in place for as long as the
  // processor may call them.
  void Attach(TLumoraProc& p) {
    p.OnProgress = [this](void*, int per) { events.push_back(per); };
    p.OnFinishWork = [this](TLumoraProc*) { events.push_back(kFinish); };
  }
};

// The same seed gives the same picture on each run. The top byte of the generator is used because
// its low bits repeat after short periods. The modulo keeps bytes within base..255: base 140
// leaves s % 116, so 140 to 255. The allocation check is an EXPECT because ASSERT needs a function
// returning void.
std::unique_ptr<TLMBitmap> Picture(int32_t w, int32_t h, uint32_t seed, uint8_t base = 0) {
  auto b = std::make_unique<TLMBitmap>();
  EXPECT_TRUE(b->Allocate(w, h, lm24RGB));
  uint32_t s = seed;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t i = 0; i < w * 3; ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(base + (s >> 24) % (256 - base));
    }
  }
  return b;
}

// Copies Width x 3 bytes of each row, so row padding stays out and the result compares directly
// with a packed buffer. The bitmap must therefore be 24-bit.
std::vector<uint8_t> Pixels(TLMBitmap& b) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    out.insert(out.end(), r, r + b.Width() * 3);
  }
  return out;
}

// Both ends are included, and a negative step counts down: Range(31, 24, -1) gives 31, 30 and so
// on to 24. A step of 0 would not terminate here when from is at least to.
std::vector<int> Range(int from, int to, int step = 1) {
  std::vector<int> v;
  for (int i = from; step > 0 ? i <= to : i >= to; i += step) v.push_back(i);
  return v;
}

TEST(AutoEnhance3Method, ProgressOfAOnePixelPicture) {
  // 9 rows with the margin: each pass climbs 8 from its running total, the
  // upward halves fall back to it, the saturation step climbs from 80 to 87
  // (r / 9 x 0.09 x 100 lies just below r), then the finish.
  std::vector<int> want = Range(0, 24);
  for (const auto& part : {Range(31, 24, -1), Range(32, 56), Range(63, 56, -1), Range(64, 87)})
    want.insert(want.end(), part.begin(), part.end());
  want.push_back(100);
  want.push_back(kFinish);
  auto bmp = Picture(1, 1, 5);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  TRecorder rec;
  rec.Attach(*proc);
  proc->AutoEnhance3(0.35, 80);
  EXPECT_EQ(rec.events, want);
  EXPECT_EQ(bmp->Width(), 1);
  EXPECT_EQ(bmp->Height(), 1);
}

TEST(AutoEnhance3Method, ProgressIsTheSameForEveryThreadCount) {
  std::vector<int> first;
  for (int threads : {1, 2, 16}) {
    LMSetThreadCount(threads);
    auto bmp = Picture(150, 97, 9);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    TRecorder rec;
    rec.Attach(*proc);
    proc->AutoEnhance3(0.35, 80);
    // The single-threaded run sets the sequence that the runs with 2 and 16 threads must repeat
    // exactly.
    if (first.empty()) {
      first = rec.events;
      // 105 rows per pass: every value from 0 to 88 appears, the two upward
      // halves come back down, and the end is 88, 100, finish.
      ASSERT_GE(first.size(), 3u);
      EXPECT_EQ(first.front(), 0);
      EXPECT_EQ(first[first.size() - 3], 88);
      EXPECT_EQ(first[first.size() - 2], 100);
      EXPECT_EQ(first.back(), kFinish);
      int falls = 0;
      // The bound stops at the 88, which leaves out the closing 100 and the finish mark; the drop
      // from 100 to -1 would otherwise count as a fall. Each upward half contributes eight.
      for (size_t i = 1; i + 2 < first.size(); ++i) falls += first[i] < first[i - 1];
      EXPECT_EQ(falls, 2 * 8);
    } else {
      EXPECT_EQ(rec.events, first) << threads << " threads";
    }
  }
  LMSetThreadCount(0);
}

TEST(AutoEnhance3Method, ResultIsTheKernelsAndAlphaStays) {
  auto bmp = Picture(37, 23, 2);
  TLMBitmap* alpha = bmp->AlphaChannel();
  // Each row gets its own alpha value, at most 22 x 7 = 154, so it fits in a byte and a swapped or
  // rewritten row would show.
  for (int32_t y = 0; y < alpha->Height(); ++y) std::memset(alpha->Scanline(y), y * 7, 37);
  std::vector<uint8_t> want = Pixels(*bmp);
  std::vector<uint8_t*> rows;
  // The row pointers lead into want, so the kernel rewrites the expected picture in place. The
  // vector must not be resized while they are in use.
  for (int32_t y = 0; y < 23; ++y) rows.push_back(want.data() + y * 37 * 3);
  AutoEnhance3Kernel(rows.data(), 37, 23, 0.35, 80);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  proc->AutoEnhance3(0.35, 80);
  EXPECT_EQ(Pixels(*bmp), want);
  ASSERT_NE(bmp->AlphaChannelOpt(), nullptr);
  for (int32_t y = 0; y < 23; ++y) EXPECT_EQ(bmp->AlphaChannelOpt()->Scanline(y)[5], y * 7);
}

TEST(AutoCorrections, FileBackedPictureGivesTheSameResult) {
  for (int op = 0; op < 2; ++op) {
    // The white balance run starts at 140 because its estimate counts just light, weakly coloured
    // pixels; the enhance run uses the full byte range.
    auto inMemory = Picture(45, 31, 21, op == 1 ? 140 : 0);
    TLMBitmap onDisk;
    // The minimum file size is lowered before the location changes, so that even a 45 x 31 picture
    // can go to file. The assert below confirms it, since otherwise both runs would exercise
    // memory.
    onDisk.SetMinFileSize(0);
    onDisk.Assign(inMemory.get());
    onDisk.SetLocation(lmFile);
    ASSERT_EQ(onDisk.Location(), lmFile);
    for (TLMBitmap* b : {inMemory.get(), &onDisk}) {
      auto proc = TLumoraProc::CreateFromBitmap(b);
      if (op == 0)
        proc->AutoEnhance3(0.35, 80);
      else
        proc->WhiteBalance_AutoWhite();
    }
    onDisk.SetLocation(lmMemory);
    EXPECT_EQ(Pixels(onDisk), Pixels(*inMemory)) << op;
  }
}

TEST(AutoEnhance3Method, BadGammaRaisesAndChangesNothing) {
  for (double gamma : {0.0, -2.0}) {
    auto bmp = Picture(8, 6, 4);
    const std::vector<uint8_t> before = Pixels(*bmp);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    TRecorder rec;
    rec.Attach(*proc);
    // A try block is used instead of EXPECT_THROW because the message is checked too.
    try {
      proc->AutoEnhance3(gamma, 80);
      ADD_FAILURE() << "no exception";
    } catch (const ELMException& e) {
      EXPECT_STREQ(e.what(), "Invalid Gamma value");
    }
    EXPECT_EQ(Pixels(*bmp), before);
    // The gamma is refused before the first progress value, and the finish step is not reported
    // either.
    EXPECT_TRUE(rec.events.empty());
  }
}

TEST(AutoEnhance3Method, WorksOnlyInsideTheSelectedRectangle) {
  auto bmp = Picture(30, 20, 8);
  const std::vector<uint8_t> before = Pixels(*bmp);
  // The kernel on the rectangle (5, 4)-(17, 15) alone.
  std::vector<uint8_t> want = before;
  std::vector<uint8_t*> rows;
  // The right and bottom edges are exclusive, which gives 17 - 5 = 12 columns and 15 - 4 = 11
  // rows. The first pointer is at byte (4 x 30 + 5) x 3 = 375, while the stride remains that of
  // the full picture.
  for (int32_t y = 4; y < 15; ++y) rows.push_back(want.data() + (y * 30 + 5) * 3);
  AutoEnhance3Kernel(rows.data(), 12, 11, 0.35, 80);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  proc->SetSelected(true);
  proc->SetSelectedRect(TLMRect{5, 4, 17, 15});
  proc->AutoEnhance3(0.35, 80);
  EXPECT_EQ(Pixels(*bmp), want);
  // Without this check the test would also pass if neither the kernel nor the method changed
  // anything.
  EXPECT_NE(want, before);
}

TEST(AutoEnhance3Method, RefusedFormatDoesNothing) {
  TLMBitmap grey;
  ASSERT_TRUE(grey.Allocate(4, 4, lm8g));
  auto proc = TLumoraProc::CreateFromBitmap(&grey);
  // With conversion on, a grey picture would be turned into 24-bit and processed, so it must be
  // off to reach the refusal.
  proc->SetAutoConvertFormat(false);
  TRecorder rec;
  rec.Attach(*proc);
  proc->AutoEnhance3(0.35, 80);
  proc->WhiteBalance_AutoWhite();
  EXPECT_TRUE(rec.events.empty());
  EXPECT_EQ(grey.PixelFormat(), lm8g);
}

TEST(WhiteBalanceMethod, ProgressSequences) {
  struct Case {
    int32_t h;
    std::vector<int> want;
  };
  std::vector<int> hundredRows = Range(0, 99);
  hundredRows.insert(hundredRows.end(), {100, kFinish});
  // The expected list holds each value once, so a row that lands on the value already reported
  // must not report it again.
  std::vector<int> twoHundredRows = Range(0, 99);  // 0.5 a row: each value twice
  twoHundredRows.insert(twoHundredRows.end(), {100, kFinish});
  // Row k of h reports k x 100 / h truncated, starting at k = 0, and 100 follows at the end. Three
  // rows give 0, 33, 66, then 100.
  const Case cases[] = {
      {1, {0, 100, kFinish}}, {3, {0, 33, 66, 100, kFinish}}, {4, {0, 25, 50, 75, 100, kFinish}},
      {100, hundredRows},     {200, twoHundredRows},
  };
  for (const Case& c : cases) {
    for (int threads : {1, 8}) {
      LMSetThreadCount(threads);
      auto bmp = Picture(6, c.h, 3, 180);
      auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
      TRecorder rec;
      rec.Attach(*proc);
      proc->WhiteBalance_AutoWhite();
      EXPECT_EQ(rec.events, c.want) << c.h << " rows, " << threads << " threads";
    }
  }
  LMSetThreadCount(0);
}

TEST(WhiteBalanceMethod, ResultIsTheKernels) {
  auto bmp = Picture(41, 29, 12, 150);
  std::vector<uint8_t> want = Pixels(*bmp);
  std::vector<uint8_t*> rows;
  for (int32_t y = 0; y < 29; ++y) rows.push_back(want.data() + y * 41 * 3);
  // The stages depend on each other: the estimate must read the unchanged pixels, and the tables
  // need its result before anything is mapped.
  const TLMWhiteReference white = WhiteBalanceEstimate(rows.data(), 41, 29);
  uint8_t t[3][256];
  WhiteBalanceTables(white, t);
  WhiteBalanceApply(rows.data(), 41, 29, t);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  proc->WhiteBalance_AutoWhite();
  EXPECT_EQ(Pixels(*bmp), want);
}

TEST(AutoCorrections, ExceptionFromTheProgressHandlerReachesTheCaller) {
  for (int threads : {1, 8}) {
    LMSetThreadCount(threads);
    auto bmp = Picture(60, 40, 6, 100);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    std::vector<int> seen;
    proc->OnProgress = [&](void*, int per) {
      seen.push_back(per);
      // The value 30 has to occur for the throw to happen. In the white balance, 40 rows add 2.5
      // each, so row 12 lands on it exactly; a height of 3 would skip it.
      if (per == 30) throw std::runtime_error("stop");
    };
    EXPECT_THROW(proc->AutoEnhance3(0.35, 80), std::runtime_error);
    EXPECT_EQ(seen.back(), 30);  // nothing reported after the throw
    seen.clear();
    EXPECT_THROW(proc->WhiteBalance_AutoWhite(), std::runtime_error);
    EXPECT_EQ(seen.back(), 30);
    // The processor stays usable.
    proc->OnProgress = {};
    proc->WhiteBalance_AutoWhite();
  }
  LMSetThreadCount(0);
}

TEST(AutoCorrections, UndoCaptions) {
  auto bmp = Picture(4, 4, 1, 200);
  TLumoraProc proc(true);
  proc.SetAttachedLMBitmap(bmp.get());
  proc.SetAutoUndo(true);
  proc.SetUndoLimit(10);
  proc.SetUndoLocation(lmMemory);
  proc.AutoEnhance3(0.35, 80);
  proc.WhiteBalance_AutoWhite();
  // Both operations fit within the limit of 10, and index 0 is the newest step, so the captions
  // come back in reverse order of the calls.
  ASSERT_EQ(proc.UndoCount(), 2);
  EXPECT_EQ(proc.UndoCaptions(0), "White Balance");
  EXPECT_EQ(proc.UndoCaptions(1), "Auto-Enhance");
}

TEST(AutoCorrections, GreyPictureIsConvertedFirst) {
  TLMBitmap grey;
  ASSERT_TRUE(grey.Allocate(5, 5, lm8g));
  for (int32_t y = 0; y < 5; ++y) std::memset(grey.Scanline(y), 204, 5);
  auto proc = TLumoraProc::CreateFromBitmap(&grey);
  proc->WhiteBalance_AutoWhite();
  // The format is asserted first because index 4 is also valid in a five-byte grey row. After
  // conversion it is the green byte of the second pixel.
  ASSERT_EQ(grey.PixelFormat(), lm24RGB);
  EXPECT_EQ(grey.Scanline(2)[4], 255);  // 204 x 1.25
}

}  // namespace
