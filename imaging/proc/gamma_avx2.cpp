// Gamma's row loops built for the AVX2 level (this file's compile flags).
#include "imaging/proc/gamma_paths.h"

#if LM_VECTOR_X86
template struct TGammaRows<lmvAVX2>;
#endif
