// Program entry: the application object, its title, the main window and the
// message loop.
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QScreen>
#include <QUrl>

#include "app/Unit1.h"
#include "platform/lmsystem.h"
#include "platform/lmtempfile.h"
#include "platform/ui/lmapplication.h"

namespace {
// A small drawn icon: a green frame with a gold sun over hills.
QIcon MakeIcon() {
  QPixmap pm(64, 64);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(QColor(0xC0, 0xDC, 0xC0));
  p.setPen(QPen(QColor(0, 0x80, 0), 4));
  p.drawRoundedRect(4, 4, 56, 56, 8, 8);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(255, 215, 0));
  p.drawEllipse(36, 12, 16, 16);
  p.setBrush(QColor(0, 0x80, 0));
  p.drawPolygon(QPolygon({QPoint(6, 58), QPoint(26, 30), QPoint(46, 58)}));
  return QIcon(pm);
}
}  // namespace

int main(int argc, char** argv) {
  LMMapLargeBlocks();
  LMSweepStaleTempFiles();  // undo snapshots of a window that was killed
  QApplication app(argc, argv);
  LMInitApplication("Quillon Image Processing in a Thread");
  // The installed theme icon where there is one, as the desktop entry shows.
  QApplication::setWindowIcon(QIcon::fromTheme("io.github.quillon.Quillon", MakeIcon()));
  QApplication::setDesktopFileName("io.github.quillon.Quillon");
  TForm1* form = new TForm1;
  Form1 = form;
  form->setAttribute(Qt::WA_DeleteOnClose);
  // Where the window was last time, else in the middle of the screen, and
  // always within the screen's available area.
  const bool placed = form->RestoreSettings();
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    QRect a = s->availableGeometry();
    if (!placed || !a.contains(form->frameGeometry())) form->PlaceOnScreen(a);
  }
  form->show();
  // A picture named on the command line (a file manager's "Open with") is
  // opened as Open does; without one the window starts empty.
  QStringList args = QCoreApplication::arguments();
  if (args.size() > 1) {
    std::string name = args.at(1).toStdString();
    if (name.rfind("file://", 0) == 0) name = QUrl(args.at(1)).toLocalFile().toStdString();
    form->OpenFromCommandLine(name);
  }
  return app.exec();
}
