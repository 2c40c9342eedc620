// The histogram's luminance loops built for the AVX512 level (this file's
// compile flags).
#include "imaging/proc/histogram_paths.h"

#if LM_VECTOR_X86
LM_HISTOGRAM_ROWS_INSTANCES(, lmvAVX512)
#endif
