// Crop, quarter turns, flips, rotation by any angle and straightening.
// Quarter turns, flips and crops move pixels exactly (every format, 1-bit
// pictures included); other angles resample with the resampler's filters
// (Lanczos 3 by default). The alpha channel, when there is one, follows the
// pixels. Every destination row is computed on its own, so the bytes are
// the same for any thread count.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmprocsettings.h"

// Exact moves. Destination (x, y) takes source (sx, sy) of a W x H source:
//   lmoRotate90  (clockwise) sx = y,          sy = H - 1 - x   (H x W)
//   lmoRotate180             sx = W - 1 - x,  sy = H - 1 - y
//   lmoRotate270 (clockwise) sx = W - 1 - y,  sy = x           (H x W)
//   lmoFlipH                 sx = W - 1 - x,  sy = y
//   lmoFlipV                 sx = x,          sy = H - 1 - y
enum TLMOrientation : uint8_t { lmoRotate90, lmoRotate180, lmoRotate270, lmoFlipH, lmoFlipV };

// dst must have the size the move gives; pixels of bitsPerPixel bits (1 or
// a multiple of 8).
void LMOrientPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel,
                    TLMOrientation move, const TLMUnitsDone& onRowsDone = {});
// The picture replaced by its move, with its alpha channel, palette and
// display attributes, without an undo step or progress (how a loading path
// turns a picture upright). False, the picture as it was, when there is no
// memory for the new one.
bool LMOrientBitmap(TLMBitmap& bitmap, TLMOrientation move);
// dst (w x h) takes the source pixels from (x, y) on; the rectangle must lie
// inside the source.
void LMCropPixels(const TLMImageView& src, const TLMImageView& dst, int32_t bitsPerPixel, int32_t x,
                  int32_t y, const TLMUnitsDone& onRowsDone = {});

// The size of a W x H picture turned by degrees: its bounding box (rounded
// up), or for straightening the largest upright rectangle of the picture's
// own aspect ratio inside it (rounded down, at least 1 x 1).
void LMRotatedSize(int32_t W, int32_t H, double degrees, int32_t& w, int32_t& h);
void LMStraightenedSize(int32_t W, int32_t H, double degrees, int32_t& w, int32_t& h);

// Resampled rotation by degrees (clockwise) about the centres: destination
// pixel centre (x + 1/2, y + 1/2), taken relative to the destination's
// centre, turned back by the angle, is read at that place of the source
// with the filter's kernel (weights at 1/1024 pixel steps, normalised).
// Taps outside the source read 0 (black, and transparent where there is
// alpha), or with clampEdges the nearest edge pixel. lm8g, lm16g, lm24RGB,
// lm32RGB (alpha in the fourth byte), lm48RGB; the separate alpha channel
// is an lm8g picture of its own.
void LMRotateResampled(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                       double degrees, TResampleFilter filter, bool clampEdges,
                       const TLMUnitsDone& onRowsDone = {});

// Straightening (|degrees| <= 45) onto dst, the centre of the turned
// picture (LMStraightenedSize): three shears, rows, columns, rows (the
// turn's matrix is X(a) Y(b) X(a) with a = -tan(angle / 2), b = sin angle),
// each a one-way filter with the same weights along a whole row or column
// (the filter's own values, normalised); each pass rounds to the format's
// depth and reads the nearest edge pixel beyond the picture. Holds one
// intermediate picture about the size of the source (the second grid is
// made a row at a time, as the last pass needs it).
void LMStraighten(const TLMImageView& src, const TLMImageView& dst, TLMPixelFormat format,
                  double degrees, TResampleFilter filter, const TLMUnitsDone& onRowsDone = {});
// The intermediate grids: both wb columns wide (centred on the picture's
// centre), the first ha = H + 2 m rows high (its row r is source row r - m,
// edges repeated), the second as high as the destination.
struct TLMShearGrid {
  int32_t wb = 0, ha = 0, m = 0;
};
TLMShearGrid LMStraightenShearGrid(int32_t H, int32_t w, int32_t h, double degrees, int32_t taps);

// The table rows' calls: crop (X, Y, W, H; a size of 0 reaches the right or
// bottom edge), rotate (degrees, filter), flip (axis h or v), straighten
// (degrees in -45..45, filter). Every call is one undo step, also one that
// keeps the picture as it was (crop to the whole picture, 0 degrees).
void LMCropOperation(TLumoraProc& proc, const TLMOpArgs& args);
void LMRotateOperation(TLumoraProc& proc, const TLMOpArgs& args);
void LMFlipOperation(TLumoraProc& proc, const TLMOpArgs& args);
void LMStraightenOperation(TLumoraProc& proc, const TLMOpArgs& args);
