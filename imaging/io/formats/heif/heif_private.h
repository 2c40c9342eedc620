// HEIF / AVIF codec over libheif: reads the primary image of a file;
// writes HEVC-coded HEIF, or AV1-coded AVIF when Params.HEIF_AVIF is set or
// no HEVC encoder is present, at Params.HEIF_Quality.
#pragma once

#include "imaging/io/lmcodec.h"

bool LMDetectHEIF(TLMInStream& s);
bool LMReadHEIF(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);
bool LMWriteHEIF(TLMOutStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// Whether this build can write HEIF at all (an HEVC or AV1 encoder plug-in).
bool LMHeifWriterAvailable();

struct heif_context;
struct heif_image;
struct heif_image_handle;
// The primary image's profile, EXIF and XMP into the parameters.
void LMHeifReadMetadata(const heif_image_handle* handle, TIOParams& params);
// The profile a write embeds ("prof"), set on the image before encoding.
void LMHeifSetProfile(heif_image* image, const TIOParams& params);
// The EXIF (following the picture) and XMP items of the encoded image.
bool LMHeifAddMetadata(heif_context* ctx, const heif_image_handle* handle, const TIOParams& params,
                       TLMBitmap& picture);
