// EXIF blocks (the TIFF structure of a JPEG APP1 "Exif" segment or of a PNG
// eXIf chunk). Only the fields the file layer itself works with are parsed:
// resolution, orientation, the interoperability index, and the camera and
// dates that --info shows. Everything else in the block is carried as
// bytes, so a block that is written back keeps maker notes, GPS data and
// thumbnails untouched.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TIOParams;

// The parsed fields; the names follow the I/O parameters they fill.
struct TLMExifFields {
  double XResolution = 0;
  double YResolution = 0;
  int32_t ResolutionUnit = 2;  // 2 per inch, 3 per centimetre
  int32_t Orientation = 1;     // 1..8 as in TIFF; 0 when absent
  std::string InteropIndex;    // e.g. "R98", "R03"
  std::string InteropVersion;  // four characters, e.g. "0100"
  // Read only: an update of a block keeps the original's (trailing spaces
  // and zeros cut, at most 255 characters).
  std::string Make, Model;       // IFD0 0x010F, 0x0110
  std::string DateTime;          // IFD0 0x0132, "YYYY:MM:DD HH:MM:SS"
  std::string DateTimeOriginal;  // EXIF IFD 0x9003
  bool operator==(const TLMExifFields&) const = default;
};

// The six bytes that open an EXIF APP1 segment: "Exif" and two zero bytes.
inline constexpr char kLMExifHeader[6] = {'E', 'x', 'i', 'f', 0, 0};

// True when data begins with "Exif" and a zero byte (how the marker sort and
// the save recognise an EXIF APP1 entry).
bool LMIsExifApp1(const uint8_t* data, size_t size);

// Parses a block: either "Exif\0\0" followed by a TIFF structure, or a bare
// TIFF structure (PNG eXIf). Every offset is bounds-checked; a loop in the
// directory chain or a damaged entry ends the walk. Returns false (fields
// unchanged) unless the TIFF header and the first directory are readable.
// A rational with a zero denominator reads as 0 (no resolution).
bool LMParseExif(const uint8_t* data, size_t size, TLMExifFields& fields);

// What a reader does with a block it found (either form above): the parsed
// fields into params' EXIF fields, EXIF_HasEXIFData set, and the block
// without "Exif\0\0" kept as EXIF_Raw. False, params unchanged, when the
// block cannot be parsed.
bool LMReadExifInto(const uint8_t* data, size_t size, TIOParams& params);

// A text field as shown to people: up to its first zero, trailing spaces cut
// (cameras pad Make and Model), at most 255 characters.
std::string LMTrimmedField(std::string_view text);

// Encodes fields as an APP1 payload ("Exif\0\0" + TIFF). With an original
// block (as read from a file) the result is that block with the parsed
// fields updated; when nothing differs it is returned byte for byte. Without
// one (or when the original cannot be parsed) a small block holding only
// these fields is built. The result never exceeds 65,533 bytes; when an
// update would, the original is returned with only in-place changes.
std::vector<uint8_t> LMEncodeExif(const TLMExifFields& fields,
                                  const std::vector<uint8_t>* original = nullptr);

// ---------------------------------------------------------------------------
// EXIF that follows the picture a writer writes, and blocks built or
// summarised as a whole (the writers of other formats, the TIFF reader, the
// metadata round trip).

// The picture a block is written with.
struct TLMExifPicture {
  int32_t Width = 0, Height = 0;  // the picture written
  int32_t Orientation = 1;        // the orientation tag written (0 counts as 1)
  // The picture as it was read; used when the block states no size.
  int32_t ReadWidth = 0, ReadHeight = 0;
  // A new thumbnail (JPEG bytes) for the picture; unset or empty drops it.
  std::function<std::vector<uint8_t>()> Thumbnail;
};

// tiff: a bare TIFF structure. When the picture's size and orientation are
// those the block states (PixelXDimension/PixelYDimension, else IFD0's
// ImageWidth/ImageLength, else the size as read; Orientation, absent = 1),
// the block comes back byte for byte. Otherwise the dimensions are set to the
// picture (PixelX/YDimension added to the EXIF directory when it lacks them),
// the orientation tag to pic.Orientation, and the thumbnail directory (IFD1)
// is replaced by a new one with pic.Thumbnail's JPEG or dropped; the bytes of
// the old thumbnail are cleared. Only new directories are appended, so every
// offset inside the old block (maker notes included) stays valid. A block
// that cannot be parsed comes back unchanged.
std::vector<uint8_t> LMExifFollowPicture(const std::vector<uint8_t>& tiff,
                                         const TLMExifPicture& pic);

// Rewrites a bare TIFF structure in place to the given byte order (header,
// the directories 0 and 1, EXIF, GPS and interoperability, and their values
// by type; bytes of undefined type such as maker notes stay as they are).
// False when the block cannot be parsed.
bool LMExifToByteOrder(std::vector<uint8_t>& tiff, bool littleEndian);

// What the metadata round trip and the writers of other formats read from a
// block beyond TLMExifFields.
struct TLMExifSummary {
  bool LittleEndian = true;
  std::string Make, Model, Software, DateTime, Artist, Copyright, ImageDescription;
  std::string DateTimeOriginal;
  int32_t Orientation = 0;                  // 0: absent
  int32_t PixelWidth = 0, PixelHeight = 0;  // EXIF directory; 0: absent
  int32_t ImageWidth = 0, ImageHeight = 0;  // IFD0; 0: absent
  bool HasGps = false;
  double Latitude = 0, Longitude = 0;  // degrees, south and west negative
  uint32_t ExifIfdOffset = 0, GpsIfdOffset = 0;
  std::vector<uint8_t> Thumbnail;  // IFD1's JPEG, when there is one inside the block
};
// Accepts a bare TIFF structure or one after "Exif\0\0". False unless the
// header and the first directory are readable.
bool LMExifSummarize(const uint8_t* data, size_t size, TLMExifSummary& out);

// A block built directory by directory; values are in the block's byte order
// (the helpers below make them).
struct TLMExifTag {
  uint16_t Tag = 0, Type = 0;
  uint32_t Count = 0;
  std::vector<uint8_t> Value;
};
struct TLMExifDir {
  // The tag its parent points to it with (0x8769 EXIF, 0x8825 GPS, 0xA005
  // interoperability); 0 for IFD0 and IFD1.
  uint16_t Tag = 0;
  std::vector<TLMExifTag> Tags;
  std::vector<TLMExifDir> Subs;
  // For IFD1: a JPEG thumbnail (the two tags that locate it are added).
  std::vector<uint8_t> Thumbnail;
};
std::vector<uint8_t> LMBuildExif(bool littleEndian, const TLMExifDir& ifd0,
                                 const TLMExifDir* ifd1 = nullptr);
TLMExifTag LMExifAscii(uint16_t tag, const std::string& text);
TLMExifTag LMExifShort(bool littleEndian, uint16_t tag, uint16_t value);
TLMExifTag LMExifLong(bool littleEndian, uint16_t tag, uint32_t value);
TLMExifTag LMExifRationals(bool littleEndian, uint16_t tag,
                           const std::vector<std::pair<uint32_t, uint32_t>>& values);

// Copies a directory of a TIFF file (and the EXIF, GPS and interoperability
// directories it points to) through read(offset, buffer, size), which answers
// false beyond the file. keep: IFD0 tags to take (empty: all); pointer tags
// are always followed. Values above 1 MB, directories above 1000 entries and
// more than 8 MB in all are left out.
TLMExifDir LMExifCopyDir(const std::function<bool(uint64_t, void*, size_t)>& read,
                         bool littleEndian, uint64_t offset, const std::vector<uint16_t>& keep);
