// PNG reader and writer of the file layer (format code 8), around libpng
// (png_libpng.h). Before the library reads, a scan of the chunks picks
// up what the library does not hand over (eXIf, text chunks with raw
// profiles or XMP, iCCP). The reader brings every PNG layout to lm24RGB (plus
// a separate alpha channel) or lm1g, keeps 16-bit RGB and grey without
// transparency in lm48RGB / lm16g, or with NativePixelFormat keeps grey and
// palette data in lm8g / lm16g / lm8p. The writer chooses colour type and
// depth from Params.BitsPerSample / SamplesPerPixel (the layout of the last
// file read), with palettes from the colour quantizer; 16-bit pictures it
// writes at 16 bits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "imaging/io/formats/png/png_libpng.h"
#include "imaging/io/ioparams.h"
#include "imaging/io/lmcodec.h"

class TLMBitmap;

// False (after progress.Abort()) when the file cannot be read; rows read
// before an error stay in the bitmap. An error after the image data does not
// fail the read. Raises ELMException "Cannot load PNG into alpha channel"
// when the file has transparency and the bitmap is itself an alpha channel.
bool LMReadPNG(TLMInStream& stream, TLMBitmap& bitmap, TIOParams& params, TLMProgressRec& progress);

// Raises EInvalidGraphic "Invalid bitmap" for an empty image and "Error on
// creating PNG" for a library error. A short write or a cancellation
// returns false (the file then has no end chunk).
bool LMWritePNG(TLMOutStream& stream, TLMBitmap& bitmap, TIOParams& params,
                TLMProgressRec& progress);

// The metadata scan, on its own: EXIF fields (eXIf, raw profiles), XMP,
// the other text chunks into PNG_Chunks, and the iCCP profile. Leaves the
// stream position unchanged; never fails.
void LMPngMetadataScan(TLMInStream& stream, TIOParams& params);

// The metadata chunks a write adds before the image data: iCCP (the profile
// read, unless the library refuses it for the picture), eXIf (the EXIF block
// following the picture), the XMP packet as iTXt "XML:com.adobe.xmp" and the
// IPTC records as zTXt "Raw profile type iptc".
void LMPngSetMetadata(TLMNativePngW& png, const TIOParams& params, TLMBitmap& picture);
// The same for a picture of width x height without its pixels at hand (rows
// from a row source): an EXIF thumbnail that would have to change is dropped.
void LMPngSetMetadata(TLMNativePngW& png, const TIOParams& params, int32_t width, int32_t height);
// Text keys whose content the metadata fields carry (XMP, raw EXIF and XMP
// profiles): the writer does not copy them as plain text.
bool LMPngTextIsMetadata(const std::string& key);

// Decodes an ImageMagick-style raw profile ("\nname\nlength\nhex...");
// false when its name is none of "exif", "xmp" and "iptc" or the length is
// bad. The encoding writes the same layout (36 bytes a line).
bool LMDecodeRawProfile(const std::string& text, std::string& name, std::vector<uint8_t>& bytes);
std::string LMEncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes);

// Upper bound, in bytes, of the pixel memory one read may ask for (0: none).
void LMSetPngMemoryLimit(int64_t bytes);
