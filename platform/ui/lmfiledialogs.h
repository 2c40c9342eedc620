// File-open and file-save dialogs of the imaging layer: they return a full
// file name and can start with a given one.
#pragma once

#include <functional>
#include <string>

class QWidget;

class TLMFileDialog {
 public:
  enum TKind { fdOpen, fdSave };
  explicit TLMFileDialog(TKind kind) : kind_(kind) {}
  virtual ~TLMFileDialog() = default;

  TKind Kind() const { return kind_; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& name) { fileName_ = name; }
  // Where the dialog starts when the file name has no folder of its own.
  const std::string& Directory() const { return directory_; }
  void SetDirectory(const std::string& dir) { directory_ = dir; }
  // File types offered, as ";;"-separated "Name (*.a *.b)" entries; the
  // first is chosen at start. Empty: every picture type of the build.
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter) { filter_ = filter; }
  // The modern (native-looking) dialog; kept for the form's settings.
  bool ExVistaStyle() const { return vista_; }
  void SetExVistaStyle(bool v) { vista_ = v; }

  // Shows the dialog modally; true when a file was chosen (FileName then
  // holds its full name).
  bool Execute(QWidget* parent = nullptr);

  // Tests answer the dialogs: with a responder installed no dialog shows,
  // the responder may set the file name and returns whether it "chose" one.
  using TResponder = std::function<bool(TLMFileDialog&)>;
  static void SetResponder(TResponder r);

 private:
  TKind kind_;
  std::string fileName_;
  std::string directory_;
  std::string filter_;
  bool vista_ = true;
};

class TOpenLumoraDialog : public TLMFileDialog {
 public:
  TOpenLumoraDialog() : TLMFileDialog(fdOpen) {}
};

class TSaveLumoraDialog : public TLMFileDialog {
 public:
  TSaveLumoraDialog() : TLMFileDialog(fdSave) {}
};
