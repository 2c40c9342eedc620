// quillon-batch --manifest: one JSON line per input, and the SHA-256 of an
// output for it. The Python package's Dask engine writes its records with
// the same function (quillon._quillon.manifest_line), so the two agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

struct TManifestRecord {
  std::string input, output;
  std::string status;  // "ok", "skipped" or "failed"
  std::string error;   // the message printed for a failed input
  double seconds = 0;  // reading, processing and writing
  uint64_t bytes = 0;  // the output's size (0 unless ok)
  std::string sha256;  // its SHA-256 in hex ("" unless ok)
};

// {"input": ..., "output": ..., "status": ..., "error": ..., "seconds": S,
//  "bytes": N, "sha256": ...} with ", " and ": " between the parts, seconds
// rounded to microseconds; strings JSON-escaped (bytes that are not UTF-8
// become U+FFFD). No newline.
std::string ManifestLine(const TManifestRecord& r);

// SHA-256, fed in pieces.
class TSha256 {
 public:
  TSha256();
  void Add(const void* data, size_t size);
  std::string HexDigest();  // ends the sum

 private:
  void Block(const uint8_t* p);
  uint32_t fH[8];
  uint8_t fBuf[64];
  size_t fFill = 0;
  uint64_t fLength = 0;
};

// The SHA-256 of a file's bytes and its size; false when it cannot be read.
bool Sha256OfFile(const std::string& path, std::string& hex, uint64_t& bytes);
std::string Sha256Of(std::string_view data);
