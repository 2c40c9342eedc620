// The x86 instruction-set features of each vector level above the baseline,
// named as the compiler's -m options and target attributes name them. This
// is the only list: the libraries' CMakeLists build every file named
// *_avx2.cpp or *_avx512.cpp with its level's features read from here, and
// LMVectorLevel checks the processor for the same names.
#pragma once

// One line each: CMake reads them.
// clang-format off
#define LM_TARGET_AVX2_FEATURES "avx2"
#define LM_TARGET_AVX512_FEATURES "avx2,avx512f,avx512bw,avx512cd,avx512dq,avx512vl,avx512vbmi,avx512vnni"
// clang-format on
