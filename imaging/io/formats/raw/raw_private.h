// Camera-raw reader over LibRaw (read only): the common raw containers and
// DNG, developed into 16-bit sRGB (lm48RGB) with the camera's white
// balance; the pixels stay as the sensor lies and the raw's orientation goes
// into TIOParams::EXIF_Orientation. Also the content check that tells raw
// containers (TIFF-based ones included) from plain TIFF files.
#pragma once

#include <cstdint>

#include "imaging/io/lmcodec.h"

// True when the stream starts a camera-raw container: CR2, ORF, RW2, a
// TIFF whose first directory (or a sub-directory) holds DNG, CFA, linear
// raw or vendor-compressed data, CR3, CRW, RAF, MRW or X3F.
bool LMDetectCameraRaw(TLMInStream& s);
bool LMReadCameraRaw(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress);

// The library layer (raw_libraw.cpp): develops the whole file held in
// memory. `data` stays untouched (LibRaw takes a non-const pointer only).
bool LMDecodeCameraRaw(const uint8_t* data, int64_t size, TLMBitmap& bmp, TIOParams& params,
                       TLMProgressRec& progress);

// LibRaw's flip code (0 none, 3 half turn, 5 quarter turn left, 6 quarter
// turn right, 1/2/4/7 the mirrored ones) as an EXIF orientation (1..8).
int32_t LMRawFlipToExifOrientation(int flip);

// Largest picture (pixels, of the raw and of the result) we agree to
// develop, and how many pixels a byte of file may stand for: a small file
// that claims a huge sensor is damage.
inline constexpr int64_t kLMRawMaxPixels = int64_t(1) << 28;
inline constexpr int64_t kLMRawPixelsPerByte = 64;
inline constexpr int64_t kLMRawMinPixelAllowance = int64_t(1) << 22;
// Largest file read into memory.
inline constexpr int64_t kLMRawMaxFileBytes = int64_t(1) << 31;
