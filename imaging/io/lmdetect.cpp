// Content detection: the checks run in a fixed order on the first bytes of
// a stream; the first that matches decides. Formats without a reader are
// never detected.
#include <algorithm>
#include <cstring>
#include <exception>
#include <iterator>
#include <string>
#include <vector>

#include "imaging/io/lmformats.h"

namespace {

// Bytes at the start of the stream, read once (restoring the position).
class THead {
 public:
  // The size counts from the current position to the end, so an image that begins partway into a
  // stream is measured from its own start. The second resize trims the buffer to the bytes really
  // delivered, so Have() can be smaller than both the request and Size().
  THead(TLMInStream& s, int64_t want) : fStream(s), fStart(s.Position()) {
    fSize = s.Size() - fStart;
    int64_t n = std::min<int64_t>(want, fSize);
    fData.resize(static_cast<size_t>(n));
    fData.resize(static_cast<size_t>(s.Read(fData.data(), n)));
    s.Seek(fStart);
  }
  int64_t Size() const { return fSize; }
  int64_t Have() const { return static_cast<int64_t>(fData.size()); }
  // The range is tested against the buffered bytes, not the stream. A check that needs data beyond
  // the head must read it through Stream().
  bool Has(int64_t off, int64_t n) const { return off >= 0 && n >= 0 && off + n <= Have(); }
  // Bytes outside the buffer read as 0, which lets the 16- and 32-bit readers below run on a short
  // stream without a range test. A check that accepts zeros must therefore ask Has() or Size()
  // first.
  uint8_t At(int64_t i) const { return Has(i, 1) ? fData[i] : 0; }
  bool Equals(int64_t off, const char* text) const {
    int64_t n = static_cast<int64_t>(std::strlen(text));
    return Has(off, n) && std::memcmp(fData.data() + off, text, n) == 0;
  }
  uint16_t LE16(int64_t o) const { return static_cast<uint16_t>(At(o) | (At(o + 1) << 8)); }
  uint32_t LE32(int64_t o) const {
    return uint32_t(At(o)) | (uint32_t(At(o + 1)) << 8) | (uint32_t(At(o + 2)) << 16) |
           (uint32_t(At(o + 3)) << 24);
  }
  uint16_t BE16(int64_t o) const { return static_cast<uint16_t>((At(o) << 8) | At(o + 1)); }
  uint32_t BE32(int64_t o) const {
    return (uint32_t(At(o)) << 24) | (uint32_t(At(o + 1)) << 16) | (uint32_t(At(o + 2)) << 8) |
           uint32_t(At(o + 3));
  }
  // The first n bytes taken as text that ends at the first zero byte.
  std::string Text(int64_t n) const {
    std::string s;
    // The zero byte is what makes the short headers exact: "JFIF" followed by 0 gives "JFIF" for n
    // = 5, while "JFIFX" gives five characters and fails the comparison.
    for (int64_t i = 0; i < n && i < Have() && fData[i] != 0; ++i) s += static_cast<char>(fData[i]);
    return s;
  }
  TLMInStream& Stream() { return fStream; }
  int64_t Start() const { return fStart; }

 private:
  TLMInStream& fStream;
  int64_t fStart;
  int64_t fSize = 0;
  std::vector<uint8_t> fData;
};

// Enough for the farthest look into the head: the SVG search starts its last comparison at offset
// 499 and needs four bytes, and the DICOM mark ends at 131.
constexpr int64_t kHeadBytes = 1024;

bool CameraRawSignature(const THead& h) {
  if (h.Size() <= 16) return false;
  bool iimm = h.Equals(0, "II") || h.Equals(0, "MM");
  // These marks occupy bytes 2 and 3, where a TIFF has its magic number, so such files fail
  // IsTIFF. The "CR" test at offset 8 leaves those bytes free and can match a file that is also a
  // valid TIFF.
  if (iimm && (h.Equals(2, "RO") || h.Equals(2, "OR") || h.Equals(2, "RS"))) return true;
  if (h.Equals(0, "FUJIFILM")) return true;
  if (h.Equals(1, "MRM")) return true;
  if (iimm && h.Equals(8, "CR")) return true;
  if (iimm && h.Equals(6, "HEAPCCDR")) return true;
  return false;
}

// Runs a codec's own check, restoring the position; exceptions count as no.
bool RunTry(TLMDetectFunc f, TLMInStream& s) {
  int64_t pos = s.Position();
  bool r = false;
  try {
    r = f(s);
  } catch (...) {
    r = false;
  }
  // Placed after the handler so that it runs on both paths. A codec that throws only loses its own
  // turn, and the next check starts from the same position.
  s.Seek(pos);
  return r;
}

// --- built-in checks -------------------------------------------------------

// Classic or BigTIFF header with a readable first directory holding the
// width and height tags.
bool IsTIFF(THead& h) {
  if (h.Size() <= 20) return false;
  bool le = h.Equals(0, "II");
  if (!le && !h.Equals(0, "MM")) return false;
  auto u16 = [&](int64_t o) { return le ? h.LE16(o) : h.BE16(o); };
  TLMInStream& s = h.Stream();
  auto readAt = [&](int64_t off, void* dst, int64_t n) {
    // Directory offsets count from the start of the image, hence the added Start(). The directory
    // can lie anywhere in the stream, so it is read from there and not from the head buffer.
    return off >= 0 && off + n <= h.Size() && s.Seek(h.Start() + off) && s.ReadExact(dst, n);
  };
  auto v16 = [&](const uint8_t* b) {
    return le ? uint16_t(b[0] | (b[1] << 8)) : uint16_t((b[0] << 8) | b[1]);
  };
  auto v32 = [&](const uint8_t* b) {
    return le ? (uint32_t(b[0]) | (uint32_t(b[1]) << 8) | (uint32_t(b[2]) << 16) |
                 (uint32_t(b[3]) << 24))
              : ((uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) |
                 uint32_t(b[3]));
  };
  uint16_t magic = u16(2);
  bool found256 = false, found257 = false;
  if (magic == 42) {
    uint32_t ifd = le ? h.LE32(4) : h.BE32(4);
    uint8_t cnt[2];
    if (!readAt(ifd, cnt, 2)) return false;
    uint16_t n = v16(cnt);
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t e[12];
      // A classic directory is a 2-byte count followed by 12-byte entries that begin with their
      // tag. With the directory at 8, entry 2 is read at 8 + 2 + 24 = 34.
      if (!readAt(int64_t(ifd) + 2 + int64_t(i) * 12, e, 12)) return false;
      uint16_t tag = v16(e);
      found256 |= tag == 256;
      found257 |= tag == 257;
    }
  } else if (magic == 43) {
    // BigTIFF states the width of its offsets here. Only 8-byte offsets are accepted, and the
    // directory offset then follows at byte 8.
    if (u16(4) != 8) return false;
    uint8_t off[8];
    if (!readAt(8, off, 8)) return false;
    uint64_t ifd = le ? (uint64_t(v32(off)) | (uint64_t(v32(off + 4)) << 32))
                      : ((uint64_t(v32(off)) << 32) | uint64_t(v32(off + 4)));
    // Compared while still unsigned, because a huge offset would turn negative in the cast to
    // int64_t below.
    if (ifd > static_cast<uint64_t>(h.Size())) return false;
    uint8_t cnt[8];
    if (!readAt(static_cast<int64_t>(ifd), cnt, 8)) return false;
    uint64_t n = le ? (uint64_t(v32(cnt)) | (uint64_t(v32(cnt + 4)) << 32))
                    : ((uint64_t(v32(cnt)) << 32) | uint64_t(v32(cnt + 4)));
    // Entries take 20 bytes, so a stream of 1000 bytes cannot hold more than 50. This bounds the
    // loop and keeps i * 20 from overflowing when the count is garbage.
    if (n > static_cast<uint64_t>(h.Size()) / 20) return false;
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t e[20];
      if (!readAt(static_cast<int64_t>(ifd + 8 + i * 20), e, 20)) return false;
      uint16_t tag = v16(e);
      found256 |= tag == 256;
      found257 |= tag == 257;
    }
  } else {
    return false;
  }
  // The loops do not stop once both tags are seen, so a directory cut off in a later entry is
  // refused even if width and height were already found.
  return found256 && found257;
}

bool IsIconDir(THead& h, uint16_t type) {
  // The smallest candidate is the 6-byte header, one 16-byte entry and one byte of image data, 23
  // bytes in all.
  if (h.Size() < 23) return false;
  if (h.LE16(0) != 0 || h.LE16(2) != type) return false;
  uint16_t count = h.LE16(4);
  if (count == 0) return false;
  TLMInStream& s = h.Stream();
  for (uint16_t i = 0; i < count; ++i) {
    int64_t off = 6 + int64_t(i) * 16;
    uint8_t e[16];
    if (off + 16 > h.Size() || !s.Seek(h.Start() + off) || !s.ReadExact(e, 16)) return false;
    uint32_t size =
        uint32_t(e[8]) | (uint32_t(e[9]) << 8) | (uint32_t(e[10]) << 16) | (uint32_t(e[11]) << 24);
    uint32_t data = uint32_t(e[12]) | (uint32_t(e[13]) << 8) | (uint32_t(e[14]) << 16) |
                    (uint32_t(e[15]) << 24);
    // The reserved byte must be 0 and the image must start after its own entry. Entry 0 lies at 6,
    // so its data offset must be at least 22; for entry 1 the limit is 38.
    if (e[3] != 0 || size == 0 || int64_t(data) < off + 16) return false;
  }
  return true;
}

bool IsTarga(const THead& h) {
  // Targa has no signature at its start, so the check rests on the 18 header bytes being plausible
  // together: a known image type and depth, a colour-map flag of 0 or 1, and a nonzero width and
  // height. Loosening one of these lets more unrelated files match here, ahead of the formats
  // tested later.
  if (!h.Has(0, 18)) return false;
  uint8_t type = h.At(2), depth = h.At(16), cmap = h.At(1);
  bool typeOk = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
  bool depthOk =
      depth == 1 || depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32;
  return typeOk && depthOk && cmap < 2 && h.LE16(12) != 0 && h.LE16(14) != 0;
}

// "P1".."P6", then a width and a height (comment lines skipped; at most 501
// lines are examined).
bool IsPXM(TLMInStream& s, int64_t start) {
  uint8_t sig[2];
  if (!s.Seek(start) || !s.ReadExact(sig, 2)) return false;
  if (sig[0] != 'P' || sig[1] < '1' || sig[1] > '6') return false;
  int numbers = 0;
  int lines = 1;
  // Both flags live outside the read loop, so a number or comment that crosses the 512-byte buffer
  // boundary is still treated as one. In "P6", newline, "640 480", newline, the space completes
  // the first number and the last newline the second.
  bool inNumber = false;
  bool inComment = false;
  uint8_t buf[512];
  while (lines <= 501) {
    int64_t n = s.Read(buf, sizeof(buf));
    if (n <= 0) break;
    for (int64_t i = 0; i < n; ++i) {
      uint8_t c = buf[i];
      if (c == '\n' || c == '\r') {
        // Only the line feed is counted, so a CR LF pair is one line, yet a lone CR still ends a
        // comment or a number.
        if (c == '\n') ++lines;
        inComment = false;
        if (inNumber) {
          inNumber = false;
          if (++numbers == 2) return true;
        }
        if (lines > 501) return false;
        continue;
      }
      if (inComment) continue;
      if (c == '#') {
        // A comment mark directly after a digit ends that number, just as a blank would.
        if (inNumber) {
          inNumber = false;
          if (++numbers == 2) return true;
        }
        inComment = true;
      } else if (c >= '0' && c <= '9') {
        inNumber = true;
      } else if (c == ' ' || c == '\t' || c == '\v' || c == '\f') {
        if (inNumber) {
          inNumber = false;
          if (++numbers == 2) return true;
        }
      } else {
        return false;
      }
    }
  }
  // The stream may end on the last digit of the height, with no separator to complete it. "P1 4 4"
  // is accepted here, with one number counted and the second still open.
  return inNumber && numbers == 1;
}

bool IsDCX(THead& h) {
  if (h.LE32(0) != 0x3ADE68B1u) return false;
  TLMInStream& s = h.Stream();
  if (!s.Seek(h.Start() + 4)) return false;
  int pages = 0;
  for (int i = 0; i < 1024; ++i) {
    uint32_t off;
    if (!s.ReadLE32(off)) return false;
    // The page table is a list of 32-bit offsets closed by a zero. A table with 1024 nonzero
    // offsets needs no closing zero, but one that is cut off earlier fails in the read above.
    if (off == 0) break;
    if (int64_t(off) >= h.Size()) return false;
    ++pages;
  }
  return pages > 0;
}

bool IsPSD(const THead& h) {
  // The fixed header is 26 bytes long, and the fields are big-endian. Asking for all of it first
  // keeps the missing-byte zeros of At() from passing as a valid colour mode.
  if (!h.Equals(0, "8BPS") || !h.Has(0, 26)) return false;
  uint16_t ver = h.BE16(4), ch = h.BE16(12), depth = h.BE16(22), mode = h.BE16(24);
  return (ver == 1 || ver == 2) && ch >= 1 && ch <= 24 &&
         ((depth >= 1 && depth <= 16) || depth == 32) && mode < 10;
}

bool IsHEIF(const THead& h) {
  // The first box must be "ftyp", and only the major brand at offset 8 is compared. A file that
  // names one of these brands just in its compatible list does not match.
  if (!h.Equals(4, "ftyp")) return false;
  static const char* brands[] = {"heic", "heix", "hevc", "hevx", "heim",
                                 "heis", "mif1", "msf1", "avif", "avis"};
  for (const char* b : brands)
    if (h.Equals(8, b)) return true;
  return false;
}

bool HasJpegMarkerNearStart(const THead& h) {
  // Looks for FF D8 FF at offsets 0 to 149, so a JPEG with some bytes in front of it is still
  // found.
  for (int64_t off = 0; off < 150; ++off)
    if (h.At(off) == 0xFF && h.At(off + 1) == 0xD8 && h.At(off + 2) == 0xFF && h.Has(off, 3))
      return true;
  return false;
}

bool HasTextWithin(const THead& h, const char* text, int64_t limit) {
  // The limit applies to where the text may begin, not where it ends. The comparison is
  // case-sensitive.
  for (int64_t off = 0; off < limit; ++off)
    if (h.Equals(off, text)) return true;
  return false;
}

// --- the ordered checks ----------------------------------------------------

using TBuiltin = bool (*)(THead&);

struct TCheck {
  TIOFileType type;
  TBuiltin builtin;
  // A codec's registered check takes this place instead of the built-in.
  bool codecTakesOver;
};

TIOFileType Detect(TLMInStream& s) {
  THead h(s, kHeadBytes);
  auto readable = [](TIOFileType t) { return LMIsReadable(t); };
  auto codecTry = [](TIOFileType t) -> TLMDetectFunc {
    const TLMFileFormatInfo* info = LMFileFormatInfo(t);
    return info != nullptr && info->ReadFunction != nullptr ? info->TryFunction : nullptr;
  };
  // A check at a place of its format: the codec's own check when it has
  // one, else the built-in (when given).
  auto place = [&](TIOFileType t, bool (*builtin)(THead&)) {
    if (!readable(t)) return false;
    // A codec's check replaces the built-in completely, and its "no" is final for this place.
    // Conditions written into a built-in, such as the camera-raw exclusion for JPEG below, do not
    // apply when the codec brings its own check.
    if (TLMDetectFunc f = codecTry(t)) {
      bool r = RunTry(f, s);
      s.Seek(h.Start());
      return r;
    }
    // Without a codec check or a built-in the answer is no. Built-ins such as IsTIFF and IsPXM
    // move the stream, so the position is put back before the next check.
    bool r = builtin != nullptr && builtin(h);
    s.Seek(h.Start());
    return r;
  };
  const bool wicOff = LMIOSettings().WICFileTypes == "-";

  // 1-6: stream headers and the signature formats.
  if (readable(ioJPEG) && h.Size() > 12 && h.Text(5) == "JFIF") return ioJPEG;
  if (place(ioGIF, [](THead& x) { return x.Size() > 13 && x.Equals(0, "GIF"); })) return ioGIF;
  // The fifth byte must be zero here and the fourth in the next test, so the two headers cannot be
  // confused: "PCX2" read as four characters is not "PCX".
  if (readable(ioPCX) && h.Size() > 12 && h.Text(5) == "PCX2") return ioPCX;
  if (readable(ioPCX) && h.Size() > 4 && h.Text(4) == "PCX") return ioPCX;
  if (place(ioPCX, [](THead& x) { return x.Size() > 128 && x.At(0) == 10 && x.At(1) <= 5; }))
    return ioPCX;
  if (readable(ioTIFF) && h.Size() > 12 && h.Text(5) == "TIFF") return ioTIFF;
  // 7: HD Photo (only through a codec's check).
  if (place(ioWIC_HDP, nullptr)) return ioWIC_HDP;
  // 8: camera raw by its codec's check, before TIFF: most raw containers
  // are TIFF files whose directories hold sensor data. Then TIFF, unless it
  // is a camera-raw file or DICOM.
  if (place(ioRAW, nullptr)) return ioRAW;
  if (readable(ioTIFF) || readable(ioRAW)) {
    // place() refuses a format without a reader, so the second half runs the TIFF test directly
    // when only camera raw can be read. If the TIFF codec is present and says no, there is no
    // second opinion.
    bool tiff = place(ioTIFF, IsTIFF) || (!readable(ioTIFF) && IsTIFF(h));
    s.Seek(h.Start());
    // A DICOM file has 128 free bytes before its mark, and these may hold a valid TIFF header.
    // Such a file is left for check 10.
    bool dicom = h.Equals(128, "DICM");
    if (tiff && !dicom) {
      // A file with a raw signature is not reported as TIFF even when no raw reader is registered;
      // it goes on to the later checks.
      if (CameraRawSignature(h)) {
        if (readable(ioRAW)) return ioRAW;
      } else if (readable(ioTIFF)) {
        return ioTIFF;
      }
    }
  }
  // 9: PNG.
  if (place(ioPNG, [](THead& x) { return x.Size() > 8 && x.At(0) == 0x89 && x.Equals(1, "PNG"); }))
    return ioPNG;
  // 10: DICOM.
  if (place(ioDICOM, [](THead& x) { return x.Equals(128, "DICM"); })) return ioDICOM;
  // 11, 12: icon, cursor.
  if (place(ioICO, [](THead& x) { return IsIconDir(x, 1); })) return ioICO;
  if (place(ioCUR, [](THead& x) { return IsIconDir(x, 2); })) return ioCUR;
  // 13: Targa.
  if (place(ioTGA, [](THead& x) { return IsTarga(x); })) return ioTGA;
  // 14: portable pixmap.
  if (place(ioPXM, [](THead& x) { return IsPXM(x.Stream(), x.Start()); })) return ioPXM;
  // 15, 16: JPEG 2000 file and code stream.
  if (place(ioJP2, [](THead& x) {
        return x.BE32(0) == 12 && x.BE32(4) == 0x6A502020u && x.BE32(8) == 0x0D0A870Au;
      }))
    return ioJP2;
  if (place(ioJ2K, [](THead& x) { return x.BE16(0) == 0xFF4F && x.BE16(2) == 0xFF51; }))
    return ioJ2K;
  // JPEG XL: the bare code stream (FF 0A) or the container's signature box.
  if (place(ioJXL, [](THead& x) {
        return (x.Size() > 2 && x.At(0) == 0xFF && x.At(1) == 0x0A) ||
               (x.BE32(0) == 12 && x.BE32(4) == 0x4A584C20u && x.BE32(8) == 0x0D0A870Au);
      }))
    return ioJXL;
  // 17: AVI.
  if (place(ioAVI, [](THead& x) { return x.Equals(0, "RIFF") && x.Equals(8, "AVI "); }))
    return ioAVI;
  // 18: multipage PCX.
  if (place(ioDCX, IsDCX)) return ioDCX;
  // 19, 20: metafiles (only through a codec's check).
  if (place(ioWMF, nullptr)) return ioWMF;
  if (place(ioEMF, nullptr)) return ioEMF;
  // 21: Photoshop.
  if (place(ioPSD, [](THead& x) { return IsPSD(x); })) return ioPSD;
  // 22-24: the layer and vector formats.
  if (place(ioLMV, nullptr)) return ioLMV;
  if (place(ioLYR, nullptr)) return ioLYR;
  if (place(ioALL, nullptr)) return ioALL;
  // 25: JPEG marker near the start (not for camera-raw files).
  if (place(ioJPEG, [](THead& x) { return !CameraRawSignature(x) && HasJpegMarkerNearStart(x); }))
    return ioJPEG;
  // 26: BMP.
  if (place(ioBMP, [](THead& x) { return x.Size() > 14 && x.Equals(0, "BM"); })) return ioBMP;
  // 27: the checks of formats that have no place above, in registry order.
  static const TIOFileType placed[] = {
      ioGIF, ioPCX,  ioWIC_HDP, ioTIFF, ioRAW, ioPNG,  ioDICOM,   ioICO,  ioCUR,      ioTGA,
      ioPXM, ioJP2,  ioJ2K,     ioAVI,  ioDCX, ioWMF,  ioEMF,     ioPSD,  ioLMV,      ioLYR,
      ioALL, ioJPEG, ioBMP,     ioPDF,  ioSVG, ioWEBP, ioWIC_DDS, ioHEIF, ioOtherWIC, ioJXL};
  for (const TLMFileFormatInfo& info : LMFileFormats()) {
    if (info.ReadFunction == nullptr || info.TryFunction == nullptr) continue;
    // Formats with a place of their own are skipped, including those whose turn comes further
    // down. Otherwise they would be detected too early and would bypass the WebP engine and WIC
    // settings tested there. A format given a new place above or below must be added to the list.
    if (std::find(std::begin(placed), std::end(placed), info.FileType) != std::end(placed))
      continue;
    if (RunTry(info.TryFunction, s)) return info.FileType;
  }
  // 28: (camera raw has its place at 8.)
  // 29: PDF.
  if (place(ioPDF, [](THead& x) { return x.Equals(0, "%PDF-"); })) return ioPDF;
  // 30: SVG.
  if (place(ioSVG, [](THead& x) { return HasTextWithin(x, "<svg", 500); })) return ioSVG;
  // 31: WebP.
  if (LMIOSettings().WebPEngine != lmenNone &&
      place(ioWEBP, [](THead& x) { return x.Equals(0, "RIFF") && x.Equals(8, "WEBP"); }))
    return ioWEBP;
  // 32-34: the platform's other codecs.
  if (!wicOff) {
    if (place(ioWIC_DDS, nullptr)) return ioWIC_DDS;
    if (place(ioHEIF, [](THead& x) { return IsHEIF(x); })) return ioHEIF;
    if (place(ioOtherWIC, nullptr)) return ioOtherWIC;
  }
  return ioUnknown;
}

}  // namespace

TIOFileType LMFindStreamFormat(TLMInStream& stream) {
  int64_t pos = stream.Position();
  TIOFileType t = ioUnknown;
  try {
    // RunTry already absorbs exceptions from codec checks. This handler covers the rest, such as a
    // stream that throws while the head is read or a built-in check runs.
    t = Detect(stream);
  } catch (...) {
    t = ioUnknown;
  }
  stream.Seek(pos);
  return t;
}

TIOFileType LMFindFileFormat(const std::string& fileName) {
  try {
    TLMFileInStream s(fileName);
    if (!s.IsOpen()) return ioUnknown;
    return LMFindStreamFormat(s);
  } catch (...) {
    return ioUnknown;
  }
}

bool LMIsCameraRawSignature(TLMInStream& stream) {
  // 32 bytes suffice, since the longest signature test ends at byte 13. The size condition still
  // sees the whole remaining stream, and THead has already restored the position.
  THead h(stream, 32);
  return CameraRawSignature(h);
}
