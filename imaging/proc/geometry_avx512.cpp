// Straightening's inner loops built for the AVX512 level (this file's compile
// flags).
#include "imaging/proc/geometry_paths.h"

#if LM_VECTOR_X86
LM_SHEAR_ROWS_INSTANCES(, lmvAVX512)
#endif
