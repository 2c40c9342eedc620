// The screen cursor of the application: one value for the whole program, as
// long operations on the main thread set the hourglass and then the default.
#pragma once

enum TCursor : int { crDefault = 0, crHourGlass = -11, crArrow = -2, crSizeAll = -22 };

class TLMScreen {
 public:
  static TCursor Cursor();
  // crDefault lets every widget show its own cursor again.
  static void SetCursor(TCursor c);
};

// Shows the hourglass for its lifetime and sets the default cursor when it
// ends, however the scope is left (return or exception).
class TLMHourGlass {
 public:
  TLMHourGlass() { TLMScreen::SetCursor(crHourGlass); }
  ~TLMHourGlass() { TLMScreen::SetCursor(crDefault); }
  TLMHourGlass(const TLMHourGlass&) = delete;
  TLMHourGlass& operator=(const TLMHourGlass&) = delete;
};
