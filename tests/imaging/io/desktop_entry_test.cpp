// The desktop entry's MimeType list against the format registry: every
// format this build reads is offered to file managers under the media type
// the system's shared-mime-info gives its extensions, and the list offers
// nothing the registry cannot read (or could, with an optional codec this
// build leaves out).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "imaging/io/lmformats.h"

namespace {

namespace fs = std::filesystem;

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::set<std::string> Split(const std::string& s, char sep) {
  std::set<std::string> out;
  std::stringstream in(s);
  std::string item;
  while (std::getline(in, item, sep))
    if (!item.empty()) out.insert(item);
  return out;
}

// Lower-case extension to the image/ types its "*.ext" glob names.
std::map<std::string, std::set<std::string>> ImageGlobs(const fs::path& globs2) {
  std::map<std::string, std::set<std::string>> out;
  std::ifstream in(globs2);
  std::string line;
  while (std::getline(in, line)) {
    // weight:type:glob[:flags]
    const size_t a = line.find(':'), b = line.find(':', a + 1);
    if (line.empty() || line[0] == '#' || b == std::string::npos) continue;
    const std::string type = line.substr(a + 1, b - a - 1);
    std::string glob = line.substr(b + 1);
    glob = glob.substr(0, glob.find(':'));
    if (type.rfind("image/", 0) != 0 || glob.rfind("*.", 0) != 0) continue;
    out[Lower(glob.substr(2))].insert(type);
  }
  return out;
}

// Alias to canonical type.
std::map<std::string, std::string> Aliases(const fs::path& file) {
  std::map<std::string, std::string> out;
  std::ifstream in(file);
  std::string alias, canonical;
  while (in >> alias >> canonical) out[alias] = canonical;
  return out;
}

std::set<std::string> DesktopMimeTypes() {
  std::ifstream in(QUILLON_SOURCE_DIR "/data/io.github.quillon.Quillon.desktop");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("MimeType=", 0) == 0) return Split(line.substr(9), ';');
  return {};
}

TEST(DesktopEntry, MimeTypesAreTheReadableFormats) {
  const fs::path mime = "/usr/share/mime";
  if (!fs::exists(mime / "globs2")) GTEST_SKIP() << "no shared-mime-info";
  const auto globs = ImageGlobs(mime / "globs2");
  const auto aliases = Aliases(mime / "aliases");
  auto canonical = [&](const std::string& t) {
    auto it = aliases.find(t);
    return it == aliases.end() ? t : it->second;
  };
  const std::set<std::string> listed = DesktopMimeTypes();
  ASSERT_FALSE(listed.empty());
  std::set<std::string> listedCanonical;
  for (const std::string& t : listed) listedCanonical.insert(canonical(t));

  // "RLE" in the registry is a run-length Windows bitmap; the system's
  // image/rle is the Utah raster format, which no codec here reads.
  const std::set<std::string> otherFormats = {"rle"};
  // The entry is the same file for every build: the formats of optional
  // codecs this build leaves out count as read.
  const std::set<TIOFileType> leftOut = {
#if !QUILLON_HAVE_TIFF
    ioTIFF,
#endif
#if !QUILLON_HAVE_JPEG2000
    ioJP2,
    ioJ2K,
#endif
#if !QUILLON_HAVE_WEBP
    ioWEBP,
#endif
#if !QUILLON_HAVE_HEIF
    ioHEIF,
#endif
#if !QUILLON_HAVE_RAW
    ioRAW,
#endif
  };
  std::set<std::string> readable;
  for (const TLMFileFormatInfo& f : LMFileFormats()) {
    if (f.ReadFunction == nullptr && leftOut.count(f.FileType) == 0) continue;
    for (const std::string& ext : Split(Lower(f.Extensions), ';')) {
      auto g = globs.find(ext);
      if (g == globs.end() || otherFormats.count(ext)) continue;
      bool offered = false;
      for (const std::string& t : g->second) {
        readable.insert(canonical(t));
        offered = offered || listedCanonical.count(canonical(t)) > 0;
      }
      EXPECT_TRUE(offered) << f.FullName << " (." << ext
                           << ") is read but none of its types is listed";
    }
  }
  for (const std::string& t : listed)
    EXPECT_TRUE(readable.count(canonical(t))) << t << " is listed but no readable format has it";
}

}  // namespace
