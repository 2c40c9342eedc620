// Camera raw: the content check of the raw containers, the reader's front
// (the file into memory, within limits) and the registration hook.
#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "imaging/io/formats/raw/raw_private.h"

namespace {

// The start of the stream and random reads inside it for the TIFF walk;
// the stream's position is restored at the end.
class TRawHead {
 public:
  explicit TRawHead(TLMInStream& s) : fStream(s), fStart(s.Position()) {
    fSize = s.Size() - fStart;
    fHead.resize(size_t(std::min<int64_t>(fSize, 64)));
    fHead.resize(size_t(s.Peek(fHead.data(), int64_t(fHead.size()))));
  }
  ~TRawHead() { fStream.Seek(fStart); }
  TRawHead(const TRawHead&) = delete;
  TRawHead& operator=(const TRawHead&) = delete;
  int64_t Size() const { return fSize; }
  bool Equals(int64_t off, const void* text, int64_t n) const {
    return off >= 0 && off + n <= int64_t(fHead.size()) &&
           std::memcmp(fHead.data() + off, text, size_t(n)) == 0;
  }
  bool Text(int64_t off, const char* text) const { return Equals(off, text, std::strlen(text)); }
  // n bytes at off (relative to the start), false past the end.
  bool ReadAt(int64_t off, void* dst, int64_t n) const {
    return off >= 0 && n >= 0 && off <= fSize - n && fStream.Seek(fStart + off) &&
           fStream.ReadExact(dst, n);
  }

 private:
  TLMInStream& fStream;
  int64_t fStart;
  int64_t fSize = 0;
  std::vector<uint8_t> fHead;
};

// What one TIFF directory tells about raw data.
struct TDirFacts {
  bool dng = false;      // DNGVersion (50706)
  bool rawData = false;  // CFA or linear-raw photometric, or a vendor raw compression
  uint32_t subIFDs[4] = {};
  int subCount = 0;
};

constexpr uint16_t kTagCompression = 259;
constexpr uint16_t kTagPhotometric = 262;
constexpr uint16_t kTagSubIFDs = 330;
constexpr uint16_t kTagDNGVersion = 50706;

bool IsRawPhotometric(uint32_t v) { return v == 32803 || v == 34892; }  // CFA, LinearRaw
// Compressions only raw writers use: Sony, Epson/Samsung packed, Samsung,
// Nikon, Kodak, Pentax.
bool IsRawCompression(uint32_t v) {
  return v == 32767 || v == 32769 || v == 32770 || v == 32772 || v == 34713 || v == 65000 ||
         v == 65535 || v == 262;
}

// Reads the directory at `off` of a classic TIFF (at most 512 entries).
bool ReadDirectory(const TRawHead& h, bool le, uint32_t off, TDirFacts& facts) {
  auto u16 = [le](const uint8_t* b) {
    return le ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
  };
  auto u32 = [le](const uint8_t* b) {
    return le ? (uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                 (uint32_t(b[3]) << 24))
              : ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                 uint32_t(b[3]));
  };
  uint8_t cnt[2];
  if (!h.ReadAt(off, cnt, 2)) return false;
  const uint16_t n = u16(cnt);
  if (n == 0 || n > 512) return false;
  std::vector<uint8_t> e(size_t(n) * 12);
  if (!h.ReadAt(int64_t(off) + 2, e.data(), int64_t(e.size()))) return false;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* p = e.data() + size_t(i) * 12;
    const uint16_t tag = u16(p), type = u16(p + 2);
    const uint32_t count = u32(p + 4);
    // A SHORT value sits in the first two bytes of the value field.
    const uint32_t value = type == 3 ? u16(p + 8) : u32(p + 8);
    if (tag == kTagDNGVersion) facts.dng = true;
    if (tag == kTagPhotometric && IsRawPhotometric(value)) facts.rawData = true;
    if (tag == kTagCompression && IsRawCompression(value)) facts.rawData = true;
    if (tag == kTagSubIFDs && (type == 4 || type == 13) && count >= 1) {
      facts.subCount = int(std::min<uint32_t>(count, 4));
      if (count == 1) {
        facts.subIFDs[0] = value;
      } else {
        uint8_t offs[16];
        if (!h.ReadAt(value, offs, 4 * facts.subCount)) {
          facts.subCount = 0;
          continue;
        }
        for (int k = 0; k < facts.subCount; ++k) facts.subIFDs[k] = u32(offs + 4 * k);
      }
    }
  }
  return true;
}

// A TIFF-structured raw: CR2 ("CR" after the header), ORF and RW2 (their
// own magic numbers), or a classic TIFF whose first directory is DNG or
// whose first directory or a sub-directory holds raw sensor data. A TIFF of
// developed pixels (RGB, grey, palette, CMYK) is none of these.
bool IsTiffBasedRaw(const TRawHead& h) {
  const bool le = h.Text(0, "II");
  if (!le && !h.Text(0, "MM")) return false;
  if (h.Text(2, le ? "RO" : "OR") || h.Text(2, le ? "RS" : "SR")) return true;  // ORF
  if (le && h.Equals(2, "U\0", 2)) return true;                                 // RW2
  if (!h.Equals(2, le ? "*\0" : "\0*", 2)) return false;
  if (h.Text(8, "CR")) return true;  // CR2
  uint8_t o[4];
  if (!h.ReadAt(4, o, 4)) return false;
  const uint32_t ifd0 = le ? (uint32_t(o[0]) | (uint32_t(o[1]) << 8) | (uint32_t(o[2]) << 16) |
                              (uint32_t(o[3]) << 24))
                           : ((uint32_t(o[0]) << 24) | (uint32_t(o[1]) << 16) |
                              (uint32_t(o[2]) << 8) | uint32_t(o[3]));
  TDirFacts facts;
  if (!ReadDirectory(h, le, ifd0, facts)) return false;
  if (facts.dng || facts.rawData) return true;
  for (int k = 0; k < facts.subCount; ++k) {
    TDirFacts sub;
    if (ReadDirectory(h, le, facts.subIFDs[k], sub) && (sub.rawData || sub.dng)) return true;
  }
  return false;
}

bool HasRawSignature(const TRawHead& h) {
  if (h.Size() < 16) return false;
  if (h.Text(0, "FUJIFILMCCD-RAW")) return true;              // RAF
  if (h.Equals(0, "\0MRM", 4)) return true;                   // MRW
  if (h.Text(0, "FOVb")) return true;                         // X3F
  if (h.Text(4, "ftypcrx ")) return true;                     // CR3
  if (h.Text(0, "II") && h.Text(6, "HEAPCCDR")) return true;  // CRW
  return IsTiffBasedRaw(h);
}

}  // namespace

bool LMDetectCameraRaw(TLMInStream& s) {
  const TRawHead h(s);
  return HasRawSignature(h);
}

bool LMReadCameraRaw(TLMInStream& s, TLMBitmap& bmp, TIOParams& params, TLMProgressRec& progress) {
  const int64_t n = s.Remaining();
  if (n < 16) return progress.Abort();
  if (n > kLMRawMaxFileBytes) {
    params.ReadError =
        "camera raw: the file is larger than " + std::to_string(kLMRawMaxFileBytes >> 20) + " MiB";
    return progress.Abort();
  }
  std::vector<uint8_t> data;
  try {
    data.resize(size_t(n));
  } catch (const std::bad_alloc&) {
    params.ReadError = "camera raw: not enough memory to read the file";
    return progress.Abort();
  }
  if (!s.ReadExact(data.data(), n)) return progress.Abort();
  return LMDecodeCameraRaw(data.data(), n, bmp, params, progress);
}

int32_t LMRawFlipToExifOrientation(int flip) {
  // LibRaw numbers the eight orientations by the bits swap-axes (4),
  // mirror-rows (2) and mirror-columns (1).
  static constexpr int32_t kExif[8] = {1, 2, 4, 3, 5, 8, 6, 7};
  return flip >= 0 && flip < 8 ? kExif[flip] : 1;
}

extern "C" void LMRegister_RAW() {
  LMRegisterCodec(ioRAW, LMReadCameraRaw, nullptr, LMDetectCameraRaw);
}
