// Anchors and right alignment of child widgets placed at fixed positions:
// when the parent is resized by d, a control anchored right (only) moves by
// d, one anchored left and right grows by d; the same for top and bottom.
#pragma once

#include <QSize>
#include <cstdint>

#include "platform/lmset.h"

class QWidget;

enum TLMAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TLMAnchors = TLMSet<TLMAnchorKind, uint8_t>;

// The child's current geometry is its place in a parent of designParent
// size. A growing control never gets smaller than minSize (default: no
// limit below zero).
void LMSetAnchors(QWidget* child, TLMAnchors anchors, QSize designParent,
                  QSize minSize = QSize(0, 0));
// After code moved or resized an anchored child: its place is taken again
// from where it is now.
void LMUpdateAnchorRules(QWidget* child);
// The child fills the parent's height at its right edge, keeping its width.
void LMAlignRight(QWidget* child);
