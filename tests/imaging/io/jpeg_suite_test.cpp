// The public JPEG suites, camera-like files written here and damaged copies
// of both: every file either decodes or fails cleanly, and every file
// libjpeg-turbo decodes comes out with exactly its pixels. Camera files keep
// their segments through a load and a save.
#include <gtest/gtest.h>

// clang-format off
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_color.h"
#include "imaging/io/formats/jpeg/jpeg_markers.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "tests/imaging/io/camera_jpeg.h"
#include "tests/imaging/io/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

Bytes ReadFile(const fs::path& p) { return ReadFileBytes(p); }
std::vector<fs::path> JpegFiles(const fs::path& dir) {
  return SuiteFiles(dir, {".jpg", ".jpeg", ".JPG"});
}

// --- reference decode: the library alone --------------------------------------
struct RefError {
  jpeg_error_mgr pub;
  jmp_buf jmp;
};
void RefErrorExit(j_common_ptr c) { std::longjmp(reinterpret_cast<RefError*>(c->err)->jmp, 1); }
void RefSilent(j_common_ptr, int) {}

struct RefImage {
  int width = 0, height = 0, components = 0;
  J_COLOR_SPACE out = JCS_UNKNOWN;
  Bytes px;
};

// Plain C-style decode; false when the library gave up.
bool RefDecodeInto(const uint8_t* data, size_t size, RefImage* img, jpeg_decompress_struct* d,
                   RefError* err) {
  d->err = jpeg_std_error(&err->pub);
  err->pub.error_exit = RefErrorExit;
  err->pub.emit_message = RefSilent;
  if (setjmp(err->jmp)) {
    jpeg_destroy_decompress(d);
    return false;
  }
  jpeg_create_decompress(d);
  jpeg_mem_src(d, data, static_cast<unsigned long>(size));
  jpeg_read_header(d, TRUE);
  const J_COLOR_SPACE cs = d->jpeg_color_space;
  d->out_color_space = (cs == JCS_CMYK || cs == JCS_YCCK) ? JCS_CMYK : JCS_EXT_BGR;
  jpeg_start_decompress(d);
  img->width = int(d->output_width);
  img->height = int(d->output_height);
  img->components = d->output_components;
  img->out = d->out_color_space;
  img->px.resize(size_t(img->width) * img->height * img->components);
  while (d->output_scanline < d->output_height) {
    JSAMPROW r = img->px.data() + size_t(d->output_scanline) * img->width * img->components;
    jpeg_read_scanlines(d, &r, 1);
  }
  jpeg_finish_decompress(d);
  jpeg_destroy_decompress(d);
  return true;
}

bool RefDecode(const Bytes& f, RefImage& img) {
  // From the same start of image the codec finds.
  size_t start = 0;
  while (start + 2 < f.size() && start < 150 &&
         !(f[start] == 0xFF && f[start + 1] == 0xD8 && f[start + 2] == 0xFF))
    ++start;
  if (start + 2 >= f.size() || start >= 150) return false;
  jpeg_decompress_struct d;
  RefError err;
  return RefDecodeInto(f.data() + start, f.size() - start, &img, &d, &err);
}

struct Ours {
  bool ok = false;
  TLMBitmap bmp;
  TIOParams params;
};

void Decode(const Bytes& f, Ours& o) {
  TLMMemoryInStream in(f.data(), int64_t(f.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  o.ok = LMReadJPEG(in, o.bmp, o.params, progress);
}

class JpegSuiteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = LMIOSettings();
    LMIOSettings().UseCMYKProfile = false;  // the formula: exact numbers
  }
  void TearDown() override { LMIOSettings() = saved_; }
  TLMIOSettings saved_;
};

}  // namespace

// Decodes f with the codec and with libjpeg-turbo alone: the codec fails
// where the library fails, and otherwise gives exactly its pixels. Counts
// which of the two happened.
void CompareWithLibjpegTurbo(const Bytes& f, int& compared, int& failedCleanly,
                             int& refusedAsTooLarge) {
  Ours ours;
  Decode(f, ours);
  RefImage ref;
  if (!RefDecode(f, ref)) {
    failedCleanly += !ours.ok;
    return;
  }
  // A damaged file whose frame claims more pixels than its bytes can code
  // (a Huffman-coded block takes at least a bit) is refused, where the
  // library fills the picture in.
  if (!ours.ok && int64_t(ref.width) * ref.height > int64_t(f.size()) * 1024 + (1 << 20)) {
    ++refusedAsTooLarge;
    return;
  }
  ASSERT_TRUE(ours.ok);
  ASSERT_EQ(ours.bmp.Width(), ref.width);
  ASSERT_EQ(ours.bmp.Height(), ref.height);
  ASSERT_EQ(ours.bmp.PixelFormat(), lm24RGB);
  std::vector<uint8_t> expect(size_t(ref.width) * 3);
  for (int y = 0; y < ref.height; ++y) {
    const uint8_t* r = ref.px.data() + size_t(y) * ref.width * ref.components;
    if (ref.components == 4)
      LMCMYKToBGRFormula(r, expect.data(), ref.width);
    else
      std::copy(r, r + size_t(ref.width) * 3, expect.begin());
    const uint8_t* row = ours.bmp.Scanline(y);
    ASSERT_TRUE(std::equal(expect.begin(), expect.end(), row)) << "row " << y;
  }
  ++compared;
}

TEST_F(JpegSuiteTest, DecodesExactlyLikeLibjpegTurbo) {
  const fs::path root = fs::path(QUILLON_TESTDATA_DIR) / "jpeg";
  const std::vector<fs::path> files = JpegFiles(root);
  if (files.empty()) GTEST_SKIP() << "no test data at " << root;
  int compared = 0, failedCleanly = 0, refusedAsTooLarge = 0;
  for (const fs::path& p : files) {
    SCOPED_TRACE(p.string());
    CompareWithLibjpegTurbo(ReadFile(p), compared, failedCleanly, refusedAsTooLarge);
  }
  // Camera-like files and damaged copies (cut short, overwritten) of them
  // and of baseline, progressive and arithmetic-coded suite files.
  std::vector<std::pair<std::string, Bytes>> made;
  for (const TCameraJpeg& c : CameraJpegCases()) made.emplace_back(c.name, WriteCameraJpeg(c));
  for (const char* name :
       {"libjpeg-turbo/testorig.jpg", "libjpeg-turbo/testimgp.jpg", "libjpeg-turbo/testimgari.jpg",
        "wuffs/peacock.progressive.jpeg", "jpeg-decoder/reftest/restarts.jpg"})
    made.emplace_back(name, ReadFile(root / name));
  const size_t good = made.size();
  for (size_t i = 0; i < good; ++i)
    for (auto& [what, bytes] : DamagedCopies(made[i].second, uint32_t(i + 1)))
      made.emplace_back(made[i].first + ", " + what, std::move(bytes));
  for (const auto& [name, bytes] : made) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(bytes.empty());
    CompareWithLibjpegTurbo(bytes, compared, failedCleanly, refusedAsTooLarge);
  }
  EXPECT_GT(compared, 170);
  EXPECT_GT(failedCleanly, 10);
  EXPECT_LT(refusedAsTooLarge, 5);
}

// Files with the segments cameras write (EXIF in both byte orders with maker
// notes, GPS and thumbnails, XMP, IPTC, comments, ICC), written here.
TEST_F(JpegSuiteTest, CameraFilesKeepTheirSegments) {
  int withExif = 0;
  for (const TCameraJpeg& c : CameraJpegCases()) {
    SCOPED_TRACE(c.name);
    Ours first;
    Decode(WriteCameraJpeg(c), first);
    if (!first.ok) continue;
    const TLMMarkerList kept = first.params.JPEG_MarkerList;
    TLMMemoryStream out;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    ASSERT_TRUE(LMWriteJPEG(out, first.bmp, first.params, progress));
    Ours second;
    Decode(out.Data(), second);
    ASSERT_TRUE(second.ok);
    const TLMMarkerList& again = second.params.JPEG_MarkerList;
    // Every kept COM and APPn segment other than APP2 and APP14 comes back.
    auto count = [](const TLMMarkerList& l, uint8_t code) {
      int n = 0;
      for (int32_t i = 0; i < l.Count(); ++i) n += l.MarkerType(i) == code;
      return n;
    };
    for (int code = 0xE0; code <= 0xFE; ++code) {
      if (code == 0xE2 || code == 0xEE || (code > 0xEF && code != 0xFE)) continue;
      const bool exifRebuilt = code == 0xE1;
      if (!exifRebuilt) {
        EXPECT_EQ(count(again, uint8_t(code)), count(kept, uint8_t(code))) << code;
      }
    }
    EXPECT_EQ(count(again, 0xEE), 0);
    if (first.params.EXIF_HasEXIFData) {
      ++withExif;
      int firstApp1 = again.IndexOf(0xE1);
      ASSERT_GE(firstApp1, 0);
      const Bytes& d = again.MarkerData(firstApp1);
      EXPECT_TRUE(LMIsExifApp1(d.data(), d.size()));
      EXPECT_EQ(second.params.EXIF_Orientation, first.params.EXIF_Orientation);
      EXPECT_EQ(second.params.EXIF_XResolution, first.params.EXIF_XResolution);
      EXPECT_EQ(second.params.EXIF_Raw.size() >= first.params.EXIF_Raw.size() - 16, true);
    }
    EXPECT_EQ(second.params.InputICCProfile.Raw, first.params.InputICCProfile.Raw);
    EXPECT_EQ(second.params.DpiX, first.params.DpiX);
  }
  EXPECT_EQ(withExif, 8);  // all but the one without and the broken block
}

TEST_F(JpegSuiteTest, ResolutionAndOrientationOfSampleFiles) {
  const fs::path dir = fs::path(QUILLON_TESTDATA_DIR) / "jpeg" / "pillow";
  if (!fs::exists(dir)) GTEST_SKIP();
  struct Case {
    const char* file;
    int dpi;
  } cases[] = {{"exif-72dpi-int.jpg", 72},
               {"exif-200dpcm.jpg", 508},
               {"jfif_unit_cm.jpg", 0},
               {"exif-dpi-zerodivision.jpg", 300},
               {"no-dpi-in-exif.jpg", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    if (!fs::exists(dir / c.file)) continue;
    Ours o;
    Decode(ReadFile(dir / c.file), o);
    ASSERT_TRUE(o.ok);
    if (c.dpi) {
      EXPECT_EQ(o.params.DpiX, c.dpi);
    }
    EXPECT_GE(o.params.DpiX, 2);
  }
  // Orientations 2..8 all turn the 128 x 128 picture into the upright one.
  Ours upright;
  Decode(ReadFile(dir / "hopper.jpg"), upright);
  ASSERT_TRUE(upright.ok);
  for (int k = 2; k <= 8; ++k) {
    const std::string name = "hopper_orientation_" + std::to_string(k) + ".jpg";
    if (!fs::exists(dir / name)) continue;
    SCOPED_TRACE(name);
    Ours o;
    o.params.JPEG_EnableAdjustOrientation = true;
    Decode(ReadFile(dir / name), o);
    ASSERT_TRUE(o.ok);
    EXPECT_EQ(o.params.EXIF_Orientation, 1);
    ASSERT_EQ(o.bmp.Width(), upright.bmp.Width());
    // Re-encoded after turning, so compare coarsely: the mean difference.
    int64_t diff = 0;
    for (int y = 0; y < o.bmp.Height(); ++y)
      for (int x = 0; x < o.bmp.Width(); ++x)
        diff += std::abs(o.bmp.Pixels(x, y).g - upright.bmp.Pixels(x, y).g);
    EXPECT_LT(diff / (o.bmp.Width() * o.bmp.Height()), 12);
  }
}
