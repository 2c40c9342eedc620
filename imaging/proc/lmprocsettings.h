// Process-wide settings of the processor layer, with their default values,
// and the resampling filters they name. The buffer's own settings are in
// imaging/buffer/lmsettings.h, the file layer's in imaging/io/ioparams.h.
#pragma once

#include <cstdint>

// Resampling filters, one byte, in this order.
enum TResampleFilter : uint8_t {
  rfNone,
  rfTriangle,
  rfHermite,
  rfBell,
  rfBSpline,
  rfLanczos3,
  rfMitchell,
  rfNearest,
  rfLinear,
  rfFastLinear,
  rfBilinear,
  rfBicubic,
  rfProjectBW,
  rfProjectWB,
  rfWICNearestNeighbor,
  rfWICLinear,
  rfWICCubic,
  rfWICFant,
  rfWICCubicHQ
};

struct TLMProcSettings {
  // Filter used where a requested one cannot serve a pixel format.
  TResampleFilter DefaultResampleFilter = rfFastLinear;
};

// The one settings object of the process; change it at start-up only.
TLMProcSettings& LMProcSettings();
