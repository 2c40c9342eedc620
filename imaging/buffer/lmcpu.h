// The vector levels every kernel path is chosen by. A kernel has a portable
// path in plain C++ and may have paths for higher levels, each in a sibling
// file built for that level (kernel_avx2.cpp, kernel_avx512.cpp); every path
// gives the same bytes. Tests lower the limit to run the plainer paths on a
// machine that has the wider ones.
#pragma once

// QUILLON_PORTABLE_ONLY (the CMake option of that name) builds the portable
// paths alone, as on a processor without vector paths.
#if defined(__x86_64__) && !defined(QUILLON_PORTABLE_ONLY)
#define LM_VECTOR_X86 1
// A path that exists only on x86 (its level file is empty elsewhere).
#define LM_X86_PATH(f) f
#else
#define LM_VECTOR_X86 0
#define LM_X86_PATH(f) nullptr
#endif

enum TLMVectorLevel : int {
  lmvPortable = 0,  // plain C++ only (the compiler may still widen it for the baseline)
  lmvBaseline = 1,  // intrinsics every processor of the architecture has: SSE2 on x86-64
  lmvAVX2 = 2,      // x86: the features LM_TARGET_AVX2_FEATURES lists
  lmvAVX512 = 3     // x86: the features LM_TARGET_AVX512_FEATURES lists
};
constexpr TLMVectorLevel kLMVectorLevels[] = {lmvPortable, lmvBaseline, lmvAVX2, lmvAVX512};
const char* LMVectorLevelName(TLMVectorLevel level);

// The processor's level, capped by the limit. The limit starts as the level
// the environment variable QUILLON_VECTOR_LEVEL names ("portable",
// "baseline", "avx2", "avx512"; the buffer and proc test programs also run
// under "portable"), else as no cap.
TLMVectorLevel LMVectorLevel();
// The processor's level without the cap.
TLMVectorLevel LMProcessorVectorLevel();
TLMVectorLevel LMVectorLimit();
void LMSetVectorLimit(TLMVectorLevel limit);

// The paths of one kernel by level. Pick answers the path of the highest
// level at or below LMVectorLevel() that is set; `portable` always is.
template <class F>
struct TLMVectorPaths {
  F portable;
  F baseline = nullptr;
  F avx2 = nullptr;
  F avx512 = nullptr;

  F Pick() const {
    const F byLevel[] = {portable, baseline, avx2, avx512};
    for (int l = LMVectorLevel(); l > lmvPortable; --l)
      if (byLevel[l]) return byLevel[l];
    return portable;
  }
};
