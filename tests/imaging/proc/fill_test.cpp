// Fill: opaque fills by format, blending, progress, selection, undo.
#include <gtest/gtest.h>

#include "proc_fixture.h"

using proctest::TEventLog;
using proctest::TFakeView;

namespace {

// Answers a fixed colour for clWindow and black for any other system colour, so the result doesn't
// depend on the desktop settings.
TColor TestResolver(TColor c) { return c == clWindow ? TColor(0x00C0FFEE & 0xFFFFFF) : 0x000000; }

class ProcFill : public ::testing::Test {
 protected:
  // The resolver is global and is cleared here so that it is also removed when a failed ASSERT
  // leaves a test early.
  void TearDown() override { LMSetSystemColorResolver(nullptr); }
};

TEST_F(ProcFill, WindowColourOnThePreviewSizeAndItsProgress) {
  LMSetSystemColorResolver(TestResolver);
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(500, 375, lm24RGB, 0));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  TEventLog log;
  log.Attach(*p);
  p->Fill(clWindow, 1);
  const TRGB want = TColor2TRGB(0xC0FFEE);
  for (int32_t y = 0; y < 375; ++y)
    for (int32_t x = 0; x < 500; ++x) ASSERT_EQ(b.Pixels(x, y), want);
  ASSERT_GE(log.events.size(), 3u);
  // Row reports trunc(k * 100 / 374.5), k = 1..375; the last is 100, then
  // the finish step reports 100 again.
  const size_t n = log.events.size();
  EXPECT_EQ(log.events[0], 0);
  EXPECT_EQ(log.events[n - 3], 100);
  EXPECT_EQ(log.events[n - 2], 100);
  EXPECT_EQ(log.events[n - 1], TEventLog::kFinish);
  // The 375 rows advance by about 0.27 each, so many truncate to the same number. A strict rise
  // means that repeats are not reported. The loop ends before the second 100 from the finish step.
  for (size_t i = 1; i + 2 < n; ++i) EXPECT_GT(log.events[i], log.events[i - 1]);
}

TEST_F(ProcFill, TwoRowsEndTheirReportsAt133) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(3, 2, lm8g, 0));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  TEventLog log;
  log.Attach(*p);
  p->Fill(TRGB{0, 0, 0}, 1);
  // The divisor is the row count less a half, here 1.5: 100 / 1.5 truncates to 66 and 200 / 1.5 to
  // 133. A progress handler must therefore cope with values above 100.
  EXPECT_EQ(log.events, (std::vector<int>{66, 133, 100, TEventLog::kFinish}));
}

TEST_F(ProcFill, OpaqueValueByFormat) {
  const TRGB colour{10, 200, 40};  // b, g, r
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(4, 4, lm8g, 0));
  TLumoraProc::CreateFromBitmap(&gray)->Fill(colour);
  // The weighted sum is 840 + 14200 + 80 = 15120, and the integer division truncates it to 151.
  EXPECT_EQ(gray.Pixels_lm8(3, 3), (21 * 40 + 71 * 200 + 8 * 10) / 100);

  // lm1g: the red component decides.
  for (auto [c, bit] : {std::pair{TRGB{255, 255, 0}, false}, std::pair{TRGB{0, 0, 1}, true}}) {
    TLMBitmap mono;
    // The picture starts with the opposite bit, so a fill that did nothing would fail. Eleven
    // pixels also run past the first byte into a partly used second one.
    ASSERT_TRUE(mono.Allocate(11, 3, lm1g, c.r ? 0 : 255));
    TLumoraProc::CreateFromBitmap(&mono)->Fill(c);
    for (int32_t x = 0; x < 11; ++x) EXPECT_EQ(mono.Pixels_lm1g(x, 2), bit);
  }

  TLMBitmap rgba;
  ASSERT_TRUE(rgba.Allocate(4, 4, lm32RGB, 0));
  TLumoraProc::CreateFromBitmap(&rgba)->Fill(colour);
  EXPECT_EQ(rgba.Pixels(2, 2), colour);

  TLMBitmap deep;
  ASSERT_TRUE(deep.Allocate(4, 4, lm48RGB, 0));
  TLumoraProc::CreateFromBitmap(&deep)->Fill(colour);
  EXPECT_EQ(deep.Pixels(1, 1), colour);

  // Gray and float formats get the colour's gray level, not its number.
  TLMBitmap g16;
  ASSERT_TRUE(g16.Allocate(4, 4, lm16g, 0));
  TLumoraProc::CreateFromBitmap(&g16)->Fill(TRGB{255, 255, 255});
  EXPECT_EQ(g16.Pixels_lm16g(3, 0), 65535);
  TLMBitmap f32;
  ASSERT_TRUE(f32.Allocate(4, 4, lm32f, 0));
  TLumoraProc::CreateFromBitmap(&f32)->Fill(TRGB{255, 255, 255});
  EXPECT_FLOAT_EQ(f32.Pixels_lm32f(0, 3), 1.0f);

  // A palette picture takes the nearest entry.
  TLMBitmap pal;
  ASSERT_TRUE(pal.Allocate(4, 4, lm8p, 0));
  // All other entries are black, which leaves entry 17 as the clear nearest match, 2, 2 and 1 away
  // from the colour.
  for (int i = 0; i < 256; ++i) pal.SetPalette(i, TRGB{0, 0, 0});
  pal.SetPalette(17, TRGB{12, 198, 41});
  TLumoraProc::CreateFromBitmap(&pal)->Fill(colour);
  EXPECT_EQ(pal.Pixels_lm8(2, 2), 17);
}

TEST_F(ProcFill, HalfOpacityWhiteOverBlackGives128) {
  for (TLMPixelFormat f : {lm24RGB, lm32RGB, lm8g}) {
    TLMBitmap b;
    ASSERT_TRUE(b.Allocate(5, 5, f, 0));
    auto p = TLumoraProc::CreateFromBitmap(&b);
    TEventLog log;
    log.Attach(*p);
    p->Fill(clWhite, 0.5);
    EXPECT_EQ(b.Pixels(4, 4), (TRGB{128, 128, 128})) << int(f);
    // A blended fill reports no row progress, just the closing 100 and the finish, unlike the
    // opaque fill of the same picture types.
    EXPECT_EQ(log.events, (std::vector<int>{100, TEventLog::kFinish}));
  }
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(2, 2, TColor(0x000000)));
  TLumoraProc::CreateFromBitmap(&b)->Fill(TRGB{0, 0, 255}, 0.25);  // a = 64
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 64}));
}

TEST_F(ProcFill, OnlyTheViewsSelectionChanges) {
  TFakeView view;
  ASSERT_TRUE(view.bitmap.Allocate(30, 30, TColor(0x000000)));
  view.Select(10, 20, 14, 24);
  TLumoraProc p(true);
  p.SetAttachedLumora(&view);
  p.SetAutoUndo(false);
  p.Fill(clWhite, 1);
  for (int32_t y = 0; y < 30; ++y)
    for (int32_t x = 0; x < 30; ++x) {
      // A selection made in the view includes its right and bottom edges, so 10 to 14 covers five
      // columns.
      const bool in = x >= 10 && x <= 14 && y >= 20 && y <= 24;
      const TRGB want = in ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
      ASSERT_EQ(view.bitmap.Pixels(x, y), want) << x << "," << y;
    }
}

TEST_F(ProcFill, AutoUndoStoresStep47First) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(4, 4, TColor(0x000000)));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->SetAutoUndo(true);
  p->Fill(clWhite);
  ASSERT_EQ(p->UndoCount(), 1);
  TLMUndoSource src;
  int32_t op;
  p->GetUndoInfo(0, src, op);
  EXPECT_EQ(op, 47);
  // Getting black back shows that the step was stored before the fill painted.
  p->Undo();
  EXPECT_EQ(b.Pixels(0, 0), (TRGB{0, 0, 0}));
}

TEST_F(ProcFill, EmptyPicturePaintsNothingButFinishes) {
  TLumoraProc p;
  TEventLog log;
  log.Attach(p);
  int changed = 0;
  // The processor was created without a picture, so this is its own empty bitmap. It must still
  // announce one change even though no pixel is painted.
  p.AttachedLMBitmap()->OnChanged = [&](TLMBitmap*) { ++changed; };
  p.Fill(clWhite);
  EXPECT_EQ(changed, 1);
  EXPECT_EQ(log.events, (std::vector<int>{100, TEventLog::kFinish}));
}

TEST_F(ProcFill, SelectedRectWithoutView) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(10, 10, TColor(0x000000)));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  p->SetSelected(true);
  // Here the right and bottom edges are exclusive, unlike a selection in the view: columns 2 and 3
  // and rows 3 and 4 are painted. The probes below take two corners inside, then one pixel just
  // past the right edge and one just past the bottom.
  p->SetSelectedRect({2, 3, 4, 5});
  p->Fill(clWhite);
  EXPECT_EQ(b.Pixels(2, 3), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels(3, 4), (TRGB{255, 255, 255}));
  EXPECT_EQ(b.Pixels(4, 4), (TRGB{0, 0, 0}));
  EXPECT_EQ(b.Pixels(3, 5), (TRGB{0, 0, 0}));
}

}  // namespace
