/*
 * Keeps the one settings object of the file layer and the upkeep of the parameter record:
 * defaults, resets of differing depth, the JPEG marker list and a plausibility check for ICC
 * profiles. The resets build on each other: ResetInfo and StripMetadata both run ClearMetadata and
 * then handle fields of their own. Adding, inserting and replacing markers go through MakeMarker,
 * so the length cut sits in one place. Defaults are copied from the settings at the time of the
 * call, so a later change of the settings leaves existing records as they are.
 */
#include "imaging/io/ioparams.h"

#include <algorithm>
#include <cstring>

// Built on the first call, so start-up code of other modules can use it whatever the
// initialisation order.
TLMIOSettings& LMIOSettings() {
  static TLMIOSettings settings;
  return settings;
}

// ---------------------------------------------------------------------------
namespace {
constexpr int64_t kMaxSegment = 65535;

// Copies the bytes, so the caller's buffer may go afterwards. Null data or a length of 0 or less
// gives a marker with a code and no data.
TLMMarker MakeMarker(uint8_t code, const void* data, int64_t length) {
  TLMMarker m;
  m.Code = code;
  if (data != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    m.Data.assign(p, p + std::min(length, kMaxSegment));
  }
  return m;
}

// The size test lets Sort read the chunk number at offset 12 without a check of its own.
bool IsICCChunk(const TLMMarker& m) {
  return m.Code == 0xE2 && m.Data.size() > 13 && std::memcmp(m.Data.data(), "ICC_PROFILE", 11) == 0;
}
}  // namespace

int32_t TLMMarkerList::AddMarker(uint8_t code, const void* data, int64_t length) {
  fItems.push_back(MakeMarker(code, data, length));
  return Count() - 1;
}

// An index outside the list is clamped: -5 inserts at the front, one past the end appends.
void TLMMarkerList::InsertMarker(int32_t index, uint8_t code, const void* data, int64_t length) {
  index = std::clamp(index, 0, Count());
  fItems.insert(fItems.begin() + index, MakeMarker(code, data, length));
}

void TLMMarkerList::SetMarker(int32_t index, uint8_t code, const void* data, int64_t length) {
  if (index < 0 || index >= Count()) return;
  fItems[index] = MakeMarker(code, data, length);
}

int32_t TLMMarkerList::IndexOf(uint8_t code) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (fItems[i].Code == code) return i;
  return -1;
}

void TLMMarkerList::DeleteMarker(int32_t index) {
  if (index >= 0 && index < Count()) fItems.erase(fItems.begin() + index);
}

void TLMMarkerList::DeleteMarkerInstances(uint8_t code) {
  std::erase_if(fItems, [code](const TLMMarker& m) { return m.Code == code; });
}

// A stable sort, so segments of equal code, such as EXIF and XMP in APP1, keep their relative
// order.
void TLMMarkerList::Sort() {
  std::stable_sort(fItems.begin(), fItems.end(), [](const TLMMarker& a, const TLMMarker& b) {
    if (a.Code != b.Code) return a.Code < b.Code;
    if (IsICCChunk(a) && IsICCChunk(b)) return a.Data[12] < b.Data[12];
    return false;
  });
}

// ---------------------------------------------------------------------------
bool TIOICCProfile::IsValid() const {
  // Comes first because the reads below reach offset 39.
  if (Raw.size() < 128) return false;
  if (std::memcmp(Raw.data() + 36, "acsp", 4) != 0) return false;
  // Big-endian: 00 00 02 30 declares 560 bytes. Surplus bytes after the declared size are
  // accepted.
  uint32_t declared = (uint32_t(Raw[0]) << 24) | (uint32_t(Raw[1]) << 16) |
                      (uint32_t(Raw[2]) << 8) | uint32_t(Raw[3]);
  return declared >= 128 && declared <= Raw.size();
}

void TIOICCProfile::LoadFromBuffer(const void* data, int64_t length) {
  Raw.clear();
  Applied = false;
  if (data != nullptr && length > 0) {
    const auto* p = static_cast<const uint8_t*>(data);
    Raw.assign(p, p + length);
  }
}

// ---------------------------------------------------------------------------
void TIOParams::SetDefaultParams() {
  // The record is rebuilt through NoInit because the plain constructor calls this method and would
  // recurse without end.
  const TLMIOSettings& io = LMIOSettings();
  *this = TIOParams(TIOParams::NoInit{});
  DpiX = io.DefaultDpiX;
  DpiY = io.DefaultDpiY;
  JPEG_Quality = io.DefaultJPEGQuality;
  JPEG_DCTMethod = io.DefaultJPEGDCTMethod;
  JPEG_Scale = io.DefaultJPEGScale;
  TIFF_JPEGQuality = io.DefaultJPEGQuality;
}

void TIOParams::ClearMetadata() {
  JPEG_MarkerList.Clear();
  PNG_TextKeys.clear();
  PNG_TextValues.clear();
  PNG_Chunks.clear();
  GIF_Comments.clear();
  EXIF_HasEXIFData = false;
  EXIF_XResolution = 0;
  EXIF_YResolution = 0;
  EXIF_ResolutionUnit = 2;
  EXIF_Orientation = 1;
  EXIF_InteropIndex.clear();
  EXIF_InteropVersion.clear();
  EXIF_ImageDescription.clear();
  EXIF_Make.clear();
  EXIF_Model.clear();
  EXIF_Software.clear();
  EXIF_DateTime.clear();
  EXIF_DateTimeOriginal.clear();
  EXIF_Artist.clear();
  EXIF_Copyright.clear();
  EXIF_Raw.clear();
  IPTC_Info.Clear();
  XMP_Info.clear();
  InputICCProfile.Clear();
}

void TIOParams::StripMetadata() {
  // Pixels not yet turned upright still need their orientation, or a viewer would show them
  // sideways.
  const int32_t orientation = EXIF_Orientation;
  ClearMetadata();
  EXIF_Orientation = orientation;
  TIFF_ImageDescription.clear();
  TIFF_DocumentName.clear();
  TGA_Descriptor.clear();
  TGA_Author.clear();
  TGA_ImageName.clear();
}

void TIOParams::ResetInfo() {
  ClearMetadata();
  ColorMap.clear();
  ImageCount = 0;
  DataIncomplete = false;
  HeaderRead = false;
  HeaderPixelFormat = lmNull;
  ReadError.clear();
  OriginalWidth = 0;
  OriginalHeight = 0;
  DpiX = LMIOSettings().DefaultDpiX;
  DpiY = LMIOSettings().DefaultDpiY;
  TIFF_Orientation = 1;
}

void LMMarkUpright(TIOParams& p, int32_t width, int32_t height) {
  p.EXIF_Orientation = 1;
  p.TIFF_Orientation = 1;
  p.Width = width;
  p.Height = height;
}
