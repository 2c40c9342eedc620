// Which formats stream rows.
#include "imaging/io/lmrowpipe.h"

// A fixed list decides; any format not named here gives false.
bool LMStreamsRows(TIOFileType format) {
  return format == ioJPEG || format == ioPXM || format == ioPNG || format == ioTIFF ||
         format == ioPCX || format == ioDCX;
}
