// GIF block walk.
#include "imaging/io/formats/gif/gif_blocks.h"

#include <algorithm>
#include <cstring>

#include "imaging/io/formats/gif/gif_private.h"

namespace {

// Little-endian: bytes 0x2C 0x01 give 300.
inline int32_t Word(const uint8_t* p) { return p[0] | (p[1] << 8); }

// Skips data sub-blocks starting at pos; returns the position after the
// terminator, or size when the data end first.
size_t SkipSubBlocks(const uint8_t* data, size_t size, size_t pos) {
  while (pos < size) {
    const size_t len = data[pos];
    ++pos;
    if (len == 0) return pos;
    // Compared with the bytes left rather than as pos + len, so the position never passes size.
    if (len > size - pos) return size;
    pos += len;
  }
  return size;
}

// A palette of 2^((packed and 7) + 1) entries at pos, if it fits.
bool TakePalette(size_t size, size_t& pos, uint8_t packed, TLMGifPaletteRef& ref) {
  ref.Bits = (packed & 7) + 1;
  ref.Count = 1 << ref.Bits;
  ref.Offset = pos;
  const size_t bytes = static_cast<size_t>(ref.Count) * 3;
  // Needs pos <= size, or the subtraction would wrap. On failure ref is reset and pos stays put. A
  // packed value of 0xF7 asks for 256 entries, or 768 bytes.
  if (bytes > size - pos) {
    ref = TLMGifPaletteRef{};
    return false;
  }
  pos += bytes;
  return true;
}

}  // namespace

// Records where palettes and image data lie without decoding pixels. False means an unusable
// header or nothing after it; later truncation ends the walk but keeps what was found. True can
// therefore come with no frames.
bool LMGifParse(const uint8_t* data, size_t size, TLMGifFileInfo& info) {
  info = TLMGifFileInfo{};
  if (size < 13 || std::memcmp(data, "GIF", 3) != 0) return false;
  info.Version.assign(reinterpret_cast<const char*>(data), 6);
  info.ScreenWidth = Word(data + 6);
  info.ScreenHeight = Word(data + 8);
  info.ScreenPacked = data[10];
  info.BackgroundIndex = data[11];
  info.Ratio = data[12];
  size_t pos = 13;
  if (info.ScreenPacked & 0x80) {
    if (!TakePalette(size, pos, info.ScreenPacked, info.GlobalPalette)) return false;
  }
  if (pos >= size) return false;

  // The graphic control block in force for the next image descriptor.
  bool haveControl = false;
  uint8_t controlPacked = 0, transpIndex = 0;
  uint16_t delay = 0;

  while (pos < size) {
    const uint8_t b = data[pos++];
    if (b == ';') break;
    if (b == '!') {
      if (pos >= size) break;
      const uint8_t label = data[pos++];
      if (label == 0xF9) {
        // The block must declare at least four bytes and they must all be present. A shorter one
        // is skipped and leaves an earlier control block in force.
        if (pos < size && data[pos] >= 4 && size - pos > 4) {
          controlPacked = data[pos + 1];
          delay = static_cast<uint16_t>(Word(data + pos + 2));
          transpIndex = data[pos + 4];
          haveControl = true;
        }
        pos = SkipSubBlocks(data, size, pos);
      } else if (label == 0xFE) {
        while (pos < size) {
          const size_t len = data[pos++];
          if (len == 0) break;
          if (len > size - pos) {
            pos = size;
            break;
          }
          // Each sub-block becomes its own string; one cut off by the data end is dropped.
          info.Comments.emplace_back(reinterpret_cast<const char*>(data + pos), len);
          pos += len;
        }
      } else if (label == 0xFF && info.IccProfile.empty() &&
                 LMGifIsProfileBlock(data + pos, size - pos)) {
        // The 12 bytes passed over are the length byte and the 11-byte application identifier.
        // Once a profile has been collected, further ones are skipped like other extensions.
        pos = LMGifCollectProfile(data, size, pos + 12, info.IccProfile);
      } else {
        pos = SkipSubBlocks(data, size, pos);
      }
      continue;
    }
    if (b == ',') {
      if (size - pos < 9) break;
      TLMGifFrameInfo f;
      f.Left = Word(data + pos);
      f.Top = Word(data + pos + 2);
      f.Width = Word(data + pos + 4);
      f.Height = Word(data + pos + 6);
      const uint8_t packed = data[pos + 8];
      pos += 9;
      f.Interlaced = (packed & 0x40) != 0;
      if (packed & 0x80) {
        if (!TakePalette(size, pos, packed, f.LocalPalette)) break;
      }
      f.HasGraphicControl = haveControl;
      f.ControlPacked = haveControl ? controlPacked : 0;
      f.Delay = haveControl ? delay : 0;
      f.TranspIndex = haveControl ? transpIndex : 0;
      // A control block covers one image, so the next frame starts without one unless another
      // precedes it.
      haveControl = false;
      // Points at the code size byte, where LMGifCollectImageData expects to start. It may equal
      // size in a truncated file; that function then returns -1.
      f.DataOffset = pos;
      info.Frames.push_back(f);
      if (pos < size) pos = SkipSubBlocks(data, size, pos + 1);
      continue;
    }
    // Anything else between blocks is skipped.
  }
  return true;
}

void LMGifReadPalette(const uint8_t* data, size_t size, const TLMGifPaletteRef& ref,
                      TRGB (&out)[256]) {
  // Entries beyond the stored palette stay black, so every index a byte can hold is valid in out.
  for (auto& c : out) c = TRGB{0, 0, 0};
  if (ref.Count <= 0 || ref.Offset > size) return;
  const size_t avail = (size - ref.Offset) / 3;
  const size_t n = std::min<size_t>({static_cast<size_t>(ref.Count), avail, 256});
  const uint8_t* p = data + ref.Offset;
  // The file stores red first, so the three bytes are passed in reverse.
  for (size_t i = 0; i < n; ++i, p += 3) out[i] = TRGB{p[2], p[1], p[0]};
}

// Joins the sub-blocks and returns the code size byte, or -1 if offset is past the data. end, if
// given, receives the position where reading stopped.
int LMGifCollectImageData(const uint8_t* data, size_t size, size_t offset,
                          std::vector<uint8_t>& joined, size_t* end) {
  joined.clear();
  if (end) *end = offset < size ? offset : size;
  if (offset >= size) return -1;
  const int codeSize = data[offset];
  size_t pos = offset + 1;
  while (pos < size) {
    size_t len = data[pos++];
    if (len == 0) break;
    // A cut-off last block is kept in part, so a truncated image can still yield its first rows.
    if (len > size - pos) len = size - pos;
    joined.insert(joined.end(), data + pos, data + pos + len);
    pos += len;
  }
  if (end) *end = pos;
  return codeSize;
}

// Entry i is the image row that the i-th decoded row belongs to. Interlaced with height 10, the
// order is 0 8, 4, 2 6, 1 3 5 7 9, covering each row once.
void LMGifRowOrder(int32_t height, bool interlaced, std::vector<int32_t>& rows) {
  rows.clear();
  if (height <= 0) return;
  rows.reserve(static_cast<size_t>(height));
  if (!interlaced) {
    for (int32_t y = 0; y < height; ++y) rows.push_back(y);
    return;
  }
  static constexpr int32_t kStart[4] = {0, 4, 2, 1};
  static constexpr int32_t kStep[4] = {8, 8, 4, 2};
  for (int p = 0; p < 4; ++p)
    for (int32_t y = kStart[p]; y < height; y += kStep[p]) rows.push_back(y);
}
