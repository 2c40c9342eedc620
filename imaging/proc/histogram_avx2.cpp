// The histogram's luminance loops built for the AVX2 level (this file's
// compile flags), and its 8-bit rows in intrinsics.
#include "imaging/proc/histogram_paths.h"

#if LM_VECTOR_X86
#include <immintrin.h>

LM_HISTOGRAM_ROWS_INSTANCES(, lmvAVX2)

namespace {

constexpr char Z = char(0x80);  // a shuffle index that gives 0

// The luminance of eight pixels, four in each 128-bit lane from its first
// byte, S bytes apart (blue, green, red first), in the first eight bytes.
// 46871 G is written 65536 G - 18665 G so that every
// weight fits a signed 16-bit pair: 13933 R - 18665 G and 4732 B + 256 *
// 128 by two multiply-adds, G << 16 by a shuffle, then the sum's third
// byte is the luminance (the sum stays below 2^24).
template <int S>
inline __m256i LumaOfLanes(__m256i v) {
  const __m256i rg = _mm256_setr_epi8(2, Z, 1, Z, S + 2, Z, S + 1, Z, 2 * S + 2, Z, 2 * S + 1, Z,
                                      3 * S + 2, Z, 3 * S + 1, Z, 2, Z, 1, Z, S + 2, Z, S + 1, Z,
                                      2 * S + 2, Z, 2 * S + 1, Z, 3 * S + 2, Z, 3 * S + 1, Z);
  const __m256i b = _mm256_setr_epi8(0, Z, Z, Z, S, Z, Z, Z, 2 * S, Z, Z, Z, 3 * S, Z, Z, Z, 0, Z,
                                     Z, Z, S, Z, Z, Z, 2 * S, Z, Z, Z, 3 * S, Z, Z, Z);
  const __m256i g =
      _mm256_setr_epi8(Z, Z, 1, Z, Z, Z, S + 1, Z, Z, Z, 2 * S + 1, Z, Z, Z, 3 * S + 1, Z, Z, Z, 1,
                       Z, Z, Z, S + 1, Z, Z, Z, 2 * S + 1, Z, Z, Z, 3 * S + 1, Z);
  const __m256i wrg = _mm256_set1_epi32(int32_t(uint32_t(uint16_t(-18665)) << 16 | 13933u));
  const __m256i wb = _mm256_set1_epi32(256 << 16 | 4732);
  const __m256i half = _mm256_set1_epi32(128 << 16);
  const __m256i sum = _mm256_add_epi32(
      _mm256_add_epi32(_mm256_madd_epi16(_mm256_shuffle_epi8(v, rg), wrg),
                       _mm256_madd_epi16(_mm256_or_si256(_mm256_shuffle_epi8(v, b), half), wb)),
      _mm256_shuffle_epi8(v, g));
  // Third byte of each sum to the lane's first four bytes, both lanes'
  // words next to each other.
  const __m256i third = _mm256_setr_epi8(2, 6, 10, 14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, 2, 6, 10,
                                         14, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z, Z);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(sum, third),
                                     _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
}

template <int Step>
void Luma8(const uint8_t* p, int32_t n, uint8_t* lum) {
  int32_t x = 0;
  // Whole 32-byte loads only.
  for (; int64_t(x) * Step + 32 <= int64_t(n) * Step; x += 8) {
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + int64_t(x) * Step));
    // Three-byte pixels: pixels 4..7 start the upper lane.
    if constexpr (Step == 3)
      v = _mm256_permutevar8x32_epi32(v, _mm256_setr_epi32(0, 1, 2, 3, 3, 4, 5, 6));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(lum + x),
                     _mm256_castsi256_si128(LumaOfLanes < Step == 3 ? 3 : 4 > (v)));
  }
  for (; x < n; ++x) {
    const uint8_t* q = p + int64_t(x) * Step;
    lum[x] = static_cast<uint8_t>(Luma709(q[2], q[1], q[0]));
  }
}

}  // namespace

void LMHistogramLuma24AVX2(const uint8_t* p, int32_t n, uint8_t* lum) { Luma8<3>(p, n, lum); }
void LMHistogramLuma32AVX2(const uint8_t* p, int32_t n, uint8_t* lum) { Luma8<4>(p, n, lum); }

#endif
