// The levels dialog.
#include "app/LevelsDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <cmath>

#include "imaging/proc/lmopscript.h"

namespace {
// Edits levels for RGB and for each channel through five pairs of slider and spin box, and turns
// them into script calls and lookup tables. fLevels holds one entry per set: ShowSet copies the
// selected one into the controls and ReadControls copies it back after an edit, then reports the
// change. fShowing marks values set by code, so that the paired controls do not answer each other.
// The table composition here also serves the curves dialog.
const char* const kSetNames[] = {"RGB", "R", "G", "B"};
const char* const kSetLetters[] = {"rgb", "r", "g", "b"};
// Gamma's slider: 0.1 .. 10 on a logarithmic scale, 1 in the middle.
int GammaToSlider(double g) { return static_cast<int>(std::lround(std::log10(g) * 500)); }
// The inverse of GammaToSlider: -500, 0 and 500 give 0.1, 1 and 10. The steps are coarse: gamma 2
// goes to 151, which comes back as about 2.0045.
double SliderToGamma(int v) { return std::pow(10.0, v / 500.0); }
}  // namespace

// Chains two mappings, the common one first. If all[100] is 120 and red's own[120] is 90, red maps
// 100 to 90. Each value in all must be a valid index into the own tables, so build them for the
// same top value.
std::array<std::vector<uint16_t>, 3> LMComposeTables(
    const std::vector<uint16_t>& all, const std::array<std::vector<uint16_t>, 3>& own) {
  std::array<std::vector<uint16_t>, 3> out;
  for (size_t c = 0; c < 3; ++c) {
    out[c].resize(all.size());
    for (size_t v = 0; v < all.size(); ++v) out[c][v] = own[c][all[v]];
  }
  return out;
}

TLevelsDialog::TLevelsDialog(QWidget* parent, const TLMHistogram& histogram)
    : QDialog(parent), fHistogram(histogram) {
  setObjectName("LevelsDialog");
  setWindowTitle("Levels");
  auto* grid = new QGridLayout(this);
  fChannel = new QComboBox(this);
  fChannel->setObjectName("LevelsChannel");
  for (const char* n : kSetNames) fChannel->addItem(n);
  grid->addWidget(new QLabel("Channel:", this), 0, 0);
  grid->addWidget(fChannel, 0, 1, 1, 2);
  struct TRow {
    const char* Name;
    const char* Caption;
    double Min, Max;
    int Decimals;
  };
  // The order is shared with ShowSet, ReadControls and Scripts, and index 2 is treated as gamma
  // throughout.
  const TRow rows[5] = {{"InBlack", "Input black:", 0, 255, 0},
                        {"InWhite", "Input white:", 0, 255, 0},
                        {"Gamma", "Gamma:", 0.1, 10, 2},
                        {"OutBlack", "Output black:", 0, 255, 0},
                        {"OutWhite", "Output white:", 0, 255, 0}};
  for (int i = 0; i < 5; ++i) {
    auto* s = new QSlider(Qt::Horizontal, this);
    s->setObjectName(QString("Levels") + rows[i].Name + "Slider");
    auto* spin = new QDoubleSpinBox(this);
    spin->setObjectName(QString("Levels") + rows[i].Name);
    spin->setRange(rows[i].Min, rows[i].Max);
    spin->setDecimals(rows[i].Decimals);
    spin->setSingleStep(i == 2 ? 0.05 : 1);
    if (i == 2)
      s->setRange(GammaToSlider(0.1), GammaToSlider(10));
    else
      s->setRange(0, 255);
    s->setMinimumWidth(200);
    grid->addWidget(new QLabel(rows[i].Caption, this), i + 1, 0);
    grid->addWidget(s, i + 1, 1);
    grid->addWidget(spin, i + 1, 2);
    fSpin[i] = spin;
    fSlider[i] = s;
    // Connected after the ranges are set: the gamma range alone lifts its spin box from 0 to 0.1,
    // which would run ReadControls before the later rows exist.
    connect(s, &QSlider::valueChanged, this, [this, i](int v) {
      if (fShowing) return;
      fShowing = true;
      fSpin[i]->setValue(i == 2 ? SliderToGamma(v) : v);
      fShowing = false;
      ReadControls();
    });
    connect(spin, &QDoubleSpinBox::valueChanged, this, [this, i](double v) {
      if (fShowing) return;
      fShowing = true;
      // The slider only takes the nearest step. With fShowing set it does not write back, so a
      // typed gamma of 2.00 stays 2.00 instead of turning into the slider's value.
      fSlider[i]->setValue(i == 2 ? GammaToSlider(v) : static_cast<int>(std::lround(v)));
      fShowing = false;
      ReadControls();
    });
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* autoButton = buttons->addButton("Auto", QDialogButtonBox::ActionRole);
  autoButton->setObjectName("LevelsAuto");
  QPushButton* reset = buttons->addButton("Reset", QDialogButtonBox::ResetRole);
  reset->setObjectName("LevelsReset");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(autoButton, &QPushButton::clicked, this, [this] { AutoClick(); });
  connect(reset, &QPushButton::clicked, this, [this] {
    // Clears all four sets, not just the one on show.
    fLevels = {};
    ShowSet();
    if (OnChange) OnChange();
  });
  grid->addWidget(buttons, 6, 0, 1, 3);
  connect(fChannel, &QComboBox::currentIndexChanged, this,
          [this](int i) { SelectSet(static_cast<TSet>(i)); });
  ShowSet();
}

void TLevelsDialog::SetLevels(TSet s, const TLMLevels& l) {
  fLevels[s] = l;
  if (s == fSet) ShowSet();
  if (OnChange) OnChange();
}

void TLevelsDialog::SelectSet(TSet s) {
  fSet = s;
  if (fChannel->currentIndex() != s) fChannel->setCurrentIndex(s);
  ShowSet();
}

void TLevelsDialog::AutoClick() {
  const std::array<TLMLevels, 3> a = LMAutoLevels(fHistogram);
  // The automatic levels are applied after the RGB ones, so an RGB setting left in place would
  // shift the values they were worked out for.
  fLevels[lsRGB] = {};
  for (int c = 0; c < 3; ++c) fLevels[lsRed + c] = a[c];
  ShowSet();
  if (OnChange) OnChange();
}

void TLevelsDialog::ShowSet() {
  const TLMLevels& l = fLevels[fSet];
  const double v[5] = {l.InBlack, l.InWhite, l.Gamma, l.OutBlack, l.OutWhite};
  // Without this the first changed control would run ReadControls and overwrite the entry with a
  // mix of new and old values. It also leaves a stored fraction intact when a spin box shows it
  // rounded; the next edit by the user replaces all five values with the shown ones.
  fShowing = true;
  for (int i = 0; i < 5; ++i) {
    fSpin[i]->setValue(v[i]);
    fSlider[i]->setValue(i == 2 ? GammaToSlider(v[i]) : static_cast<int>(std::lround(v[i])));
  }
  fShowing = false;
}

// Reads the spin boxes alone, as they hold finer values than the sliders.
void TLevelsDialog::ReadControls() {
  TLMLevels& l = fLevels[fSet];
  l = {fSpin[0]->value(), fSpin[1]->value(), fSpin[2]->value(), fSpin[3]->value(),
       fSpin[4]->value()};
  if (OnChange) OnChange();
}

// Compares the settings, not the resulting tables as the curves dialog does.
bool TLevelsDialog::Identity() const {
  for (const TLMLevels& l : fLevels)
    if (!(l == TLMLevels{})) return false;
  return true;
}

std::vector<std::string> TLevelsDialog::Scripts() const {
  std::vector<std::string> out;
  for (int s = lsRGB; s <= lsBlue; ++s) {
    const TLMLevels& l = fLevels[s];
    // Sets at their defaults give no call, so an untouched dialog returns an empty list. RGB comes
    // first, matching the order in Tables.
    if (l == TLMLevels{}) continue;
    TLMOpCall call;
    call.name = "levels";
    call.op = &LMOperation("levels");
    call.args = {l.InBlack, l.InWhite, l.Gamma, l.OutBlack, l.OutWhite};
    call.text = kSetLetters[s];
    out.push_back(call.Script());
  }
  return out;
}

// Both stages use the same M, because the output of the RGB table indexes the channel's table.
std::array<std::vector<uint16_t>, 3> TLevelsDialog::Tables(int32_t M) const {
  std::array<std::vector<uint16_t>, 3> own;
  for (int c = 0; c < 3; ++c) own[c] = LMLevelsTable(fLevels[lsRed + c], M);
  return LMComposeTables(LMLevelsTable(fLevels[lsRGB], M), own);
}
