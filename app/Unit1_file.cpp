// The command bar's file and history commands: Open, Save, Save As, Undo,
// Redo and Restore, and the document they work on: which file Save writes,
// whether there are unsaved changes, and asking before they are lost.
#include <QAction>
#include <QDir>
#include <QFileInfo>

#include "app/Unit1.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lumoraproc.h"
#include "imaging/proc/resample.h"
#include "imaging/proc/upright.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmthread.h"

int TForm1::UndoPauseMs = 250;

namespace {
const std::string kCaptionDash = "Multiple Image Processing Threads- ";
const char* const kUndoHint = "Undo the last edit";
const char* const kRedoHint = "Redo what Undo took back";

// Folder of a file without its trailing separator, so that a path ellipsis
// replaces middle parts of it; the home folder shows as "~".
std::string FolderOf(const std::string& fileName) {
  QFileInfo fi(QString::fromStdString(fileName));
  QString folder = fi.absolutePath();
  QString home = QDir::homePath();
  if (home.size() > 1 && (folder == home || folder.startsWith(home + "/")))
    folder = "~" + folder.mid(home.size());
  return folder.toStdString();
}
std::string NameOf(const std::string& fileName) {
  return QFileInfo(QString::fromStdString(fileName)).fileName().toStdString();
}
bool SameFile(const std::string& a, const std::string& b) {
  if (a.empty() || b.empty()) return false;
  return QFileInfo(QString::fromStdString(a)).absoluteFilePath() ==
         QFileInfo(QString::fromStdString(b)).absoluteFilePath();
}
}  // namespace

void TForm1::ConnectCommands() {
  auto click = [this](QAbstractButton* b, void (TForm1::*h)()) {
    connect(b, &QAbstractButton::clicked, this, LMHandler([this, h] { (this->*h)(); }));
  };
  click(Open1, &TForm1::Open1Click);
  click(Save1, &TForm1::Save1Click);
  click(SaveAs1, &TForm1::SaveAs1Click);
  click(Undo1, &TForm1::Undo1Click);
  click(RestoreImage1, &TForm1::RestoreImage1Click);
  click(Apply1, &TForm1::Apply1Click);
}

bool TForm1::AskToKeepChanges() {
  if (!HasPicture() || !(fModified || AThread)) return true;
  TLMAnswer a = LMAsk("Save the changes to " + NameOf(fDocument) + " before it is closed?",
                      {lmaSave, lmaDiscard, lmaCancel});
  if (a == lmaCancel) return false;
  if (a == lmaDiscard) return true;
  // What the run has done so far is kept and saved: it stops after its
  // step in progress, as it does when the window closes.
  if (AThread && !LMServingHandOver()) {
    AThread->Terminate();
    LMServeHandOversUntil([this] { return AThread == nullptr; });
  }
  Save1Click();
  return !fModified;
}

void TForm1::StopRunAndWait() {
  if (!AThread) return;
  CancelRun();
  LMServeHandOversUntil([this] { return AThread == nullptr; });
}

void TForm1::Open1Click() {
  if (!AskToKeepChanges()) return;
  std::string before = OpenLumoraDialog1.FileName();
  OpenLumoraDialog1.SetDirectory(DialogFolder());
  if (!OpenLumoraDialog1.Execute(this)) return;
  StopRunAndWait();
  if (!OpenFile(OpenLumoraDialog1.FileName())) OpenLumoraDialog1.SetFileName(before);
}

bool TForm1::OpenAsUser(const std::string& fileName) {
  if (!AskToKeepChanges()) return false;
  StopRunAndWait();
  return OpenFromCommandLine(fileName);
}

bool TForm1::OpenFromCommandLine(const std::string& fileName) {
  if (!QFileInfo::exists(QString::fromStdString(fileName))) {
    LMShowMessage("Can not open " + fileName + ": the file does not exist.");
    return false;
  }
  if (!OpenFile(fileName)) return false;
  OpenLumoraDialog1.SetFileName(fileName);
  return true;
}

bool TForm1::OpenFile(const std::string& fileName) {
  if (!QFileInfo::exists(QString::fromStdString(fileName))) return false;
  // Read into a picture of its own first: a file that cannot be read leaves
  // the window exactly as it was, and the user is told.
  TLMBitmap loaded;
  TLumoraIO io(&loaded);
  io.OnProgress = [this](TLumoraIO* s, int32_t per) { LumoraView1Progress(s, per); };
  io.OnFinishWork = [this](TLumoraIO* s) { LumoraView1FinishWork(s); };
  std::string why;
  bool ok = false;
  try {
    ok = io.LoadFromFile(fileName, true) && !io.Aborting() && !loaded.IsEmpty();
    // The reader's own reason when it has one (too large, no memory, ...).
    if (!ok) why = io.Params().ReadError;
    if (!ok && why.empty()) why = "it is not a picture this program can read, or it is damaged";
    // Shown upright: the pixels turned by the file's orientation tag, which
    // then says 1, so that a saved file is not turned twice by a viewer.
    if (ok && !LMTurnUpright(loaded, io.Params().EXIF_Orientation)) {
      ok = false;
      why = "there is not enough memory to turn it upright";
    }
    if (ok) LMMarkUpright(io.Params(), loaded.Width(), loaded.Height());
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) {
    ProgressBar1->setValue(0);
    LMShowMessage("Can not open " + fileName + ": " + why + ".");
    return false;
  }
  TLumoraProc* main = LumoraView1->Proc();
  main->WaitForUndoWrites();  // a run may be writing a snapshot of it
  // A fresh history: nothing of the previous picture can come back.
  main->ClearAllUndo();
  main->ClearAllRedo();
  LumoraView1->Clear();
  fDocument = fileName;
  fModified = false;
  fIncompleteFile = io.Params().DataIncomplete ? fileName : std::string();
  setWindowTitle(QString::fromStdString(kCaptionDash + fileName));
  loaded.SwitchTo(LumoraView1->LMBitmap());
  LumoraView1->IO()->Params() = io.Params();
  LumoraView1->Update();
  RebuildPreview();
  ShowFileInStatusBar(fileName);
  if (Fit1->isChecked()) {
    LumoraView1->SetAutoShrink(true);
    FitMainView();
    LumoraView1->Update();
  }
  ALMBitmap->Assign(LumoraView2->LMBitmap());
  AMainLMBitmap->Assign(LumoraView1->LMBitmap());
  ShowUndoState();
  LMSetHint(Undo1, kUndoHint);
  EnableFileCommands();
  ShowZoom();
  RememberFile(fileName);
  ToolsAfterOpen();
  StatusBar1->ClearMessage();
  if (!fIncompleteFile.empty()) {
    StatusBar1->ShowMessage("Damaged file: parts of " + QString::fromStdString(NameOf(fileName)) +
                            " were missing and are shown grey");
    LMShowWarning("The file " + fileName +
                  " is damaged: parts of the picture were missing and are shown grey.");
  }
  return true;
}

void TForm1::RebuildPreview() {
  TLMBitmap* main = LumoraView1->LMBitmap();
  const int w = main->Width();
  int to = w / 8;
  // At a device-pixel ratio above 1 the preview keeps at least as many
  // pixels as the box shows, so that it stays sharp.
  if (LumoraView2->Dpr() > 1)
    to = std::max(to, std::min(w, RoundToInt(LumoraView2->width() * LumoraView2->Dpr())));
  int32_t pw = to, ph = -1;
  ComputeResampleSize(pw, ph, w, main->Height(), false);
  auto shrunk = std::make_unique<TLMBitmap>();
  if (!main->IsEmpty() && pw >= 1 && ph >= 1 && (pw != w || ph != main->Height()) &&
      shrunk->Allocate(pw, ph, main->PixelFormat(), -1, 255)) {
    // Shrunk straight from the main picture: a full-size copy first would
    // cost as much memory and time as the picture itself.
    ResampleBitmap(main, shrunk.get(), rfNone, nullptr, {});
    if (main->ParamsPtr()) shrunk->SetParamsPtr(main->ParamsPtr()->Clone());
    LumoraView2->IO()->Params() = LumoraView1->IO()->Params();
    LumoraView2->Assign(shrunk.get());
    shrunk.reset();
    if (LumoraView2->OnImageChange) LumoraView2->OnImageChange(LumoraView2);
  } else {
    LumoraView2->Assign(LumoraView1);
  }
  LumoraView2->Update();
  LumoraView2->Stretch();
  LumoraView2->Proc()->ClearAllUndo();
}

void TForm1::ShowFileInStatusBar(const std::string& fileName) {
  QFontMetrics canvas(font());
  StatusBar1->SetPanelText(0, QString::fromStdString(ShortenTextToWidth(
                                  true, FolderOf(fileName), canvas, StatusBar1->PanelWidth(0))));
  StatusBar1->SetPanelText(1, QString::fromStdString(ShortenTextToWidth(
                                  false, NameOf(fileName), canvas, StatusBar1->PanelWidth(1))));
  const TIOParams& prm = LumoraView1->IO()->Params();
  StatusBar1->SetPanelText(2, QString::fromStdString("Width: " + IntToThousands(prm.Width)));
  StatusBar1->SetPanelText(3, QString::fromStdString("Height: " + IntToThousands(prm.Height)));
}

// Writes what the user sees: channel offsets of the main picture are baked
// into a copy that is written; the picture itself keeps them.
bool TForm1::SaveMainPicture(const std::string& fileName) {
  TLMBitmap* pic = LumoraView1->LMBitmap();
  bool ok;
  ApplySaveOptions(LumoraView1->IO()->Params());
  if (pic->EnableChannelOffset()) {
    TLMBitmap copy(*pic);
    copy.SetOwner(nullptr);
    copy.FixChannelOffset();
    TLumoraIO io(&copy);
    io.Params() = LumoraView1->IO()->Params();
    io.OnProgress = [this](TLumoraIO* s, int32_t per) { LumoraView1Progress(s, per); };
    io.OnFinishWork = [this](TLumoraIO* s) { LumoraView1FinishWork(s); };
    io.SaveToFile(fileName, 0);
    ok = !io.Aborting();
    if (ok) LumoraView1->IO()->Params() = io.Params();
  } else {
    LumoraView1->IO()->SaveToFile(fileName, 0);
    ok = !LumoraView1->IO()->Aborting();
  }
  if (!ok) LMShowMessage("Can not save " + fileName + ".");
  return ok;
}

bool TForm1::MayWrite(const std::string& fileName) {
  // Over the damaged file itself only when the user says so.
  return !SameFile(fileName, fIncompleteFile) ||
         LMAsk(fileName +
                   " was damaged when it was opened: parts of it are shown grey. Save over it "
                   "anyway?",
               {lmaNo, lmaYes}) == lmaYes;
}

void TForm1::Save1Click() {
  if (!HasPicture()) {
    StatusBar1->ShowMessage("Nothing to save: no picture is open", 5000);
    return;
  }
  if (!MayWrite(fDocument) || !SaveMainPicture(fDocument)) return;
  if (SameFile(fDocument, fIncompleteFile)) fIncompleteFile.clear();
  fModified = false;
}

void TForm1::SaveAs1Click() {
  if (!HasPicture()) {
    StatusBar1->ShowMessage("Nothing to save: no picture is open", 5000);
    return;
  }
  // The current name, proposed in the folder the dialog starts in.
  SaveLumoraDialog1.SetFileName(
      QDir(QString::fromStdString(DialogFolder()))
          .filePath(QString::fromStdString(NameOf(LumoraView1->IO()->Params().Filename)))
          .toStdString());
  if (!SaveLumoraDialog1.Execute(this)) return;
  std::string name = SaveLumoraDialog1.FileName();
  if (!MayWrite(name) || !SaveMainPicture(name)) return;
  if (SameFile(name, fIncompleteFile)) fIncompleteFile.clear();
  fDocument = name;
  fModified = false;
  OpenLumoraDialog1.SetFileName(name);
  setWindowTitle(QString::fromStdString(kCaptionDash + name));
  ShowFileInStatusBar(name);
  RememberFile(name);
}

void TForm1::HistoryBanner(const QString& text) {
  LMSetCaption(LabelProcedure1, text);
  LabelProcedure1->repaint();
  TThread::Sleep(UndoPauseMs);
}

void TForm1::AfterHistoryMove() {
  fModified = true;
  ShowUndoState();
  LumoraView1->Update();
  RebuildPreview();
  LMSetCaption(LabelProcedure1, "");
  AfterToolHistoryMove();
}

void TForm1::Undo1Click() { UndoTo(0); }
void TForm1::Redo1Click() { RedoTo(0); }

void TForm1::UndoTo(int position) {
  TLumoraProc* p = LumoraView1->Proc();
  if (AThread || position < 0 || position >= p->UndoCount()) return;
  TLMHourGlass busy;
  HistoryBanner("Undoing " + (position == 0 ? LMHint(Undo1)
                                            : QString::fromStdString(p->UndoCaptions(position))));
  p->WaitForUndoWrites();
  // What is undone goes to the redo list.
  p->UndoAt(position, true);
  AfterHistoryMove();
}

void TForm1::RedoTo(int position) {
  TLumoraProc* p = LumoraView1->Proc();
  if (AThread || position < 0 || position >= p->RedoCount()) return;
  TLMHourGlass busy;
  HistoryBanner("Redoing " + QString::fromStdString(p->RedoCaptions(position)));
  p->WaitForUndoWrites();
  p->RedoAt(position, true);
  AfterHistoryMove();
}

void TForm1::ShowUndoState() {
  TLumoraProc* p = LumoraView1->Proc();
  LMSetHint(Undo1, p->UndoCount() > 0 ? QString::fromStdString(p->UndoCaptions(0)) : QString());
  Undo1->setEnabled(p->CanUndo() && !AThread);
  StatusBar1->SetPanelText(4, HasPicture() ? "Undo: " + QString::number(p->UndoCount()) : "");
  if (QAction* a = Action("Undo")) a->setEnabled(Undo1->isEnabled());
  if (QAction* a = Action("Redo")) {
    a->setEnabled(p->CanRedo() && !AThread);
    a->setText(p->CanRedo() ? "Redo " + QString::fromStdString(p->RedoCaptions(0)) : "Redo");
    a->setToolTip(kRedoHint);
  }
}

void TForm1::EnableFileCommands() {
  // Without a picture there is nothing to save or apply; one run at a time.
  Apply1->setEnabled(HasPicture() && !AThread);
  Save1->setEnabled(HasPicture());
  SaveAs1->setEnabled(HasPicture());
  for (const char* n : {"Save", "SaveAs"})
    if (QAction* a = Action(n)) a->setEnabled(HasPicture());
  if (QAction* a = Action("Apply")) a->setEnabled(HasPicture() && !AThread);
  if (QAction* a = Action("Cancel")) a->setEnabled(AThread != nullptr);
}

void TForm1::RestoreImage1Click() {
  AEnableThread = false;
  for (const TToolSlider& t : fToolSliders) SetPosition(t.Slider, t.Setting->Start);
  LumoraView1->Proc()->WaitForUndoWrites();  // a run may be writing a snapshot of it
  LumoraView1->LMBitmap()->Assign(AMainLMBitmap.get());
  LumoraView1->Update();
  PreviewFromBase();
  LumoraView2->Update();
  AEnableThread = true;
  if (HasPicture()) fModified = true;
  RefreshHistogram();
}
