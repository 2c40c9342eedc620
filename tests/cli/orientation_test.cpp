// Pictures stored turned or mirrored come out of quillon-batch upright with
// orientation 1, and as stored with --keep-orientation: every orientation
// of every format that carries one (JPEG and PNG EXIF, TIFF's tag), checked
// pixel by pixel against where the tag says each pixel lies.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli/batch_run.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
#include "tests/cli/batch_test_dir.h"
#include "tests/imaging/io/oriented_files.h"

namespace {

class BatchOrientation : public TBatchDirTest {};

// A file as its reader gives it, without turning.
struct TRead {
  TLMBitmap bmp;
  TIOParams params;
};
void ReadAsStored(const std::string& file, TRead& r) {
  TLumoraIO io(&r.bmp);
  ASSERT_TRUE(io.LoadFromFile(file)) << file;
  r.params = io.Params();
}

// The summed difference of upright from the stored picture read through
// orientation o's mapping.
int64_t Difference(const TLMBitmap& upright, TLMBitmap& stored, int o) {
  const int w = stored.Width(), h = stored.Height();
  int64_t d = 0;
  for (int Y = 0; Y < upright.Height(); ++Y)
    for (int X = 0; X < upright.Width(); ++X) {
      int x, y;
      OrientedSource(o, w, h, X, Y, x, y);
      const TRGB a = upright.Pixels_lm24RGB(X, Y), b = stored.Pixels_lm24RGB(x, y);
      d += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  return d;
}

// Every pixel of upright is the stored pixel the tag points it at (alpha
// too, where the stored picture has it). A JPEG written again moves single
// pixels far near edges: it has to be closer to the tag's mapping than to
// any other of the same size.
void ExpectUpright(const TLMBitmap& upright, TLMBitmap& stored, int o, bool exact) {
  const int w = stored.Width(), h = stored.Height();
  ASSERT_EQ(upright.Width(), o >= 5 ? h : w);
  ASSERT_EQ(upright.Height(), o >= 5 ? w : h);
  if (!exact) {
    for (int other = o >= 5 ? 5 : 1; other <= (o >= 5 ? 8 : 4); ++other)
      if (other != o) {
        EXPECT_LT(Difference(upright, stored, o), Difference(upright, stored, other)) << other;
      }
    return;
  }
  EXPECT_EQ(Difference(upright, stored, o), 0);
  if (stored.HasAlphaChannel(false)) {
    for (int Y = 0; Y < upright.Height(); ++Y) {
      for (int X = 0; X < upright.Width(); ++X) {
        int x, y;
        OrientedSource(o, w, h, X, Y, x, y);
        ASSERT_EQ(upright.Alpha(X, Y), stored.Alpha(x, y)) << X << "," << Y;
      }
    }
  }
}

}  // namespace

TEST_F(BatchOrientation, EveryOrientationOfEveryFormatComesOutUprightOrAsStored) {
  constexpr int w = 9, h = 5;
  for (const TOrientedFormat& f : OrientedFormats()) {
    for (int o = 1; o <= 8; ++o) {
      SCOPED_TRACE(std::string(f.name) + ", orientation " + std::to_string(o));
      const std::string in = Path("in-" + std::to_string(o) + "." + f.ext);
      ASSERT_TRUE(WriteOrientedFile(f.kind, o, w, h, in));

      // The reader reports the tag and gives the pixels as stored.
      TRead stored;
      ReadAsStored(in, stored);
      EXPECT_EQ(stored.params.EXIF_Orientation, o);
      ASSERT_EQ(stored.bmp.Width(), w);
      ASSERT_EQ(stored.bmp.Height(), h);
      ASSERT_EQ(stored.bmp.HasAlphaChannel(false), f.alpha);
      if (f.lossless) {
        for (int y = 0; y < h; ++y) {
          for (int x = 0; x < w; ++x) {
            const TOrientedPixel p = OrientedPixel(x, y);
            const TRGB q = stored.bmp.Pixels_lm24RGB(x, y);
            ASSERT_TRUE(q.r == p.r && q.g == p.g && q.b == p.b) << x << "," << y;
            if (f.alpha) {
              ASSERT_EQ(stored.bmp.Alpha(x, y), p.a) << x << "," << y;
            }
          }
        }
      }

      // Upright, written back in its own format with orientation 1; to PNG
      // for exact pixels of the lossy format.
      const std::string same = Path("up-" + std::to_string(o) + "." + f.ext);
      const std::string png = Path("up-" + std::to_string(o) + ".png");
      ASSERT_EQ(Run({"--quality", "100", in, "-o", same}), 0) << err.str();
      ASSERT_EQ(Run({in, "-o", png}), 0) << err.str();
      TRead up, upPng;
      ReadAsStored(same, up);
      ReadAsStored(png, upPng);
      EXPECT_LE(up.params.EXIF_Orientation, 1);
      EXPECT_LE(upPng.params.EXIF_Orientation, 1);
      ExpectUpright(upPng.bmp, stored.bmp, o, true);
      ExpectUpright(up.bmp, stored.bmp, o, f.lossless);

      // --keep-orientation: the stored pixels, and the tag where the writer
      // keeps the file's EXIF block (JPEG's markers).
      const std::string kept = Path("kept-" + std::to_string(o) + "." + f.ext);
      ASSERT_EQ(Run({"--keep-orientation", "--quality", "100", in, "-o", kept}), 0) << err.str();
      TRead keep;
      ReadAsStored(kept, keep);
      ExpectUpright(keep.bmp, stored.bmp, 1, f.lossless);
      if (f.kind == okJpeg) {
        EXPECT_EQ(keep.params.EXIF_Orientation, o);
      }
    }
  }
}

// The JPEG writer keeps the file's EXIF block: turned upright, the block it
// writes says orientation 1 and keeps the rest (camera, date).
TEST_F(BatchOrientation, AnUprightJpegKeepsItsExifWithOrientationOne) {
  const std::string in = Path("in.jpg"), outFile = Path("out.jpg");
  ASSERT_TRUE(WriteOrientedFile(okJpeg, 6, 16, 8, in));
  ASSERT_EQ(Run({in, "-o", outFile}), 0) << err.str();
  TRead r;
  ReadAsStored(outFile, r);
  EXPECT_TRUE(r.params.EXIF_HasEXIFData);
  EXPECT_EQ(r.params.EXIF_Orientation, 1);
  EXPECT_EQ(r.params.EXIF_Make, "Quillon Test Cameras");
  EXPECT_EQ(r.params.EXIF_Model, "Model oriented");
  EXPECT_EQ(r.params.EXIF_DateTimeOriginal, "2026:12:21 10:00:00");
  EXPECT_EQ(r.bmp.Width(), 8);
  EXPECT_EQ(r.bmp.Height(), 16);
}
