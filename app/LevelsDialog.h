// TLevelsDialog: levels for red, green and blue together (RGB) and for each
// of them (R, G, B): input black and white points, gamma, output black and
// white points, and Auto from the picture's histogram. Every change is
// reported (OnChange) so that the window previews it; the result is a list
// of table calls ("levels:IB,IW,G,OB,OW,CHANNELS"), RGB first.
#pragma once

#include <QDialog>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "imaging/proc/histogram.h"
#include "imaging/proc/levels_curves.h"

class QComboBox;
class QDoubleSpinBox;
class QSlider;

class TLevelsDialog : public QDialog {
 public:
  // Channel sets of the dialog, in the order of its channel list.
  enum TSet { lsRGB, lsRed, lsGreen, lsBlue };

  TLevelsDialog(QWidget* parent, const TLMHistogram& histogram);
  std::function<void()> OnChange;

  const TLMLevels& Levels(TSet s) const { return fLevels[s]; }
  void SetLevels(TSet s, const TLMLevels& l);
  // The set the controls show.
  void SelectSet(TSet s);
  // Auto: each of red, green and blue stretched between its 0.1 % and
  // 99.9 % points, RGB back to its start.
  void AutoClick();
  // Nothing to apply: every set at its start.
  bool Identity() const;
  std::vector<std::string> Scripts() const;
  // The composed tables for 0..M samples (RGB, then the channel's own).
  std::array<std::vector<uint16_t>, 3> Tables(int32_t M) const;

 private:
  void ShowSet();
  void ReadControls();

  TLMHistogram fHistogram;
  std::array<TLMLevels, 4> fLevels{};
  TSet fSet = lsRGB;
  bool fShowing = false;
  QComboBox* fChannel;
  // ib, iw, gamma, ob, ow
  std::array<QDoubleSpinBox*, 5> fSpin{};
  std::array<QSlider*, 5> fSlider{};
};

// The tables of several sets applied one after the other (RGB, then R, G, B).
std::array<std::vector<uint16_t>, 3> LMComposeTables(
    const std::vector<std::uint16_t>& all, const std::array<std::vector<uint16_t>, 3>& own);
