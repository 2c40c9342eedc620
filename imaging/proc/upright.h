// Turning a picture upright by the orientation it was stored with (the EXIF
// and TIFF orientation tag, 1..8), with the exact moves of geometry.h. The
// loading paths (quillon-batch, the window, the C API and its Python
// binding) call it after a read; the file layer only reports the tag.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmbitmap.h"

// Moves the pixels so that a picture stored with orientation shows upright:
// 2 mirrored left-right, 3 turned 180, 4 mirrored top-bottom, 5 transposed,
// 6 turned 90 clockwise, 7 transposed across the other diagonal, 8 turned
// 90 anticlockwise; the alpha channel, palette and display attributes
// follow. 0, 1 and unknown values keep the picture. False when there is no
// memory for the turned picture: the caller gives the picture up (5 and 7
// take two moves and may stop after the first).
bool LMTurnUpright(TLMBitmap& bitmap, int32_t orientation);
