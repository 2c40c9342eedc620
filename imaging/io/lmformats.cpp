// Format registry and the extension lookups.
#include "imaging/io/lmformats.h"

#include <algorithm>
#include <cctype>
#include <mutex>

// Codec hooks are optional: a codec not in the build leaves its hook
// undefined and its formats unknown.
extern "C" {
// An undefined weak function has a null address, which RunHooks tests before calling. A new codec
// needs both a declaration here and an entry in that list.
__attribute__((weak)) void LMRegister_BMP();
__attribute__((weak)) void LMRegister_PXM();
__attribute__((weak)) void LMRegister_JPEG();
__attribute__((weak)) void LMRegister_PNG();
__attribute__((weak)) void LMRegister_GIF();
__attribute__((weak)) void LMRegister_TIFF();
__attribute__((weak)) void LMRegister_JPEG2000();
__attribute__((weak)) void LMRegister_WebP();
__attribute__((weak)) void LMRegister_HEIF();
__attribute__((weak)) void LMRegister_TGA();
__attribute__((weak)) void LMRegister_PCX();
__attribute__((weak)) void LMRegister_ICO();
__attribute__((weak)) void LMRegister_WBMP();
__attribute__((weak)) void LMRegister_JXL();
__attribute__((weak)) void LMRegister_RAW();
}

namespace {

// Shared by the camera-raw registry row and CameraRawMasks, so one edit changes loading and saving
// alike. Entries must be upper case and without dots, because the registry lookup compares them
// exactly.
constexpr const char* kCameraRawExtensions =
    "CRW;CR2;CR3;DNG;NEF;RAW;RAF;X3F;ORF;SRF;MRW;DCR;BAY;PEF;SR2;ARW;KDC;MEF;3FR;K25;ERF;CAM;CS1;"
    "DC2;DCS;FFF;MDC;MOS;NRW;PTX;PXN;RDC;RW2;RWL;IIQ;SRW;ARI;CAP;DRF;EIP;R3D;RWZ";

std::vector<TLMFileFormatInfo> BuildRows() {
  struct Row {
    TIOFileType type;
    const char* name;
    const char* ext;
    bool read, write;
  };
  // The order matters: the extension lookup returns the first row that matches, and content
  // detection walks the rows in this order for formats without a fixed place. The flags only state
  // what is allowed; the function pointers stay null until a codec registers.
  const Row rows[] = {
      {ioTIFF, "TIFF Image", "TIFF;TIF;FAX;G3F;G3N", true, true},
      {ioGIF, "GIF Image", "GIF", true, true},
      {ioJPEG, "JPEG Image", "JPEG;JPG;JPE;JIF;JFIF", true, true},
      {ioPCX, "PaintBrush", "PCX", true, true},
      {ioBMP, "Windows Bitmap", "BMP;DIB;RLE", true, true},
      {ioBMPRAW, "Raw Bitmap", "", true, true},
      {ioICO, "Windows Icon", "ICO", true, true},
      {ioCUR, "Windows Cursor", "CUR", true, false},
      {ioPNG, "Portable Network Graphics", "PNG", true, true},
      {ioDICOM, "DICOM Medical Image", "DICOM;DCM;DIC;V2", true, true},
      {ioWMF, "Windows Metafile", "WMF", true, false},
      {ioEMF, "Enhanced Metafile", "EMF", true, false},
      {ioTGA, "Targa Image", "TARGA;TGA;VDA;ICB;VST", true, true},
      {ioPXM, "Portable Pixmap", "PXM;PBM;PGM;PPM", true, true},
      {ioWBMP, "Wireless Bitmap", "WBMP", true, true},
      {ioJP2, "JPEG2000", "JP2", true, true},
      {ioJ2K, "JPEG2000 Code Stream", "J2K;JPC;J2C", true, true},
      {ioPS, "PostScript", "PS;EPS", false, true},
      {ioPDF, "Adobe PDF", "PDF;PDFA;EPDF", true, true},
      {ioDCX, "Multipage PCX", "DCX", true, true},
      {ioRAW, "Camera Raw Image", kCameraRawExtensions, true, false},
      {ioPSD, "Photoshop PSD", "PSD;PSB", true, true},
      {ioLMV, "Vector Objects File", "LMV", true, true},
      {ioALL, "Vector Advanced File", "ALL", true, true},
      {ioLYR, "Lumora Layers", "LMN;LUMORA;LYR", true, true},
      {ioSVG, "Scalable Vector Graphics", "SVG", true, true},
      {ioWIC_HDP, "Microsoft HD Photo", "HDP;WDP;JXR", true, true},
      {ioWIC_DDS, "DirectDraw Surface", "DDS", true, true},
      {ioHEIF, "High Efficiency Image File", "HEIC;HEIF;HEICS;AVCS;HEIFS;AVIF;AVIFS", true, true},
      {ioWEBP, "WebP", "WEBP", true, true},
      {ioJXL, "JPEG XL", "JXL", true, true},
      {ioOtherWIC, "Other Windows Images", "", true, false},
  };
  std::vector<TLMFileFormatInfo> out;
  for (const Row& r : rows) {
    TLMFileFormatInfo info;
    info.FileType = r.type;
    info.FullName = r.name;
    info.Extensions = r.ext;
    info.CanRead = r.read;
    info.CanWrite = r.write;
    out.push_back(std::move(info));
  }
  return out;
}

std::vector<TLMFileFormatInfo>& Rows() {
  // Built on the first call, so a registration made during static initialization finds the table
  // ready. No row is added or removed afterwards, which keeps the row pointers given out by
  // LMFileFormatInfo valid.
  static std::vector<TLMFileFormatInfo> rows = BuildRows();
  return rows;
}

void RunHooks() {
  void (*hooks[])() = {LMRegister_BMP,  LMRegister_PXM,  LMRegister_JPEG,     LMRegister_PNG,
                       LMRegister_GIF,  LMRegister_TIFF, LMRegister_JPEG2000, LMRegister_WebP,
                       LMRegister_HEIF, LMRegister_TGA,  LMRegister_PCX,      LMRegister_ICO,
                       LMRegister_WBMP, LMRegister_JXL,  LMRegister_RAW};
  for (auto hook : hooks)
    if (hook != nullptr) hook();
}

std::once_flag gOnce;

const std::vector<TLMFileFormatInfo>& Registry() {
  // Registration goes through Rows() and not Registry(), because entering call_once again on the
  // same flag from inside a hook would never finish. For the same reason a hook must not call the
  // lookups that use Registry().
  std::call_once(gOnce, [] {
    Rows();
    RunHooks();
  });
  return Rows();
}

std::string Upper(std::string s) {
  // The cast to unsigned char is required: toupper is undefined for negative values, which plain
  // char can give for non-ASCII bytes.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The extension, dot included and lower case, occurs in the mask list
// ("*.JPG;*.JPE") with ";" appended; "*.*" matches everything.
bool MatchesMask(const std::string& dotExtLower, const std::string& masks) {
  // Refuses an empty string and a lone dot, so a name without an extension does not match even
  // "*.*".
  if (dotExtLower.size() < 2) return false;
  // The added ";" closes the last mask too, so one search form covers the list. The dot and the
  // ";" anchor both ends: ".jp;" is not found in "*.jpg;*.jpe;", but ".jpe;" is.
  std::string m = Lower(masks) + ";";
  if (m.find("*.*;") != std::string::npos) return true;
  return m.find(dotExtLower + ";") != std::string::npos;
}

// Camera-raw extensions as a mask list.
std::string CameraRawMasks() {
  std::string out;
  std::string ext = kCameraRawExtensions;
  size_t start = 0;
  // Turns "CRW;CR2" into "*.CRW;*.CR2". The last piece has no separator, so its end is set to the
  // list length and the next start lies one past it, which ends the loop.
  while (start <= ext.size()) {
    size_t end = ext.find(';', start);
    if (end == std::string::npos) end = ext.size();
    if (!out.empty()) out += ";";
    out += "*." + ext.substr(start, end - start);
    start = end + 1;
  }
  return out;
}

// The WIC file-type list as upper-case text without "*" and ".".
std::string WicExtensions() {
  std::string out;
  for (char c : LMIOSettings().WICFileTypes)
    if (c != '*' && c != '.') out += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
void LMRegisterCodec(TIOFileType type, TLMReadFunc read, TLMWriteFunc write, TLMDetectFunc detect) {
  for (TLMFileFormatInfo& info : Rows()) {
    if (info.FileType != type) continue;
    // A function for a direction the row does not allow is dropped, so PostScript stays write-only
    // even if a reader is passed. The check is stored regardless, but detection uses it only
    // together with a reader. A type without a row is ignored, and a second registration replaces
    // the first.
    if (info.CanRead) info.ReadFunction = read;
    if (info.CanWrite) info.WriteFunction = write;
    info.TryFunction = detect;
    return;
  }
}

const std::vector<TLMFileFormatInfo>& LMFileFormats() { return Registry(); }

const TLMFileFormatInfo* LMFileFormatInfo(TIOFileType type) {
  for (const TLMFileFormatInfo& info : Registry())
    if (info.FileType == type) return &info;
  return nullptr;
}

bool LMIsReadable(TIOFileType type) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(type);
  // Tests the registered function and not CanRead: a format whose codec is absent is allowed by
  // its row but still not readable.
  return info != nullptr && info->ReadFunction != nullptr;
}

bool LMIsWritable(TIOFileType type) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(type);
  return info != nullptr && info->WriteFunction != nullptr;
}

std::string LMExtractFileExt(const std::string& fileName) {
  size_t slash = fileName.find_last_of('/');
  size_t dot = fileName.find_last_of('.');
  // A dot before the last slash belongs to a directory, so "dir.v1/file" has no extension. Only
  // the last dot counts: "a.tar.gz" gives "gz".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  return fileName.substr(dot + 1);
}

TIOFileType LMExtensionToFileType(const std::string& extIn) {
  std::string ext = Lower(extIn);
  if (!ext.empty() && ext[0] == '.') ext.erase(0, 1);
  if (ext.empty()) return ioUnknown;
  std::string up = Upper(ext);
  std::string wic = WicExtensions();
  // The configured WIC list is consulted before the registry, so an extension named there goes to
  // the WIC type even if a built-in row also has it.
  if (!wic.empty() && (wic + ";").find(up + ";") != std::string::npos) return ioOtherWIC;
  for (const TLMFileFormatInfo& info : Registry()) {
    std::string list = info.Extensions;
    size_t start = 0;
    // Rows with an empty list, such as the raw bitmap, are passed over and cannot be reached by
    // extension.
    while (!list.empty() && start <= list.size()) {
      size_t end = list.find(';', start);
      if (end == std::string::npos) end = list.size();
      // Compares a whole entry, so "TI" does not match "TIF". The length condition rules out empty
      // entries.
      if (list.compare(start, end - start, up) == 0 && end > start) return info.FileType;
      start = end + 1;
    }
  }
  std::string dot = "." + ext;
  // The media types have no registry row, so they are matched by mask once the registry has found
  // nothing.
  if (MatchesMask(dot, "*.MPEG;*.MPG;*.MP4;*.MKV")) return ioMPEG;
  if (MatchesMask(dot, "*.WMV")) return ioWMV;
  return ioUnknown;
}

TIOFileType LMFileTypeFromName(const std::string& fileName) {
  std::string ext = Lower(LMExtractFileExt(fileName));
  // AVI has no registry row either. Testing it first also puts it ahead of the WIC list.
  if (ext == "avi") return ioAVI;
  return LMExtensionToFileType(ext);
}

TIOFileType LMSaveTypeFromName(const std::string& fileName) {
  std::string ext = LMExtractFileExt(fileName);
  std::string dot = Lower(ext.empty() ? std::string() : "." + ext);
  if (dot.size() < 2) return ioUnknown;
  const std::string& wic = LMIOSettings().WICFileTypes;
  // Here the list is used as real masks, so "*.*" sends each name with an extension to the WIC
  // type. The value "-" switches the list off.
  if (!wic.empty() && wic != "-" && MatchesMask(dot, wic)) return ioOtherWIC;
  struct Mask {
    const char* masks;
    TIOFileType type;
  };
  static const Mask masks[] = {
      {"*.JPEG;*.JPG;*.JPE;*.JIF;*.JFIF", ioJPEG},
      {"*.JP2", ioJP2},
      {"*.J2K;*.JPC;*.J2C", ioJ2K},
      {"*.PCX", ioPCX},
      {"*.DCX", ioDCX},
      {"*.GIF", ioGIF},
      {"*.TIFF;*.TIF;*.FAX;*.G3F;*.G3N", ioTIFF},
      {"*.PNG", ioPNG},
      {"*.BMP;*.DIB;*.RLE", ioBMP},
      {"*.TARGA;*.TGA;*.VDA;*.ICB;*.VST", ioTGA},
      {"*.PXM;*.PBM;*.PGM;*.PPM", ioPXM},
      {"*.ICO", ioICO},
      {"*.WBMP", ioWBMP},
      {"*.PS;*.EPS", ioPS},
      {"*.PDF;*.PDFA;*.EPDF", ioPDF},
      {"*.PSD;*.PSB", ioPSD},
      {"*.HDP;*.WDP;*.JXR", ioWIC_HDP},
      {"*.DDS", ioWIC_DDS},
      {"*.HEIC;*.HEIF;*.HEICS;*.AVCS;*.HEIFS;*.AVIF;*.AVIFS", ioHEIF},
      {"*.ZIP;*.ZIPX;*.EPUB;*.7Z;*.BZIP2;*.BZ2;*.GZIP;*.CAB;*.RAR;*.TAR;*.ISO;*.CHM;*.LZH",
       ioArchive},
      {"*.WEBP", ioWEBP},
      {"*.JXL", ioJXL},
      {"*.DICOM;*.DCM;*.DIC;*.V2", ioDICOM},
      {"*.ALL", ioALL},
      {"*.LMN;*.LUMORA;*.LYR", ioLYR},
      {"*.CUR", ioCUR},
      {"*.EMF", ioEMF},
      {"*.WMF", ioWMF},
      {"*.LMV", ioLMV},
      {"*.SVG", ioSVG},
  };
  for (const Mask& m : masks) {
    if (!MatchesMask(dot, m.masks)) continue;
    // Returns at once instead of going on, because the registry lookup at the end would find the
    // PDF row and report the format although no engine is set.
    if (m.type == ioPDF && LMIOSettings().PDFEngine == lmenNone) return ioUnknown;
    return m.type;
  }
  static const std::string raw = CameraRawMasks();
  if (MatchesMask(dot, raw)) return ioRAW;
  // Reached by extensions in none of the masks above, for example "mpg", which the loading lookup
  // maps to its media type.
  return LMExtensionToFileType(ext);
}
