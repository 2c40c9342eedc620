/*
 * Collects the metadata of a PNG stream into TIOParams and, in the other direction, hands the
 * metadata of a TIOParams to a TLMNativePngW. The scan walks the chunks itself, without libpng,
 * and puts the stream back where it found it. It inflates compressed payloads, sorts text chunks
 * by their key and turns hex profiles back into bytes for the EXIF, XMP and IPTC fields. The write
 * side sets the ICC profile and EXIF block first, then gathers XMP, IPTC and comment into one text
 * list. Both directions share the raw profile text layout, so its encoder and decoder have to
 * change together.
 */
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <functional>

#include "imaging/io/exif.h"
#include "imaging/io/formats/png/png_private.h"
#include "imaging/io/metadata.h"

namespace {

constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
// Inflated metadata larger than this is not metadata this layer wants.
constexpr size_t kMaxInflated = 16u << 20;

// True only when the zlib stream reaches its proper end; after a failure out may still hold the
// part inflated so far. The size limit is tested after each append, so out exceeds it by at most
// one 16384-byte buffer before the loop gives up.
bool Inflate(const uint8_t* data, size_t size, std::string& out) {
  out.clear();
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  char buf[16384];
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) break;
    out.append(buf, sizeof buf - z.avail_out);
    if (out.size() > kMaxInflated) {
      rc = Z_MEM_ERROR;
      break;
    }
    // A completely filled buffer (avail_out 0) goes round again even with no input left, because
    // inflate may still hold output.
    if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // truncated
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Returns -1 for anything but a hex digit, which the profile decoder uses to skip such characters.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A text chunk's keyword and text (inflated for zTXt and compressed iTXt).
bool TextOf(const char* type, const std::vector<uint8_t>& d, std::string& key, std::string& text) {
  // The keyword ends at the first zero byte; a chunk without one is refused.
  auto zero = std::find(d.begin(), d.end(), uint8_t(0));
  if (zero == d.end()) return false;
  key.assign(d.begin(), zero);
  size_t p = size_t(zero - d.begin()) + 1;
  if (std::strcmp(type, "tEXt") == 0) {
    text.assign(d.begin() + p, d.end());
    return true;
  }
  if (std::strcmp(type, "zTXt") == 0) {
    // One method byte sits between the keyword's zero and the zlib data; it is stepped over
    // without being looked at.
    if (p + 1 > d.size()) return false;
    return Inflate(d.data() + p + 1, d.size() - p - 1, text);
  }
  // iTXt: compression flag, method, language tag, translated keyword, text.
  if (p + 2 > d.size()) return false;
  const bool compressed = d[p] != 0;
  p += 2;
  // Steps over the language tag and the translated keyword, each ended by a zero byte. Both may be
  // empty, and p never passes d.size().
  for (int i = 0; i < 2; ++i) {
    auto z = std::find(d.begin() + p, d.end(), uint8_t(0));
    if (z == d.end()) return false;
    p = size_t(z - d.begin()) + 1;
  }
  if (!compressed) {
    text.assign(d.begin() + p, d.end());
    return true;
  }
  return Inflate(d.data() + p, d.size() - p, text);
}

}  // namespace

bool LMDecodeRawProfile(const std::string& text, std::string& name, std::vector<uint8_t>& bytes) {
  // "\n" name "\n" length "\n" hex lines, up to the first empty line.
  std::vector<std::string> lines;
  size_t start = 0;
  // The leading newline makes lines[0] empty, so the name is lines[1] and the length lines[2].
  // Afterwards start points at the hex data, or one past the end of the text if the length line
  // had no newline, hence the std::min below.
  while (start <= text.size() && lines.size() < 3) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  if (lines.size() < 3) return false;
  name = Trim(lines[1]);
  if (name != "exif" && name != "xmp" && name != "iptc") return false;
  const std::string lenText = Trim(lines[2]);
  // Nine digits at most keep the value below 1000000000, so std::stoul cannot overflow even with a
  // 32-bit long.
  if (lenText.empty() || lenText.size() > 9 ||
      !std::all_of(lenText.begin(), lenText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const size_t length = std::stoul(lenText);
  bytes.clear();
  // Two hex digits make a byte, so the text itself bounds the reservation however large the stated
  // length is.
  bytes.reserve(std::min(length, text.size() / 2 + 1));
  // High digit waiting for its partner, or -1. It survives a newline, so a pair may be split
  // across two lines. For "4a", hi becomes 4 and the byte is 4 * 16 + 10 = 74.
  int hi = -1;
  bool lineEmpty = true;
  for (size_t i = std::min(start, text.size()); i < text.size() && bytes.size() < length; ++i) {
    const char c = text[i];
    if (c == '\n') {
      if (lineEmpty) break;
      lineEmpty = true;
      continue;
    }
    const int v = HexValue(c);
    // Other characters are skipped and leave lineEmpty set, so a line of blanks ends the data just
    // as an empty one does.
    if (v < 0) continue;
    lineEmpty = false;
    if (hi < 0) {
      hi = v;
    } else {
      bytes.push_back(static_cast<uint8_t>(hi * 16 + v));
      hi = -1;
    }
  }
  return true;
}

void LMPngMetadataScan(TLMInStream& stream, TIOParams& params) {
  const int64_t start = stream.Position();
  uint8_t sig[8];
  if (!stream.ReadExact(sig, 8) || std::memcmp(sig, kSignature, 8) != 0) {
    stream.Seek(start);
    return;
  }
  auto parseExif = [&](const uint8_t* data, size_t size) { LMReadExifInto(data, size, params); };
  while (stream.Remaining() >= 8) {
    uint32_t length = 0;
    // The fifth byte stays zero and ends the string for the strcmp calls.
    char type[5] = {0};
    if (!stream.ReadBE32(length) || !stream.ReadExact(type, 4)) break;
    if (std::strcmp(type, "IEND") == 0) break;
    const bool text =
        !std::strcmp(type, "tEXt") || !std::strcmp(type, "zTXt") || !std::strcmp(type, "iTXt");
    const bool wanted = text || !std::strcmp(type, "eXIf") || !std::strcmp(type, "iCCP");
    // Tested before the buffer is allocated, so a damaged length cannot ask for more memory than
    // the stream has bytes left.
    if (int64_t(length) > stream.Remaining()) break;  // cannot be a chunk of this file
    if (!wanted) {
      // The extra 4 bytes are the chunk's CRC, which follows the data and is not counted in its
      // length.
      if (!stream.Skip(int64_t(length) + 4)) break;
      continue;
    }
    std::vector<uint8_t> d(length);
    if (!stream.ReadExact(d.data(), length)) break;
    stream.Skip(4);
    try {
      if (!std::strcmp(type, "eXIf")) {
        parseExif(d.data(), d.size());
      } else if (!std::strcmp(type, "iCCP")) {
        auto zero = std::find(d.begin(), d.end(), uint8_t(0));
        // With no zero byte in the chunk, p lies beyond the data; the test of zero comes first
        // below and keeps it from being used.
        const size_t p = size_t(zero - d.begin()) + 2;  // name, zero, method
        std::string profile;
        if (zero != d.end() && p <= d.size() && Inflate(d.data() + p, d.size() - p, profile))
          params.InputICCProfile.LoadFromBuffer(profile.data(), int64_t(profile.size()));
      } else {
        std::string key, value;
        if (!TextOf(type, d, key, value)) continue;
        std::string name;
        std::vector<uint8_t> raw;
        if (key == "Raw profile type exif") {
          if (LMDecodeRawProfile(value, name, raw)) parseExif(raw.data(), raw.size());
        } else if (key == "XML:com.adobe.xmp") {
          params.XMP_Info = value;
        } else if (key == "Raw profile type iptc") {
          if (LMDecodeRawProfile(value, name, raw))
            LMParseIPTCRecords(raw.data(), raw.size(), params.IPTC_Info);
        } else if (key == "Raw profile type xmp") {
          if (LMDecodeRawProfile(value, name, raw)) params.XMP_Info.assign(raw.begin(), raw.end());
        } else {
          params.PNG_Chunks.push_back(key + "=" + value);
        }
      }
    } catch (const std::exception&) {
      // A damaged chunk: the scan goes on with the next one.
    }
  }
  stream.Seek(start);
}

// These are the keys the scan stores in fields of their own instead of PNG_Chunks. A key added to
// one place belongs in the other too.
bool LMPngTextIsMetadata(const std::string& key) {
  return key == "XML:com.adobe.xmp" || key == "Raw profile type exif" ||
         key == "Raw profile type xmp" || key == "Raw profile type iptc";
}

std::string LMEncodeRawProfile(const std::string& name, const std::vector<uint8_t>& bytes) {
  static const char kHex[] = "0123456789abcdef";
  char length[16];
  // Pads the length with blanks to 8 columns, which the decoder trims off again: 5 becomes seven
  // blanks and "5".
  std::snprintf(length, sizeof length, "%8zu", bytes.size());
  std::string out = "\n" + name + "\n" + length + "\n";
  for (size_t i = 0; i < bytes.size(); ++i) {
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 15]);
    // Breaks after 36 bytes (72 digits) and after the last byte. The single test gives a full last
    // line just one newline: 36 bytes make one line, 37 make two.
    if (i % 36 == 35 || i + 1 == bytes.size()) out.push_back('\n');
  }
  return out;
}

namespace {

void SetMetadata(TLMNativePngW& png, const TIOParams& params, int32_t width, int32_t height,
                 std::function<std::vector<uint8_t>()> thumbnail) {
  // The result is ignored on purpose of going on: a refused profile sets nothing, and the other
  // metadata is still written.
  if (const std::vector<uint8_t>* icc = LMProfileForWrite(params)) png.setICCP(*icc);
  const std::vector<uint8_t> exif = LMExifForWrite(params, width, height, std::move(thumbnail));
  if (!exif.empty()) png.setExif(exif);
  // iTXt carries UTF-8 and no zero byte.
  const std::string packet = LMXmpForWrite(params, width, height);
  const bool xmp = !packet.empty() && packet.find('\0') == std::string::npos;
  // PNG has no chunk of its own for IPTC; the raw profile text is what other
  // tools read.
  const std::vector<uint8_t> iptc = LMEncodeIPTCRecords(params.IPTC_Info);
  // A comment read from another format (the PNG's own is among its texts).
  const bool ownComment = std::find(params.PNG_TextKeys.begin(), params.PNG_TextKeys.end(),
                                    "Comment") != params.PNG_TextKeys.end();
  std::string comment = ownComment ? std::string() : LMPictureComment(params);
  // Cuts the comment at its first zero byte; without one, find returns npos and the whole string
  // stays.
  comment = comment.substr(0, comment.find('\0'));
  const bool ascii = std::all_of(comment.begin(), comment.end(),
                                 [](char c) { return static_cast<unsigned char>(c) < 0x80; });
  // Has to match the textListSet calls below, which repeat the same three conditions, so that each
  // list entry gets filled.
  const int32_t n = int32_t(xmp) + int32_t(!iptc.empty()) + int32_t(!comment.empty());
  if (n == 0) return;
  png.createTextList(n);
  int32_t i = 0;
  if (xmp) png.textListSet(i++, PNG_ITXT_COMPRESSION_NONE, packet, "XML:com.adobe.xmp");
  if (!iptc.empty())
    png.textListSet(i++, PNG_TEXT_COMPRESSION_zTXt, LMEncodeRawProfile("iptc", iptc),
                    "Raw profile type iptc");
  if (!comment.empty())
    png.textListSet(i++, ascii ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE, comment,
                    "Comment");
  png.Comp_setText();
}

}  // namespace

void LMPngSetMetadata(TLMNativePngW& png, const TIOParams& params, TLMBitmap& picture) {
  // The callback holds picture by reference and is usable only while picture lives.
  SetMetadata(png, params, picture.Width(), picture.Height(),
              [&picture] { return LMExifThumbnail(picture); });
}

void LMPngSetMetadata(TLMNativePngW& png, const TIOParams& params, int32_t width, int32_t height) {
  // The empty function stands for having no pixels to make a thumbnail from.
  SetMetadata(png, params, width, height, {});
}
