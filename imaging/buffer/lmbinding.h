// The point where a display control plugs into the objects that work on its
// picture (the processor and the file reader/writer), without the imaging
// layer knowing the control's toolkit.
#pragma once

class TLMBitmap;
class TLMMask;

class ILMDisplayBinding {
 public:
  virtual ~ILMDisplayBinding() = default;
  // The control's picture; the bound object works on it.
  virtual TLMBitmap* BoundBitmap() = 0;
  // The picture changed: redraw (and re-fit when the control does that).
  virtual void BoundUpdate() = 0;
  // The user's selection on the control, or nullptr when nothing is selected.
  virtual const TLMMask* BoundSelection() const { return nullptr; }
};
