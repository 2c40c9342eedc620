/*
 * Writes a picture's size and histogram as one JSON object on a single line, keys in insertion
 * order; the channel names must stand in the order of the bins.
 */
#include "batch_histogram.h"

#include <nlohmann/json.hpp>
#include <ostream>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/histogram.h"

void PrintHistogramJSON(const std::string& name, const TLMBitmap& bmp, std::ostream& out) {
  const TLMHistogram h = LMHistogram(bmp);
  nlohmann::ordered_json j;
  j["file"] = name;
  j["width"] = bmp.Width();
  j["height"] = bmp.Height();
  j["bits"] = h.Bits;
  j["pixels"] = h.Total;
  const char* names[kLMHistogramChannels] = {"red", "green", "blue", "luminance"};
  for (int c = 0; c < kLMHistogramChannels; ++c) j[names[c]] = h.Bins[c];
  out << j.dump() << "\n";
}
