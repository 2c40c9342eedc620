// A small DNG written by the tests with libtiff: a 16-bit RGGB Bayer
// picture (or its LinearRaw form) whose left half is a
// grey patch and whose right half is a red patch, as a camera whose neutral is AsShotNeutral would
// record them, with the DNG tags a raw developer needs (version, CFA layout, colour matrix, black
// and white levels), make, model, date and orientation.
#pragma once

#include <tiffio.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TTestDNG {
  int width = 64, height = 48;
  int orientation = 6;
  const char* make = "Quillon";
  const char* model = "TestCam";
  const char* date = "2024:05:17 10:20:30";
  // The camera's response to a neutral object, relative to green.
  float neutral[3] = {0.5f, 1.0f, 0.8f};
  uint16_t black = 256, white = 4095;
  // Scene levels above black, before the camera's response: the grey patch
  // and the red patch (red, green, blue).
  float grey = 1200;
  float red[3] = {2400, 300, 300};
  // The Bayer mosaic, or three samples a pixel (LinearRaw, as a demosaiced
  // DNG holds them).
  bool linearRaw = false;
};

// Writes the DNG to path; false when libtiff refused a tag.
inline bool LMWriteTestDNG(const std::string& path, const TTestDNG& o) {
  TIFFSetWarningHandler(nullptr);
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (tif == nullptr) return false;
  bool ok = true;
  auto set = [&ok](int r) { ok = ok && r == 1; };
  const uint16_t cfaDim[2] = {2, 2};
  const uint8_t cfa[4] = {0, 1, 1, 2};  // R G / G B
  const uint8_t version[4] = {1, 4, 0, 0}, backward[4] = {1, 1, 0, 0};
  // XYZ (D65) to linear sRGB: the camera sees sRGB's primaries.
  const float matrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                           0.0415f, 0.0557f,  -0.2040f, 1.0570f};
  const int spp = o.linearRaw ? 3 : 1;
  const std::vector<float> black(size_t(spp), float(o.black));
  const std::vector<uint32_t> white(size_t(spp), o.white);
  set(TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0));
  set(TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, uint32_t(o.width)));
  set(TIFFSetField(tif, TIFFTAG_IMAGELENGTH, uint32_t(o.height)));
  set(TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16));
  set(TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp));
  set(TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE));
  set(TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, o.linearRaw ? 34892 : PHOTOMETRIC_CFA));
  set(TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG));
  set(TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, uint32_t(o.height)));
  set(TIFFSetField(tif, TIFFTAG_MAKE, o.make));
  set(TIFFSetField(tif, TIFFTAG_MODEL, o.model));
  set(TIFFSetField(tif, TIFFTAG_ORIENTATION, uint16_t(o.orientation)));
  set(TIFFSetField(tif, TIFFTAG_DATETIME, o.date));
  if (!o.linearRaw) {
    set(TIFFSetField(tif, TIFFTAG_CFAREPEATPATTERNDIM, cfaDim));
    set(TIFFSetField(tif, TIFFTAG_CFAPATTERN, 4, cfa));
  }
  set(TIFFSetField(tif, TIFFTAG_DNGVERSION, version));
  set(TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, backward));
  set(TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Quillon TestCam"));
  set(TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, matrix));
  set(TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, uint16_t(21)));  // D65
  set(TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, o.neutral));
  set(TIFFSetField(tif, TIFFTAG_BLACKLEVEL, spp, black.data()));
  set(TIFFSetField(tif, TIFFTAG_WHITELEVEL, spp, white.data()));
  // The whole picture, then its rows.
  std::vector<uint16_t> pixels(size_t(o.width) * size_t(o.height) * size_t(spp));
  for (int y = 0; y < o.height; ++y)
    for (int x = 0; x < o.width; ++x)
      for (int k = 0; k < spp; ++k) {
        const int c = o.linearRaw ? k : cfa[(y & 1) * 2 + (x & 1)];
        const float scene = x < o.width / 2 ? o.grey : o.red[c];
        const float v = o.black + scene * o.neutral[c];
        pixels[(size_t(y) * size_t(o.width) + size_t(x)) * size_t(spp) + size_t(k)] =
            uint16_t(v > o.white ? o.white : v + 0.5f);
      }
  const size_t rowSamples = size_t(o.width) * size_t(spp);
  for (int y = 0; ok && y < o.height; ++y)
    ok = TIFFWriteScanline(tif, pixels.data() + size_t(y) * rowSamples, uint32_t(y), 0) == 1;
  TIFFClose(tif);
  return ok;
}

// The DNG's bytes (empty when it could not be written).
inline std::vector<uint8_t> LMTestDNGBytes(const TTestDNG& o = {}) {
  char name[] = "/tmp/quillon-dng-XXXXXX";
  const int fd = mkstemp(name);
  if (fd < 0) return {};
  close(fd);
  std::vector<uint8_t> bytes;
  if (LMWriteTestDNG(name, o)) {
    std::ifstream in(name, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::remove(name);
  return bytes;
}
