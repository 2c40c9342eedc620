// The processor frame: binding, format check and conversion, working
// rectangle and cut-out, progress and finish.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "proc_fixture.h"

using proctest::TEventLog;
using proctest::TFakeView;

namespace {

// A minimal operation built on the frame as every real one is: it inverts
// the rectangle of an lm24RGB (or, with other allowed formats, any 8-bit
// per sample) picture and reports progress after each row.
struct TTestOp {
  // The frame fills the four bounds, the bitmap and the mask in BeginImageProcessing. They stay
  // set after Run, so a test can read afterwards what the frame handed out. The right and bottom
  // bounds are exclusive.
  int32_t x1 = -1, y1 = -1, x2 = -1, y2 = -1;
  TLMBitmap* procBitmap = nullptr;
  const TLMMask* mask = nullptr;
  TLMPixelFormat seenFormat = lmNull;
  bool ran = false;

  // A false answer from BeginImageProcessing ends the run at once: ran stays false, and neither
  // EndImageProcessing nor FinishWork is called.
  void Run(TLumoraProc& p, TLMPixelFormats allowed, int32_t opId = 1, bool extract = true) {
    if (!p.BeginImageProcessing(allowed, x1, y1, x2, y2, "Test op", procBitmap, mask, opId,
                                extract))
      return;
    ran = true;
    seenFormat = procBitmap->PixelFormat();
    const int32_t rows = y2 - y1;
    // The half row in the divisor keeps it from being zero for a single row. It also carries the
    // last report past 100: four rows give 100 / 3.5 = 28.57 per row, so row four reports 114.
    // With no rows the factor is -200, but the loop that would use it does not run.
    const double f = 100.0 / (rows - 1 + 0.5);
    int32_t last = -1;
    // Pictures in another format pass through the frame with their samples untouched, so a test
    // that inverts has to end up with lm24RGB.
    if (seenFormat == lm24RGB) {
      for (int32_t y = y1; y < y2; ++y) {
        uint8_t* row = procBitmap->GetRow(y);
        for (int32_t x = x1 * 3; x < x2 * 3; ++x) row[x] = static_cast<uint8_t>(255 - row[x]);
        // The row is given back before progress is reported, so no row is held while a handler
        // runs.
        procBitmap->FreeRow(y);
        TLumoraProc::ReportProgress(&p, TruncToInt((y - y1 + 1) * f), last, p.OnProgress);
      }
    }
    // The order matters: the worked bitmap goes back to the picture first, then FinishWork reports
    // the end, so a finish handler finds the completed picture.
    p.EndImageProcessing(procBitmap, mask);
    p.FinishWork();
  }
};

TEST(ProcFrame, EightBitGrayBecomesRgbBeforeAnRgbOnlyOperation) {
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(4, 3, lm8g, 77));
  auto p = TLumoraProc::CreateFromBitmap(&gray);
  EXPECT_FALSE(p->AutoUndo());
  EXPECT_EQ(p->AttachedLMBitmap(), &gray);
  TTestOp op;
  op.Run(*p, {lm24RGB});
  ASSERT_TRUE(op.ran);
  EXPECT_EQ(op.seenFormat, lm24RGB);
  EXPECT_EQ(gray.PixelFormat(), lm24RGB);  // permanently converted
  // The gray value 77 becomes three equal samples and each is inverted, so 178 in all three shows
  // that conversion and operation both ran.
  EXPECT_EQ(gray.Pixels(2, 1), (TRGB{255 - 77, 255 - 77, 255 - 77}));
}

TEST(ProcFrame, RefusedFormatChangesAndReportsNothing) {
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(4, 3, lm8g, 77));
  auto p = TLumoraProc::CreateFromBitmap(&gray);
  p->SetAutoConvertFormat(false);
  TEventLog log;
  log.Attach(*p);
  // The task is noted beforehand because a refused begin must not leave the processor in its
  // processing state.
  const TLMTask before = p->ProgressTask();
  TTestOp op;
  op.Run(*p, {lm24RGB});
  EXPECT_FALSE(op.ran);
  EXPECT_EQ(gray.PixelFormat(), lm8g);
  EXPECT_EQ(gray.Pixels_lm8(1, 1), 77);
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(p->ProgressTask(), before);
}

TEST(ProcFrame, RefusedOperationStillLeavesItsUndoStep) {
  TLMBitmap gray;
  ASSERT_TRUE(gray.Allocate(4, 3, lm8g, 77));
  auto p = TLumoraProc::CreateFromBitmap(&gray);
  p->SetAutoUndo(true);
  p->SetAutoConvertFormat(false);
  TTestOp op;
  op.Run(*p, {lm24RGB}, 5);
  EXPECT_FALSE(op.ran);
  // The undo step is stored although the format is refused, so the snapshot does not depend on the
  // outcome of the format check. A caller cannot take a new undo step as proof that the operation
  // ran.
  ASSERT_EQ(p->UndoCount(), 1);
  TLMUndoSource src;
  int32_t operation;
  std::string caption;
  int32_t index;
  p->GetUndoInfo(0, src, operation, caption, index);
  EXPECT_EQ(src, lmuImage);
  EXPECT_EQ(operation, 5);
  EXPECT_EQ(caption, "Test op");
  EXPECT_EQ(index, -1);
  // OpID -1 takes no snapshot.
  p->SetAutoConvertFormat(true);
  // The empty format set accepts the picture as it is, so only the number -1 can be the reason for
  // the missing snapshot. The count stays at the one step left by the first operation.
  TTestOp op2;
  op2.Run(*p, {}, -1);
  EXPECT_EQ(p->UndoCount(), 1);
}

TEST(ProcFrame, WithoutSelectionTheWholePictureIsWorkedInPlace) {
  TLMBitmap b;
  proctest::FillPattern(b, 30, 20);
  auto p = TLumoraProc::CreateFromBitmap(&b);
  TTestOp op;
  op.Run(*p, {lm24RGB});
  // The same address means there is no working copy: the operation writes straight into the
  // attached picture, and no mask is needed to put anything back.
  EXPECT_EQ(op.procBitmap, &b);
  EXPECT_EQ(op.mask, nullptr);
  EXPECT_EQ(op.x1, 0);
  EXPECT_EQ(op.y1, 0);
  EXPECT_EQ(op.x2, 30);
  EXPECT_EQ(op.y2, 20);
}

TEST(ProcFrame, ViewSelectionIsCutOutAndPutBackThroughTheMask) {
  TFakeView view;
  proctest::FillPattern(view.bitmap, 80, 90);
  // The corners given to Select are inclusive: columns 10 to 49 and rows 20 to 59 make a 40 by 40
  // cut-out.
  view.Select(10, 20, 49, 59);
  TLumoraProc p(true);
  p.SetAttachedLumora(&view);
  p.SetAutoUndo(false);
  EXPECT_EQ(p.AttachedLMBitmap(), &view.bitmap);
  TTestOp op;
  op.Run(p, {lm24RGB});
  ASSERT_TRUE(op.ran);
  // The operation gets a separate bitmap, and its rectangle counts from that bitmap's own corner,
  // hence 0,0 to 40,40 and not 10,20 to 50,60.
  EXPECT_NE(op.procBitmap, &view.bitmap);
  EXPECT_EQ(op.x1, 0);
  EXPECT_EQ(op.y1, 0);
  EXPECT_EQ(op.x2, 40);
  EXPECT_EQ(op.y2, 40);
  // The whole picture is compared, not just the selection, so a cut-out put back one pixel off or
  // written past the mask shows up as well.
  for (int32_t y = 0; y < 90; ++y)
    for (int32_t x = 0; x < 80; ++x) {
      TRGB want = proctest::PatternPixel(x, y);
      if (x >= 10 && x <= 49 && y >= 20 && y <= 59)
        want = TRGB{static_cast<uint8_t>(255 - want.b), static_cast<uint8_t>(255 - want.g),
                    static_cast<uint8_t>(255 - want.r)};
      ASSERT_EQ(view.bitmap.Pixels(x, y), want) << x << "," << y;
    }
  EXPECT_GE(view.updates, 1);
  EXPECT_GE(view.waits, 1);
  // The control follows the task: processing, then unknown after the finish.
  ASSERT_GE(view.tasks.size(), 2u);
  EXPECT_EQ(view.tasks.front(), lmtProcessing);
  EXPECT_EQ(view.tasks.back(), lmtUnknown);
}

TEST(ProcFrame, ViewWithEmptySelectionMaskWorksOnTheWholePicture) {
  TFakeView view;
  proctest::FillPattern(view.bitmap, 8, 6);
  view.selection.AllocateBits(8, 6, true, 0, 1);
  view.hasSelection = true;
  TLumoraProc p(true);
  p.SetAttachedLumora(&view);
  int32_t x1, y1, x2, y2;
  const TLMMask* mask = nullptr;
  // GetReSel still answers true and hands out the view's mask, yet the rectangle is that of the
  // whole picture. A caller must not take true to mean a smaller rectangle.
  EXPECT_TRUE(p.GetReSel(x1, y1, x2, y2, mask));
  EXPECT_EQ(mask, &view.selection);
  EXPECT_EQ(x2, 8);
  EXPECT_EQ(y2, 6);
  TTestOp op;
  p.SetAutoUndo(false);
  op.Run(p, {lm24RGB});
  // An empty mask leads to no cut-out: the operation works in the view's own bitmap.
  EXPECT_EQ(op.procBitmap, &view.bitmap);
}

TEST(ProcFrame, SelectedRectWithoutViewIsClippedToThePicture) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(20, 10, lm24RGB, 0));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  int32_t x1, y1, x2, y2;
  const TLMMask* mask = nullptr;
  struct Case {
    bool selected;
    TLMRect r;
    bool restricts;
    int32_t x1, y1, x2, y2;
  };
  // The rectangles are half-open, like the bounds that come back. The third case reaches over all
  // four edges and is cut to 0,0 to 20,10 but still counts as a restriction. A right or bottom
  // edge that is not positive makes the rectangle count as no selection at all.
  const Case cases[] = {
      {false, {2, 3, 8, 9}, false, 0, 0, 20, 10},
      {true, {2, 3, 8, 9}, true, 2, 3, 8, 9},
      {true, {-5, -4, 50, 40}, true, 0, 0, 20, 10},
      {true, {2, 3, 0, 9}, false, 0, 0, 20, 10},  // right edge not above 0
      {true, {2, 3, 8, -1}, false, 0, 0, 20, 10},
  };
  for (const Case& c : cases) {
    p->SetSelected(c.selected);
    p->SetSelectedRect(c.r);
    EXPECT_EQ(p->GetReSel(x1, y1, x2, y2, mask), c.restricts);
    // The mask belongs to a view's selection. A plain rectangle restricts by its bounds alone.
    EXPECT_EQ(mask, nullptr);
    EXPECT_EQ((TLMRect{x1, y1, x2, y2}), (TLMRect{c.x1, c.y1, c.x2, c.y2}));
  }
}

TEST(ProcFrame, FinishReportsHundredOnceAfterTheOperationsReportsThenFinishes) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(3, 4, lm24RGB, 0));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  TEventLog log;
  log.Attach(*p);
  TTestOp op;
  op.Run(*p, {lm24RGB});
  // Four rows: trunc(k * 100 / 3.5) for k = 1..4, then the finish step.
  const std::vector<int> want = {28, 57, 85, 114, 100, TEventLog::kFinish};
  EXPECT_EQ(log.events, want);
  // The operation's own reports jump from 85 to 114, so the single 100 can only come from the
  // finish step.
  EXPECT_EQ(log.Count(100), 1);
  EXPECT_EQ(p->ProgressTask(), lmtUnknown);
}

TEST(ProcFrame, ProgressTaskIsProcessingBetweenBeginAndFinish) {
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(3, 4, lm24RGB, 0));
  auto p = TLumoraProc::CreateFromBitmap(&b);
  std::vector<TLMTask> seen;
  // The handler reads the task at the moment of each report, so the change back to unknown may
  // come only after the last report has been delivered.
  p->OnProgress = [&](void*, int) { seen.push_back(p->ProgressTask()); };
  TTestOp op;
  op.Run(*p, {lm24RGB});
  ASSERT_FALSE(seen.empty());
  for (TLMTask t : seen) EXPECT_EQ(t, lmtProcessing);
  EXPECT_EQ(p->ProgressTask(), lmtUnknown);
}

TEST(ProcFrame, OwnEmptyBitmapRunsOnNothingYetRefreshesAndFinishes) {
  TLumoraProc p;
  ASSERT_NE(p.AttachedLMBitmap(), nullptr);
  EXPECT_FALSE(p.AutoUndo());
  TEventLog log;
  log.Attach(p);
  int changed = 0;
  // The change event is counted because an operation over zero rows must still refresh the bitmap,
  // and do so exactly once.
  p.AttachedLMBitmap()->OnChanged = [&](TLMBitmap*) { ++changed; };
  TTestOp op;
  op.Run(p, {});
  EXPECT_TRUE(op.ran);
  EXPECT_EQ(op.x2, 0);
  EXPECT_EQ(op.y2, 0);
  EXPECT_EQ(changed, 1);
  // With no rows there are no reports from the operation, and what remains is the finish step's
  // own pair.
  EXPECT_EQ(log.events, (std::vector<int>{100, TEventLog::kFinish}));
  EXPECT_TRUE(TLumoraProc(true).AutoUndo());  // a processor with an owner
}

TEST(ProcFrame, NoBitmapAtAllRaisesTheLayerMessage) {
  TLumoraProc p;
  // With no view attached, null is taken literally: the processor gives up its own bitmap and has
  // none, unlike SetAttachedLumora(nullptr), which makes a new one.
  p.SetAttachedLMBitmap(nullptr);
  EXPECT_EQ(p.AttachedLMBitmap(), nullptr);
  TTestOp op;
  // The exception is caught by hand because its text is compared too. EXPECT_THROW would check the
  // type alone.
  try {
    op.Run(p, {});
    FAIL() << "no exception";
  } catch (const ELMException& e) {
    EXPECT_STREQ(e.what(), "Active layer does not contain bitmap");
  }
  EXPECT_THROW(p.Fill(clWhite), ELMException);
  EXPECT_THROW(p.Resample(10, 10, rfNone), ELMException);
  // Undo storing does not require a bitmap: it quietly stores nothing.
  p.SaveUndo(lmuImage, false);
  EXPECT_EQ(p.UndoCount(), 0);
}

TEST(ProcFrame, BindingRules) {
  // These are declared before the processor and so destroyed after it: whatever it is bound to
  // still exists when it goes away.
  TLMBitmap a, b;
  TFakeView view;
  TLumoraProc p;
  // Each step starts from the binding the one before it left, so the order of these calls is part
  // of the test.
  p.SetAttachedLMBitmap(&a);
  EXPECT_EQ(p.AttachedLMBitmap(), &a);
  p.SetAttachedLumora(&view);
  EXPECT_EQ(p.AttachedLumora(), &view);
  EXPECT_EQ(p.AttachedLMBitmap(), &view.bitmap);
  p.SetAttachedLMBitmap(nullptr);  // nothing changes while a view is attached
  EXPECT_EQ(p.AttachedLumora(), &view);
  p.SetAttachedLMBitmap(&b);  // detaches from the view
  EXPECT_EQ(p.AttachedLumora(), nullptr);
  EXPECT_EQ(p.AttachedLMBitmap(), &b);
  p.SetAttachedLumora(nullptr);  // a new own empty bitmap
  ASSERT_NE(p.AttachedLMBitmap(), nullptr);
  EXPECT_NE(p.AttachedLMBitmap(), &b);
  EXPECT_TRUE(p.AttachedLMBitmap()->IsEmpty());
}

TEST(ProcFrame, AnalysisCopiesTheSelectionAndTakesNoSnapshot) {
  TFakeView view;
  proctest::FillPattern(view.bitmap, 40, 30);
  // Inclusive corners again: columns 5 to 14 and rows 6 to 9 give a copy of 10 by 4, whose last
  // pixel 9,3 is the picture's 14,9.
  view.Select(5, 6, 14, 9);
  TLumoraProc p(true);
  p.SetAttachedLumora(&view);
  int32_t x1, y1, x2, y2;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageAnalysis({lm24RGB}, x1, y1, x2, y2, pb, mask));
  EXPECT_EQ(p.ProgressTask(), lmtAnalysis);
  ASSERT_NE(pb, &view.bitmap);
  EXPECT_EQ((TLMRect{x1, y1, x2, y2}), (TLMRect{0, 0, 10, 4}));
  EXPECT_EQ(pb->Pixels(0, 0), proctest::PatternPixel(5, 6));
  EXPECT_EQ(pb->Pixels(9, 3), proctest::PatternPixel(14, 9));
  p.EndImageAnalysis(pb);
  // Automatic undo was left on here, as it is by default for a processor built with true, so a
  // count of zero shows that analysis itself stores nothing.
  EXPECT_EQ(p.UndoCount(), 0);
  view.hasSelection = false;
  ASSERT_TRUE(p.BeginImageAnalysis({}, x1, y1, x2, y2, pb, mask));
  // Without a selection there is no copy: analysis reads the view's own bitmap, so a kernel that
  // writes to it would change the picture.
  EXPECT_EQ(pb, &view.bitmap);
  p.EndImageAnalysis(pb);
}

TEST(ProcFrame, CutOutCarriesTransparencyBack) {
  TFakeView view;
  ASSERT_TRUE(view.bitmap.Allocate(20, 20, lm24RGB, 0));
  view.Select(2, 2, 5, 5);
  TLumoraProc p(true);
  p.SetAutoUndo(false);
  p.SetAttachedLumora(&view);
  int32_t x1, y1, x2, y2;
  TLMBitmap* pb = nullptr;
  const TLMMask* mask = nullptr;
  ASSERT_TRUE(p.BeginImageProcessing({lm24RGB}, x1, y1, x2, y2, "t", pb, mask, -1, true));
  // The cut-out starts at 2,2, so its pixel 1,1 is the picture's 3,3. That pixel alone may come
  // back with 10, while the rest, inside the selection or out, reads 255.
  pb->SetAlpha(1, 1, 10);
  p.EndImageProcessing(pb, mask);
  ASSERT_NE(view.bitmap.AlphaChannelOpt(), nullptr);
  EXPECT_EQ(view.bitmap.Alpha(3, 3), 10);
  EXPECT_EQ(view.bitmap.Alpha(2, 2), 255);
  EXPECT_EQ(view.bitmap.Alpha(10, 10), 255);
  EXPECT_FALSE(view.bitmap.AlphaChannelOpt()->Full());
}

TEST(ProcFrame, ReportProgressForwardsOnlyChanges) {
  std::vector<int> got;
  TLMProgressEvent h = [&](void*, int per) { got.push_back(per); };
  int32_t last = -1;
  // The last value lives with the caller and starts at -1, so that a first report of 0 counts as a
  // change. Eight calls lead to four deliveries.
  for (int v : {0, 0, 5, 5, 5, 7, 100, 100}) TLumoraProc::ReportProgress(nullptr, v, last, h);
  EXPECT_EQ(got, (std::vector<int>{0, 5, 7, 100}));
  EXPECT_EQ(last, 100);
  // An empty handler: nothing, and last stays.
  last = -1;
  TLumoraProc::ReportProgress(nullptr, 3, last, TLMProgressEvent{});
  EXPECT_EQ(last, -1);
  // The first form lets the handler's exception through.
  TLMProgressEvent thrower = [](void*, int) { throw std::runtime_error("x"); };
  EXPECT_THROW(TLumoraProc::ReportProgress(nullptr, 1, last, thrower), std::runtime_error);
}

TEST(ProcFrame, ReportProgressRecordSwallowsAndAnswersTheAbortFlag) {
  bool aborting = false;
  int calls = 0;
  TLMProcProgressRec rec;
  rec.fOnProgress = [&](void*, int) {
    ++calls;
    throw std::runtime_error("x");
  };
  int32_t last = -1;
  // True means carry on. The handler's exception is swallowed, and without an abort flag to look
  // at there is no reason to stop.
  EXPECT_TRUE(TLumoraProc::ReportProgress(rec, 10, last));
  // The last value moves only after a delivery that succeeded, so a value lost to an exception is
  // not taken as already reported.
  EXPECT_EQ(last, -1);  // not delivered
  EXPECT_EQ(calls, 1);
  rec.Aborting = &aborting;
  aborting = true;
  // The answer comes from the flag the record points to, read at the time of the call, and a
  // throwing handler does not hide it.
  EXPECT_FALSE(TLumoraProc::ReportProgress(rec, 10, last));
  rec.fOnProgress = [&](void*, int) { ++calls; };
  aborting = false;
  EXPECT_TRUE(TLumoraProc::ReportProgress(rec, 10, last));
  EXPECT_TRUE(TLumoraProc::ReportProgress(rec, 10, last));
  EXPECT_EQ(calls, 3);
  EXPECT_EQ(last, 10);
}

}  // namespace
