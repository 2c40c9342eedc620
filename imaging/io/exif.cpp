/*
 * Reads, changes and builds the TIFF structure that carries EXIF data, in either byte order.
 * TiffView does the bounds-checked reading, ReadIfd turns a directory into Entry records, and
 * ParseTiff gathers the known fields together with their places, so that LMEncodeExif can
 * overwrite values where they lie. New data goes through TiffWriter and WriteIfd, which append to
 * the buffer, so existing offsets stay valid and the link that leads to a new directory is set
 * afterwards. The later functions treat whole blocks with the same tools. Offsets count from the
 * TIFF header, so a leading "Exif" prefix must be skipped before a TiffView is made.
 */
#include "imaging/io/exif.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include "imaging/buffer/lmtypes.h"
#include "imaging/io/ioparams.h"

namespace {

constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagXResolution = 0x011A;
constexpr uint16_t kTagYResolution = 0x011B;
constexpr uint16_t kTagResolutionUnit = 0x0128;
constexpr uint16_t kTagExifIfd = 0x8769;
constexpr uint16_t kTagInteropIfd = 0xA005;
constexpr uint16_t kTagInteropIndex = 0x0001;
constexpr uint16_t kTagInteropVersion = 0x0002;
constexpr uint16_t kTagMake = 0x010F;
constexpr uint16_t kTagModel = 0x0110;
constexpr uint16_t kTagDateTime = 0x0132;
constexpr uint16_t kTagDateTimeOriginal = 0x9003;
constexpr size_t kMaxTextField = 255;

constexpr uint16_t kTypeAscii = 2, kTypeShort = 3, kTypeLong = 4, kTypeRational = 5,
                   kTypeUndefined = 7;
// A JPEG segment's 16-bit length counts its own two bytes, which leaves 65535 - 2 = 65533 for the
// payload.
constexpr size_t kMaxApp1Payload = 65533;
// Bounds the work on a damaged count: a table takes at most 4096 * 12 = 49152 bytes.
constexpr int kMaxIfdEntries = 4096;

// Bytes per value of a TIFF type. The 0 for an unknown type is a signal: ReadIfd marks such an
// entry invalid and CopyDir skips it.
int TypeSize(uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7: return 1;
    case 3:
    case 8: return 2;
    case 4:
    case 9:
    case 11:
    case 13: return 4;  // 13: a directory's offset
    case 5:
    case 10:
    case 12: return 8;
    default: return 0;
  }
}

// Read-only view of a TIFF structure with bounds-checked access.
class TiffView {
 public:
  // The view keeps just the pointer, so the bytes must outlive it and must not move, as a vector's
  // do when it grows.
  TiffView(const uint8_t* p, size_t n) : p_(p), n_(n) {}
  // Must succeed before other reads, since it sets the byte order that U16 and U32 go by.
  bool Init() {
    if (n_ < 8) return false;
    if (p_[0] == 'I' && p_[1] == 'I')
      le_ = true;
    else if (p_[0] == 'M' && p_[1] == 'M')
      le_ = false;
    else
      return false;
    uint16_t magic = 0;
    // The 42 is read in the order just chosen, so a wrong order mark fails here too.
    return U16(2, magic) && magic == 42;
  }
  bool LittleEndian() const { return le_; }
  size_t Size() const { return n_; }
  // Written as a subtraction so that off + len cannot wrap. With 100 bytes, off 98 and len 4 ask
  // whether 4 <= 2 and fail.
  bool In(uint64_t off, uint64_t len) const { return off <= n_ && len <= n_ - off; }
  bool U16(uint64_t off, uint16_t& v) const {
    if (!In(off, 2)) return false;
    v = le_ ? static_cast<uint16_t>(p_[off] | (p_[off + 1] << 8))
            : static_cast<uint16_t>((p_[off] << 8) | p_[off + 1]);
    return true;
  }
  bool U32(uint64_t off, uint32_t& v) const {
    if (!In(off, 4)) return false;
    const uint8_t* q = p_ + off;
    v = le_ ? (uint32_t(q[0]) | uint32_t(q[1]) << 8 | uint32_t(q[2]) << 16 | uint32_t(q[3]) << 24)
            : (uint32_t(q[3]) | uint32_t(q[2]) << 8 | uint32_t(q[1]) << 16 | uint32_t(q[0]) << 24);
    return true;
  }
  // Does no check of its own; callers test the range first, through In or Entry::valid.
  const uint8_t* Ptr(uint64_t off) const { return p_ + off; }

 private:
  const uint8_t* p_;
  size_t n_;
  bool le_ = true;
};

struct Entry {
  uint32_t pos = 0;  // offset of the 12-byte entry in the TIFF structure
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  uint32_t valueOff = 0;  // where the value bytes are (inline or not)
  bool valid = false;     // known type and the value lies inside the block
};

// One directory; false when its entry table does not fit.
bool ReadIfd(const TiffView& v, uint32_t off, std::vector<Entry>& out, uint32_t* next) {
  uint16_t n = 0;
  // The sums are made in 64 bits, so an offset near the 32-bit limit cannot wrap round to a place
  // inside the block.
  if (!v.U16(off, n) || n > kMaxIfdEntries || !v.In(uint64_t(off) + 2, uint64_t(n) * 12))
    return false;
  out.clear();
  for (uint32_t i = 0; i < n; ++i) {
    Entry e;
    // With the directory at 8, entry 1 is at 8 + 2 + 12 = 22. The reads below need no check, as
    // the whole table was found to fit.
    e.pos = off + 2 + i * 12;
    v.U16(e.pos, e.tag);
    v.U16(e.pos + 2, e.type);
    v.U32(e.pos + 4, e.count);
    // A 64-bit product: a count of 0xFFFFFFFF with 8-byte values must not wrap to a small size.
    uint64_t bytes = uint64_t(e.count) * TypeSize(e.type);
    // Up to four bytes lie in the entry itself. Two SHORTs (4 bytes) are inline, while one
    // RATIONAL (8 bytes) is reached by the offset kept there.
    if (bytes <= 4) {
      e.valueOff = e.pos + 8;
    } else {
      v.U32(e.pos + 8, e.valueOff);
    }
    // An invalid entry stays in the list, so that directories can be rewritten with it; readers
    // must look at valid before they touch the value.
    e.valid = TypeSize(e.type) != 0 && v.In(e.valueOff, bytes);
    out.push_back(e);
  }
  // A block that ends before the link to the next directory is still accepted, and 0 ends the
  // chain.
  if (next && !v.U32(uint64_t(off) + 2 + uint64_t(n) * 12, *next)) *next = 0;
  return true;
}

// First value of a numeric entry as a double; rationals with a zero
// denominator give 0.
std::optional<double> Number(const TiffView& v, const Entry& e) {
  // valid covers the bytes of all count values, so with at least one value the unchecked reads
  // below stay inside the block.
  if (!e.valid || e.count < 1) return std::nullopt;
  const uint32_t o = e.valueOff;
  uint16_t s = 0;
  uint32_t a = 0, b = 0;
  switch (e.type) {
    case 1:
    case 7: return double(*v.Ptr(o));
    case 6: return double(static_cast<int8_t>(*v.Ptr(o)));
    case 3: v.U16(o, s); return double(s);
    case 8: v.U16(o, s); return double(static_cast<int16_t>(s));
    case 4: v.U32(o, a); return double(a);
    // Signed types are read as unsigned and then reinterpreted: 0xFFFFFFFF becomes -1.
    case 9: v.U32(o, a); return double(static_cast<int32_t>(a));
    case 5:
      v.U32(o, a);
      v.U32(o + 4, b);
      return b == 0 ? 0.0 : double(a) / double(b);
    case 10:
      v.U32(o, a);
      v.U32(o + 4, b);
      return b == 0 ? 0.0 : double(static_cast<int32_t>(a)) / double(static_cast<int32_t>(b));
    default: return std::nullopt;
  }
}

// Stops at the first NUL, at count or at maxLen, whichever comes first. The type is not looked at
// here; callers make sure that it is ASCII.
std::string Text(const TiffView& v, const Entry& e, size_t maxLen) {
  std::string s;
  if (!e.valid) return s;
  for (uint32_t i = 0; i < e.count && s.size() < maxLen; ++i) {
    char c = static_cast<char>(*v.Ptr(e.valueOff + i));
    if (c == 0) break;
    s.push_back(c);
  }
  return s;
}

std::string TrimmedText(const TiffView& v, const Entry& e) {
  return e.type == kTypeAscii ? LMTrimmedField(Text(v, e, kMaxTextField)) : std::string();
}

// Where each parsed field lives in a block, so that an update can go in place.
struct Layout {
  TLMExifFields fields;
  // Set in the same step as the matching field, so an entry here has a value that could be read
  // and has room to be overwritten.
  std::optional<Entry> orientation, xres, yres, unit, index, version;
  uint32_t ifd0 = 0;
  // Kept so that a rewritten first directory can still link to the one that followed it.
  uint32_t ifd0Next = 0;
  std::vector<Entry> ifd0Entries;
};

bool ParseTiff(TiffView& v, Layout& L) {
  if (!v.Init()) return false;
  uint32_t ifd0 = 0;
  if (!v.U32(4, ifd0) || !ReadIfd(v, ifd0, L.ifd0Entries, &L.ifd0Next)) return false;
  L.ifd0 = ifd0;
  TLMExifFields& f = L.fields;
  // Back to the defaults, so that a tag not found does not keep a value from before.
  f = TLMExifFields{};
  uint32_t exifIfd = 0;
  for (const Entry& e : L.ifd0Entries) {
    switch (e.tag) {
      case kTagOrientation:
        // Value and place are stored together; if a tag occurs twice, the later readable one
        // replaces both.
        if (auto n = Number(v, e)) f.Orientation = TruncToInt(*n), L.orientation = e;
        break;
      case kTagXResolution:
        if (auto n = Number(v, e)) f.XResolution = *n, L.xres = e;
        break;
      case kTagYResolution:
        if (auto n = Number(v, e)) f.YResolution = *n, L.yres = e;
        break;
      case kTagResolutionUnit:
        if (auto n = Number(v, e)) f.ResolutionUnit = TruncToInt(*n), L.unit = e;
        break;
      case kTagExifIfd:
        if (auto n = Number(v, e); n && (e.type == kTypeLong || e.type == 13))
          exifIfd = static_cast<uint32_t>(*n);
        break;
      case kTagMake: f.Make = TrimmedText(v, e); break;
      case kTagModel: f.Model = TrimmedText(v, e); break;
      case kTagDateTime: f.DateTime = TrimmedText(v, e); break;
      default: break;
    }
  }
  // EXIF sub-directory -> interoperability directory.
  std::vector<Entry> entries;
  uint32_t interop = 0;
  // A pointer back to the first directory is not followed. A sub-directory that cannot be read
  // leaves its fields at their defaults and does not fail the parse.
  if (exifIfd != 0 && exifIfd != ifd0 && ReadIfd(v, exifIfd, entries, nullptr)) {
    for (const Entry& e : entries) {
      if (e.tag == kTagInteropIfd && (e.type == kTypeLong || e.type == 13))
        if (auto n = Number(v, e)) interop = static_cast<uint32_t>(*n);
      if (e.tag == kTagDateTimeOriginal) f.DateTimeOriginal = TrimmedText(v, e);
    }
  }
  // entries is reused; ReadIfd empties it before it fills it, so nothing of the EXIF directory
  // remains.
  if (interop != 0 && interop != ifd0 && interop != exifIfd &&
      ReadIfd(v, interop, entries, nullptr)) {
    for (const Entry& e : entries) {
      if (e.tag == kTagInteropIndex && e.type == kTypeAscii && e.valid) {
        f.InteropIndex = Text(v, e, 64);
        L.index = e;
      } else if (e.tag == kTagInteropVersion && e.valid && TypeSize(e.type) == 1) {
        // The version is four characters without a closing NUL, so its length comes from count. A
        // NUL that does occur cuts it short.
        std::string s(reinterpret_cast<const char*>(v.Ptr(e.valueOff)),
                      std::min<uint32_t>(e.count, 4));
        f.InteropVersion = s.substr(0, s.find('\0'));
        L.version = e;
      }
    }
  }
  return true;
}

// Byte-order-aware writer over a growing TIFF buffer.
struct TiffWriter {
  // A reference to the caller's vector: growing it invalidates pointers and iterators into it,
  // which is why positions are passed as offsets.
  std::vector<uint8_t>& b;
  bool le;
  void Put16(size_t at, uint16_t x) {
    b[at] = le ? x & 0xFF : x >> 8;
    b[at + 1] = le ? x >> 8 : x & 0xFF;
  }
  void Put32(size_t at, uint32_t x) {
    // For 0x01020304 the shifts 0, 8, 16, 24 give 04 03 02 01 in little-endian order, and 24, 16,
    // 8, 0 give 01 02 03 04. The four bytes must already exist.
    for (int i = 0; i < 4; ++i) b[at + i] = (x >> (le ? 8 * i : 8 * (3 - i))) & 0xFF;
  }
  // Returns the offset of the n new bytes, which are zero; WriteIfd relies on that for the unused
  // part of inline values.
  size_t Grow(size_t n) {
    size_t at = b.size();
    b.resize(at + n, 0);
    return at;
  }
  // TIFF wants directories and values at even offsets: a buffer of 101 bytes becomes 102.
  void Align() {
    if (b.size() & 1) b.push_back(0);
  }
};

void RationalOf(double x, uint32_t& num, uint32_t& den) {
  // Written as a negation so that NaN is caught along with zero and negative numbers; all give
  // 0/1.
  if (!(x > 0)) {
    num = 0, den = 1;
    return;
  }
  // Whole numbers are kept exactly: 300 becomes 300/1.
  if (x == std::floor(x) && x < 4294967295.0) {
    num = static_cast<uint32_t>(x), den = 1;
    return;
  }
  // Other values keep four decimals: 72.5 becomes 725000/10000. Numerators past 32 bits saturate,
  // which also covers infinity.
  den = 10000;
  double n = std::nearbyint(x * den);
  num = n >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<uint32_t>(n);
}

// A directory entry to be written: either copied verbatim (raw, 12 bytes)
// or built from a value (out-of-line data placed after the directory).
struct NewEntry {
  uint16_t tag = 0;
  // When this is filled, type, count and value are ignored, but tag must still be set, because
  // WriteIfd sorts by it.
  std::vector<uint8_t> raw;
  uint16_t type = 0;
  uint32_t count = 0;
  std::vector<uint8_t> value;  // already in the block's byte order
};

// Writes a directory at the end of the buffer; returns its offset and, in
// entryPos, where each entry's 12 bytes went (same order as the sorted list).
uint32_t WriteIfd(TiffWriter& w, std::vector<NewEntry> entries, uint32_t next,
                  std::vector<std::pair<uint16_t, size_t>>* entryPos = nullptr) {
  // TIFF wants the tags in ascending order. The sort is stable, so entries with the same tag keep
  // their order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const NewEntry& a, const NewEntry& c) { return a.tag < c.tag; });
  w.Align();
  // The whole directory is reserved before any value is appended. Three entries take 2 + 36 + 4 =
  // 42 bytes.
  size_t at = w.Grow(2 + entries.size() * 12 + 4);
  w.Put16(at, static_cast<uint16_t>(entries.size()));
  for (size_t i = 0; i < entries.size(); ++i) {
    size_t e = at + 2 + i * 12;
    const NewEntry& ne = entries[i];
    if (entryPos) entryPos->push_back({ne.tag, e});
    if (!ne.raw.empty()) {
      // A value offset inside the copied bytes is not adjusted, so the old data must lie at the
      // same offsets in this buffer, in the same byte order.
      std::memcpy(&w.b[e], ne.raw.data(), 12);
      continue;
    }
    w.Put16(e, ne.tag);
    w.Put16(e + 2, ne.type);
    w.Put32(e + 4, ne.count);
    if (ne.value.empty()) {
      continue;  // no values (a count of 0)
    } else if (ne.value.size() <= 4) {
      // Short values start at the first of the four bytes whatever the byte order; the rest stay
      // zero.
      std::memcpy(&w.b[e + 8], ne.value.data(), ne.value.size());
    } else {
      w.Align();
      // Growing may move the buffer. The positions at and e are offsets and remain right.
      size_t d = w.Grow(ne.value.size());
      std::memcpy(&w.b[d], ne.value.data(), ne.value.size());
      w.Put32(e + 8, static_cast<uint32_t>(d));
    }
  }
  w.Put32(at + 2 + entries.size() * 12, next);
  return static_cast<uint32_t>(at);
}

std::vector<uint8_t> Bytes16(bool le, uint16_t x) {
  std::vector<uint8_t> v(2);
  TiffWriter w{v, le};
  w.Put16(0, x);
  return v;
}
std::vector<uint8_t> Bytes32(bool le, uint32_t x) {
  std::vector<uint8_t> v(4);
  TiffWriter w{v, le};
  w.Put32(0, x);
  return v;
}
std::vector<uint8_t> BytesRational(bool le, double x) {
  uint32_t n, d;
  RationalOf(x, n, d);
  std::vector<uint8_t> v(8);
  TiffWriter w{v, le};
  w.Put32(0, n);
  w.Put32(4, d);
  return v;
}

NewEntry Short(bool le, uint16_t tag, int32_t x) {
  // Values outside 0..65535 are clamped rather than wrapped, so 70000 is stored as 65535.
  return NewEntry{tag, {}, kTypeShort, 1, Bytes16(le, ClampWord(x))};
}
NewEntry Rational(bool le, uint16_t tag, double x) {
  return NewEntry{tag, {}, kTypeRational, 1, BytesRational(le, x)};
}

std::vector<uint8_t> WithHeader(const std::vector<uint8_t>& tiff) {
  std::vector<uint8_t> out(6 + tiff.size());
  std::memcpy(out.data(), kLMExifHeader, 6);
  std::memcpy(out.data() + 6, tiff.data(), tiff.size());
  return out;
}

std::vector<uint8_t> BuildFresh(const TLMExifFields& f) {
  // A little-endian header whose last four bytes, the offset of the first directory, are filled in
  // once that is written.
  std::vector<uint8_t> tiff = {'I', 'I', 42, 0, 0, 0, 0, 0};
  TiffWriter w{tiff, true};
  std::vector<NewEntry> ifd0;
  // An orientation of 0 or less means there is none, and the tag is left out.
  if (f.Orientation > 0) ifd0.push_back(Short(true, kTagOrientation, f.Orientation));
  ifd0.push_back(Rational(true, kTagXResolution, f.XResolution));
  ifd0.push_back(Rational(true, kTagYResolution, f.YResolution));
  ifd0.push_back(Short(true, kTagResolutionUnit, f.ResolutionUnit));
  const bool interop = !f.InteropIndex.empty() || !f.InteropVersion.empty();
  // The 0 holds the place of an offset not known yet, as the EXIF directory is written after this
  // one.
  if (interop) ifd0.push_back(NewEntry{kTagExifIfd, {}, kTypeLong, 1, Bytes32(true, 0)});
  std::vector<std::pair<uint16_t, size_t>> pos0;
  uint32_t ifd0Off = WriteIfd(w, ifd0, 0, &pos0);
  w.Put32(4, ifd0Off);
  if (interop) {
    std::vector<std::pair<uint16_t, size_t>> posExif;
    uint32_t exifOff =
        WriteIfd(w, {NewEntry{kTagInteropIfd, {}, kTypeLong, 1, Bytes32(true, 0)}}, 0, &posExif);
    std::vector<NewEntry> ie;
    if (!f.InteropIndex.empty()) {
      std::vector<uint8_t> s(f.InteropIndex.begin(), f.InteropIndex.end());
      // The closing NUL belongs to an ASCII value and is counted: "R98" has a count of 4.
      s.push_back(0);
      ie.push_back(NewEntry{kTagInteropIndex, {}, kTypeAscii, uint32_t(s.size()), s});
    }
    if (!f.InteropVersion.empty()) {
      std::vector<uint8_t> s(f.InteropVersion.begin(), f.InteropVersion.end());
      // The version takes exactly four characters: "01" is filled up to "0100", a longer one is
      // cut.
      s.resize(4, '0');
      ie.push_back(NewEntry{kTagInteropVersion, {}, kTypeUndefined, 4, s});
    }
    uint32_t interopOff = WriteIfd(w, ie, 0);
    // An entry's value starts 8 bytes in. The recorded positions are needed because WriteIfd sorts
    // and the entry's index may have changed.
    for (auto& [tag, at] : pos0)
      if (tag == kTagExifIfd) w.Put32(at + 8, exifOff);
    w.Put32(posExif[0].second + 8, interopOff);
  }
  return WithHeader(tiff);
}

}  // namespace

bool LMIsExifApp1(const uint8_t* data, size_t size) {
  // Five bytes are compared, "Exif" and its NUL; the sixth byte of the prefix is not tested.
  return size >= 5 && std::memcmp(data, "Exif", 5) == 0;
}

static void TiffStart(const uint8_t*& data, size_t& size) {
  if (LMIsExifApp1(data, size)) {
    // A block of just five bytes passes the test above, so the skip is limited to what is there.
    size_t skip = std::min<size_t>(size, 6);
    data += skip;
    size -= skip;
  }
}

bool LMParseExif(const uint8_t* data, size_t size, TLMExifFields& fields) {
  if (!data) return false;
  TiffStart(data, size);
  Layout L;
  TiffView v(data, size);
  if (!ParseTiff(v, L)) return false;
  // Assigned after a successful parse, so on failure the caller's fields are as before.
  fields = L.fields;
  return true;
}

std::string LMTrimmedField(std::string_view text) {
  // find gives npos when there is no NUL, and the minimum then cuts at 255 characters. Spaces at
  // the front are kept.
  text = text.substr(0, std::min(text.find('\0'), kMaxTextField));
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return std::string(text);
}

bool LMReadExifInto(const uint8_t* data, size_t size, TIOParams& params) {
  TLMExifFields f;
  if (!LMParseExif(data, size, f)) return false;
  params.EXIF_HasEXIFData = true;
  params.EXIF_XResolution = f.XResolution;
  params.EXIF_YResolution = f.YResolution;
  params.EXIF_ResolutionUnit = f.ResolutionUnit;
  params.EXIF_Orientation = f.Orientation;
  params.EXIF_InteropIndex = f.InteropIndex;
  params.EXIF_InteropVersion = f.InteropVersion;
  params.EXIF_Make = f.Make;
  params.EXIF_Model = f.Model;
  params.EXIF_DateTime = f.DateTime;
  params.EXIF_DateTimeOriginal = f.DateTimeOriginal;
  // The raw copy is kept from the TIFF header on, so that offsets inside it count from its first
  // byte.
  const size_t skip = LMIsExifApp1(data, size) ? std::min<size_t>(6, size) : 0;
  params.EXIF_Raw.assign(data + skip, data + size);
  return true;
}

std::vector<uint8_t> LMEncodeExif(const TLMExifFields& f, const std::vector<uint8_t>* original) {
  // Without an original, or with one that does not parse, the block is built from the fields
  // alone.
  if (!original || original->empty()) return BuildFresh(f);
  const uint8_t* data = original->data();
  size_t size = original->size();
  TiffStart(data, size);
  Layout L;
  TiffView v(data, size);
  if (!ParseTiff(v, L)) return BuildFresh(f);
  // Equal fields return the original byte for byte, so that data this code does not know survives
  // a plain save.
  if (L.fields == f) return *original;

  std::vector<uint8_t> out = *original;
  const size_t base = static_cast<size_t>(data - original->data());
  // The prefix is left off so that an Entry's offsets index this vector directly; v goes on
  // reading the original.
  std::vector<uint8_t> tiff(out.begin() + base, out.end());
  TiffWriter w{tiff, v.LittleEndian()};
  const bool le = v.LittleEndian();
  bool needIfd0 = false;

  // In place where the entry exists with a usable type.
  auto putNumber = [&](const std::optional<Entry>& e, int32_t x) {
    if (!e) return false;
    if (e->type == kTypeShort)
      w.Put16(e->valueOff, ClampWord(x));
    else if (e->type == kTypeLong)
      w.Put32(e->valueOff, static_cast<uint32_t>(std::max(x, 0)));
    else
      return false;
    return true;
  };
  // The entry's eight bytes take numerator and denominator; with another type there may not be
  // room for them, hence the refusal.
  auto putRational = [&](const std::optional<Entry>& e, double x) {
    if (!e || e->type != kTypeRational) return false;
    uint32_t n, d;
    RationalOf(x, n, d);
    w.Put32(e->valueOff, n);
    w.Put32(e->valueOff + 4, d);
    return true;
  };
  // Only a field that differs is written, so values that did not change keep their exact bytes.
  if (f.Orientation != L.fields.Orientation && !putNumber(L.orientation, f.Orientation))
    needIfd0 = true;
  if (f.ResolutionUnit != L.fields.ResolutionUnit && !putNumber(L.unit, f.ResolutionUnit))
    needIfd0 = true;
  if (f.XResolution != L.fields.XResolution && !putRational(L.xres, f.XResolution)) needIfd0 = true;
  if (f.YResolution != L.fields.YResolution && !putRational(L.yres, f.YResolution)) needIfd0 = true;
  // The text must leave room for its NUL within the old count: "R98" needs a count of at least 4.
  if (f.InteropIndex != L.fields.InteropIndex && L.index &&
      f.InteropIndex.size() < L.index->count) {
    // The whole value is cleared first, so that no tail of a longer old text stays behind.
    std::fill(tiff.begin() + L.index->valueOff, tiff.begin() + L.index->valueOff + L.index->count,
              0);
    std::memcpy(&tiff[L.index->valueOff], f.InteropIndex.data(), f.InteropIndex.size());
  }
  if (f.InteropVersion != L.fields.InteropVersion && L.version && L.version->count >= 4) {
    std::string s = f.InteropVersion;
    s.resize(4, f.InteropVersion.empty() ? '\0' : '0');
    std::memcpy(&tiff[L.version->valueOff], s.data(), 4);
  }

  if (needIfd0) {
    // A missing tag: write a new first directory after the old data. The
    // old entries keep their values, whose offsets stay valid since nothing
    // before them moves.
    std::vector<uint8_t> grown = tiff;
    TiffWriter g{grown, le};
    std::vector<NewEntry> entries;
    // These four are set afresh from f below; copying the old ones as well would give duplicate
    // tags.
    const std::set<uint16_t> replaced = {kTagOrientation, kTagXResolution, kTagYResolution,
                                         kTagResolutionUnit};
    for (const Entry& e : L.ifd0Entries) {
      if (replaced.count(e.tag)) continue;
      NewEntry ne;
      ne.tag = e.tag;
      // Taken from tiff, where the edits in place were made, and copied whole, so out-of-line
      // values are still found at their old offsets.
      ne.raw.assign(tiff.begin() + e.pos, tiff.begin() + e.pos + 12);
      entries.push_back(std::move(ne));
    }
    if (f.Orientation > 0) entries.push_back(Short(le, kTagOrientation, f.Orientation));
    entries.push_back(Rational(le, kTagXResolution, f.XResolution));
    entries.push_back(Rational(le, kTagYResolution, f.YResolution));
    entries.push_back(Short(le, kTagResolutionUnit, f.ResolutionUnit));
    uint32_t off = WriteIfd(g, entries, L.ifd0Next);
    // From here on the header leads to the new directory; the old one stays as bytes that nothing
    // points to.
    g.Put32(4, off);
    // If the larger block would not fit one JPEG segment it is dropped, and the result holds the
    // edits in place alone.
    if (base + grown.size() <= kMaxApp1Payload) tiff.swap(grown);
  }
  // Keeps the prefix, if there was one, and puts the edited structure after it.
  out.resize(base);
  out.insert(out.end(), tiff.begin(), tiff.end());
  return out;
}

// ---------------------------------------------------------------------------
// EXIF that follows the picture; whole blocks summarised, built, copied and
// turned to the other byte order.

namespace {

constexpr uint16_t kTagImageWidth = 0x0100;
constexpr uint16_t kTagImageLength = 0x0101;
constexpr uint16_t kTagCompression = 0x0103;
constexpr uint16_t kTagStripOffsets = 0x0111;
constexpr uint16_t kTagStripByteCounts = 0x0117;
constexpr uint16_t kTagThumbOffset = 0x0201;
constexpr uint16_t kTagThumbLength = 0x0202;
constexpr uint16_t kTagGpsIfd = 0x8825;
constexpr uint16_t kTagPixelX = 0xA002;
constexpr uint16_t kTagPixelY = 0xA003;
constexpr uint16_t kTypeIfd = 13;

// Tags whose value is the offset of another directory. Copying and byte-order turning must descend
// into these.
bool IsPointerTag(uint16_t tag) {
  return tag == kTagExifIfd || tag == kTagGpsIfd || tag == kTagInteropIfd;
}

// Returns the first match, as a pointer into the vector: refilling the vector makes it invalid.
const Entry* Find(const std::vector<Entry>& entries, uint16_t tag) {
  for (const Entry& e : entries)
    if (e.tag == tag) return &e;
  return nullptr;
}

std::optional<double> NumberOf(const TiffView& v, const std::vector<Entry>& entries, uint16_t tag) {
  const Entry* e = Find(entries, tag);
  return e ? Number(v, *e) : std::nullopt;
}

// The offset a pointer entry holds (LONG or IFD, one value), or 0.
uint32_t PointerOf(const TiffView& v, const std::vector<Entry>& entries, uint16_t tag) {
  const Entry* e = Find(entries, tag);
  uint32_t off = 0;
  // Offset 0 is the header and cannot hold a directory, so 0 is free to mean that there is no
  // usable pointer.
  if (!e || !e->valid || e->count != 1 || (e->type != kTypeLong && e->type != kTypeIfd) ||
      !v.U32(e->valueOff, off))
    return 0;
  return off;
}

// The i-th rational of an entry (unsigned), or nullopt.
std::optional<double> RationalAt(const TiffView& v, const Entry& e, uint32_t i) {
  if (!e.valid || e.type != kTypeRational || i >= e.count) return std::nullopt;
  uint32_t a = 0, b = 0;
  v.U32(e.valueOff + 8 * i, a);
  v.U32(e.valueOff + 8 * i + 4, b);
  return b == 0 ? 0.0 : double(a) / double(b);
}

// Valid just for a buffer that begins with the same bytes as tiff, since a value offset is carried
// over unchanged.
NewEntry RawEntry(const std::vector<uint8_t>& tiff, const Entry& e) {
  NewEntry ne;
  ne.tag = e.tag;
  ne.raw.assign(tiff.begin() + e.pos, tiff.begin() + e.pos + 12);
  return ne;
}

NewEntry LongEntry(bool le, uint16_t tag, uint32_t x) {
  return NewEntry{tag, {}, kTypeLong, 1, Bytes32(le, x)};
}

// Clears the bytes a thumbnail directory's picture takes (JPEG or one strip).
void ClearThumbnail(const TiffView& v, uint32_t ifd1, std::vector<uint8_t>& out) {
  std::vector<Entry> e1;
  if (!ReadIfd(v, ifd1, e1, nullptr)) return;
  const std::pair<uint16_t, uint16_t> pairs[] = {{kTagThumbOffset, kTagThumbLength},
                                                 {kTagStripOffsets, kTagStripByteCounts}};
  for (const auto& [offTag, lenTag] : pairs) {
    const std::optional<double> o = NumberOf(v, e1, offTag), n = NumberOf(v, e1, lenTag);
    // The signs are tested while the numbers are doubles, as a negative one must not be cast to
    // unsigned. The bytes are zeroed, not removed, so that other offsets hold.
    if (o && n && *o >= 0 && *n > 0 && v.In(uint64_t(*o), uint64_t(*n)))
      std::fill(out.begin() + int64_t(*o), out.begin() + int64_t(*o) + int64_t(*n), 0);
  }
}

// Writes the value bytes of one entry in the other byte order.
void SwapValue(const TiffView& v, TiffWriter& w, uint32_t at, uint16_t type, uint32_t count) {
  // v must read a separate copy in the old order while w writes to the same positions. The caller
  // has checked that all count values lie inside the block.
  for (uint32_t i = 0; i < count; ++i) {
    switch (type) {
      case 3:
      case 8: {
        uint16_t x = 0;
        v.U16(at + 2 * uint64_t(i), x);
        w.Put16(at + 2 * size_t(i), x);
        break;
      }
      case 4:
      case 9:
      case 11:
      case kTypeIfd: {
        uint32_t x = 0;
        v.U32(at + 4 * uint64_t(i), x);
        w.Put32(at + 4 * size_t(i), x);
        break;
      }
      // A rational is two 32-bit numbers, each turned by itself: 72/1 goes from 00 00 00 48 00 00
      // 00 01 to 48 00 00 00 01 00 00 00.
      case 5:
      case 10:
        for (int k = 0; k < 2; ++k) {
          uint32_t x = 0;
          v.U32(at + 8 * uint64_t(i) + 4 * k, x);
          w.Put32(at + 8 * size_t(i) + 4 * k, x);
        }
        break;
      // Reverses the bytes within the buffer itself, so a second pass over the same value would
      // undo the first.
      case 12: std::reverse(w.b.begin() + at + 8 * i, w.b.begin() + at + 8 * i + 8); break;
      default: return;  // bytes: nothing to turn
    }
  }
}

uint16_t Get16(const uint8_t* p, bool le) {
  return le ? uint16_t(p[0] | p[1] << 8) : uint16_t(p[0] << 8 | p[1]);
}
uint32_t Get32(const uint8_t* p, bool le) {
  return le ? (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24)
            : (uint32_t(p[3]) | uint32_t(p[2]) << 8 | uint32_t(p[1]) << 16 | uint32_t(p[0]) << 24);
}

TLMExifDir CopyDir(const std::function<bool(uint64_t, void*, size_t)>& read, bool le, uint64_t off,
                   const std::vector<uint16_t>& keep, int depth, size_t& budget) {
  constexpr size_t kMaxValue = 1u << 20;
  TLMExifDir d;
  uint8_t nb[2];
  // Levels 0 to 3 are read. On failure the directory comes back empty, since there is no error
  // result.
  if (depth > 3 || !read(off, nb, 2)) return d;
  const uint16_t n = Get16(nb, le);
  // Directories count against the budget too, so that pointers repeated
  // over several levels cannot multiply the work.
  if (n > 1000 || size_t(n) * 12 + 64 > budget) return d;
  // Ten entries cost 10 * 12 + 64 = 184. The budget is passed by reference, so all levels draw on
  // the same sum.
  budget -= size_t(n) * 12 + 64;
  std::vector<uint8_t> table(size_t(n) * 12);
  if (!read(off + 2, table.data(), table.size())) return d;
  for (uint16_t i = 0; i < n; ++i) {
    const uint8_t* e = table.data() + size_t(i) * 12;
    const uint16_t tag = Get16(e, le), type = Get16(e + 2, le);
    const uint32_t count = Get32(e + 4, le);
    const int ts = TypeSize(type);
    if (ts == 0) continue;
    const uint64_t bytes = uint64_t(count) * uint64_t(ts);
    // Pointers are handled before keep is looked at, so keep does not filter them; their
    // directories are copied with an empty keep, which means whole.
    if (IsPointerTag(tag)) {
      // The first accepted pointer of a tag wins, so Subs holds no tag twice.
      const bool taken = std::any_of(d.Subs.begin(), d.Subs.end(),
                                     [tag](const TLMExifDir& sub) { return sub.Tag == tag; });
      if (!taken && count == 1 && (type == kTypeLong || type == kTypeIfd) &&
          Get32(e + 8, le) != 0 && Get32(e + 8, le) != off) {
        d.Subs.push_back(CopyDir(read, le, Get32(e + 8, le), {}, depth + 1, budget));
        d.Subs.back().Tag = tag;
      }
      continue;
    }
    if (!keep.empty() && std::find(keep.begin(), keep.end(), tag) == keep.end()) continue;
    // Too large a value costs just its own tag; the loop goes on with the next.
    if (bytes > kMaxValue || bytes > budget) continue;
    // Value holds the bytes in the source's order, so the copy must be written in that same order.
    TLMExifTag t{tag, type, count, {}};
    if (bytes <= 4) {
      t.Value.assign(e + 8, e + 8 + bytes);
    } else {
      t.Value.resize(size_t(bytes));
      if (!read(Get32(e + 8, le), t.Value.data(), t.Value.size())) continue;
    }
    budget -= size_t(bytes);
    d.Tags.push_back(std::move(t));
  }
  return d;
}

uint32_t WriteDir(TiffWriter& w, bool le, const TLMExifDir& d, uint32_t next) {
  std::vector<NewEntry> entries;
  for (const TLMExifTag& t : d.Tags)
    entries.push_back(NewEntry{t.Tag, {}, t.Type, t.Count, t.Value});
  // Sub-directories are written before their parent, so their offsets are known when the parent's
  // entries are made and nothing needs patching.
  for (const TLMExifDir& sub : d.Subs)
    entries.push_back(LongEntry(le, sub.Tag, WriteDir(w, le, sub, 0)));
  if (!d.Thumbnail.empty()) {
    w.Align();
    // The picture's bytes also go ahead of the directory whose two entries give its offset and
    // length.
    const size_t at = w.Grow(d.Thumbnail.size());
    std::memcpy(&w.b[at], d.Thumbnail.data(), d.Thumbnail.size());
    entries.push_back(LongEntry(le, kTagThumbOffset, uint32_t(at)));
    entries.push_back(LongEntry(le, kTagThumbLength, uint32_t(d.Thumbnail.size())));
  }
  return WriteIfd(w, entries, next);
}

}  // namespace

std::vector<uint8_t> LMExifFollowPicture(const std::vector<uint8_t>& tiff,
                                         const TLMExifPicture& pic) {
  // Expects the structure without an "Exif" prefix; a block that does not parse is returned
  // unchanged.
  TiffView v(tiff.data(), tiff.size());
  uint32_t ifd0 = 0, ifd1 = 0;
  std::vector<Entry> e0, eExif;
  if (!v.Init() || !v.U32(4, ifd0) || !ReadIfd(v, ifd0, e0, &ifd1)) return tiff;
  const bool le = v.LittleEndian();
  const uint32_t exifOff = PointerOf(v, e0, kTagExifIfd);
  if (exifOff == 0 || exifOff == ifd0 || !ReadIfd(v, exifOff, eExif, nullptr)) eExif.clear();
  const std::optional<double> px = NumberOf(v, eExif, kTagPixelX),
                              py = NumberOf(v, eExif, kTagPixelY);
  const std::optional<double> iw = NumberOf(v, e0, kTagImageWidth),
                              ih = NumberOf(v, e0, kTagImageLength);
  const std::optional<double> o = NumberOf(v, e0, kTagOrientation);
  // Anything outside 1..8, or no tag at all, counts as 1, so a block without the tag matches a
  // picture that wants 1.
  const int32_t orientation = o && *o >= 1 && *o <= 8 ? TruncToInt(*o) : 1;
  const int32_t want = pic.Orientation >= 1 && pic.Orientation <= 8 ? pic.Orientation : 1;
  const double W = pic.Width, H = pic.Height;
  bool sizeDiffers;
  // The EXIF pixel size is the main witness, and the TIFF size must agree if present. Stored 4000
  // x 3000 against a picture of 2000 x 1500 differs. With neither pair, the size at reading is
  // compared.
  if (px && py)
    sizeDiffers = *px != W || *py != H || (iw && ih && (*iw != W || *ih != H));
  else if (iw && ih)
    sizeDiffers = *iw != W || *ih != H;
  else
    sizeDiffers = pic.ReadWidth > 0 && (pic.ReadWidth != pic.Width || pic.ReadHeight != pic.Height);
  if (!sizeDiffers && orientation == want) return tiff;

  std::vector<uint8_t> out = tiff;
  // w grows out while v and the entries go on reading tiff, so growth cannot disturb the reads.
  TiffWriter w{out, le};
  // The old thumbnail shows the picture as it was, so its bytes are wiped even when no new one
  // follows.
  if (ifd1 != 0 && ifd1 != ifd0) ClearThumbnail(v, ifd1, out);
  std::vector<NewEntry> ex;
  for (const Entry& e : eExif)
    if (e.tag != kTagPixelX && e.tag != kTagPixelY) ex.push_back(RawEntry(tiff, e));
  ex.push_back(LongEntry(le, kTagPixelX, uint32_t(std::max(0, pic.Width))));
  ex.push_back(LongEntry(le, kTagPixelY, uint32_t(std::max(0, pic.Height))));
  // The new directories are appended and the old ones left where they are, so the raw entries'
  // offsets still hold.
  const uint32_t newExif = WriteIfd(w, ex, 0);
  uint32_t newIfd1 = 0;
  // A new thumbnail is made just where the block linked to a second directory. Otherwise newIfd1
  // stays 0 and the first directory ends the chain.
  if (ifd1 != 0 && pic.Thumbnail) {
    const std::vector<uint8_t> jpeg = pic.Thumbnail();
    if (!jpeg.empty()) {
      w.Align();
      const size_t at = w.Grow(jpeg.size());
      std::memcpy(&out[at], jpeg.data(), jpeg.size());
      newIfd1 = WriteIfd(w,
                         {Short(le, kTagCompression, 6), Rational(le, kTagXResolution, 72),
                          Rational(le, kTagYResolution, 72), Short(le, kTagResolutionUnit, 2),
                          LongEntry(le, kTagThumbOffset, uint32_t(at)),
                          LongEntry(le, kTagThumbLength, uint32_t(jpeg.size()))},
                         0);
    }
  }
  std::vector<NewEntry> n0;
  for (const Entry& e : e0) {
    if (e.tag == kTagOrientation || e.tag == kTagExifIfd || e.tag == kTagImageWidth ||
        e.tag == kTagImageLength)
      continue;
    n0.push_back(RawEntry(tiff, e));
  }
  // The TIFF size goes back in when the old directory held both numbers; a block without them does
  // not gain them.
  if (iw && ih) {
    n0.push_back(LongEntry(le, kTagImageWidth, uint32_t(std::max(0, pic.Width))));
    n0.push_back(LongEntry(le, kTagImageLength, uint32_t(std::max(0, pic.Height))));
  }
  n0.push_back(Short(le, kTagOrientation, want));
  n0.push_back(LongEntry(le, kTagExifIfd, newExif));
  // The directory is written first, and its offset then goes into the header, which switches the
  // block over to it.
  w.Put32(4, WriteIfd(w, n0, newIfd1));
  return out;
}

bool LMExifToByteOrder(std::vector<uint8_t>& tiff, bool littleEndian) {
  // Reads come from this copy in the old order while tiff is overwritten; reading from tiff would
  // mix both orders.
  const std::vector<uint8_t> src = tiff;
  TiffView v(src.data(), src.size());
  uint32_t ifd0 = 0;
  if (!v.Init() || !v.U32(4, ifd0)) return false;
  // A trial read before the first change, so that a false result leaves tiff as it was.
  std::vector<Entry> probe;
  if (!ReadIfd(v, ifd0, probe, nullptr)) return false;
  if (v.LittleEndian() == littleEndian) return true;
  TiffWriter w{tiff, littleEndian};
  tiff[0] = tiff[1] = littleEndian ? 'I' : 'M';
  w.Put16(2, 42);
  w.Put32(4, ifd0);
  // Offsets already visited. They end loops between directories and keep a directory's 8-byte
  // floats from being reversed twice.
  std::set<uint32_t> seen;
  std::function<void(uint32_t, int)> dir = [&](uint32_t off, int depth) {
    std::vector<Entry> es;
    uint32_t next = 0;
    if (depth > 4 || !seen.insert(off).second || !ReadIfd(v, off, es, &next)) return;
    w.Put16(off, static_cast<uint16_t>(es.size()));
    for (const Entry& e : es) {
      w.Put16(e.pos, e.tag);
      w.Put16(e.pos + 2, e.type);
      w.Put32(e.pos + 4, e.count);
      const uint64_t bytes = uint64_t(e.count) * TypeSize(e.type);
      // Without a known type the width of the values is unknown, so just tag, type and count are
      // turned.
      if (TypeSize(e.type) == 0) continue;
      // The offset itself is turned even if the value it points to lies outside the block and is
      // then skipped.
      if (bytes > 4) w.Put32(e.pos + 8, e.valueOff);
      if (!v.In(e.valueOff, bytes)) continue;
      SwapValue(v, w, e.valueOff, e.type, e.count);
      if (IsPointerTag(e.tag) && e.count == 1 && (e.type == kTypeLong || e.type == kTypeIfd)) {
        uint32_t sub = 0;
        // Read from the source copy, as the value in tiff has just been turned. The number itself
        // stays valid, for nothing moves.
        v.U32(e.valueOff, sub);
        dir(sub, depth + 1);
      }
    }
    const uint64_t nextAt = uint64_t(off) + 2 + es.size() * 12;
    if (v.In(nextAt, 4)) w.Put32(nextAt, next);
    // Just the first directory's link is followed: the next one runs at depth 1, so its own link
    // is turned but not visited.
    if (depth == 0 && next != 0) dir(next, depth + 1);
  };
  dir(ifd0, 0);
  return true;
}

bool LMExifSummarize(const uint8_t* data, size_t size, TLMExifSummary& out) {
  if (!data) return false;
  TiffStart(data, size);
  TiffView v(data, size);
  uint32_t ifd0 = 0, ifd1 = 0;
  std::vector<Entry> e0, es;
  if (!v.Init() || !v.U32(4, ifd0) || !ReadIfd(v, ifd0, e0, &ifd1)) return false;
  // Cleared once the first directory has been read; a false result leaves the caller's summary
  // alone.
  out = TLMExifSummary{};
  out.LittleEndian = v.LittleEndian();
  auto text = [&](const std::vector<Entry>& list, uint16_t tag) {
    const Entry* e = Find(list, tag);
    // Unlike TrimmedText this keeps trailing spaces and allows up to 4096 characters.
    return e && e->type == kTypeAscii ? Text(v, *e, 4096) : std::string();
  };
  auto integer = [&](const std::vector<Entry>& list, uint16_t tag) {
    const std::optional<double> n = NumberOf(v, list, tag);
    // 0 stands for a tag that is absent, not positive or too large for an int32_t.
    return n && *n > 0 && *n < 2147483647.0 ? TruncToInt(*n) : 0;
  };
  out.Make = text(e0, 0x010F);
  out.Model = text(e0, 0x0110);
  out.Software = text(e0, 0x0131);
  out.DateTime = text(e0, 0x0132);
  out.Artist = text(e0, 0x013B);
  out.Copyright = text(e0, 0x8298);
  out.ImageDescription = text(e0, 0x010E);
  out.Orientation = integer(e0, kTagOrientation);
  out.ImageWidth = integer(e0, kTagImageWidth);
  out.ImageHeight = integer(e0, kTagImageLength);
  out.ExifIfdOffset = PointerOf(v, e0, kTagExifIfd);
  out.GpsIfdOffset = PointerOf(v, e0, kTagGpsIfd);
  if (out.ExifIfdOffset != 0 && ReadIfd(v, out.ExifIfdOffset, es, nullptr)) {
    out.DateTimeOriginal = text(es, kTagDateTimeOriginal);
    out.PixelWidth = integer(es, kTagPixelX);
    out.PixelHeight = integer(es, kTagPixelY);
  }
  if (out.GpsIfdOffset != 0 && ReadIfd(v, out.GpsIfdOffset, es, nullptr)) {
    // Reads through es, so it must run while es holds the GPS directory.
    auto degrees = [&](uint16_t refTag, uint16_t tag, char negative, double& value) {
      const Entry* e = Find(es, tag);
      if (!e || e->count < 3) return false;
      double d = 0;
      // Degrees, minutes and seconds add up as d + m/60 + s/3600: 48, 51, 30 gives 48 + 0.85 +
      // 0.00833 = 48.85833.
      for (uint32_t i = 0; i < 3; ++i)
        if (const std::optional<double> r = RationalAt(v, *e, i))
          d += *r / (i == 0 ? 1 : i == 1 ? 60 : 3600);
      // The sign comes from the reference text, which must be exactly the one letter; anything
      // else leaves the value positive.
      value = text(es, refTag) == std::string(1, negative) ? -d : d;
      return true;
    };
    // Longitude is not read when latitude fails, so the two numbers have meaning just when HasGps
    // is true.
    out.HasGps = degrees(1, 2, 'S', out.Latitude) && degrees(3, 4, 'W', out.Longitude);
  }
  std::vector<Entry> e1;
  if (ifd1 != 0 && ifd1 != ifd0 && ReadIfd(v, ifd1, e1, nullptr)) {
    const std::optional<double> o = NumberOf(v, e1, kTagThumbOffset),
                                n = NumberOf(v, e1, kTagThumbLength);
    if (o && n && *o >= 0 && *n > 0 && v.In(uint64_t(*o), uint64_t(*n)))
      out.Thumbnail.assign(v.Ptr(uint64_t(*o)), v.Ptr(uint64_t(*o)) + size_t(*n));
  }
  return true;
}

std::vector<uint8_t> LMBuildExif(bool littleEndian, const TLMExifDir& ifd0,
                                 const TLMExifDir* ifd1) {
  std::vector<uint8_t> tiff = {
      uint8_t(littleEndian ? 'I' : 'M'), uint8_t(littleEndian ? 'I' : 'M'), 0, 0, 0, 0, 0, 0};
  TiffWriter w{tiff, littleEndian};
  w.Put16(2, 42);
  // The second directory goes first because the first one ends with its offset. Tag values must
  // already be in the order littleEndian names, as they are copied unchanged.
  const uint32_t o1 = ifd1 ? WriteDir(w, littleEndian, *ifd1, 0) : 0;
  w.Put32(4, WriteDir(w, littleEndian, ifd0, o1));
  return tiff;
}

TLMExifTag LMExifAscii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  // The NUL is part of the value and of its count: "abc" gives 4.
  v.push_back(0);
  return TLMExifTag{tag, kTypeAscii, uint32_t(v.size()), v};
}
TLMExifTag LMExifShort(bool littleEndian, uint16_t tag, uint16_t value) {
  return TLMExifTag{tag, kTypeShort, 1, Bytes16(littleEndian, value)};
}
TLMExifTag LMExifLong(bool littleEndian, uint16_t tag, uint32_t value) {
  return TLMExifTag{tag, kTypeLong, 1, Bytes32(littleEndian, value)};
}
TLMExifTag LMExifRationals(bool littleEndian, uint16_t tag,
                           const std::vector<std::pair<uint32_t, uint32_t>>& values) {
  // Eight bytes a pair, while the count is in pairs: three pairs take 24 bytes with a count of 3.
  // Pairs are stored as given, without reducing them.
  std::vector<uint8_t> v(values.size() * 8);
  TiffWriter w{v, littleEndian};
  for (size_t i = 0; i < values.size(); ++i) {
    w.Put32(8 * i, values[i].first);
    w.Put32(8 * i + 4, values[i].second);
  }
  return TLMExifTag{tag, kTypeRational, uint32_t(values.size()), v};
}

TLMExifDir LMExifCopyDir(const std::function<bool(uint64_t, void*, size_t)>& read,
                         bool littleEndian, uint64_t offset, const std::vector<uint16_t>& keep) {
  // One allowance of 8 MiB for the whole tree, tables and values together, so that damaged counts
  // cannot ask for endless memory.
  size_t budget = 8u << 20;
  return CopyDir(read, littleEndian, offset, keep, 0, budget);
}
