// Anchors and right alignment of child widgets placed at fixed positions:
// an anchored side keeps its distance to the same side of the parent when
// the parent is resized, so a control anchored left and right grows with it.
#pragma once

#include <QSize>

#include "imaging/buffer/lmtypes.h"

class QWidget;

enum TLMAnchorKind : uint8_t { akLeft, akTop, akRight, akBottom };
using TLMAnchors = TLMSet<TLMAnchorKind, uint8_t>;

// The child's current geometry is its place in a parent of designParent
// size; distances are kept from there on.
void LMSetAnchors(QWidget* child, TLMAnchors anchors, QSize designParent);
// After code moved or resized an anchored child: its distances are taken
// again from where it is now.
void LMUpdateAnchorRules(QWidget* child);
// The child fills the parent's height at its right edge, keeping its width.
void LMAlignRight(QWidget* child);
