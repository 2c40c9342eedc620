/*
 * Keeps at most one entry on Qt's override-cursor stack, so a single return to crDefault undoes
 * any run of changes.
 */
#include "platform/ui/lmcursor.h"

#include <QApplication>
#include <QCursor>

namespace {
TCursor gCursor = crDefault;

Qt::CursorShape ShapeOf(TCursor c) {
  switch (c) {
    case crHourGlass: return Qt::WaitCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}
}  // namespace

TCursor TLMScreen::Cursor() { return gCursor; }

void TLMScreen::SetCursor(TCursor c) {
  if (c == gCursor) return;
  bool had = gCursor != crDefault;
  gCursor = c;
  if (!qApp) return;
  if (c == crDefault) {
    if (had) QApplication::restoreOverrideCursor();
  } else if (had) {
    // Replaces the top entry, as a second push would leave the old shape behind after the one
    // restore.
    QApplication::changeOverrideCursor(QCursor(ShapeOf(c)));
  } else {
    QApplication::setOverrideCursor(QCursor(ShapeOf(c)));
  }
}
