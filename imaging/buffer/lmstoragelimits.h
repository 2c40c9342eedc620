// Limits of the image buffer's storage, and why the last allocation failed.
#pragma once

#include <cstdint>
#include <string>

// Largest single block the image buffer asks the system for. 0 (the default)
// means no limit beyond what the system grants. Setting a limit makes
// pictures above it use row bands (or a temporary file), which tests use to
// reach those layouts with small pictures.
void LMSetMaxBlockSize(int64_t bytes);
int64_t LMMaxBlockSize();

// Why the last storage allocation of a picture on this thread failed, in
// words for the user ("not enough disk space in /tmp/ for a 100000 x 100000
// picture", "too large: 100000 x 100000 needs 28610 MB"); empty when it
// did not fail. Cleared by LMClearStorageError.
const std::string& LMLastStorageError();
void LMClearStorageError();
