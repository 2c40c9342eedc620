// The window's editing tools: the histogram box, compare, crop, the quarter
// turns, flips and straightening, levels and curves with their live preview
// over the main view, and presets. Every tool step is a call of the
// operation table run on the main view's picture as one undo step; the
// preview and base copies then follow the new picture as after Open.
#include <QAction>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/CropTool.h"
#include "app/CurvesDialog.h"
#include "app/HistogramBox.h"
#include "app/LevelsDialog.h"
#include "app/ToolOverlay.h"
#include "app/Unit1.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"
#include "imaging/proc/lmopscript.h"
#include "imaging/proc/lmpreset.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"

namespace {
// Used by both the save and the load dialog, so a preset saved under the default name shows up
// when loading.
const char* const kPresetFilter = "Presets (*.json);;All files (*)";

// The counts of what a view shows: display attributes (channel offsets)
// put into a copy first. fine: 16-bit pictures also at 16 bits.
TLMHistogram ShownHistogram(const TLMBitmap& b, bool fine = false) {
  // A picture without samples gives an empty histogram, so callers need no check of their own.
  if (b.IsEmpty()) return {};
  // The request is dropped for other formats, so a caller may pass true without knowing the
  // picture's depth.
  fine = fine && (b.PixelFormat() == lm48RGB || b.PixelFormat() == lm16g);
  if (!b.EnableChannelOffset()) return LMHistogram(b, fine);
  // The offsets are worked into a copy, since the view's own picture must keep them as a display
  // attribute that the sliders can still change. The copy is detached from the view first.
  TLMBitmap copy(b);
  copy.SetOwner(nullptr);
  copy.FixChannelOffset();
  return LMHistogram(copy, fine);
}

// The pointers only borrow the three tables; the vectors must outlive their use.
std::array<const uint16_t*, 3> Pointers(const std::array<std::vector<uint16_t>, 3>& t) {
  return {t[0].data(), t[1].data(), t[2].data()};
}

// Compares the eleven sliders and leaves out the two automatic corrections on purpose:
// CurrentPreset asks this after Apply has let those buttons up. A new slider has to be added here,
// in PanelSettings and in LoadPreset.
bool SameSliders(const TChainSettings& a, const TChainSettings& b) {
  return a.iBlue == b.iBlue && a.iGreen == b.iGreen && a.iRed == b.iRed && a.iGamma == b.iGamma &&
         a.iTint == b.iTint && a.iTemperature == b.iTemperature && a.iBlur == b.iBlur &&
         a.iSharpen == b.iSharpen && a.iSaturation == b.iSaturation && a.iContrast == b.iContrast &&
         a.iBrightness == b.iBrightness;
}
}  // namespace

// --- creation ----------------------------------------------------------------------

void TForm1::CreateTools() {
  // The box, overlays and crop tool lie on the views as children. fCommands must already exist,
  // because the actions are appended to it at the end.
  fHistogram = new THistogramBox(LumoraView1);
  fHistogram->hide();
  fOverlay = new TToolOverlay(LumoraView1);
  fCompareOverlay = new TToolOverlay(LumoraView2);
  fCrop = new TCropTool(LumoraView1);
  // The rectangle becomes a script like the other tools: x 10, y 20, 300 wide and 200 high gives
  // "crop:10,20,300,200". RunTools can throw, hence the LMSafeCall around it.
  fCrop->OnApply = [this](const QRect& r) {
    LMSafeCall([this, r] {
      RunTool("crop:" + std::to_string(r.x()) + "," + std::to_string(r.y()) + "," +
                  std::to_string(r.width()) + "," + std::to_string(r.height()),
              "Crop");
    });
  };

  // Makes an action, files it in fActions under its short name and adds it to the window, so its
  // shortcut works without a menu being open.
  auto add = [this](const char* name, const char* text, QList<QKeySequence> keys,
                    std::function<void()> run) {
    auto* a = new QAction(QString::fromUtf8(text), this);
    a->setObjectName(QString("Action") + name);
    a->setShortcuts(keys);
    a->setShortcutContext(Qt::WindowShortcut);
    // run is captured by value, because the parameter is gone once add returns.
    connect(a, &QAction::triggered, this, LMHandler([run] { run(); }));
    addAction(a);
    fActions[name] = a;
    return a;
  };
  // The handler is empty because the work hangs on toggled, which also carries the new state.
  QAction* histogram = add("Histogram", "Histogram", {QKeySequence(Qt::Key_H)}, [] {});
  histogram->setCheckable(true);
  connect(histogram, &QAction::toggled, this, [this](bool on) {
    // Position 0, 0 stands for "not placed yet", so a box that was moved elsewhere stays there
    // when shown again. With a view 674 high and a box 200 high it goes to y = 464.
    if (on && fHistogram->pos() == QPoint(0, 0))  // first shown: the view's bottom left
      fHistogram->move(10, std::max(0, LumoraView1->ClientHeight() - fHistogram->height() - 10));
    // Must come before RefreshHistogram, which returns at once for a hidden box.
    fHistogram->setVisible(on);
    if (on) {
      fHistogram->raise();
      RefreshHistogram();
    }
  });
  // The text after the tab only shows the key in the menu. No shortcut is set, since the backslash
  // acts while held and is handled in keyPressEvent and keyReleaseEvent.
  QAction* compare = add("Compare", "Compare with Before\t\\ (hold)", {}, [] {});
  compare->setCheckable(true);
  connect(compare, &QAction::toggled, this,
          [this](bool on) { LMSafeCall([this, on] { SetCompare(on); }); });
  // This only starts the selection; the picture changes later, through OnApply.
  add("Crop", "Crop...", {QKeySequence(Qt::Key_C)}, [this] { StartCrop(); });
  add("Rotate90", "Rotate 90°", {QKeySequence(Qt::CTRL | Qt::Key_R)},
      [this] { RunTool("rotate:90", "Rotate 90°"); });
  add("Rotate180", "Rotate 180°", {}, [this] { RunTool("rotate:180", "Rotate 180°"); });
  add("Rotate270", "Rotate 270°", {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R)},
      [this] { RunTool("rotate:270", "Rotate 270°"); });
  add("FlipH", "Flip Horizontal", {}, [this] { RunTool("flip:h", "Flip Horizontal"); });
  add("FlipV", "Flip Vertical", {}, [this] { RunTool("flip:v", "Flip Vertical"); });
  add("Straighten", "Straighten...", {}, [this] { StraightenClick(); });
  add("Levels", "Levels...", {QKeySequence(Qt::CTRL | Qt::Key_L)}, [this] { LevelsClick(); });
  add("Curves", "Curves...", {QKeySequence(Qt::CTRL | Qt::Key_M)}, [this] { CurvesClick(); });
  add("SavePreset", "Save Preset...", {}, [this] { SavePresetClick(); });
  add("LoadPreset", "Load Preset...", {}, [this] { LoadPresetClick(); });
  for (const char* n : {"Rotate90", "Rotate180", "Rotate270"})
    Action(n)->setToolTip("Turn the picture clockwise");

  fCommands->addSeparator();
  fCommands->addAction(histogram);
  fCommands->addAction(compare);
  fCommands->addSeparator();
  for (const char* n : {"Crop", "Rotate90", "Rotate180", "Rotate270", "FlipH", "FlipV",
                        "Straighten", "Levels", "Curves"})
    fCommands->addAction(Action(n));
  fCommands->addSeparator();
  fCommands->addAction(Action("SavePreset"));
  fCommands->addAction(Action("LoadPreset"));
}

// --- the histogram -------------------------------------------------------------------

void TForm1::RefreshHistogram() {
  // Counting a large picture costs time, so nothing is counted while the box is hidden.
  if (!fHistogram || !fHistogram->isVisible()) return;
  // While a preview or the compare picture covers the view, the box describes what is seen, not
  // the picture below.
  if (fOverlay->isVisible())
    fHistogram->SetHistogram(fOverlay->Histogram());
  else
    fHistogram->SetHistogram(HasPicture() ? ShownHistogram(*LumoraView1->LMBitmap())
                                          : TLMHistogram{});
}

// --- one tool step -------------------------------------------------------------------

namespace {
// The calls of a tool: parsed, or false and why.
bool ParseCalls(const std::vector<std::string>& scripts, std::vector<TLMOpCall>& calls,
                std::string& why) {
  // Stops at the first script that does not parse and puts that script in front of the reason.
  // Calls parsed before it stay in the list, so on false the caller must not use it.
  for (const std::string& s : scripts) {
    TLMOpCall c;
    if (!LMParseOpCall(s, c, why)) {
      why = s + ": " + why;
      return false;
    }
    calls.push_back(c);
  }
  return true;
}
}  // namespace

bool TForm1::RunTool(const std::string& script, const std::string& caption) {
  return RunTools({script}, caption);
}

// Runs the scripts as one edit: either all of them take effect under a single undo step, or the
// picture goes back to what it was. False means nothing was run; an exception from an operation is
// passed on after the picture is restored.
bool TForm1::RunTools(const std::vector<std::string>& scripts, const std::string& caption) {
  // An empty list has to stop here too, as calls.front() is used below.
  if (!HasPicture() || AThread || scripts.empty()) return false;
  std::vector<TLMOpCall> calls;
  std::string why;
  // Parsing everything first means a bad second script cannot leave the first one applied.
  if (!ParseCalls(scripts, calls, why)) {
    LMShowMessage("Can not run " + why + ".");
    return false;
  }
  // Compare and crop both draw over the view and refer to the old picture, so they end before it
  // changes.
  SetCompare(false);
  if (fCrop->Active()) fCrop->Leave();
  TLMHourGlass busy;
  TLumoraProc* p = LumoraView1->Proc();
  p->WaitForUndoWrites();
  TLMBitmap* pic = LumoraView1->LMBitmap();
  // Taken before the channel offsets are worked in, so compare shows the picture as it looked
  // before the edit.
  auto before = std::make_unique<TLMBitmap>(*pic);
  before->SetOwner(nullptr);
  // Tool steps undone before this edit cannot come back.
  std::erase_if(fToolSteps, [p](const auto& s) { return s.first > p->UndoCount(); });
  // One undo step for the whole tool; a new edit drops what was undone.
  p->SaveUndo(caption, lmuImage, true, calls.front().op->UndoId, nullptr);
  // The tool works on what the view shows: channel offsets go into the
  // samples first, as Save and the batch tool put them.
  if (pic->EnableChannelOffset()) pic->FixChannelOffset();
  try {
    for (const TLMOpCall& c : calls) c.op->Run(*p, c.Args());
  } catch (...) {
    // Undo puts the old picture back, and clearing redo keeps the half-done edit from being
    // offered again. The step list and the compare picture are still untouched, as they are
    // updated only after success.
    p->Undo(false);
    p->ClearAllRedo();
    LumoraView1->Update();
    ShowUndoState();
    throw;
  }
  // Each step is stored with the undo count at which it took effect. With a count of 3, its
  // scripts get 3; after one Undo the count is 2, so CurrentPreset skips them and the next tool
  // erases them. Scripts of one tool share the number and vanish together.
  for (const std::string& s : scripts) fToolSteps.emplace_back(p->UndoCount(), s);
  fCompareBefore.Park(std::move(before));
  fModified = true;
  LMSetHint(Undo1, QString::fromStdString(caption));
  LumoraView1->Update();
  // Has to follow the operations, because the preview and both base copies are taken from the
  // finished picture.
  RebaseAfterTool();
  ShowUndoState();
  RefreshHistogram();
  return true;
}

// After this, ALMBitmap is again what the slider previews start from, and AMainLMBitmap what Apply
// starts from.
void TForm1::RebaseAfterTool() {
  TLMBitmap* pic = LumoraView1->LMBitmap();
  // As after Open: the preview from the new picture, fitted, and both base
  // copies taken from it.
  RebuildPreview();
  if (Fit1->isChecked()) {
    FitMainView();
    LumoraView1->Update();
  }
  // Copied from the small view, so the preview must have been rebuilt first.
  ALMBitmap->Assign(LumoraView2->LMBitmap());
  AMainLMBitmap->Assign(pic);
  // A turn or crop changes the size, and the file parameters have to agree with the picture.
  LumoraView1->IO()->Params().Width = pic->Width();
  LumoraView1->IO()->Params().Height = pic->Height();
  ShowFileInStatusBar(fDocument);
  ShowZoom();
}

void TForm1::AfterToolHistoryMove() {
  // Apply starts from the base copy: it follows a picture that Undo or Redo
  // turned or cropped.
  TLMBitmap* pic = LumoraView1->LMBitmap();
  if (pic->Width() != AMainLMBitmap->Width() || pic->Height() != AMainLMBitmap->Height())
    RebaseAfterTool();
  // Needed without a rebase too, since an undone edit can change the samples and keep the size.
  RefreshHistogram();
}

// Drops all that belongs to the previous picture: compare copy, tool steps, a loaded preset's
// waiting steps and the applied settings. Compare ends first, while the copy it shows still
// exists.
void TForm1::ToolsAfterOpen() {
  SetCompare(false);
  fCompareBefore.Reset();
  fToolSteps.clear();
  fPendingSteps.clear();
  fApplied.reset();
  fStepsBeforeApply = 0;
  if (fCrop) fCrop->Leave();
  RefreshHistogram();
}

// Takes over the picture from before Apply. Null means that there is no such result: the old
// compare picture and step list then stay, and ToolsAfterApply starts no preset steps.
void TForm1::RememberBeforeApply(std::unique_ptr<TLMBitmap> before) {
  fApplyEnded = before != nullptr;
  if (!before) return;
  fCompareBefore.Park(std::move(before));
  // Steps before Apply are in the picture Apply started from; a preset
  // runs its steps after its chain, so they cannot go into one.
  const int undo = LumoraView1->Proc()->UndoCount();
  // Counts only steps still in effect: with an undo count of 2, steps stored at 1, 2 and 3 give 2.
  // SavePreset uses the number for its notice.
  fStepsBeforeApply = std::count_if(fToolSteps.begin(), fToolSteps.end(),
                                    [undo](const auto& s) { return s.first <= undo; });
  fToolSteps.clear();
  // Read while the two buttons still show what this Apply ran.
  fApplied = std::make_unique<TChainSettings>(PanelSettings());
}

void TForm1::ToolsAfterApply() {
  // A loaded preset's steps follow its chain, as the batch tool runs them.
  if (fApplyEnded && !fPendingSteps.empty()) {
    // The list is emptied before the steps run, so a later Apply does not repeat them, even if one
    // throws. If Apply did not end with a result, they stay waiting for the next one.
    std::vector<std::string> steps;
    steps.swap(fPendingSteps);
    for (const std::string& s : steps) {
      TLMOpCall c;
      std::string why;
      if (LMParseOpCall(s, c, why)) RunTool(s, c.op->Caption ? c.op->Caption : c.name);
    }
  }
  // Reset so that the flag speaks for one Apply only.
  fApplyEnded = false;
  RefreshHistogram();
}

// --- compare -------------------------------------------------------------------------

void TForm1::SetCompare(bool on) {
  QAction* a = Action("Compare");
  // Sets the menu mark with signals blocked; otherwise toggled would call SetCompare again from
  // inside itself.
  auto check = [a](bool v) {
    if (!a || a->isChecked() == v) return;
    QSignalBlocker quiet(a);
    a->setChecked(v);
  };
  // The mark is still brought in line, because it may have changed without the state.
  if (on == fComparing) {
    check(on);
    return;
  }
  // Levels, curves and straighten use the same overlay, so compare is refused while it is active.
  // A menu click has already set the mark by then, and check(false) takes it back.
  if (on && (fCompareBefore.Empty() || AThread || fCrop->Active() || fOverlay->Active())) {
    check(false);
    if (fCompareBefore.Empty() && HasPicture())
      StatusBar1->ShowMessage("Nothing to compare with yet: apply an edit first", 3000);
    return;
  }
  // Drawn over the views: the pictures themselves stay as they are.
  if (on) {
    // The main view gets the parked full picture, the small view the base its slider previews
    // start from.
    fOverlay->ShowPicture(*fCompareBefore.Get());
    fCompareOverlay->ShowPicture(*ALMBitmap);
  } else {
    fOverlay->End();
    fCompareOverlay->End();
  }
  fComparing = on;
  check(on);
  LMSetCaption(LabelProcedure1, on ? "Before" : "");
  // Comes after the overlay has changed, so the counts switch between the before picture and the
  // current one.
  RefreshHistogram();
}

void TForm1::keyPressEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backslash) {
    // Auto-repeat would start compare again and again while the key is down. If compare is already
    // on from the menu, fCompareHeld stays false, so letting the key go does not end it.
    if (!e->isAutoRepeat() && !fComparing) {
      fCompareHeld = true;
      LMSafeCall([this] { SetCompare(true); });
    }
    e->accept();
    return;
  }
  QWidget::keyPressEvent(e);
}

void TForm1::keyReleaseEvent(QKeyEvent* e) {
  if (e->key() == Qt::Key_Backslash) {
    // A held key also sends repeated releases; only the real one ends compare.
    if (!e->isAutoRepeat() && fCompareHeld) {
      fCompareHeld = false;
      LMSafeCall([this] { SetCompare(false); });
    }
    e->accept();
    return;
  }
  QWidget::keyReleaseEvent(e);
}

// --- crop and straighten ---------------------------------------------------------------

void TForm1::StartCrop() {
  if (!HasPicture() || AThread) return;
  // Compare uses an overlay on the same view and must be gone before the crop frame appears.
  SetCompare(false);
  fCrop->Begin();
}

void TForm1::StraightenClick() {
  if (!HasPicture() || AThread) return;
  SetCompare(false);
  QDialog box(this);
  box.setObjectName("StraightenDialog");
  box.setWindowTitle("Straighten");
  auto* form = new QFormLayout(&box);
  auto* slider = new QSlider(Qt::Horizontal, &box);
  slider->setObjectName("StraightenSlider");
  // The slider counts tenths of a degree, as it holds whole numbers only: 450 is 45.0°. The spin
  // box's single decimal matches that, so each value has one slider position.
  slider->setRange(-450, 450);
  slider->setMinimumWidth(240);
  auto* angle = new QDoubleSpinBox(&box);
  angle->setObjectName("StraightenAngle");
  angle->setRange(-45, 45);
  angle->setDecimals(1);
  angle->setSingleStep(0.1);
  angle->setSuffix("°");
  form->addRow("Angle (clockwise):", slider);
  form->addRow("", angle);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &box);
  connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &box, &QDialog::reject);
  form->addRow(buttons);
  // Must come before Base() is read below.
  fOverlay->Begin();
  // The live preview turns the screen-size copy (bilinear: it is redrawn
  // on every change); OK turns the picture with Lanczos 3.
  TLMBitmap base;
  // The deep copy gives wrapped memory of its own to point into; shown therefore has to stay alive
  // while wrapped uses it. If the image is null, base stays empty and only the live preview is
  // left out.
  QImage shown = fOverlay->Base().copy();
  TLMBitmap wrapped;
  if (!shown.isNull() &&
      wrapped.EncapsulateMemory(shown.bits(), shown.width(), shown.height(), lm24RGB, lmboTOPLEFT))
    base.Assign(&wrapped);
  // A view that is never shown, used for its bitmap and its processor.
  TLumoraView host;
  auto preview = [&] {
    if (base.IsEmpty()) return;
    // Each preview starts again from the unturned copy, so angles do not add up: 5° and then 7°
    // shows 7°, not 12°.
    host.LMBitmap()->Assign(&base);
    if (angle->value() != 0)
      LMOperation("straighten")
          .RunBaked(
              *host.Proc(),
              LMOperation("straighten").Args(std::vector<double>{angle->value()}, "bilinear"));
    fOverlay->ShowBitmap(*host.LMBitmap());
  };
  connect(slider, &QSlider::valueChanged, &box, [&](int v) {
    // Blocking the other control stops the two from setting each other in turn; the preview then
    // runs once per change.
    QSignalBlocker quiet(angle);
    angle->setValue(v / 10.0);
    LMSafeCall(preview);
  });
  connect(angle, &QDoubleSpinBox::valueChanged, &box, [&](double v) {
    QSignalBlocker quiet(slider);
    // Rounded, not cut off: a decimal such as 12.3 times 10 can come out just below 123.
    slider->setValue(static_cast<int>(std::lround(v * 10)));
    LMSafeCall(preview);
  });
  const bool ok = box.exec() == QDialog::Accepted;
  fOverlay->End();
  // An angle of 0 changes nothing, so it makes no undo step.
  if (ok && angle->value() != 0) {
    // The call is turned back into script text, so it takes the same path as the other tools and
    // can be stored in a preset.
    TLMOpCall c;
    c.name = "straighten";
    c.op = &LMOperation("straighten");
    c.args = {angle->value()};
    c.text = "lanczos3";
    RunTool(c.Script(),
            "Straighten " + QString::number(angle->value(), 'f', 1).toStdString() + "°");
  }
  // Also needed after Cancel, as the box may still show the preview's counts.
  RefreshHistogram();
}

// --- levels and curves ---------------------------------------------------------------

namespace {
// Runs a tone dialog with its preview over the main view; its calls on OK.
template <class D>
std::vector<std::string> RunToneDialog(TForm1* f, D& d) {
  TToolOverlay* o = f->ToolOverlay();
  o->Begin();
  // Runs on changes in the dialog: the tables are applied to the overlay only, and the picture is
  // not touched until RunTools gets the scripts. t keeps the table data alive during the
  // ShowTables call.
  d.OnChange = [f, &d, o] {
    const auto t = d.Tables(255);
    o->ShowTables(Pointers(t));
    f->RefreshHistogram();
  };
  const bool ok = d.exec() == QDialog::Accepted;
  o->End();
  f->RefreshHistogram();
  // An empty list stands for Cancel, and the callers then leave the picture and its undo list
  // alone.
  return ok ? d.Scripts() : std::vector<std::string>{};
}
}  // namespace

void TForm1::LevelsClick() {
  if (!HasPicture() || AThread) return;
  SetCompare(false);
  TLMHistogram h;
  {
    // The block limits the busy cursor to the counting; it is over before the dialog opens.
    TLMHourGlass busy;
    // Auto finds 16-bit points in a 16-bit picture.
    h = ShownHistogram(*LumoraView1->LMBitmap(), true);
  }
  TLevelsDialog d(this, h);
  const std::vector<std::string> calls = RunToneDialog(this, d);
  if (!calls.empty()) RunTools(calls, "Levels");
}

void TForm1::CurvesClick() {
  if (!HasPicture() || AThread) return;
  SetCompare(false);
  TCurvesDialog d(this);
  const std::vector<std::string> calls = RunToneDialog(this, d);
  if (!calls.empty()) RunTools(calls, "Curves");
}

// --- presets -------------------------------------------------------------------------

TChainSettings TForm1::PanelSettings() const {
  // Reads the widgets as they are now, not as last applied; CurrentPreset makes that distinction.
  TChainSettings s;
  s.iBlue = Blue1->value();
  s.iGreen = Green1->value();
  s.iRed = Red1->value();
  s.iGamma = Gamma1->value();
  s.iTint = Tint1->value();
  s.iTemperature = Temperature1->value();
  s.iBlur = Blur1->value();
  s.iSharpen = Sharpen1->value();
  s.iSaturation = Saturation1->value();
  s.iContrast = Contrast1->value();
  s.iBrightness = Brightness1->value();
  s.iWhiteBalanceAutoWhite = WhiteBalanceAutoWhite1->Down();
  s.iAutoEnhance = AutoEnhance1->Down();
  return s;
}

// Combines the panel's settings with the tool steps still in effect. An unchanged panel takes the
// two buttons from the last Apply; once a slider has moved, the buttons count as they stand.
TLMPreset TForm1::CurrentPreset() const {
  TLMPreset p;
  p.Settings = PanelSettings();
  // Apply lets the two buttons up when it ends: while the sliders are as
  // they were applied, the preset holds what that Apply ran.
  if (fApplied && SameSliders(*fApplied, p.Settings)) p.Settings = *fApplied;
  const int undo = LumoraView1->Proc()->UndoCount();
  for (const auto& [after, s] : fToolSteps) {
    TLMOpCall c;
    std::string why;
    // Steps stored above the current undo count have been undone and are left out.
    if (after <= undo && LMParseOpCall(s, c, why)) p.Steps.push_back(c);
  }
  return p;
}

bool TForm1::SavePreset(const std::string& fileName) {
  std::string error;
  if (!LMSavePreset(fileName, CurrentPreset(), error)) {
    LMShowMessage("Can not save the preset " + fileName + ": " + error + ".");
    return false;
  }
  // Shown only after a successful save, as the file is complete apart from these steps.
  if (fStepsBeforeApply > 0)
    StatusBar1->ShowMessage(
        QString("Preset saved without the tool steps before Apply (%1): they are in the picture "
                "Apply started from")
            .arg(fStepsBeforeApply),
        8000);
  return true;
}

bool TForm1::LoadPreset(const std::string& fileName) {
  TLMPreset p;
  std::string error;
  // Read into a local preset first, so a file that fails to load leaves the panel as it was.
  if (!LMLoadPreset(fileName, p, error)) {
    LMShowMessage("Can not load the preset " + fileName + ": " + error + ".");
    return false;
  }
  const TChainSettings& s = p.Settings;
  // A channel slider at -255 is a channel switched off by its check box.
  const std::pair<QCheckBox*, int> boxes[] = {
      {CheckBoxRed1, s.iRed}, {CheckBoxGreen1, s.iGreen}, {CheckBoxBlue1, s.iBlue}};
  for (auto [box, v] : boxes)
    if (box->isChecked() != (v != -255)) box->click();
  const std::pair<QSlider*, int> sliders[] = {{Brightness1, s.iBrightness},
                                              {Contrast1, s.iContrast},
                                              {Saturation1, s.iSaturation},
                                              {Sharpen1, s.iSharpen},
                                              {Blur1, s.iBlur},
                                              {Temperature1, s.iTemperature},
                                              {Tint1, s.iTint},
                                              {Gamma1, s.iGamma},
                                              {Red1, s.iRed},
                                              {Green1, s.iGreen},
                                              {Blue1, s.iBlue}};
  // Has to follow the check boxes, whose handler moves the channel slider to its start or lowest
  // value. SetPosition clamps a value to the slider's range and runs the preview only if the
  // position changes.
  for (auto [slider, v] : sliders) SetPosition(slider, v);
  AutoEnhance1->SetDown(s.iAutoEnhance);
  WhiteBalanceAutoWhite1->SetDown(s.iWhiteBalanceAutoWhite);
  // Steps of a preset loaded earlier and not yet applied are replaced, not added to. The new ones
  // wait as text until ToolsAfterApply parses and runs them.
  fPendingSteps.clear();
  for (const TLMOpCall& c : p.Steps) fPendingSteps.push_back(c.Script());
  StatusBar1->ShowMessage(p.Steps.empty() ? "Preset loaded: Apply runs it"
                                          : "Preset loaded: Apply runs it, then its " +
                                                QString::number(p.Steps.size()) + " steps",
                          5000);
  return true;
}

void TForm1::SavePresetClick() {
  TLMFileDialog d(TLMFileDialog::fdSave);
  d.SetDirectory(DialogFolder());
  d.SetFilter(kPresetFilter);
  d.SetFileName("preset.json");
  // Cancel does nothing; SavePreset reports its own errors, so its result is not needed here.
  if (d.Execute(this)) SavePreset(d.FileName());
}

void TForm1::LoadPresetClick() {
  TLMFileDialog d(TLMFileDialog::fdOpen);
  d.SetDirectory(DialogFolder());
  d.SetFilter(kPresetFilter);
  if (d.Execute(this)) LoadPreset(d.FileName());
}
