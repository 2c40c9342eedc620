// TForm1, the main window: the banner, the main view with the floating
// preview box and the tool panel, the command bar and the status bar, and
// the editing state of the window.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmcontrols.h"
#include "platform/ui/lmfiledialogs.h"

class TThread;
class TLumoraProc;

class TForm1 : public QWidget {
  Q_OBJECT
 public:
  explicit TForm1(QWidget* parent = nullptr);
  ~TForm1() override;

  // --- editing state -------------------------------------------------------
  std::unique_ptr<TLMBitmap> ALMBitmap;      // preview base (one eighth wide)
  std::unique_ptr<TLMBitmap> AMainLMBitmap;  // the picture as opened
  bool AEnableThread = true;
  bool Dragged = false;
  QPoint OldPos;               // screen position at the previous drag step
  TThread* AThread = nullptr;  // the running chain thread, not owned
  bool ApplyChange = false;

  // --- banner ----------------------------------------------------------------
  TLMPanel* ProcessingPanel1;
  QLabel* LabelThread1;
  QLabel* LabelProcedure1;
  QPushButton* Exit2;
  TLMSpeedButton* ViewRightPanel1;
  TLMPanel* Panel3;

  // --- main view and what floats over it ------------------------------------
  TLumoraView* LumoraView1;
  TLMPanel* RightPanel1;
  QScrollArea* ScrollBox1;
  TLMGroupBox* GroupBox1;
  TLumoraView* LumoraView2;
  QPushButton* Restore1;

  // --- command bar and status bar --------------------------------------------
  TLMPanel* Panel4;
  TLMPanel* Panel1;
  QPushButton* Open1;
  QPushButton* Save1;
  QPushButton* SaveAs1;
  QCheckBox* Fit1;
  QPushButton* Undo1;
  QPushButton* Information1;
  QPushButton* RestoreImage1;
  QPushButton* Apply1;
  QProgressBar* ProgressBar1;
  QPushButton* Exit1;
  TLMStatusBar* StatusBar1;

  // --- tool panel (inside ScrollBox1) ----------------------------------------
  QLabel *Label1, *Label2, *SaturationLabel1, *SharpenLabel1, *Label3, *TemperatureLabel1,
      *TintLabel1, *Label4, *Label9, *Label6, *Label7, *Label8;
  QSlider *Brightness1, *Contrast1, *Saturation1, *Sharpen1, *Blur1, *Temperature1, *Tint1, *Gamma1,
      *Red1, *Green1, *Blue1;
  QLabel *LabelBrightness1, *LabelContrast1, *LabelSaturation1, *LabelSharpen1, *LabelBlur1,
      *LabelTemperature1, *LabelTint1, *LabelGamma1, *LabelRed1, *LabelGreen1, *LabelBlue1;
  QPushButton *RestoreBrightness1, *RestoreContrast1, *RestoreSaturation1, *RestoreSharpen1,
      *RestoreBlur1, *RestoreTemperature, *RestoreTint1, *ResetGamma1, *RestoreRed1, *RestoreGreen1,
      *RestoreBlue1;
  TLMSpeedButton* AutoEnhance1;
  TLMSpeedButton* WhiteBalanceAutoWhite1;
  QCheckBox *CheckBoxRed1, *CheckBoxGreen1, *CheckBoxBlue1;

  TOpenLumoraDialog OpenLumoraDialog1;
  TSaveLumoraDialog SaveLumoraDialog1;

  // --- handlers ------------------------------------------------------------------
  void FormCreate();
  // Asks a running chain to stop and waits for it, serving its hand-overs.
  void FormClose();
  void FormDestroy();
  void Exit1Click();
  void GroupBox1MouseDown(QMouseEvent* e);
  void GroupBox1MouseMove(QMouseEvent* e);
  void GroupBox1MouseUp(QMouseEvent* e);
  void LumoraView2MouseDown(QMouseEvent* e) { GroupBox1MouseDown(e); }
  void LumoraView2MouseMove(QMouseEvent* e) { GroupBox1MouseMove(e); }
  void LumoraView2MouseUp(QMouseEvent* e) { GroupBox1MouseUp(e); }
  void LumoraView1MouseMove(QMouseEvent* e);
  void ViewRightPanel1Click();
  void Fit1Click();
  void LumoraView1Resize();
  void LumoraView1Progress(void* Sender, int per);
  void LumoraView1FinishWork(void* Sender);
  void Information1Click();

  // --- live preview (tool panel) --------------------------------------------------
  void Brightness1Change();
  void Contrast1Change();
  void Saturation1Change();
  void Sharpen1Change();
  void Blur1Change();
  void Temperature1Change();
  void Tint1Change();
  void Gamma1Change();
  void Red1Change();
  void Green1Change();
  void Blue1Change();
  void CheckBoxRed1Click();
  void CheckBox2Click();
  void CheckBoxBlue1Click();
  void RestoreBrightness1Click();
  void RestoreContrast1Click();
  void RestoreSaturation1Click();
  void RestoreSharpen1Click();
  void RestoreBlur1Click();
  void RestoreTemperatureClick();
  void RestoreTint1Click();
  void ResetGamma1Click();
  void RestoreRed1Click();
  void RestoreGreen1Click();
  void RestoreBlue1Click();
  void AutoEnhance1Click();
  void WhiteBalanceAutoWhite1Click();
  void Restore1Click();
  // Sets a slider from code: clamped to its range; its change handler runs
  // (directly, so that its exceptions reach the caller) only on a change.
  void SetPosition(QSlider* s, int value);

  // --- file and history commands ----------------------------------------------
  void Open1Click();
  // Open's work after the dialog; false (window unchanged) when the file
  // cannot be read.
  bool OpenFile(const std::string& fileName);
  void Save1Click();
  void SaveAs1Click();
  void Undo1Click();
  void RestoreImage1Click();

  // --- the adjustment chain ------------------------------------------------------
  void Apply1Click();
  void ThreadTerminate(TThread* Sender);

  // Pause of Undo's banner (250 ms); tests shorten it.
  static int UndoPauseMs;

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateBanner();
  void CreateViews();
  void CreateToolPanel();
  void CreateCommandBar();
  void ArrangeRegions();
  void ConnectHandlers();
  void ConnectToolPanel();
  void ConnectCommands();
  // Replace-last preview change: undo the previous adjustment, snapshot,
  // run op, refresh.
  void ReplaceLast(QSlider* s, QLabel* l, const std::function<void(TLumoraProc&)>& op);
  void ChannelBox(QCheckBox* box, QSlider* s, QLabel* l);
  void SliderReset(QSlider* s, QLabel* l, int start);
  void ChannelReset(QSlider* s, QLabel* l);
  void ApplyPreviewChannelOffsets();
  void PreviewFromBase();
  // Preview := main view at one eighth of its width, stretched, history
  // cleared (Open and Undo).
  void RebuildPreview();
  void ShowFileInStatusBar(const std::string& fileName);
  void SaveMainPicture(const std::string& fileName);
  void ClosePending();

  bool fClosePending = false;
  std::map<QSlider*, void (TForm1::*)()> fChangeHandlers;
};

// The one main window; the worker thread reaches the window through it.
extern TForm1* Form1;

// Text functions of the window.
std::string ShortenTextToWidth(bool usePathEllipsis, const std::string& text,
                               const QFontMetrics& canvas, int maxWidth);
std::string InsertThousandSeparators(const std::string& text, char separator);
std::string IntToThousands(int64_t value);
