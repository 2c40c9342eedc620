// The main window: creation, closing, the preview box drag, the tool panel,
// the fit switch, the main view's progress and the information window.
#include "app/Unit1.h"

#include <QCloseEvent>
#include <QMouseEvent>
#include <QScrollBar>

#include "app/Unit2.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmanchors.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmmousecapture.h"
#include "platform/ui/lmthread.h"

TForm1* Form1 = nullptr;

namespace {
const char* const kCaption = "Multiple Image Processing Threads";
}

TForm1::TForm1(QWidget* parent) : QWidget(parent) {
  setObjectName("Form1");
  setWindowTitle(kCaption);
  setMinimumWidth(800);
  QFont f("Segoe UI");
  f.setPixelSize(12);
  setFont(f);
  setAutoFillBackground(true);
  CreateBanner();
  CreateViews();
  CreateToolPanel();
  CreateCommandBar();
  ArrangeRegions();
  ConnectHandlers();
  ConnectToolPanel();
  ConnectCommands();
  CreateActions();
  CreateCommandsMenu();
  CreateTools();
  setAcceptDrops(true);
  LumoraView1->setFocus();
  FormCreate();
  EnableFileCommands();
}

TForm1::~TForm1() {
  // A run still going needs the window until it ends.
  if (AThread) {
    AThread->Terminate();
    LMServeHandOversUntil([this] { return AThread == nullptr; });
  }
  FormDestroy();
  if (Form1 == this) Form1 = nullptr;
}

void TForm1::ConnectHandlers() {
  connect(Exit1, &QPushButton::clicked, this, LMHandler([this] { Exit1Click(); }));
  connect(Exit2, &QPushButton::clicked, this, LMHandler([this] { Exit1Click(); }));
  connect(ViewRightPanel1, &QToolButton::clicked, this,
          LMHandler([this] { ViewRightPanel1Click(); }));
  // The original's OnClick of a check box also follows changes from code.
  connect(Fit1, &QCheckBox::toggled, this, LMHandler([this] { Fit1Click(); }));
  connect(Information1, &QPushButton::clicked, this, LMHandler([this] { Information1Click(); }));
  GroupBox1->OnMouseDown = LMHandler([this](QMouseEvent* e) { GroupBox1MouseDown(e); });
  GroupBox1->OnMouseMove = LMHandler([this](QMouseEvent* e) { GroupBox1MouseMove(e); });
  GroupBox1->OnMouseUp = LMHandler([this](QMouseEvent* e) { GroupBox1MouseUp(e); });
  LumoraView2->OnMouseDown =
      LMHandler([this](TLumoraView*, QMouseEvent* e) { LumoraView2MouseDown(e); });
  LumoraView2->OnMouseMove =
      LMHandler([this](TLumoraView*, QMouseEvent* e) { LumoraView2MouseMove(e); });
  LumoraView2->OnMouseUp =
      LMHandler([this](TLumoraView*, QMouseEvent* e) { LumoraView2MouseUp(e); });
  LumoraView1->OnMouseMove =
      LMHandler([this](TLumoraView*, QMouseEvent* e) { LumoraView1MouseMove(e); });
  LumoraView1->OnResize = LMHandler([this](TLumoraView*) { LumoraView1Resize(); });
  LumoraView1->OnProgress = LMHandler([this](void* s, int per) { LumoraView1Progress(s, per); });
  LumoraView1->OnFinishWork = LMHandler([this](void* s) { LumoraView1FinishWork(s); });
  LumoraView1->OnZoomChange = [this](TLumoraView*) { ShowZoom(); };
}

void TForm1::FormCreate() {
  AEnableThread = true;
  ApplyChange = false;
  ScrollBox1->verticalScrollBar()->setValue(0);
  TLumoraProc* main = LumoraView1->Proc();
  main->SetAutoUndo(false);
  main->SetUndoLimit(99);
  TLumoraProc* preview = LumoraView2->Proc();
  preview->SetAutoUndo(false);
  preview->SetUndoLimit(999);
  // The preview is small and its snapshots are taken on every slider move:
  // they stay in memory. The main picture's go to temporary files.
  preview->SetUndoLocation(lmMemory);
  preview->Fill(clWindow, 1.0);
  Undo1->setEnabled(main->CanUndo());
  LMSetCaption(LabelThread1, "Thread is Not Running");
  ALMBitmap = std::make_unique<TLMBitmap>();
  AMainLMBitmap = std::make_unique<TLMBitmap>();
}

void TForm1::FormClose() {
  if (!AThread) return;
  AThread->Terminate();
  // The worker's remaining hand-overs and its end need this window: wait for
  // it here, running them, before the window goes. Inside a hand-over the
  // worker cannot go on until we return, so the close waits for its end.
  if (LMServingHandOver()) {
    fClosePending = true;
    return;
  }
  LMServeHandOversUntil([this] { return AThread == nullptr; });
}

void TForm1::ClosePending() {
  fClosePending = false;
  QMetaObject::invokeMethod(
      this, [this] { close(); }, Qt::QueuedConnection);
}

void TForm1::FormDestroy() {
  ALMBitmap.reset();
  AMainLMBitmap.reset();
}

void TForm1::closeEvent(QCloseEvent* e) {
  // Asked once per close, also when the close waits for a run to end.
  if (!fClosePending && !fCloseAnswered) {
    bool keep = false;
    LMSafeCall([this, &keep] { keep = !AskToKeepChanges(); });
    if (keep) {
      e->ignore();
      return;
    }
  }
  LMSafeCall([this] { FormClose(); });
  if (fClosePending) {
    fCloseAnswered = true;
    e->ignore();
    return;
  }
  fCloseAnswered = false;
  if (fSettingsOn) StoreSettings();
  e->accept();
}

void TForm1::Exit1Click() { close(); }

// --- preview box drag -------------------------------------------------------------

void TForm1::GroupBox1MouseDown(QMouseEvent* e) {
  Dragged = true;
  OldPos = e->globalPosition().toPoint();
  LMSetCapture(GroupBox1);
}

void TForm1::GroupBox1MouseMove(QMouseEvent* e) {
  if (!Dragged) return;
  QPoint p = e->globalPosition().toPoint();
  GroupBox1->move(GroupBox1->x() - OldPos.x() + p.x(), GroupBox1->y() - OldPos.y() + p.y());
  LMUpdateAnchorRules(GroupBox1);
  OldPos = p;
  GroupBox1->update();
}

void TForm1::GroupBox1MouseUp(QMouseEvent*) {
  if (!Dragged) return;
  LMReleaseCapture();
  Dragged = false;
}

// --- tool panel ----------------------------------------------------------------------

void TForm1::LumoraView1MouseMove(QMouseEvent* e) {
  if (e->position().x() >= LumoraView1->ClientWidth() - 25) {
    LMAnimateWindow(RightPanel1, lmaSlideInRightToLeft);
  } else if (!ViewRightPanel1->Down()) {
    LMAnimateWindow(RightPanel1, lmaRollAwayRightToLeft);
  }
}

void TForm1::ViewRightPanel1Click() {
  LMAnimateWindow(RightPanel1,
                  ViewRightPanel1->Down() ? lmaSlideInRightToLeft : lmaRollAwayRightToLeft);
  if (fSettingsOn) StoreSettings();
}

// --- fit and progress ----------------------------------------------------------------

void TForm1::FitMainView() {
  TLumoraView* v = LumoraView1;
  const TLMBitmap* b = v->LMBitmap();
  if (HasPicture() && (b->Width() < 2 || b->Height() < 2)) {
    // The view's fit leaves pictures one pixel wide or high at 100 %, where
    // they can hardly be seen: they are zoomed to the view here instead.
    v->SetZoom(v->GetIdealZoom(0));
    return;
  }
  v->Fit(true, 0);
}

void TForm1::Fit1Click() {
  if (Fit1->isChecked()) {
    FitMainView();
    if (LumoraView1->LMBitmap()->Width() > 1 && LumoraView1->LMBitmap()->Height() > 1)
      LumoraView1->SetAutoShrink(true);
  } else {
    LumoraView1->SetAutoShrink(false);
    LumoraView1->SetZoom(100);
  }
}

void TForm1::LumoraView1Resize() {
  if (Fit1->isChecked()) FitMainView();
}

void TForm1::LumoraView1Progress(void*, int per) {
  // Setting the value past the wanted one and back makes the bar show it at
  // once instead of easing towards it.
  ProgressBar1->setValue(std::clamp(per, 0, 100));
  ProgressBar1->setValue(std::clamp(per - 1, 0, 100));
  ProgressBar1->repaint();
}

void TForm1::LumoraView1FinishWork(void*) { ProgressBar1->setValue(0); }

// --- information window --------------------------------------------------------------

void TForm1::Information1Click() {
  TForm2 form(this);
  form.exec();
}
