// TIFF codec over libtiff. Reads the page Params.ImageIndex (ImageCount
// tells how many there are); writes one page compressed by
// Params.TIFF_Compression.
#pragma once

#include <cstdint>

#include "imaging/io/lmcodec.h"

typedef struct tiff TIFF;

bool LMDetectTIFF(TLMInStream& s);
bool LMReadTIFF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteTIFF(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// The current page's XMP, IPTC and EXIF (a block rebuilt from its camera
// tags and EXIF and GPS directories, read through s from the file starting
// at base) into the parameters; the stream position is kept.
void LMTiffReadMetadata(TIFF* tif, TLMInStream& s, int64_t base, TIOParams& params);
// Sets the page's profile, XMP, IPTC and camera tags, and writes the EXIF
// and GPS directories right after the header (s must hold only the header
// yet), for a picture of width x height (no thumbnail). False when the
// stream failed.
bool LMTiffWriteMetadata(TIFF* tif, TLMOutStream& s, int64_t base, const TIOParams& params,
                         int32_t width, int32_t height);
