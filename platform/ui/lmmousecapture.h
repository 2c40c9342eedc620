// Mouse capture: while a widget holds it, every mouse event goes to that
// widget, also when the cursor is outside it.
#pragma once

#include <QPoint>

class QWidget;

void LMSetCapture(QWidget* w);
// Releases whatever widget holds the capture; nothing when none does.
void LMReleaseCapture();
QWidget* LMCaptureWidget();
// The cursor's position in screen pixels.
QPoint LMCursorPos();
