// Files the io tests read: whole files as bytes, and the files of a test
// suite folder with given extensions.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

inline std::vector<uint8_t> ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)),
                              std::istreambuf_iterator<char>());
}

// Regular files below dir whose extension is one of exts, sorted; none when
// dir does not exist.
inline std::vector<std::filesystem::path> SuiteFiles(const std::filesystem::path& dir,
                                                     std::initializer_list<const char*> exts) {
  std::vector<std::filesystem::path> v;
  if (!std::filesystem::exists(dir)) return v;
  for (auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string ext = e.path().extension().string();
    if (std::any_of(exts.begin(), exts.end(), [&](const char* x) { return ext == x; }))
      v.push_back(e.path());
  }
  std::sort(v.begin(), v.end());
  return v;
}
