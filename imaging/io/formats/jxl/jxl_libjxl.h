// What the JPEG XL reader and writer share over libjxl: the thread pool a
// decoder or encoder runs on, sRGB, and the Exif box's layout.
#pragma once

#include <jxl/color_encoding.h>
#include <jxl/thread_parallel_runner_cxx.h>

#include <cstdint>
#include <vector>

// A pool of LMThreadCount() threads for a large task, or nullptr where one
// thread serves (a small picture, one thread wanted): starting threads
// costs more than they save on a small one.
JxlThreadParallelRunnerPtr LMJxlRunner(bool large);

// The TIFF structure of an Exif box (a 4-byte big-endian offset to the
// TIFF header, then the block); false when the offset leaves no block.
bool LMJxlExifFromBox(const std::vector<uint8_t>& box, std::vector<uint8_t>& tiff);
// An Exif box holding a TIFF structure (a leading "Exif\0\0" is dropped).
std::vector<uint8_t> LMJxlExifBox(const std::vector<uint8_t>& tiff);

// sRGB (or its grey) as libjxl describes colour.
JxlColorEncoding LMJxlSRGB(bool grey);
