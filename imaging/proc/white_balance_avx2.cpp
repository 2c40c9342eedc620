// White balance's candidate loop built for AVX2 (this file's compile flags).
#include "imaging/proc/white_balance_paths.h"

#if LM_VECTOR_X86
template struct TWhiteBalanceRows<lmvAVX2>;
#endif
