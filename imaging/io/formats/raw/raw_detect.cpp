// Camera raw: the content check of the raw containers. Kept apart from the
// codec so that a program can detect the format without loading LibRaw.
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

// The directories of a classic TIFF: whether any of the first few in the
// chain, or their sub-directories, is DNG or holds raw sensor data.
class TTiffWalk {
 public:
  TTiffWalk(const TRawHead& h, bool le) : fHead(h), fLE(le) {}

  bool HoldsRawData() {
    uint8_t o[4];
    if (!fHead.ReadAt(4, o, 4)) return false;
    uint32_t next = U32(o);
    for (int chain = 0; chain < 4 && next != 0; ++chain) {
      TDir dir;
      if (!Read(next, dir)) return false;
      if (dir.raw) return true;
      for (int k = 0; k < dir.subCount; ++k) {
        TDir sub;
        if (Read(dir.sub[k], sub) && sub.raw) return true;
      }
      next = dir.next;
    }
    return false;
  }

 private:
  struct TDir {
    bool raw = false;  // DNGVersion, a raw photometric or a raw compression
    uint32_t sub[4] = {};
    int subCount = 0;
    uint32_t next = 0;
  };

  uint16_t U16(const uint8_t* b) const {
    return fLE ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
  }
  uint32_t U32(const uint8_t* b) const {
    return fLE ? (uint32_t(U16(b + 2)) << 16) | U16(b) : (uint32_t(U16(b)) << 16) | U16(b + 2);
  }

  // The directory at `off` (at most 512 entries).
  bool Read(uint32_t off, TDir& dir) const {
    uint8_t cnt[2];
    if (!fHead.ReadAt(off, cnt, 2)) return false;
    const uint16_t n = U16(cnt);
    if (n == 0 || n > 512) return false;
    std::vector<uint8_t> e(size_t(n) * 12);
    if (!fHead.ReadAt(int64_t(off) + 2, e.data(), int64_t(e.size()))) return false;
    for (uint16_t i = 0; i < n; ++i) {
      const uint8_t* p = e.data() + size_t(i) * 12;
      const uint16_t tag = U16(p), type = U16(p + 2);
      const uint32_t count = U32(p + 4);
      // A SHORT value sits in the first two bytes of the value field.
      const uint32_t value = type == 3 ? U16(p + 8) : U32(p + 8);
      dir.raw = dir.raw || tag == kTagDNGVersion ||
                (tag == kTagPhotometric && IsRawPhotometric(value)) ||
                (tag == kTagCompression && IsRawCompression(value));
      if (tag == kTagSubIFDs && (type == 4 || type == 13) && count >= 1) {
        dir.subCount = int(std::min<uint32_t>(count, 4));
        uint8_t offs[16];
        if (count == 1) {
          dir.sub[0] = value;
        } else if (fHead.ReadAt(value, offs, 4 * dir.subCount)) {
          for (int k = 0; k < dir.subCount; ++k) dir.sub[k] = U32(offs + 4 * k);
        } else {
          dir.subCount = 0;
        }
      }
    }
    uint8_t next[4];
    dir.next = fHead.ReadAt(int64_t(off) + 2 + int64_t(e.size()), next, 4) ? U32(next) : 0;
    return true;
  }

  const TRawHead& fHead;
  bool fLE;
};

// A TIFF-structured raw: CR2 ("CR" after the header), ORF and RW2 (their
// own magic numbers), or a classic TIFF whose directories are DNG or hold
// raw sensor data. A TIFF of developed pixels (RGB, grey, palette, CMYK) is
// none of these.
bool IsTiffBasedRaw(const TRawHead& h) {
  const bool le = h.Text(0, "II");
  if (!le && !h.Text(0, "MM")) return false;
  for (const char* orf : {"RO", "OR", "RS", "SR"})
    if (h.Text(2, orf)) return true;             // ORF
  if (le && h.Equals(2, "U\0", 2)) return true;  // RW2
  if (!h.Equals(2, le ? "*\0" : "\0*", 2)) return false;
  if (h.Text(8, "CR")) return true;  // CR2
  return TTiffWalk(h, le).HoldsRawData();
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
