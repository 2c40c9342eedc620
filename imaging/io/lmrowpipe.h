// Rows handed on as a codec produces or takes them, instead of a whole
// picture in memory: a reader that streams puts each decoded row into a
// TLMRowSink, a writer that streams takes each row from a TLMRowSource.
// quillon-batch builds its banded path (decode, operations and encode at
// once, a few bands of rows in memory) on these; only formats for which
// LMStreamsRows is true look at them.
#pragma once

#include <cstdint>

#include "imaging/buffer/lmtypes.h"
#include "imaging/io/ioparams.h"

class TLMRowSink {
 public:
  virtual ~TLMRowSink() = default;
  // Once the picture's size and format are known, before the first row;
  // false makes the read fail.
  virtual bool Begin(int32_t width, int32_t height, TLMPixelFormat format) = 0;
  // Memory for row y (rows come in order from 0), filled by the reader; it
  // may wait until room is free.
  virtual uint8_t* Row(int32_t y) = 0;
  // Rows below `end` are complete.
  virtual void Done(int32_t end) = 0;
  // Called instead of Begin when this file's rows cannot come in order
  // (interlaced, transparent, tiled, ...): the read then fails and the
  // picture must be read whole.
  virtual void NotServed() {}
};

class TLMRowSource {
 public:
  virtual ~TLMRowSource() = default;
  virtual int32_t Width() const = 0;
  virtual int32_t Height() const = 0;
  virtual TLMPixelFormat PixelFormat() const = 0;
  // Row y (asked in order from 0), waiting until it is ready; the rows
  // before it are no longer needed. nullptr: the rows will not come.
  virtual const uint8_t* Row(int32_t y) = 0;
  // Called by a writer that writes this picture otherwise than from its rows
  // in order (found before the first row or after the last: a PNG whose
  // pixels all turn out grey is written grey): the write then fails and the
  // picture must be written whole.
  virtual void NotServed() {}
};

// The format reads into a TLMRowSink and writes from a TLMRowSource (given
// through TIOParams::RowSink / RowSource).
bool LMStreamsRows(TIOFileType format);
