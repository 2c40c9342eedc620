/*
 * Turns the fields of a header-only read into a line of text or a JSON object. Small helpers
 * settle the doubtful cases, such as whether a fourth sample is alpha or ink, which date to show
 * and what a missing orientation means, and both printers draw on them, so the two forms agree. An
 * absent profile, camera or date reads as none in the text and as null in the JSON.
 */
#include "batch_info.h"

#include <lcms2.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <ostream>

#include "imaging/io/ioparams.h"
#include "imaging/io/lmformats.h"

namespace {

const char* FormatName(TLMPixelFormat f) {
  // The format's value is the index, so the names must follow the enumeration's order and number
  // kLMPixelFormatCount; a shorter table would be read past its end.
  static const char* names[] = {"lmNull", "lm1g",   "lm8p",    "lm8g",     "lm16g",  "lm24RGB",
                                "lm32f",  "lmCMYK", "lm48RGB", "lmCIELab", "lm32RGB"};
  return f < kLMPixelFormatCount ? names[f] : "?";
}

bool IsCMYK(const TIOParams& p) {
  return (p.FileType == ioJPEG && p.SamplesPerPixel == 4) ||
         (p.FileType == ioTIFF && p.TIFF_PhotometInterpret == ioTIFF_CMYK);
}

bool HasAlpha(const TIOParams& p) {
  // Two samples are grey and alpha, four are colour and alpha, unless the fourth is the black ink
  // of a CMYK file.
  return (p.SamplesPerPixel == 2 || p.SamplesPerPixel == 4) && !IsCMYK(p);
}

// "Canon Canon EOS 5D" reads "Canon EOS 5D": many cameras repeat the maker.
std::string Camera(const TIOParams& p) {
  if (p.EXIF_Make.empty()) return p.EXIF_Model;
  if (p.EXIF_Model.empty()) return p.EXIF_Make;
  // Searching backwards from position 0 can match only at the start, so this tests whether the
  // model begins with the maker.
  if (p.EXIF_Model.rfind(p.EXIF_Make, 0) == 0) return p.EXIF_Model;
  return p.EXIF_Make + " " + p.EXIF_Model;
}

const std::string& Date(const TIOParams& p) {
  // The reference points into p, which must outlive it.
  return p.EXIF_DateTimeOriginal.empty() ? p.EXIF_DateTime : p.EXIF_DateTimeOriginal;
}

int32_t Orientation(const TIOParams& p) { return p.EXIF_Orientation == 0 ? 1 : p.EXIF_Orientation; }

// The registry's first extension of the format, in lower case ("jpeg",
// "png", "tiff", "heic", ...); "unknown" when the registry has no row.
std::string FormatKey(TIOFileType type) {
  const TLMFileFormatInfo* info = LMFileFormatInfo(type);
  if (!info || info->Extensions.empty()) return "unknown";
  // A list such as "TIFF;TIF" gives "TIFF"; without a semicolon find returns npos and the whole
  // text is taken.
  std::string ext = info->Extensions.substr(0, info->Extensions.find(';'));
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

nlohmann::ordered_json TextOrNull(const std::string& s) {
  return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
}

// Returns its argument by reference, so a temporary passed in lives only to the end of the
// caller's full expression; PrintInfoText streams the result within that expression.
const std::string& OrNone(const std::string& s) {
  static const std::string none = "none";
  return s.empty() ? none : s;
}

}  // namespace

const char* OrientationWords(int32_t o) {
  switch (o == 0 ? 1 : o) {
    case 1: return "normal";
    case 2: return "mirror horizontal";
    case 3: return "rotate 180";
    case 4: return "mirror vertical";
    case 5: return "mirror horizontal and rotate 270 CW";
    case 6: return "rotate 90 CW";
    case 7: return "mirror horizontal and rotate 90 CW";
    case 8: return "rotate 270 CW";
    default: return "unknown";
  }
}

std::string ProfileDescription(const TIOParams& p) {
  const std::vector<uint8_t>& raw = p.InputICCProfile.Raw;
  if (raw.empty()) return "";
  cmsHPROFILE h = cmsOpenProfileFromMem(raw.data(), static_cast<cmsUInt32Number>(raw.size()));
  if (!h) return "unreadable";
  // Zeroed and of fixed size: a longer description is cut to fit, and a result of 0 below counts
  // as no description and ends as "unnamed".
  char text[256] = {0};
  const cmsUInt32Number n =
      cmsGetProfileInfoASCII(h, cmsInfoDescription, "en", "US", text, sizeof text);
  cmsCloseProfile(h);
  std::string s = n > 0 ? std::string(text) : std::string();
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s.empty() ? "unnamed" : s;
}

std::string DepthWords(const TIOParams& p) {
  std::string colour;
  // The reader's pixel format, or one sample a pixel with the file's colour
  // map (BMP, PNG, TGA read palettes into 24 bits).
  if (p.HeaderPixelFormat == lm8p || (p.SamplesPerPixel == 1 && !p.ColorMap.empty()))
    colour = "palette";
  else if (IsCMYK(p))
    colour = "CMYK";
  else if (p.SamplesPerPixel <= 2)
    colour = p.SamplesPerPixel == 2 ? "grey+alpha" : "grey";
  else
    colour = HasAlpha(p) ? "RGBA" : "RGB";
  // The order of the cases above matters: a palette picture has one sample and would pass for
  // grey, and a CMYK one has four and must be caught before the RGB branch.
  return std::to_string(p.BitsPerSample) + "-bit " + colour;
}

void PrintInfoText(const std::string& name, const TIOParams& p, std::ostream& out) {
  out << name << ": type " << p.FileType << ", " << p.Width << " x " << p.Height << ", "
      << FormatName(p.HeaderPixelFormat) << ", " << p.BitsPerSample << " bits x "
      << p.SamplesPerPixel << " samples, " << p.DpiX << " x " << p.DpiY << " dpi";
  if (p.ImageCount > 1) out << ", " << p.ImageCount << " images";
  if (HasAlpha(p)) out << ", alpha";
  const int32_t o = Orientation(p);
  out << ", " << DepthWords(p) << ", orientation " << o << " (" << OrientationWords(o)
      << "), profile " << OrNone(ProfileDescription(p)) << ", camera " << OrNone(Camera(p))
      << ", date " << OrNone(Date(p)) << "\n";
}

void PrintInfoJSON(const std::string& name, const TIOParams& p, std::ostream& out) {
  nlohmann::ordered_json j;
  j["file"] = name;
  j["format"] = FormatKey(p.FileType);
  j["width"] = p.Width;
  j["height"] = p.Height;
  j["bits_per_sample"] = p.BitsPerSample;
  j["channels"] = p.SamplesPerPixel;
  j["orientation"] = Orientation(p);
  // Only a missing profile gives null here; "unreadable" and "unnamed" go out as ordinary strings.
  j["profile"] = TextOrNull(ProfileDescription(p));
  j["camera_make"] = TextOrNull(p.EXIF_Make);
  j["camera_model"] = TextOrNull(p.EXIF_Model);
  j["date"] = TextOrNull(Date(p));
  // Text from a file need not be UTF-8: replaced, never an exception.
  out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void PrintInfoErrorJSON(const std::string& name, const std::string& error, std::ostream& out) {
  nlohmann::ordered_json j;
  j["file"] = name;
  j["error"] = error;
  out << j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}
