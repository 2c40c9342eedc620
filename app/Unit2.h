// TForm2, the information window: shows "Threading.rtf" from the
// executable's folder, or a line saying it is missing.
#pragma once

#include <QDialog>
#include <QTextEdit>
#include <string>

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // folder: where to look for the document, ending with a separator; empty
  // means the executable's folder.
  explicit TForm2(QWidget* owner, const std::string& folder = std::string());

  QTextEdit* RichEdit1;

  void FormCreate();

 private:
  std::string fFolder;
};
