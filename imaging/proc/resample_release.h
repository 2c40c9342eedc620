// Freeing replaced pictures off the caller's thread: giving back the storage
// of a large picture to the system (tens of milliseconds of unmapping for a
// few hundred megabytes) would otherwise be part of every call that replaces
// one, such as the preview's resampling after each Open.
#pragma once

#include <memory>

#include "imaging/buffer/lmbitmap.h"

// Frees b on a thread of its own. At most one picture is being freed at a
// time: while one is, the next is freed here, at once, so the memory held
// never exceeds one picture more than the caller's. The thread ends when its
// picture is freed; the process's exit waits for it.
void LMReleaseInBackground(std::unique_ptr<TLMBitmap> b);

// Returns once every picture handed to LMReleaseInBackground is freed.
void LMWaitForBackgroundReleases();
