// TForm2, the information window: shows "Threading.rtf" from the program's
// data folder (share/quillon beside the executable's folder), or a line
// saying it is missing.
#pragma once

#include <QDialog>
#include <QTextEdit>
#include <string>

class TForm2 : public QDialog {
  Q_OBJECT
 public:
  // folder: where to look for the document, ending with a separator; empty
  // means DocumentFolder(the executable's folder).
  explicit TForm2(QWidget* owner, const std::string& folder = std::string());

  // Where the document is for a program in exeDir (ending with a separator):
  // share/quillon next to it, the same relative place in the installed tree
  // (bin/../share/quillon) and in the build tree (app/../share/quillon);
  // else exeDir itself, where older installs put it. When neither holds
  // it, the first.
  static std::string DocumentFolder(const std::string& exeDir);

  QTextEdit* RichEdit1;

  void FormCreate();

 private:
  std::string fFolder;
};
