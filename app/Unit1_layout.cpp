// The main window's controls: names, places, sizes, captions, hints and
// alignments. The tool panel's sliders take their ranges from the operation
// table (imaging/proc/lmoperations.h); its rows here map each setting to
// its widgets.
#include <QVBoxLayout>
#include <span>
#include <stdexcept>
#include <string>

#include "app/Unit1.h"
#include "imaging/proc/lmchain.h"
#include "platform/ui/lmanchors.h"
#include "platform/ui/lmsyscolors.h"

namespace {
// The heights of the window's regions add up to this: bars 32 + 4, view 674, bars 4 + 32 and
// status bar 19 make 765. A change to one strip's height has to be matched here or in kViewDesign.
constexpr QSize kFormClient(1006, 765);
// Reference size for everything right-anchored on the two 32-pixel bars. The x positions in the
// code below are measured in a bar this wide, so the width and those positions must change
// together.
constexpr QSize kBarDesign(1006, 32);
// The main view's size when the window has its design size; GroupBox1's anchors are measured
// against it.
constexpr QSize kViewDesign(1006, 674);

// The parent owns the button, as Qt deletes children with their parent. The place is absolute in
// the parent's coordinates; no layout moves it later.
QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect r) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  b->setGeometry(r);
  return b;
}

// Only the position is set here, no width or height, so a caption's length need not be known by
// the caller.
QLabel* Label(QWidget* parent, const char* name, const QString& caption, int x, int y) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->move(x, y);
  LMSetCaption(l, caption);
  return l;
}

// Range, start and page step come from the operation table's slider.
QSlider* Slider(QWidget* parent, const char* name, QRect r, const TLMOpSlider& setting) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setGeometry(r);
  // The range must be set before the value: a new QSlider spans 0 to 99 and would clamp a start
  // outside that. No handler is connected yet, so setting the start runs no preview.
  s->setRange(setting.Min, setting.Max);
  s->setValue(setting.Start);
  s->setSingleStep(1);
  s->setPageStep(setting.PageStep);
  s->setTickPosition(QSlider::NoTicks);
  return s;
}

// A "..." reset button with its (not shown) hint.
QPushButton* Reset(QWidget* parent, const char* name, int x, int y, const char* hint) {
  QPushButton* b = Button(parent, name, "...", QRect(x, y, 25, 25));
  LMSetHint(b, QString::fromUtf8(hint), false);
  return b;
}

QCheckBox* Check(QWidget* parent, const char* name, const char* caption, QRect r) {
  auto* c = new QCheckBox(QString::fromUtf8(caption), parent);
  c->setObjectName(name);
  c->setGeometry(r);
  // Channels start switched on. ConnectToolPanel has not yet seen this box, so no click handler
  // runs.
  c->setChecked(true);
  return c;
}

// With the height fixed, the column layout of ArrangeRegions can stretch a strip only in width.
TLMPanel* Strip(QWidget* parent, const char* name, int height, TColor color) {
  auto* p = new TLMPanel(parent, color);
  p->setObjectName(name);
  p->setFixedHeight(height);
  return p;
}

}  // namespace

// A field of the window and its object name.
template <typename T>
struct TFormField {
  // A pointer to member lets the static tables name a window's field before a window exists;
  // this->*field then reaches it in the window being built.
  T* TForm1::*field;
  const char* name;
};
// Taking both parts from one word keeps the field and the object name equal: QUILLON_FIELD(Red1)
// gives &TForm1::Red1 and "Red1".
#define QUILLON_FIELD(member) \
  { &TForm1::member, #member }

// One row of the tool panel: the setting its slider drives (the name of the
// operation table's slider, which gives the range, start and page step) and
// the row's widgets with their places.
struct TSliderRow {
  // Key for two lookups, LMFindSlider and ChainStepFor. A name that either one does not know stops
  // the window's creation with an exception.
  const char* setting;
  TFormField<QLabel> caption;
  const char* captionText;
  QPoint captionAt;
  TFormField<QSlider> slider;
  QRect sliderAt;
  // Copied with resetClick into fToolSliders; ConnectToolPanel does the connecting, and
  // SetPosition calls this handler directly after a quiet move.
  void (TForm1::*change)();
  TFormField<QLabel> value;
  QPoint valueAt;
  TFormField<QPushButton> reset;
  QPoint resetAt;
  const char* resetHint;
  void (TForm1::*resetClick)();
};

namespace {
#define F QUILLON_FIELD
// The places are absolute in the 275 x 645 content widget, so inserting a row means moving the
// rows below it by hand. The last slider ends at 365 + 23 = 388, just above the buttons at 394.
// The order here is also the order in fToolSliders, which Restore1Click walks.
const TSliderRow kAdjustmentRows[] = {
    {"brightness", F(Label1), "Brightness", QPoint(18, 10), F(Brightness1), QRect(20, 28, 181, 25),
     &TForm1::Brightness1Change, F(LabelBrightness1), QPoint(212, 33), F(RestoreBrightness1),
     QPoint(246, 27), "Reset brightness", &TForm1::RestoreBrightness1Click},
    {"contrast", F(Label2), "Contrast", QPoint(18, 59), F(Contrast1), QRect(20, 76, 181, 25),
     &TForm1::Contrast1Change, F(LabelContrast1), QPoint(212, 77), F(RestoreContrast1),
     QPoint(246, 71), "Reset contrast", &TForm1::RestoreContrast1Click},
    {"saturation", F(SaturationLabel1), "Saturation", QPoint(18, 107), F(Saturation1),
     QRect(18, 124, 181, 25), &TForm1::Saturation1Change, F(LabelSaturation1), QPoint(212, 124),
     F(RestoreSaturation1), QPoint(246, 118), "Reset saturation", &TForm1::RestoreSaturation1Click},
    {"sharpen", F(SharpenLabel1), "Sharpen", QPoint(18, 158), F(Sharpen1), QRect(18, 176, 181, 21),
     &TForm1::Sharpen1Change, F(LabelSharpen1), QPoint(212, 174), F(RestoreSharpen1),
     QPoint(246, 166), "Reset sharpen", &TForm1::RestoreSharpen1Click},
    {"blur", F(Label3), "Blur", QPoint(18, 203), F(Blur1), QRect(18, 216, 181, 29),
     &TForm1::Blur1Change, F(LabelBlur1), QPoint(212, 222), F(RestoreBlur1), QPoint(246, 213),
     "Reset blur", &TForm1::RestoreBlur1Click},
    {"temperature", F(TemperatureLabel1), "Temperature", QPoint(18, 249), F(Temperature1),
     QRect(18, 267, 181, 25), &TForm1::Temperature1Change, F(LabelTemperature1), QPoint(212, 270),
     F(RestoreTemperature), QPoint(246, 261), "Reset temperature",
     &TForm1::RestoreTemperatureClick},
    {"tint", F(TintLabel1), "Tint", QPoint(18, 298), F(Tint1), QRect(20, 312, 181, 29),
     &TForm1::Tint1Change, F(LabelTint1), QPoint(212, 319), F(RestoreTint1), QPoint(246, 310),
     "Reset tint", &TForm1::RestoreTint1Click},
    {"gamma", F(Label4), "Gamma", QPoint(18, 347), F(Gamma1), QRect(18, 365, 181, 23),
     &TForm1::Gamma1Change, F(LabelGamma1), QPoint(214, 369), F(ResetGamma1), QPoint(246, 360),
     "Reset gamma", &TForm1::ResetGamma1Click},
};
// These rows form their own table because the "RGB Channels" heading is created between the two
// groups. Their reset handlers go through ChannelReset, which reruns the channel step without
// copying the preview's base, unlike SliderReset.
const TSliderRow kChannelRows[] = {
    {"red", F(Label6), "Red", QPoint(22, 455), F(Red1), QRect(22, 473, 181, 27),
     &TForm1::Red1Change, F(LabelRed1), QPoint(219, 473), F(RestoreRed1), QPoint(242, 469),
     "Reset red channel", &TForm1::RestoreRed1Click},
    {"green", F(Label7), "Green", QPoint(22, 508), F(Green1), QRect(24, 526, 181, 29),
     &TForm1::Green1Change, F(LabelGreen1), QPoint(219, 526), F(RestoreGreen1), QPoint(242, 521),
     "Reset green channel", &TForm1::RestoreGreen1Click},
    {"blue", F(Label8), "Blue", QPoint(22, 566), F(Blue1), QRect(22, 581, 181, 29),
     &TForm1::Blue1Change, F(LabelBlue1), QPoint(219, 581), F(RestoreBlue1), QPoint(244, 577),
     "Reset blue channel", &TForm1::RestoreBlue1Click},
};

// The two automatic corrections: the setting of the chain step each button
// selects, and the button.
struct TButtonRow {
  // Looked up with ChainStepFor alone; a button has no range, so it needs no slider entry.
  const char* setting;
  TFormField<TLMSpeedButton> button;
  const char* caption;
  QRect at;
  const char* hint;  // shown; nullptr: none
  void (TForm1::*click)();
};
const TButtonRow kButtonRows[] = {
    {"auto-enhance", F(AutoEnhance1), "Auto Enhance", QRect(20, 394, 91, 25), nullptr,
     &TForm1::AutoEnhance1Click},
    {"white-balance", F(WhiteBalanceAutoWhite1), "White Balance Auto White",
     QRect(117, 394, 154, 25), "White balance auto white", &TForm1::WhiteBalanceAutoWhite1Click},
};
#undef F

// Turns a failed lookup into an exception that names the setting. On success it hands back the
// found entry itself, not a copy: callers keep its address in fToolSliders and fToolButtons, so
// the entry must live as long as the window.
template <typename T>
const T& Required(const T* found, const char* setting) {
  if (!found)
    throw std::logic_error(std::string("the tool panel's setting \"") + setting +
                           "\" is not in the operation table");
  return *found;
}
}  // namespace

// Builds the top bar and the thin green line below it. ArrangeRegions puts both into the window's
// column, so this has to run first.
void TForm1::CreateBanner() {
  ProcessingPanel1 = Strip(this, "ProcessingPanel1", 32, clMoneyGreen);
  // Gives the bar the width its children's places assume before they are anchored to its right
  // edge.
  ProcessingPanel1->resize(kBarDesign);
  LabelThread1 = Label(ProcessingPanel1, "LabelThread1", "", 16, 9);
  LabelProcedure1 = Label(ProcessingPanel1, "LabelProcedure1", "", 600, 9);
  for (QLabel* l : {LabelThread1, LabelProcedure1}) {
    // The font is a copy, so the bold flag reaches the label only through setFont.
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setAttribute(Qt::WA_TranslucentBackground);
  }
  LMSetAnchors(LabelProcedure1, {akTop, akRight}, kBarDesign);
  // Ends at 846 + 75 = 921, which leaves 6 pixels to the Tools button at 927; that one ends at
  // 1002, 4 short of the bar's edge.
  Exit2 = Button(ProcessingPanel1, "Exit2", "Exit", QRect(846, 3, 75, 25));
  LMSetAnchors(Exit2, {akTop, akRight}, kBarDesign);
  ViewRightPanel1 = new TLMSpeedButton("Tools", ProcessingPanel1);
  ViewRightPanel1->setObjectName("ViewRightPanel1");
  ViewRightPanel1->setGeometry(927, 3, 75, 25);
  LMSetAnchors(ViewRightPanel1, {akTop, akRight}, kBarDesign);
  Panel3 = Strip(this, "Panel3", 4, clGreen);
}

// The tool panel and the preview box are children of the main view, so they lie over the picture
// and take no room from it in the layout. ScrollBox1 made here is filled by CreateToolPanel, which
// therefore has to come later.
void TForm1::CreateViews() {
  LumoraView1 = new TLumoraView(this);
  LumoraView1->setObjectName("LumoraView1");
  LumoraView1->resize(kViewDesign);
  LumoraView1->SetLegacyBitmap(true);
  // A picture smaller than the view sits in its middle.
  LumoraView1->SetCenter(true);
  LumoraView1->SetMouseInteractGeneral({miZoom, miScroll});
  LumoraView1->SetAutoStretch(true);
  LumoraView1->SetAutoShrink(true);
  LumoraView1->SetBackground(clWindow);

  RightPanel1 = new TLMPanel(LumoraView1, clBtnFace);
  RightPanel1->setObjectName("RightPanel1");
  // 724 + 282 = 1006, so the panel starts flush with the view's right edge and covers its full
  // design height.
  RightPanel1->setGeometry(724, 0, 282, 674);
  LMAlignRight(RightPanel1);
  auto* lay = new QVBoxLayout(RightPanel1);
  // Without margins the scroll area fills the whole panel; its content needs 275 of the 282
  // pixels.
  lay->setContentsMargins(0, 0, 0, 0);
  ScrollBox1 = new QScrollArea(RightPanel1);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
  // In a low window the vertical scroll bar can take more than the 7 spare pixels, and then the
  // content must also scroll sideways.
  ScrollBox1->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  lay->addWidget(ScrollBox1);

  GroupBox1 = new TLMGroupBox("Preview", LumoraView1);
  GroupBox1->setObjectName("GroupBox1");
  GroupBox1->setGeometry(10, 11, 189, 172);
  // Anchored on all sides it grows with the window; it never shrinks below
  // its own size, so a narrow window cannot make the preview vanish.
  LMSetAnchors(GroupBox1, {akLeft, akTop, akRight, akBottom}, kViewDesign, QSize(189, 172));
  LumoraView2 = new TLumoraView(GroupBox1);
  LumoraView2->setObjectName("LumoraView2");
  LumoraView2->setGeometry(5, 16, 176, 116);
  LumoraView2->SetScrollBars(false);
  LumoraView2->setCursor(Qt::ArrowCursor);
  LumoraView2->SetLegacyBitmap(true);
  LumoraView2->SetBackground(clWindow);
  Restore1 = Button(GroupBox1, "Restore1", "Restore", QRect(6, 141, 75, 25));
  LMSetHint(Restore1, "Restore preview image", false);
}

// Builds one table's rows on c and appends them to fToolSliders, so calls for several tables add
// up. ToolSlider searches that list by slider pointer and throws for a slider that is missing from
// it.
void TForm1::CreateSliderRows(QWidget* c, std::span<const TSliderRow> rows) {
  for (const TSliderRow& r : rows) {
    // Both lookups come before the row's widgets are made, so a wrong name leaves no half-built
    // row.
    const TLMOpSlider& setting = Required(LMFindSlider(r.setting), r.setting);
    const TChainStep& step = Required(ChainStepFor(r.setting), r.setting);
    this->*r.caption.field =
        Label(c, r.caption.name, r.captionText, r.captionAt.x(), r.captionAt.y());
    QSlider* slider = this->*r.slider.field = Slider(c, r.slider.name, r.sliderAt, setting);
    // The label gets the start value here because no change handler is connected yet to write it.
    QLabel* value = this->*r.value.field = Label(c, r.value.name, QString::number(setting.Start),
                                                 r.valueAt.x(), r.valueAt.y());
    QPushButton* reset = this->*r.reset.field =
                             Reset(c, r.reset.name, r.resetAt.x(), r.resetAt.y(), r.resetHint);
    fToolSliders.push_back({&setting, &step, slider, value, reset, r.change, r.resetClick});
  }
}

// Fills the scroll area from top to bottom: adjustments, the two buttons, the heading, channels,
// check boxes. It needs ScrollBox1 and must run before ConnectToolPanel, which connects only what
// the two lists hold.
void TForm1::CreateToolPanel() {
  auto* c = new QWidget;
  c->setObjectName("ScrollBox1Content");
  // The content has no layout to give it a size, so it is fixed here. The check boxes end at 623 +
  // 17 = 640 and the rightmost buttons at 246 + 25 = 271, both inside 275 x 645.
  c->setFixedSize(275, 645);
  CreateSliderRows(c, kAdjustmentRows);
  for (const TButtonRow& r : kButtonRows) {
    auto* b = this->*r.button.field = new TLMSpeedButton(r.caption, c);
    b->setObjectName(r.button.name);
    b->setGeometry(r.at);
    if (r.hint) LMSetHint(b, r.hint, true);
    // The address of the step is kept, and PreviewButton later finds the row by its button
    // pointer.
    fToolButtons.push_back({&Required(ChainStepFor(r.setting), r.setting), b, r.click});
  }
  Label9 = Label(c, "Label9", "RGB Channels", 14, 433);
  CreateSliderRows(c, kChannelRows);
  CheckBoxRed1 = Check(c, "CheckBoxRed1", "Red", QRect(17, 623, 75, 17));
  CheckBoxGreen1 = Check(c, "CheckBoxGreen1", "Green", QRect(98, 623, 75, 17));
  CheckBoxBlue1 = Check(c, "CheckBoxBlue1", "Blue", QRect(184, 623, 75, 17));
  // The scroll area becomes the owner of the content widget here, which was created without a
  // parent.
  ScrollBox1->setWidget(c);
}

// Builds the bottom bar with its dividing line, and the status bar. Apply1 and ProgressBar1 must
// exist before ArrangeCommandBar, which measures from them.
void TForm1::CreateCommandBar() {
  Panel4 = Strip(this, "Panel4", 4, clGreen);
  Panel1 = Strip(this, "Panel1", 32, clBtnFace);
  Panel1->resize(kBarDesign);
  Open1 = Button(Panel1, "Open1", "Open", QRect(6, 3, 75, 25));
  LMSetHint(Open1, "Open an image from a file");
  Save1 = Button(Panel1, "Save1", "Save", QRect(87, 3, 75, 25));
  LMSetHint(Save1, "Save the image to disk");
  SaveAs1 = Button(Panel1, "SaveAs1", "SaveAs", QRect(168, 3, 75, 25));
  LMSetHint(SaveAs1, "Save the image to disk with a new filename");
  Fit1 = new QCheckBox("Fit", Panel1);
  Fit1->setObjectName("Fit1");
  Fit1->setGeometry(249, 6, 42, 17);
  Fit1->setChecked(true);
  Undo1 = Button(Panel1, "Undo1", "Undo", QRect(297, 3, 75, 25));
  LMSetHint(Undo1, "Undo the last edit");
  Information1 = Button(Panel1, "Information1", "Information", QRect(378, 3, 89, 25));
  LMSetHint(Information1, "Information about threading and Lumora");
  RestoreImage1 = Button(Panel1, "RestoreImage1", "Restore", QRect(473, 3, 75, 25));
  LMSetHint(RestoreImage1, "Restore settings, image and preview");
  Apply1 = Button(Panel1, "Apply1", "Apply", QRect(554, 3, 75, 25));
  LMSetHint(Apply1, "Apply changes to original image");
  ProgressBar1 = new QProgressBar(Panel1);
  ProgressBar1->setObjectName("ProgressBar1");
  ProgressBar1->setGeometry(771, 8, 150, 17);
  ProgressBar1->setRange(0, 100);
  ProgressBar1->setValue(0);
  // ArrangeCommandBar turns the text on when the step count does not fit beside the bar.
  ProgressBar1->setTextVisible(false);
  // Placed by ArrangeCommandBar: right-anchored, but never over Apply.
  LabelStep1 = new QLabel(Panel1);
  LabelStep1->setObjectName("LabelStep1");
  LabelStep1->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  Exit1 = Button(Panel1, "Exit1", "Exit", QRect(927, 3, 75, 25));
  LMSetAnchors(Exit1, {akTop, akRight}, kBarDesign);

  StatusBar1 = new TLMStatusBar(this, {200, 275, 100, 100, 75, 50});
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(19);
}

// Runs after the other creation steps, since it stacks the widgets they made, in the order they
// appear from top to bottom.
void TForm1::ArrangeRegions() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(ProcessingPanel1);
  lay->addWidget(Panel3);
  // The only region with a stretch factor, so it takes the height a larger window gains.
  lay->addWidget(LumoraView1, 1);
  lay->addWidget(Panel4);
  lay->addWidget(Panel1);
  lay->addWidget(StatusBar1);
  // The bars keep their heights; the picture gets what is left, at least
  // this much, so that the command bar stays in reach.
  setMinimumHeight(32 + 4 + 120 + 4 + 32 + 19);
  resize(kFormClient);
  // Panel1 already has its design width from CreateCommandBar, so the first placing works even
  // before the layout has run.
  ArrangeCommandBar();
}

// Works everything out anew from the bar's width and the step text, so it can be repeated freely
// and has to be called again when either changes.
void TForm1::ArrangeCommandBar() {
  const int w = Panel1->width();
  // The bar's right edge follows the window (design: 771 + 150 at 1006),
  // its left edge stops short of Apply.
  const int right = w - (kBarDesign.width() - 921);
  // Qt's right() is x + width - 1, hence the + 1: Apply ends at 629, and with the gap the bar may
  // start at 635. At width 1006 right is 921 and left 771; at 800 right is 715 and left is held at
  // 635, so the bar shrinks to 80.
  const int left = std::max(right - 150, Apply1->geometry().right() + 1 + 6);
  // At width 700 right is 615, left of 635; the width is then held at 0 instead of going negative.
  ProgressBar1->setGeometry(left, 8, std::max(0, right - left), 17);
  // The step count goes beside the bar where there is room, else in it.
  const int room = left - (Apply1->geometry().right() + 1 + 6) - 6;
  const QString step = LabelStep1->text();
  const int need = LabelStep1->fontMetrics().horizontalAdvance(step);
  // An empty step shows nowhere: it is not beside the bar, and the test below keeps it out of the
  // bar too.
  const bool beside = !step.isEmpty() && need <= room;
  LabelStep1->setGeometry(left - 6 - std::max(0, room), 3, std::max(0, room), 25);
  LabelStep1->setVisible(beside);
  ProgressBar1->setFormat(step);
  ProgressBar1->setTextVisible(!step.isEmpty() && !beside);
}
