// The command bar's file and history commands: Open, Save, Save As, Undo and
// Restore.
#include <QFileInfo>

#include "app/Unit1.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmthread.h"

int TForm1::UndoPauseMs = 250;

namespace {
const std::string kCaptionDash = "Multiple Image Processing Threads- ";

// Folder of a file without its trailing separator, so that a path ellipsis
// replaces middle parts of it.
std::string FolderOf(const std::string& fileName) {
  QFileInfo fi(QString::fromStdString(fileName));
  return fi.absolutePath().toStdString();
}
std::string NameOf(const std::string& fileName) {
  return QFileInfo(QString::fromStdString(fileName)).fileName().toStdString();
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

void TForm1::Open1Click() {
  std::string before = OpenLumoraDialog1.FileName();
  if (!OpenLumoraDialog1.Execute(this)) return;
  if (!OpenFile(OpenLumoraDialog1.FileName())) OpenLumoraDialog1.SetFileName(before);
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
    if (!ok) why = "it is not a picture this program can read, or it is damaged";
  } catch (const std::exception& e) {
    why = e.what();
  }
  if (!ok) {
    ProgressBar1->setValue(0);
    LMShowMessage("Can not open " + fileName + ": " + why + ".");
    return false;
  }
  LumoraView1->Proc()->WaitForUndoWrites();  // a run may be writing a snapshot of it
  LumoraView1->Clear();
  setWindowTitle(QString::fromStdString(kCaptionDash + fileName));
  loaded.SwitchTo(LumoraView1->LMBitmap());
  LumoraView1->IO()->Params() = io.Params();
  LumoraView1->Update();
  RebuildPreview();
  ShowFileInStatusBar(fileName);
  if (Fit1->isChecked()) {
    LumoraView1->Fit(true, 0);
    LumoraView1->SetAutoShrink(true);
    LumoraView1->Update();
  }
  ALMBitmap->Assign(LumoraView2->LMBitmap());
  AMainLMBitmap->Assign(LumoraView1->LMBitmap());
  return true;
}

void TForm1::RebuildPreview() {
  LumoraView2->Assign(LumoraView1);
  TLumoraProc* p = LumoraView2->Proc();
  p->Resample(LumoraView2->LMBitmap()->Width() / 8, -1, rfNone, false);
  LumoraView2->Update();
  LumoraView2->Stretch();
  p->ClearAllUndo();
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
void TForm1::SaveMainPicture(const std::string& fileName) {
  TLMBitmap* pic = LumoraView1->LMBitmap();
  bool ok;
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
}

void TForm1::Save1Click() {
  const std::string& name = OpenLumoraDialog1.FileName();
  if (name.empty()) return;  // nothing opened yet
  SaveMainPicture(name);
}

void TForm1::SaveAs1Click() {
  SaveLumoraDialog1.SetFileName(NameOf(LumoraView1->IO()->Params().Filename));
  if (!SaveLumoraDialog1.Execute(this)) return;
  std::string name = SaveLumoraDialog1.FileName();
  SaveMainPicture(name);
  setWindowTitle(QString::fromStdString(kCaptionDash + OpenLumoraDialog1.FileName()));
  ShowFileInStatusBar(name);
}

void TForm1::Undo1Click() {
  TLMHourGlass busy;
  LMSetCaption(LabelProcedure1, "Undoing " + LMHint(Undo1));
  LabelProcedure1->repaint();
  TThread::Sleep(UndoPauseMs);
  TLumoraProc* p = LumoraView1->Proc();
  p->Undo(false);
  p->ClearUndo();
  LMSetHint(Undo1, p->UndoCount() > 0 ? QString::fromStdString(p->UndoCaptions(0)) : QString());
  Undo1->setEnabled(p->CanUndo());
  LumoraView1->Update();
  RebuildPreview();
  LMSetCaption(LabelProcedure1, "");
  StatusBar1->SetPanelText(4, "Undo: " + QString::number(p->UndoCount()));
}

void TForm1::RestoreImage1Click() {
  AEnableThread = false;
  SetPosition(Brightness1, 0);
  SetPosition(Contrast1, 0);
  SetPosition(Saturation1, 0);
  SetPosition(Sharpen1, 0);
  SetPosition(Blur1, 0);
  SetPosition(Temperature1, 900);
  SetPosition(Tint1, 0);
  SetPosition(Gamma1, 0);
  SetPosition(Red1, 0);
  SetPosition(Green1, 0);
  SetPosition(Blue1, 0);
  LumoraView1->Proc()->WaitForUndoWrites();  // a run may be writing a snapshot of it
  LumoraView1->LMBitmap()->Assign(AMainLMBitmap.get());
  LumoraView1->Update();
  PreviewFromBase();
  LumoraView2->Update();
  AEnableThread = true;
}
