// The main window's controls: names, places, sizes, captions, hints,
// ranges and alignments.
#include <QVBoxLayout>

#include "app/Unit1.h"
#include "platform/ui/lmanchors.h"
#include "platform/ui/lmsyscolors.h"

namespace {
constexpr QSize kFormClient(1006, 765);
constexpr QSize kBarDesign(1006, 32);
constexpr QSize kViewDesign(1006, 674);

QPushButton* Button(QWidget* parent, const char* name, const char* caption, QRect r) {
  auto* b = new QPushButton(QString::fromUtf8(caption), parent);
  b->setObjectName(name);
  b->setGeometry(r);
  return b;
}

QLabel* Label(QWidget* parent, const char* name, const char* caption, int x, int y) {
  auto* l = new QLabel(parent);
  l->setObjectName(name);
  l->move(x, y);
  LMSetCaption(l, QString::fromUtf8(caption));
  return l;
}

QSlider* Slider(QWidget* parent, const char* name, QRect r, int lo, int hi, int pos, int page = 2) {
  auto* s = new QSlider(Qt::Horizontal, parent);
  s->setObjectName(name);
  s->setGeometry(r);
  s->setRange(lo, hi);
  s->setValue(pos);
  s->setSingleStep(1);
  s->setPageStep(page);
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
  c->setChecked(true);
  return c;
}

TLMPanel* Strip(QWidget* parent, const char* name, int height, TColor color) {
  auto* p = new TLMPanel(parent, color);
  p->setObjectName(name);
  p->setFixedHeight(height);
  return p;
}
}  // namespace

void TForm1::CreateBanner() {
  ProcessingPanel1 = Strip(this, "ProcessingPanel1", 32, clMoneyGreen);
  ProcessingPanel1->resize(kBarDesign);
  LabelThread1 = Label(ProcessingPanel1, "LabelThread1", "", 16, 9);
  LabelProcedure1 = Label(ProcessingPanel1, "LabelProcedure1", "", 600, 9);
  for (QLabel* l : {LabelThread1, LabelProcedure1}) {
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    l->setAttribute(Qt::WA_TranslucentBackground);
  }
  LMSetAnchors(LabelProcedure1, {akTop, akRight}, kBarDesign);
  Exit2 = Button(ProcessingPanel1, "Exit2", "Exit", QRect(846, 3, 75, 25));
  LMSetAnchors(Exit2, {akTop, akRight}, kBarDesign);
  ViewRightPanel1 = new TLMSpeedButton("Tools", ProcessingPanel1);
  ViewRightPanel1->setObjectName("ViewRightPanel1");
  ViewRightPanel1->setGeometry(927, 3, 75, 25);
  LMSetAnchors(ViewRightPanel1, {akTop, akRight}, kBarDesign);
  Panel3 = Strip(this, "Panel3", 4, clGreen);
}

void TForm1::CreateViews() {
  LumoraView1 = new TLumoraView(this);
  LumoraView1->setObjectName("LumoraView1");
  LumoraView1->resize(kViewDesign);
  LumoraView1->SetLegacyBitmap(true);
  LumoraView1->SetCenter(false);
  LumoraView1->SetMouseInteractGeneral({miZoom, miScroll});
  LumoraView1->SetAutoStretch(true);
  LumoraView1->SetAutoShrink(true);
  LumoraView1->SetBackground(clWindow);

  RightPanel1 = new TLMPanel(LumoraView1, clBtnFace);
  RightPanel1->setObjectName("RightPanel1");
  RightPanel1->setGeometry(724, 0, 282, 674);
  LMAlignRight(RightPanel1);
  auto* lay = new QVBoxLayout(RightPanel1);
  lay->setContentsMargins(0, 0, 0, 0);
  ScrollBox1 = new QScrollArea(RightPanel1);
  ScrollBox1->setObjectName("ScrollBox1");
  ScrollBox1->setFrameShape(QFrame::NoFrame);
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

void TForm1::CreateToolPanel() {
  auto* c = new QWidget;
  c->setObjectName("ScrollBox1Content");
  c->setFixedSize(275, 645);
  Label1 = Label(c, "Label1", "Brightness", 18, 10);
  Brightness1 = Slider(c, "Brightness1", QRect(20, 28, 181, 25), -255, 255, 0);
  LabelBrightness1 = Label(c, "LabelBrightness1", "0", 212, 33);
  RestoreBrightness1 = Reset(c, "RestoreBrightness1", 246, 27, "Reset brightness");
  Label2 = Label(c, "Label2", "Contrast", 18, 59);
  Contrast1 = Slider(c, "Contrast1", QRect(20, 76, 181, 25), -100, 100, 0);
  LabelContrast1 = Label(c, "LabelContrast1", "0", 212, 77);
  RestoreContrast1 = Reset(c, "RestoreContrast1", 246, 71, "Reset contrast");
  SaturationLabel1 = Label(c, "SaturationLabel1", "Saturation", 18, 107);
  Saturation1 = Slider(c, "Saturation1", QRect(18, 124, 181, 25), 0, 512, 0);
  LabelSaturation1 = Label(c, "LabelSaturation1", "0", 212, 124);
  RestoreSaturation1 = Reset(c, "RestoreSaturation1", 246, 118, "Reset saturation");
  SharpenLabel1 = Label(c, "SharpenLabel1", "Sharpen", 18, 158);
  Sharpen1 = Slider(c, "Sharpen1", QRect(18, 176, 181, 21), -100, 100, 0);
  LabelSharpen1 = Label(c, "LabelSharpen1", "0", 212, 174);
  RestoreSharpen1 = Reset(c, "RestoreSharpen1", 246, 166, "Reset sharpen");
  Label3 = Label(c, "Label3", "Blur", 18, 203);
  Blur1 = Slider(c, "Blur1", QRect(18, 216, 181, 29), -100, 100, 0);
  LabelBlur1 = Label(c, "LabelBlur1", "0", 212, 222);
  RestoreBlur1 = Reset(c, "RestoreBlur1", 246, 213, "Reset blur");
  TemperatureLabel1 = Label(c, "TemperatureLabel1", "Temperature", 18, 249);
  Temperature1 = Slider(c, "Temperature1", QRect(18, 267, 181, 25), 900, 40000, 900, 100);
  LabelTemperature1 = Label(c, "LabelTemperature1", "900", 212, 270);
  RestoreTemperature = Reset(c, "RestoreTemperature", 246, 261, "Reset temperature");
  TintLabel1 = Label(c, "TintLabel1", "Tint", 18, 298);
  Tint1 = Slider(c, "Tint1", QRect(20, 312, 181, 29), -180, 180, 0);
  LabelTint1 = Label(c, "LabelTint1", "0", 212, 319);
  RestoreTint1 = Reset(c, "RestoreTint1", 246, 310, "Reset tint");
  Label4 = Label(c, "Label4", "Gamma", 18, 347);
  Gamma1 = Slider(c, "Gamma1", QRect(18, 365, 181, 23), -10, 10, 0);
  LabelGamma1 = Label(c, "LabelGamma1", "0", 214, 369);
  ResetGamma1 = Reset(c, "ResetGamma1", 246, 360, "Reset gamma");
  AutoEnhance1 = new TLMSpeedButton("Auto Enhance", c);
  AutoEnhance1->setObjectName("AutoEnhance1");
  AutoEnhance1->setGeometry(20, 394, 91, 25);
  WhiteBalanceAutoWhite1 = new TLMSpeedButton("White Balance Auto White", c);
  WhiteBalanceAutoWhite1->setObjectName("WhiteBalanceAutoWhite1");
  WhiteBalanceAutoWhite1->setGeometry(117, 394, 154, 25);
  LMSetHint(WhiteBalanceAutoWhite1, "White balance auto white", true);
  Label9 = Label(c, "Label9", "RGB Channels", 14, 433);
  Label6 = Label(c, "Label6", "Red", 22, 455);
  Red1 = Slider(c, "Red1", QRect(22, 473, 181, 27), -255, 255, 0);
  LabelRed1 = Label(c, "LabelRed1", "0", 219, 473);
  RestoreRed1 = Reset(c, "RestoreRed1", 242, 469, "Reset red channel");
  Label7 = Label(c, "Label7", "Green", 22, 508);
  Green1 = Slider(c, "Green1", QRect(24, 526, 181, 29), -255, 255, 0);
  LabelGreen1 = Label(c, "LabelGreen1", "0", 219, 526);
  RestoreGreen1 = Reset(c, "RestoreGreen1", 242, 521, "Reset green channel");
  Label8 = Label(c, "Label8", "Blue", 22, 566);
  Blue1 = Slider(c, "Blue1", QRect(22, 581, 181, 29), -255, 255, 0);
  LabelBlue1 = Label(c, "LabelBlue1", "0", 219, 581);
  RestoreBlue1 = Reset(c, "RestoreBlue1", 244, 577, "Reset blue channel");
  CheckBoxRed1 = Check(c, "CheckBoxRed1", "Red", QRect(17, 623, 75, 17));
  CheckBoxGreen1 = Check(c, "CheckBoxGreen1", "Green", QRect(98, 623, 75, 17));
  CheckBoxBlue1 = Check(c, "CheckBoxBlue1", "Blue", QRect(184, 623, 75, 17));
  ScrollBox1->setWidget(c);
}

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
  ProgressBar1->setTextVisible(false);
  LMSetAnchors(ProgressBar1, {akTop, akRight}, kBarDesign);
  Exit1 = Button(Panel1, "Exit1", "Exit", QRect(927, 3, 75, 25));
  LMSetAnchors(Exit1, {akTop, akRight}, kBarDesign);

  StatusBar1 = new TLMStatusBar(this, {200, 275, 100, 100, 75, 50});
  StatusBar1->setObjectName("StatusBar1");
  StatusBar1->setFixedHeight(19);
}

void TForm1::ArrangeRegions() {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(0);
  lay->addWidget(ProcessingPanel1);
  lay->addWidget(Panel3);
  lay->addWidget(LumoraView1, 1);
  lay->addWidget(Panel4);
  lay->addWidget(Panel1);
  lay->addWidget(StatusBar1);
  resize(kFormClient);
}
