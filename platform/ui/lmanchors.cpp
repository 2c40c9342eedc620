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
  int Left = 0, Top = 0, Right = 0, Bottom = 0, Width = 0, Height = 0;
};

// Lives as a child of the parent widget and places its anchored children
// whenever the parent's size changes.
class TAnchorFilter : public QObject {
 public:
  explicit TAnchorFilter(QWidget* parent) : QObject(parent), parent_(parent) {
    setObjectName("lm_anchor_filter");
    parent->installEventFilter(this);
  }
  static TAnchorFilter* For(QWidget* parent) {
    auto* f = parent->findChild<TAnchorFilter*>("lm_anchor_filter", Qt::FindDirectChildrenOnly);
    return f ? f : new TAnchorFilter(parent);
  }
  TEntry* Find(QWidget* child) {
    for (TEntry& e : entries_)
      if (e.Child == child) return &e;
    return nullptr;
  }
  TEntry& Add(QWidget* child) {
    if (TEntry* e = Find(child)) return *e;
    entries_.push_back(TEntry{child, {}});
    return entries_.back();
  }
  static void Take(TEntry& e, QSize p) {
    QRect g = e.Child->geometry();
    e.Left = g.x();
    e.Top = g.y();
    e.Width = g.width();
    e.Height = g.height();
    e.Right = p.width() - g.x() - g.width();
    e.Bottom = p.height() - g.y() - g.height();
  }
  void Place(TEntry& e) {
    if (!e.Child) return;
    QSize p = parent_->size();
    if (e.AlignRight) {
      e.Child->setGeometry(p.width() - e.Child->width(), 0, e.Child->width(), p.height());
      return;
    }
    int x = e.Left, w = e.Width, y = e.Top, h = e.Height;
    bool l = e.Anchors.Contains(akLeft) || !e.Anchors.Contains(akRight);
    if (e.Anchors.Contains(akRight)) {
      if (l) {
        w = std::max(0, p.width() - e.Right - x);
      } else {
        x = p.width() - e.Right - w;
      }
    }
    bool t = e.Anchors.Contains(akTop) || !e.Anchors.Contains(akBottom);
    if (e.Anchors.Contains(akBottom)) {
      if (t) {
        h = std::max(0, p.height() - e.Bottom - y);
      } else {
        y = p.height() - e.Bottom - h;
      }
    }
    e.Child->setGeometry(x, y, w, h);
  }

 protected:
  bool eventFilter(QObject* o, QEvent* ev) override {
    if (o == parent_ && ev->type() == QEvent::Resize)
      for (TEntry& e : entries_) Place(e);
    return false;
  }

 private:
  QWidget* parent_;
  std::vector<TEntry> entries_;
};
}  // namespace

void LMSetAnchors(QWidget* child, TLMAnchors anchors, QSize designParent) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget());
  TEntry& e = f->Add(child);
  e.Anchors = anchors;
  TAnchorFilter::Take(e, designParent);
  if (child->parentWidget()->size() != designParent) f->Place(e);
}

void LMUpdateAnchorRules(QWidget* child) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget());
  if (TEntry* e = f->Find(child)) TAnchorFilter::Take(*e, child->parentWidget()->size());
}

void LMAlignRight(QWidget* child) {
  if (!child || !child->parentWidget()) return;
  TAnchorFilter* f = TAnchorFilter::For(child->parentWidget());
  TEntry& e = f->Add(child);
  e.AlignRight = true;
  f->Place(e);
}
