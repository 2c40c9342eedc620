// Camera raw: the reader's front (the file into memory, within limits) and
// the registration hook.
#include <new>
#include <string>
#include <vector>

#include "imaging/io/formats/raw/raw_private.h"

bool LMReadCameraRaw(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  const int64_t n = s.Remaining();
  if (n < 16) return progress.Abort();
  if (n > kLMRawMaxFileBytes) {
    params.ReadError =
        "camera raw: the file is larger than " + std::to_string(kLMRawMaxFileBytes >> 20) + " MiB";
    return progress.Abort();
  }
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    params.ReadError = "camera raw: not enough memory to read the file";
    return progress.Abort();
  }
  if (!s.ReadExact(data.data(), n)) return progress.Abort();
  return LMDecodeCameraRaw(data.data(), n, bmp, params, progress);
}

int32_t LMRawFlipToExifOrientation(int flip) {
  // LibRaw numbers the eight orientations by the bits swap-axes (4),
  // mirror-rows (2) and mirror-columns (1).
  static constexpr int32_t kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kExif[flip] : 1;
}

extern "C" void LMRegister_RAW() {
  LMRegisterCodec(ioRAW, LMReadCameraRaw, nullptr, LMDetectCameraRaw);
}
