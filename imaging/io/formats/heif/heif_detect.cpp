// HEIF / AVIF content check: the file type box and its brand. Kept apart
// from the codec so that a program can detect the format without loading
// libheif.
#include <cstring>

#include "imaging/io/formats/heif/heif_private.h"

bool LMDetectHEIF(TLMInStream& s) {
  uint8_t h[12];
  if (s.Peek(h, 12) != 12 || std::memcmp(h + 4, "ftyp", 4) != 0) return false;
  static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                 "heis", "mif1", "msf1", "avif", "avis"};
  for (const char* b : brands)
    if (std::memcmp(h + 8, b, 4) == 0) return true;
  return false;
}
