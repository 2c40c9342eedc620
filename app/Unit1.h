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
#include <memory>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmcontrols.h"
#include "platform/ui/lmfiledialogs.h"

class TThread;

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

 protected:
  void closeEvent(QCloseEvent* e) override;

 private:
  void CreateBanner();
  void CreateViews();
  void CreateToolPanel();
  void CreateCommandBar();
  void ArrangeRegions();
  void ConnectHandlers();
};

// The one main window; the worker thread reaches the window through it.
extern TForm1* Form1;

// Text functions of the window.
std::string ShortenTextToWidth(bool usePathEllipsis, const std::string& text,
                               const QFontMetrics& canvas, int maxWidth);
std::string InsertThousandSeparators(const std::string& text, char separator);
std::string IntToThousands(int64_t value);
