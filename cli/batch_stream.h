// quillon-batch's banded path: a JPEG, a PNG, a TIFF, a PCX or a pixmap
// (PPM) read, worked and written a band of rows at a time, the decoder, the operations and the
// encoder running at once on their own threads, with a few bands in memory instead of the whole
// picture. It serves work whose every step is row-local (the operation table's RowLocal) or reads a
// few rows around each row (its HaloRows: sharpen, blur), and gives the bytes the whole-picture
// path gives; everything else goes the whole-picture way.
#pragma once

#include <string>

struct TBatchOptions;

// True when input -> output can go the banded way with these options: each
// a JPEG, a PNG, a TIFF, a PCX (or DCX) or a colour pixmap (the input by its
// content, upright, read as 24-bit and, a PNG, not interlaced nor with
// alpha, a TIFF of RGB samples side by side; the output not a .pgm or .pbm,
// a PNG only of a colour layout; 48-bit rows from a PNG or TIFF to a PNG or
// TIFF), no options that
// need the whole picture, every step row-local or with a halo, the halos
// together at most 128 rows.
bool LMBatchCanStream(const TBatchOptions& o, const std::string& input, const std::string& output);

// Reads, works and writes one input; false with `error` worded as the
// whole-picture path words it ("<file>: cannot read: ..."). The output is
// replaced only when everything succeeded. False with `error` empty: a
// codec found that this picture must go the whole-picture way after all
// (nothing was written).
bool LMBatchStream(const TBatchOptions& o, const std::string& input, const std::string& output,
                   std::string& error);
