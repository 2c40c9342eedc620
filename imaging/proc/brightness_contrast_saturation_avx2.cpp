// The brightness, contrast and saturation row loops built for AVX2 (this
// file's compile flags).
#include "imaging/proc/brightness_contrast_saturation_paths.h"

#if LM_VECTOR_X86
template struct TBCSRows<lmvAVX2>;
#endif
