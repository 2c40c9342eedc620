// The tint's table loops and 16-bit rows built for AVX2 (this file's compile flags).
#include "imaging/proc/tint_paths.h"

#if LM_VECTOR_X86
template struct TTintRows<lmvAVX2>;
template struct TTintRows16<lmvAVX2>;
#endif
