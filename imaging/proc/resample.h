// Resampling kernels: nearest-neighbour copy and the filtered scalers. They
// work between two bitmaps and know nothing of the processor frame.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/lmprocsettings.h"

// The size rule of resampling (w, h requested; W, H the old size). -1 derives
// a side from the other, 0 keeps the old side, other negatives mean -value.
void ComputeResampleSize(int32_t& w, int32_t& h, int32_t W, int32_t H, bool MaintainAspectRatio);

// The pixel work: D is allocated at the target size in S's format (the
// filtered path may change D's format to lm24RGB). The alpha channel is
// resampled alongside.
void ResampleBitmap(TLMBitmap* S, TLMBitmap* D, TResampleFilter filter, void* Sender,
                    const TLMProgressEvent& handler);

// Exact copies of source pixels through a column and a row map; touches only
// the source rows it needs, in fixed bands of rows over the threads. Reports
// trunc(100 / (h + 0.5) * j) after row j, or after the band ending at row j
// when the bands run on several threads.
void ResampleNearest(TLMBitmap* S, TLMBitmap* D, void* Sender, const TLMProgressEvent& handler);
