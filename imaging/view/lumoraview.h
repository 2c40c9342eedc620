// TLumoraView, the display control: shows one image buffer at a zoom with
// scroll offsets, fits or stretches it to the control, and lets the user zoom
// (clicks, wheel) and scroll (drag) with the mouse. It owns its picture and
// creates on first use the file object (IO) and the processor (Proc) that
// work on it, handing them its progress and finish events.
//
// Painting renders only the part of the picture that is shown, through the
// picture's own renderer (so its channel offsets show), and keeps that
// rendering until the picture, the zoom, the scroll position or the size
// changes: a repaint with nothing changed is a plain copy.
//
// A picture with an embedded colour profile is drawn in the colours of the
// screen's profile (sRGB without one): the rows drawn are converted through
// Little CMS as they are rendered, the picture itself never. A picture
// without a profile is drawn as its samples say.
#pragma once

#include <QCursor>
#include <QImage>
#include <QWidget>
#include <functional>
#include <memory>
#include <span>
#include <vector>

#include "imaging/buffer/lmbinding.h"
#include "imaging/buffer/lmtypes.h"

class QScrollBar;
class TLMBitmap;
class TLMColorTransform;
class TLumoraIO;
class TLumoraProc;

enum TLMMouseInteractItem : uint8_t { miZoom, miScroll };
using TLMMouseInteract = TLMSet<TLMMouseInteractItem, uint8_t>;

enum TLMFitMode : uint8_t { lmfmBoth, lmfmWidth, lmfmHeight };

enum TLMMouseWheelAction : uint8_t { lmmwNone, lmmwZoom };
enum TLMMouseWheelVariation : uint8_t { lmmwPercentage, lmmwAbsolute };
enum TLMMouseWheelZoomPosition : uint8_t { lmmwCenter, lmmwCursor };
struct TLMMouseWheelParams {
  TLMMouseWheelAction Action = lmmwZoom;
  TLMMouseWheelVariation Variation = lmmwPercentage;
  int Value = 8;
  TLMMouseWheelZoomPosition ZoomPosition = lmmwCenter;
  bool InverseDirection = false;
};

class TLumoraView : public QWidget, public ILMDisplayBinding {
  Q_OBJECT
 public:
  using TMouseEvent = std::function<void(TLumoraView* Sender, QMouseEvent* e)>;
  using TNotify = std::function<void(TLumoraView* Sender)>;

  explicit TLumoraView(QWidget* parent = nullptr);
  ~TLumoraView() override;

  // --- picture and its workers --------------------------------------------
  TLMBitmap* LMBitmap() const { return fBitmap.get(); }
  // The platform bitmap of the original; here the same buffer, and reading
  // it switches LegacyBitmap on.
  TLMBitmap* Bitmap();
  bool LegacyBitmap() const { return fLegacyBitmap; }
  void SetLegacyBitmap(bool v) { fLegacyBitmap = v; }
  TLumoraIO* IO();
  TLumoraProc* Proc();
  bool HasIO() const { return fIO != nullptr; }
  bool HasProc() const { return fProc != nullptr; }

  // --- zoom and scroll ---------------------------------------------------------
  double Zoom() const { return fZoomX; }
  void SetZoom(double z);
  double ZoomX() const { return fZoomX; }
  void SetZoomX(double z);
  double ZoomY() const { return fZoomY; }
  void SetZoomY(double z);
  int ViewX() const { return fViewX; }
  int ViewY() const { return fViewY; }
  void SetViewX(int v);
  void SetViewY(int v);
  void SetViewXY(int x, int y);
  double MaxZoom() const { return fMaxZoom; }
  void SetMaxZoom(double v) { fMaxZoom = v; }
  // Largest ViewX / ViewY at the current zoom (0 when the picture fits).
  int MaxViewX() const;
  int MaxViewY() const;
  // Zoomed picture size.
  int ZoomedWidth() const;
  int ZoomedHeight() const;
  // Client area: the control without the scroll bars that are shown.
  int ClientWidth() const;
  int ClientHeight() const;
  // Device pixels per control pixel (at least 1); zoom 100 % shows one
  // picture pixel per device pixel.
  double Dpr() const;
  // Where the picture's top-left corner is drawn (client coordinates, may be
  // negative when scrolled).
  QPoint PictureOrigin() const;

  // --- fitting -------------------------------------------------------------------
  bool Center() const { return fCenter; }
  void SetCenter(bool v);
  bool AutoShrink() const { return fAutoShrink; }
  void SetAutoShrink(bool v);
  bool AutoStretch() const { return fAutoStretch; }
  void SetAutoStretch(bool v);
  TLMFitMode FitMode() const { return fFitMode; }
  void SetFitMode(TLMFitMode v) { fFitMode = v; }
  double FitCropping() const { return fFitCropping; }
  void SetFitCropping(double v) { fFitCropping = v; }
  bool FitSuspended() const { return fFitSuspended; }
  // Zoom that fits the whole picture (Cropping 0) into the control.
  double GetIdealZoom(double Cropping = 0) const;
  void Fit(bool StretchSmall = true, double Cropping = 0);
  void Stretch();

  // --- look ------------------------------------------------------------------------
  TColor Background() const { return fBackground; }
  void SetBackground(TColor c);
  bool ScrollBars() const { return fScrollBars; }
  void SetScrollBars(bool v);
  bool BorderStyle() const { return false; }
  TLMMouseInteract MouseInteractGeneral() const { return fMouseInteract; }
  void SetMouseInteractGeneral(TLMMouseInteract v) { fMouseInteract = v; }
  TLMMouseWheelParams& MouseWheelParams() { return fWheel; }

  // --- commands --------------------------------------------------------------------
  // Refits (automatic shrink/stretch), places the picture, sets the scroll
  // ranges, marks the picture for redrawing. Nothing while updates are locked.
  void Update();
  void LockUpdate() { ++fLock; }
  void UnlockUpdate();
  // Fills the picture with the background colour (size kept), drops its alpha.
  void Clear();
  // From another view: background, I/O parameters and picture. From a
  // bitmap: the picture only. nullptr clears.
  void Assign(TLumoraView* Source);
  void Assign(const TLMBitmap* Source);
  // Click zoom at a client point, as the mouse does.
  void ZoomInAt(int x, int y);
  void ZoomOutAt(int x, int y);

  // --- events ----------------------------------------------------------------------
  // Progress and end of work of IO and Proc (Sender is the reporting object).
  TLMProgressEvent OnProgress;
  std::function<void(void* Sender)> OnFinishWork;
  // Reach the program before the control's own mouse handling.
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseMove;
  TMouseEvent OnMouseUp;
  TNotify OnResize;
  TNotify OnImageChange;
  // After every change of the zoom (user, fit or automatic fit).
  TNotify OnZoomChange;

  // Renderings of the picture done so far (each repaint after a change).
  int64_t RenderCount() const { return fRenderCount; }

  // --- colour ------------------------------------------------------------------
  // The picture's embedded profile: the picture's own, else the one its file
  // parameters carry (unless the reader already converted through it);
  // empty without one.
  std::span<const uint8_t> PictureProfile();
  // Whether the picture is drawn through a colour transform (it has a
  // profile that Little CMS can use, and it differs from the screen's).
  bool DrawsConverted();
  // Converts rows of b, g, r bytes (a QImage::Format_BGR888 of what the view
  // shows) as the view draws its picture; nothing when it draws unconverted.
  void ToDisplayColors(QImage& bgr888);

  // --- ILMDisplayBinding -------------------------------------------------------
  TLMBitmap* BoundBitmap() override { return fBitmap.get(); }
  void BoundUpdate() override { Update(); }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;

 private:
  // Control pixels per picture pixel.
  double ScaleX() const;
  double ScaleY() const;
  // Sets the zoom keeping the picture point at the client centre there.
  void ApplyZoom(double zx, double zy);
  // The zoom change of the setters: suspends fitting, keeps the centre,
  // updates and repaints. Nothing for z <= 0 or an unchanged zoom.
  void ChangeZoom(double zx, double zy);
  void AutoFit();
  void LayoutScrollBars();
  void ClampView();
  void Invalidate();
  void RenderCache();
  void SyncScrollBars();
  // The transform from the picture's profile to the screen's, or null.
  const TLMColorTransform* DisplayTransform();
  // The screen's profile is not the one the rendering was converted to (the
  // window went to another screen).
  bool DisplayProfileChanged() const;

  // The workers are made and freed in their own units (each includes only
  // its own layer's header).
  struct TIODeleter {
    void operator()(TLumoraIO* p) const;
  };
  struct TProcDeleter {
    void operator()(TLumoraProc* p) const;
  };
  void ProcSetBackground(TColor c);
  void AssignIOParams(TLumoraView* Source);

  std::unique_ptr<TLMBitmap> fBitmap;
  std::unique_ptr<TLumoraIO, TIODeleter> fIO;
  std::unique_ptr<TLumoraProc, TProcDeleter> fProc;
  bool fLegacyBitmap = false;
  double fZoomX = 100, fZoomY = 100;
  int fViewX = 0, fViewY = 0;
  double fMaxZoom = 0;
  bool fCenter = true;
  bool fAutoShrink = false, fAutoStretch = false;
  bool fFitSuspended = false;
  TLMFitMode fFitMode = lmfmBoth;
  double fFitCropping = 0;
  TColor fBackground = clBtnFace;
  bool fScrollBars = true;
  TLMMouseInteract fMouseInteract{};
  TLMMouseWheelParams fWheel;
  int fLock = 0;
  int fWheelRest = 0;
  bool fSyncingBars = false;

  QScrollBar* fHBar = nullptr;
  QScrollBar* fVBar = nullptr;
  bool fHBarOn = false, fVBarOn = false;

  // Mouse state.
  Qt::MouseButtons fHeld = Qt::NoButton;
  QPoint fDownPos;
  int fDownViewX = 0, fDownViewY = 0;
  Qt::MouseButton fDownButton = Qt::NoButton;
  bool fScrollCursor = false;
  QCursor fCursorBeforeScroll;

  // Rendered part of the picture and the state it was rendered for.
  QImage fRender24;
  QImage fCache;
  bool fCacheValid = false;
  double fCacheZoomX = 0, fCacheZoomY = 0;
  int fCacheViewX = -1, fCacheViewY = -1, fCacheW = -1, fCacheH = -1;
  int64_t fRenderCount = 0;
  // The display transform and the profiles it was made for.
  std::shared_ptr<const TLMColorTransform> fDisplayTransform;
  std::vector<uint8_t> fDisplaySource, fDisplayTarget;
  TLMPixelFormat fDisplayFormat = lmNull;
  bool fDisplayResolved = false;
};
