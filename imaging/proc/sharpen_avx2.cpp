// Sharpen's row loops built for AVX2 (this file's compile flags).
#include "imaging/proc/sharpen_paths.h"

#if LM_VECTOR_X86
template struct TSharpenRows<lmvAVX2>;
#endif
