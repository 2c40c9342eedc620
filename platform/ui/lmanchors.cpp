/*
 * Keeps children at fixed positions in step with their parent's size. The first call for a parent
 * attaches one filter object to it, found again by its object name, which holds an entry for each
 * registered child. On a resize the filter shifts an anchored entry's unclamped place by the size
 * difference, then sets the child's geometry from it. Code that moves an anchored child itself
 * must call LMUpdateAnchorRules afterwards, or the next resize puts the child back where its entry
 * says.
 */
#include "platform/ui/lmanchors.h"

#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <vector>

namespace {
struct TEntry {
  QPointer<QWidget> Child;
  TLMAnchors Anchors;
  bool AlignRight = false;
  QRect Place;  // unclamped place; may be narrower than zero while the parent is small
  QSize Min;
};

// Lives as a child of the parent widget and moves its anchored children by
// the change of the parent's size.
class TAnchorFilter : public QObject {
 public:
  TAnchorFilter(QWidget* parent, QSize size) : QObject(parent), parent_(parent), last_(size) {
    setObjectName("lm_anchor_filter");
    parent->installEventFilter(this);
  }
  static TAnchorFilter* For(QWidget* parent, QSize size) {
    auto* f = parent->findChild<TAnchorFilter*>("lm_anchor_filter", Qt::FindDirectChildrenOnly);
    return f ? f : new TAnchorFilter(parent, size);
  }
  TEntry* Find(QWidget* child) {
    for (TEntry& e : entries_)
      if (e.Child == child) return &e;
    return nullptr;
  }
  TEntry& Add(QWidget* child) {
    if (TEntry* e = Find(child)) return *e;
    // The returned reference points into the vector, so it holds only until the next entry is
    // added.
    entries_.push_back(TEntry{child, {}, false, child->geometry(), QSize(0, 0)});
    return entries_.back();
  }
  QSize Last() const { return last_; }

  void Shift(TEntry& e, int dw, int dh) {
    // Works on the unclamped place, so shrinking loses nothing: a width of 100 anchored on both
    // sides becomes -20 when the parent loses 120, and 100 again when it regains them.
    QRect& r = e.Place;
    bool l = e.Anchors.Contains(akLeft) || !e.Anchors.Contains(akRight);
    if (e.Anchors.Contains(akRight)) {
      if (l)
        r.setWidth(r.width() + dw);
      else
        r.translate(dw, 0);
    }
    bool t = e.Anchors.Contains(akTop) || !e.Anchors.Contains(akBottom);
    if (e.Anchors.Contains(akBottom)) {
      if (t)
        r.setHeight(r.height() + dh);
      else
        r.translate(0, dh);
    }
  }
  void Apply(TEntry& e) {
    // An entry outlives its deleted child; the QPointer is null from then on.
    if (!e.Child) return;
    QSize p = parent_->size();
    if (e.AlignRight) {
      e.Child->setGeometry(p.width() - e.Child->width(), 0, e.Child->width(), p.height());
      return;
    }
    // Right-anchored controls keep the width they have now (a label sizes
    // itself to its text).
    QRect r = e.Place;
    int w = e.Anchors.Contains(akLeft) || !e.Anchors.Contains(akRight)
                ? std::max(r.width(), e.Min.width())
                : e.Child->width();
    int h = e.Anchors.Contains(akTop) || !e.Anchors.Contains(akBottom)
                ? std::max(r.height(), e.Min.height())
                : e.Child->height();
    e.Child->setGeometry(r.x(), r.y(), std::max(0, w), std::max(0, h));
  }
  void Resized(QSize now) {
    int dw = now.width() - last_.width(), dh = now.height() - last_.height();
    last_ = now;
    for (TEntry& e : entries_) {
      if (!e.AlignRight) Shift(e, dw, dh);
      Apply(e);
    }
  }

 protected:
  bool eventFilter(QObject* o, QEvent* ev) override {
    if (o == parent_ && ev->type() == QEvent::Resize) Resized(parent_->size());
    // Not consumed, so the parent still handles its own resize.
    return false;
  }

 private:
  QWidget* parent_;
  QSize last_;
  std::vector<TEntry> entries_;
};
}  // namespace

void LMSetAnchors(QWidget* child, TLMAnchors anchors, QSize designParent, QSize minSize) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget(), designParent);
  TEntry& e = f->Add(child);
  e.Anchors = anchors;
  e.Min = minSize;
  e.Place = child->geometry();
  // The parent may already differ from the design size it was made for.
  QSize last = f->Last();
  // A new filter starts at designParent, so nothing shifts here and the next resize carries the
  // whole difference. An existing filter may have moved on: with a design width of 400 and a last
  // width of 500, a child anchored right only moves by 100 now.
  if (last != designParent) {
    f->Shift(e, last.width() - designParent.width(), last.height() - designParent.height());
    f->Apply(e);
  }
}

void LMUpdateAnchorRules(QWidget* child) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget(), child->parentWidget()->size());
  if (TEntry* e = f->Find(child)) {
    QRect g = child->geometry();
    // Keep an unclamped size that the control has only virtually.
    e->Place.moveTo(g.topLeft());
    // A child squeezed to width 0 may have a place of -20; taking over the 0 would leave it 20 too
    // wide once the parent grows back.
    if (g.width() > 0) e->Place.setWidth(g.width());
    if (g.height() > 0) e->Place.setHeight(g.height());
  }
}

void LMAlignRight(QWidget* child) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget(), child->parentWidget()->size());
  TEntry& e = f->Add(child);
  e.AlignRight = true;
  f->Apply(e);
}
