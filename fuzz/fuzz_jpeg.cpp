// Feeds arbitrary bytes to the JPEG reader and writes what it read back;
// every outcome but a crash, a hang or a sanitizer report is fine.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_stream.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  LMSetJpegMemoryLimit(256 << 20);
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  TLMBitmap bmp;
  TIOParams params;
  // A few bytes of the input steer the options that change code paths.
  if (size > 0) {
    params.NativePixelFormat = (data[size - 1] & 1) != 0;
    params.JPEG_Scale = static_cast<TIOJPEGScale>((data[size - 1] >> 1) % 5);
    params.LoadToWidth = 37;
    params.LoadToHeight = 23;
    params.JPEG_EnableAdjustOrientation = (data[size - 1] & 0x10) != 0;
  }
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  const TIOParams asked = params;
  const bool ok = LMReadJPEG(in, bmp, params, progress);
  FuzzStreamRead(LMReadJPEG, data, size, asked, ok ? &bmp : nullptr);
  if (!ok) return 0;
  // Write it back: the kept markers, the EXIF block as read (updated when a
  // field changes) and the profile go through the save path.
  if (size > 1 && (data[size - 2] & 1)) params.EXIF_Orientation = 1;
  if (size > 1 && (data[size - 2] & 2)) params.JPEG_ColorSpace = ioJPEG_CMYK;
  TLMMemoryStream out;
  aborting = false;
  try {
    LMWriteJPEG(out, bmp, params, progress);
  } catch (const ELMJpegException&) {
    // A library error on writing is reported this way.
  }
  return 0;
}
