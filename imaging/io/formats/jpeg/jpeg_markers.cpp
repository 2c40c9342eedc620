/*
 * Works on JPEG marker segments at byte level, both in the raw stream and in a marker list held in
 * memory. The stream functions leave the position where they found it: one only peeks, the other
 * reads ahead through a small buffer and seeks back at the end. The list functions edit entries in
 * place or copy them out, reorder them and refill the list. The Photoshop and IPTC functions walk
 * 8BIM resources, whose fields are big-endian and whose names and data are padded to even lengths,
 * so offsets depend on that rounding.
 */
#include "imaging/io/formats/jpeg/jpeg_markers.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "imaging/io/exif.h"
#include "imaging/io/metadata.h"

namespace {

constexpr int32_t kStartSearch = 150;
constexpr size_t kICCChunkSize = 32000;
constexpr char kICCTag[] = "ICC_PROFILE";  // 11 characters and a zero

// Byte-at-a-time reading over a stream through a small buffer.
class ByteReader {
 public:
  explicit ByteReader(TLMInStream& s) : s_(s) {}
  // Refills the buffer once it is used up; a zero or negative count from the stream both end the
  // reading with false.
  bool Next(uint8_t& b) {
    if (pos_ == len_) {
      len_ = static_cast<size_t>(std::max<int64_t>(0, s_.Read(buf_, sizeof buf_)));
      pos_ = 0;
      if (len_ == 0) return false;
    }
    b = buf_[pos_++];
    return true;
  }
  bool Read(uint8_t* dst, size_t n) {
    for (size_t i = 0; i < n; ++i)
      if (!Next(dst[i])) return false;
    return true;
  }
  // Uses up buffered bytes first and passes only the rest to the stream, which already stands past
  // the buffer. With 100 bytes buffered, skipping 300 moves the stream by 200.
  bool Skip(size_t n) {
    size_t inBuf = len_ - pos_;
    if (n <= inBuf) {
      pos_ += n;
      return true;
    }
    n -= inBuf;
    pos_ = len_ = 0;
    return s_.Skip(static_cast<int64_t>(n));
  }

 private:
  TLMInStream& s_;
  uint8_t buf_[4096];
  size_t pos_ = 0, len_ = 0;
};

bool IsICCChunk(const TLMMarker& m) {
  return m.Code == 0xE2 && m.Data.size() > 13 && std::memcmp(m.Data.data(), kICCTag, 11) == 0;
}

uint32_t BE32(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = v >> 24, p[1] = (v >> 16) & 0xFF, p[2] = (v >> 8) & 0xFF, p[3] = v & 0xFF;
}
void PutBE16(uint8_t* p, uint16_t v) { p[0] = v >> 8, p[1] = v & 0xFF; }

// The items must be copies, as from Items, because the list is cleared before they are added back.
void Rebuild(TLMMarkerList& list, const std::vector<TLMMarker>& items) {
  list.Clear();
  for (const TLMMarker& m : items) list.AddMarker(m.Code, m.Data.data(), int64_t(m.Data.size()));
}

std::vector<TLMMarker> Items(const TLMMarkerList& list) {
  std::vector<TLMMarker> v;
  for (int32_t i = 0; i < list.Count(); ++i) v.push_back(list.Item(i));
  return v;
}

}  // namespace

int32_t LMFindJpegStart(TLMInStream& stream) {
  uint8_t head[kStartSearch + 2];
  int64_t n = stream.Peek(head, sizeof head);
  // Testing i + 2 against n covers short streams and a failed peek. The last offset, 149, needs
  // bytes up to 151, hence the two extra bytes in the buffer.
  for (int64_t i = 0; i + 2 < n && i < kStartSearch; ++i)
    if (head[i] == 0xFF && head[i + 1] == 0xD8 && head[i + 2] == 0xFF) return int32_t(i);
  return -1;
}

std::vector<uint8_t> LMScanJpegICCProfile(TLMInStream& stream) {
  const int64_t start = stream.Position();
  ByteReader r(stream);
  std::map<int, std::vector<uint8_t>> chunks;
  int expected = -1;
  uint8_t b = 0;
  bool done = false;
  while (!done && r.Next(b)) {
    if (b != 0xFF) continue;
    uint8_t code = 0;
    // Fill bytes: any number of FF may stand before a code.
    do {
      if (!r.Next(code)) {
        done = true;
        break;
      }
    } while (code == 0xFF);
    if (done) break;
    // These codes carry no length field, so reading one here would misplace everything after it.
    // The image's opening FF D8 passes through this line.
    if (code <= 0xBF || (code >= 0xD0 && code <= 0xD8)) continue;
    uint8_t len[2];
    const bool segment =
        code == 0xC4 || code == 0xC8 || code == 0xCC || (code >= 0xDA && code <= 0xFE);
    if (!segment) break;  // a frame header or the end of the image
    if (!r.Read(len, 2)) break;
    const size_t length = (size_t(len[0]) << 8) | len[1];
    if (length < 2) break;
    if (code != 0xE2) {
      if (!r.Skip(length - 2)) break;
      continue;
    }
    std::vector<uint8_t> data(length - 2);
    if (!r.Read(data.data(), data.size())) break;
    if (data.size() < 14 || std::memcmp(data.data(), kICCTag, 11) != 0) continue;
    const int number = data[12], count = data[13];
    if (number < 1 || count < 1 || number > count) continue;  // a damaged chunk header
    // The first valid chunk fixes the count for the whole set; chunks that state another count are
    // ignored.
    if (expected < 0) expected = count;
    if (count != expected) continue;
    // emplace keeps the first chunk of a given number, so a repeated one changes nothing.
    chunks.emplace(number, std::vector<uint8_t>(data.begin() + 14, data.end()));
    if (int(chunks.size()) == expected) done = true;
  }
  stream.Seek(start);
  std::vector<uint8_t> profile;
  // Numbers lie in 1..count and are unique in the map, so a matching size means that no chunk is
  // absent. The map then yields them in ascending order, whatever their order in the file.
  if (expected < 1 || int(chunks.size()) != expected) return profile;
  for (auto& [n, c] : chunks) profile.insert(profile.end(), c.begin(), c.end());
  return profile;
}

bool LMIsXmpApp1(const std::vector<uint8_t>& data) {
  return data.size() >= 30 && std::memcmp(data.data(), kLMXmpHeader, 24) == 0;
}

std::string LMXmpPacket(const std::vector<uint8_t>& data) {
  auto zero = std::find(data.begin(), data.end(), uint8_t(0));
  if (zero == data.end()) return {};
  return std::string(zero + 1, data.end());
}

void LMSetICCProfileMarkers(TLMMarkerList& list, const std::vector<uint8_t>& profile) {
  list.DeleteMarkerInstances(0xE2);
  // Rounds up: 70,000 bytes give 3 chunks of 32,000, 32,000 and 6,000. The number and count are
  // single bytes, so a profile needing more than 255 chunks is not stored; the old APP2 entries
  // are gone by then, as with an empty profile.
  const size_t n = (profile.size() + kICCChunkSize - 1) / kICCChunkSize;
  if (n == 0 || n > 255) return;
  for (size_t k = 0; k < n; ++k) {
    const size_t from = k * kICCChunkSize;
    const size_t len = std::min(kICCChunkSize, profile.size() - from);
    std::vector<uint8_t> data(14 + len);
    std::memcpy(data.data(), kICCTag, 12);
    data[12] = static_cast<uint8_t>(k + 1);
    data[13] = static_cast<uint8_t>(n);
    std::memcpy(data.data() + 14, profile.data() + from, len);
    list.AddMarker(0xE2, data.data(), int64_t(data.size()));
  }
}

void LMSortMarkersForWrite(TLMMarkerList& list) {
  std::vector<TLMMarker> v = Items(list);
  std::stable_sort(v.begin(), v.end(), [](const TLMMarker& a, const TLMMarker& b) {
    if (a.Code != b.Code) return a.Code < b.Code;
    if (IsICCChunk(a) && IsICCChunk(b)) return a.Data[12] < b.Data[12];
    return false;
  });
  int first = -1;
  for (int i = 0; i < int(v.size()); ++i) {
    if (v[i].Code != 0xE1) continue;
    if (first < 0) {
      first = i;
      if (LMIsExifApp1(v[i].Data.data(), v[i].Data.size())) break;
    } else if (LMIsExifApp1(v[i].Data.data(), v[i].Data.size())) {
      // The first APP1 entry trades places with the EXIF block; entries between them stay put.
      std::swap(v[first], v[i]);
      break;
    }
  }
  Rebuild(list, v);
}

void LMPatchPhotoshopResolution(TLMMarkerList& list, int32_t dpiX, int32_t dpiY) {
  const int32_t idx = list.IndexOf(0xED);
  if (idx < 0) return;
  std::vector<uint8_t> d = list.MarkerData(idx);
  static const uint8_t kSig[6] = {'8', 'B', 'I', 'M', 0x03, 0xED};
  auto it = std::search(d.begin(), d.end(), kSig, kSig + 6);
  if (it == d.end()) return;
  size_t p = size_t(it - d.begin()) + 6;
  if (p >= d.size()) return;
  // The name is a length byte plus its characters, padded to an even total: an empty name takes 2
  // bytes, a three-letter one 4.
  size_t nameLen = 1 + d[p];
  if (nameLen & 1) ++nameLen;
  p += nameLen;
  if (p + 4 > d.size()) return;
  const uint32_t size = BE32(&d[p]);
  p += 4;
  if (size < 16 || p + 16 > d.size()) return;
  // The resolution is stored as 16.16 fixed point, so 300 becomes 01 2C 00 00.
  PutBE32(&d[p], static_cast<uint32_t>(dpiX) << 16);
  PutBE16(&d[p + 4], 1);
  PutBE16(&d[p + 6], 1);
  PutBE32(&d[p + 8], static_cast<uint32_t>(dpiY) << 16);
  PutBE16(&d[p + 12], 1);
  PutBE16(&d[p + 14], 1);
  list.SetMarker(idx, 0xED, d.data(), int64_t(d.size()));
}

std::vector<uint8_t> LMEncodeIPTCBlock(const TLMIPTCList& iptc) {
  const std::vector<uint8_t> records = LMEncodeIPTCRecords(iptc);
  if (records.empty()) return {};
  static const char kHead[] = "Photoshop 3.0";  // with its zero: 14 bytes
  std::vector<uint8_t> out(kHead, kHead + 14);
  out.insert(out.end(), {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0});
  uint8_t size[4];
  PutBE32(size, static_cast<uint32_t>(records.size()));
  out.insert(out.end(), size, size + 4);
  out.insert(out.end(), records.begin(), records.end());
  // The pad byte is not counted in the size field written above.
  if (records.size() & 1) out.push_back(0);
  if (out.size() > 65533) out.resize(65533);
  return out;
}

bool LMParseIPTCBlock(const std::vector<uint8_t>& d, TLMIPTCList& iptc) {
  static const char kHead[] = "Photoshop 3.0";
  if (d.size() < 14 || std::memcmp(d.data(), kHead, 14) != 0) return false;
  size_t p = 14;
  while (p + 12 <= d.size() && std::memcmp(&d[p], "8BIM", 4) == 0) {
    const int id = (d[p + 4] << 8) | d[p + 5];
    size_t q = p + 6;
    size_t nameLen = 1 + size_t(d[q]);
    if (nameLen & 1) ++nameLen;
    q += nameLen;
    if (q + 4 > d.size()) return false;
    const size_t size = BE32(&d[q]);
    q += 4;
    // Comparing with the remaining bytes, rather than adding size to q, avoids overflow; q is at
    // most d.size() here.
    if (size > d.size() - q) return false;
    if (id == 0x0404) {
      LMParseIPTCRecords(d.data() + q, size, iptc);
      return true;
    }
    // Steps over the pad byte of odd-sized data. This may land just past the end, which the loop
    // condition catches.
    p = q + size + (size & 1);
  }
  return false;
}
