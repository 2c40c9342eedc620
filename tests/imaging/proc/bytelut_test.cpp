// The byte lookup every table-driven step runs: each path against the plain
// per-byte map, over lengths around its unrolled steps and every period.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/proc/lmbytelut.h"
#include "imaging/proc/lmbytelut_paths.h"

namespace {

TEST(ByteLut, EveryPathMapsEachByteThroughItsChannelsTable) {
  std::vector<uint8_t> tables[4];
  for (int c = 0; c < 4; ++c) {
    tables[c].resize(256);
    // The multipliers 3, 5, 7 and 9 are odd, so each table is a permutation of 0..255 and a
    // wrongly read input byte cannot give the right output.
    for (int v = 0; v < 256; ++v) tables[c][v] = static_cast<uint8_t>(v * (2 * c + 3) + c * 41);
  }
  const uint8_t* luts[4] = {tables[0].data(), tables[1].data(), tables[2].data(), tables[3].data()};
  for (int period : {1, 2, 3, 4}) {
    // Length 0 must be accepted, and the others fall just below, on and above 4, 8 and 64 bytes.
    for (int64_t n : {0, 1, 3, 4, 5, 7, 8, 9, 63, 64, 65, 131}) {
      std::vector<uint8_t> in(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) in[i] = static_cast<uint8_t>(i * 37 + 11);
      std::vector<uint8_t> want = in;
      // The table index restarts every period bytes: with period 3, byte 4 uses table 1.
      for (int64_t i = 0; i < n; ++i) want[i] = luts[i % period][in[i]];
      std::vector<uint8_t> portable = in, dispatched = in;
      LMMapBytesPortable(portable.data(), n, luts, period);
      LMMapBytes(dispatched.data(), n, luts, period);
      EXPECT_EQ(portable, want) << "period " << period << ", " << n << " bytes";
      EXPECT_EQ(dispatched, want) << "period " << period << ", " << n << " bytes";
    }
  }
}

}  // namespace
