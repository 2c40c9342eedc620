// The point where a display control plugs into the objects that work on its
// picture (the processor and the file reader/writer), without the imaging
// layer knowing the control's toolkit.
#pragma once

#include <cstdint>

class TLMBitmap;
class TLMMask;

// Kind of task a processor or file object is running (progress display).
enum TLMTask : uint8_t {
  lmtUnknown,
  lmtLoading,
  lmtSaving,
  lmtOtherIO,
  lmtAcquisition,
  lmtPrinting,
  lmtFilling,
  lmtProcessing,
  lmtAnalysis,
  lmtResampling,
  lmtRotating,
  lmtLayers,
  lmtSearching
};

class ILMDisplayBinding {
 public:
  virtual ~ILMDisplayBinding() = default;
  // The control's picture; the bound object works on it.
  virtual TLMBitmap* BoundBitmap() = 0;
  // The picture changed: redraw (and re-fit when the control does that).
  virtual void BoundUpdate() = 0;
  // The user's selection on the control, or nullptr when nothing is selected.
  virtual const TLMMask* BoundSelection() const { return nullptr; }
  // Blocks until the control's picture may be worked on (a control that
  // loads in the background); most controls are always ready.
  virtual void BoundWaitReady() {}
  // The task the bound object runs, for the control's progress display.
  virtual void BoundSetProgressTask(TLMTask /*task*/) {}
};
