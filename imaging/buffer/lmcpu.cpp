/*
 * Finds the processor's vector level and caps it with a process-wide limit. Detection tries the
 * widest feature list first and runs once, its result kept in a function static. The limit is an
 * atomic that starts from the environment and can be replaced at run time, so LMVectorLevel takes
 * the smaller of the two anew on each call.
 */
#include "imaging/buffer/lmcpu.h"

#include <atomic>
#include <cstdlib>
#include <string_view>

#include "imaging/buffer/lmtarget.h"

namespace {

#if LM_VECTOR_X86
// One feature as lmtarget.h names it; an unknown name counts as missing, so
// a level never runs on a feature nobody checked.
bool Supports(std::string_view f) {
// __builtin_cpu_supports accepts only a string literal, so each name needs its own expanded
// comparison.
#define LM_FEATURE(name) \
  if (f == #name) return __builtin_cpu_supports(#name);
  LM_FEATURE(avx2)
  LM_FEATURE(avx512f)
  LM_FEATURE(avx512bw)
  LM_FEATURE(avx512cd)
  LM_FEATURE(avx512dq)
  LM_FEATURE(avx512vl)
  LM_FEATURE(avx512vbmi)
  LM_FEATURE(avx512vnni)
#undef LM_FEATURE
  return false;
}

// Every feature of a comma-separated list.
bool SupportsAll(std::string_view list) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    // Names are matched exactly, without trimming spaces; for the last one comma is npos and
    // substr takes the rest.
    if (!Supports(list.substr(0, comma))) return false;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return true;
}
#endif

TLMVectorLevel Detect() {
#if LM_VECTOR_X86
  // Must precede the feature tests, as Detect may run during static initialisation.
  __builtin_cpu_init();
  if (SupportsAll(LM_TARGET_AVX512_FEATURES)) return lmvAVX512;
  if (SupportsAll(LM_TARGET_AVX2_FEATURES)) return lmvAVX2;
#endif
  return lmvBaseline;
}

// The limit the environment sets, else none.
int StartLimit() {
  const char* v = std::getenv("QUILLON_VECTOR_LEVEL");
  if (!v) return lmvAVX512;
  const std::string_view name(v);
  if (name == "portable") return lmvPortable;
  if (name == "baseline") return lmvBaseline;
  if (name == "avx2") return lmvAVX2;
  // "avx512" and unrecognised names both end here, uncapped.
  return lmvAVX512;
}

std::atomic<int>& Limit() {
  static std::atomic<int> limit{StartLimit()};
  return limit;
}

}  // namespace

const char* LMVectorLevelName(TLMVectorLevel level) {
  switch (level) {
    case lmvPortable: return "portable";
    case lmvBaseline: return "baseline";
    case lmvAVX2: return "AVX2";
    case lmvAVX512: return "AVX-512";
  }
  return "?";
}

TLMVectorLevel LMProcessorVectorLevel() {
  static const TLMVectorLevel cpu = Detect();
  return cpu;
}

TLMVectorLevel LMVectorLevel() {
  const TLMVectorLevel cpu = LMProcessorVectorLevel();
  // Relaxed is enough: no other data is published through the limit.
  const int limit = Limit().load(std::memory_order_relaxed);
  return static_cast<TLMVectorLevel>(cpu < limit ? cpu : limit);
}

TLMVectorLevel LMVectorLimit() { return static_cast<TLMVectorLevel>(Limit().load()); }

void LMSetVectorLimit(TLMVectorLevel limit) { Limit().store(limit); }
