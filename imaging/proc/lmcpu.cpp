/*
 * Gives the lower of the processor's vector level, detected once on first use, and a process-wide
 * limit that can change between calls.
 */
#include "imaging/proc/lmcpu.h"

#include <atomic>

namespace {

TLMVectorLevel Detect() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  // All five features are needed: a processor with AVX-512F but without VBMI falls through to the
  // AVX2 test.
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
      __builtin_cpu_supports("avx512vnni"))
    return lmvAVX512;
  if (__builtin_cpu_supports("avx2")) return lmvAVX2;
#endif
  return lmvBaseline;
}

std::atomic<int> gLimit{lmvAVX512};

}  // namespace

TLMVectorLevel LMVectorLevel() {
  static const TLMVectorLevel cpu = Detect();
  const int limit = gLimit.load(std::memory_order_relaxed);
  return static_cast<TLMVectorLevel>(cpu < limit ? cpu : limit);
}

void LMSetVectorLimit(TLMVectorLevel limit) { gLimit.store(limit); }
