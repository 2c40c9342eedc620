/*
 * Slides a widget in by moving it, or rolls it away by narrowing its mask, then settles it in its
 * final state. The running animation is a named child of the widget, and looking up that name is
 * how the functions here learn whether and which way it is moving. A request for the opposite
 * direction cancels the running animation and starts a full new one.
 */
#include "platform/ui/lmanimation.h"

#include <QPointer>
#include <QRegion>
#include <QVariantAnimation>
#include <QWidget>

namespace {
int gDurationMs = 250;
const char* const kAnimName = "lm_window_animation";

// One running animation of a widget; a child of it, so it dies with it.
class TWindowAnimation : public QVariantAnimation {
 public:
  TWindowAnimation(QWidget* w, TLMAnimation how) : QVariantAnimation(w), w_(w), how_(how) {
    setObjectName(kAnimName);
    home_ = w->geometry();
    setStartValue(0.0);
    setEndValue(1.0);
    setDuration(gDurationMs);
  }
  TLMAnimation How() const { return how_; }

  // Leaves the widget as it would be after a finished animation.
  void Complete() {
    if (!w_) return;
    w_->clearMask();
    if (how_ == lmaSlideInRightToLeft) {
      // The size is read now, not from home_, so a resize during the slide survives.
      w_->setGeometry(home_.x(), home_.y(), w_->width(), w_->height());
    } else {
      w_->hide();
    }
  }
  // Stops without finishing: the geometry and mask are put back.
  void Cancel() {
    if (!w_) return;
    w_->clearMask();
    if (how_ == lmaSlideInRightToLeft) w_->move(home_.topLeft());
  }

 protected:
  void updateCurrentValue(const QVariant& v) override {
    if (!w_) return;
    double t = v.toDouble();
    int wd = w_->width();
    if (how_ == lmaSlideInRightToLeft) {
      // At a width of 200 and t = 0.25 the widget stands 150 pixels right of its home; at t = 1 it
      // has arrived.
      w_->move(home_.x() + static_cast<int>((1.0 - t) * wd), home_.y());
    } else {
      int visible = static_cast<int>((1.0 - t) * wd);
      // At least one column stays, because Qt takes an empty region as no mask and would show the
      // whole widget again.
      w_->setMask(QRegion(0, 0, visible < 1 ? 1 : visible, w_->height()));
    }
  }

 private:
  QPointer<QWidget> w_;
  TLMAnimation how_;
  QRect home_;
};

TWindowAnimation* Running(const QWidget* w) {
  return w ? w->findChild<TWindowAnimation*>(kAnimName, Qt::FindDirectChildrenOnly) : nullptr;
}
}  // namespace

void LMAnimateWindow(QWidget* w, TLMAnimation how) {
  if (!w) return;
  TWindowAnimation* cur = Running(w);
  if (cur) {
    if (cur->How() == how) return;
    cur->stop();
    // Puts the widget back first, since the next animation takes its current geometry as home.
    cur->Cancel();
    delete cur;
  } else if (!w->isHidden() == (how == lmaSlideInRightToLeft)) {
    return;  // already in the wanted state
  }
  if (how == lmaSlideInRightToLeft) w->show();
  if (gDurationMs <= 0) {
    if (how == lmaRollAwayRightToLeft) w->hide();
    return;
  }
  auto* a = new TWindowAnimation(w, how);
  QObject::connect(a, &QVariantAnimation::finished, a, [a] {
    a->Complete();
    a->deleteLater();
    // Deletion waits for the event loop; without its name the finished animation is no longer
    // found as running.
    a->setObjectName(QString());
  });
  a->start();
}

bool LMAnimationTargetVisible(const QWidget* w) {
  // A widget rolling away is not hidden until the end, so the direction decides.
  if (TWindowAnimation* a = Running(w)) return a->How() == lmaSlideInRightToLeft;
  return w && !w->isHidden();
}

bool LMIsAnimating(const QWidget* w) { return Running(w) != nullptr; }

int LMAnimationDuration() { return gDurationMs; }
void LMSetAnimationDuration(int ms) { gDurationMs = ms; }
