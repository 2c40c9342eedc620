// The JPEG XL codec over libjxl: round trips of every depth and layout
// through our writer and reader (lossless exactly, lossy within a bound),
// the metadata boxes and the profile, the orientation left to the loading
// path, detection of both signatures, header-only reads, truncated, garbage
// and hostile files, and files exchanged with libjxl's own cjxl and djxl
// where they are installed. A build without libjxl skips them all.
#include <gtest/gtest.h>
#if QUILLON_HAVE_JXL
#include <jxl/encode.h>
#include <jxl/encode_cxx.h>
#endif
#include <lcms2.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "camera_jpeg.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/exif.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "test_files.h"
#if QUILLON_HAVE_JXL
#include "imaging/io/formats/jxl/jxl_private.h"
#endif

namespace fs = std::filesystem;

namespace {

#if QUILLON_HAVE_JXL

using Bytes = std::vector<uint8_t>;

// A smooth picture with a sharp edge in pf (lm24RGB, lm8g, lm48RGB,
// lm16g), 16-bit samples using every bit; alpha with every 8-bit value.
void Paint(TLMBitmap& b, int w, int h, TLMPixelFormat pf, bool alpha) {
  ASSERT_TRUE(b.Allocate(w, h, pf, -1, 255));
  for (int y = 0; y < h; ++y) {
    uint8_t* r = b.Scanline(y);
    for (int x = 0; x < w; ++x) {
      const int edge = x > w / 2 ? 40 : 0;
      const uint16_t s[3] = {uint16_t(x * 1031 + y * 17 + edge * 257),
                             uint16_t(y * 977 + 3 * x + 1), uint16_t(40000 - x * 301 + y * 255)};
      switch (pf) {
        case lm8g: r[x] = uint8_t(s[0] >> 8); break;
        case lm16g: std::memcpy(r + 2 * x, s, 2); break;
        case lm48RGB: std::memcpy(r + 6 * x, s, 6); break;
        default:
          for (int c = 0; c < 3; ++c) r[3 * x + c] = uint8_t(s[c] >> 8);
      }
    }
    if (alpha)
      for (int x = 0; x < w; ++x) b.AlphaChannel()->Scanline(y)[x] = uint8_t(x * 5 + y * 3);
  }
}

Bytes Write(TLMBitmap& b, TIOParams& p) {
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  EXPECT_TRUE(LMWriteJXL(out, b, p, progress));
  EXPECT_FALSE(aborting);
  return out.Data();
}

// Reads bytes; the result always agrees with the abort flag.
bool Read(const Bytes& bytes, TLMBitmap& b, TIOParams& p) {
  TLMMemoryInStream in(bytes.data(), int64_t(bytes.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  const bool ok = LMReadJXL(in, b, p, progress);
  EXPECT_EQ(ok, !aborting);
  if (ok) {
    EXPECT_FALSE(b.IsEmpty());
  }
  return ok;
}

// The largest difference of two pictures' samples (as 16-bit values for
// the 16-bit formats), -1 when they differ in size or format.
int MaxDiff(TLMBitmap& a, TLMBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return -1;
  const bool wide = a.PixelFormat() == lm48RGB || a.PixelFormat() == lm16g;
  const int samples = a.Width() * a.BitCount() / (wide ? 16 : 8);
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t *ra = a.Scanline(y), *rb = b.Scanline(y);
    for (int i = 0; i < samples; ++i) {
      int va = ra[i], vb = rb[i];
      if (wide) {
        uint16_t wa, wb;
        std::memcpy(&wa, ra + 2 * i, 2);
        std::memcpy(&wb, rb + 2 * i, 2);
        va = wa, vb = wb;
      }
      worst = std::max(worst, std::abs(va - vb));
    }
  }
  return worst;
}

// The mean absolute difference of two pictures' samples of the same
// format, in 8-bit units.
double MeanDiff(TLMBitmap& a, TLMBitmap& b) {
  const bool wide = a.PixelFormat() == lm48RGB || a.PixelFormat() == lm16g;
  const int samples = a.Width() * a.BitCount() / (wide ? 16 : 8);
  double sum = 0;
  for (int y = 0; y < a.Height(); ++y) {
    const uint8_t *ra = a.Scanline(y), *rb = b.Scanline(y);
    for (int i = 0; i < samples; ++i) {
      if (!wide) {
        sum += std::abs(ra[i] - rb[i]);
        continue;
      }
      uint16_t wa, wb;
      std::memcpy(&wa, ra + 2 * i, 2);
      std::memcpy(&wb, rb + 2 * i, 2);
      sum += std::abs(wa - wb) / 257.0;
    }
  }
  return sum / (double(samples) * a.Height());
}

int AlphaDiff(TLMBitmap& a, TLMBitmap& b) {
  TLMBitmap *aa = a.AlphaChannelOpt(), *ab = b.AlphaChannelOpt();
  if (aa == nullptr || ab == nullptr) return -1;
  int worst = 0;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      worst = std::max(worst, std::abs(aa->Scanline(y)[x] - ab->Scanline(y)[x]));
  return worst;
}

struct TRoundTrip {
  const char* name;
  TLMPixelFormat format;
  bool alpha;
  bool lossless;
  int quality;
  TLMPixelFormat readAs;  // grey with alpha comes back as colour
  double tolerance;       // mean difference of the lossy ones, in 8-bit units
  int bits;               // BitsPerSample read back
};

void PrintTo(const TRoundTrip& c, std::ostream* os) { *os << c.name; }

class JxlRoundTrip : public ::testing::TestWithParam<TRoundTrip> {};

TEST_P(JxlRoundTrip, KeepsSamplesAndAlpha) {
  const TRoundTrip& c = GetParam();
  TLMBitmap src;
  Paint(src, 67, 45, c.format, c.alpha);
  TIOParams wp;
  wp.JXL_Lossless = c.lossless;
  wp.JXL_Quality = c.quality;
  const Bytes file = Write(src, wp);
  TLMBitmap back;
  TIOParams rp;
  ASSERT_TRUE(Read(file, back, rp));
  EXPECT_FALSE(rp.DataIncomplete);
  EXPECT_EQ(back.PixelFormat(), c.readAs);
  EXPECT_EQ(rp.BitsPerSample, c.bits);
  EXPECT_EQ(rp.JXL_Lossless, c.lossless);
  TLMBitmap* want = &src;
  TLMBitmap conv;
  if (c.readAs != c.format) {
    conv.Assign(&src);
    conv.SetPixelFormat(c.readAs);
    want = &conv;
  }
  const int diff = MaxDiff(*want, back);
  ASSERT_GE(diff, 0);
  EXPECT_LE(MeanDiff(*want, back), c.tolerance);
  if (c.lossless) {
    EXPECT_EQ(diff, 0);
  }
  if (c.alpha) {
    EXPECT_LE(AlphaDiff(src, back), c.lossless ? 0 : 8);
  }
  if (!c.alpha) {
    EXPECT_EQ(back.AlphaChannelOpt(), nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Formats, JxlRoundTrip,
    ::testing::Values(TRoundTrip{"rgb8", lm24RGB, false, true, 90, lm24RGB, 0, 8},
                      TRoundTrip{"rgba8", lm24RGB, true, true, 90, lm24RGB, 0, 8},
                      TRoundTrip{"grey8", lm8g, false, true, 90, lm8g, 0, 8},
                      TRoundTrip{"greya8", lm8g, true, true, 90, lm24RGB, 0, 8},
                      TRoundTrip{"rgb16", lm48RGB, false, true, 90, lm48RGB, 0, 16},
                      TRoundTrip{"rgba16", lm48RGB, true, true, 90, lm48RGB, 0, 16},
                      TRoundTrip{"grey16", lm16g, false, true, 90, lm16g, 0, 16},
                      TRoundTrip{"quality100", lm24RGB, false, true, 100, lm24RGB, 0, 8},
                      TRoundTrip{"rgb8_lossy", lm24RGB, false, false, 90, lm24RGB, 3, 8},
                      TRoundTrip{"rgba8_lossy", lm24RGB, true, false, 90, lm24RGB, 3, 8},
                      TRoundTrip{"grey8_lossy", lm8g, false, false, 90, lm8g, 3, 8},
                      TRoundTrip{"rgb16_lossy", lm48RGB, false, false, 90, lm48RGB, 3, 16}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Jxl, LowerQualityIsSmaller) {
  TLMBitmap src;
  Paint(src, 96, 64, lm24RGB, false);
  Bytes last;
  for (int q : {95, 70, 30, 5}) {
    TIOParams p;
    p.JXL_Quality = q;
    const Bytes file = Write(src, p);
    if (!last.empty()) {
      EXPECT_LT(file.size(), last.size()) << q;
    }
    last = file;
  }
  EXPECT_FLOAT_EQ(LMJxlDistance(90), 1.0f);
  EXPECT_FLOAT_EQ(LMJxlDistance(100), 0.0f);
  EXPECT_GT(LMJxlDistance(0), LMJxlDistance(30));
}

// A profile that is not sRGB (Rec. 2020 primaries, gamma 2.2).
Bytes WideProfile() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}};
  cmsToneCurve* g = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {g, g, g};
  cmsHPROFILE h = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(g);
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(h, nullptr, &n);
  Bytes icc(n);
  cmsSaveProfileToMem(h, icc.data(), &n);
  cmsCloseProfile(h);
  return icc;
}

TEST(Jxl, ColourPictureOfGreyPixelsIsWrittenGrey) {
  TLMBitmap grey, colour;
  Paint(grey, 20, 10, lm8g, false);
  colour.Assign(&grey);
  colour.SetPixelFormat(lm24RGB);
  TIOParams p;
  p.JXL_Lossless = true;
  TLMBitmap back;
  TIOParams rp;
  ASSERT_TRUE(Read(Write(colour, p), back, rp));
  EXPECT_EQ(rp.SamplesPerPixel, 1);
  EXPECT_EQ(MaxDiff(grey, back), 0);
  // An RGB profile keeps grey pixels (and a grey picture) in colour, the
  // profile with them.
  p.InputICCProfile.Raw = WideProfile();
  for (TLMBitmap* b : {&colour, &grey}) {
    TIOParams rc;
    ASSERT_TRUE(Read(Write(*b, p), back, rc));
    EXPECT_EQ(rc.SamplesPerPixel, 3);
    EXPECT_EQ(rc.InputICCProfile.Raw, p.InputICCProfile.Raw);
    EXPECT_EQ(MaxDiff(colour, back), 0);
  }
}

// The TIFF structure of a camera's EXIF (make, model, date, GPS, maker
// note, orientation 6).
Bytes CameraTiff() {
  const Bytes app1 = CameraExif(CameraJpegCases()[1]);
  return Bytes(app1.begin() + 6, app1.end());
}

const char kXmp[] =
    "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF "
    "xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description "
    "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" dc:format=\"image/jxl\"/></rdf:RDF></"
    "x:xmpmeta>";

TEST(Jxl, ProfileExifXmpAndOrientationSurvive) {
  for (bool lossless : {true, false}) {
    SCOPED_TRACE(lossless ? "lossless" : "lossy");
    TLMBitmap src;
    Paint(src, 40, 24, lm24RGB, false);
    TIOParams p;
    p.JXL_Lossless = lossless;
    p.InputICCProfile.Raw = WideProfile();
    ASSERT_TRUE(p.InputICCProfile.IsValid());
    p.EXIF_Raw = CameraTiff();
    p.XMP_Info = kXmp;
    p.EXIF_Orientation = 6;
    const Bytes file = Write(src, p);
    TLMBitmap back;
    TIOParams rp;
    ASSERT_TRUE(Read(file, back, rp));
    EXPECT_EQ(rp.InputICCProfile.Raw, p.InputICCProfile.Raw);
    // The camera's fields come back; the block itself follows the picture
    // written (its size, a new thumbnail), as in every writer.
    TLMExifFields written, read;
    ASSERT_TRUE(LMParseExif(p.EXIF_Raw.data(), p.EXIF_Raw.size(), written));
    ASSERT_TRUE(LMParseExif(rp.EXIF_Raw.data(), rp.EXIF_Raw.size(), read));
    EXPECT_EQ(read.Make, written.Make);
    EXPECT_EQ(read.Model, written.Model);
    EXPECT_EQ(read.DateTimeOriginal, written.DateTimeOriginal);
    EXPECT_FALSE(read.Make.empty());
    EXPECT_TRUE(rp.EXIF_HasEXIFData);
    EXPECT_EQ(rp.XMP_Info, kXmp);
    // The pixels stay as stored; the loading path turns them upright.
    EXPECT_EQ(rp.EXIF_Orientation, 6);
    EXPECT_EQ(back.Width(), 40);
    if (lossless) {
      EXPECT_EQ(MaxDiff(src, back), 0);
    } else {
      EXPECT_LE(MeanDiff(src, back), 3);
    }
  }
}

// An 8 x 4 file whose Exif and XMP boxes are Brotli-compressed ("brob"),
// written by libjxl itself.
Bytes CompressedBoxFile(const std::string& xmp, const Bytes& tiff) {
  JxlEncoderPtr enc = JxlEncoderMake(nullptr);
  JxlEncoder* e = enc.get();
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = 8, info.ysize = 4, info.bits_per_sample = 8, info.num_color_channels = 3;
  info.uses_original_profile = JXL_TRUE;
  JxlColorEncoding c;
  JxlColorEncodingSetToSRGB(&c, JXL_FALSE);
  Bytes exif(4, 0);
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  const Bytes pixels(8 * 4 * 3, 77);
  const JxlPixelFormat pf = {3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  JxlEncoderFrameSettings* fs = nullptr;
  if (JxlEncoderSetBasicInfo(e, &info) != JXL_ENC_SUCCESS ||
      JxlEncoderSetColorEncoding(e, &c) != JXL_ENC_SUCCESS ||
      JxlEncoderUseBoxes(e) != JXL_ENC_SUCCESS ||
      JxlEncoderAddBox(e, "Exif", exif.data(), exif.size(), JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderAddBox(e, "xml ", reinterpret_cast<const uint8_t*>(xmp.data()), xmp.size(),
                       JXL_TRUE) != JXL_ENC_SUCCESS ||
      (fs = JxlEncoderFrameSettingsCreate(e, nullptr)) == nullptr ||
      JxlEncoderSetFrameLossless(fs, JXL_TRUE) != JXL_ENC_SUCCESS ||
      JxlEncoderAddImageFrame(fs, &pf, pixels.data(), pixels.size()) != JXL_ENC_SUCCESS)
    return {};
  JxlEncoderCloseBoxes(e);
  JxlEncoderCloseInput(e);
  Bytes out(1 << 16);
  uint8_t* next = out.data();
  size_t avail = out.size();
  if (JxlEncoderProcessOutput(e, &next, &avail) != JXL_ENC_SUCCESS) return {};
  out.resize(size_t(next - out.data()));
  return out;
}

TEST(Jxl, CompressedBoxesAreInflatedWithinALimit) {
  const Bytes tiff = CameraTiff();
  const Bytes file = CompressedBoxFile(kXmp, tiff);
  ASSERT_FALSE(file.empty());
  TLMBitmap back;
  TIOParams rp;
  ASSERT_TRUE(Read(file, back, rp));
  EXPECT_EQ(rp.EXIF_Raw, tiff);
  EXPECT_EQ(rp.XMP_Info, kXmp);
  EXPECT_EQ(back.Pixels(3, 2).g, 77);
  // A few bytes that inflate past the limit are damage, not metadata.
  const Bytes bomb = CompressedBoxFile(std::string(size_t(kJxlMaxMetadata) + 1, ' '), tiff);
  ASSERT_FALSE(bomb.empty());
  ASSERT_LT(bomb.size(), 100000u);
  EXPECT_FALSE(Read(bomb, back, rp));
}

TEST(Jxl, NoMetadataWrittenWithoutAny) {
  TLMBitmap src;
  Paint(src, 16, 16, lm24RGB, false);
  TIOParams p;
  p.EXIF_Orientation = 0;  // none given: upright
  const Bytes file = Write(src, p);
  ASSERT_GE(file.size(), 2u);
  EXPECT_EQ(file[0], 0xFF);  // a bare code stream, no container boxes
  EXPECT_EQ(file[1], 0x0A);
  TLMBitmap back;
  TIOParams rp;
  ASSERT_TRUE(Read(file, back, rp));
  EXPECT_TRUE(rp.InputICCProfile.IsEmpty());  // sRGB needs no profile
  EXPECT_TRUE(rp.EXIF_Raw.empty());
  EXPECT_TRUE(rp.XMP_Info.empty());
  EXPECT_EQ(rp.EXIF_Orientation, 1);
}

// Files of both kinds: the bare code stream and the container (which
// metadata brings, and 16 bits, which need level 10).
std::vector<Bytes> BothKinds() {
  TLMBitmap src8, src16;
  Paint(src8, 33, 21, lm24RGB, true);
  Paint(src16, 33, 21, lm48RGB, false);
  TIOParams bare;
  bare.JXL_Lossless = true;
  TIOParams boxed = bare;
  boxed.XMP_Info = kXmp;
  boxed.EXIF_Raw = CameraTiff();
  return {Write(src8, bare), Write(src8, boxed), Write(src16, bare)};
}

TEST(Jxl, BothSignaturesAreDetected) {
  const std::vector<Bytes> files = BothKinds();
  EXPECT_EQ(files[0][0], 0xFF);
  EXPECT_EQ(files[1][4], 'J');
  EXPECT_EQ(files[2][4], 'J');
  for (const Bytes& f : files) {
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    EXPECT_EQ(LMFindStreamFormat(in), ioJXL);
    EXPECT_EQ(in.Position(), 0);
  }
  EXPECT_EQ(LMSaveTypeFromName("x.JXL"), ioJXL);
  EXPECT_EQ(LMFileTypeFromName("a/b.jxl"), ioJXL);
}

TEST(Jxl, HeaderOnlyReportsSizeDepthAndProfileWithoutPixels) {
  TLMBitmap src;
  Paint(src, 33, 21, lm48RGB, false);
  TIOParams wp;
  wp.InputICCProfile.Raw = WideProfile();
  wp.XMP_Info = kXmp;
  const Bytes file = Write(src, wp);
  TLMBitmap back;
  TIOParams rp;
  rp.HeaderOnly = true;
  EXPECT_FALSE(Read(file, back, rp));
  EXPECT_TRUE(rp.HeaderRead);
  EXPECT_TRUE(back.IsEmpty());
  EXPECT_EQ(rp.Width, 33);
  EXPECT_EQ(rp.Height, 21);
  EXPECT_EQ(rp.BitsPerSample, 16);
  EXPECT_EQ(rp.HeaderPixelFormat, lm48RGB);
  EXPECT_EQ(rp.InputICCProfile.Raw, wp.InputICCProfile.Raw);
  EXPECT_EQ(rp.XMP_Info, kXmp);  // the boxes, which follow the code stream's header
}

TEST(Jxl, TruncatedFilesFailCleanlyOrSayIncomplete) {
  for (const Bytes& f : BothKinds()) {
    for (size_t cut = 0; cut < f.size(); cut += 5) {
      const Bytes part(f.begin(), f.begin() + ptrdiff_t(cut));
      TLMBitmap back;
      TIOParams rp;
      if (Read(part, back, rp)) {
        EXPECT_TRUE(rp.DataIncomplete) << cut;
        EXPECT_EQ(back.Width(), 33) << cut;
        EXPECT_EQ(back.Height(), 21) << cut;
      }
    }
  }
}

TEST(Jxl, GarbageFailsCleanly) {
  const Bytes good = BothKinds()[0];
  std::vector<Bytes> bad = {{0xFF, 0x0A}, {0xFF, 0x0A, 0xFF, 0xFF, 0xFF, 0xFF}, {}};
  uint32_t seed = 7;
  for (int n = 0; n < 20; ++n) {
    Bytes b = {0xFF, 0x0A};
    for (int i = 0; i < 200; ++i) b.push_back(uint8_t((seed = seed * 1103515245 + 12345) >> 16));
    bad.push_back(b);
    Bytes flipped = good;  // damage past the header
    for (size_t i = 20 + size_t(n); i < flipped.size(); i += 37) flipped[i] ^= 0x5A;
    bad.push_back(flipped);
  }
  for (const Bytes& b : bad) {
    TLMBitmap back;
    TIOParams rp;
    Read(b, back, rp);  // either way without a crash, and consistent
  }
  for (size_t i = 0; i < 3; ++i) {
    TLMBitmap back;
    TIOParams rp;
    EXPECT_FALSE(Read(bad[i], back, rp)) << i;
  }
}

// A bare code stream's header claiming w x h (each at most 2^30) with the
// default metadata, and nothing after it.
Bytes HostileHeader(uint32_t w, uint32_t h) {
  Bytes out = {0xFF, 0x0A};
  uint64_t acc = 0;
  int bits = 0;
  auto put = [&](uint32_t v, int n) {
    acc |= uint64_t(v) << bits;
    bits += n;
    while (bits >= 8) {
      out.push_back(uint8_t(acc));
      acc >>= 8;
      bits -= 8;
    }
  };
  put(0, 1);  // not a multiple of 8
  put(3, 2);  // height: 30 bits
  put(h - 1, 30);
  put(0, 3);  // no ratio: the width follows
  put(3, 2);
  put(w - 1, 30);
  put(1, 1);  // image metadata: all default
  put(0, 8);
  out.push_back(uint8_t(acc));
  out.resize(out.size() + 64, 0);  // what the decoder reads ahead
  return out;
}

TEST(Jxl, HostileHeaderIsRefusedBeforeAllocation) {
  // The header as written here is read as such.
  TLMBitmap back;
  TIOParams probe;
  probe.HeaderOnly = true;
  EXPECT_FALSE(Read(HostileHeader(64, 48), back, probe));
  ASSERT_TRUE(probe.HeaderRead);
  EXPECT_EQ(probe.Width, 64);
  EXPECT_EQ(probe.Height, 48);
  // Sizes a few bytes cannot hold, below and above the pixel limit, are
  // refused as damage, whole and header-only.
  for (uint32_t side : {20000u, 1u << 30}) {
    for (bool headerOnly : {false, true}) {
      TIOParams rp;
      rp.HeaderOnly = headerOnly;
      EXPECT_FALSE(Read(HostileHeader(side, side), back, rp)) << side;
      EXPECT_FALSE(rp.HeaderRead) << side;
      EXPECT_TRUE(back.IsEmpty());
    }
  }
}

TEST(Jxl, PixelLimitRefusesLargePictures) {
  TLMBitmap src;
  Paint(src, 64, 32, lm24RGB, false);
  TIOParams wp;
  const Bytes file = Write(src, wp);
  const int64_t keep = LMGlobalSettings().MaxPixels;
  LMGlobalSettings().MaxPixels = 1000;
  TLMBitmap back;
  TIOParams rp;
  EXPECT_FALSE(Read(file, back, rp));
  LMGlobalSettings().MaxPixels = keep;
  EXPECT_NE(rp.ReadError.find("64 x 32"), std::string::npos) << rp.ReadError;
}

// --- against libjxl's own tools -----------------------------------------

class JxlTools : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/cjxl") || !fs::exists("/usr/bin/djxl"))
      GTEST_SKIP() << "cjxl/djxl (libjxl-tools) not installed";
    dir = fs::temp_directory_path() / ("quillon-jxl-test-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  static bool Tool(const std::string& cmd) {
    return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0;
  }
  static void Put(const fs::path& path, const Bytes& b) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
  }
  fs::path dir;
};

// The picture as a binary PNM (P5 or P6, maxval 255 or 65535, big-endian).
Bytes ToPnm(TLMBitmap& b) {
  const TLMPixelFormat pf = b.PixelFormat();
  const bool grey = pf == lm8g || pf == lm16g, wide = pf == lm16g || pf == lm48RGB;
  const std::string head = std::string(grey ? "P5" : "P6") + "\n" + std::to_string(b.Width()) +
                           " " + std::to_string(b.Height()) + "\n" + (wide ? "65535" : "255") +
                           "\n";
  Bytes out(head.begin(), head.end());
  for (int y = 0; y < b.Height(); ++y) {
    const uint8_t* r = b.Scanline(y);
    for (int x = 0; x < b.Width(); ++x)
      for (int c = 0; c < (grey ? 1 : 3); ++c) {
        if (!wide) {
          out.push_back(grey ? r[x] : r[3 * x + 2 - c]);
          continue;
        }
        uint16_t v;
        std::memcpy(&v, r + 2 * (x * (grey ? 1 : 3) + c), 2);
        out.push_back(uint8_t(v >> 8));
        out.push_back(uint8_t(v));
      }
  }
  return out;
}

TEST_F(JxlTools, LosslessFilesOfTheirsAndOursAgree) {
  for (TLMPixelFormat pf : {lm24RGB, lm48RGB, lm8g, lm16g}) {
    SCOPED_TRACE(int(pf));
    TLMBitmap src;
    Paint(src, 37, 23, pf, false);
    const Bytes pnm = ToPnm(src);
    const bool grey = pf == lm8g || pf == lm16g;
    const std::string in = (dir / (grey ? "in.pgm" : "in.ppm")).string();
    Put(in, pnm);
    // Theirs read by us.
    const std::string theirs = (dir / "t.jxl").string();
    ASSERT_TRUE(Tool("cjxl -d 0 " + in + " " + theirs));
    TLMBitmap a;
    TIOParams ap;
    ASSERT_TRUE(Read(ReadFileBytes(theirs), a, ap));
    EXPECT_EQ(MaxDiff(src, a), 0);
    // Ours read by them: the same PNM bytes back.
    TIOParams p;
    p.JXL_Lossless = true;
    const std::string ours = (dir / "o.jxl").string(),
                      out = (dir / (grey ? "o.pgm" : "o.ppm")).string();
    Put(ours, Write(src, p));
    ASSERT_TRUE(Tool("djxl " + ours + " " + out));
    EXPECT_EQ(ReadFileBytes(out), pnm);
  }
}

TEST_F(JxlTools, TheirLossyFileIsCloseAndNeedsNoProfile) {
  TLMBitmap src;
  Paint(src, 48, 32, lm24RGB, false);
  const std::string in = (dir / "in.ppm").string(), file = (dir / "l.jxl").string();
  Put(in, ToPnm(src));
  ASSERT_TRUE(Tool("cjxl -d 1 " + in + " " + file));
  TLMBitmap back;
  TIOParams rp;
  ASSERT_TRUE(Read(ReadFileBytes(file), back, rp));
  EXPECT_TRUE(rp.InputICCProfile.IsEmpty());
  EXPECT_FALSE(rp.JXL_Lossless);
  EXPECT_LE(MeanDiff(src, back), 3);
  // Our quality 90 is their distance 1: no further from the picture.
  TIOParams p;
  p.JXL_Quality = 90;
  TLMBitmap ours;
  TIOParams op;
  ASSERT_TRUE(Read(Write(src, p), ours, op));
  EXPECT_LE(MeanDiff(src, ours), MeanDiff(src, back) * 1.1);
}

#else
TEST(Jxl, NotInThisBuild) { GTEST_SKIP() << "JPEG XL codec not in this build (libjxl-dev)"; }
#endif

}  // namespace
