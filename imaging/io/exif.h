// EXIF blocks (the TIFF structure of a JPEG APP1 "Exif" segment or of a PNG
// eXIf chunk). Only the fields the file layer itself works with are parsed:
// resolution, orientation, the interoperability index, and the camera and
// dates that --info shows. Everything else in the block is carried as
// bytes, so a block that is written back keeps maker notes, GPS data and
// thumbnails untouched.
#pragma once

#include <cstddef>
#include <cstdint>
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
