// System services the imaging layer relies on, without any toolkit: the
// machine's physical memory, the system's temporary folder and zero-filled
// memory blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Total physical memory in bytes, or 0 when it cannot be determined.
int64_t LMPhysicalMemorySize();

// The system's temporary folder with a trailing '/': $TMPDIR when it names a
// folder, else /tmp/.
std::string LMSystemTempFolder();

// A block of size bytes, all zero, or nullptr when it cannot be had (also for
// size <= 0 or a size the address space cannot hold). Large blocks come
// straight from the kernel, so they do not fragment the heap.
void* LMAllocZeroed(int64_t size);
// The same without clearing, for a caller that writes before it reads: a
// block freed shortly before (blocks of a few megabytes are kept a while
// for the next request of the same length) keeps its old bytes instead of
// being cleared or faulted in anew. Freed with LMFreeZeroed.
void* LMAllocBlock(int64_t size);
// Frees a block of LMAllocZeroed or LMAllocBlock; size must be the size it
// was asked with.
void LMFreeZeroed(void* block, int64_t size);
// Starts faulting a block of LMAllocZeroed or LMAllocBlock in on a helper
// thread, for a caller about to write all of it (a decoder filling a
// picture): its writes then find most pages ready instead of each stopping
// for the kernel, in large pages where the system has them. The contents
// are not touched; LMFreeZeroed stops the helper and waits for it.
// Does nothing for blocks from the heap or where the system lacks the means.
void LMPrefaultZeroed(void* block, int64_t size);

// For programs, once at start: every heap block from 1 MiB on comes straight
// from the kernel and goes back to it when freed. Without this the C library
// raises its threshold after the first such block is freed and keeps later
// ones in its heap, so an operation's working buffers would stay resident
// after it, next to a picture of tens of megabytes.
void LMMapLargeBlocks();

// Whether a file system object of that name exists and is not a folder.
bool LMFileExists(const std::string& name);

// The process's file-creation mask, read without changing it.
unsigned LMProcessUmask();

// The device that holds path, as the mount table names it, with its mount
// point ("/dev/sda2 (mounted at /home)"); path itself when that cannot be
// found.
std::string LMDeviceOf(const std::string& path);
