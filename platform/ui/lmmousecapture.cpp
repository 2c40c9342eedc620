/*
 * Passes capture requests to Qt's single mouse grabber; taking the capture first releases another
 * widget that holds it, and null is ignored.
 */
#include "platform/ui/lmmousecapture.h"

#include <QCursor>
#include <QWidget>

void LMSetCapture(QWidget* w) {
  if (!w) return;
  if (QWidget* old = QWidget::mouseGrabber(); old && old != w) old->releaseMouse();
  w->grabMouse();
}

void LMReleaseCapture() {
  if (QWidget* w = QWidget::mouseGrabber()) w->releaseMouse();
}

QWidget* LMCaptureWidget() { return QWidget::mouseGrabber(); }

QPoint LMCursorPos() { return QCursor::pos(); }
