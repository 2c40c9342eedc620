/*
 * Builds a read-only rich-text window and fills it once, during construction, from Threading.rtf.
 * The constructor lays out the text control and then calls FormCreate, which takes the folder the
 * caller gave or, when that is empty, asks DocumentFolder to choose one. A document that is
 * missing or cannot be opened becomes a line of text in the same control, so construction carries
 * on either way.
 */
#include "app/Unit2.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/RtfReader.h"
#include "platform/ui/lmanchors.h"
#include "platform/ui/lmapplication.h"
#include "platform/ui/lmsyscolors.h"

TForm2::TForm2(QWidget* owner, const std::string& folder) : QDialog(owner), fFolder(folder) {
  setObjectName("Form2");
  setWindowTitle("Information");
  QFont f("Segoe UI");
  f.setPixelSize(12);
  setFont(f);
  resize(738, 449);
  RichEdit1 = new QTextEdit(this);
  RichEdit1->setObjectName("RichEdit1");
  RichEdit1->setGeometry(8, 8, 721, 435);
  RichEdit1->setReadOnly(true);
  RichEdit1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  LMSetAnchors(RichEdit1, {akLeft, akTop, akRight, akBottom}, QSize(738, 449));
  // RichEdit1 has to exist by now, because FormCreate writes into it without a check.
  FormCreate();
  if (owner) {
    // Centred on the owner window.
    QRect o = owner->frameGeometry();
    move(o.center() - QPoint(width() / 2, height() / 2));
  }
}

// QUILLON_DATA_FROM_BIN: the data folder relative to the executable's
// folder, from the install layout (app/CMakeLists.txt).
std::string TForm2::DocumentFolder(const std::string& exeDir) {
  // cleanPath drops a trailing separator, so one is put back for the file name to be appended
  // directly.
  const std::string data =
      QDir::cleanPath(QString::fromStdString(exeDir + QUILLON_DATA_FROM_BIN)).toStdString() + "/";
  for (const std::string& d : {data, exeDir})
    if (QFileInfo::exists(QString::fromStdString(d + "Threading.rtf"))) return d;
  return data;
}

void TForm2::FormCreate() {
  std::string folder = fFolder.empty() ? DocumentFolder(LMExeDir()) : fFolder;
  std::string file = folder + "Threading.rtf";
  QString qfile = QString::fromStdString(file);
  QFile in(qfile);
  if (QFileInfo::exists(qfile) && in.open(QIODevice::ReadOnly)) {
    LMReadRtf(in.readAll(), RichEdit1->document());
    RichEdit1->moveCursor(QTextCursor::Start);  // show the document from its top
  } else {
    RichEdit1->append(QString::fromStdString("Can not find " + file + "."));
  }
}
