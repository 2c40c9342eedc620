// TIFF reader and writer over libtiff (strips and tiles, grey, palette,
// RGB(A), CMYK, 16-bit samples, the usual compressions, multi-page files).
#include <tiffio.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/tiff/tiff_private.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmrowpipe.h"

namespace {

// Largest picture we agree to decode (pixels); anything larger in a TIFF
// header is taken as damage rather than a real picture.
constexpr int64_t kMaxPixels = int64_t(1) << 28;

// ---- client I/O over our streams ------------------------------------------
struct TTiffIn {
  TLMInStream* s;
  int64_t base;
};
struct TTiffOut {
  TLMOutStream* s;
  int64_t base;
};

tmsize_t InRead(thandle_t h, void* buf, tmsize_t n) {
  auto* t = static_cast<TTiffIn*>(h);
  return static_cast<tmsize_t>(t->s->Read(buf, n));
}
tmsize_t InWrite(thandle_t, void*, tmsize_t) { return 0; }
toff_t InSeek(thandle_t h, toff_t off, int whence) {
  auto* t = static_cast<TTiffIn*>(h);
  int64_t pos;
  switch (whence) {
    case SEEK_SET: pos = t->base + static_cast<int64_t>(off); break;
    case SEEK_CUR: pos = t->s->Position() + static_cast<int64_t>(off); break;
    case SEEK_END: pos = t->s->Size() + static_cast<int64_t>(off); break;
    default: return static_cast<toff_t>(-1);
  }
  // libtiff seeks past the end only when writing; for reading, clamp.
  if (pos < t->base || !t->s->Seek(std::min(pos, t->s->Size()))) return static_cast<toff_t>(-1);
  return static_cast<toff_t>(pos - t->base);
}
int NoClose(thandle_t) { return 0; }
toff_t InSize(thandle_t h) {
  auto* t = static_cast<TTiffIn*>(h);
  return static_cast<toff_t>(t->s->Size() - t->base);
}
int NoMap(thandle_t, void**, toff_t*) { return 0; }
void NoUnmap(thandle_t, void*, toff_t) {}

tmsize_t OutRead(thandle_t, void*, tmsize_t) { return 0; }
tmsize_t OutWrite(thandle_t h, void* buf, tmsize_t n) {
  auto* t = static_cast<TTiffOut*>(h);
  return t->s->Write(buf, n) ? n : 0;
}
toff_t OutSeek(thandle_t h, toff_t off, int whence) {
  auto* t = static_cast<TTiffOut*>(h);
  int64_t pos;
  switch (whence) {
    case SEEK_SET: pos = t->base + static_cast<int64_t>(off); break;
    case SEEK_CUR: pos = t->s->Position() + static_cast<int64_t>(off); break;
    case SEEK_END: pos = t->s->Size() + static_cast<int64_t>(off); break;
    default: return static_cast<toff_t>(-1);
  }
  if (pos < t->base) return static_cast<toff_t>(-1);
  if (pos > t->s->Size()) {
    // Grow with zeros: libtiff may seek past the end before writing.
    if (!t->s->Seek(t->s->Size()) || !t->s->WriteZeros(pos - t->s->Size()))
      return static_cast<toff_t>(-1);
  } else if (!t->s->Seek(pos)) {
    return static_cast<toff_t>(-1);
  }
  return static_cast<toff_t>(pos - t->base);
}
toff_t OutSize(thandle_t h) {
  auto* t = static_cast<TTiffOut*>(h);
  return static_cast<toff_t>(t->s->Size() - t->base);
}

void SilenceLibtiff() {
  static bool done = [] {
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    return true;
  }();
  (void)done;
}

struct TiffCloser {
  void operator()(TIFF* t) const {
    if (t) TIFFClose(t);
  }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TiffPtr OpenIn(TTiffIn& h) {
  SilenceLibtiff();
  // "m": no memory mapping (our streams are not files); "h": header only
  // checks are done by libtiff itself.
  return TiffPtr(
      TIFFClientOpen("stream", "rm", &h, InRead, InWrite, InSeek, NoClose, InSize, NoMap, NoUnmap));
}

TIOTIFFCompression CompressionFromTag(uint16_t c) {
  switch (c) {
    case COMPRESSION_NONE: return ioTIFF_UNCOMPRESSED;
    case COMPRESSION_CCITTRLE: return ioTIFF_CCITT1D;
    case COMPRESSION_CCITTFAX3: return ioTIFF_G3FAX1D;
    case COMPRESSION_CCITTFAX4: return ioTIFF_G4FAX;
    case COMPRESSION_LZW: return ioTIFF_LZW;
    case COMPRESSION_OJPEG: return ioTIFF_OLDJPEG;
    case COMPRESSION_JPEG: return ioTIFF_JPEG;
    case COMPRESSION_PACKBITS: return ioTIFF_PACKBITS;
    case COMPRESSION_ADOBE_DEFLATE: return ioTIFF_ZIP;
    case COMPRESSION_DEFLATE: return ioTIFF_DEFLATE;
    default: return ioTIFF_UNKNOWN;
  }
}

TIOTIFFPhotometInterpret PhotometricFromTag(uint16_t p) {
  switch (p) {
    case PHOTOMETRIC_MINISWHITE: return ioTIFF_WHITEISZERO;
    case PHOTOMETRIC_MINISBLACK: return ioTIFF_BLACKISZERO;
    case PHOTOMETRIC_PALETTE: return ioTIFF_RGBPALETTE;
    case PHOTOMETRIC_MASK: return ioTIFF_TRANSPMASK;
    case PHOTOMETRIC_SEPARATED: return ioTIFF_CMYK;
    case PHOTOMETRIC_YCBCR: return ioTIFF_YCBCR;
    case PHOTOMETRIC_CIELAB: return ioTIFF_CIELAB;
    default: return ioTIFF_RGB;
  }
}

// Scales an n-bit sample (n <= 16) to 8 bits.
inline uint8_t To8(uint32_t v, int bits) {
  if (bits == 8) return static_cast<uint8_t>(v);
  if (bits == 16) return static_cast<uint8_t>(v >> 8);
  uint32_t max = (1u << bits) - 1;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

// Reads sample i of a packed row of `bits`-bit samples (big-endian bit order,
// 16-bit samples in the machine order libtiff hands them out).
inline uint32_t Sample(const uint8_t* row, int64_t i, int bits) {
  switch (bits) {
    case 8: return row[i];
    case 16: {
      uint16_t v;
      std::memcpy(&v, row + 2 * i, 2);
      return v;
    }
    default: {
      int64_t bit = i * bits;
      uint32_t v = 0;
      for (int k = 0; k < bits; ++k, ++bit) v = (v << 1) | ((row[bit >> 3] >> (7 - (bit & 7))) & 1);
      return v;
    }
  }
}

// Decodes the current directory through libtiff's RGBA interface, which
// handles every photometric, tile and compression libtiff knows.
// The rows come as stored: asked for the file's own orientation, libtiff
// neither flips nor turns them (the loading path turns the picture upright
// by the orientation the parameters carry).
bool ReadViaRGBA(TIFF* tif, uint32_t w, uint32_t h, uint16_t orient, TLMBitmap& bmp, bool alpha,
                 TLMProgressRec& progress) {
  int64_t bytes;
  if (!LMCheckedMul(int64_t(w) * h, 4, bytes)) return false;
  std::vector<uint32_t> raster;
  try {
    raster.resize(size_t(w) * h);
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!TIFFReadRGBAImageOriented(tif, w, h, raster.data(), orient, 0)) return false;
  if (!bmp.Allocate(int32_t(w), int32_t(h), lm24RGB, -1, 255)) return false;
  TLMBitmap* a = alpha ? bmp.AlphaChannel() : nullptr;
  for (uint32_t y = 0; y < h; ++y) {
    const uint32_t* src = raster.data() + size_t(y) * w;
    uint8_t* d = bmp.Scanline(int(y));
    for (uint32_t x = 0; x < w; ++x) {
      uint32_t p = src[x];
      d[3 * x] = static_cast<uint8_t>(TIFFGetB(p));
      d[3 * x + 1] = static_cast<uint8_t>(TIFFGetG(p));
      d[3 * x + 2] = static_cast<uint8_t>(TIFFGetR(p));
    }
    if (a) {
      uint8_t* ad = a->Scanline(int(y));
      for (uint32_t x = 0; x < w; ++x) ad[x] = static_cast<uint8_t>(TIFFGetA(src[x]));
    }
    if (!progress.RowsDone(y + 1, h)) return false;
  }
  return true;
}

// Resolution, the text fields and the colour profile of the directory.
void ReadDescription(TIFF* tif, TIOParams& params) {
  float xr = 0, yr = 0;
  uint16_t unit = RESUNIT_INCH;
  TIFFGetFieldDefaulted(tif, TIFFTAG_RESOLUTIONUNIT, &unit);
  if (TIFFGetField(tif, TIFFTAG_XRESOLUTION, &xr) && xr > 0 && xr < 1e6)
    params.DpiX = RoundToInt(unit == RESUNIT_CENTIMETER ? xr * 2.54 : xr);
  if (TIFFGetField(tif, TIFFTAG_YRESOLUTION, &yr) && yr > 0 && yr < 1e6)
    params.DpiY = RoundToInt(unit == RESUNIT_CENTIMETER ? yr * 2.54 : yr);
  char* text = nullptr;
  if (TIFFGetField(tif, TIFFTAG_IMAGEDESCRIPTION, &text) && text)
    params.TIFF_ImageDescription = text;
  if (TIFFGetField(tif, TIFFTAG_DOCUMENTNAME, &text) && text) params.TIFF_DocumentName = text;
  if (TIFFGetField(tif, TIFFTAG_PAGENAME, &text) && text) params.TIFF_PageName = text;
  // The camera and the date, as an EXIF block would give them.
  if (TIFFGetField(tif, TIFFTAG_MAKE, &text) && text) params.EXIF_Make = LMTrimmedField(text);
  if (TIFFGetField(tif, TIFFTAG_MODEL, &text) && text) params.EXIF_Model = LMTrimmedField(text);
  if (TIFFGetField(tif, TIFFTAG_DATETIME, &text) && text)
    params.EXIF_DateTime = LMTrimmedField(text);
  uint32_t iccLen = 0;
  void* icc = nullptr;
  if (TIFFGetField(tif, TIFFTAG_ICCPROFILE, &iccLen, &icc) && icc && iccLen > 0)
    params.InputICCProfile.LoadFromBuffer(icc, iccLen);
}

// The palette of a palette directory; false when it has no colour map.
bool ReadColorMap(TIFF* tif, int bps, TLMBitmap& bmp) {
  uint16_t *r = nullptr, *g = nullptr, *b = nullptr;
  if (!TIFFGetField(tif, TIFFTAG_COLORMAP, &r, &g, &b)) return false;
  int n = 1 << bps;
  // Old writers store 8-bit colour maps; detect them as libtiff's tools do.
  bool eight = true;
  for (int i = 0; i < n; ++i)
    if (r[i] > 255 || g[i] > 255 || b[i] > 255) eight = false;
  for (int i = 0; i < 256; ++i) {
    TRGB c{0, 0, 0};
    if (i < n)
      c = eight ? TRGB{uint8_t(b[i]), uint8_t(g[i]), uint8_t(r[i])}
                : TRGB{uint8_t(b[i] >> 8), uint8_t(g[i] >> 8), uint8_t(r[i] >> 8)};
    bmp.SetPalette(i, c);
  }
  bmp.SetPaletteUsed(n);
  return true;
}

// One scanline of unsigned samples (spp a pixel, bps bits each) into a
// row of pf; false for a format without a direct path.
bool ConvertRow(const uint8_t* s, uint8_t* d, TLMPixelFormat pf, uint32_t w, uint16_t spp,
                uint16_t bps, bool invert) {
  switch (pf) {
    case lm1g: {
      int64_t n = (int64_t(w) + 7) / 8;
      if (spp == 1) {
        for (int64_t i = 0; i < n; ++i) d[i] = invert ? uint8_t(~s[i]) : s[i];
      } else {
        std::memset(d, 0, size_t(n));
        for (uint32_t x = 0; x < w; ++x) {
          uint32_t v = Sample(s, int64_t(x) * spp, 1) ^ (invert ? 1u : 0u);
          if (v) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
        }
      }
      break;
    }
    case lm8g:
      for (uint32_t x = 0; x < w; ++x) {
        uint8_t v = To8(Sample(s, int64_t(x) * spp, bps), bps);
        d[x] = invert ? uint8_t(255 - v) : v;
      }
      break;
    case lm16g:
      for (uint32_t x = 0; x < w; ++x) {
        uint16_t v = static_cast<uint16_t>(Sample(s, int64_t(x) * spp, 16));
        v = invert ? uint16_t(65535 - v) : v;
        std::memcpy(d + 2 * x, &v, 2);
      }
      break;
    case lm8p:
      for (uint32_t x = 0; x < w; ++x) d[x] = static_cast<uint8_t>(Sample(s, x, bps));
      break;
    case lmCMYK: std::memcpy(d, s, size_t(w) * 4); break;
    case lm24RGB:
      // R, G, B bytes: the vector swap.
      if (spp == 3 && bps == 8) {
        LMSwapRGB(s, d, w);
        break;
      }
      for (uint32_t x = 0; x < w; ++x) {
        int64_t i = int64_t(x) * spp;
        d[3 * x] = To8(Sample(s, i + 2, bps), bps);
        d[3 * x + 1] = To8(Sample(s, i + 1, bps), bps);
        d[3 * x + 2] = To8(Sample(s, i, bps), bps);
      }
      break;
    case lm48RGB:
      for (uint32_t x = 0; x < w; ++x) {
        int64_t i = int64_t(x) * spp;
        uint16_t px[3] = {uint16_t(Sample(s, i, 16)), uint16_t(Sample(s, i + 1, 16)),
                          uint16_t(Sample(s, i + 2, 16))};
        std::memcpy(d + 6 * x, px, 6);
      }
      break;
    default: return false;
  }
  return true;
}

bool ReadDirectory(TIFF* tif, int64_t fileSize, TLMBitmap& bmp, TIOParams& params,
                   TLMProgressRec& progress) {
  uint32_t w = 0, h = 0;
  uint16_t bps = 1, spp = 1, photo = PHOTOMETRIC_MINISBLACK, planar = PLANARCONFIG_CONTIG;
  uint16_t comp = COMPRESSION_NONE, fmt = SAMPLEFORMAT_UINT, orient = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) || !TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h))
    return false;
  // A small file that claims a huge picture is damage: no TIFF compression
  // reaches a ratio of more than about a thousand to one on real pictures.
  const int64_t allowed =
      std::min(kMaxPixels, std::max<int64_t>(int64_t(1) << 24, fileSize * 2048));
  if (w == 0 || h == 0 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || int64_t(w) * h > allowed)
    return false;
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bps);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &spp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &comp);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &fmt);
  TIFFGetFieldDefaulted(tif, TIFFTAG_ORIENTATION, &orient);
  if (orient < ORIENTATION_TOPLEFT || orient > ORIENTATION_LEFTBOT) orient = ORIENTATION_TOPLEFT;
  if (!TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photo))
    photo = spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  // Sensor data (a DNG's or a raw's colour filter array, linear raw) is no
  // picture until developed: left to the camera-raw reader.
  if (photo == PHOTOMETRIC_CFA || photo == 34892) return false;
  uint16_t extra = 0;
  uint16_t* extraTypes = nullptr;
  TIFFGetField(tif, TIFFTAG_EXTRASAMPLES, &extra, &extraTypes);

  params.Width = int32_t(w);
  params.Height = int32_t(h);
  params.BitsPerSample = bps;
  params.SamplesPerPixel = spp;
  params.TIFF_Compression = CompressionFromTag(comp);
  params.TIFF_PhotometInterpret = PhotometricFromTag(photo);
  params.TIFF_PlanarConf = planar;
  params.TIFF_Orientation = orient;
  params.EXIF_Orientation = orient;
  params.TIFF_ByteOrder = TIFFIsBigEndian(tif) ? ioBigEndian : ioLittleEndian;
  ReadDescription(tif, params);

  // Direct paths: contiguous strips of unsigned integer samples in the
  // layouts we hold natively. Everything else goes through libtiff's RGBA
  // interface.
  const bool gray = photo == PHOTOMETRIC_MINISBLACK || photo == PHOTOMETRIC_MINISWHITE;
  const bool direct = !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG &&
                      fmt == SAMPLEFORMAT_UINT &&
                      ((gray && (bps == 1 || bps == 2 || bps == 4 || bps == 8 || bps == 16) &&
                        spp >= 1 && spp <= 2) ||
                       (photo == PHOTOMETRIC_PALETTE && bps <= 8 && spp == 1) ||
                       (photo == PHOTOMETRIC_RGB && (bps == 8 || bps == 16) && spp >= 3) ||
                       (photo == PHOTOMETRIC_SEPARATED && bps == 8 && spp == 4));
  // Streaming: only 24-bit and 48-bit rows of contiguous strips, without
  // alpha, go to the sink; the rest is read whole.
  TLMRowSink* sink = params.RowSink;
  if (!direct) {
    bool alpha = extra > 0 || spp == 2 || spp > 3;
    if (!LMAdmitPicture(w, h, lm24RGB, params, progress)) return false;
    if (sink) {
      sink->NotServed();
      return false;
    }
    return ReadViaRGBA(tif, w, h, orient, bmp, alpha, progress);
  }

  const bool hasAlpha = (gray && spp == 2) || (photo == PHOTOMETRIC_RGB && spp >= 4);
  // 16-bit samples stay 16-bit; with alpha only when native (the alpha
  // channel holds 8 bits).
  const bool deep = bps == 16 && (params.NativePixelFormat || !hasAlpha);
  TLMPixelFormat pf;
  if (gray) {
    pf = bps == 1 ? lm1g : (deep ? lm16g : lm8g);
  } else if (photo == PHOTOMETRIC_PALETTE) {
    pf = lm8p;
  } else if (photo == PHOTOMETRIC_SEPARATED) {
    pf = lmCMYK;
  } else {
    pf = deep ? lm48RGB : lm24RGB;
  }

  tmsize_t lineSize = TIFFScanlineSize(tif);
  int64_t need;
  if (lineSize <= 0 || !LMCheckedMul(int64_t(w), int64_t(bps) * spp, need) ||
      (need + 7) / 8 > lineSize)
    return false;
  if (!LMAdmitPicture(w, h, pf, params, progress)) return false;
  if (sink && ((pf != lm24RGB && pf != lm48RGB) || hasAlpha)) {
    sink->NotServed();
    return false;
  }
  std::vector<uint8_t> line(static_cast<size_t>(lineSize));
  if (sink ? !sink->Begin(int32_t(w), int32_t(h), pf)
           : !bmp.Allocate(int32_t(w), int32_t(h), pf, -1, 255))
    return false;
  TLMBitmap* a = hasAlpha ? bmp.AlphaChannel() : nullptr;

  if (pf == lm8p && !ReadColorMap(tif, bps, bmp)) return false;

  const bool invert = photo == PHOTOMETRIC_MINISWHITE;
  for (uint32_t y = 0; y < h; ++y) {
    if (TIFFReadScanline(tif, line.data(), y, 0) < 0) return false;
    uint8_t* d = sink ? sink->Row(int32_t(y)) : bmp.Scanline(int(y));
    const uint8_t* s = line.data();
    if (!ConvertRow(s, d, pf, w, spp, bps, invert)) return false;
    if (sink) sink->Done(int32_t(y + 1));
    if (a) {
      uint8_t* ad = a->Scanline(int(y));
      int ai = gray ? 1 : 3;
      for (uint32_t x = 0; x < w; ++x) ad[x] = To8(Sample(s, int64_t(x) * spp + ai, bps), bps);
    }
    if (!progress.RowsDone(y + 1, h)) return false;
  }
  if (a) bmp.HasAlphaChannel(true);  // an all-opaque channel is dropped
  return true;
}

// The date the picture was taken, from the directory's EXIF directory;
// false only when the page's own directory cannot be read again after it.
bool ReadExifDate(TIFF* tif, uint16_t index, TIOParams& params) {
  toff_t exif = 0;
  if (!TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif) || exif == 0) return true;
  if (TIFFReadEXIFDirectory(tif, exif)) {
    char* text = nullptr;
    if (TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &text) && text)
      params.EXIF_DateTimeOriginal = LMTrimmedField(text);
  }
  return TIFFSetDirectory(tif, index) != 0;
}

uint16_t CompressionTag(TIOTIFFCompression c, TLMPixelFormat pf) {
  switch (c) {
    case ioTIFF_LZW: return COMPRESSION_LZW;
    case ioTIFF_PACKBITS: return COMPRESSION_PACKBITS;
    case ioTIFF_ZIP: return COMPRESSION_ADOBE_DEFLATE;
    case ioTIFF_DEFLATE: return COMPRESSION_ADOBE_DEFLATE;
    case ioTIFF_JPEG:
    case ioTIFF_OLDJPEG: return pf == lm24RGB || pf == lm8g ? COMPRESSION_JPEG : COMPRESSION_LZW;
    case ioTIFF_CCITT1D: return pf == lm1g ? COMPRESSION_CCITTRLE : COMPRESSION_NONE;
    case ioTIFF_G3FAX1D:
    case ioTIFF_G3FAX2D: return pf == lm1g ? COMPRESSION_CCITTFAX3 : COMPRESSION_NONE;
    case ioTIFF_G4FAX: return pf == lm1g ? COMPRESSION_CCITTFAX4 : COMPRESSION_NONE;
    default: return COMPRESSION_NONE;
  }
}

}  // namespace

bool LMDetectTIFF(TLMInStream& s) {
  uint8_t h[8];
  if (s.Peek(h, 8) != 8) return false;
  bool le = h[0] == 'I' && h[1] == 'I', be = h[0] == 'M' && h[1] == 'M';
  if (!le && !be) return false;
  uint16_t magic = le ? uint16_t(h[2] | (h[3] << 8)) : uint16_t((h[2] << 8) | h[3]);
  if (magic != 42 && magic != 43) return false;
  // A readable first directory with width and height.
  int64_t start = s.Position();
  TTiffIn in{&s, start};
  TiffPtr tif = OpenIn(in);
  bool ok = false;
  if (tif) {
    uint32_t w = 0, hh = 0;
    ok = TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) &&
         TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &hh);
  }
  s.Seek(start);
  return ok;
}

bool LMReadTIFF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  TTiffIn in{&s, s.Position()};
  TiffPtr tif = OpenIn(in);
  if (!tif) return progress.Abort();
  // Count pages (bounded, libtiff stops at directory loops).
  int count = 0;
  do {
    ++count;
  } while (count < 65536 && TIFFReadDirectory(tif.get()));
  params.ImageCount = count;
  params.TIFF_ImageCount = count;
  int index = params.ImageIndex;
  if (index < 0 || index >= count || !TIFFSetDirectory(tif.get(), uint16_t(index)))
    return progress.Abort();
  params.TIFF_ImageIndex = index;
  if (!ReadExifDate(tif.get(), uint16_t(index), params)) return progress.Abort();
  if (params.GetMetaData) LMTiffReadMetadata(tif.get(), s, in.base, params);
  if (!ReadDirectory(tif.get(), s.Size() - in.base, bmp, params, progress)) {
    bmp.Clear();
    return progress.Abort();
  }
  return true;
}

bool LMWriteTIFF(TLMOutStream& s, TLMBitmap& picture, TIOParams& params, TLMProgressRec& progress) {
  // Streaming: 24-bit or 48-bit rows from the source, written as the whole
  // picture's RGB; 8 bits asked for 48-bit rows, and a picture whose pixels
  // all turn out grey (written grey, found after the last row), are not
  // served.
  TLMRowSource* source = params.RowSource;
  if (source && (source->Width() < 1 || source->Height() < 1)) return progress.Abort();
  if (source && (source->PixelFormat() == lm48RGB ? params.WriteBitsPerSample == 8
                                                  : source->PixelFormat() != lm24RGB)) {
    source->NotServed();
    return progress.Abort();
  }
  // 16 bits unless 8 are asked for.
  std::unique_ptr<TLMBitmap> reduced;
  TLMBitmap& bmp =
      params.WriteBitsPerSample == 8 && !source ? LMReducedTo8Bits(picture, reduced) : picture;
  if (bmp.IsEmpty() && !source) return progress.Abort();
  SilenceLibtiff();
  TLMPixelFormat pf = source ? source->PixelFormat() : bmp.PixelFormat();
  // Formats without a TIFF layout of their own are written as RGB.
  std::unique_ptr<TLMBitmap> converted;
  if (pf == lm32f || pf == lmCIELab || pf == lm32RGB) pf = lm24RGB;
  // Grey stays grey: a colour picture whose pixels are all grey (as grey
  // files of other formats load) is written as one grey sample.
  if (!source && (pf == lm24RGB || pf == lm48RGB) && !bmp.HasAlphaChannel(false) &&
      LMIsGreyColour(bmp))
    pf = pf == lm24RGB ? lm8g : lm16g;
  TLMBitmap* src = source ? nullptr : &LMInFormat(bmp, pf, converted);
  const uint32_t w = uint32_t(source ? source->Width() : src->Width());
  const uint32_t h = uint32_t(source ? source->Height() : src->Height());
  TLMBitmap* alpha = src && src->HasAlphaChannel(false) ? src->AlphaChannelOpt() : nullptr;
  if (pf != lm24RGB && pf != lm48RGB) alpha = nullptr;

  TTiffOut out{&s, s.Position()};
  const char* mode = params.TIFF_ByteOrder == ioBigEndian ? "wb" : "wl";
  TiffPtr tif(TIFFClientOpen("stream", mode, &out, OutRead, OutWrite, OutSeek, NoClose, OutSize,
                             NoMap, NoUnmap));
  if (!tif) return progress.Abort();
  TIFF* t = tif.get();
  uint16_t bps = 8, spp = 1, photo = PHOTOMETRIC_MINISBLACK;
  switch (pf) {
    case lm1g: bps = 1; break;
    case lm8g: break;
    case lm16g: bps = 16; break;
    case lm8p: photo = PHOTOMETRIC_PALETTE; break;
    case lm24RGB:
      spp = alpha ? 4 : 3;
      photo = PHOTOMETRIC_RGB;
      break;
    case lm48RGB:
      bps = 16;
      spp = alpha ? 4 : 3;
      photo = PHOTOMETRIC_RGB;
      break;
    case lmCMYK:
      spp = 4;
      photo = PHOTOMETRIC_SEPARATED;
      break;
    default: return progress.Abort();
  }
  uint16_t comp = CompressionTag(params.TIFF_Compression, pf);
  TIFFSetField(t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, bps);
  TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(t, TIFFTAG_PHOTOMETRIC, photo);
  TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(t, TIFFTAG_ORIENTATION,
               uint16_t(params.EXIF_Orientation >= 1 && params.EXIF_Orientation <= 8
                            ? params.EXIF_Orientation
                            : ORIENTATION_TOPLEFT));
  TIFFSetField(t, TIFFTAG_COMPRESSION, comp);
  if (alpha) {
    uint16_t ex = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(t, TIFFTAG_EXTRASAMPLES, 1, &ex);
  }
  if (comp == COMPRESSION_JPEG) {
    TIFFSetField(t, TIFFTAG_JPEGQUALITY, std::clamp(params.TIFF_JPEGQuality, 1, 100));
    if (photo == PHOTOMETRIC_RGB) {
      TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
      TIFFSetField(t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  }
  if (comp == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(t, TIFFTAG_ZIPQUALITY, std::clamp(params.TIFF_ZIPCompression * 3, 1, 9));
  if (comp == COMPRESSION_LZW || comp == COMPRESSION_ADOBE_DEFLATE)
    TIFFSetField(t, TIFFTAG_PREDICTOR, bps >= 8 ? PREDICTOR_HORIZONTAL : PREDICTOR_NONE);
  TIFFSetField(t, TIFFTAG_XRESOLUTION, float(params.DpiX > 0 ? params.DpiX : 72));
  TIFFSetField(t, TIFFTAG_YRESOLUTION, float(params.DpiY > 0 ? params.DpiY : 72));
  TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
  if (!params.TIFF_ImageDescription.empty())
    TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, params.TIFF_ImageDescription.c_str());
  if (!params.TIFF_DocumentName.empty())
    TIFFSetField(t, TIFFTAG_DOCUMENTNAME, params.TIFF_DocumentName.c_str());
  TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
  if (!LMTiffWriteMetadata(t, s, out.base, params, int32_t(w), int32_t(h))) return progress.Abort();
  std::vector<uint16_t> map;
  if (pf == lm8p) {
    map.resize(3 * 256);
    for (int i = 0; i < 256; ++i) {
      TRGB c = src->GetPalette(i);
      map[i] = uint16_t(c.r * 257);
      map[256 + i] = uint16_t(c.g * 257);
      map[512 + i] = uint16_t(c.b * 257);
    }
    TIFFSetField(t, TIFFTAG_COLORMAP, map.data(), map.data() + 256, map.data() + 512);
  }

  std::vector<uint8_t> line(size_t(TIFFScanlineSize(t)) + 16);
  bool grey = true;
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* s8 = source ? source->Row(int32_t(y)) : src->Scanline(int(y));
    if (s8 == nullptr) return progress.Abort();
    if (source) grey = grey && LMIsGreyRow(s8, int32_t(w), pf);
    const uint8_t* a8 = alpha ? alpha->Scanline(int(y)) : nullptr;
    uint8_t* d = line.data();
    switch (pf) {
      case lm1g: std::memcpy(d, s8, (w + 7) / 8); break;
      case lm8g:
      case lm8p: std::memcpy(d, s8, w); break;
      case lm16g: std::memcpy(d, s8, size_t(w) * 2); break;
      case lmCMYK: std::memcpy(d, s8, size_t(w) * 4); break;
      case lm24RGB:
        if (!a8) {
          LMSwapRGB(s8, d, w);
          break;
        }
        for (uint32_t x = 0; x < w; ++x) {
          d[spp * x] = s8[3 * x + 2];
          d[spp * x + 1] = s8[3 * x + 1];
          d[spp * x + 2] = s8[3 * x];
          if (a8) d[spp * x + 3] = a8[x];
        }
        break;
      case lm48RGB: {
        auto* d16 = reinterpret_cast<uint16_t*>(d);
        for (uint32_t x = 0; x < w; ++x) {
          uint16_t px[3];
          std::memcpy(px, s8 + 6 * x, 6);
          d16[spp * x] = px[0];
          d16[spp * x + 1] = px[1];
          d16[spp * x + 2] = px[2];
          if (a8) d16[spp * x + 3] = uint16_t(a8[x] * 257);
        }
        break;
      }
      default: return progress.Abort();
    }
    if (TIFFWriteScanline(t, line.data(), y, 0) < 0) return progress.Abort();
    if (!progress.RowsDone(y + 1, h)) return progress.Abort();
  }
  if (source && grey) {
    source->NotServed();
    return progress.Abort();
  }
  if (!TIFFWriteDirectory(t)) return progress.Abort();
  tif.reset();
  return s.Ok() || progress.Abort();
}

extern "C" void LMRegister_TIFF() {
  LMRegisterCodec(ioTIFF, LMReadTIFF, LMWriteTIFF, LMDetectTIFF);
}
