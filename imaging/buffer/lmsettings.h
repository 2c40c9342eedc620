// Process-wide settings of the imaging layer, with their default values.
//
// The program changes none of them; tests and tools may. Helpers of other
// parts add their own fields here.
#pragma once

#include <cstdint>
#include <string>

// Resampling filters (imaging/proc uses them; the default lives here).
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

// Which implementation serves a codec.
enum TLMImagingEngine : uint8_t { lmenAuto, lmenNative, lmenDLL, lmenWIC, lmenLegacy, lmenNone };

class TLMGlobalSettings {
 public:
  // Image byte size above which storage goes to a temporary file; negative:
  // derived from the physical memory.
  int64_t DefMinFileSize = -1;
  // When no memory can be had, page the image through a temporary file.
  bool AutoLocateOnDisk = true;
  // When one block cannot be had, split the image into row bands.
  bool AutoFragmentBitmap = true;
  // Folder of temporary files, ending with a separator; empty: the system's.
  std::string TempPath;
  // Most pixels (width x height) one picture read from a file may have;
  // larger ones are refused before anything is allocated for them. 0: no
  // limit.
  int64_t MaxPixels = 1000000000;
  // Colour-to-gray coefficients in percent.
  int32_t RedToGrayCoef = 21;
  int32_t GreenToGrayCoef = 71;
  int32_t BlueToGrayCoef = 8;

  // Filter used where a requested one cannot serve a pixel format.
  TResampleFilter DefaultResampleFilter = rfFastLinear;

  // Codec engines.
  TLMImagingEngine JPEGEngine = lmenAuto;
  TLMImagingEngine PNGEngine = lmenAuto;
  TLMImagingEngine JPEG2000Engine = lmenAuto;
  TLMImagingEngine RAWEngine = lmenAuto;
  TLMImagingEngine PDFEngine = lmenAuto;
  TLMImagingEngine WebPEngine = lmenAuto;

  // File defaults read by the codecs.
  int32_t DefaultDpiX = 300;
  int32_t DefaultDpiY = 300;
  bool EnableCMS = false;
  bool UseCMYKProfile = true;
  int32_t DefaultAlphaThreshold = 225;
  bool AutoSetBitDepth = false;
  bool AutoOptimizeOnSave = false;
  // Colour quantizer: -1 automatic, 0 NeuQuant, 1 box splitting.
  int32_t ColorReductionAlgorithm = -1;
  // -1 automatic, else 0..100.
  int32_t ColorReductionQuality = -1;
};

// The one settings object of the process.
TLMGlobalSettings& LMGlobalSettings();
