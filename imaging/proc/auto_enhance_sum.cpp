// Floating-point exceptions are masked throughout the imaging layer, so no
// operation can trap; telling the compiler lets it vectorise the selects.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/proc/auto_enhance_sum.h"

#include <algorithm>
#include <cmath>

#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmtypes.h"

#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#define LM_HAVE_AVX512_STEPS 1
#define LM_AVX512 __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq")))
#endif

// GCC 12 warns about the AVX-512 intrinsics' own undefined operands.
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif

namespace {

// The parity walk of one row's addends, in units of u = 1/scale.
struct TWalk {
  int64_t whole = 0, extras = 0;
  uint8_t parity = 0, firstParity = 0, lastParity = 0;
  bool hasTie = false;
  // A tie with the parity p of the running count after its lower step:
  // the sum rounds to even, so it takes one step more exactly when p is odd
  // relative to the last tie (the first tie's share depends on the start,
  // and is settled when the blocks are chained).
  void Tie(uint8_t p) {
    if (hasTie)
      extras += p ^ lastParity;
    else
      firstParity = p;
    hasTie = true;
    lastParity = p;
  }
};

void CountScalar(const float* v, int32_t n, double scale, TWalk& w) {
  for (int32_t i = 0; i < n; ++i) {
    const double x = static_cast<double>(v[i]) * scale;  // exact
    const double q = std::floor(x);
    const double f = x - q;
    const int64_t step = TruncToInt64(q) + (f > 0.5);
    w.whole += step;
    w.parity ^= static_cast<uint8_t>(step & 1);
    if (f == 0.5) w.Tie(w.parity);
  }
}

#ifdef LM_HAVE_AVX512_STEPS
// The parity walk of 64 addends given as masks (bit i of bits: the parity of
// addend i's step; of ties: addend i is a tie); parity is the running parity
// before them, then after them.
inline void WalkMasks(uint64_t bits, uint64_t ties, uint64_t& parity, TWalk& w) {
  uint64_t p = bits;  // prefix xor: the running parity after each addend
  p ^= p << 1;
  p ^= p << 2;
  p ^= p << 4;
  p ^= p << 8;
  p ^= p << 16;
  p ^= p << 32;
  if (parity) p = ~p;
  while (ties) {
    w.Tie(static_cast<uint8_t>((p >> __builtin_ctzll(ties)) & 1));
    ties &= ties - 1;
  }
  parity = p >> 63;
}

// CountScalar 64 values at a time: the step parities and ties as bit masks,
// the running parity as their prefix xor.
LM_AVX512 void CountAvx512(const float* v, int32_t n, double scale, TWalk& w) {
  const __m512d vs = _mm512_set1_pd(scale), half = _mm512_set1_pd(0.5);
  const __m512i one = _mm512_set1_epi64(1);
  __m512i whole = _mm512_setzero_si512();
  uint64_t parity = w.parity;
  for (int32_t i = 0; i < n; i += 64) {
    uint64_t bits = 0, ties = 0;
    for (int j = 0; j < 8; ++j) {
      const int32_t at = i + 8 * j;
      const int32_t left = n - at;
      // Values past the row read as 0: no step, no tie.
      const __mmask8 in =
          left >= 8 ? 0xFF : (left <= 0 ? 0 : static_cast<__mmask8>((1u << left) - 1));
      const __m256 f32 = _mm256_maskz_loadu_ps(in, v + (left > 0 ? at : 0));
      const __m512d x = _mm512_mul_pd(_mm512_cvtps_pd(f32), vs);
      const __m512d q = _mm512_roundscale_pd(x, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC);
      const __m512d f = _mm512_sub_pd(x, q);
      const __mmask8 up = _mm512_cmp_pd_mask(f, half, _CMP_GT_OQ);
      const __mmask8 tie = _mm512_cmp_pd_mask(f, half, _CMP_EQ_OQ);
      const __m512i qi = _mm512_cvttpd_epi64(q);
      const __m512i step = _mm512_mask_add_epi64(qi, up, qi, one);
      whole = _mm512_add_epi64(whole, step);
      bits |= static_cast<uint64_t>(_mm512_test_epi64_mask(step, one)) << (8 * j);
      ties |= static_cast<uint64_t>(tie) << (8 * j);
    }
    WalkMasks(bits, ties, parity, w);
  }
  w.whole += _mm512_reduce_add_epi64(whole);
  w.parity = static_cast<uint8_t>(parity);
}

bool HaveAvx512() {
  static const bool have = __builtin_cpu_supports("avx512f") &&
                           __builtin_cpu_supports("avx512dq") &&
                           __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl");
  return have;
}

#define LM_VBMI_STEPS __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi")))

// 64 lookups at once in a 256-byte table.
LM_VBMI_STEPS inline __m512i Lookup(const uint8_t* table, __m512i idx) {
  const __m512i lo =
      _mm512_permutex2var_epi8(_mm512_load_si512(table), idx, _mm512_load_si512(table + 64));
  const __m512i hi =
      _mm512_permutex2var_epi8(_mm512_load_si512(table + 128), idx, _mm512_load_si512(table + 192));
  return _mm512_mask_blend_epi8(_mm512_movepi8_mask(idx), lo, hi);
}

// The count of n bytes from their tables: the steps added byte by byte of
// their binary form, the parities and ties as masks.
LM_VBMI_STEPS void CountBytesVbmi(const uint8_t* v, int32_t n, const TLMOrderedSum::TByteSteps& t,
                                  TWalk& w) {
  __m512i acc[8];
  for (int j = 0; j < 8; ++j) acc[j] = _mm512_setzero_si512();
  const __m512i zero = _mm512_setzero_si512();
  uint64_t parity = w.parity;
  for (int32_t i = 0; i < n; i += 64) {
    // Bytes past the row take no part.
    const int32_t left = n - i;
    const __mmask64 in = left >= 64 ? ~__mmask64{0} : (__mmask64{1} << left) - 1;
    const __m512i idx = _mm512_maskz_loadu_epi8(in, v + i);
    const __m512i code = _mm512_maskz_mov_epi8(in, Lookup(t.code, idx));
    const uint64_t bits = _mm512_test_epi8_mask(code, _mm512_set1_epi8(1));
    const uint64_t ties = _mm512_test_epi8_mask(code, _mm512_set1_epi8(2));
    for (int j = 0; j < t.bytes; ++j)
      acc[j] = _mm512_add_epi64(
          acc[j], _mm512_sad_epu8(_mm512_maskz_mov_epi8(in, Lookup(t.stepByte[j], idx)), zero));
    WalkMasks(bits, ties, parity, w);
  }
  uint64_t whole = 0;
  for (int j = 0; j < t.bytes; ++j)
    whole += static_cast<uint64_t>(_mm512_reduce_add_epi64(acc[j])) << (8 * j);
  w.whole += static_cast<int64_t>(whole);
  w.parity = static_cast<uint8_t>(parity);
}

bool HaveVbmi() {
  static const bool have = HaveAvx512() && __builtin_cpu_supports("avx512vbmi");
  return have;
}
#endif

double AddRows(double s, int64_t first, int64_t last, int32_t len,
               const std::function<const float*(int64_t, float*)>& row, float* scratch) {
  for (int64_t y = first; y < last; ++y) {
    const float* v = row(y, scratch);
    for (int32_t i = 0; i < len; ++i) s += v[i];
  }
  return s;
}

// Rough sum of a row (any order: it only tells the binade) and whether all
// its values are finite and >= 0.
double RoughRowSum(const float* v, int32_t n, bool& ok) {
  double acc[8] = {};
  float low[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  int32_t i = 0;
  for (; i + 8 <= n; i += 8)
    for (int j = 0; j < 8; ++j) {
      acc[j] += v[i + j];
      low[j] = v[i + j] < low[j] ? v[i + j] : low[j];
    }
  for (; i < n; ++i) {
    acc[0] += v[i];
    low[0] = v[i] < low[0] ? v[i] : low[0];
  }
  const double sum =
      ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
  float least = low[0];
  for (int j = 1; j < 8; ++j) least = low[j] < least ? low[j] : least;
  // A NaN or an infinity shows in the sum, a negative value in the least.
  if (!(least >= 0) || !(sum <= 1e300)) ok = false;
  return sum;
}

}  // namespace

void TLMOrderedSum::Reset(int64_t rows, int32_t rowLength) {
  rows_ = rows < 0 ? 0 : rows;
  len_ = rowLength < 0 ? 0 : rowLength;
  blocks_.assign(static_cast<size_t>((rows_ + kBlockRows - 1) / kBlockRows), TBlock{});
}

void TLMOrderedSum::SetRough(int64_t block, double rough, bool nonNegative) {
  TBlock& b = blocks_[block];
  b.rough = rough;
  b.nonNegative = nonNegative;
  b.hasRough = true;
}

void TLMOrderedSum::Plan() {
  double before = 0;
  for (TBlock& b : blocks_) {
    // A block whose rough start and end lie in one binade with room to
    // spare; the chaining checks the true sums again.
    const double lo = before * (1 - 1e-6), hi = (before + b.rough) * (1 + 1e-6);
    before += b.rough;
    b.exponent = kNone;
    if (!b.hasRough || !b.nonNegative || !(lo >= 1) || !(hi < 1e300)) continue;
    int klo = 0, khi = 0;
    std::frexp(lo, &klo);
    std::frexp(hi, &khi);
    if (klo == khi) b.exponent = klo - 1;
  }
}

void TLMOrderedSum::CountRow(int64_t block, const float* v) {
  TBlock& b = blocks_[block];
  if (b.exponent == kNone) return;
  TWalk w;
  w.parity = b.parity;
  w.hasTie = b.hasTie;
  w.firstParity = b.firstParity;
  w.lastParity = b.lastParity;
  const double scale = std::ldexp(1.0, 52 - b.exponent);  // 1/u
#ifdef LM_HAVE_AVX512_STEPS
  if (HaveAvx512())
    CountAvx512(v, len_, scale, w);
  else
#endif
    CountScalar(v, len_, scale, w);
  b.whole += w.whole;
  b.extras += w.extras;
  b.parity = w.parity;
  b.hasTie = w.hasTie;
  b.firstParity = w.firstParity;
  b.lastParity = w.lastParity;
}

void TLMOrderedSum::CountByteRow(int64_t block, const uint8_t* v, const float* table,
                                 TByteSteps& t) {
  TBlock& b = blocks_[block];
  if (b.exponent == kNone) return;
  if (t.exponent != b.exponent) {
    // What each byte's value adds in this binade, as CountScalar finds it.
    const double scale = std::ldexp(1.0, 52 - b.exponent);  // 1/u
    int64_t most = 0, least = 0;
    for (int i = 0; i < 256; ++i) {
      const double x = static_cast<double>(table[i]) * scale;  // exact
      const double q = std::floor(x);
      const double f = x - q;
      t.step[i] = TruncToInt64(q) + (f > 0.5);
      t.code[i] = static_cast<uint8_t>((t.step[i] & 1) | ((f == 0.5) << 1));
      most = std::max(most, t.step[i]);
      least = std::min(least, t.step[i]);
    }
    // Negative steps cannot be added byte by byte: -1 bytes send those to
    // the one-by-one loop below.
    t.bytes = least < 0 ? -1 : 0;
    while (t.bytes >= 0 && t.bytes < 8 && (most >> (8 * t.bytes)) != 0) ++t.bytes;
    for (int j = 0; j < 8; ++j)
      for (int i = 0; i < 256; ++i) t.stepByte[j][i] = static_cast<uint8_t>(t.step[i] >> (8 * j));
    t.exponent = b.exponent;
  }
  TWalk w;
  w.parity = b.parity;
  w.hasTie = b.hasTie;
  w.firstParity = b.firstParity;
  w.lastParity = b.lastParity;
#ifdef LM_HAVE_AVX512_STEPS
  if (t.bytes >= 0 && HaveVbmi()) {
    CountBytesVbmi(v, len_, t, w);
  } else
#endif
  {
    for (int32_t i = 0; i < len_; ++i) {
      const uint8_t c = t.code[v[i]];
      w.whole += t.step[v[i]];
      w.parity ^= c & 1;
      if (c & 2) w.Tie(w.parity);
    }
  }
  b.whole += w.whole;
  b.extras += w.extras;
  b.parity = w.parity;
  b.hasTie = w.hasTie;
  b.firstParity = w.firstParity;
  b.lastParity = w.lastParity;
}

double TLMOrderedSum::Finish(const std::function<const float*(int64_t, float*)>& row) const {
  // Chain the blocks from the true running sum; a block whose start is not
  // in its expected binade, or that would leave it, is added one by one.
  std::vector<float> scratch(static_cast<size_t>(len_));
  double s = 0;
  for (int64_t i = 0; i < Blocks(); ++i) {
    const TBlock& b = blocks_[i];
    const int64_t first = i * kBlockRows, last = std::min(rows_, first + kBlockRows);
    if (b.exponent != kNone && s >= 1) {
      int k = 0;
      std::frexp(s, &k);
      if (k - 1 == b.exponent) {
        const int64_t units = TruncToInt64(std::ldexp(s, 52 - b.exponent));  // exact
        // The first tie rounds up when the count before it is odd.
        const int64_t firstUp = b.hasTie ? ((units & 1) ^ b.firstParity) : 0;
        const int64_t end = units + b.whole + b.extras + firstUp;
        if (end < (int64_t{1} << 53)) {
          s = std::ldexp(static_cast<double>(end), b.exponent - 52);
          continue;
        }
      }
    }
    s = AddRows(s, first, last, len_, row, scratch.data());
  }
  return s;
}

double LMOrderedSum(int64_t rows, int32_t len,
                    const std::function<const float*(int64_t, float*)>& row) {
  if (rows <= 0 || len <= 0) return 0;
  TLMOrderedSum sum;
  sum.Reset(rows, len);
  const int64_t blocks = sum.Blocks();
  LMParallelRows(blocks, 1, [&](int64_t first, int64_t last) {
    std::vector<float> scratch(static_cast<size_t>(len));
    for (int64_t b = first; b < last; ++b) {
      double s = 0;
      bool ok = true;
      const int64_t end = std::min(rows, (b + 1) * TLMOrderedSum::kBlockRows);
      for (int64_t y = b * TLMOrderedSum::kBlockRows; y < end; ++y)
        s += RoughRowSum(row(y, scratch.data()), len, ok);
      sum.SetRough(b, s, ok);
    }
  });
  sum.Plan();
  LMParallelRows(blocks, 1, [&](int64_t first, int64_t last) {
    std::vector<float> scratch(static_cast<size_t>(len));
    for (int64_t b = first; b < last; ++b) {
      if (!sum.Counted(b)) continue;
      const int64_t end = std::min(rows, (b + 1) * TLMOrderedSum::kBlockRows);
      for (int64_t y = b * TLMOrderedSum::kBlockRows; y < end; ++y)
        sum.CountRow(b, row(y, scratch.data()));
    }
  });
  return sum.Finish(row);
}
