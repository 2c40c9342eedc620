// Files whose pixels are stored turned or mirrored, as cameras and scanners
// write them, for the tests of upright loading: a small asymmetric picture
// stored as it is, with an orientation tag (1..8) saying how to show it, as
// JPEG (EXIF, camera_jpeg.h), PNG (eXIf, with alpha or without) and TIFF
// (tag 274: contiguous rows, separate planes, with alpha); and where an
// upright pixel lies in the stored picture.
#pragma once

// clang-format off
#include <cstdio>
#include <png.h>
// clang-format on
#if QUILLON_HAVE_TIFF
#include <tiffio.h>
#endif

#include <cstdint>
#include <string>
#include <vector>

#include "tests/imaging/io/camera_jpeg.h"
#include "tests/imaging/upright_map.h"

enum TOrientedKind : uint8_t { okJpeg, okPng, okPngAlpha, okTiffRows, okTiffPlanes, okTiffAlpha };

struct TOrientedFormat {
  TOrientedKind kind;
  const char* name;
  const char* ext;
  bool lossless;  // the stored pixels are the pattern below, exactly
  bool alpha;
};

// The kinds this build can write and read.
inline std::vector<TOrientedFormat> OrientedFormats() {
  std::vector<TOrientedFormat> v = {{okJpeg, "jpeg", "jpg", false, false},
                                    {okPng, "png", "png", true, false},
                                    {okPngAlpha, "png-alpha", "png", true, true}};
#if QUILLON_HAVE_TIFF
  v.push_back({okTiffRows, "tiff-rows", "tif", true, false});
  v.push_back({okTiffPlanes, "tiff-planes", "tif", true, false});
  v.push_back({okTiffAlpha, "tiff-alpha", "tif", true, true});
#endif
  return v;
}

// The stored picture of the lossless kinds: red by column, green by row,
// blue by both, alpha falling to the right and down.
struct TOrientedPixel {
  uint8_t r, g, b, a;
};
inline TOrientedPixel OrientedPixel(int x, int y) {
  return {uint8_t(10 + 40 * x), uint8_t(20 + 50 * y), uint8_t((x * 7 + y * 13) * 5),
          uint8_t(255 - 20 * x - 30 * y)};
}

// The camera of the files: make "Quillon Test Cameras", model "Model
// oriented", taken "2026:12:21 10:00:00", 72 dpi, the orientation; JPEG
// without chroma subsampling.
inline TCameraJpeg OrientedCamera(int o, int w, int h) {
  TCameraJpeg c{};
  c.name = "oriented";
  c.width = w;
  c.height = h;
  c.h = c.v = 1;
  c.littleEndian = true;
  c.orientation = o;
  c.dpi = 72;
  return c;
}

// Its EXIF block (the TIFF structure with "Exif\0\0" in front).
inline std::vector<uint8_t> OrientedExif(int o, int w, int h) {
  return CameraExif(OrientedCamera(o, w, h));
}

namespace oriented_files_detail {

// No setjmp: an error of libpng on the test's own good input aborts.
inline bool WritePng(const std::string& path, int o, int w, int h, bool alpha) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_init_io(png, f);
  png_set_IHDR(png, info, png_uint_32(w), png_uint_32(h), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  std::vector<uint8_t> exif = OrientedExif(o, w, h);
  exif.erase(exif.begin(), exif.begin() + 6);  // eXIf holds the TIFF structure alone
  png_set_eXIf_1(png, info, png_uint_32(exif.size()), exif.data());
  png_write_info(png, info);
  const int n = alpha ? 4 : 3;
  std::vector<uint8_t> row(size_t(w) * n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const TOrientedPixel p = OrientedPixel(x, y);
      const uint8_t px[4] = {p.r, p.g, p.b, p.a};
      for (int c = 0; c < n; ++c) row[size_t(x) * n + c] = px[c];
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return std::fclose(f) == 0;
}

#if QUILLON_HAVE_TIFF
// Make, model and date as TIFF tags of the first directory; the date taken
// in an EXIF directory written before it.
inline bool WriteTiff(const std::string& path, int o, int w, int h, bool planes, bool alpha) {
  TIFFSetErrorHandler(nullptr);
  TIFFSetWarningHandler(nullptr);
  TIFF* t = TIFFOpen(path.c_str(), "w");
  if (!t) return false;
  toff_t exifAt = 0;
  bool ok = TIFFCreateEXIFDirectory(t) == 0 &&
            TIFFSetField(t, EXIFTAG_DATETIMEORIGINAL, "2026:12:21 10:00:00") &&
            TIFFWriteCustomDirectory(t, &exifAt);
  TIFFFreeDirectory(t);
  TIFFCreateDirectory(t);
  const uint16_t spp = alpha ? 4 : 3;
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(w));
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(h));
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, planes ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION, uint16_t(o));
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(h));
  TIFFSetField(t, TIFFTAG_MAKE, "Quillon Test Cameras");
  TIFFSetField(t, TIFFTAG_MODEL, "Model oriented");
  TIFFSetField(t, TIFFTAG_DATETIME, "2026:12:22 11:00:00");
  if (ok) TIFFSetField(t, TIFFTAG_EXIFIFD, exifAt);
  if (alpha) {
    const uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  auto sample = [](int x, int y, int c) {
    const TOrientedPixel p = OrientedPixel(x, y);
    return c == 0 ? p.r : c == 1 ? p.g : c == 2 ? p.b : p.a;
  };
  if (planes) {
    std::vector<uint8_t> row(static_cast<size_t>(w));
    for (uint16_t c = 0; c < spp; ++c)
      for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) row[size_t(x)] = sample(x, y, c);
        ok = ok && TIFFWriteScanline(t, row.data(), uint32_t(y), c) >= 0;
      }
  } else {
    std::vector<uint8_t> row(size_t(w) * spp);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x)
        for (int c = 0; c < spp; ++c) row[size_t(x) * spp + c] = sample(x, y, c);
      ok = ok && TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
  }
  ok = ok && TIFFWriteDirectory(t);
  TIFFClose(t);
  return ok;
}
#endif

}  // namespace oriented_files_detail

// Writes the kind's file with orientation o (w x h stored); false when it
// cannot be written.
inline bool WriteOrientedFile(TOrientedKind kind, int o, int w, int h, const std::string& path) {
  using namespace oriented_files_detail;
  switch (kind) {
    case okJpeg: {
      const std::vector<uint8_t> bytes = WriteCameraJpeg(OrientedCamera(o, w, h));
      FILE* f = std::fopen(path.c_str(), "wb");
      if (!f) return false;
      const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
      return std::fclose(f) == 0 && ok;
    }
    case okPng: return WritePng(path, o, w, h, false);
    case okPngAlpha: return WritePng(path, o, w, h, true);
#if QUILLON_HAVE_TIFF
    case okTiffRows: return WriteTiff(path, o, w, h, false, false);
    case okTiffPlanes: return WriteTiff(path, o, w, h, true, false);
    case okTiffAlpha: return WriteTiff(path, o, w, h, false, true);
#endif
    default: return false;
  }
}
