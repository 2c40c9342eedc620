// WebP codec over libwebp: still pictures (the first frame of an animation
// is not composed; animated files are refused), lossy or lossless writing by
// Params.WEBP_Lossless and WEBP_Quality.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/io/lmcodec.h"

bool LMReadWebP(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteWebP(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// The ICCP, EXIF and XMP chunks of a whole file into the parameters.
void LMWebPReadMetadata(const uint8_t* data, size_t size, TIOParams& params);
// The encoded picture with the metadata chunks a write adds (profile, EXIF
// following the picture, XMP); the picture alone when there are none.
bool LMWebPAddMetadata(const uint8_t* data, size_t size, const TIOParams& params,
                       TLMBitmap& picture, std::vector<uint8_t>& out);
