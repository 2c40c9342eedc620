// Colour resolution below every layer that draws: plain colours pass through
// as 24 bits, system colours go to the installed resolver or, without one,
// to the fixed light theme.
#include <gtest/gtest.h>

#include "platform/lmcolor.h"

namespace {

// Answers with bits above 24 set, which the caller must mask away.
TColor Loud(TColor c) { return 0xAB000000u | (c & 0xFF) << 8; }

class Colors : public ::testing::Test {
 protected:
  void TearDown() override { LMSetSystemColorResolver(nullptr); }
};

TEST_F(Colors, PlainColoursPassThroughAsTwentyFourBits) {
  LMSetSystemColorResolver(Loud);  // never asked for plain colours
  for (TColor c : {clBlack, clWhite, clRed, clGreen, clBlue, TColor(0x123456)})
    EXPECT_EQ(LMColorToRGB(c), c) << c;
  EXPECT_EQ(LMColorToRGB(clNone), clNone & 0xFFFFFF);
}

TEST_F(Colors, SystemColoursFollowTheResolverAndFallBack) {
  struct {
    TColor code;
    TColor light;  // the fixed theme's value
  } cases[] = {{clWindow, 0xFFFFFF},  {clWindowText, 0x000000}, {clHighlight, 0xD77800},
               {clBtnFace, 0xF0F0F0}, {clBtnText, 0x000000},    {kSystemColorFlag | 3, 0xC0C0C0}};
  for (const auto& c : cases) EXPECT_EQ(LMColorToRGB(c.code), c.light) << (c.code & 0xFF);
  LMSetSystemColorResolver(Loud);
  for (const auto& c : cases) EXPECT_EQ(LMColorToRGB(c.code), (c.code & 0xFF) << 8);
  LMSetSystemColorResolver(nullptr);
  EXPECT_EQ(LMColorToRGB(clBtnFace), 0xF0F0F0u);
}

}  // namespace
