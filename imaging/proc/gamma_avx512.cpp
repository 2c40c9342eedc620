// Gamma's row loops built for the AVX512 level (this file's compile flags).
#include "imaging/proc/gamma_paths.h"

#if LM_VECTOR_X86
template struct TGammaRows<lmvAVX512>;
#endif
