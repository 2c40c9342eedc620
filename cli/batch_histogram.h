// quillon-batch --histogram: a picture's histogram as one line of JSON.
#pragma once

#include <iosfwd>
#include <string>

class TLMBitmap;

// {"file": name, "width": W, "height": H, "bits": 8 or 16, "pixels": N,
//  "red": [256 counts], "green": [...], "blue": [...], "luminance": [...]}
void PrintHistogramJSON(const std::string& name, const TLMBitmap& bmp, std::ostream& out);
