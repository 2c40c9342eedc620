// quillon-batch --info and --info --json: depth, orientation, the colour
// profile's description, camera and date of JPEG, PNG, TIFF, WebP and HEIF
// files written here, from a header-only read; unreadable inputs.
#include <gtest/gtest.h>
#include <lcms2.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_info.h"
#include "cli/batch_run.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lumoraio.h"
#include "tests/cli/batch_test_dir.h"
#include "tests/imaging/io/oriented_files.h"

#if QUILLON_HAVE_WEBP
#include <webp/encode.h>
#endif
#if QUILLON_HAVE_HEIF
#include <libheif/heif.h>

#include "imaging/io/formats/heif/heif_private.h"
#endif

namespace {

// Little CMS is asked twice: with a null buffer it only reports the size in n, and the second call
// fills a vector of exactly that size.
std::vector<uint8_t> SrgbProfile() {
  cmsHPROFILE p = cmsCreate_sRGBProfile();
  cmsUInt32Number n = 0;
  cmsSaveProfileToMem(p, nullptr, &n);
  std::vector<uint8_t> icc(n);
  cmsSaveProfileToMem(p, icc.data(), &n);
  cmsCloseProfile(p);
  return icc;
}

// The words Little CMS gives its built-in sRGB profile.
std::string SrgbDescription() {
  // The words come from the same ProfileDescription that the tests exercise, so expected values
  // follow the wording of whichever Little CMS is linked instead of a fixed string.
  TIOParams p;
  p.InputICCProfile.Raw = SrgbProfile();
  return ProfileDescription(p);
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

#if QUILLON_HAVE_WEBP
// A lossless WebP in the extended layout: VP8X, ICCP, the picture, EXIF.
std::vector<uint8_t> WebPWithExifAndProfile(int w, int h, const std::vector<uint8_t>& exif,
                                            const std::vector<uint8_t>& icc) {
  std::vector<uint8_t> rgb(size_t(w) * h * 3, 90);
  uint8_t* simple = nullptr;
  const size_t n = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &simple);
  // The encoder's output is a complete simple file. Its first 12 bytes are RIFF, the size and
  // WEBP, which this function writes anew; what remains already has its own tag and size, so it is
  // later appended without going through chunk().
  std::vector<uint8_t> image(simple + 12, simple + n);  // the VP8L chunk
  WebPFree(simple);
  // Appends the low bytes of v, least significant first, as RIFF wants: le(o, 6, 3) adds 6, 0, 0.
  auto le = [](std::vector<uint8_t>& o, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) o.push_back(uint8_t(v >> (8 * i)));
  };
  // The size field holds the unpadded length, while odd data gets one extra zero byte so that the
  // next chunk starts at an even offset. Counting the pad in the size would make a reader take it
  // for data.
  auto chunk = [&](std::vector<uint8_t>& o, const char* tag, const std::vector<uint8_t>& d) {
    o.insert(o.end(), tag, tag + 4);
    le(o, uint32_t(d.size()), 4);
    o.insert(o.end(), d.begin(), d.end());
    if (d.size() & 1) o.push_back(0);
  };
  std::vector<uint8_t> vp8x = {0x20 | 0x08, 0, 0, 0};  // ICC and EXIF
  // The canvas is stored as 24-bit width and height, each less one, so a 7 x 3 picture is written
  // as 6 and 2.
  le(vp8x, uint32_t(w - 1), 3);
  le(vp8x, uint32_t(h - 1), 3);
  std::vector<uint8_t> body = {'W', 'E', 'B', 'P'};
  chunk(body, "VP8X", vp8x);
  chunk(body, "ICCP", icc);
  body.insert(body.end(), image.begin(), image.end());
  chunk(body, "EXIF", exif);
  std::vector<uint8_t> file = {'R', 'I', 'F', 'F'};
  // The RIFF size covers everything after the size field. Since body already begins with WEBP, its
  // length is the right value with nothing added.
  le(file, uint32_t(body.size()), 4);
  file.insert(file.end(), body.begin(), body.end());
  return file;
}
#endif

#if QUILLON_HAVE_HEIF
// A HEIF whose own transformation turns the stored w x h picture a quarter
// clockwise (irot), with an EXIF block that says 6 as well and a profile;
// false when this libheif cannot encode.
bool WriteTurnedHeif(const std::string& path, int w, int h) {
  // Leaves before anything is allocated, so this early return has nothing to release.
  if (!LMHeifWriterAvailable()) return false;
  heif_compression_format format = heif_have_encoder_for_format(heif_compression_HEVC)
                                       ? heif_compression_HEVC
                                       : heif_compression_AV1;
  heif_context* ctx = heif_context_alloc();
  heif_image* img = nullptr;
  heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &img);
  heif_image_add_plane(img, heif_channel_interleaved, w, h, 8);
  // Rows may be padded, so each pixel is addressed through the stride libheif reports and not
  // through w * 3.
  int stride = 0;
  uint8_t* p = heif_image_get_plane(img, heif_channel_interleaved, &stride);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // Red on the left half, blue on the right.
      uint8_t* px = p + size_t(y) * stride + size_t(x) * 3;
      px[0] = x < w / 2 ? 230 : 20;
      px[1] = 30;
      px[2] = x < w / 2 ? 20 : 230;
    }
  const std::vector<uint8_t> icc = SrgbProfile();
  heif_image_set_raw_color_profile(img, "prof", icc.data(), icc.size());
  heif_encoder* enc = nullptr;
  heif_context_get_encoder_for_format(ctx, format, &enc);
  heif_encoder_set_lossy_quality(enc, 90);
  heif_encoding_options* options = heif_encoding_options_alloc();
  // The turn is only passed to the encoder as an option; the pixels above stay unturned. A 32 x 16
  // picture is therefore stored as such but shown as 16 x 32.
  options->image_orientation = heif_orientation_rotate_90_cw;
  heif_image_handle* handle = nullptr;
  // From here ok links the steps: each one runs only if those before it succeeded, so the metadata
  // call never gets a handle from a failed encode. The releases at the end run in either case.
  bool ok = heif_context_encode_image(ctx, img, enc, options, &handle).code == heif_error_Ok;
  const std::vector<uint8_t> exif = OrientedExif(6, w, h);
  ok = ok &&
       heif_context_add_exif_metadata(ctx, handle, exif.data() + 6, int(exif.size() - 6)).code ==
           heif_error_Ok;
  ok = ok && heif_context_write_to_file(ctx, path.c_str()).code == heif_error_Ok;
  heif_image_handle_release(handle);
  heif_encoding_options_free(options);
  heif_encoder_release(enc);
  heif_image_release(img);
  heif_context_free(ctx);
  return ok;
}
#endif

class BatchInfo : public TBatchDirTest {};

// What each file should show.
struct TExpected {
  // The members are filled by position in WriteFiles, so their order must not change without
  // changing the lists there.
  std::string file, format;
  // Size as --info should print it, before the orientation is applied: the JPEG turned 6 stays 20
  // x 10, while the HEIF, whose own turn is already part of its size, is 16 x 32 with orientation
  // 1.
  int width, height, bits, channels, orientation;
  // An empty profile stands for a file without one, shown as "none" in the text and as null in the
  // JSON.
  std::string depth, profile, make, model, date;
};

// The files: a JPEG turned 6 with a profile, a PNG (eXIf) mirrored 2 with
// alpha, a TIFF turned 8 (tags and the EXIF directory's date), a WebP
// (EXIF and ICCP chunks) and a HEIF (upright by its own turn).
std::vector<TExpected> WriteFiles(const std::string& srgb,
                                  const std::function<std::string(const std::string&)>& path) {
  std::vector<TExpected> v;
  const std::string make = "Quillon Test Cameras", model = "Model oriented";
  const std::string taken = "2026:12:21 10:00:00";
  {
    TCameraJpeg c = OrientedCamera(6, 20, 10);
    c.littleEndian = false;
    c.icc = true;
    WriteBytes(path("a.jpg"), WriteCameraJpeg(c));
    v.push_back({path("a.jpg"), "jpeg", 20, 10, 8, 3, 6, "8-bit RGB", srgb, make, model, taken});
  }
  // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
  // function that returns a vector.
  EXPECT_TRUE(WriteOrientedFile(okPngAlpha, 2, 9, 5, path("b.png")));
  v.push_back({path("b.png"), "png", 9, 5, 8, 4, 2, "8-bit RGBA", "", make, model, taken});
#if QUILLON_HAVE_TIFF
  EXPECT_TRUE(WriteOrientedFile(okTiffRows, 8, 9, 5, path("c.tif")));
  v.push_back({path("c.tif"), "tiff", 9, 5, 8, 3, 8, "8-bit RGB", "", make, model, taken});
#endif
#if QUILLON_HAVE_WEBP
  WriteBytes(path("d.webp"), WebPWithExifAndProfile(7, 3, OrientedExif(3, 7, 3), SrgbProfile()));
  v.push_back({path("d.webp"), "webp", 7, 3, 8, 3, 3, "8-bit RGB", srgb, make, model, taken});
#endif
#if QUILLON_HAVE_HEIF
  // Without an encoder the entry is simply left out, and the callers loop over whatever list they
  // get.
  if (WriteTurnedHeif(path("e.heic"), 32, 16))
    v.push_back({path("e.heic"), "heic", 16, 32, 8, 3, 1, "8-bit RGB", srgb, make, model, taken});
#endif
  return v;
}

}  // namespace

TEST(BatchInfoWords, OrientationsDepthsAndProfilesInWords) {
  // The index is the orientation value. 0, outside the EXIF range of 1 to 8, reads as normal just
  // like 1, while 9 gives "unknown".
  const char* words[] = {"normal",
                         "normal",
                         "mirror horizontal",
                         "rotate 180",
                         "mirror vertical",
                         "mirror horizontal and rotate 270 CW",
                         "rotate 90 CW",
                         "mirror horizontal and rotate 90 CW",
                         "rotate 270 CW",
                         "unknown"};
  for (int o = 0; o <= 9; ++o) EXPECT_STREQ(OrientationWords(o), words[o]) << o;
  // One p is reused and altered step by step, so each check depends on the settings left by those
  // before it.
  TIOParams p;
  p.BitsPerSample = 16;
  p.SamplesPerPixel = 1;
  EXPECT_EQ(DepthWords(p), "16-bit grey");
  p.SamplesPerPixel = 2;
  EXPECT_EQ(DepthWords(p), "16-bit grey+alpha");
  // The file type decides what four channels mean: CMYK for a JPEG, whereas the PNG in WriteFiles
  // is expected to say RGBA.
  p.FileType = ioJPEG;
  p.BitsPerSample = 8;
  p.SamplesPerPixel = 4;
  EXPECT_EQ(DepthWords(p), "8-bit CMYK");
  p.HeaderPixelFormat = lm8p;
  p.SamplesPerPixel = 1;
  EXPECT_EQ(DepthWords(p), "8-bit palette");
  // The header format is set back to RGB so that the colour map alone must lead to "palette"; the
  // check before relied on lm8p alone.
  p.HeaderPixelFormat = lm24RGB;
  p.ColorMap = {TRGB{1, 2, 3}, TRGB{4, 5, 6}};
  EXPECT_EQ(DepthWords(p), "8-bit palette");
  EXPECT_EQ(ProfileDescription(p), "");
  // Three bytes are shorter than an ICC header. A profile that is present but cannot be opened
  // must differ from a missing one, which gives the empty string.
  p.InputICCProfile.Raw = {1, 2, 3};
  EXPECT_EQ(ProfileDescription(p), "unreadable");
}

TEST_F(BatchInfo, TextAndJsonShowDepthOrientationProfileCameraAndDate) {
  const std::string srgb = SrgbDescription();
  // An empty description would turn the expected profile into "none" and hide a failure to read
  // it.
  ASSERT_FALSE(srgb.empty());
  const std::vector<TExpected> files =
      WriteFiles(srgb, [this](const std::string& n) { return Path(n); });
  std::vector<std::string> args = {"--info"};
  for (const TExpected& e : files) args.push_back(e.file);
  ASSERT_EQ(Run(args), 0) << err.str();
  std::istringstream text(out.str());
  for (const TExpected& e : files) {
    SCOPED_TRACE(e.file);
    std::string line;
    ASSERT_TRUE(std::getline(text, line));
    EXPECT_EQ(line.rfind(e.file + ": ", 0), 0u) << line;
    // The comma on each side pins the whole numbers: ", 9 x 5," cannot match inside "19 x 5" or "9
    // x 50".
    EXPECT_NE(line.find(", " + std::to_string(e.width) + " x " + std::to_string(e.height) + ","),
              std::string::npos)
        << line;
    const std::string tail = ", " + e.depth + ", orientation " + std::to_string(e.orientation) +
                             " (" + OrientationWords(e.orientation) + "), profile " +
                             (e.profile.empty() ? "none" : e.profile) + ", camera " + e.make + " " +
                             e.model + ", date " + e.date;
    EXPECT_NE(line.find(tail), std::string::npos) << line << "\nwanted: " << tail;
  }

  // Inserted after --info, leaving the files in their order, since the output is matched to them
  // line by line.
  args.insert(args.begin() + 1, "--json");
  args.push_back(Path("missing.jpg"));
  WriteBytes(Path("garbage.png"), {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'});
  args.push_back(Path("garbage.png"));
  // One bad input makes the exit code 1, yet the good files before it must still get their full
  // records.
  ASSERT_EQ(Run(args), 1);
  std::istringstream lines(out.str());
  const std::vector<std::string> keys = {
      "file",     "format",      "width",   "height",      "bits_per_sample",
      "channels", "orientation", "profile", "camera_make", "camera_model",
      "date"};
  for (const TExpected& e : files) {
    SCOPED_TRACE(e.file);
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    // The ordered variant keeps keys as they appear in the line, so comparing with keys checks
    // their order too; plain nlohmann::json would sort them.
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
    std::vector<std::string> got;
    for (auto it = j.begin(); it != j.end(); ++it) got.push_back(it.key());
    EXPECT_EQ(got, keys);
    EXPECT_EQ(j["file"], e.file);
    EXPECT_EQ(j["format"], e.format);
    EXPECT_EQ(j["width"], e.width);
    EXPECT_EQ(j["height"], e.height);
    EXPECT_EQ(j["bits_per_sample"], e.bits);
    EXPECT_EQ(j["channels"], e.channels);
    EXPECT_EQ(j["orientation"], e.orientation);
    if (e.profile.empty()) {
      EXPECT_TRUE(j["profile"].is_null());
    } else {
      EXPECT_EQ(j["profile"], e.profile);
    }
    EXPECT_EQ(j["camera_make"], e.make);
    EXPECT_EQ(j["camera_model"], e.model);
    EXPECT_EQ(j["date"], e.date);
  }
  for (const char* bad : {"missing.jpg", "garbage.png"}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const nlohmann::ordered_json j = nlohmann::ordered_json::parse(line);
    // A failed input has exactly two keys, file and error, with no empty picture fields.
    EXPECT_EQ(j.size(), 2u) << line;
    EXPECT_EQ(j["file"], Path(bad));
    EXPECT_FALSE(j["error"].get<std::string>().empty()) << line;
  }
  // The records are flat, so the last opening brace starts the last record, the one for
  // garbage.png.
  EXPECT_EQ(nlohmann::ordered_json::parse(out.str().substr(out.str().rfind('{')))["error"],
            "cannot read: not a picture of a known format, or damaged");
}

TEST_F(BatchInfo, JsonGoesWithInfoOnly) {
  TBatchOptions o;
  std::string error;
  EXPECT_FALSE(ParseBatchOptions({"--json", "a.png", "-o", "b.png"}, o, error));
  EXPECT_EQ(error, "--json goes with --info");
}

#if QUILLON_HAVE_HEIF
// HEIF's own turn is applied once: the EXIF block's 6 is not applied again,
// and the picture written says 1.
TEST_F(BatchInfo, AHeifTurnedByItsOwnTransformIsTurnedOnce) {
  if (!WriteTurnedHeif(Path("t.heic"), 32, 16)) GTEST_SKIP() << "no HEIF encoder";
  ASSERT_EQ(Run({Path("t.heic"), "-o", Path("t.png")}), 0) << err.str();
  TLMBitmap b;
  TLumoraIO io(&b);
  ASSERT_TRUE(io.LoadFromFile(Path("t.png")));
  // Applying the quarter turn a second time would bring the size back to 32 x 16, so the size
  // alone already catches it.
  ASSERT_EQ(b.Width(), 16);
  ASSERT_EQ(b.Height(), 32);
  // Turned a quarter clockwise: the stored left (red) half is the top.
  EXPECT_GT(b.Pixels_lm24RGB(8, 4).r, 150);
  // The samples lie at y 4 and 28, far from the colour edge at 16, and the limits of 100 and 150
  // leave room for lossy coding of the stored 20 and 230.
  EXPECT_LT(b.Pixels_lm24RGB(8, 4).b, 100);
  EXPECT_GT(b.Pixels_lm24RGB(8, 28).b, 150);
  EXPECT_LT(b.Pixels_lm24RGB(8, 28).r, 100);
}
#endif
