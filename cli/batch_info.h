// quillon-batch --info: what a header-only read tells of each input, as a
// line of text or (--json) one JSON object a line for scripts.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

class TIOParams;

// The words of an orientation tag: "normal", "rotate 90 CW", ... ("unknown"
// outside 1..8; 0, absent, reads as 1).
const char* OrientationWords(int32_t orientation);
// The description of an ICC profile (Little CMS's, English), "" when there
// is none, "unreadable" when the bytes are no profile.
std::string ProfileDescription(const TIOParams& p);
// "16-bit RGB", "8-bit grey+alpha", "8-bit palette", "8-bit CMYK", ...
std::string DepthWords(const TIOParams& p);

// One line: "NAME: type T, W x H, FORMAT, B bits x S samples, X x Y dpi,
// [N images, ][alpha, ]DEPTH, orientation O (WORDS), profile DESCRIPTION,
// camera MAKE MODEL, date DATE" (none for what is absent).
void PrintInfoText(const std::string& name, const TIOParams& p, std::ostream& out);
// {"file", "format", "width", "height", "bits_per_sample", "channels",
//  "orientation", "profile", "camera_make", "camera_model", "date"}: always
// these keys in this order, null for what the file does not hold.
void PrintInfoJSON(const std::string& name, const TIOParams& p, std::ostream& out);
// {"file", "error"} for an input that cannot be read.
void PrintInfoErrorJSON(const std::string& name, const std::string& error, std::ostream& out);
