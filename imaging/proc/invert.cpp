/*
 * Complements the bytes of a clipped region in place, band by band; the operation wraps this
 * kernel in the frame that supplies bitmap, region and progress.
 */
#include "imaging/proc/invert.h"

#include <algorithm>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/proc_rows.h"

void LMInvert(const TLMImageView& img, int32_t bytesPerPixel, int32_t x1, int32_t y1, int32_t x2,
              int32_t y2, const TLMUnitsDone& onRowsDone) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, img.width);
  y2 = std::min(y2, img.height);
  if (x1 >= x2 || y1 >= y2) return;
  // Byte offsets within a row: pixels 10..19 of lm24RGB are bytes 30..59.
  const int64_t from = int64_t(x1) * bytesPerPixel, to = int64_t(x2) * bytesPerPixel;
  // Each byte on its own: the bands give the same bytes for any thread count.
  LMParallelRows(
      y2 - y1, LMBandRowsForBytes(y2 - y1, to - from),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y) {
          uint8_t* row = img.Row(static_cast<int32_t>(y1 + y));
          // Working bytewise also suits 16-bit samples: 65535 - 0x1234 is 0xEDCB, each byte
          // complemented.
          for (int64_t i = from; i < to; ++i) row[i] = static_cast<uint8_t>(~row[i]);
        }
      },
      onRowsDone);
}

void LMInvertOperation(TLumoraProc& proc, const TLMOpArgs&) {
  LMRunInFrame(proc, LMOperation("invert"), [](TLMFrame& f) {
    // At least 1, so that the percentage below does not divide by zero.
    const int32_t rows = std::max(1, std::min(f.y2, f.Bitmap->Height()) - f.y1);
    const TLMUnitsDone progress =
        f.Progress([rows](int64_t done) { return TruncToInt((done + 1) * 100.0 / rows); });
    TLMRowMap map(f.Bitmap);
    LMInvert(map.View(), f.Bitmap->BitCount() / 8, f.x1, f.y1, f.x2, f.y2, progress);
  });
}
