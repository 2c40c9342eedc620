/*
 * Builds the manifest's JSON lines by hand, so that spacing, escapes and number format are fixed
 * to the byte, and computes SHA-256 sums. ManifestLine sends each string through Quote, which
 * relies on Utf8Length to tell valid text from stray bytes. TSha256 gathers input into 64-byte
 * blocks: Add fills the buffer, Block folds each full one into the state, and HexDigest pads the
 * rest through Add. The two helpers at the end feed it a file or a string.
 */
#include "batch_manifest.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Needs n in 1..31: a shift by 32 is undefined for a 32-bit value.
uint32_t Rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

// The length of the UTF-8 sequence at s[i], or 0 when it is not one.
size_t Utf8Length(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  // The leading bits give the length; a continuation byte, 0x80 to 0xbf, fits no case and cannot
  // start a sequence.
  size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (n == 0 || i + n > s.size()) return 0;
  // The mask keeps the lead byte's payload. E2 82 AC has n = 3 and mask 0x0f, giving 0x2, then
  // 0x82, then 0x20ac.
  uint32_t cp = n == 1 ? c : c & (0x7f >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xc0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3f);
  }
  // The smallest code point for each length, so overlong forms are refused: C0 80 would decode to
  // 0, below 0x80. Surrogates and values past 0x10ffff are refused too.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < least[n] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
  return n;
}

void Quote(std::string& out, std::string_view s) {
  out.push_back('"');
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    const size_t n = Utf8Length(s, i);
    if (n == 0) {
      // One replacement for each bad byte, then a fresh start at the next, so a valid character
      // after a broken lead byte is kept.
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (n > 1) {
      out.append(s.substr(i, n));
    } else if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (static_cast<uint8_t>(c) < 0x20 || c == 0x7f) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(static_cast<uint8_t>(c)));
      out += buf;
    } else {
      out.push_back(c);
    }
    i += n;
  }
  out.push_back('"');
}

}  // namespace

std::string ManifestLine(const TManifestRecord& r) {
  std::string out = "{";
  const auto field = [&](const char* name, std::string_view value) {
    if (out.size() > 1) out += ", ";
    Quote(out, name);
    out += ": ";
    Quote(out, value);
  };
  field("input", r.input);
  field("output", r.output);
  field("status", r.status);
  field("error", r.error);
  // Microseconds, written as the shortest decimal that reads back the same
  // (what Python's json writes for round(seconds, 6)).
  const double seconds = std::round(std::max(0.0, r.seconds) * 1e6) / 1e6;
  char buf[64];
  const auto end = std::to_chars(buf, buf + sizeof buf, seconds).ptr;
  std::string num(buf, end);
  // A whole number comes out of to_chars bare: 2 becomes 2.0, while 0.25 and 1e-06 stay as they
  // are.
  if (num.find_first_of(".e") == std::string::npos) num += ".0";
  out += ", \"seconds\": " + num + ", \"bytes\": " + std::to_string(r.bytes) + ", ";
  Quote(out, "sha256");
  out += ": ";
  Quote(out, r.sha256);
  out += "}";
  return out;
}

TSha256::TSha256()
    : fH{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void TSha256::Block(const uint8_t* p) {
  uint32_t w[64];
  // The bytes are read big-endian whatever the machine's order: 61 62 63 80 becomes 0x61626380.
  for (int i = 0; i < 16; ++i)
    w[i] = uint32_t(p[4 * i]) << 24 | uint32_t(p[4 * i + 1]) << 16 | uint32_t(p[4 * i + 2]) << 8 |
           p[4 * i + 3];
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = Rotr(w[i - 15], 7) ^ Rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = Rotr(w[i - 2], 17) ^ Rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = fH[0], b = fH[1], c = fH[2], d = fH[3], e = fH[4], f = fH[5], g = fH[6], h = fH[7];
  for (int i = 0; i < 64; ++i) {
    const uint32_t t1 =
        h + (Rotr(e, 6) ^ Rotr(e, 11) ^ Rotr(e, 25)) + ((e & f) ^ (~e & g)) + kK[i] + w[i];
    const uint32_t t2 = (Rotr(a, 2) ^ Rotr(a, 13) ^ Rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // Runs from h down to a so that each variable takes its neighbour's old value; e needs d
    // before d is replaced.
    h = g, g = f, f = e, e = d + t1, d = c, c = b, b = a, a = t1 + t2;
  }
  // Added to the old state, not assigned, which chains each block to those before it.
  fH[0] += a, fH[1] += b, fH[2] += c, fH[3] += d, fH[4] += e, fH[5] += f, fH[6] += g, fH[7] += h;
}

void TSha256::Add(const void* data, size_t size) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  fLength += size;
  while (size > 0) {
    // fFill is below 64 whenever a call starts, so there is always room for at least one byte.
    const size_t n = std::min(size, sizeof fBuf - fFill);
    std::memcpy(fBuf + fFill, p, n);
    fFill += n, p += n, size -= n;
    if (fFill == sizeof fBuf) {
      Block(fBuf);
      fFill = 0;
    }
  }
}

std::string TSha256::HexDigest() {
  // Taken before the padding, because Add counts the padding bytes in fLength too.
  const uint64_t bits = fLength * 8;
  const uint8_t one = 0x80, zero = 0;
  // For a 3-byte message this byte brings fFill to 4, 52 zeros bring it to 56, and the 8 length
  // bytes complete the block and run it. With more than 55 bytes waiting, the zeros run on into a
  // second block.
  Add(&one, 1);
  while (fFill != 56) Add(&zero, 1);
  uint8_t len[8];
  for (int i = 0; i < 8; ++i) len[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  Add(len, 8);
  std::string hex;
  char buf[9];
  for (uint32_t v : fH) {
    std::snprintf(buf, sizeof buf, "%08x", v);
    hex += buf;
  }
  return hex;
}

bool Sha256OfFile(const std::string& path, std::string& hex, uint64_t& bytes) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  TSha256 sum;
  char buf[1 << 16];
  bytes = 0;
  while (f) {
    f.read(buf, sizeof buf);
    // The last read usually comes up short and sets the fail bit, yet its bytes still count, so
    // they are added before the loop tests the stream again.
    const std::streamsize n = f.gcount();
    if (n <= 0) break;
    sum.Add(buf, static_cast<size_t>(n));
    bytes += static_cast<uint64_t>(n);
  }
  // Tells a read error from the normal end of the file; hex is then left unset, though bytes may
  // hold a partial count.
  if (f.bad()) return false;
  hex = sum.HexDigest();
  return true;
}

std::string Sha256Of(std::string_view data) {
  TSha256 sum;
  sum.Add(data.data(), data.size());
  return sum.HexDigest();
}
