// The filtered resampling's row kernels built for AVX2 (this file's compile
// flags).
#include "imaging/proc/resample_filtered_paths.h"

#if LM_VECTOR_X86
LM_RESAMPLE_ROWS(template, lmvAVX2);
#endif
