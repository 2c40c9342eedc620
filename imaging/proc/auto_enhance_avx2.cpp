// AutoEnhance3's kernels built for AVX2 (this file's compile flags).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-trapping-math")
#endif
#include "imaging/buffer/lmcpu.h"

#if LM_VECTOR_X86
#include "imaging/proc/auto_enhance_filters.h"
#include "imaging/proc/auto_enhance_kernels.h"

const lmae::TKernels& lmae::KernelsAVX2() { return kLevelKernels; }
#endif
