// Largest single block the image buffer asks the system for. 0 (the default)
// means no limit beyond what the system grants. Setting a limit makes
// pictures above it use row bands (or a temporary file), which tests use to
// reach those layouts with small pictures.
#pragma once

#include <cstdint>

void LMSetMaxBlockSize(int64_t bytes);
int64_t LMMaxBlockSize();
