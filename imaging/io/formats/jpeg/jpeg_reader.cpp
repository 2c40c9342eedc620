// JPEG reader: markers, metadata and colour profile, decoding in the
// file's colour space to the bitmap's rows; the codec's registration.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_color.h"
#include "imaging/io/formats/jpeg/jpeg_markers.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/lmrowpipe.h"
#include "platform/lmsystem.h"

namespace {

std::atomic<int64_t> gMemoryLimit{0};

constexpr int64_t kHuffmanPixelsPerByte = 1024;
constexpr int64_t kArithPixelsPerByte = 65536;

// What the library may allocate for its own buffers (a progressive file's
// coefficients above all): the set limit, else half the machine's memory.
int64_t LibraryMemoryLimit() {
  if (gMemoryLimit > 0) return gMemoryLimit;
  const int64_t total = LMPhysicalMemorySize();
  return total > 0 ? total / 2 : int64_t(1) << 30;
}

constexpr uint32_t kMarkerLengthLimit = 65535;

// The denominator the read scales by.
int32_t ScaleDenominator(const TIOParams& p, int32_t w, int32_t h) {
  switch (p.JPEG_Scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: {
      if (p.LoadToWidth <= 0 || p.LoadToHeight <= 0 || w <= 0 || h <= 0) return 1;
      // Fit the requested box to the picture's aspect ratio.
      double fw = p.LoadToWidth, fh = p.LoadToHeight;
      const double sx = fw / w, sy = fh / h;
      if (sx < sy)
        fh = h * sx;
      else
        fw = w * sy;
      const int32_t tw = TruncToInt(fw), th = TruncToInt(fh);
      for (int32_t d : {8, 4, 2})
        if (w / d >= tw && h / d >= th) return d;
      return 1;
    }
    default: return 1;
  }
}

double ResolutionFactor(const TIOParams& p) { return p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0; }

// Resolution: EXIF when JFIF gave 1 x 1, defaults for anything unusable.
// Settled values stay as they are, so it may run twice.
void SettleResolution(TIOParams& params) {
  const TLMIOSettings& gs = LMIOSettings();
  if (params.DpiX == 1 && params.DpiY == 1) {
    params.DpiX = TruncToInt(params.EXIF_XResolution * ResolutionFactor(params));
    params.DpiY = TruncToInt(params.EXIF_YResolution * ResolutionFactor(params));
  }
  if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
  if (params.EXIF_XResolution <= 0) params.EXIF_XResolution = params.DpiX;
  if (params.EXIF_YResolution <= 0) params.EXIF_YResolution = params.DpiY;
}

// Metadata from the kept markers: IPTC records, EXIF fields, XMP packet.
void ReadMetadata(TIOParams& params, int32_t densityX, int32_t densityY) {
  const TLMMarkerList& list = params.JPEG_MarkerList;
  bool exifDone = false, xmpDone = false;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.MarkerType(i) == 0xED && LMParseIPTCBlock(list.MarkerData(i), params.IPTC_Info)) break;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xE1) continue;
    const std::vector<uint8_t>& d = list.MarkerData(i);
    if (!exifDone && LMIsExifApp1(d.data(), d.size()) &&
        LMReadExifInto(d.data(), d.size(), params)) {
      exifDone = true;
      if (densityX == 1 && densityY == 1) {
        params.DpiX = TruncToInt(params.EXIF_XResolution * ResolutionFactor(params));
        params.DpiY = TruncToInt(params.EXIF_YResolution * ResolutionFactor(params));
      }
    } else if (!xmpDone && LMIsXmpApp1(d)) {
      xmpDone = true;
      params.XMP_Info = LMXmpPacket(d);
    }
  }
}

// Resolution from the JFIF header, the kept markers in file order (less
// the first APP0) and the metadata they carry.
void ReadHeaderMarkers(TLMGenericJPEG& j, TIOParams& params) {
  const int32_t unit = j.Decomp_GetDensityUnit();
  const int32_t dx = j.Decomp_GetXDensity(), dy = j.Decomp_GetYDensity();
  if (unit == 0 || unit == 1) {
    params.DpiX = dx;
    params.DpiY = dy;
  } else if (unit == 2) {
    params.DpiX = TruncToInt(dx * 2.54);
    params.DpiY = TruncToInt(dy * 2.54);
  }

  // Kept markers in file order, less the first APP0.
  params.JPEG_MarkerList.Clear();
  bool firstApp0 = true;
  for (const TLMJpegSavedMarker* m = j.Decomp_GetMarkerList(); m; m = j.GetMarkerNext(m)) {
    const int32_t id = j.GetMarkerID(m);
    if (id == 0xE0 && firstApp0) {
      firstApp0 = false;
      continue;
    }
    params.JPEG_MarkerList.AddMarker(static_cast<uint8_t>(id), j.GetMarkerData(m),
                                     j.GetMarkerLength(m));
  }
  if (params.GetMetaData) ReadMetadata(params, dx, dy);
}

// The colour space the library is asked to decode to; records the file's
// own in the parameters.
TLMJpegColorSpace OutputColorSpace(TLMJpegColorSpace fileCS, TIOParams& params) {
  TLMJpegColorSpace outCS = fileCS;
  switch (fileCS) {
    case lmjcsGrayscale:
      params.JPEG_ColorSpace = ioJPEG_GRAYLEV;
      params.SamplesPerPixel = 1;
      // libjpeg-turbo spreads grey over B,G,R itself.
      outCS = params.NativePixelFormat ? lmjcsGrayscale : lmjcsBGR;
      break;
    case lmjcsRGB:
      // The library reorders to B,G,R (what the byte swap would give).
      params.JPEG_ColorSpace = ioJPEG_RGB;
      params.SamplesPerPixel = 3;
      outCS = lmjcsBGR;
      break;
    case lmjcsYCbCr:
      params.JPEG_ColorSpace = ioJPEG_YCbCr;
      params.SamplesPerPixel = 3;
      outCS = lmjcsBGR;
      break;
    case lmjcsCMYK:
      params.JPEG_ColorSpace = ioJPEG_CMYK;
      params.SamplesPerPixel = 4;
      outCS = lmjcsCMYK;
      break;
    case lmjcsYCCK:
      params.JPEG_ColorSpace = ioJPEG_YCbCrK;
      params.SamplesPerPixel = 4;
      outCS = lmjcsCMYK;
      break;
    default: break;
  }
  return outCS;
}

// Refuses, before the library allocates for it, a picture that cannot be
// held, that the file's bytes cannot describe, or that is not admitted.
bool AdmitDecode(TLMGenericJPEG& j, TLMInStream& stream, int64_t fileStart, int32_t d,
                 TLMJpegColorSpace outCS, TIOParams& params, TLMProgressRec& progress) {
  int64_t pixels = 0, bytes = 0;
  if (!LMCheckedMul(params.OriginalWidth, params.OriginalHeight, pixels) ||
      !LMCheckedMul(pixels / (int64_t(d) * d) + 1, 4, bytes) ||
      (gMemoryLimit > 0 && bytes > gMemoryLimit)) {
    return false;
  }
  // Huffman coding spends at least one bit on every 8 x 8 block's DC
  // value, so a file describes at most 512 pixels a byte; arithmetic
  // coding can go far below a bit, and is bounded more loosely.
  const int64_t perByte = j.Decomp_GetArithCode() ? kArithPixelsPerByte : kHuffmanPixelsPerByte;
  if (!LMDecodeBudgetOk(pixels, stream.Size() - fileStart, perByte)) {
    return false;
  }
  if (!LMAdmitPicture((int64_t(params.OriginalWidth) + d - 1) / d,
                      (int64_t(params.OriginalHeight) + d - 1) / d,
                      params.NativePixelFormat && outCS == lmjcsGrayscale ? lm8g
                      : params.NativePixelFormat && outCS == lmjcsCMYK    ? lmCMYK
                                                                          : lm24RGB,
                      params, progress)) {
    return false;
  }
  return true;
}

// Scanlines into the bitmap's rows, straight or through `buffer` (CMYK
// converted to B,G,R, or colours through the profile transform);
// `rowsStored` counts the rows done.
void DecodeRows(TLMGenericJPEG& j, TLMBitmap& bitmap, TLMRowSink* sink, int32_t outW,
                int32_t outHeight, uint8_t* buffer, TLMJpegColorSpace outCS,
                TLMProfileTransform* cms, bool cmykProfile, int32_t& rowsStored,
                TLMProgressRec& progress, bool& aborting) {
  const bool direct = buffer == nullptr;
  const double step = 100.0 / outHeight;
  const int32_t rows = sink ? outHeight : bitmap.Height();
  int64_t total = 0;
  while (j.Decomp_GetOutputScanline() < outHeight && rowsStored < rows && !aborting) {
    uint8_t* row = sink ? sink->Row(rowsStored) : bitmap.Scanline(rowsStored);
    uint8_t* target = direct ? row : buffer;
    const int32_t n = j.Decomp_ReadScanlines(&target, 1);
    if (n <= 0) break;
    if (!direct) {
      if (outCS == lmjcsCMYK)
        LMCMYKToBGRRow(target, row, outW, cmykProfile);
      else
        cms->Apply(target, row, outW);
    }
    total += n;
    rowsStored += n;
    if (sink) sink->Done(rowsStored);
    if (!progress.Report(TruncToInt(total * step))) aborting = true;
  }
}

// The read proper (load frame steps inside the codec); returns with
// `aborting` telling the outcome.
void ReadImage(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress,
               bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  if (!LMEngineUsable(gs.JPEGEngine)) {
    aborting = true;
    return;
  }
  const int32_t soi = LMFindJpegStart(stream);
  if (soi < 0) {
    aborting = true;
    return;
  }
  stream.Seek(stream.Position() + soi);
  // The library reads ahead; the budget counts the file from its start.
  const int64_t fileStart = stream.Position();
  {
    std::vector<uint8_t> icc = LMScanJpegICCProfile(stream);
    if (!icc.empty()) params.InputICCProfile.LoadFromBuffer(icc.data(), int64_t(icc.size()));
  }

  TLMJpegCodecScope scope;
  scope.decomp = true;
  TLMGenericJPEG& j = *scope.jpeg;
  j.Decomp_AllocDecompStruct();
  j.CreateErrorManager(&aborting);
  j.Decomp_SetErrorManager();
  std::unique_ptr<TLMProfileTransform> cms;
  bool cmsTookPart = false;
  int32_t rowsStored = 0, outHeight = 0;
  bool finishing = false;
  try {
    j.Decomp_CreateDecompress();
    j.SetMaxMemory(LibraryMemoryLimit());
    if (aborting) return;
    j.Decomp_SetupReadStream(&stream, &aborting);
    j.Decomp_SaveMarkers(0xFE, kMarkerLengthLimit);
    for (int code = 0xE0; code <= 0xEF; ++code) j.Decomp_SaveMarkers(code, kMarkerLengthLimit);
    j.Decomp_ReadHeader(true);

    ReadHeaderMarkers(j, params);

    if (params.EXIF_InteropIndex == "R03" && params.InputICCProfile.IsEmpty()) {
      const std::vector<uint8_t>& adobe = LMAdobeRGBProfile();
      params.InputICCProfile.LoadFromBuffer(adobe.data(), int64_t(adobe.size()));
    }
    const bool cmsWanted = !params.InputICCProfile.IsEmpty() && gs.EnableCMS;

    // Picture description and output colour space.
    params.ImageCount = 1;
    params.BitsPerSample = 8;
    const TLMJpegColorSpace outCS = OutputColorSpace(j.Decomp_GetJpegColorSpace(), params);
    j.Decomp_SetOutColorSpace(outCS);
    j.Decomp_SetDCTMethod(LMJpegDCT(params.JPEG_DCTMethod));
    params.ColorMap.clear();
    params.JPEG_Progressive = j.Decomp_GetProgressiveMode();
    params.OriginalWidth = j.Decomp_GetImageWidth();
    params.OriginalHeight = j.Decomp_GetImageHeight();
    const int32_t d = ScaleDenominator(params, params.OriginalWidth, params.OriginalHeight);
    j.Decomp_SetScale(1, static_cast<uint32_t>(d));
    params.JPEG_ScaleUsed = d;

    if (!AdmitDecode(j, stream, fileStart, d, outCS, params, progress)) {
      aborting = true;
      return;
    }

    j.Decomp_StartDecompress();
    const int32_t outW = j.Decomp_GetOutputWidth();
    outHeight = j.Decomp_GetOutputHeight();
    const int32_t comps = j.Decomp_GetOutputComponents();
    params.Width = outW;
    params.Height = outHeight;
    TLMPixelFormat fmt = lm24RGB;
    if (params.NativePixelFormat && outCS == lmjcsGrayscale) fmt = lm8g;
    if (params.NativePixelFormat && outCS == lmjcsCMYK) fmt = lmCMYK;
    const bool layoutOk = (outCS == lmjcsGrayscale && comps == 1) ||
                          (outCS == lmjcsBGR && comps == 3) || (outCS == lmjcsCMYK && comps == 4);
    // Streaming, the rows go to the sink and the bitmap stays empty.
    TLMRowSink* sink = params.RowSink;
    // A sink's writer starts from the parameters as they stand at Begin.
    if (sink) SettleResolution(params);
    if (!layoutOk ||
        (sink ? !sink->Begin(outW, outHeight, fmt) : !bitmap.Allocate(outW, outHeight, fmt))) {
      aborting = true;
      return;
    }
    if (!sink) bitmap.PrefaultStorage();
    if (cmsWanted && outCS == lmjcsBGR) {
      cms = std::make_unique<TLMProfileTransform>(params.InputICCProfile.Raw, true);
      cmsTookPart = cms->Valid();
    }
    std::vector<uint8_t> rowBuffer;
    const bool direct = fmt != lm24RGB || (outCS == lmjcsBGR && !cmsTookPart);
    if (!direct) rowBuffer.resize(size_t(outW) * 4);

    // CMYK goes through the CMYK profile only where the file embeds a
    // profile; without one the plain formula, as for CMYK TIFF (and as the
    // peers convert profile-less CMYK).
    const bool cmykProfile = gs.UseCMYKProfile && !params.InputICCProfile.IsEmpty();
    DecodeRows(j, bitmap, sink, outW, outHeight, direct ? nullptr : rowBuffer.data(), outCS,
               cms.get(), cmykProfile, rowsStored, progress, aborting);
    if (rowsStored < (sink ? outHeight : bitmap.Height())) aborting = true;

    if (cmsTookPart) {
      cms.reset();
      params.JPEG_MarkerList.DeleteMarkerInstances(0xE2);
      params.EXIF_InteropIndex.clear();
      params.EXIF_InteropVersion.clear();
      params.InputICCProfile.Applied = true;
    } else if (!params.InputICCProfile.IsEmpty()) {
      bitmap.ColorProfile().RawData = params.InputICCProfile.Raw;
    }
    if (!aborting) {
      j.DisableAbortings();
      finishing = true;
      try {
        j.Decomp_FinishDecompress();
      } catch (...) {
      }
    }
  } catch (...) {
    if (!finishing) aborting = true;
    if (j.OutOfMemory())
      params.ReadError = "too large: " + std::to_string(params.OriginalWidth) + " x " +
                         std::to_string(params.OriginalHeight) + " needs more than the " +
                         std::to_string(LibraryMemoryLimit() >> 20) +
                         " MB the JPEG decoder may use";
  }
  if (j.GetNumWarnings() > 0) {
    params.JPEG_WarningTot = j.GetNumWarnings();
    if (params.JPEG_WarningTot > 0) params.DataIncomplete = true;
    params.JPEG_WarningCode = j.GetErrMsgCode();
  }
  if (params.JPEG_EnableAdjustOrientation && params.EXIF_HasEXIFData && rowsStored > 0 &&
      !params.RowSink) {
    LMApplyExifOrientation(bitmap, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
}

}  // namespace

void LMSetJpegMemoryLimit(int64_t bytes) { gMemoryLimit = bytes; }
int64_t LMJpegMemoryLimit() { return gMemoryLimit; }

bool LMReadJPEG(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress) {
  bool aborting = false;
  params.ClearMetadata();
  // Optional stream header: "JFIF", a zero, three reserved bytes, length.
  int64_t endOfData = -1;
  uint8_t head[12];
  if (stream.Peek(head, 12) == 12 && std::memcmp(head, "JFIF", 5) == 0) {
    const uint32_t len = uint32_t(head[8]) | uint32_t(head[9]) << 8 | uint32_t(head[10]) << 16 |
                         uint32_t(head[11]) << 24;
    stream.Skip(12);
    endOfData = std::min<int64_t>(stream.Size(), stream.Position() + int64_t(len));
  }
  bitmap.RemoveAlphaChannel(false);
  try {
    ReadImage(stream, bitmap, params, progress, aborting);
  } catch (...) {
    aborting = true;
  }
  SettleResolution(params);
  if (endOfData >= 0) stream.Seek(endOfData);
  if (aborting || progress.Aborting()) return progress.Abort();
  return true;
}

void LMApplyExifOrientation(TLMBitmap& bitmap, int32_t o) {
  if (o < 2 || o > 8 || bitmap.IsEmpty() || (bitmap.BitCount() & 7) != 0) return;
  const int32_t w = bitmap.Width(), h = bitmap.Height();
  const bool swap = o >= 5;
  const int32_t W = swap ? h : w, H = swap ? w : h;
  const int32_t bpp = bitmap.BitCount() / 8;
  std::unique_ptr<TLMBitmap> alpha = bitmap.DetachAlphaChannel(false);
  TLMBitmap out;
  if (!out.Allocate(W, H, bitmap.PixelFormat())) return;
  for (int32_t Y = 0; Y < H; ++Y) {
    uint8_t* dst = out.Scanline(Y);
    for (int32_t X = 0; X < W; ++X) {
      int32_t x = X, y = Y;
      switch (o) {
        case 2: x = w - 1 - X; break;
        case 3: x = w - 1 - X, y = h - 1 - Y; break;
        case 4: y = h - 1 - Y; break;
        case 5: x = Y, y = X; break;
        case 6: x = Y, y = h - 1 - X; break;
        case 7: x = w - 1 - Y, y = h - 1 - X; break;
        case 8: x = w - 1 - Y, y = X; break;
      }
      std::memcpy(dst + size_t(X) * bpp, bitmap.Scanline(y) + size_t(x) * bpp, bpp);
    }
  }
  if (bitmap.PixelFormat() == lm8p) bitmap.CopyPaletteTo(&out);
  bitmap.AssignImage(&out);
  if (alpha) {
    LMApplyExifOrientation(*alpha, o);
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
}

// Detection stays with the registry's own check (FF D8 FF within the first
// 150 bytes, camera-raw files excluded), which is that of this format.
extern "C" void LMRegister_JPEG() { LMRegisterCodec(ioJPEG, LMReadJPEG, LMWriteJPEG, nullptr); }
