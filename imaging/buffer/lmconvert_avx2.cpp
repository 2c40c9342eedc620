// The pixel-format conversion's row kernels built for AVX2 (this file's
// compile flags).
#include "imaging/buffer/lmconvert_paths.h"

#if LM_VECTOR_X86
template struct TConvertRows<lmvAVX2>;
#endif
