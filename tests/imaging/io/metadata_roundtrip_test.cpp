// Metadata through every writable format and back: a picture with an ICC
// profile (made with Little CMS), EXIF (camera, dates, GPS, orientation, a
// thumbnail) and XMP is written and read again, and each field the format
// can hold is checked; the EXIF follows a picture of another size or
// orientation (dimensions, thumbnail rebuilt or dropped), and a stripped
// save carries none of it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "imaging/io/metadata.h"
#include "tests/imaging/io/metadata_fixture.h"
#if QUILLON_HAVE_HEIF
#include "imaging/io/formats/heif/heif_private.h"
#endif

namespace {

using namespace metadata_fixture;

// Which fields a format holds.
struct TMetaCase {
  const char* name;
  TIOFileType type;
  bool avif;
  bool icc, exif, xmp, iptc;
  bool thumbnail;  // keeps an EXIF thumbnail (rebuilt when the picture changed)
  // The orientation is the file's own tag (TIFF 274), which the reader
  // applies: the EXIF block read back has none.
  bool ownOrientation = false;
};

const TMetaCase kCases[] = {
    {"JPEG", ioJPEG, false, true, true, true, true, true},
    {"PNG", ioPNG, false, true, true, true, true, true},
    {"TIFF", ioTIFF, false, true, true, true, true, false, true},
    {"WebP", ioWEBP, false, true, true, true, false, true},
    {"HEIC", ioHEIF, false, true, true, true, false, true},
    {"AVIF", ioHEIF, true, true, true, true, false, true},
    {"JP2", ioJP2, false, true, false, false, false, false},
    {"BMP", ioBMP, false, true, false, false, false, false},
    {"J2K", ioJ2K, false, false, false, false, false, false},
    {"GIF", ioGIF, false, true, false, false, false, false},
    {"TGA", ioTGA, false, false, false, false, false, false},
    {"PCX", ioPCX, false, false, false, false, false, false},
    {"PPM", ioPXM, false, false, false, false, false, false},
    {"JXL", ioJXL, false, true, true, true, false, true},
};

void PrintTo(const TMetaCase& c, std::ostream* os) { *os << c.name; }

std::string Missing(const TMetaCase& c) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(c.type);
  if (!info || !info->ReadFunction || !info->WriteFunction)
    return std::string(c.name) + ": codec not in this build";
#if QUILLON_HAVE_HEIF
  if (c.type == ioHEIF && !LMHeifWriterAvailable()) return "no HEIF encoder";
#endif
  return "";
}

Bytes Write(const TMetaCase& c, TLMBitmap& b, TIOParams& p) {
  p.HEIF_AVIF = c.avif;
  TLMMemoryStream out;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  EXPECT_TRUE(LMFileFormatInfo(c.type)->WriteFunction(out, b, p, progress)) << c.name;
  return out.Data();
}

TIOParams Read(const TMetaCase& c, const Bytes& file) {
  TIOParams p;
  TLMBitmap b;
  TLMMemoryInStream in(file.data(), int64_t(file.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  EXPECT_TRUE(LMFileFormatInfo(c.type)->ReadFunction(in, b, p, progress)) << c.name;
  return p;
}

// The size of a JPEG (a thumbnail), 0 x 0 when it does not decode.
std::pair<int, int> JpegSize(const Bytes& jpeg) {
  TLMBitmap b;
  TIOParams p;
  TLMMemoryInStream in(jpeg.data(), int64_t(jpeg.size()));
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  if (!LMReadJPEG(in, b, p, progress)) return {0, 0};
  return {b.Width(), b.Height()};
}

class MetadataRoundTrip : public ::testing::TestWithParam<TMetaCase> {};

TEST_P(MetadataRoundTrip, EveryFieldTheFormatHoldsComesBack) {
  const TMetaCase& c = GetParam();
  if (std::string why = Missing(c); !why.empty()) GTEST_SKIP() << why;
  TLMBitmap pic;
  Paint(pic, kW, kH);
  const Bytes exif = CameraExif(1, kW, kH);
  TIOParams w = Loaded(exif);
  const TIOParams r = Read(c, Write(c, pic, w));

  EXPECT_EQ(r.InputICCProfile.Raw, c.icc ? w.InputICCProfile.Raw : Bytes{});
  EXPECT_EQ(r.XMP_Info, c.xmp ? std::string(kXmp) : std::string());
  ASSERT_EQ(!r.EXIF_Raw.empty(), c.exif);
  if (c.exif) {
    TLMExifSummary s;
    ASSERT_TRUE(LMExifSummarize(r.EXIF_Raw.data(), r.EXIF_Raw.size(), s));
    EXPECT_EQ(s.Make, "QuillonCam");
    EXPECT_EQ(s.Model, "QC-1 Mark II");
    EXPECT_EQ(s.DateTime, "2024:05:06 07:08:09");
    EXPECT_EQ(s.DateTimeOriginal, "2024:05:06 07:08:09");
    EXPECT_TRUE(s.HasGps);
    EXPECT_NEAR(s.Latitude, kLatitude, 1e-9);
    EXPECT_NEAR(s.Longitude, kLongitude, 1e-9);
    EXPECT_EQ(s.PixelWidth, kW);
    EXPECT_EQ(s.PixelHeight, kH);
    EXPECT_EQ(r.EXIF_Orientation, 1);
    // Nothing changed: the camera's block (thumbnail included) is kept as
    // it was, byte for byte where the format keeps the block whole.
    if (c.thumbnail) {
      EXPECT_EQ(r.EXIF_Raw, exif);
    }
  }
  if (c.iptc) {
    ASSERT_EQ(r.IPTC_Info.Count(), 2);
    EXPECT_EQ(r.IPTC_Info.Records[1].DataSet, 80);
    EXPECT_EQ(r.IPTC_Info.Records[1].Data, (Bytes{'Q', 'u', 'i', 'l', 'l', 'o', 'n'}));
  }
}

// A picture of another size (a crop or a resample) and one turned upright
// (the orientation written is the parameters', 1): the EXIF states the new
// size and orientation, and the thumbnail shows the new picture or is gone.
TEST_P(MetadataRoundTrip, ExifFollowsSizeAndOrientation) {
  const TMetaCase& c = GetParam();
  if (!c.exif) GTEST_SKIP() << c.name << " holds no EXIF";
  if (std::string why = Missing(c); !why.empty()) GTEST_SKIP() << why;
  struct TChange {
    const char* what;
    int w, h, orientationRead, orientationWritten;
  };
  for (const TChange& ch :
       {TChange{"resampled", 200, 100, 1, 1}, TChange{"cropped", 20, 30, 1, 1},
        TChange{"turned upright", kW, kH, 6, 1}, TChange{"kept as stored", 30, 20, 8, 8}}) {
    SCOPED_TRACE(ch.what);
    TLMBitmap pic;
    Paint(pic, ch.w, ch.h);
    const Bytes exif = CameraExif(ch.orientationRead, kW, kH);
    TIOParams w = Loaded(exif);
    w.EXIF_Orientation = ch.orientationWritten;
    const TIOParams r = Read(c, Write(c, pic, w));
    TLMExifSummary s;
    ASSERT_TRUE(LMExifSummarize(r.EXIF_Raw.data(), r.EXIF_Raw.size(), s));
    EXPECT_EQ(s.PixelWidth, ch.w);
    EXPECT_EQ(s.PixelHeight, ch.h);
    if (c.ownOrientation) {
      EXPECT_EQ(s.Orientation, 0);
      EXPECT_EQ(r.TIFF_Orientation, ch.orientationWritten);
    } else {
      EXPECT_EQ(s.Orientation, ch.orientationWritten);
    }
    EXPECT_EQ(s.Make, "QuillonCam");
    EXPECT_TRUE(s.HasGps);
    TLMExifSummary old;
    ASSERT_TRUE(LMExifSummarize(exif.data(), exif.size(), old));
    if (c.thumbnail) {
      // Rebuilt from the picture written: its aspect, at most 160 a side.
      ASSERT_FALSE(s.Thumbnail.empty());
      EXPECT_NE(s.Thumbnail, old.Thumbnail);
      const auto [tw, th] = JpegSize(s.Thumbnail);
      EXPECT_LE(std::max(tw, th), 160);
      EXPECT_NEAR(double(tw) / th, double(ch.w) / ch.h, 0.1);
    } else {
      EXPECT_TRUE(s.Thumbnail.empty());
    }
  }
}

TEST_P(MetadataRoundTrip, StrippedSaveCarriesNone) {
  const TMetaCase& c = GetParam();
  if (std::string why = Missing(c); !why.empty()) GTEST_SKIP() << why;
  TLMBitmap pic;
  Paint(pic, kW, kH);
  TIOParams w = Loaded(CameraExif(1, kW, kH));
  w.PNG_TextKeys = {"Comment"};
  w.PNG_TextValues = {"a comment"};
  w.GIF_Comments = {"a comment"};
  w.JPEG_MarkerList.AddMarker(0xFE, "a comment", 9);
  w.StripMetadata();
  const Bytes file = Write(c, pic, w);
  const TIOParams r = Read(c, file);
  EXPECT_TRUE(r.InputICCProfile.IsEmpty());
  EXPECT_TRUE(r.EXIF_Raw.empty());
  EXPECT_TRUE(r.XMP_Info.empty());
  EXPECT_EQ(r.IPTC_Info.Count(), 0);
  EXPECT_TRUE(r.PNG_TextKeys.empty());
  EXPECT_TRUE(r.GIF_Comments.empty());
  EXPECT_EQ(r.JPEG_MarkerList.IndexOf(0xFE), -1);
  // No trace of the camera in the bytes either.
  const std::string bytes(file.begin(), file.end());
  EXPECT_EQ(bytes.find("QuillonCam"), std::string::npos);
  EXPECT_EQ(bytes.find("Quillon Test P3"), std::string::npos);
}

// A CMYK JPEG is read into RGB samples; its CMYK profile does not describe
// them, so no writer of RGB or grey embeds it.
TEST_P(MetadataRoundTrip, ACmykProfileIsNotEmbeddedInRgb) {
  const TMetaCase& c = GetParam();
  if (std::string why = Missing(c); !why.empty()) GTEST_SKIP() << why;
  if (!c.icc || c.type == ioJPEG) GTEST_SKIP() << "keeps no profile, or its markers";
  TLMBitmap pic;
  Paint(pic, kW, kH);
  TIOParams w = Loaded(CameraExif(1, kW, kH));
  std::memcpy(w.InputICCProfile.Raw.data() + 16, "CMYK", 4);
  ASSERT_TRUE(w.InputICCProfile.IsValid());
  EXPECT_TRUE(Read(c, Write(c, pic, w)).InputICCProfile.IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Formats, MetadataRoundTrip, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A comment goes where the format written keeps one, from wherever it was
// read: a JPEG COM segment, a PNG "Comment" text, a GIF comment.
TEST(MetadataComments, CommentsCrossFormats) {
  struct TCommentCase {
    const char* name;
    void (*source)(TIOParams&);
    TIOFileType to;
  };
  const TCommentCase cases[] = {
      {"JPEG to PNG", [](TIOParams& p) { p.JPEG_MarkerList.AddMarker(0xFE, "note", 4); }, ioPNG},
      {"JPEG to TIFF", [](TIOParams& p) { p.JPEG_MarkerList.AddMarker(0xFE, "note", 4); }, ioTIFF},
      {"PNG to JPEG",
       [](TIOParams& p) {
         p.PNG_TextKeys = {"Title", "Comment"};
         p.PNG_TextValues = {"t", "note"};
       },
       ioJPEG},
      {"GIF to PNG", [](TIOParams& p) { p.GIF_Comments = {"note"}; }, ioPNG},
      {"GIF to JPEG", [](TIOParams& p) { p.GIF_Comments = {"note"}; }, ioJPEG},
  };
  for (const TCommentCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TMetaCase to{c.name, c.to, false, false, false, false, false, false};
    if (!Missing(to).empty()) continue;
    TLMBitmap pic;
    Paint(pic, kW, kH);
    TIOParams w;
    c.source(w);
    const TIOParams r = Read(to, Write(to, pic, w));
    EXPECT_EQ(LMPictureComment(r), c.to == ioTIFF ? "" : "note");
    if (c.to == ioTIFF) {
      EXPECT_EQ(r.TIFF_ImageDescription, "note");
    }
  }
}

// The XMP packet's own orientation and size follow the picture too, in the
// attribute and the element form; other text is left alone.
TEST(XmpFollowPicture, OrientationAndSizeFollow) {
  TLMBitmap pic;
  Paint(pic, 20, 30);
  TIOParams p;
  p.EXIF_Orientation = 1;
  p.XMP_Info =
      "<rdf:Description tiff:Orientation=\"6\" exif:PixelXDimension='64' "
      "tiff:Software=\"tiff:Orientation=7\"><tiff:ImageWidth>64</tiff:ImageWidth>"
      "<exif:PixelYDimension>48</exif:PixelYDimension><tiff:ImageLength>n/a</tiff:ImageLength>";
  EXPECT_EQ(
      LMXmpForWrite(p, pic),
      "<rdf:Description tiff:Orientation=\"1\" exif:PixelXDimension='20' "
      "tiff:Software=\"tiff:Orientation=7\"><tiff:ImageWidth>20</tiff:ImageWidth>"
      "<exif:PixelYDimension>30</exif:PixelYDimension><tiff:ImageLength>n/a</tiff:ImageLength>");
  // Nothing to change: the packet as it was.
  p.XMP_Info = kXmp;
  EXPECT_EQ(LMXmpForWrite(p, pic), kXmp);
  // Through a writer.
  const TMetaCase jpeg{"JPEG", ioJPEG, false, false, false, true, false, false};
  p.XMP_Info = "<x tiff:Orientation=\"8\"/>";
  EXPECT_EQ(Read(jpeg, Write(jpeg, pic, p)).XMP_Info, "<x tiff:Orientation=\"1\"/>");
}

// The block a JPEG keeps is the camera's byte for byte when nothing
// changed, also with the limit of one segment; a changed picture gets a new
// block no larger than a segment.
TEST(ExifFollowPicture, UnchangedBlockIsKeptAndChangedOneIsBounded) {
  const Bytes exif = CameraExif(1, kW, kH);
  TLMExifPicture same;
  same.Width = kW, same.Height = kH, same.Orientation = 1;
  same.Thumbnail = [] { return Bytes{0xFF, 0xD8, 0xFF, 0xD9}; };
  EXPECT_EQ(LMExifFollowPicture(exif, same), exif);
  // A block without sizes: the size as read decides.
  TLMExifDir ifd0;
  ifd0.Tags = {LMExifAscii(0x010F, "QuillonCam")};
  const Bytes bare = LMBuildExif(true, ifd0);
  TLMExifPicture read = same;
  read.ReadWidth = kW, read.ReadHeight = kH;
  EXPECT_EQ(LMExifFollowPicture(bare, read), bare);
  read.ReadWidth = kW * 2;
  TLMExifSummary s;
  const Bytes grown = LMExifFollowPicture(bare, read);
  ASSERT_TRUE(LMExifSummarize(grown.data(), grown.size(), s));
  EXPECT_EQ(s.PixelWidth, kW);
  EXPECT_EQ(s.Make, "QuillonCam");
  EXPECT_TRUE(s.Thumbnail.empty());  // there was none, none is added
  // Hostile blocks come back as they were.
  for (const Bytes& junk : {Bytes{}, Bytes{'I', 'I', 42, 0, 0xFF, 0xFF, 0xFF, 0x7F},
                            Bytes{'M', 'M', 0, 42, 0, 0, 0, 8, 0xFF, 0xFF}})
    EXPECT_EQ(LMExifFollowPicture(junk, read), junk);
}

// Turning a block to the other byte order keeps every field readable.
TEST(ExifByteOrder, BothWaysKeepTheFields) {
  const Bytes be = CameraExif(6, kW, kH);
  Bytes le = be;
  ASSERT_TRUE(LMExifToByteOrder(le, true));
  TLMExifSummary a, b;
  ASSERT_TRUE(LMExifSummarize(be.data(), be.size(), a));
  ASSERT_TRUE(LMExifSummarize(le.data(), le.size(), b));
  EXPECT_TRUE(b.LittleEndian);
  EXPECT_EQ(b.Make, a.Make);
  EXPECT_EQ(b.DateTimeOriginal, a.DateTimeOriginal);
  EXPECT_EQ(b.Orientation, 6);
  EXPECT_EQ(b.PixelWidth, kW);
  EXPECT_NEAR(b.Latitude, a.Latitude, 1e-12);
  EXPECT_NEAR(b.Longitude, a.Longitude, 1e-12);
  EXPECT_EQ(b.Thumbnail, a.Thumbnail);
  Bytes back = le;
  ASSERT_TRUE(LMExifToByteOrder(back, false));
  EXPECT_EQ(back, be);
}

}  // namespace
