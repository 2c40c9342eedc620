// What the codecs share to carry a picture's metadata from a file of one
// format into a file of another: a reader's EXIF block into the parameters,
// and for a writer the EXIF block brought up to the picture written (size,
// orientation, a thumbnail made from it) and the profile to embed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/io/ioparams.h"

class TLMBitmap;

// Takes an EXIF block (bare TIFF structure, or after "Exif\0\0") as read
// from a file: EXIF_Raw and the parsed fields. Nothing when it cannot be
// parsed.
void LMSetExifFromBlock(TIOParams& params, const uint8_t* data, size_t size);

// The EXIF block (bare TIFF structure, no "Exif\0\0") a writer writes for
// the picture: params.EXIF_Raw with its dimensions, orientation
// (params.EXIF_Orientation) and thumbnail following the picture (see
// LMExifFollowPicture; with thumbnail false an old thumbnail is dropped rather
// than rebuilt). Empty when there is no EXIF to write.
std::vector<uint8_t> LMExifForWrite(const TIOParams& params, TLMBitmap& picture,
                                    bool thumbnail = true);
// The same for a picture of width x height whose thumbnail, where one is
// needed, `thumbnail` makes (none: an old one is dropped).
std::vector<uint8_t> LMExifForWrite(const TIOParams& params, int32_t width, int32_t height,
                                    std::function<std::vector<uint8_t>()> thumbnail);

// A JPEG of the picture at most 160 pixels on a side (box filter), without
// metadata; empty when the picture is empty.
std::vector<uint8_t> LMExifThumbnail(TLMBitmap& picture);

// The colour profile a writer embeds: the one read, unless the pixels were
// already converted through it, it is not a usable profile or it is not an
// RGB or grey one (nullptr).
const std::vector<uint8_t>* LMProfileForWrite(const TIOParams& params);

// The bare IPTC records (0x1C, record, dataset, length, data), as a TIFF
// file's tag 33723 and a PNG's "Raw profile type iptc" hold them: read
// (damaged tails dropped) and written.
void LMParseIPTCRecords(const uint8_t* data, size_t size, TLMIPTCList& iptc);
std::vector<uint8_t> LMEncodeIPTCRecords(const TLMIPTCList& iptc);

// The picture's comment from whichever format it was read: a JPEG COM
// segment, a PNG "Comment" text, the first GIF comment; empty when none.
// Writers of another format put it where theirs goes.
std::string LMPictureComment(const TIOParams& params);

// The XMP packet a writer writes for the picture: params.XMP_Info with the
// values of tiff:Orientation (params.EXIF_Orientation), exif:PixelXDimension,
// exif:PixelYDimension, tiff:ImageWidth and tiff:ImageLength set to the
// picture's where the packet states them as numbers (attribute or element);
// the packet unchanged otherwise.
std::string LMXmpForWrite(const TIOParams& params, const TLMBitmap& picture);
std::string LMXmpForWrite(const TIOParams& params, int32_t width, int32_t height);
