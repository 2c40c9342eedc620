// The adjustments as processor operations: frame, progress values and their
// order, the finish step, and refusal by the format check.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "adjust_pictures.h"
#include "imaging/proc/blur.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/sharpen.h"
#include "imaging/proc/temperature_tint.h"

namespace {

// Puts both kinds of event into one list, so their relative order can be compared too. The
// handlers capture this: the recorder must stay at its address for as long as the processor may
// call them.
struct TRecorder {
  std::vector<int> events;  // progress values; -1 marks OnFinishWork
  void Attach(TLumoraProc& p) {
    p.OnProgress = [this](void*, int per) { events.push_back(per); };
    p.OnFinishWork = [this](TLumoraProc*) { events.push_back(-1); };
  }
};

// Builds a repeatable picture: the same size, format and seed give the same bytes. Only the pixel
// bytes of a row are written, for example 5 * 24 / 8 = 15 for five lm24RGB pixels. The top byte of
// the generator state is used because the low bits of such a sequence repeat after short periods.
std::unique_ptr<TLMBitmap> NoisePicture(int32_t w, int32_t h, TLMPixelFormat f, uint32_t seed) {
  auto b = std::make_unique<TLMBitmap>(w, h, f, 0.0);
  uint32_t s = seed;
  const int32_t bytes = static_cast<int32_t>(w * LMBitsPerPixel(f) / 8);
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = b->Scanline(y);
    for (int32_t i = 0; i < bytes; ++i) {
      s = s * 1664525u + 1013904223u;
      row[i] = static_cast<uint8_t>(s >> 24);
    }
  }
  return b;
}

using TOp = std::function<void(TLumoraProc&)>;

struct TProgressCase {
  const char* name;
  int32_t w, h;
  TLMPixelFormat format;
  TOp op;
  std::vector<int> want;
};

// Pins the exact values each operation reports, including uneven ones. Sharpen climbs past 100
// before the closing 100, so a handler can't assume a rising value or an upper limit. Temperature
// over three rows gives 0, 50, 100 and then the closing 100 again. Blur counts columns plus rows,
// so 3 x 2 makes five steps of 20; with radius 0 only the closing 100 and the finish event remain.
TEST(AdjustMethods, ProgressSequences) {
  const TProgressCase cases[] = {
      {"bcs",
       5,
       4,
       lm24RGB,
       [](TLumoraProc& p) { p.AdjustBrightnessContrastSaturation(10, 0, 0); },
       {0, 25, 50, 75, 100, -1}},
      {"sharpen", 5, 3, lm24RGB, [](TLumoraProc& p) { p.Sharpen(30, 4); }, {40, 80, 120, 100, -1}},
      {"sharpen one row", 5, 1, lm24RGB, [](TLumoraProc& p) { p.Sharpen(30, 4); }, {200, 100, -1}},
      {"blur", 3, 2, lm24RGB, [](TLumoraProc& p) { p.Blur(1.5); }, {0, 20, 40, 60, 80, 100, -1}},
      {"blur grey", 3, 2, lm8g, [](TLumoraProc& p) { p.Blur(1.5); }, {0, 20, 40, 60, 80, 100, -1}},
      {"blur radius 0", 3, 2, lm24RGB, [](TLumoraProc& p) { p.Blur(0); }, {100, -1}},
      {"temperature",
       4,
       3,
       lm24RGB,
       [](TLumoraProc& p) { p.AdjustTemperature(5000); },
       {0, 50, 100, 100, -1}},
      {"temperature one row",
       4,
       1,
       lm24RGB,
       [](TLumoraProc& p) { p.AdjustTemperature(5000); },
       {0, 100, -1}},
      {"tint", 2, 4, lm24RGB, [](TLumoraProc& p) { p.AdjustTint(30); }, {0, 25, 50, 75, 100, -1}},
      {"tint range",
       2,
       4,
       lm24RGB,
       [](TLumoraProc& p) {
         p.AdjustTint(30, TRGB{0, 0, 0}, TRGB{9, 9, 9});
       },
       {0, 25, 50, 75, 100, -1}},
      {"gamma",
       2,
       3,
       lm24RGB,
       [](TLumoraProc& p) {
         p.GammaCorrect(2, TLMChannels{lmcRed, lmcGreen, lmcBlue});
       },
       {0, 33, 66, 100, -1}},
      {"gamma 16-bit",
       2,
       3,
       lm48RGB,
       [](TLumoraProc& p) { p.GammaCorrect(2, TLMChannels{lmcRed}); },
       {0, 33, 66, 100, -1}},
  };
  for (const TProgressCase& c : cases) {
    auto bmp = NoisePicture(c.w, c.h, c.format, 7);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    TRecorder rec;
    rec.Attach(*proc);
    c.op(*proc);
    EXPECT_EQ(rec.events, c.want) << c.name;
    // None of these formats needs converting for its operation: blur keeps lm8g and gamma keeps
    // lm48RGB.
    EXPECT_EQ(bmp->PixelFormat(), c.format) << c.name;
  }
}

// The values a row-by-row pass gives: every distinct trunc(r / h * 100).
std::vector<int> RowPercentages(int32_t h) {
  std::vector<int> v;
  for (int32_t r = 0; r < h; ++r) {
    const int per = TruncToInt(r / double(h) * 100);
    // Equal neighbours are reported once. With 777 rows, rows 0 to 7 all truncate to 0 and row 8
    // is the first to give 1. Since r stays below h, the loop never reaches 100, which is added
    // afterwards.
    if (v.empty() || v.back() != per) v.push_back(per);
  }
  v.push_back(100);
  v.push_back(-1);
  return v;
}

// The handler must see the same sequence for any thread count, with no value missing, repeated or
// out of order.
TEST(AdjustMethods, ProgressOrderWithManyThreads) {
  for (const int threads : {1, 2, 8}) {
    TThreadCountGuard guard(threads);
    auto bmp = NoisePicture(8, 777, lm24RGB, 3);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    TRecorder rec;
    rec.Attach(*proc);
    proc->AdjustTint(45);
    EXPECT_EQ(rec.events, RowPercentages(777)) << threads << " threads";

    // The recorder stays attached between operations, so the tint events have to go before blur is
    // measured.
    rec.events.clear();
    proc->Blur(2);
    std::vector<int> want;
    // Blur's total is 8 columns plus 777 rows. The step is computed first and then multiplied,
    // because truncation makes the result sensitive to the order of floating-point operations: a
    // product just under a whole number loses a full percent.
    const double s = 100.0 / (8 + 777);
    for (int u = 0; u < 8 + 777; ++u) {
      const int per = TruncToInt(u * s);
      if (want.empty() || want.back() != per) want.push_back(per);
    }
    want.push_back(100);
    want.push_back(-1);
    EXPECT_EQ(rec.events, want) << threads << " threads";
  }
}

// A refused operation sends no progress and no finish event, and leaves format and pixels alone.
// Blur is not in the list because it accepts lm8g, as the progress cases show.
TEST(AdjustMethods, RefusedFormatDoesNothing) {
  const std::vector<TOp> ops = {
      [](TLumoraProc& p) { p.AdjustBrightnessContrastSaturation(50, 50, 50); },
      [](TLumoraProc& p) { p.Sharpen(50, 4); },
      [](TLumoraProc& p) { p.AdjustTemperature(2000); },
      [](TLumoraProc& p) { p.AdjustTint(90); },
      [](TLumoraProc& p) {
        p.GammaCorrect(2, TLMChannels{lmcRed, lmcGreen, lmcBlue});
      },
  };
  for (size_t i = 0; i < ops.size(); ++i) {
    auto bmp = NoisePicture(6, 5, lm8g, 9);
    TLMBitmap before(*bmp);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    // With the setting left as it is, the picture would be converted to lm24RGB and the operation
    // would run, as GreyPictureIsConvertedFirst shows.
    proc->SetAutoConvertFormat(false);
    TRecorder rec;
    rec.Attach(*proc);
    ops[i](*proc);
    EXPECT_TRUE(rec.events.empty()) << "op " << i;
    EXPECT_EQ(bmp->PixelFormat(), lm8g);
    for (int32_t y = 0; y < 5; ++y)
      for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(bmp->Pixels_lm8(x, y), before.Pixels_lm8(x, y));
  }
}

TEST(AdjustMethods, GreyPictureIsConvertedFirst) {
  auto bmp = std::make_unique<TLMBitmap>(3, 2, lm8g, 0.0);
  bmp->SetPixels_lm8(1, 1, 100);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  // Grey 100 becomes 100 in all three channels before the adjustment. Green is then 100 * 56 / 255
  // = 21.96, truncated to 21.
  proc->AdjustTemperature(900);  // as 1000 K: red 255, green 56, blue 0
  ASSERT_EQ(bmp->PixelFormat(), lm24RGB);
  EXPECT_EQ(bmp->Pixels_lm24RGB(1, 1), (TRGB{0, 100 * 56 / 255, 100}));
}

// Runs three operations in a row through the processor and directly through the kernels, then
// compares rows. Each step works on the result of the one before, so the order must be the same on
// both sides.
TEST(AdjustMethods, ResultsMatchKernels) {
  auto bmp = NoisePicture(31, 17, lm24RGB, 5);
  TTestPicture pic(31, 17, 3);
  for (int32_t y = 0; y < 17; ++y) std::memcpy(pic.At(0, y), bmp->Scanline(y), 31 * 3);
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  proc->Sharpen(45, 4);
  proc->Blur(3);
  proc->AdjustTint(-60, TPoint{4, 4});
  // Sharpening reads neighbouring pixels, so it needs the unsharpened picture as a separate source
  // while pic is overwritten.
  TTestPicture copy(pic);
  LMSharpen(copy.View(), pic.View(), 3, 0, 0, 31, 17, 45, 4);
  LMBlur(pic.View(), 3, 3);
  // The protected colour is the one at (4, 4) when the tint starts, so it must be read after the
  // blur and before LMAdjustTint. Equal lower and upper bounds protect just that colour.
  const TRGB keep = pic.Rgb(4, 4);
  const TLMTintProtection only{keep, keep};
  LMAdjustTint(pic.View(), -60, &only);
  for (int32_t y = 0; y < 17; ++y)
    EXPECT_EQ(std::memcmp(pic.At(0, y), bmp->Scanline(y), 31 * 3), 0) << y;
}

TEST(AdjustMethods, HandlerExceptionReachesTheCaller) {
  // With many threads too: the exception leaves the operation, which then
  // neither ends nor finishes.
  for (const int threads : {1, 6}) {
    TThreadCountGuard guard(threads);
    auto bmp = NoisePicture(16, 400, lm24RGB, 2);
    auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
    bool finished = false;
    proc->OnProgress = [](void*, int per) {
      // Throws midway: at row 200 of 400 for the brightness pass, and at step 208 of 416 for blur.
      if (per >= 50) throw std::runtime_error("stop");
    };
    proc->OnFinishWork = [&](TLumoraProc*) { finished = true; };
    EXPECT_THROW(proc->AdjustBrightnessContrastSaturation(5, 5, 5), std::runtime_error);
    // The second call uses the same processor, so an operation ended by an exception must not keep
    // the next one from starting and reporting.
    EXPECT_THROW(proc->Blur(2), std::runtime_error);
    EXPECT_FALSE(finished);
  }
}

TEST(AdjustMethods, TintPositionOutsideProtectsNothing) {
  auto bmp = std::make_unique<TLMBitmap>(3, 2, lm24RGB, 0.0);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) bmp->SetPixels_lm24RGB(x, y, TRGB{0, 0, 255});
  auto proc = TLumoraProc::CreateFromBitmap(bmp.get());
  // Column 7 and row -1 both lie outside the 3 x 2 picture, so no colour is protected and every
  // red pixel turns.
  proc->AdjustTint(90, TPoint{7, -1});
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(bmp->Pixels_lm24RGB(x, y), (TRGB{0, 149, 0}));
  // Inside, the colour at the position is kept everywhere it occurs.
  bmp->SetPixels_lm24RGB(1, 1, TRGB{0, 0, 255});
  proc->AdjustTint(90, TPoint{1, 1});
  EXPECT_EQ(bmp->Pixels_lm24RGB(1, 1), (TRGB{0, 0, 255}));
  // This pixel has now been turned twice, so the expected value applies the formula to the first
  // result, not to red.
  EXPECT_EQ(bmp->Pixels_lm24RGB(0, 0), LMTintPixel(TRGB{0, 149, 0}, LMTintFactors(90)));
}

TEST(AdjustMethods, UndoCaptions) {
  auto bmp = NoisePicture(4, 4, lm24RGB, 1);
  TLumoraProc proc(true);
  proc.SetAttachedLMBitmap(bmp.get());
  proc.SetAutoUndo(true);
  // The limit must be at least six, or the oldest captions would be dropped before they are
  // checked.
  proc.SetUndoLimit(10);
  proc.SetUndoLocation(lmMemory);
  proc.AdjustBrightnessContrastSaturation(1, 0, 0);
  proc.Sharpen(1, 4);
  proc.Blur(1);
  proc.AdjustTemperature(3000);
  proc.AdjustTint(1);
  proc.GammaCorrect(2, TLMChannels{lmcRed});
  // Newest first: index 0 is the last operation called, so the list runs against the order of the
  // calls.
  const char* want[] = {"Gamma Correction",
                        "Adjust Tint",
                        "Adjust Temperature",
                        "Blur",
                        "Sharpen",
                        "Adjust Brightness/Contrast/Saturation"};
  ASSERT_EQ(proc.UndoCount(), 6);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(proc.UndoCaptions(i), want[i]) << i;
}

}  // namespace
