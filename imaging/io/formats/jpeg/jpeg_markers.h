// The JPEG codec's work on marker segments, apart from the library: finding
// the start of the image, collecting an embedded colour profile from the
// file's head, the kept-marker list edits of a save (profile chunks, EXIF
// first, Photoshop resolution, IPTC and XMP blocks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"
#include "imaging/io/lmcodec.h"

// "http://ns.adobe.com/xap/1.0/" and its terminating zero: the header of an
// XMP APP1 segment.
inline constexpr char kLMXmpHeader[] = "http://ns.adobe.com/xap/1.0/";
inline constexpr size_t kLMXmpHeaderSize = 29;

// Offset (0..149) from the current position where FF D8 FF starts, or -1.
// The position is left unchanged.
int32_t LMFindJpegStart(TLMInStream& stream);

// Collects the ICC profile chunks (APP2 "ICC_PROFILE") that stand before
// the frame header, from the current position; returns them joined in chunk
// order, or nothing when there is none or the set is incomplete. The
// position is restored.
std::vector<uint8_t> LMScanJpegICCProfile(TLMInStream& stream);

// True for APP1 data holding an XMP packet (at least 30 bytes, beginning
// with the first 24 bytes of the XMP namespace).
bool LMIsXmpApp1(const std::vector<uint8_t>& data);
// The packet text after the zero-terminated header.
std::string LMXmpPacket(const std::vector<uint8_t>& data);

// Replaces every APP2 entry by the profile cut into chunks of 32,000 bytes,
// each "ICC_PROFILE\0", its number (from 1) and the count.
void LMSetICCProfileMarkers(TLMMarkerList& list, const std::vector<uint8_t>& profile);

// Sorts by code (profile chunks by number) and then moves the EXIF block to
// the front of the APP1 entries.
void LMSortMarkersForWrite(TLMMarkerList& list);

// Writes the resolution into an existing Photoshop resolution resource
// (8BIM 0x03ED) of the first APP13 entry; nothing when there is none.
void LMPatchPhotoshopResolution(TLMMarkerList& list, int32_t dpiX, int32_t dpiY);

// Reads the IPTC records of an APP13 block (the 8BIM 0x0404 resource of a
// "Photoshop 3.0" block). False when the block holds none.
bool LMParseIPTCBlock(const std::vector<uint8_t>& app13, TLMIPTCList& iptc);

// Encodes IPTC records as an APP13 block ("Photoshop 3.0", one 8BIM 0x0404
// resource); empty when there are no records.
std::vector<uint8_t> LMEncodeIPTCBlock(const TLMIPTCList& iptc);
