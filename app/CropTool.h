// TCropTool: the crop rubber band over the main view. The band has eight
// handles and can be moved by its inside; outside it the picture is dimmed.
// An aspect preset (free, the picture's own, 1:1, 4:3, 3:2, 16:9 and their
// portrait forms) keeps the band's shape; Enter (or Crop) applies, Escape
// (or Cancel) leaves. The band is kept in picture pixels.
#pragma once

#include <QRect>
#include <QWidget>
#include <functional>
#include <string>
#include <vector>

class QComboBox;
class TLumoraView;

class TCropTool : public QWidget {
 public:
  explicit TCropTool(TLumoraView* view);
  // Called with the band when the user applies it; when the tool is left.
  std::function<void(const QRect&)> OnApply;
  std::function<void()> OnLeave;

  // Shows the tool over the picture, the band on the whole picture.
  void Begin();
  void Leave();
  void Apply();
  bool Active() const { return isVisible(); }

  // The presets: name and width / height (0: free).
  struct TAspect {
    std::string Name;
    double Ratio;
  };
  const std::vector<TAspect>& Aspects() const { return fAspects; }
  int Aspect() const { return fAspect; }
  // The band becomes the largest one of the preset's shape centred on it.
  void SetAspect(int index);
  QRect Band() const;
  void SetBand(const QRect& pictureRect);
  QComboBox* AspectBox() const { return fAspectBox; }

 protected:
  void paintEvent(QPaintEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  bool event(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  double Scale() const;
  QPointF ToWidget(QPointF picture) const;
  QPointF ToPicture(QPointF widget) const;
  QRectF WidgetBand() const;
  int HandleAt(QPointF p) const;  // 0..7 handles, 8 inside, -1 none
  void Constrain(int handle);
  double Ratio() const;

  TLumoraView* fView;
  QWidget* fBar;
  QComboBox* fAspectBox;
  std::vector<TAspect> fAspects;
  int fAspect = 0;
  QRectF fBand;  // picture pixels
  int fDrag = -1;
  QPointF fDragStart;
  QRectF fBandAtStart;
};
