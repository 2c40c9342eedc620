// Animated showing and hiding of a child window: the tool panel slides in
// from the right edge and rolls away towards the left, each in 250 ms.
//
// The animations run on the event loop; the call returns at once. Showing a
// widget that is shown (or hiding one that is hidden or rolling away) does
// nothing, so the calls may be repeated on every mouse move.
#pragma once

class QWidget;

enum TLMAnimation { lmaSlideInRightToLeft, lmaRollAwayRightToLeft };

// Starts the animation; the widget is shown at the start of a slide-in and
// hidden at the end of a roll-away.
void LMAnimateWindow(QWidget* w, TLMAnimation how);

// Whether the widget is shown once its running animation (if any) ends.
bool LMAnimationTargetVisible(const QWidget* w);
bool LMIsAnimating(const QWidget* w);

// Length of the animations in milliseconds (250). 0 shows and hides at once.
int LMAnimationDuration();
void LMSetAnimationDuration(int ms);
