// Feeds arbitrary bytes to the PNG chunk metadata scan (EXIF, text chunks,
// raw profiles, iCCP) and checks that it leaves the stream where it was.
#include <cstddef>
#include <cstdint>

#include "imaging/io/formats/png/png_private.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream in(data, static_cast<int64_t>(size));
  TIOParams params;
  LMPngMetadataScan(in, params);
  if (in.Position() != 0) __builtin_trap();
  return 0;
}
