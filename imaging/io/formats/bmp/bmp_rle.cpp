// Run-length encoder of the BMP writer (RLE8 and RLE4 rows).
#include <algorithm>

#include "imaging/io/formats/bmp/bmp_private.h"

namespace {

// Pending literal pixels x[0..n-1], in groups of at most 255.
void FlushLiterals(const uint8_t* x, int32_t n, int32_t bits, std::vector<uint8_t>& out) {
  // Groups are emitted one after another, so n == 0 writes nothing and callers need not test for
  // an empty stretch.
  while (n > 0) {
    const int32_t g = std::min<int32_t>(n, 255);
    if (bits == 8) {
      // A zero followed by 0, 1 or 2 is an escape code in this format, so a literal block needs at
      // least three pixels. Groups of one or two go out as short runs instead.
      if (g == 1) {
        out.insert(out.end(), {1, x[0]});
      } else if (g == 2) {
        out.insert(out.end(), {1, x[0], 1, x[1]});
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(g));
        out.insert(out.end(), x, x + g);
        // Literal blocks must end on a 16-bit boundary: three 8-bit pixels take three bytes plus
        // this pad.
        if (g & 1) out.push_back(0);
      }
    } else {
      if (g == 1) {
        out.insert(out.end(), {1, static_cast<uint8_t>(x[0] << 4)});
      } else if (g == 2) {
        out.insert(out.end(), {2, static_cast<uint8_t>((x[0] << 4) | (x[1] & 0x0F))});
      } else {
        out.push_back(0);
        out.push_back(static_cast<uint8_t>(g));
        const int32_t bytes = (g + 1) / 2;
        for (int32_t i = 0; i < bytes; ++i) {
          uint8_t hi = static_cast<uint8_t>(x[2 * i] << 4);
          uint8_t lo = 2 * i + 1 < g ? (x[2 * i + 1] & 0x0F) : 0;
          out.push_back(hi | lo);
        }
        if (bytes & 1) out.push_back(0);
      }
    }
    x += g;
    n -= g;
  }
}

}  // namespace

// L marks the first pixel not yet written and p scans ahead. With 8 bits, 7 7 7 1 2 3 becomes 3 7,
// then 0 3 1 2 3 0, then the end-of-row pair 0 0.
void LMBMPEncodeRLERow(const uint8_t* x, int32_t w, int32_t bits, std::vector<uint8_t>& out) {
  int32_t p = 0, L = 0;
  while (p < w) {
    if (p - L > 255) {
      FlushLiterals(x + L, p - L, bits, out);
      L = p;
    }
    if (p + 1 < w && x[p] == x[p + 1]) {
      FlushLiterals(x + L, p - L, bits, out);
      // The count must fit one byte, so 300 equal pixels become runs of 255 and 45.
      int32_t e = p + 1;
      while (e + 1 < w && x[e + 1] == x[p] && e + 1 - p < 255) ++e;
      const int32_t run = e - p + 1;
      const uint8_t v =
          bits == 8 ? x[p] : static_cast<uint8_t>(((x[p] & 0x0F) << 4) | (x[p] & 0x0F));
      out.push_back(static_cast<uint8_t>(run));
      out.push_back(v);
      L = p = e + 1;
    } else {
      ++p;
    }
  }
  FlushLiterals(x + L, w - L, bits, out);
  out.push_back(0);
  out.push_back(0);
}
