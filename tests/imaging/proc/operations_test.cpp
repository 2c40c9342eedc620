// The operation table and the chain built from it: rows the batch tool and
// the window can rely on, undo captions and numbers that reach the history,
// and the invert row added as the architecture notes' worked example.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/invert.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "proc_fixture.h"

namespace {

using proctest::FillPattern;

TEST(OperationTable, RowsAreCompleteAndConsistent) {
  std::set<std::string> names;
  for (const TLMOperation& op : LMOperations()) {
    SCOPED_TRACE(op.Name);
    EXPECT_TRUE(names.insert(op.Name).second) << "name used twice";
    // The lookup must return the table's own row, not a copy, because callers compare operations
    // by address.
    EXPECT_EQ(LMFindOperation(op.Name), &op);
    ASSERT_NE(op.Run, nullptr);
    int texts = 0;
    bool optionalSeen = false;
    for (const TLMOpParam& p : op.ParamList()) {
      ASSERT_NE(p.Token, nullptr) << p.Name;
      texts += LMIsTextParam(p.Kind);
      // Script arguments may be left out only at the end.
      EXPECT_TRUE(p.Optional || !optionalSeen) << p.Name;
      // Once set, the flag stays set, so a required parameter after an optional one fails. Script
      // arguments are matched by position, and one left out in the middle would shift the rest.
      optionalSeen = optionalSeen || p.Optional;
      if (p.Slider.Name) {
        EXPECT_NE(p.Slider.Value, nullptr) << p.Name;
        EXPECT_LE(p.Slider.Min, p.Slider.Start);
        EXPECT_LE(p.Slider.Start, p.Slider.Max);
      }
    }
    // Args takes the numbers as a list but just one string, so a second text parameter would have
    // nowhere to go.
    EXPECT_LE(texts, 1) << "an operation takes at most one text argument";
    for (const TLMOpStep& st : op.StepList()) {
      // This marker is tested first so that it is taken neither for a button step nor for an index
      // into the parameters.
      if (st.Param == kLMEveryParam) continue;
      // A negative Param means the step is driven by a button and needs the button's name and its
      // setting. Otherwise Param is an index, and the parameter it points to must have a slider.
      if (st.Param < 0) {
        EXPECT_NE(st.Button, nullptr) << st.Caption;
        EXPECT_NE(st.Down, nullptr) << st.Caption;
      } else {
        ASSERT_LT(static_cast<size_t>(st.Param), op.ParamList().size()) << st.Caption;
        EXPECT_NE(op.ParamList()[st.Param].Slider.Name, nullptr) << st.Caption;
      }
    }
  }
  EXPECT_EQ(LMFindOperation("swirl"), nullptr);
  // The two lookups differ for an unknown name: LMFindOperation answers null, LMOperation throws.
  // Use the first for names that come from outside the program.
  EXPECT_THROW(LMOperation("swirl"), std::logic_error);
}

// Every row that records an undo step records its own caption and number:
// the row's call reaches the processor method that runs in that row's frame.
TEST(OperationTable, CaptionsAndNumbersReachTheHistory) {
  for (const TLMOperation& op : LMOperations()) {
    // A row without a caption records no step of its own, so there is nothing to compare.
    if (!op.Caption) continue;
    SCOPED_TRACE(op.Name);
    TLMBitmap bmp;
    // Bitmap and processor are new for each row, so the count of one below belongs to this
    // operation alone.
    FillPattern(bmp, 12, 9);
    auto proc = TLumoraProc::CreateFromBitmap(&bmp);
    // A processor made from a bitmap starts with automatic undo off, and without this line the
    // history would stay empty.
    proc->SetAutoUndo(true);
    // Each parameter's chain value; a resample needs a new size.
    std::vector<double> numbers;
    // The numbers are collected in table order with text parameters left out, which is the order
    // Args expects.
    for (const TLMOpParam& p : op.ParamList())
      if (!LMIsTextParam(p.Kind)) numbers.push_back(p.Fixed);
    if (std::string(op.Name) == "resample") numbers = {6, 4};
    std::string text;
    for (const TLMOpParam& p : op.ParamList())
      if (LMIsTextParam(p.Kind)) text = p.TextDefault;
    op.Run(*proc, op.Args(numbers, text));
    ASSERT_EQ(proc->UndoCount(), 1);
    TLMUndoSource source;
    int32_t number = 0, index = 0;
    std::string caption;
    proc->GetUndoInfo(0, source, number, caption, index);
    EXPECT_EQ(caption, op.Caption);
    EXPECT_EQ(number, op.UndoId);
  }
}

TEST(OperationTable, ArgumentsLeftOutTakeTheirDefaults) {
  const TLMOperation& fill = LMOperation("fill");
  // Three numbers fill the first three parameters, and the fourth, the opacity, takes its default
  // of 1.
  const TLMOpArgs a = fill.Args(std::vector<double>{1, 2, 3}, "");
  EXPECT_EQ(a.Int(2), 3);
  EXPECT_EQ(a.Real(3), 1.0);  // opacity
  const TLMOpArgs g = LMOperation("gamma").Args(std::vector<double>{2.5}, "rb");
  EXPECT_EQ(g.Real(0), 2.5);
  EXPECT_EQ(g.Text, "rb");
  EXPECT_EQ(LMChannelsFromLetters("rb"), (TLMChannels{lmcRed, lmcBlue}));
  // A null answer means the text is acceptable, otherwise it is the error message. One wrong
  // letter refuses the whole text, while an empty one passes.
  EXPECT_NE(LMCheckParamText(lmpChannels, "rgx"), nullptr);
  EXPECT_EQ(LMCheckParamText(lmpChannels, ""), nullptr);
  EXPECT_EQ(LMResampleFilterByName("lanczos"), rfLanczos3);
  EXPECT_EQ(LMResampleFilterByName(""), rfNone);
  EXPECT_THROW(LMResampleFilterByName("swirl"), ELMException);
}

TEST(Chain, IsTheAdjustmentStepsThenTheChannelStep) {
  const auto chain = Chain();
  // Ten adjustment steps and the channel step, which has to stay last.
  ASSERT_EQ(chain.size(), 11u);
  EXPECT_EQ(&ChainChannelStep(), &chain.back());
  EXPECT_STREQ(ChainChannelStep().Text, "Applying RGB Channel Filter...");
  EXPECT_STREQ(ChainChannelStep().Caption, "RGB Channel Filter");
  EXPECT_TRUE(ChainChannelStep().AttributesOnly());
  // Only the two automatic corrections read a button, and they come last
  // among the adjustment steps.
  std::vector<size_t> buttons;
  // The bound leaves out the channel step. Writing i + 1 on the left avoids subtracting from an
  // unsigned size.
  for (size_t i = 0; i + 1 < chain.size(); ++i) {
    EXPECT_FALSE(chain[i].AttributesOnly()) << i;
    if (chain[i].ReadsButton()) buttons.push_back(i);
  }
  EXPECT_EQ(buttons, (std::vector<size_t>{8, 9}));
}

// The window finds the step each of its sliders and buttons drives by the
// setting's name.
TEST(Chain, EverySliderAndButtonDrivesItsStep) {
  // Several settings may drive one step: red and blue both lead to the channel step.
  struct TCase {
    const char* setting;
    const char* caption;
  } cases[] = {{"brightness", "Brightness Filter"},    {"saturation", "Saturation Filter"},
               {"temperature", "Temperature Filter"},  {"gamma", "Gamma Filter"},
               {"auto-enhance", "AutoEnhance Filter"}, {"white-balance", "White Balance Filter"},
               {"red", "RGB Channel Filter"},          {"blue", "RGB Channel Filter"}};
  for (const TCase& c : cases) {
    const TChainStep* step = ChainStepFor(c.setting);
    ASSERT_NE(step, nullptr) << c.setting;
    EXPECT_STREQ(step->Caption, c.caption) << c.setting;
  }
  EXPECT_EQ(ChainStepFor("radius"), nullptr);  // a parameter without a slider
  EXPECT_EQ(LMFindSlider("radius"), nullptr);
  ASSERT_NE(LMFindSlider("temperature"), nullptr);
  EXPECT_EQ(LMFindSlider("temperature")->Start, 900);
  // The temperature slider is idle over a stretch, not just at its start: 900 and 999 both leave
  // the picture alone, and 1000 is the first value that has an effect.
  EXPECT_TRUE(LMFindSlider("temperature")->Idle(999));
  EXPECT_FALSE(LMFindSlider("temperature")->Idle(1000));
}

// With every slider at its start and both buttons up, a run is the channel
// step alone.
TEST(Chain, SlidersAtTheirStartSelectOnlyTheChannelStep) {
  TChainSettings s;
  for (const TLMOperation& op : LMOperations())
    for (const TLMOpParam& p : op.ParamList())
      if (p.Slider.Name) s.*(p.Slider.Value) = p.Slider.Start;
  std::vector<std::string> selected;
  for (const TChainStep& step : Chain())
    if (step.Selected(s)) selected.push_back(step.Caption);
  EXPECT_EQ(selected, std::vector<std::string>{"RGB Channel Filter"});
  s.iTemperature = 1000;
  // At 1000 the slider has left its idle stretch, so the temperature step, at index 5, joins the
  // run.
  EXPECT_TRUE(Chain()[5].Selected(s));
}

TEST(Chain, ChannelStepSetsTheOffsetsAndRunChainBakesThem) {
  TLMBitmap shown, baked;
  FillPattern(shown, 5, 3);
  FillPattern(baked, 5, 3);
  TChainSettings s;
  s.iRed = 10;
  s.iBlue = -300;  // clamps to 0 when baked
  auto p1 = TLumoraProc::CreateFromBitmap(&shown);
  ChainChannelStep().Run(*p1, s);
  // The offsets are kept as attributes of the bitmap, unclamped, so -300 can be read back as it
  // was set.
  EXPECT_EQ(shown.ChannelOffset(lmcRed), 10);
  EXPECT_EQ(shown.ChannelOffset(lmcBlue), -300);
  EXPECT_EQ(shown.Pixels_lm24RGB(2, 1).r, proctest::PatternPixel(2, 1).r);  // no sample changed

  auto p2 = TLumoraProc::CreateFromBitmap(&baked);
  RunChain(*p2, s);
  // Once an offset is baked into the samples it must return to 0, or it would be applied a second
  // time when the picture is shown.
  EXPECT_EQ(baked.ChannelOffset(lmcRed), 0);
  EXPECT_EQ(baked.Pixels_lm24RGB(2, 1).r, proctest::PatternPixel(2, 1).r + 10);
  EXPECT_EQ(baked.Pixels_lm24RGB(2, 1).b, 0);
}

// --- invert ------------------------------------------------------------------

struct TInvertCase {
  TLMPixelFormat format;
  int32_t bytes;
};

class InvertKernel : public ::testing::TestWithParam<TInvertCase> {};

TEST_P(InvertKernel, ComplementsEverySampleInsideTheRectangleOnly) {
  const auto [format, bytes] = GetParam();
  const int32_t w = 37, h = 300;
  TLMBitmap bmp;
  ASSERT_TRUE(bmp.Allocate(w, h, format));
  // The sum wraps at 256 and differs between neighbouring bytes and rows, so a kernel that touches
  // the wrong place is noticed.
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * bytes; ++i) bmp.Scanline(y)[i] = static_cast<uint8_t>(y * 7 + i);
  TLMBitmap before(bmp);
  std::vector<uint8_t*> rows(h);
  for (int32_t y = 0; y < h; ++y) rows[y] = bmp.Scanline(y);
  // Outside the picture on the right and at the bottom: clipped.
  LMInvert(TLMImageView{w, h, rows.data()}, bytes, 3, 250, w + 5, h + 9);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t i = 0; i < w * bytes; ++i) {
      const uint8_t was = before.Scanline(y)[i];
      // Column 3 starts at byte 3, 9 or 18, depending on the format. No right or lower limit is
      // needed, since the rectangle ends at the picture's edges.
      const bool inside = y >= 250 && i >= 3 * bytes;
      // Bytewise complement is right for 16-bit samples too, because no borrow crosses the bytes:
      // 0x1234 becomes 0xEDCB either way.
      ASSERT_EQ(bmp.Scanline(y)[i], inside ? static_cast<uint8_t>(255 - was) : was)
          << "row " << y << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, InvertKernel,
                         ::testing::Values(TInvertCase{lm8g, 1}, TInvertCase{lm24RGB, 3},
                                           TInvertCase{lm48RGB, 6}));

TEST(InvertOperation, SameBytesForEveryThreadCountAndTwiceIsNothing) {
  TLMBitmap one, many;
  FillPattern(one, 700, 500);
  FillPattern(many, 700, 500);
  const TLMBitmap original(one);
  const TLMOperation& op = LMOperation("invert");
  LMSetThreadCount(1);
  op.Run(*TLumoraProc::CreateFromBitmap(&one), {});
  LMSetThreadCount(4);
  op.Run(*TLumoraProc::CreateFromBitmap(&many), {});
  // The thread count outlives this test. It is reset before the comparisons, because a failing
  // ASSERT leaves the function and would carry the 4 into later tests.
  LMSetThreadCount(0);
  for (int32_t y = 0; y < one.Height(); ++y)
    ASSERT_EQ(std::memcmp(one.Scanline(y), many.Scanline(y), 700 * 3), 0) << y;
  EXPECT_EQ(one.Pixels_lm24RGB(5, 7).g, 255 - original.Pixels_lm24RGB(5, 7).g);
  // Inverting twice gives 255 - (255 - v) = v, so the rows must match the original byte for byte.
  op.Run(*TLumoraProc::CreateFromBitmap(&one), {});
  for (int32_t y = 0; y < one.Height(); ++y)
    ASSERT_EQ(std::memcmp(one.Scanline(y), original.Scanline(y), 700 * 3), 0) << y;
}

TEST(InvertOperation, WorksInTheSelectionAndReportsUpTo100) {
  proctest::TFakeView view;
  FillPattern(view.bitmap, 20, 10);
  const TLMBitmap original(view.bitmap);
  // Both corners are included, so four columns and two rows are inverted.
  view.Select(2, 3, 5, 4);
  TLumoraProc proc(true);
  proc.SetAttachedLumora(&view);
  proctest::TEventLog log;
  log.Attach(proc);
  LMOperation("invert").Run(proc, {});
  for (int32_t y = 0; y < 10; ++y)
    for (int32_t x = 0; x < 20; ++x) {
      const bool inside = x >= 2 && x <= 5 && y >= 3 && y <= 4;
      const uint8_t was = original.Pixels_lm24RGB(x, y).r;
      ASSERT_EQ(view.bitmap.Pixels_lm24RGB(x, y).r, inside ? 255 - was : was) << x << "," << y;
    }
  // This has to be an ASSERT: back() on an empty list is undefined.
  ASSERT_GE(log.events.size(), 2u);
  EXPECT_EQ(log.events.back(), proctest::TEventLog::kFinish);
  EXPECT_EQ(log.Count(100), 2);  // the last row, then FinishWork
  // The caption is there without a call to SetAutoUndo because a processor built with true starts
  // with automatic undo on.
  EXPECT_EQ(proc.UndoCaptions(0), "Invert");
  proc.SetAttachedLumora(nullptr);
}

}  // namespace
