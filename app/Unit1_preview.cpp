// The tool panel's handlers: every change shows at once on the small
// preview, on the main thread. What a slider or button runs, and how the
// preview shows it, comes from its row of the operation table and its
// chain step (imaging/proc/lmchain.h), with the tool panel's settings.
#include <stdexcept>

#include "app/Unit1.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"

namespace {
QString Num(int v) { return QString::number(v); }
}  // namespace

void TForm1::ConnectToolPanel() {
  auto click = [this](QAbstractButton* b, void (TForm1::*h)()) {
    connect(b, &QAbstractButton::clicked, this, LMHandler([this, h] { (this->*h)(); }));
  };
  for (const TToolSlider& t : fToolSliders) {
    auto h = t.Change;
    connect(t.Slider, &QSlider::valueChanged, this, LMHandler([this, h] { (this->*h)(); }));
    click(t.Reset, t.ResetClick);
  }
  for (const TToolButton& b : fToolButtons) click(b.Button, b.Click);
  click(CheckBoxRed1, &TForm1::CheckBoxRed1Click);
  click(CheckBoxGreen1, &TForm1::CheckBox2Click);
  click(CheckBoxBlue1, &TForm1::CheckBoxBlue1Click);
  click(Restore1, &TForm1::Restore1Click);
}

void TForm1::SetPosition(QSlider* s, int value) {
  int v = std::clamp(value, s->minimum(), s->maximum());
  if (v == s->value()) return;
  {
    QSignalBlocker quiet(s);
    s->setValue(v);
  }
  for (const TToolSlider& t : fToolSliders)
    if (t.Slider == s) (this->*t.Change)();
}

const TForm1::TToolSlider& TForm1::ToolSlider(const QSlider* s) const {
  for (const TToolSlider& t : fToolSliders)
    if (t.Slider == s) return t;
  throw std::logic_error("not a slider of the tool panel");
}

void TForm1::PreviewSlider(const QSlider* s) {
  const TToolSlider& t = ToolSlider(s);
  const TLMOpSlider& setting = *t.Setting;
  TLMHourGlass busy;
  LMSetCaption(t.Value, Num(s->value()));
  if (setting.Preview == lmpvAttributes) {
    ApplyPreviewChannelOffsets();
    return;
  }
  TLumoraProc* p = LumoraView2->Proc();
  if (setting.Preview == lmpvFromBase) {
    PreviewFromBase();
  } else {
    // Replace last: back to the picture before the previous change, which
    // is snapshotted again.
    p->Undo(false);
    p->ClearUndo();
    p->SaveUndo(lmuImage, false);
  }
  if (setting.PreviewIdle || !setting.Idle(s->value())) t.Step->Run(*p, ChainSettings());
  LumoraView2->Update();
}

// Brightness and contrast alone leave the preview as it is while a run
// applies.
void TForm1::Brightness1Change() {
  if (!ApplyChange) PreviewSlider(Brightness1);
}
void TForm1::Contrast1Change() {
  if (!ApplyChange) PreviewSlider(Contrast1);
}
void TForm1::Saturation1Change() { PreviewSlider(Saturation1); }
void TForm1::Sharpen1Change() { PreviewSlider(Sharpen1); }
void TForm1::Blur1Change() { PreviewSlider(Blur1); }
void TForm1::Temperature1Change() { PreviewSlider(Temperature1); }
void TForm1::Tint1Change() { PreviewSlider(Tint1); }
void TForm1::Gamma1Change() { PreviewSlider(Gamma1); }
void TForm1::Red1Change() { PreviewSlider(Red1); }
void TForm1::Green1Change() { PreviewSlider(Green1); }
void TForm1::Blue1Change() { PreviewSlider(Blue1); }

void TForm1::ApplyPreviewChannelOffsets() {
  ChainChannelStep().Run(*LumoraView2->Proc(), ChainSettings());
  LumoraView2->Update();
}

void TForm1::PreviewFromBase() { LumoraView2->LMBitmap()->Assign(ALMBitmap.get()); }

// Unchecked, the channel goes to its lowest offset.
void TForm1::ChannelBox(QCheckBox* box, QSlider* s) {
  const TToolSlider& t = ToolSlider(s);
  TLMHourGlass busy;
  LMSetCaption(t.Value, Num(s->value()));
  s->setEnabled(box->isChecked());
  SetPosition(s, box->isChecked() ? t.Setting->Start : t.Setting->Min);
  PreviewFromBase();
  ApplyPreviewChannelOffsets();
}

void TForm1::CheckBoxRed1Click() { ChannelBox(CheckBoxRed1, Red1); }
void TForm1::CheckBox2Click() { ChannelBox(CheckBoxGreen1, Green1); }
void TForm1::CheckBoxBlue1Click() { ChannelBox(CheckBoxBlue1, Blue1); }

void TForm1::SliderReset(QSlider* s) {
  const TToolSlider& t = ToolSlider(s);
  const int start = t.Setting->Start;
  AEnableThread = false;
  SetPosition(s, start);
  LMSetCaption(t.Value, Num(start));
  PreviewFromBase();
  LumoraView2->Update();
  AEnableThread = true;
}

void TForm1::RestoreBrightness1Click() { SliderReset(Brightness1); }
void TForm1::RestoreContrast1Click() { SliderReset(Contrast1); }
void TForm1::RestoreSaturation1Click() { SliderReset(Saturation1); }
void TForm1::RestoreSharpen1Click() { SliderReset(Sharpen1); }
void TForm1::RestoreBlur1Click() { SliderReset(Blur1); }
void TForm1::RestoreTemperatureClick() { SliderReset(Temperature1); }
void TForm1::RestoreTint1Click() { SliderReset(Tint1); }
void TForm1::ResetGamma1Click() { SliderReset(Gamma1); }

void TForm1::ChannelReset(QSlider* s) {
  const TToolSlider& t = ToolSlider(s);
  SetPosition(s, t.Setting->Start);
  LMSetCaption(t.Value, Num(t.Setting->Start));
  ApplyPreviewChannelOffsets();
}

void TForm1::RestoreRed1Click() { ChannelReset(Red1); }
void TForm1::RestoreGreen1Click() { ChannelReset(Green1); }
void TForm1::RestoreBlue1Click() { ChannelReset(Blue1); }

// Runs on every click, down or up, on a fresh copy of the base.
void TForm1::PreviewButton(const TLMSpeedButton* b) {
  for (const TToolButton& t : fToolButtons) {
    if (t.Button != b) continue;
    TLMHourGlass busy;
    PreviewFromBase();
    t.Step->Run(*LumoraView2->Proc(), ChainSettings());
    LumoraView2->Update();
  }
}

void TForm1::AutoEnhance1Click() { PreviewButton(AutoEnhance1); }
void TForm1::WhiteBalanceAutoWhite1Click() { PreviewButton(WhiteBalanceAutoWhite1); }

// Every slider back to its start; the channel sliders' labels follow
// through their change handlers only.
void TForm1::Restore1Click() {
  for (const TToolSlider& t : fToolSliders) {
    SetPosition(t.Slider, t.Setting->Start);
    if (t.Setting->Preview != lmpvAttributes) LMSetCaption(t.Value, Num(t.Setting->Start));
  }
  PreviewFromBase();
  LumoraView2->Update();
}
