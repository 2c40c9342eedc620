// The I/O parameters record: after a load it describes the picture that was
// read (size, format, resolution, palette, per-format fields, metadata);
// before a save its per-format fields steer the writer. One record belongs
// to each TLumoraIO; a bitmap can carry a copy (it derives from
// TLMBitmapParams for that).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmtypes.h"

// ---------------------------------------------------------------------------
// File type codes (0 = none / not known).
using TIOFileType = int32_t;

inline constexpr TIOFileType ioUnknown = 0;
inline constexpr TIOFileType ioTIFF = 1;
inline constexpr TIOFileType ioGIF = 2;
inline constexpr TIOFileType ioJPEG = 3;
inline constexpr TIOFileType ioPCX = 4;
inline constexpr TIOFileType ioBMP = 5;
inline constexpr TIOFileType ioICO = 6;
inline constexpr TIOFileType ioCUR = 7;
inline constexpr TIOFileType ioPNG = 8;
inline constexpr TIOFileType ioWMF = 9;
inline constexpr TIOFileType ioEMF = 10;
inline constexpr TIOFileType ioTGA = 11;
inline constexpr TIOFileType ioPXM = 12;
inline constexpr TIOFileType ioJP2 = 13;
inline constexpr TIOFileType ioJ2K = 14;
inline constexpr TIOFileType ioAVI = 15;
inline constexpr TIOFileType ioWBMP = 16;
inline constexpr TIOFileType ioPS = 17;
inline constexpr TIOFileType ioPDF = 18;
inline constexpr TIOFileType ioDCX = 19;
inline constexpr TIOFileType ioRAW = 20;
inline constexpr TIOFileType ioBMPRAW = 21;
inline constexpr TIOFileType ioWMV = 22;
inline constexpr TIOFileType ioMPEG = 23;
inline constexpr TIOFileType ioPSD = 24;
inline constexpr TIOFileType ioLMV = 25;
inline constexpr TIOFileType ioLYR = 26;
inline constexpr TIOFileType ioALL = 27;
inline constexpr TIOFileType ioDICOM = 28;
inline constexpr TIOFileType ioWIC_HDP = 29;
inline constexpr TIOFileType ioSVG = 31;
inline constexpr TIOFileType ioWIC_DDS = 32;
inline constexpr TIOFileType ioHEIF = 33;
inline constexpr TIOFileType ioWEBP = 34;
inline constexpr TIOFileType ioJXL = 35;
inline constexpr TIOFileType ioOtherWIC = 99;
inline constexpr TIOFileType ioArchive = 8292;

// Resolution used when a file gives none (or a value below 2).
inline constexpr int32_t kIODefaultDpi = 300;

// ---------------------------------------------------------------------------
// Per-format enumerations.
enum TIOJPEGColorSpace : uint8_t {
  ioJPEG_RGB,
  ioJPEG_GRAYLEV,
  ioJPEG_YCbCr,
  ioJPEG_CMYK,
  ioJPEG_YCbCrK
};
enum TIOJPEGDCTMethod : uint8_t { ioJPEG_ISLOW, ioJPEG_IFAST, ioJPEG_FLOAT };
enum TIOJPEGCromaSubsampling : uint8_t { ioJPEG_MEDIUM, ioJPEG_HIGH, ioJPEG_NONE };
enum TIOJPEGScale : uint8_t {
  ioJPEG_AUTOCALC,
  ioJPEG_FULLSIZE,
  ioJPEG_HALF,
  ioJPEG_QUARTER,
  ioJPEG_EIGHTH
};
enum TIOPNGFilter : uint8_t {
  ioPNG_FILTER_NONE,
  ioPNG_FILTER_SUB,
  ioPNG_FILTER_PAETH,
  ioPNG_FILTER_UP,
  ioPNG_FILTER_AVG,
  ioPNG_FILTER_ALL
};
enum TIOBMPVersion : uint8_t {
  ioBMP_BM,       // any other header size (reading only)
  ioBMP_BM3,      // 40 bytes
  ioBMP_BMOS2V1,  // 12 bytes
  ioBMP_BMOS2V2,  // 64 bytes
  ioBMP_V3,       // 56 bytes
  ioBMP_V4,       // 108 bytes
  ioBMP_V5        // 124 bytes
};
enum TIOBMPCompression : uint8_t { ioBMP_UNCOMPRESSED, ioBMP_RLE };
enum TIOTIFFCompression : uint8_t {
  ioTIFF_UNCOMPRESSED,
  ioTIFF_CCITT1D,
  ioTIFF_G3FAX1D,
  ioTIFF_G3FAX2D,
  ioTIFF_G4FAX,
  ioTIFF_LZW,
  ioTIFF_OLDJPEG,
  ioTIFF_JPEG,
  ioTIFF_PACKBITS,
  ioTIFF_ZIP,
  ioTIFF_DEFLATE,
  ioTIFF_UNKNOWN
};
enum TIOTIFFPhotometInterpret : uint8_t {
  ioTIFF_WHITEISZERO,
  ioTIFF_BLACKISZERO,
  ioTIFF_RGB,
  ioTIFF_RGBPALETTE,
  ioTIFF_TRANSPMASK,
  ioTIFF_CMYK,
  ioTIFF_YCBCR,
  ioTIFF_CIELAB
};
enum TIOByteOrder : uint8_t { ioBigEndian, ioLittleEndian };
enum TIOPCXCompression : uint8_t { ioPCX_UNCOMPRESSED, ioPCX_RLE };
enum TIOJ2KColorSpace : uint8_t { ioJ2000_GRAYLEV, ioJ2000_RGB, ioJ2000_YCbCr };
// GIF disposal methods 0-3.
enum TIOGIFAction : uint8_t {
  ioGIF_None,
  ioGIF_DontRemove,
  ioGIF_DrawBackground,
  ioGIF_RestorePrev
};

// ---------------------------------------------------------------------------
// JPEG marker segments kept from a read and written back by the next save.
struct TLMMarker {
  uint8_t Code = 0;           // e.g. 0xE1 for APP1
  std::vector<uint8_t> Data;  // segment data without marker and length bytes
};

class TLMMarkerList {
 public:
  int32_t Count() const { return static_cast<int32_t>(fItems.size()); }
  const TLMMarker& Item(int32_t index) const { return fItems.at(index); }
  uint8_t MarkerType(int32_t index) const { return fItems.at(index).Code; }
  const std::vector<uint8_t>& MarkerData(int32_t index) const { return fItems.at(index).Data; }
  // Data longer than 65535 bytes is cut to 65535 (a segment cannot hold more).
  int32_t AddMarker(uint8_t code, const void* data, int64_t length);
  void InsertMarker(int32_t index, uint8_t code, const void* data, int64_t length);
  void SetMarker(int32_t index, uint8_t code, const void* data, int64_t length);
  int32_t IndexOf(uint8_t code) const;  // first entry with the code, or -1
  void DeleteMarker(int32_t index);
  void DeleteMarkerInstances(uint8_t code);
  void Clear() { fItems.clear(); }
  // Ascending by code; ICC profile chunks (APP2 "ICC_PROFILE") by chunk number.
  void Sort();
  void Assign(const TLMMarkerList& src) { fItems = src.fItems; }

 private:
  std::vector<TLMMarker> fItems;
};

// IPTC records (record number, dataset number, data).
struct TLMIPTCRecord {
  uint8_t Record = 2;
  uint8_t DataSet = 0;
  std::vector<uint8_t> Data;
};
class TLMIPTCList {
 public:
  std::vector<TLMIPTCRecord> Records;
  bool UserChanged = false;  // the program edited the records
  int32_t Count() const { return static_cast<int32_t>(Records.size()); }
  void Clear() {
    Records.clear();
    UserChanged = false;
  }
};

// An embedded colour profile as raw ICC bytes.
class TIOICCProfile {
 public:
  std::vector<uint8_t> Raw;
  bool Applied = false;  // the pixels were already converted through it
  // A usable profile: at least the 128-byte header, "acsp" at offset 36 and
  // a declared size that fits.
  bool IsValid() const;
  bool IsEmpty() const { return Raw.empty(); }
  void LoadFromBuffer(const void* data, int64_t length);
  void Clear() {
    Raw.clear();
    Applied = false;
  }
};

struct TIOICOSize {
  int32_t Width = 0;
  int32_t Height = 0;
};

// ---------------------------------------------------------------------------
class TLMRowSink;
class TLMRowSource;

class TIOParams : public TLMBitmapParams {
 public:
  TIOParams() { SetDefaultParams(); }
  // The member defaults only, without the global settings.
  struct NoInit {};
  explicit TIOParams(NoInit) {}
  TIOParams(const TIOParams&) = default;
  TIOParams& operator=(const TIOParams&) = default;
  ~TIOParams() override = default;

  std::unique_ptr<TLMBitmapParams> Clone() const override {
    return std::make_unique<TIOParams>(*this);
  }
  void Assign(const TIOParams& src) { *this = src; }

  // Every field to its default. Width and Height become 0 here; TLumoraIO's
  // SetDefaultParams sets them to its image's size.
  void SetDefaultParams();
  // What a reader resets before reading a file: the metadata and the fields
  // that describe a file (palette, counts, original size, resolution),
  // leaving the settings that steer writers and the page to read.
  void ResetInfo();
  // Clears EXIF, IPTC, XMP, the marker list, the text lists, the input
  // colour profile and the comments.
  void ClearMetadata();
  // What a save without metadata writes: ClearMetadata and the text fields
  // of TIFF and Targa, keeping the orientation of the pixels.
  void StripMetadata();

  int32_t ColorMapCount() const { return static_cast<int32_t>(ColorMap.size()); }

  // --- common -------------------------------------------------------------
  std::string Filename;
  TIOFileType FileType = ioUnknown;
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t OriginalWidth = 0;
  int32_t OriginalHeight = 0;
  int32_t BitsPerSample = 8;
  int32_t SamplesPerPixel = 3;
  int32_t DpiX = kIODefaultDpi;
  int32_t DpiY = kIODefaultDpi;
  int32_t ImageIndex = 0;
  int32_t ImageCount = 0;
  // The last read met a file that ended (or broke off) before its picture
  // did; the reader filled in what was missing.
  bool DataIncomplete = false;
  // Set before a read: the reader fills the fields that describe the
  // picture (size, depth, resolution, palette) and stops before it
  // allocates any pixels; HeaderRead then tells that it got that far and
  // HeaderPixelFormat what the picture would have been read as.
  bool HeaderOnly = false;
  bool HeaderRead = false;
  TLMPixelFormat HeaderPixelFormat = lmNull;
  // Why the last read failed, in words for the user, where that is known
  // beyond bad data (a picture above the pixel limit, too large for memory
  // or for the temporary folder's disk); empty otherwise.
  std::string ReadError;
  bool AutoScaleImport = false;
  int32_t LoadToWidth = 0;
  int32_t LoadToHeight = 0;
  bool NativePixelFormat = false;
  // Set before a save: 8 asks the writers that hold 16-bit samples (PNG,
  // TIFF, PPM/PGM, JPEG 2000) to write a 16-bit picture at 8 bits, rounded
  // as every 8-bit-only writer does (LMRound16To8); 0 keeps its depth.
  int32_t WriteBitsPerSample = 0;
  bool GetMetaData = true;
  bool EnableAdjustOrientation = false;
  std::vector<TRGB> ColorMap;  // palette of the file (blue, green, red)

  // --- JPEG ---------------------------------------------------------------
  int32_t JPEG_Quality = 80;
  TIOJPEGColorSpace JPEG_ColorSpace = ioJPEG_YCbCr;
  TIOJPEGDCTMethod JPEG_DCTMethod = ioJPEG_ISLOW;
  TIOJPEGCromaSubsampling JPEG_CromaSubsampling = ioJPEG_HIGH;
  bool JPEG_OptimalHuffman = false;
  int32_t JPEG_Smooth = 0;
  bool JPEG_Progressive = false;
  TIOJPEGScale JPEG_Scale = ioJPEG_FULLSIZE;
  int32_t JPEG_ScaleUsed = 1;
  int32_t JPEG_WarningTot = 0;
  int32_t JPEG_WarningCode = 0;
  bool JPEG_EnableAdjustOrientation = false;
  bool JPEG_GetExifThumbnail = false;
  TLMMarkerList JPEG_MarkerList;

  // --- PNG ----------------------------------------------------------------
  TRGB PNG_Background{0, 0, 0};
  int32_t PNG_Compression = 5;
  TIOPNGFilter PNG_Filter = ioPNG_FILTER_NONE;
  bool PNG_Interlaced = false;
  std::vector<std::string> PNG_TextKeys;
  std::vector<std::string> PNG_TextValues;
  std::vector<std::string> PNG_Chunks;  // "keyword=text" lines

  // --- GIF ----------------------------------------------------------------
  std::string GIF_Version = "GIF89a";
  int32_t GIF_ImageIndex = 0;
  int32_t GIF_ImageCount = 0;
  int32_t GIF_XPos = 0;
  int32_t GIF_YPos = 0;
  int32_t GIF_WinWidth = 0;
  int32_t GIF_WinHeight = 0;
  int32_t GIF_DelayTime = 0;
  bool GIF_FlagTranspColor = false;
  TRGB GIF_TranspColor{0, 0, 0};
  bool GIF_Interlaced = false;
  TRGB GIF_Background{0, 0, 0};
  int32_t GIF_Ratio = 0;
  std::vector<std::string> GIF_Comments;
  TIOGIFAction GIF_Action = ioGIF_DrawBackground;
  bool GIF_RAWLoad = false;

  // --- BMP ----------------------------------------------------------------
  TIOBMPVersion BMP_Version = ioBMP_BM3;
  TIOBMPCompression BMP_Compression = ioBMP_UNCOMPRESSED;
  bool BMP_HandleTransparency = false;

  // --- TIFF ---------------------------------------------------------------
  TIOTIFFCompression TIFF_Compression = ioTIFF_UNCOMPRESSED;
  TIOTIFFPhotometInterpret TIFF_PhotometInterpret = ioTIFF_RGB;
  TIOByteOrder TIFF_ByteOrder = ioLittleEndian;
  int32_t TIFF_JPEGQuality = 80;
  int32_t TIFF_ZIPCompression = 1;
  int32_t TIFF_ImageIndex = 0;
  int32_t TIFF_ImageCount = 0;
  int32_t TIFF_Orientation = 1;
  int32_t TIFF_PlanarConf = 1;
  int32_t TIFF_XPos = 0;
  int32_t TIFF_YPos = 0;
  int32_t TIFF_PageNumber = -1;
  int32_t TIFF_PageCount = -1;
  std::string TIFF_DocumentName;
  std::string TIFF_ImageDescription;
  std::string TIFF_PageName;
  bool TIFF_EnableAdjustOrientation = false;

  // --- Targa --------------------------------------------------------------
  bool TGA_Compressed = true;
  std::string TGA_Descriptor;
  std::string TGA_Author;
  std::string TGA_ImageName;
  TRGB TGA_Background{0, 0, 0};
  int32_t TGA_XPos = 0;
  int32_t TGA_YPos = 0;
  double TGA_AspectRatio = 1.0;
  double TGA_Gamma = 2.2;
  bool TGA_GrayLevel = false;

  // --- PCX ----------------------------------------------------------------
  int32_t PCX_Version = 5;
  TIOPCXCompression PCX_Compression = ioPCX_RLE;

  // --- Portable pixmaps --------------------------------------------------
  // The kind a save writes, from the file name: 4 bilevel (PBM, P4), 5 grey
  // (PGM, P5), 6 colour (PPM, P6); 0 (PNM, PXM, a stream) the picture's own.
  int32_t PXM_Kind = 0;

  // --- JPEG 2000 ----------------------------------------------------------
  double J2000_Rate = 0.95;
  TIOJ2KColorSpace J2000_ColorSpace = ioJ2000_RGB;

  // --- Icon and cursor ----------------------------------------------------
  // Sizes and bit depths of the images an icon holds (read) or gets
  // (write); empty on writing means one image of the picture's own size.
  std::vector<TIOICOSize> ICO_Sizes;
  std::vector<int32_t> ICO_BitCount;
  TRGB ICO_Background{0, 0, 0};
  int32_t ICO_ImageIndex = 0;
  int32_t CUR_XHotSpot = 0;
  int32_t CUR_YHotSpot = 0;

  // --- WebP and HEIF ------------------------------------------------------
  int32_t WEBP_Quality = 75;
  bool WEBP_Lossless = false;
  int32_t HEIF_Quality = 80;
  bool HEIF_AVIF = false;  // write AV1 (AVIF) instead of HEVC (HEIC)

  // --- JPEG XL ------------------------------------------------------------
  // Quality 0..100 of the lossy coder (90 is libjxl's distance 1, 100 is
  // lossless); JXL_Lossless writes every sample exactly whatever the quality.
  int32_t JXL_Quality = 90;
  bool JXL_Lossless = false;

  // --- EXIF (the fields this build keeps) ---------------------------------
  bool EXIF_HasEXIFData = false;
  double EXIF_XResolution = 0;
  double EXIF_YResolution = 0;
  int32_t EXIF_ResolutionUnit = 2;  // 2 per inch, 3 per centimetre
  int32_t EXIF_Orientation = 1;
  std::string EXIF_InteropIndex;
  std::string EXIF_InteropVersion;
  std::string EXIF_ImageDescription;
  std::string EXIF_Make;
  std::string EXIF_Model;
  std::string EXIF_Software;
  std::string EXIF_DateTime;
  std::string EXIF_DateTimeOriginal;
  std::string EXIF_Artist;
  std::string EXIF_Copyright;
  std::vector<uint8_t> EXIF_Raw;  // the whole EXIF block as read (TIFF structure)

  // --- other metadata -----------------------------------------------------
  TLMIPTCList IPTC_Info;
  std::string XMP_Info;
  TIOICCProfile InputICCProfile;

  // --- rows handed on (imaging/io/lmrowpipe.h), not owned -----------------
  // Set by a caller for one read or write of a format that streams rows:
  // the reader then fills RowSink instead of the bitmap, the writer takes
  // its rows from RowSource and leaves the (empty) bitmap alone.
  TLMRowSink* RowSink = nullptr;
  TLMRowSource* RowSource = nullptr;
};

// What a loading path records once it has turned a read picture upright by
// EXIF_Orientation (imaging/proc/upright.h): orientation 1, EXIF and TIFF,
// so that writers write 1; the picture's new size.
void LMMarkUpright(TIOParams& p, int32_t width, int32_t height);

// ---------------------------------------------------------------------------
// Settings of the file layer, with their default values.

// Which implementation serves a codec: the built-in library, or none (the
// codec then acts as absent).
enum TLMImagingEngine : uint8_t { lmenAuto, lmenNone };

struct TLMIOSettings {
  // Global defaults of new parameter records.
  int32_t DefaultJPEGQuality = 80;
  TIOJPEGDCTMethod DefaultJPEGDCTMethod = ioJPEG_ISLOW;
  TIOJPEGScale DefaultJPEGScale = ioJPEG_FULLSIZE;
  // Codec engines.
  TLMImagingEngine JPEGEngine = lmenAuto;
  TLMImagingEngine PNGEngine = lmenAuto;
  TLMImagingEngine PDFEngine = lmenAuto;
  TLMImagingEngine WebPEngine = lmenAuto;
  // Resolution of files that state none.
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  // Colour management of JPEG files.
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  // Alpha threshold of the PNG writer.
  int32_t DefaultAlphaThreshold = 225;
  // Writers choose the bit depth from the picture's pixel format.
  bool AutoSetBitDepth = false;
  // Colour quantizer: -1 automatic, 0 NeuQuant, 1 box splitting.
  int32_t ColorReductionAlgorithm = -1;
  // -1 automatic, else 0..100.
  int32_t ColorReductionQuality = -1;
  // Extensions handled by the platform's other codecs ("" none; "-" also
  // switches off their content checks). This build has none.
  std::string WICFileTypes;
};
// The one settings object; change it at start-up only (read without locks).
TLMIOSettings& LMIOSettings();
