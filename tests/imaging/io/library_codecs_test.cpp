// JPEG 2000, WebP and HEIF over their libraries: round trips through our
// writers and readers, and clean failures on damaged data. The codecs are
// taken from the registry, so a build without one of these libraries skips
// its cases.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif

namespace {

// setup shapes the write parameters only. Both parameterized tests read back with default ones, so
// decoding must not depend on knowing the write settings. A null setup keeps the defaults.
struct TCodecCase {
  const char* name;
  TIOFileType type;
  bool lossless;  // with the settings below, pixels must come back exactly
  int tolerance;  // per-sample tolerance otherwise
  void (*setup)(TIOParams&);
};

// A smooth picture: lossy coders keep it close.
void Paint(TLMBitmap& b, int w, int h, bool alpha) {
  ASSERT_TRUE(b.Allocate(w, h, lm24RGB, -1, 255));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      // Sizes up to 64 keep samples from wrapping: 63 * 4 = 252, and 128 + (x - y) stays within 65
      // to 191. A wrap would put hard edges into the picture, which lossy coders blur.
      r[3 * x] = uint8_t(x * 4);
      r[3 * x + 1] = uint8_t(y * 4);
      r[3 * x + 2] = uint8_t(128 + (x - y));
    }
    // Left half opaque, right half transparent. Without alpha the channel is left untouched, since
    // the round trip then expects none to come back.
    if (alpha)
      for (int x = 0; x < w; ++x) b.AlphaChannel()->Scanline(y)[x] = uint8_t(x < w / 2 ? 255 : 0);
  }
}

std::vector<uint8_t> Write(const TCodecCase& c, TLMBitmap& b, TIOParams& p) {
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  EXPECT_TRUE(LMFileFormatInfo(c.type)->WriteFunction(out, b, p, progress)) << c.name;
  return out.Data();
}

// A reader has to report failure twice, by returning false and by raising the aborting flag that
// progress points to; this fails if the two disagree.
bool Read(const TCodecCase& c, const std::vector<uint8_t>& bytes, TLMBitmap& b, TIOParams& p) {
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  bool ok = LMFileFormatInfo(c.type)->ReadFunction(in, b, p, progress);
  EXPECT_EQ(ok, !aborting);
  return ok;
}

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const TCodecCase& c, std::ostream* os) { *os << c.name; }

// Why a case cannot run in this build, or empty when it can.
std::string MissingCodec(const TCodecCase& c) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(c.type);
  if (info == nullptr || info->ReadFunction == nullptr || info->WriteFunction == nullptr)
    return std::string(c.name) + ": codec not in this build";
#if QUILLON_HAVE_HEIF
  // HEIF can be registered with both functions and still lack an encoder, so that is asked
  // separately.
  if (c.type == ioHEIF && !LMHeifWriterAvailable()) return "no HEIF encoder";
#endif
  return "";
}

class LibraryCodecs : public ::testing::TestWithParam<TCodecCase> {};

TEST_P(LibraryCodecs, RoundTripKeepsPixelsAndAlpha) {
  const TCodecCase& c = GetParam();
  if (std::string why = MissingCodec(c); !why.empty()) GTEST_SKIP() << why;
  for (bool alpha : {false, true}) {
    TLMBitmap src;
    Paint(src, 48, 40, alpha);
    TIOParams p;
    if (c.setup) c.setup(p);
    std::vector<uint8_t> bytes = Write(c, src, p);
    TLMBitmap back;
    TIOParams rp;
    // The checks up to the pixel loop must stop the test on failure, because the loop indexes 40
    // rows of 48 * 3 bytes in back.
    ASSERT_TRUE(Read(c, bytes, back, rp)) << c.name;
    ASSERT_EQ(back.Width(), 48);
    ASSERT_EQ(back.Height(), 40);
    ASSERT_EQ(back.PixelFormat(), lm24RGB);
    int worst = 0;
    // Colour is compared under transparent pixels too, so the lossless writers must not blank the
    // right half.
    for (int y = 0; y < 40; ++y)
      for (int i = 0; i < 48 * 3; ++i)
        worst = std::max(worst, std::abs(int(back.Scanline(y)[i]) - int(src.Scanline(y)[i])));
    if (c.lossless)
      EXPECT_EQ(worst, 0) << c.name;
    else
      EXPECT_LE(worst, c.tolerance) << c.name;
    EXPECT_EQ(back.AlphaChannelOpt() != nullptr, alpha) << c.name;
    if (alpha && back.AlphaChannelOpt()) {
      // Columns 3 and 44 lie well away from the alpha edge at column 24, where lossy coding may
      // blur.
      EXPECT_NEAR(back.AlphaChannelOpt()->Scanline(5)[3], 255, c.lossless ? 0 : 8);
      EXPECT_NEAR(back.AlphaChannelOpt()->Scanline(5)[44], 0, c.lossless ? 0 : 8);
    }
  }
}

TEST_P(LibraryCodecs, TruncatedDataFailsCleanly) {
  const TCodecCase& c = GetParam();
  if (std::string why = MissingCodec(c); !why.empty()) GTEST_SKIP() << why;
  TLMBitmap src;
  Paint(src, 64, 64, false);
  TIOParams p;
  if (c.setup) c.setup(p);
  std::vector<uint8_t> bytes = Write(c, src, p);
  for (size_t cut : {size_t(0), size_t(3), size_t(16), bytes.size() / 3}) {
    // The min keeps the range valid when the file is shorter than the cut.
    std::vector<uint8_t> part(bytes.begin(), bytes.begin() + std::min(cut, bytes.size()));
    TLMBitmap b;
    TIOParams rp;
    EXPECT_FALSE(Read(c, part, b, rp)) << c.name << " cut at " << cut;
  }
  // Repeated 0xAB matches none of the signatures these formats start with.
  std::vector<uint8_t> garbage(500, 0xAB);
  TLMBitmap b;
  TIOParams rp;
  EXPECT_FALSE(Read(c, garbage, b, rp)) << c.name;
}

// The names become test name suffixes, so they must be unique and hold only letters, digits and
// underscores. The heic and avif cases share the ioHEIF entry and differ in HEIF_AVIF alone.
INSTANTIATE_TEST_SUITE_P(
    Codecs, LibraryCodecs,
    ::testing::Values(
        TCodecCase{"jp2_lossless", ioJP2, true, 0, [](TIOParams& p) { p.J2000_Rate = 1.0; }},
        TCodecCase{"j2k_lossless", ioJ2K, true, 0, [](TIOParams& p) { p.J2000_Rate = 1.0; }},
        TCodecCase{"jp2_lossy", ioJP2, false, 12, [](TIOParams& p) { p.J2000_Rate = 0.2; }},
        TCodecCase{"webp_lossless", ioWEBP, true, 0, [](TIOParams& p) { p.WEBP_Lossless = true; }},
        TCodecCase{"webp_lossy", ioWEBP, false, 40, [](TIOParams& p) { p.WEBP_Quality = 90; }},
        TCodecCase{"heic", ioHEIF, false, 40, [](TIOParams& p) { p.HEIF_Quality = 90; }},
        TCodecCase{"avif", ioHEIF, false, 40,
                   [](TIOParams& p) {
                     p.HEIF_Quality = 90;
                     p.HEIF_AVIF = true;
                   }}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryCodecs, HeifDetectionByBrand) {
  // Each array holds a big-endian box size, the type ftyp and the major brand. Only the brand
  // differs, so finding ftyp is not enough to accept a file. The box claims 24 bytes but 16 are
  // supplied, and detection has to manage with those.
  const uint8_t heic[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'h', 'e', 'i', 'c', 0, 0, 0, 0};
  const uint8_t avif[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'a', 'v', 'i', 'f', 0, 0, 0, 0};
  const uint8_t mp4[] = {0, 0, 0, 24, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 0, 0};
  const TLMFileFormatInfo* info = LMFileFormatInfo(ioHEIF);
  if (info->TryFunction == nullptr) GTEST_SKIP() << "HEIF codec not in this build";
  TLMMemoryInStream a(heic, sizeof heic), b(avif, sizeof avif), c(mp4, sizeof mp4);
  EXPECT_TRUE(info->TryFunction(a));
  EXPECT_TRUE(info->TryFunction(b));
  EXPECT_FALSE(info->TryFunction(c));
}

}  // namespace
