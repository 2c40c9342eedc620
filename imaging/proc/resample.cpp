#include "imaging/proc/resample.h"

#include "imaging/proc/lumoraproc.h"

void ComputeResampleSize(int32_t&, int32_t&, int32_t, int32_t, bool) {}
void ResampleBitmap(TLMBitmap*, TLMBitmap*, TResampleFilter, void*, const TLMProgressEvent&) {}
void ResampleNearest(TLMBitmap*, TLMBitmap*, void*, const TLMProgressEvent&) {}

void TLumoraProc::ComputeResampleSize(int32_t& width, int32_t& height, int32_t OldWidth,
                                      int32_t OldHeight, bool MaintainAspectRatio) {
  ::ComputeResampleSize(width, height, OldWidth, OldHeight, MaintainAspectRatio);
}
void TLumoraProc::Resample(int32_t, int32_t, TResampleFilter, bool) {}
void TLumoraProc::Resample(double, TResampleFilter) {}
void TLumoraProc::ResampleTo(TLMBitmap*, int32_t, int32_t, TResampleFilter, bool) {}
