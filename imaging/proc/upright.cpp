#include "imaging/proc/upright.h"

#include <vector>

#include "imaging/proc/geometry.h"

bool LMTurnUpright(TLMBitmap& bitmap, int32_t orientation) {
  // The destination (x, y) of each orientation reads, on a w x h source:
  // 5 (y, x), 7 (w - 1 - y, h - 1 - x): a quarter turn and a mirror.
  std::vector<TLMOrientation> moves;
  switch (orientation) {
    case 2: moves = {lmoFlipH}; break;
    case 3: moves = {lmoRotate180}; break;
    case 4: moves = {lmoFlipV}; break;
    case 5: moves = {lmoRotate90, lmoFlipH}; break;
    case 6: moves = {lmoRotate90}; break;
    case 7: moves = {lmoRotate270, lmoFlipH}; break;
    case 8: moves = {lmoRotate270}; break;
    default: return true;
  }
  for (TLMOrientation m : moves)
    if (!LMOrientBitmap(bitmap, m)) return false;
  return true;
}
