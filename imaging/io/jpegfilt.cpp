/*
 * Reads and writes JPEG through a codec object, with TIOParams as the meeting point: the markers,
 * EXIF fields and colour profile that a read keeps are what a write edits and sends out again.
 * LMReadJPEG wraps ReadImage with an optional stream header and resolution fallbacks; LMWriteJPEG
 * fixes the pixel format, lets PrepareMarkers update the marker list and hands over to WriteImage.
 * One `aborting` flag, shared by address with the codec, carries failure through both directions,
 * and CodecScope frees the library state on each way out. The library calls keep a strict order:
 * header, settings, start, rows, finish.
 */
#include "imaging/io/jpegfilt.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/exif.h"
#include "imaging/io/jpegfilt_color.h"
#include "imaging/io/jpegfilt_markers.h"

namespace {

// Atomic because it is shared by all reads of the process; 0 or less means no limit.
std::atomic<int64_t> gMemoryLimit{0};

constexpr uint32_t kMarkerLengthLimit = 65535;
// Data bytes one marker segment can hold (its length field counts itself).
constexpr size_t kMaxSegmentData = 65533;

// A value outside the enumeration falls back to the slow integer method.
TLMJpegDCT DCTOf(TIOJPEGDCTMethod m) {
  switch (m) {
    case ioJPEG_IFAST: return lmjdctIFAST;
    case ioJPEG_FLOAT: return lmjdctFLOAT;
    default: return lmjdctISLOW;
  }
}

bool EngineUsable(TLMImagingEngine e) { return e != lmenNone; }

// Releases the library state of one operation in every case.
struct CodecScope {
  // A reader must set `decomp` right after creating the scope, since the destructor chooses the
  // teardown by it; left false, the compressor's calls run. The error manager goes last because
  // the codec was set up to report through it.
  std::unique_ptr<TLMGenericJPEG> jpeg = std::make_unique<TLMNativeJPEG>();
  bool decomp = false;
  ~CodecScope() {
    if (decomp) {
      jpeg->Decomp_DestroyDecompress();
      jpeg->Decomp_CleanupReadStream();
      jpeg->Decomp_FreeDecompStruct();
    } else {
      jpeg->Comp_DestroyCompress();
      jpeg->Comp_CleanupWriteStream();
      jpeg->Comp_FreeCompStruct();
    }
    jpeg->FreeErrorManager();
  }
};

// The denominator the read scales by.
int32_t ScaleDenominator(const TIOParams& p, int32_t w, int32_t h) {
  switch (p.JPEG_Scale) {
    case ioJPEG_HALF: return 2;
    case ioJPEG_QUARTER: return 4;
    case ioJPEG_EIGHTH: return 8;
    case ioJPEG_AUTOCALC: {
      // Without a complete box or picture size there is nothing to fit, so the picture is read at
      // full size.
      if (p.LoadToWidth <= 0 || p.LoadToHeight <= 0 || w <= 0 || h <= 0) return 1;
      // Fit the requested box to the picture's aspect ratio.
      double fw = p.LoadToWidth, fh = p.LoadToHeight;
      const double sx = fw / w, sy = fh / h;
      if (sx < sy)
        fh = h * sx;
      else
        fw = w * sy;
      const int32_t tw = TruncToInt(fw), th = TruncToInt(fh);
      // Takes the strongest reduction that still covers the fitted box, so a later resize never
      // has to enlarge. A 4000 x 3000 picture for an 800 x 800 box fits as 800 x 600: 8 gives 500
      // x 375, too small, while 4 gives 1000 x 750 and is chosen.
      for (int32_t d : {8, 4, 2})
        if (w / d >= tw && h / d >= th) return d;
      return 1;
    }
    default: return 1;
  }
}

// Turns an EXIF resolution per centimetre into one per inch: 118 becomes 299.72, which the callers
// cut to 299.
double ResolutionFactor(const TIOParams& p) { return p.EXIF_ResolutionUnit == 3 ? 2.54 : 1.0; }

// Mirror of ExifFieldsOf. A field added to one of the two must be added to the other, or it is
// lost between a read and the next save.
void CopyExifFields(const TLMExifFields& f, TIOParams& p) {
  p.EXIF_XResolution = f.XResolution;
  p.EXIF_YResolution = f.YResolution;
  p.EXIF_ResolutionUnit = f.ResolutionUnit;
  p.EXIF_Orientation = f.Orientation;
  p.EXIF_InteropIndex = f.InteropIndex;
  p.EXIF_InteropVersion = f.InteropVersion;
}

TLMExifFields ExifFieldsOf(const TIOParams& p) {
  TLMExifFields f;
  f.XResolution = p.EXIF_XResolution;
  f.YResolution = p.EXIF_YResolution;
  f.ResolutionUnit = p.EXIF_ResolutionUnit;
  f.Orientation = p.EXIF_Orientation;
  f.InteropIndex = p.EXIF_InteropIndex;
  f.InteropVersion = p.EXIF_InteropVersion;
  return f;
}

// Metadata from the kept markers: IPTC records, EXIF fields, XMP packet.
void ReadMetadata(TIOParams& params, int32_t densityX, int32_t densityY) {
  // IPTC is searched in a pass of its own that ends at the first block that parses. EXIF and XMP
  // share the APP1 code, so the second pass tells them apart by their headers and takes the first
  // usable one of each; an EXIF block that fails to parse leaves the way open for a later one.
  const TLMMarkerList& list = params.JPEG_MarkerList;
  bool exifDone = false, xmpDone = false;
  for (int32_t i = 0; i < list.Count(); ++i)
    if (list.MarkerType(i) == 0xED && LMParseIPTCBlock(list.MarkerData(i), params.IPTC_Info)) break;
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) != 0xE1) continue;
    const std::vector<uint8_t>& d = list.MarkerData(i);
    TLMExifFields f;
    if (!exifDone && LMIsExifApp1(d.data(), d.size()) && LMParseExif(d.data(), d.size(), f)) {
      exifDone = true;
      CopyExifFields(f, params);
      params.EXIF_HasEXIFData = true;
      // Drops the six-byte "Exif" header so that the raw block starts at the TIFF structure;
      // PrepareMarkers puts the header back.
      params.EXIF_Raw.assign(d.begin() + std::min<size_t>(6, d.size()), d.end());
      // A density of 1 x 1 is what files carry when JFIF states no real resolution, so EXIF
      // decides then. The raw header values are tested, before any conversion to inches.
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

// The read proper (load frame steps inside the codec); returns with
// `aborting` telling the outcome.
void ReadImage(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress,
               bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  // Cleared ahead of the early returns, so a refused read does not show the warnings of the one
  // before.
  params.JPEG_WarningTot = 0;
  params.JPEG_WarningCode = 0;
  if (!EngineUsable(gs.JPEGEngine)) {
    aborting = true;
    return;
  }
  // The offset counts from the current position, so leading bytes before the picture are skipped.
  const int32_t soi = LMFindJpegStart(stream);
  if (soi < 0) {
    aborting = true;
    return;
  }
  stream.Seek(stream.Position() + soi);
  {
    // Done before the decoder is attached. The decoder starts at the stream's current position, so
    // this scan must leave the stream at the start of the picture.
    std::vector<uint8_t> icc = LMScanJpegICCProfile(stream);
    if (!icc.empty()) params.InputICCProfile.LoadFromBuffer(icc.data(), int64_t(icc.size()));
  }

  CodecScope scope;
  scope.decomp = true;
  TLMGenericJPEG& j = *scope.jpeg;
  j.Decomp_AllocDecompStruct();
  // The flag is handed over by address and has to outlive the codec; it does, as it belongs to the
  // caller.
  j.CreateErrorManager(&aborting);
  j.Decomp_SetErrorManager();
  std::unique_ptr<TLMProfileTransform> cms;
  bool cmsTookPart = false;
  int32_t rowsStored = 0, outHeight = 0;
  bool finishing = false;
  try {
    j.Decomp_CreateDecompress();
    if (gMemoryLimit > 0) j.SetMaxMemory(gMemoryLimit);
    if (aborting) return;
    j.Decomp_SetupReadStream(&stream, &aborting);
    // The library discards markers it was not asked to keep, so comments and APP0 to APP15 are
    // requested before the header is read.
    j.Decomp_SaveMarkers(0xFE, kMarkerLengthLimit);
    for (int code = 0xE0; code <= 0xEF; ++code) j.Decomp_SaveMarkers(code, kMarkerLengthLimit);
    j.Decomp_ReadHeader(true);

    // Resolution from the JFIF header.
    const int32_t unit = j.Decomp_GetDensityUnit();
    const int32_t dx = j.Decomp_GetXDensity(), dy = j.Decomp_GetYDensity();
    // Unit 0 states just an aspect ratio and 1 is dots per inch; both are taken as they are, and
    // LMReadJPEG replaces unusable values later. Unit 2 is per centimetre: 118 becomes 299. For
    // another unit the earlier resolution stays.
    if (unit == 0 || unit == 1) {
      params.DpiX = dx;
      params.DpiY = dy;
    } else if (unit == 2) {
      params.DpiX = TruncToInt(dx * 2.54);
      params.DpiY = TruncToInt(dy * 2.54);
    }

    // Kept markers in file order, less the first APP0.
    params.JPEG_MarkerList.Clear();
    // The first APP0 is normally the JFIF header, which a save states afresh with its own density.
    // Later APP0 segments are kept.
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

    // "R03" is the interoperability index for Adobe RGB. It serves just when the file embeds no
    // profile, and needs ReadMetadata to have run: with GetMetaData off the index is empty here.
    if (params.EXIF_InteropIndex == "R03" && params.InputICCProfile.IsEmpty()) {
      const std::vector<uint8_t>& adobe = LMAdobeRGBProfile();
      params.InputICCProfile.LoadFromBuffer(adobe.data(), int64_t(adobe.size()));
    }
    const bool cmsWanted = !params.InputICCProfile.IsEmpty() && gs.EnableCMS;

    // Picture description and output colour space.
    params.ImageCount = 1;
    params.BitsPerSample = 8;
    const TLMJpegColorSpace fileCS = j.Decomp_GetJpegColorSpace();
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
        // The library turns YCCK into CMYK but not into RGB, so both four-channel kinds leave it
        // as CMYK and the row loop does the rest.
        outCS = lmjcsCMYK;
        break;
      // An unknown colour space stays unconverted and is turned away by the layout check below.
      default: break;
    }
    j.Decomp_SetOutColorSpace(outCS);
    j.Decomp_SetDCTMethod(DCTOf(params.JPEG_DCTMethod));
    params.ColorMap.clear();
    params.JPEG_Progressive = j.Decomp_GetProgressiveMode();
    params.OriginalWidth = j.Decomp_GetImageWidth();
    params.OriginalHeight = j.Decomp_GetImageHeight();
    const int32_t d = ScaleDenominator(params, params.OriginalWidth, params.OriginalHeight);
    // The scale must be set before decompression starts, because the output size is fixed there.
    j.Decomp_SetScale(1, static_cast<uint32_t>(d));
    params.JPEG_ScaleUsed = d;

    // Refuse what cannot be held before the library allocates for it.
    int64_t pixels = 0, bytes = 0;
    // Estimates four bytes for each pixel after scaling, the widest layout used here. 8000 x 6000
    // at denominator 2 gives 48,000,000 / 4 + 1 pixels, or 48,000,004 bytes; the added 1 covers
    // the division's remainder. A product that overflows is refused too.
    if (!LMCheckedMul(params.OriginalWidth, params.OriginalHeight, pixels) ||
        !LMCheckedMul(pixels / (int64_t(d) * d) + 1, 4, bytes) ||
        (gMemoryLimit > 0 && bytes > gMemoryLimit)) {
      aborting = true;
      return;
    }

    j.Decomp_StartDecompress();
    // Taken from the library instead of divided here, as it rounds up: a width of 1001 at
    // denominator 8 becomes 126.
    const int32_t outW = j.Decomp_GetOutputWidth();
    outHeight = j.Decomp_GetOutputHeight();
    const int32_t comps = j.Decomp_GetOutputComponents();
    params.Width = outW;
    params.Height = outHeight;
    TLMPixelFormat fmt = lm24RGB;
    if (params.NativePixelFormat && outCS == lmjcsGrayscale) fmt = lm8g;
    if (params.NativePixelFormat && outCS == lmjcsCMYK) fmt = lmCMYK;
    // Rows may be decoded straight into the bitmap, so the component count has to match the bytes
    // per pixel, or a row would overrun.
    const bool layoutOk = (outCS == lmjcsGrayscale && comps == 1) ||
                          (outCS == lmjcsBGR && comps == 3) || (outCS == lmjcsCMYK && comps == 4);
    if (!layoutOk || !bitmap.Allocate(outW, outHeight, fmt)) {
      aborting = true;
      return;
    }
    // The profile is applied just to B,G,R output. CMYK has its own conversion in the row loop,
    // and native grey stays as it is. A transform that is not valid counts as none, and the
    // profile then goes to the bitmap instead.
    if (cmsWanted && outCS == lmjcsBGR) {
      cms = std::make_unique<TLMProfileTransform>(params.InputICCProfile.Raw, true);
      cmsTookPart = cms->Valid();
    }
    std::vector<uint8_t> rowBuffer;
    // Without a conversion the library writes into the bitmap's own row. Otherwise the row goes
    // through a buffer of four bytes per pixel, wide enough for CMYK as well as B,G,R.
    const bool direct = fmt != lm24RGB || (outCS == lmjcsBGR && !cmsTookPart);
    if (!direct) rowBuffer.resize(size_t(outW) * 4);

    const double step = 100.0 / outHeight;
    int64_t total = 0;
    while (j.Decomp_GetOutputScanline() < outHeight && rowsStored < bitmap.Height() && !aborting) {
      uint8_t* row = bitmap.Scanline(rowsStored);
      uint8_t* target = direct ? row : rowBuffer.data();
      const int32_t n = j.Decomp_ReadScanlines(&target, 1);
      // Leaves the loop with rows missing, which the check after it turns into a failure.
      if (n <= 0) break;
      if (!direct) {
        if (outCS == lmjcsCMYK)
          LMCMYKToBGRRow(target, row, outW, gs.UseCMYKProfile);
        else
          cms->Apply(target, row, outW);
      }
      total += n;
      rowsStored += n;
      // The percentage comes from the rows done: with 400 rows a step is 0.25, so row 200 reports
      // 50. A false return from the progress ends the loop at its next test.
      if (!progress.Report(TruncToInt(total * step))) aborting = true;
    }
    if (rowsStored < bitmap.Height()) aborting = true;

    // The pixels are no longer in the file's colour space. The APP2 segments and the
    // interoperability index would describe them wrongly after a save, so they go, and Applied
    // keeps WriteImage from embedding the profile. Without a conversion the bitmap carries the raw
    // profile along.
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
      // The rows are complete at this point, so an error in the data after them must not cost the
      // picture; hence the muted aborts and the separate catch.
      j.DisableAbortings();
      finishing = true;
      try {
        j.Decomp_FinishDecompress();
      } catch (...) {
      }
    }
  } catch (...) {
    // Library errors end here as the flag, not as an exception, and the steps below still run.
    if (!finishing) aborting = true;
  }
  // The library warns when it had to patch over damaged data. The picture may still count as read,
  // but is marked incomplete.
  if (j.GetNumWarnings() > 0) {
    params.JPEG_WarningTot = j.GetNumWarnings();
    if (params.JPEG_WarningTot > 0) params.DataIncomplete = true;
    params.JPEG_WarningCode = j.GetErrMsgCode();
  }
  // Also turns a partly read picture. Orientation becomes 1 so that nobody turns it again, and the
  // size is read back because 5 to 8 swap width and height.
  if (params.JPEG_EnableAdjustOrientation && params.EXIF_HasEXIFData && rowsStored > 0) {
    LMApplyExifOrientation(bitmap, params.EXIF_Orientation);
    params.EXIF_Orientation = 1;
    params.Width = bitmap.Width();
    params.Height = bitmap.Height();
  }
}

// --- writing ------------------------------------------------------------------

// Marker-list edits of the save frame (steps 5 to 8).
void PrepareMarkers(TIOParams& p) {
  TLMMarkerList& list = p.JPEG_MarkerList;
  // Brings the resolution in a kept Photoshop block in line with the one the JFIF header will
  // state.
  LMPatchPhotoshopResolution(list, p.DpiX, p.DpiY);
  // IPTC is encoded anew after an edit, or when records exist without any marker, as for a picture
  // from another format. Otherwise the block from the read goes out unchanged. If the encoding
  // comes out empty, the old block is removed.
  if (p.IPTC_Info.UserChanged || (p.IPTC_Info.Count() > 0 && list.Count() == 0)) {
    std::vector<uint8_t> block = LMEncodeIPTCBlock(p.IPTC_Info);
    const int32_t idx = list.IndexOf(0xED);
    if (!block.empty()) {
      if (idx >= 0)
        list.SetMarker(idx, 0xED, block.data(), int64_t(block.size()));
      else
        list.AddMarker(0xED, block.data(), int64_t(block.size()));
    } else if (idx >= 0) {
      list.DeleteMarker(idx);
    }
  }
  if (p.EXIF_HasEXIFData) {
    std::vector<uint8_t> original;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const std::vector<uint8_t>& d = list.MarkerData(i);
      if (list.MarkerType(i) == 0xE1 && LMIsExifApp1(d.data(), d.size())) {
        // Copied before the deletion, since `d` refers to data inside the list.
        original = d;
        list.DeleteMarker(i);
        break;
      }
    }
    // Without an APP1 block the raw one from the record serves, with the six-byte header restored
    // in front of it.
    if (original.empty() && !p.EXIF_Raw.empty()) {
      original.assign(kLMExifHeader, kLMExifHeader + 6);
      original.insert(original.end(), p.EXIF_Raw.begin(), p.EXIF_Raw.end());
    }
    std::vector<uint8_t> block = LMEncodeExif(ExifFieldsOf(p), &original);
    // A block from elsewhere (a PNG eXIf chunk) may not fit one segment;
    // then only the fields go out, never a cut block.
    if (block.size() > kMaxSegmentData) block = LMEncodeExif(ExifFieldsOf(p));
    list.AddMarker(0xE1, block.data(), int64_t(block.size()));
  }
  // The old packet goes even when XMP_Info is empty, so clearing that field removes XMP from the
  // saved file.
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) == 0xE1 && LMIsXmpApp1(list.MarkerData(i))) {
      list.DeleteMarker(i);
      break;
    }
  }
  // A packet too long for one segment is not written rather than cut.
  if (!p.XMP_Info.empty() && p.XMP_Info.size() + kLMXmpHeaderSize <= kMaxSegmentData) {
    std::vector<uint8_t> data(kLMXmpHeader, kLMXmpHeader + kLMXmpHeaderSize);
    data.insert(data.end(), p.XMP_Info.begin(), p.XMP_Info.end());
    list.AddMarker(0xE1, data.data(), int64_t(data.size()));
  }
}

// Puts the saved alpha state back however the write ends.
struct AlphaScope {
  // Stays null until SaveState has run, so the destructor does not restore a state that was never
  // saved.
  TLMBitmap* bitmap = nullptr;
  ~AlphaScope() {
    if (bitmap) bitmap->RestoreState();
  }
};

bool WriteImage(TLMOutStream& stream, TLMBitmap& image, TIOParams& params, TLMProgressRec& progress,
                bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  if (image.Width() == 0 || image.Height() == 0 || !EngineUsable(gs.JPEGEngine)) {
    aborting = true;
    return false;
  }
  CodecScope scope;
  TLMGenericJPEG& j = *scope.jpeg;
  j.Comp_AllocCompStruct();
  j.CreateErrorManager(&aborting);
  j.Comp_SetErrorManager();
  j.Comp_CreateCompress();
  j.Comp_SetupWriteStream(&stream, &aborting);

  AlphaScope alphaScope;
  // JPEG has no alpha, so the channel is removed against white for the time of the write and
  // AlphaScope brings it back.
  if (image.AlphaChannelOpt() != nullptr) {
    image.SaveState();
    alphaScope.bitmap = &image;
    image.RemoveAlphaChannel(true, clWhite);
  }
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &image;
  // Reached by one-bit pictures, which LMWriteJPEG lets through. The conversion works on a copy
  // and leaves the caller's pixels alone.
  if (image.PixelFormat() != lm24RGB) {
    copy = std::make_unique<TLMBitmap>();
    if (!copy->Allocate(image.Width(), image.Height(), lm24RGB)) {
      aborting = true;
      return false;
    }
    copy->CopyAndConvertFormat(&image);
    src = copy.get();
  }
  if (aborting) return false;

  const int32_t w = src->Width(), h = src->Height();
  TLMJpegColorSpace inCS = lmjcsBGR, jpegCS = lmjcsYCbCr;
  int32_t comps = 3;
  // For grey, RGB and YCbCr the library takes B,G,R rows and converts them itself. The two CMYK
  // kinds need four-channel rows, which the loop below prepares.
  switch (params.JPEG_ColorSpace) {
    case ioJPEG_GRAYLEV: jpegCS = lmjcsGrayscale; break;
    case ioJPEG_CMYK: inCS = lmjcsCMYK, comps = 4, jpegCS = lmjcsCMYK; break;
    case ioJPEG_YCbCrK: inCS = lmjcsCMYK, comps = 4, jpegCS = lmjcsYCCK; break;
    case ioJPEG_RGB: jpegCS = lmjcsRGB; break;
    default: break;
  }
  j.Comp_SetImageWidth(w);
  j.Comp_SetImageHeight(h);
  j.Comp_SetInColorSpace(inCS);
  j.Comp_SetInputComponents(comps);
  // Needs the input colour space set above and resets the other settings, so colour space,
  // density, quality and sampling have to follow it.
  j.Comp_SetDefaults();
  j.Comp_SetColorSpace(jpegCS);
  j.Comp_SetDensityUnit(1);
  // A resolution of 0 gives way to the default; the mask fits the value to the 16-bit field of the
  // JFIF header.
  j.Comp_SetXDensity((params.DpiX != 0 ? params.DpiX : gs.DefaultDpiX) & 0xFFFF);
  j.Comp_SetYDensity((params.DpiY != 0 ? params.DpiY : gs.DefaultDpiY) & 0xFFFF);
  j.Comp_SetDCTMethod(DCTOf(params.JPEG_DCTMethod));
  j.Comp_SetOptimizeCoding(params.JPEG_OptimalHuffman);
  j.Comp_SetSmoothingFactor(params.JPEG_Smooth);
  // The second argument holds the quantization tables to baseline range, which matters at the
  // lowest qualities.
  j.Comp_SetQuality(std::clamp(params.JPEG_Quality, 1, 100), true);
  // The factors are those of the luma channel against 1 x 1 chroma: 2 x 1 halves the colour
  // resolution across, 2 x 2 halves it both ways, and 1 x 1 keeps it in full.
  if (params.JPEG_ColorSpace == ioJPEG_YCbCr) {
    switch (params.JPEG_CromaSubsampling) {
      case ioJPEG_MEDIUM: j.Comp_SetSampleFactor(0, 2, 1); break;
      case ioJPEG_NONE: j.Comp_SetSampleFactor(0, 1, 1); break;
      default: j.Comp_SetSampleFactor(0, 2, 2); break;
    }
    j.Comp_SetSampleFactor(1, 1, 1);
    j.Comp_SetSampleFactor(2, 1, 1);
  }
  // The library leaves out the JFIF header for CMYK by default, and with it the density. The
  // request comes after the colour space is set, because that call resets it.
  if (params.JPEG_ColorSpace == ioJPEG_CMYK) j.Comp_SetWriteJFIFHeader(true);
  // The scan script depends on the number of components, so it is made once the colour space is
  // fixed.
  if (params.JPEG_Progressive) j.Comp_SimpleProgression();
  j.Comp_StartCompress(true);

  // Markers can be written just between the start of compression and the first row. A profile that
  // was already applied to the pixels is left out, as it no longer describes them.
  if (params.InputICCProfile.IsValid() && !params.InputICCProfile.Applied)
    LMSetICCProfileMarkers(params.JPEG_MarkerList, params.InputICCProfile.Raw);
  LMSortMarkersForWrite(params.JPEG_MarkerList);
  const TLMMarkerList& list = params.JPEG_MarkerList;
  for (int32_t i = 0; i < list.Count(); ++i) {
    // APP14 is the Adobe marker that tells decoders the colour transform. The library writes its
    // own where the chosen colour space needs one, and a kept one could contradict it.
    if (list.MarkerType(i) == 0xEE) continue;
    const std::vector<uint8_t>& d = list.MarkerData(i);
    j.Comp_WriteMarker(list.MarkerType(i), d.data(), static_cast<uint32_t>(d.size()));
  }

  std::vector<uint8_t> rowBuffer;
  if (comps == 4) rowBuffer.resize(size_t(w) * 4);
  const double step = 100.0 / h;
  int64_t total = 0;
  int32_t written = 0;
  while (j.Comp_GetNextScanlineIndex() < h && !aborting) {
    const uint8_t* row = src->Scanline(written);
    // The library's interface wants a non-const pointer, though it just reads the row.
    uint8_t* in = const_cast<uint8_t*>(row);
    if (comps == 4) {
      LMBGRToCMYKRow(row, rowBuffer.data(), w, gs.UseCMYKProfile);
      in = rowBuffer.data();
    }
    const int32_t n = j.Comp_WriteScanlines(&in, 1);
    if (n <= 0) break;
    written += n;
    total += n;
    if (!progress.Report(TruncToInt(total * step))) aborting = true;
  }
  // Flushes the last data and writes the end marker. After an abort this is skipped and CodecScope
  // tears the compressor down.
  if (!aborting) j.Comp_FinishCompress();
  return !aborting;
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
  // A bare JPEG starts with FF D8 and cannot match. The length is little-endian: 10 27 00 00 is
  // 10000, so with the header at position 0 the data ends at 10012, or at the end of a shorter
  // stream.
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
  // Resolution: EXIF when JFIF gave 1 x 1, defaults for anything unusable.
  const TLMIOSettings& gs = LMIOSettings();
  // With GetMetaData off the EXIF resolution is 0 after ClearMetadata, so 1 x 1 becomes 0 here and
  // then the default. EXIF values that are missing are filled from the result, so this order
  // matters.
  if (params.DpiX == 1 && params.DpiY == 1) {
    params.DpiX = TruncToInt(params.EXIF_XResolution * ResolutionFactor(params));
    params.DpiY = TruncToInt(params.EXIF_YResolution * ResolutionFactor(params));
  }
  if (params.DpiX < 2) params.DpiX = gs.DefaultDpiX;
  if (params.DpiY < 2) params.DpiY = gs.DefaultDpiY;
  if (params.EXIF_XResolution <= 0) params.EXIF_XResolution = params.DpiX;
  if (params.EXIF_YResolution <= 0) params.EXIF_YResolution = params.DpiY;
  // Leaves the stream behind an embedded picture even after a failed read, so that a container can
  // go on with its next item.
  if (endOfData >= 0) stream.Seek(endOfData);
  if (aborting || progress.Aborting()) return progress.Abort();
  return true;
}

bool LMWriteJPEG(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                 TLMProgressRec& progress) {
  bool aborting = false;
  // Converts the caller's bitmap itself, and this is not undone after the write.
  if (bitmap.PixelFormat() != lm1g && bitmap.PixelFormat() != lm24RGB)
    bitmap.SetPixelFormat(lm24RGB);
  // Edits the caller's marker list, which therefore holds the updated blocks after the save.
  PrepareMarkers(params);
  bool ok = false;
  try {
    ok = WriteImage(stream, bitmap, params, progress, aborting);
  } catch (const ELMJpegException&) {
    // Unlike a read, a write passes a library error on to the caller, once the progress has been
    // told of the abort.
    progress.Abort();
    throw;
  }
  if (!ok || aborting || progress.Aborting()) return progress.Abort();
  return true;
}

void LMApplyExifOrientation(TLMBitmap& bitmap, int32_t o) {
  // Pixels are moved as whole bytes, so one-bit pictures are left alone, as are orientation 1 and
  // values outside the EXIF range.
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
      // Works backwards from each target pixel to its source. With orientation 6 a 4 x 3 picture
      // becomes 3 x 4: target (0,0) takes source (0,2) and target (2,0) takes source (0,0), a
      // quarter turn clockwise.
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
  // The copied bytes are palette indices and mean nothing without the palette.
  if (bitmap.PixelFormat() == lm8p) bitmap.CopyPaletteTo(&out);
  bitmap.AssignImage(&out);
  if (alpha) {
    // The detached mask is turned by the same rule, so it still lies over the right pixels.
    LMApplyExifOrientation(*alpha, o);
    bitmap.ReplaceAlphaChannel(std::move(alpha));
  }
}

// Detection stays with the registry's own check (FF D8 FF within the first
// 150 bytes, camera-raw files excluded), which is that of this format.
extern "C" void LMRegister_JPEG() { LMRegisterCodec(ioJPEG, LMReadJPEG, LMWriteJPEG, nullptr); }
