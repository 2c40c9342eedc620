// The progress record of the codecs and the admission of a picture before
// a reader allocates it.
#include "imaging/io/lmcodec.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "imaging/buffer/lmsettings.h"

// ---------------------------------------------------------------------------
bool TLMProgressRec::Report(int32_t percent) {
  percent = std::clamp(percent, 0, 100);
  // fLast starts at -1, so the first report is passed on even when it is 0; a later fall in the
  // percentage counts as a change too.
  if (percent != fLast) {
    fLast = percent;
    if (fStep) fStep(percent);
  }
  // Read after the step has run, so a handler that sets the flag stops the codec at this very row.
  return !*fAborting;
}

bool TLMProgressRec::RowsDone(int64_t done, int64_t total) {
  if (total <= 0) return !*fAborting;
  // For 2 of 3 rows this is 33.33 * 2 = 66.67, reported as 66.
  return Report(TruncToInt(100.0 / static_cast<double>(total) * static_cast<double>(done)));
}

// ---------------------------------------------------------------------------
bool LMAdmitPicture(int64_t width, int64_t height, TLMPixelFormat format, TIOParams& params,
                    TLMProgressRec& progress) {
  int64_t pixels = 0;
  if (width <= 0 || height <= 0 || !LMCheckedMul(width, height, pixels)) return progress.Abort();
  const int64_t limit = LMGlobalSettings().MaxPixels;
  // A limit of 0 or less switches the check off. It comes before the header-only branch, so an
  // oversized picture fails there too, without HeaderRead being set here.
  if (limit > 0 && pixels > limit) {
    params.ReadError = "too large: " + std::to_string(width) + " x " + std::to_string(height) +
                       " is more than the limit of " + std::to_string(limit) + " pixels";
    return progress.Abort();
  }
  if (params.HeaderOnly) {
    params.Width = static_cast<int32_t>(std::min<int64_t>(width, INT32_MAX));
    params.Height = static_cast<int32_t>(std::min<int64_t>(height, INT32_MAX));
    params.HeaderPixelFormat = format;
    params.HeaderRead = true;
    return progress.Abort();
  }
  return true;
}
