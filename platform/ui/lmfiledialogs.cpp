/*
 * Runs a QFileDialog set up from the object's kind, filter, folder and name, then writes the
 * chosen path back; an installed responder replaces all of this.
 */
#include "platform/ui/lmfiledialogs.h"

#include <QFileDialog>
#include <QFileInfo>

namespace {
TLMFileDialog::TResponder gResponder;

const char* const kPictureFilter =
    "Pictures (*.jpg *.jpeg *.jpe *.png *.bmp *.dib *.gif *.tif *.tiff *.webp *.jp2 *.j2k "
    "*.heic *.heif *.avif *.jxl);;All files (*)";
}  // namespace

void TLMFileDialog::SetResponder(TResponder r) { gResponder = std::move(r); }

bool TLMFileDialog::Execute(QWidget* parent) {
  if (gResponder) return gResponder(*this);
  QFileDialog dlg(parent);
  dlg.setNameFilters(
      QString::fromStdString(filter_.empty() ? std::string(kPictureFilter) : filter_).split(";;"));
  if (!vista_) dlg.setOption(QFileDialog::DontUseNativeDialog, true);
  QString start = QString::fromStdString(fileName_);
  if (kind_ == fdOpen) {
    dlg.setAcceptMode(QFileDialog::AcceptOpen);
    dlg.setFileMode(QFileDialog::ExistingFile);
  } else {
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
  }
  if (!directory_.empty()) dlg.setDirectory(QString::fromStdString(directory_));
  if (!start.isEmpty()) {
    QFileInfo fi(start);
    // An absolute name wins over directory_: "/a/b.png" starts in /a with b.png selected. A bare
    // "b.png" is preselected only for saving; when opening it is ignored.
    if (fi.isAbsolute()) dlg.setDirectory(fi.absolutePath());
    if (kind_ == fdSave || fi.isAbsolute()) dlg.selectFile(fi.fileName());
  }
  // Leaving here keeps the earlier fileName_, so a cancelled dialog changes nothing.
  if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return false;
  fileName_ = dlg.selectedFiles().front().toStdString();
  return true;
}
