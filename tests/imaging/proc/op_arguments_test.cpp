// Integer arguments of the operation table are clamped to their range
// before any kernel sees them: a script's 2147483647 is the range's end,
// never a wrapped sum.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmopscript.h"
#include "imaging/proc/lumoraproc.h"
#include "proc_fixture.h"

namespace {

// The parse is checked with EXPECT because an ASSERT returns without a value and so cannot stand
// in a function that returns one. If the script does not parse, an empty argument list may come
// back instead of a call through a null operation.
TLMOpArgs Parsed(const std::string& script) {
  TLMOpCall call;
  std::string error;
  EXPECT_TRUE(LMParseOpCall(script, call, error)) << script << ": " << error;
  return call.op ? call.Args() : TLMOpArgs{};
}

TEST(OperationArguments, ScriptIntegersAreClampedToTheirRange) {
  struct Case {
    const char* script;
    double want[3];
  };
  // Each parameter has its own range: in bcs the same huge number stops at 255 for the first
  // argument and at -100 for the second. Numbers such as 1e300 fit no integer, so clamping has to
  // happen while the value is still a double.
  const Case cases[] = {
      {"offsets:2147483647,0,0", {255, 0, 0}},
      {"offsets:-2147483648,1e300,-1e300", {-255, 255, -255}},
      {"offsets:3,-4,5", {3, -4, 5}},
      {"bcs:99999,-99999,0", {255, -100, 0}},
  };
  for (const Case& c : cases) {
    const TLMOpArgs a = Parsed(c.script);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(a.Real(size_t(i)), c.want[i]) << c.script << " " << i;
  }
}

TEST(OperationArguments, EveryIntegerParameterStaysInItsRange) {
  // The inner two lie just one step outside the 32-bit range, the outer two far beyond it.
  const double extremes[] = {-1e300, -2147483649.0, 2147483648.0, 1e300};
  for (const TLMOperation& op : LMOperations())
    for (const TLMOpParam& p : op.ParamList()) {
      if (p.Kind != lmpInt) continue;
      int32_t lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
      // The parameter's own range counts first, then its slider's range. With neither, the limits
      // of a 32-bit integer remain.
      if (p.Min < p.Max)
        lo = p.Min, hi = p.Max;
      else if (p.Slider.Name)
        lo = p.Slider.Min, hi = p.Slider.Max;
      for (double v : extremes) {
        const double c = p.Clamped(v);
        EXPECT_GE(c, lo) << op.Name << " " << p.Name << " " << v;
        EXPECT_LE(c, hi) << op.Name << " " << p.Name << " " << v;
      }
      // Values in range pass unchanged.
      EXPECT_EQ(p.Clamped(lo), lo) << op.Name << " " << p.Name;
      EXPECT_EQ(p.Clamped(hi), hi) << op.Name << " " << p.Name;
    }
}

TEST(OperationArguments, HugeOffsetActsAsTheLargestOne) {
  // The baked picture of offsets:2147483647 is that of offsets:255 (red
  // saturated), not the unchanged picture a wrapped sum gives.
  TLMBitmap results[2];
  const char* scripts[2] = {"offsets:2147483647,0,0", "offsets:255,0,0"};
  for (int k = 0; k < 2; ++k) {
    proctest::TFakeView view;
    proctest::FillPattern(view.bitmap, 16, 8);
    TLumoraProc proc(true);
    proc.SetAttachedLumora(&view);
    TLMOpCall call;
    std::string error;
    ASSERT_TRUE(LMParseOpCall(scripts[k], call, error)) << error;
    call.op->RunBaked(proc, call.Args());
    proc.SetAttachedLumora(nullptr);
    results[k].Assign(&view.bitmap);
  }
  for (int32_t y = 0; y < 8; ++y) {
    // Only the 16 pixels of three bytes are compared, so any padding at the end of a row does not
    // matter.
    ASSERT_EQ(std::memcmp(results[0].Scanline(y), results[1].Scanline(y), 16 * 3), 0) << y;
    // Two equal pictures could both be unchanged ones, so red is checked on its own: any sample
    // plus 255 saturates at 255.
    for (int32_t x = 0; x < 16; ++x) EXPECT_EQ(results[0].Pixels_lm24RGB(x, y).r, 255);
  }
}

}  // namespace
