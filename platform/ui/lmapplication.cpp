/*
 * Thin wrappers around Qt's application object that exchange titles and paths as UTF-8 strings.
 */
#include "platform/ui/lmapplication.h"

#include <QApplication>

#include "platform/ui/lmsyscolors.h"

void LMSetApplicationTitle(const std::string& title) {
  QApplication::setApplicationDisplayName(QString::fromStdString(title));
}

std::string LMApplicationTitle() { return QApplication::applicationDisplayName().toStdString(); }

void LMProcessMessages() { QCoreApplication::processEvents(); }

std::string LMExeDir() {
  std::string d = QCoreApplication::applicationDirPath().toStdString();
  // An empty path becomes "/", so callers can append a file name directly.
  if (d.empty() || d.back() != '/') d += '/';
  return d;
}

void LMInitApplication(const std::string& title) {
  LMSetApplicationTitle(title);
  LMInstallSystemColors();
}
