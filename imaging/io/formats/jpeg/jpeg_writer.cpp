// JPEG writer: the kept marker segments brought up to date (resolution,
// IPTC, EXIF, XMP, colour profile) and the rows in the chosen colour space.
#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/codec_convert.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jpeg/jpeg_color.h"
#include "imaging/io/formats/jpeg/jpeg_markers.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/lmrowpipe.h"
#include "imaging/io/metadata.h"

namespace {

// Data bytes one marker segment can hold (its length field counts itself).
constexpr size_t kMaxSegmentData = 65533;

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

// What the metadata follow of the picture written: its size and, when
// asked for, its thumbnail. Rows handed on from a row source keep the size
// and orientation of the picture read (the banded path runs only steps that
// change neither), so no thumbnail is made for them.
struct TMarkerPicture {
  int32_t width = 0, height = 0;
  std::function<std::vector<uint8_t>()> thumbnail;
};

// An APP1 EXIF payload brought up to the picture written (size, orientation,
// thumbnail); the same bytes when nothing differs.
std::vector<uint8_t> ExifFollowing(const std::vector<uint8_t>& app1, const TIOParams& p,
                                   const TMarkerPicture& picture, bool thumbnail) {
  if (app1.size() <= 6) return app1;
  TIOParams q(TIOParams::NoInit{});
  q.EXIF_Raw.assign(app1.begin() + 6, app1.end());
  q.EXIF_Orientation = p.EXIF_Orientation;
  q.Width = p.Width;
  q.Height = p.Height;
  const std::vector<uint8_t> tiff =
      LMExifForWrite(q, picture.width, picture.height,
                     thumbnail ? picture.thumbnail : std::function<std::vector<uint8_t>()>());
  if (tiff == q.EXIF_Raw) return app1;
  std::vector<uint8_t> out(kLMExifHeader, kLMExifHeader + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

// Marker-list edits of the save frame (steps 5 to 8).
void PrepareMarkers(TIOParams& p, TLMBitmap& bitmap) {
  TMarkerPicture picture;
  if (p.RowSource) {
    picture.width = p.RowSource->Width();
    picture.height = p.RowSource->Height();
  } else {
    picture.width = bitmap.Width();
    picture.height = bitmap.Height();
    picture.thumbnail = [&bitmap] { return LMExifThumbnail(bitmap); };
  }
  TLMMarkerList& list = p.JPEG_MarkerList;
  LMPatchPhotoshopResolution(list, p.DpiX, p.DpiY);
  // Records from another format (or a JPEG without a Photoshop block) get one.
  if (p.IPTC_Info.UserChanged || (p.IPTC_Info.Count() > 0 && list.IndexOf(0xED) < 0)) {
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
  // A comment read from another format becomes a COM segment.
  if (list.IndexOf(0xFE) < 0) {
    const std::string comment = LMPictureComment(p);
    if (!comment.empty() && comment.size() <= kMaxSegmentData)
      list.AddMarker(0xFE, comment.data(), int64_t(comment.size()));
  }
  if (p.EXIF_HasEXIFData) {
    std::vector<uint8_t> original;
    for (int32_t i = 0; i < list.Count(); ++i) {
      const std::vector<uint8_t>& d = list.MarkerData(i);
      if (list.MarkerType(i) == 0xE1 && LMIsExifApp1(d.data(), d.size())) {
        original = d;
        list.DeleteMarker(i);
        break;
      }
    }
    if (original.empty() && !p.EXIF_Raw.empty()) {
      original.assign(kLMExifHeader, kLMExifHeader + 6);
      original.insert(original.end(), p.EXIF_Raw.begin(), p.EXIF_Raw.end());
    }
    // Size, orientation and thumbnail follow the picture first (against the
    // orientation as read), then the fields go in.
    const std::vector<uint8_t> followed = ExifFollowing(original, p, picture, true);
    std::vector<uint8_t> block = LMEncodeExif(ExifFieldsOf(p), &followed);
    if (block.size() > kMaxSegmentData) {
      const std::vector<uint8_t> bare = ExifFollowing(original, p, picture, false);
      block = LMEncodeExif(ExifFieldsOf(p), &bare);
    }
    // A block from elsewhere (a PNG eXIf chunk) may not fit one segment;
    // then only the fields go out, never a cut block.
    if (block.size() > kMaxSegmentData) block = LMEncodeExif(ExifFieldsOf(p));
    list.AddMarker(0xE1, block.data(), int64_t(block.size()));
  }
  for (int32_t i = 0; i < list.Count(); ++i) {
    if (list.MarkerType(i) == 0xE1 && LMIsXmpApp1(list.MarkerData(i))) {
      list.DeleteMarker(i);
      break;
    }
  }
  // A packet too long for one segment is not written rather than cut.
  const std::string xmp = LMXmpForWrite(p, picture.width, picture.height);
  if (!xmp.empty() && xmp.size() + kLMXmpHeaderSize <= kMaxSegmentData) {
    std::vector<uint8_t> data(kLMXmpHeader, kLMXmpHeader + kLMXmpHeaderSize);
    data.insert(data.end(), xmp.begin(), xmp.end());
    list.AddMarker(0xE1, data.data(), int64_t(data.size()));
  }
}

// Puts the saved alpha state back however the write ends.
struct AlphaScope {
  TLMBitmap* bitmap = nullptr;
  ~AlphaScope() {
    if (bitmap) bitmap->RestoreState();
  }
};

bool WriteImage(TLMOutStream& stream, TLMBitmap& image, TIOParams& params, TLMProgressRec& progress,
                bool& aborting) {
  const TLMIOSettings& gs = LMIOSettings();
  // Streaming, the rows come from the source and the bitmap is empty.
  TLMRowSource* source = params.RowSource;
  if (source && source->PixelFormat() != lm24RGB) source = nullptr;
  const int32_t imageW = source ? source->Width() : image.Width();
  const int32_t imageH = source ? source->Height() : image.Height();
  if (imageW == 0 || imageH == 0 || !LMEngineUsable(gs.JPEGEngine) ||
      (params.RowSource && !source)) {
    aborting = true;
    return false;
  }
  TLMJpegCodecScope scope;
  TLMGenericJPEG& j = *scope.jpeg;
  j.Comp_AllocCompStruct();
  j.CreateErrorManager(&aborting);
  j.Comp_SetErrorManager();
  j.Comp_CreateCompress();
  j.Comp_SetupWriteStream(&stream, &aborting);

  AlphaScope alphaScope;
  if (image.AlphaChannelOpt() != nullptr) {
    image.SaveState();
    alphaScope.bitmap = &image;
    image.RemoveAlphaChannel(true, clWhite);
  }
  std::unique_ptr<TLMBitmap> copy;
  const TLMBitmap* src = &image;
  if (!source && image.PixelFormat() != lm24RGB) {
    copy = std::make_unique<TLMBitmap>();
    if (!copy->Allocate(image.Width(), image.Height(), lm24RGB)) {
      aborting = true;
      return false;
    }
    copy->CopyAndConvertFormat(&image);
    src = copy.get();
  }
  if (aborting) return false;

  const int32_t w = imageW, h = imageH;
  TLMJpegColorSpace inCS = lmjcsBGR, jpegCS = lmjcsYCbCr;
  int32_t comps = 3;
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
  j.Comp_SetDefaults();
  j.Comp_SetColorSpace(jpegCS);
  j.Comp_SetDensityUnit(1);
  j.Comp_SetXDensity((params.DpiX != 0 ? params.DpiX : gs.DefaultDpiX) & 0xFFFF);
  j.Comp_SetYDensity((params.DpiY != 0 ? params.DpiY : gs.DefaultDpiY) & 0xFFFF);
  j.Comp_SetDCTMethod(LMJpegDCT(params.JPEG_DCTMethod));
  j.Comp_SetOptimizeCoding(params.JPEG_OptimalHuffman);
  j.Comp_SetSmoothingFactor(params.JPEG_Smooth);
  j.Comp_SetQuality(std::clamp(params.JPEG_Quality, 1, 100), true);
  if (params.JPEG_ColorSpace == ioJPEG_YCbCr) {
    switch (params.JPEG_CromaSubsampling) {
      case ioJPEG_MEDIUM: j.Comp_SetSampleFactor(0, 2, 1); break;
      case ioJPEG_NONE: j.Comp_SetSampleFactor(0, 1, 1); break;
      default: j.Comp_SetSampleFactor(0, 2, 2); break;
    }
    j.Comp_SetSampleFactor(1, 1, 1);
    j.Comp_SetSampleFactor(2, 1, 1);
  }
  if (params.JPEG_ColorSpace == ioJPEG_CMYK) j.Comp_SetWriteJFIFHeader(true);
  if (params.JPEG_Progressive) j.Comp_SimpleProgression();
  j.Comp_StartCompress(true);

  if (params.InputICCProfile.IsValid() && !params.InputICCProfile.Applied)
    LMSetICCProfileMarkers(params.JPEG_MarkerList, params.InputICCProfile.Raw);
  LMSortMarkersForWrite(params.JPEG_MarkerList);
  const TLMMarkerList& list = params.JPEG_MarkerList;
  for (int32_t i = 0; i < list.Count(); ++i) {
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
    const uint8_t* row = source ? source->Row(written) : src->Scanline(written);
    if (!row) {
      aborting = true;
      break;
    }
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
  if (!aborting) j.Comp_FinishCompress();
  return !aborting;
}

}  // namespace

bool LMWriteJPEG(TLMOutStream& stream, TLMBitmap& picture, TIOParams& params,
                 TLMProgressRec& progress) {
  // The caller's picture keeps its format: a copy in the layout written
  // (16 bits rounded to 8 once, here).
  std::unique_ptr<TLMBitmap> copy;
  // Streaming, the rows come from the source: the bitmap is empty.
  TLMBitmap& bitmap = picture.PixelFormat() == lm1g || params.RowSource
                          ? picture
                          : LMInFormat(picture, lm24RGB, copy);
  bool aborting = false;
  PrepareMarkers(params, bitmap);
  bool ok = false;
  try {
    ok = WriteImage(stream, bitmap, params, progress, aborting);
  } catch (const ELMJpegException&) {
    progress.Abort();
    throw;
  }
  if (!ok || aborting || progress.Aborting()) return progress.Abort();
  return true;
}
