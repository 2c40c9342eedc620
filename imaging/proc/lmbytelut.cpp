/*
 * Replaces bytes in place through repeating lookup tables. LMMapBytes drops a count of 0 or below
 * and hands the rest to the path that Pick returns; the portable path unrolls periods 1 and 3 and
 * takes any other period through a general loop.
 */
#include "imaging/proc/lmbytelut.h"

#include "imaging/proc/lmbytelut_paths.h"

void LMMapBytesPortable(uint8_t* p, int64_t n, const uint8_t* const* luts, int period) {
  switch (period) {
    case 1: {
      // The table in a local: a byte store could alias luts[0] itself, and
      // the compiler would load it again for every byte.
      const uint8_t* t = luts[0];
      int64_t i = 0;
      for (; i + 4 <= n; i += 4) {
        const uint8_t v0 = t[p[i]], v1 = t[p[i + 1]], v2 = t[p[i + 2]], v3 = t[p[i + 3]];
        p[i] = v0;
        p[i + 1] = v1;
        p[i + 2] = v2;
        p[i + 3] = v3;
      }
      for (; i < n; ++i) p[i] = t[p[i]];
      return;
    }
    case 3: {
      const uint8_t *a = luts[0], *b = luts[1], *c = luts[2];
      int64_t i = 0;
      for (; i + 3 <= n; i += 3) {
        p[i] = a[p[i]];
        p[i + 1] = b[p[i + 1]];
        p[i + 2] = c[p[i + 2]];
      }
      // i is a multiple of 3 here, so i % 3 restarts at the first table: for n = 8, bytes 6 and 7
      // use luts[0] and luts[1].
      for (; i < n; ++i) p[i] = luts[i % 3][p[i]];
      return;
    }
    default:
      for (int64_t i = 0; i < n; ++i) p[i] = luts[i % period][p[i]];
  }
}

void LMMapBytes(uint8_t* p, int64_t n, const uint8_t* const* luts, int period) {
  static const TLMVectorPaths<TLMMapBytes> paths{.portable = LMMapBytesPortable,
                                                 .avx512 = LM_X86_PATH(LMMapBytesAVX512)};
  if (n > 0) paths.Pick()(p, n, luts, period);
}
