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
#include <span>
#include <string>
#include <vector>

#include "app/ParkedPicture.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/proc/lmchain.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmcontrols.h"
#include "platform/ui/lmfiledialogs.h"

class QAction;
class QSettings;
class QMenu;
class TThread;
class TLumoraProc;
class TIOParams;
struct TChainSettings;
struct TChainStep;
struct TLMOpSlider;
struct TSliderRow;
class THistogramBox;
class TCropTool;
class TToolOverlay;
struct TLMPreset;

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
  // Fit of the main view, pictures of one pixel's width or height included.
  void FitMainView();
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

  // --- the document ------------------------------------------------------------
  // The file Save writes: the one last opened or saved with Save As (empty
  // before the first Open).
  const std::string& DocumentFile() const { return fDocument; }
  bool HasPicture() const { return !fDocument.empty(); }
  // Anything applied, undone, redone or restored since the last Open or Save.
  bool Modified() const { return fModified; }
  // Before the picture is replaced or the window closes: with unsaved
  // changes asks Save / Discard / Cancel; false when the user cancelled (or
  // the save failed).
  bool AskToKeepChanges();
  // The file named on the command line: opened as Open does; a file that
  // cannot be read is reported like a failed Open.
  bool OpenFromCommandLine(const std::string& fileName);
  // Asks about unsaved changes, stops a run, then opens (drag and drop,
  // recent files, folder navigation).
  bool OpenAsUser(const std::string& fileName);

  // --- redo and history ----------------------------------------------------------
  void Redo1Click();
  // Back to the picture before the undo step at position (0 = newest),
  // or forward to the one after the redo step at position.
  void UndoTo(int position);
  void RedoTo(int position);

  // --- a run -------------------------------------------------------------------------
  // Stops the running chain after its step in progress; the picture goes
  // back to how it was before Apply and the run's undo steps are dropped.
  void CancelRun();
  // Main thread: the step count of the running chain ("Step 3 of 11").
  void ShowRunStep(int step, int count);
  QLabel* LabelStep1;

  // --- zoom and folder navigation ------------------------------------------------
  void ZoomIn();
  void ZoomOut();
  void ZoomActualSize();
  void ZoomToFit();
  void ShowZoom();
  // Readable pictures of the current picture's folder, in natural name order.
  std::vector<std::string> FolderPictures() const;
  // Opens the next (+1) or previous (-1) picture of the folder.
  bool OpenNeighbour(int direction);

  // --- start, screen and settings ----------------------------------------------------
  // Places the window within a screen's available area, smaller or
  // maximized when that area is smaller than the window.
  void PlaceOnScreen(const QRect& available);
  // Reads the remembered geometry, folder, recent files, tool panel and
  // save options, and from then on remembers them (QSettings). True when a
  // geometry was restored.
  bool RestoreSettings();
  void StoreSettings();
  const std::vector<std::string>& RecentFiles() const { return fRecent; }
  const std::string& LastFolder() const { return fLastFolder; }
  // Where the file dialogs start: the picture's folder, else the last
  // folder, else the user's Pictures folder.
  std::string DialogFolder() const;
  // Options of the writers, applied to every save (and remembered).
  struct TSaveOptions {  // the writers' own defaults
    int JpegQuality = 80;
    int PngCompression = 5;
    int WebpQuality = 75;
    bool operator==(const TSaveOptions&) const = default;
  };
  TSaveOptions SaveOptions;
  // The box that sets them; SetSaveOptions sets and remembers them.
  void ShowSaveOptions();
  void SetSaveOptions(const TSaveOptions& o);
  // The largest picture Open reads (the pixel limit of every reader), asked
  // for from the commands menu and remembered; 0 means no limit.
  void ShowLargestPicture();
  void SetLargestPicture(int64_t pixels);
  static constexpr int kMaxMegapixels = 1000000;

  // --- commands menu -----------------------------------------------------------------
  // The menu of the commands that have no button (on the banner's and the
  // status bar's context menu). Later tools add theirs here.
  QMenu* CommandsMenu() const { return fCommands; }
  // The window's actions with their keys, by name ("Open", "Redo", ...).
  QAction* Action(const std::string& name) const;

  // --- the adjustment chain ------------------------------------------------------
  void Apply1Click();
  void ThreadTerminate(TThread* Sender);
  // Set while a run is being cancelled.
  bool RunCancelled() const { return fCancelRequested; }
  // The settings of a run as the tool panel shows them now: every slider's
  // position and both buttons (the worker reads them when its copy is
  // ready).
  TChainSettings ChainSettings() const;
  // Whether the button of a step that reads one (ReadsButton) is down; the
  // worker asks just before the step.
  bool ButtonDown(const TChainStep& step) const;

  // Pause of Undo's banner (250 ms); tests shorten it.
  static int UndoPauseMs;

  // --- editing tools (app/Unit1_tools.cpp) --------------------------------------------
  // The floating histogram of what the main view shows (key H).
  THistogramBox* Histogram() const { return fHistogram; }
  // Recomputes it from the main view (or the tool preview drawn over it).
  void RefreshHistogram();
  // One tool step on the main view's picture: a table call ("crop:0,0,10,10"),
  // one undo step with caption; preview and base copies follow as after Open.
  // False when there is no picture, a run is going or the call is invalid.
  bool RunTool(const std::string& script, const std::string& caption);
  // Several calls as one undo step (levels and curves: RGB, then R, G, B).
  bool RunTools(const std::vector<std::string>& scripts, const std::string& caption);
  // Compare: the picture before the last Apply in the main view and the
  // preview's base in the preview box; no pixels change.
  void SetCompare(bool on);
  bool Comparing() const { return fComparing; }
  // The crop rubber band on the main view (Enter applies, Escape leaves).
  void StartCrop();
  TCropTool* CropTool() const { return fCrop; }
  void StraightenClick();
  void LevelsClick();
  void CurvesClick();
  // The tool panel's settings and the tool steps since the last Apply.
  TLMPreset CurrentPreset() const;
  bool SavePreset(const std::string& fileName);
  bool LoadPreset(const std::string& fileName);
  void SavePresetClick();
  void LoadPresetClick();
  // Draws a screen-size tool preview over the main view (levels, curves).
  TToolOverlay* ToolOverlay() const { return fOverlay; }
  // When Apply has ended: the picture before it is what Compare shows
  // (nullptr: the run was cancelled).
  void RememberBeforeApply(std::unique_ptr<TLMBitmap> before);
  // After Undo or Redo: base copies follow a picture of another size.
  void AfterToolHistoryMove();
  // After Open: nothing to compare with, no tool steps.
  void ToolsAfterOpen();
  // At the end of Apply: a loaded preset's steps run after its chain.
  void ToolsAfterApply();
  // The tool panel's sliders and buttons as a run reads them.
  TChainSettings PanelSettings() const;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

 private:
  void CreateBanner();
  void CreateViews();
  void CreateToolPanel();
  void CreateCommandBar();
  void ArrangeRegions();
  void ConnectHandlers();
  void ConnectToolPanel();
  void ConnectCommands();
  // The tool panel's rows (Unit1_layout.cpp): each slider with the
  // operation table's slider it stands for (range, start, preview) and the
  // chain step it drives; each button with its chain step.
  struct TToolSlider {
    const TLMOpSlider* Setting;
    const TChainStep* Step;
    QSlider* Slider;
    QLabel* Value;
    QPushButton* Reset;
    void (TForm1::*Change)();
    void (TForm1::*ResetClick)();
  };
  struct TToolButton {
    const TChainStep* Step;
    TLMSpeedButton* Button;
    void (TForm1::*Click)();
  };
  void CreateSliderRows(QWidget* content, std::span<const TSliderRow> rows);
  const TToolSlider& ToolSlider(const QSlider* s) const;
  // A slider's change: its label, then its preview as the table says.
  void PreviewSlider(const QSlider* s);
  void PreviewButton(const TLMSpeedButton* b);
  void ChannelBox(QCheckBox* box, QSlider* s);
  void SliderReset(QSlider* s);
  void ChannelReset(QSlider* s);
  void ApplyPreviewChannelOffsets();
  void PreviewFromBase();
  // Preview := main view at one eighth of its width, stretched, history
  // cleared (Open and Undo).
  void RebuildPreview();
  void ShowFileInStatusBar(const std::string& fileName);
  bool SaveMainPicture(const std::string& fileName);
  bool MayWrite(const std::string& fileName);
  void ClosePending();
  void CreateActions();
  void CreateCommandsMenu();
  void FillHistoryMenu(QMenu* m);
  void FillRecentMenu(QMenu* m);
  void ArrangeCommandBar();
  void ShowUndoState();
  void EnableFileCommands();
  // Undo's and Redo's banner: "Undoing X" for the pause.
  void HistoryBanner(const QString& text);
  void AfterHistoryMove();
  void StopRunAndWait();
  void RememberFile(const std::string& fileName);
  void WriteSettings(const std::function<void(QSettings&)>& write);
  void ApplySaveOptions(TIOParams& p) const;
  bool eventFilter(QObject* o, QEvent* e) override;
  void CreateTools();
  void RebaseAfterTool();

  THistogramBox* fHistogram = nullptr;
  TCropTool* fCrop = nullptr;
  TToolOverlay* fOverlay = nullptr;
  TParkedPicture fCompareBefore;            // the main picture before the last Apply
  TToolOverlay* fCompareOverlay = nullptr;  // the preview box's base, while comparing
  bool fComparing = false;
  // Tool calls since the last Apply or Open, each with the undo count after
  // it: those above the current count have been undone.
  std::vector<std::pair<int, std::string>> fToolSteps;
  std::vector<std::string> fPendingSteps;    // a loaded preset's steps, for after Apply
  std::unique_ptr<TChainSettings> fApplied;  // what the last Apply read
  bool fApplyEnded = false;
  ptrdiff_t fStepsBeforeApply = 0;  // tool steps the last Apply started from
  bool fCompareHeld = false;

  bool fClosePending = false;
  bool fCloseAnswered = false;
  std::string fDocument;
  std::string fIncompleteFile;  // the damaged file last opened, if any
  bool fModified = false;
  // A run: the picture, the undo count and the modified state before it.
  std::unique_ptr<TLMBitmap> fBeforeRun;
  int fUndoBeforeRun = 0;
  bool fModifiedBeforeRun = false;
  bool fCancelRequested = false;
  bool fSettingsOn = false;
  std::vector<std::string> fRecent;
  std::string fLastFolder;
  std::map<std::string, QAction*> fActions;
  QMenu* fCommands = nullptr;
  std::vector<TToolSlider> fToolSliders;
  std::vector<TToolButton> fToolButtons;
};

// The one main window; the worker thread reaches the window through it.
extern TForm1* Form1;

// Text functions of the window.
std::string ShortenTextToWidth(bool usePathEllipsis, const std::string& text,
                               const QFontMetrics& canvas, int maxWidth);
std::string InsertThousandSeparators(const std::string& text, char separator);
std::string IntToThousands(int64_t value);
