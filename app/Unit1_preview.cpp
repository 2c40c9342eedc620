// The tool panel's handlers: every change shows at once on the small
// preview, on the main thread.
#include "app/Unit1.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"

namespace {
QString Num(int v) { return QString::number(v); }
}  // namespace

void TForm1::ConnectToolPanel() {
  fChangeHandlers = {
      {Brightness1, &TForm1::Brightness1Change},
      {Contrast1, &TForm1::Contrast1Change},
      {Saturation1, &TForm1::Saturation1Change},
      {Sharpen1, &TForm1::Sharpen1Change},
      {Blur1, &TForm1::Blur1Change},
      {Temperature1, &TForm1::Temperature1Change},
      {Tint1, &TForm1::Tint1Change},
      {Gamma1, &TForm1::Gamma1Change},
      {Red1, &TForm1::Red1Change},
      {Green1, &TForm1::Green1Change},
      {Blue1, &TForm1::Blue1Change},
  };
  for (auto& [slider, handler] : fChangeHandlers) {
    auto h = handler;
    connect(slider, &QSlider::valueChanged, this, LMHandler([this, h] { (this->*h)(); }));
  }
  auto click = [this](QAbstractButton* b, void (TForm1::*h)()) {
    connect(b, &QAbstractButton::clicked, this, LMHandler([this, h] { (this->*h)(); }));
  };
  click(CheckBoxRed1, &TForm1::CheckBoxRed1Click);
  click(CheckBoxGreen1, &TForm1::CheckBox2Click);
  click(CheckBoxBlue1, &TForm1::CheckBoxBlue1Click);
  click(RestoreBrightness1, &TForm1::RestoreBrightness1Click);
  click(RestoreContrast1, &TForm1::RestoreContrast1Click);
  click(RestoreSaturation1, &TForm1::RestoreSaturation1Click);
  click(RestoreSharpen1, &TForm1::RestoreSharpen1Click);
  click(RestoreBlur1, &TForm1::RestoreBlur1Click);
  click(RestoreTemperature, &TForm1::RestoreTemperatureClick);
  click(RestoreTint1, &TForm1::RestoreTint1Click);
  click(ResetGamma1, &TForm1::ResetGamma1Click);
  click(RestoreRed1, &TForm1::RestoreRed1Click);
  click(RestoreGreen1, &TForm1::RestoreGreen1Click);
  click(RestoreBlue1, &TForm1::RestoreBlue1Click);
  click(AutoEnhance1, &TForm1::AutoEnhance1Click);
  click(WhiteBalanceAutoWhite1, &TForm1::WhiteBalanceAutoWhite1Click);
  click(Restore1, &TForm1::Restore1Click);
}

void TForm1::SetPosition(QSlider* s, int value) {
  int v = std::clamp(value, s->minimum(), s->maximum());
  if (v == s->value()) return;
  {
    QSignalBlocker quiet(s);
    s->setValue(v);
  }
  auto it = fChangeHandlers.find(s);
  if (it != fChangeHandlers.end()) (this->*(it->second))();
}

void TForm1::ReplaceLast(QSlider* s, QLabel* l, const std::function<void(TLumoraProc&)>& op) {
  TLMHourGlass busy;
  LMSetCaption(l, Num(s->value()));
  TLumoraProc* p = LumoraView2->Proc();
  p->Undo(false);
  p->ClearUndo();
  p->SaveUndo(lmuImage, false);
  if (op) op(*p);
  LumoraView2->Update();
}

void TForm1::Brightness1Change() {
  if (ApplyChange) return;
  int v = Brightness1->value();
  ReplaceLast(Brightness1, LabelBrightness1,
              [v](TLumoraProc& p) { p.AdjustBrightnessContrastSaturation(v, -1, -1); });
}

void TForm1::Contrast1Change() {
  if (ApplyChange) return;
  int v = Contrast1->value();
  ReplaceLast(Contrast1, LabelContrast1,
              [v](TLumoraProc& p) { p.AdjustBrightnessContrastSaturation(-1, v, -1); });
}

void TForm1::Saturation1Change() {
  int v = Saturation1->value();
  ReplaceLast(Saturation1, LabelSaturation1,
              [v](TLumoraProc& p) { p.AdjustBrightnessContrastSaturation(-1, -1, v); });
}

void TForm1::Sharpen1Change() {
  int v = Sharpen1->value();
  ReplaceLast(Sharpen1, LabelSharpen1, [v](TLumoraProc& p) { p.Sharpen(v, 4); });
}

void TForm1::Blur1Change() {
  int v = Blur1->value();
  ReplaceLast(Blur1, LabelBlur1, [v](TLumoraProc& p) { p.Blur(static_cast<double>(v)); });
}

void TForm1::Temperature1Change() {
  TLMHourGlass busy;
  LMSetCaption(LabelTemperature1, Num(Temperature1->value()));
  LumoraView2->LMBitmap()->Assign(ALMBitmap.get());
  LumoraView2->Proc()->AdjustTemperature(Temperature1->value());
  LumoraView2->Update();
}

void TForm1::Tint1Change() {
  int v = Tint1->value();
  ReplaceLast(Tint1, LabelTint1, [v](TLumoraProc& p) { p.AdjustTint(v); });
}

void TForm1::Gamma1Change() {
  int v = Gamma1->value();
  ReplaceLast(Gamma1, LabelGamma1, [v](TLumoraProc& p) {
    if (v != 0) p.GammaCorrect(static_cast<double>(v), TLMChannels{lmcRed, lmcGreen, lmcBlue});
  });
}

void TForm1::Red1Change() {
  TLMHourGlass busy;
  LMSetCaption(LabelRed1, Num(Red1->value()));
  ApplyPreviewChannelOffsets();
}

void TForm1::Green1Change() {
  TLMHourGlass busy;
  LMSetCaption(LabelGreen1, Num(Green1->value()));
  ApplyPreviewChannelOffsets();
}

void TForm1::Blue1Change() {
  TLMHourGlass busy;
  LMSetCaption(LabelBlue1, Num(Blue1->value()));
  ApplyPreviewChannelOffsets();
}

void TForm1::ApplyPreviewChannelOffsets() {
  TLMBitmap* b = LumoraView2->LMBitmap();
  b->SetChannelOffset(lmcRed, Red1->value());
  b->SetChannelOffset(lmcGreen, Green1->value());
  b->SetChannelOffset(lmcBlue, Blue1->value());
  LumoraView2->Update();
}

void TForm1::PreviewFromBase() { LumoraView2->LMBitmap()->Assign(ALMBitmap.get()); }

void TForm1::ChannelBox(QCheckBox* box, QSlider* s, QLabel* l) {
  TLMHourGlass busy;
  LMSetCaption(l, Num(s->value()));
  s->setEnabled(box->isChecked());
  SetPosition(s, box->isChecked() ? 0 : -255);
  PreviewFromBase();
  ApplyPreviewChannelOffsets();
}

void TForm1::CheckBoxRed1Click() { ChannelBox(CheckBoxRed1, Red1, LabelRed1); }
void TForm1::CheckBox2Click() { ChannelBox(CheckBoxGreen1, Green1, LabelGreen1); }
void TForm1::CheckBoxBlue1Click() { ChannelBox(CheckBoxBlue1, Blue1, LabelBlue1); }

void TForm1::SliderReset(QSlider* s, QLabel* l, int start) {
  AEnableThread = false;
  SetPosition(s, start);
  LMSetCaption(l, Num(start));
  PreviewFromBase();
  LumoraView2->Update();
  AEnableThread = true;
}

void TForm1::RestoreBrightness1Click() { SliderReset(Brightness1, LabelBrightness1, 0); }
void TForm1::RestoreContrast1Click() { SliderReset(Contrast1, LabelContrast1, 0); }
void TForm1::RestoreSaturation1Click() { SliderReset(Saturation1, LabelSaturation1, 0); }
void TForm1::RestoreSharpen1Click() { SliderReset(Sharpen1, LabelSharpen1, 0); }
void TForm1::RestoreBlur1Click() { SliderReset(Blur1, LabelBlur1, 0); }
void TForm1::RestoreTemperatureClick() {
  SliderReset(Temperature1, LabelTemperature1, Temperature1->minimum());
}
void TForm1::RestoreTint1Click() { SliderReset(Tint1, LabelTint1, 0); }
void TForm1::ResetGamma1Click() { SliderReset(Gamma1, LabelGamma1, 0); }

void TForm1::ChannelReset(QSlider* s, QLabel* l) {
  SetPosition(s, 0);
  LMSetCaption(l, "0");
  ApplyPreviewChannelOffsets();
}

void TForm1::RestoreRed1Click() { ChannelReset(Red1, LabelRed1); }
void TForm1::RestoreGreen1Click() { ChannelReset(Green1, LabelGreen1); }
void TForm1::RestoreBlue1Click() { ChannelReset(Blue1, LabelBlue1); }

void TForm1::AutoEnhance1Click() {
  TLMHourGlass busy;
  PreviewFromBase();
  LumoraView2->Proc()->AutoEnhance3(0.35, 80);
  LumoraView2->Update();
}

void TForm1::WhiteBalanceAutoWhite1Click() {
  TLMHourGlass busy;
  PreviewFromBase();
  LumoraView2->Proc()->WhiteBalance_AutoWhite();
  LumoraView2->Update();
}

void TForm1::Restore1Click() {
  struct {
    QSlider* s;
    QLabel* l;
    int v;
  } rows[] = {{Brightness1, LabelBrightness1, 0},
              {Contrast1, LabelContrast1, 0},
              {Saturation1, LabelSaturation1, 0},
              {Sharpen1, LabelSharpen1, 0},
              {Blur1, LabelBlur1, 0},
              {Temperature1, LabelTemperature1, 900},
              {Tint1, LabelTint1, 0},
              {Gamma1, LabelGamma1, 0}};
  for (auto& r : rows) {
    SetPosition(r.s, r.v);
    LMSetCaption(r.l, Num(r.v));
  }
  SetPosition(Red1, 0);
  SetPosition(Green1, 0);
  SetPosition(Blue1, 0);
  PreviewFromBase();
  LumoraView2->Update();
}
