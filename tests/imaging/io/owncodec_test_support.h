// Helpers shared by the tests of the own small codecs (Targa, PCX, icon,
// WBMP): reading and writing bytes in memory, content detection, and
// ImageMagick as the outside reference where it is installed.
#pragma once

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcodec.h"
#include "imaging/io/lmformats.h"
#include "tests/imaging/io/test_files.h"

using TCodecReadFn = bool (*)(TLMInStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);
using TCodecWriteFn = bool (*)(TLMOutStream&, TLMBitmap&, TIOParams&, TLMProgressRec&);

// A read of bytes held in memory, with the page and pixel-format settings.
struct TCodecRead {
  bool ok = false, aborting = false;
  std::unique_ptr<TLMBitmap> bmp = std::make_unique<TLMBitmap>();
  TIOParams params;
  TCodecRead(TCodecReadFn read, const std::vector<uint8_t>& d, int index = 0, bool native = false) {
    params.ImageIndex = index;
    params.NativePixelFormat = native;
    TLMProgressRec progress(&aborting, {});
    TLMMemoryInStream in(d.data(), static_cast<int64_t>(d.size()));
    ok = read(in, *bmp, params, progress);
  }
};

inline std::vector<uint8_t> CodecWrite(TCodecWriteFn write, TLMBitmap& b, TIOParams& p,
                                       bool* ok = nullptr) {
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TLMMemoryStream out;
  const bool r = write(out, b, p, progress);
  if (ok) *ok = r && !aborting;
  return out.Data();
}

inline TIOFileType DetectBytes(const std::vector<uint8_t>& d) {
  TLMMemoryInStream in(d.data(), static_cast<int64_t>(d.size()));
  return LMFindStreamFormat(in);
}

inline bool HaveImageMagick() { return std::filesystem::exists("/usr/bin/convert"); }

// Runs ImageMagick's convert with the arguments (shell syntax) and returns
// what it writes to standard output.
inline std::vector<uint8_t> RunConvert(const std::string& args) {
  std::vector<uint8_t> out;
  FILE* p = popen(("/usr/bin/convert " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& d) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(d.data()), static_cast<std::streamsize>(d.size()));
}

// Pixels that differ from ImageMagick's RGB (3 bytes) or RGBA (4 bytes)
// output; with RGBA, colours of fully transparent pixels do not count.
inline int CountDifferences(const TLMBitmap& b, const std::vector<uint8_t>& ref, int channels) {
  if (ref.size() != static_cast<size_t>(b.Width()) * b.Height() * channels) return -1;
  int bad = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const uint8_t* p = &ref[(static_cast<size_t>(y) * b.Width() + x) * channels];
      const TRGB c = b.PixelFormat() == lm1g
                         ? (b.Pixels_lm1g(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0})
                         : b.Pixels(x, y);
      const bool colour = c.r != p[0] || c.g != p[1] || c.b != p[2];
      if (channels == 3)
        bad += colour;
      else
        bad += b.Alpha(x, y) != p[3] || (p[3] != 0 && colour);
    }
  return bad;
}
