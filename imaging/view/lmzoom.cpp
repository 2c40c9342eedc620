#include "imaging/view/lmzoom.h"

#include <cmath>

#include "imaging/buffer/lmtypes.h"

namespace {
constexpr double kLevels[] = {1, 5, 10, 25, 33, 50, 75, 100, 150};

// Whole part of a zoom, as the step rules compare them.
double Whole(double z) { return std::trunc(z); }

// The fit zoom stops a step from z to level when it lies strictly between
// them (by whole parts) and is not z's own whole part.
double FitStop(double z, double level, double fit) {
  if (fit <= 0 || Whole(fit) == Whole(z)) return level;
  double lo = std::min(z, level), hi = std::max(z, level);
  if (fit > Whole(lo) && fit < Whole(hi)) return fit;
  return level;
}
}  // namespace

double LMFitZoom(int w, int h, int W, int H) {
  double zw = W / (w / 100.0);
  double zh = H / (h / 100.0);
  return std::min(zw, zh);
}

double LMZoomInStep(double z, double fitZoom, double maxZoom) {
  double level = 0;
  if (z < 150) {
    level = kLevels[std::size(kLevels) - 1];
    for (double l : kLevels) {
      if (l > z) {
        level = l;
        break;
      }
    }
  } else {
    double step = z < 500 ? 100 : 250;
    level = std::trunc(Whole(z) / step) * step + step;
  }
  level = FitStop(z, level, fitZoom);
  if (maxZoom > 0 && level > maxZoom) level = maxZoom;
  return level;
}

double LMZoomOutStep(double z, double fitZoom) {
  double level = 1;
  if (z <= 200) {
    for (double l : kLevels)
      if (l < z) level = l;
  } else {
    double step = z <= 500 ? 100 : 250;
    level = std::trunc(Whole(z - 1) / step) * step;
  }
  return FitStop(z, level, fitZoom);
}

double LMWheelZoomStep(double z, bool zoomIn, int percent, double maxZoom) {
  int step = RoundToInt(z * percent / 100.0);
  if (step < 1) step = 1;
  double n = zoomIn ? z + step : z - step;
  if (zoomIn && maxZoom > 0 && n > maxZoom) n = maxZoom;
  return n;
}
