// The colour module: conversions equal Little CMS's own transform for every
// row layout, alpha left alone, the same bytes for any thread count, the
// transform cache, and profiles that cannot be used giving no conversion.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/io/lmcolormanage.h"
#include "tests/imaging/io/wide_gamut_profiles.h"

namespace {

using testprofiles::AdobeDisplay;
using testprofiles::DisplayP3;
using testprofiles::Reference;

// Every row's bytes, top first.
std::vector<uint8_t> Bytes(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  // Only pixel bytes are taken, 37 * 24 / 8 = 111 for a 37-pixel lm24RGB row, so whatever a
  // scanline holds past them cannot upset a comparison, and the rows come out as one unbroken run
  // of pixels.
  const size_t row = size_t(b.Width()) * b.BitCount() / 8;
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* p = b.Scanline(y);
    out.insert(out.end(), p, p + row);
  }
  return out;
}

// Saturated and mixed colours, in every byte of the pixels.
void FillPattern(TLMBitmap& b) {
  const size_t row = size_t(b.Width()) * b.BitCount() / 8;
  // The fixed seed gives pictures of the same size and format the same bytes on each run. The
  // sequence carries on from row to row instead of restarting.
  uint32_t s = 12345;
  for (int y = 0; y < b.Height(); ++y) {
    uint8_t* p = b.Scanline(y);
    for (size_t i = 0; i < row; ++i) {
      s = s * 1103515245u + 12345u;
      // Bits 16 to 23 are used because the low bits of such a generator repeat quickly; the lowest
      // one merely alternates.
      p[i] = static_cast<uint8_t>(s >> 16);
    }
  }
}

// format, lcms and bytes must describe the same pixel: the 8-bit layouts are in BGR order, while
// lm48RGB is RGB with 16 bits a channel, hence 6 bytes.
struct TLayoutCase {
  const char* name;
  TLMPixelFormat format;
  cmsUInt32Number lcms;
  size_t bytes;
};

class ColorManageLayouts : public ::testing::TestWithParam<TLayoutCase> {};

TEST_P(ColorManageLayouts, ConvertsAsLittleCMSDoesAndLeavesAlphaAlone) {
  const TLayoutCase c = GetParam();
  for (const std::vector<uint8_t>* target : {&LMSRGBProfileBytes(), &AdobeDisplay()}) {
    TLMBitmap pic(37, 23, c.format);
    FillPattern(pic);
    // Saved first, because the conversion overwrites pic and the reference has to start from the
    // same source pixels.
    const std::vector<uint8_t> before = Bytes(pic);
    ASSERT_TRUE(LMConvertPictureColors(pic, DisplayP3(), *target));
    std::vector<uint8_t> want =
        Reference(DisplayP3(), *target, before.data(), 37 * 23, c.lcms, c.lcms, c.bytes);
    const std::vector<uint8_t> got = Bytes(pic);
    if (c.format == lm32RGB)  // Little CMS leaves the fourth byte; ours keeps it
      for (size_t i = 3; i < want.size(); i += 4) want[i] = before[i];
    EXPECT_EQ(got, want);
    // Rules out a conversion that reports success but changes nothing.
    EXPECT_NE(got, before);
  }
}

// The last argument turns each case's name into the test's suffix, so names must be unique and
// hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Formats, ColorManageLayouts,
                         ::testing::Values(TLayoutCase{"lm24RGB", lm24RGB, TYPE_BGR_8, 3},
                                           TLayoutCase{"lm32RGB", lm32RGB, TYPE_BGRA_8, 4},
                                           TLayoutCase{"lm48RGB", lm48RGB, TYPE_RGB_16, 6}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ColorManage, SeparateAlphaChannelIsLeftAlone) {
  TLMBitmap pic(16, 8, lm24RGB, static_cast<double>(TColor(0x2080F0)), 77);
  ASSERT_NE(pic.AlphaChannelOpt(), nullptr);
  ASSERT_TRUE(LMConvertPictureColors(pic, DisplayP3(), {}));
  for (int x = 0; x < 16; ++x) EXPECT_EQ(pic.AlphaChannelOpt()->Pixels_lm8(x, 5), 77);
}

TEST(ColorManage, SameBytesForAnyThreadCount) {
  // 517 rows cannot be shared equally between two threads, so the split has to cope with uneven
  // parts.
  TLMBitmap source(301, 517, lm48RGB);
  FillPattern(source);
  std::vector<std::vector<uint8_t>> results;
  for (int threads : {1, 2, 0}) {
    LMSetThreadCount(threads);
    // Each run needs a fresh copy, since converting in place would otherwise feed one run's result
    // to the next.
    TLMBitmap pic(source);
    ASSERT_TRUE(LMConvertPictureColors(pic, DisplayP3(), {}, lmriRelativeColorimetric));
    results.push_back(Bytes(pic));
  }
  // The setting outlives this test, so it is put back for those that follow.
  LMSetThreadCount(0);
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

TEST(ColorManage, TransformsAreBuiltOnceAndKept) {
  const auto first = LMColorTransform(DisplayP3(), AdobeDisplay(), lmcrBGR8);
  ASSERT_NE(first, nullptr);
  // Read after the first request, so the checks below count only what later requests build.
  const int64_t built = LMColorTransformsBuilt();
  std::vector<uint8_t> copy = DisplayP3();  // other storage, the same bytes
  // Getting the same pointer shows that the lookup compares profile contents, not the vector's
  // address; the unchanged counter shows that nothing was built on the side.
  EXPECT_EQ(LMColorTransform(copy, AdobeDisplay(), lmcrBGR8), first);
  EXPECT_EQ(LMColorTransformsBuilt(), built);
  // Another layout, intent or target is another transform.
  EXPECT_NE(LMColorTransform(DisplayP3(), AdobeDisplay(), lmcrRGB16), first);
  // The first request left the intent out, so this also requires the default to be something other
  // than lmriRelativeColorimetric.
  EXPECT_NE(LMColorTransform(DisplayP3(), AdobeDisplay(), lmcrBGR8, lmriRelativeColorimetric),
            first);
  EXPECT_NE(LMColorTransform(DisplayP3(), {}, lmcrBGR8), first);
  EXPECT_EQ(LMColorTransformsBuilt(), built + 3);
}

TEST(ColorManage, UnusableProfilesConvertNothing) {
  // 200 bytes keep the 128-byte ICC header, the 4-byte tag count and five whole 12-byte entries,
  // but cut the sixth short.
  std::vector<uint8_t> truncated(DisplayP3().begin(), DisplayP3().begin() + 200);
  std::vector<uint8_t> garbage(3000, 0xA5);
  std::vector<uint8_t> header = DisplayP3();
  // The header before offset 128 stays intact, so a check of the header alone would not notice the
  // damage; the tag count now reads 0xFFFFFFFF.
  std::memset(header.data() + 128, 0xFF, 12);  // the tag count and first entry destroyed
  for (const std::vector<uint8_t>* bad : {&truncated, &garbage, &header}) {
    TLMBitmap pic(9, 9, lm24RGB);
    FillPattern(pic);
    const std::vector<uint8_t> before = Bytes(pic);
    EXPECT_FALSE(LMConvertPictureColors(pic, *bad, {}));
    // A refused conversion must leave the pixels exactly as they were.
    EXPECT_EQ(Bytes(pic), before);
    EXPECT_EQ(LMColorTransform(DisplayP3(), *bad, lmcrBGR8), nullptr);  // as a target too
  }
  // A grey profile does not describe colour rows, nor is it a display.
  EXPECT_EQ(LMColorTransform(testprofiles::Gray(), {}, lmcrBGR8), nullptr);
  // The same profiles work with the grey layout, so the refusal above comes from pairing a grey
  // profile with colour rows.
  EXPECT_NE(LMColorTransform(testprofiles::Gray(), {}, lmcrGrayAsBGR8), nullptr);
  EXPECT_EQ(LMColorTransform(DisplayP3(), testprofiles::Gray(), lmcrBGR8), nullptr);
  EXPECT_EQ(LMColorTransform({}, {}, lmcrBGR8), nullptr);
  // Formats without a colour layout of their own.
  TLMBitmap grey(4, 4, lm8g, 100);
  EXPECT_FALSE(LMConvertPictureColors(grey, DisplayP3(), {}));
}

TEST(ColorManage, GreyRowsReadTheirFirstByte) {
  // Four pixels, each with its grey value in all three bytes; the reference below reads the same
  // values from one byte per pixel.
  uint8_t rows[3 * 4] = {0, 0, 0, 60, 60, 60, 128, 128, 128, 255, 255, 255};
  const uint8_t grey[4] = {0, 60, 128, 255};
  const auto t = LMColorTransform(testprofiles::Gray(), {}, lmcrGrayAsBGR8);
  ASSERT_NE(t, nullptr);
  // Source and destination are the same buffer, which works out because pixels take three bytes
  // both before and after.
  t->Apply(rows, rows, 4);
  const std::vector<uint8_t> want =
      Reference(testprofiles::Gray(), {}, grey, 4, TYPE_GRAY_8, TYPE_BGR_8, 3);
  EXPECT_EQ(std::vector<uint8_t>(rows, rows + 12), want);
}

TEST(ColorManage, SRGBProfileIsNamedAndOpens) {
  const std::vector<uint8_t>& s = LMSRGBProfileBytes();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(LMProfileDescription(s), "sRGB");
  EXPECT_EQ(LMProfileColorSpace(s), kLMProfileRGB);
  EXPECT_EQ(LMProfileColorSpace(testprofiles::Gray()), kLMProfileGray);
  // Bytes that are no profile give zero here and an empty description below, not an error.
  EXPECT_EQ(LMProfileColorSpace(std::vector<uint8_t>(500, 1)), 0u);
  EXPECT_EQ(LMProfileDescription(std::vector<uint8_t>(500, 1)), "");
}

}  // namespace
