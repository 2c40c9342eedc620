/*
 * Small conversions between this program's settings and metadata and the forms libjxl expects,
 * used by the JPEG XL reader and writer; they share no state.
 */
#include "imaging/io/formats/jxl/jxl_libjxl.h"

#include <jxl/encode.h>

#include <algorithm>
#include <cmath>

#include "imaging/buffer/lmparallel.h"
#include "imaging/io/exif.h"
#include "imaging/io/formats/jxl/jxl_private.h"

JxlThreadParallelRunnerPtr LMJxlRunner(bool large) {
  const int threads = LMThreadCount();
  if (threads <= 1 || !large) return JxlThreadParallelRunnerPtr();
  return JxlThreadParallelRunnerMake(nullptr, size_t(threads));
}

float LMJxlDistance(int32_t quality) {
  if (quality >= 100) return 0.0f;
  const double q = std::max(0, quality);
  // Quality 90 gives 0.1 + 10 * 0.09 = 1.0. Below 30 the power term takes over: 5 gives about 22,
  // and 0 would give about 45 but is held at 25.
  const double d = q >= 30 ? 0.1 + (100 - q) * 0.09 : 6.4 + std::pow(2.5, (30 - q) / 5.0) / 6.25;
  return float(std::min(d, 25.0));
}

bool LMJxlExifFromBox(const std::vector<uint8_t>& box, std::vector<uint8_t>& tiff) {
  if (box.size() < 4) return false;
  const uint32_t offset =
      (uint32_t(box[0]) << 24) | (uint32_t(box[1]) << 16) | (uint32_t(box[2]) << 8) | box[3];
  // The size check above keeps the subtraction from wrapping; an offset equal to the remaining
  // length is refused too, so tiff is never empty on success.
  if (offset >= box.size() - 4) return false;
  tiff.assign(box.begin() + 4 + offset, box.end());
  return true;
}

std::vector<uint8_t> LMJxlExifBox(const std::vector<uint8_t>& tiff) {
  const size_t skip = LMIsExifApp1(tiff.data(), tiff.size()) ? std::min<size_t>(6, tiff.size()) : 0;
  std::vector<uint8_t> box(4 + tiff.size() - skip, 0);  // offset 0: the block follows
  std::copy(tiff.begin() + ptrdiff_t(skip), tiff.end(), box.begin() + 4);
  return box;
}

JxlColorEncoding LMJxlSRGB(bool grey) {
  JxlColorEncoding c;
  JxlColorEncodingSetToSRGB(&c, grey ? JXL_TRUE : JXL_FALSE);
  return c;
}
