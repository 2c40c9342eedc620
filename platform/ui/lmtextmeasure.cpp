/*
 * Shortens a text to a pixel width by dropping characters in front of an ellipsis and measuring
 * again after each one. PrevCharStart keeps a surrogate pair from being cut in half.
 */
#include "platform/ui/lmtextmeasure.h"

namespace {
const QString kEllipsis = QStringLiteral("...");

// Index of the character before `pos`, stepping over a surrogate pair.
qsizetype PrevCharStart(const QString& s, qsizetype pos) {
  qsizetype p = pos - 1;
  if (p > 0 && s.at(p).isLowSurrogate() && s.at(p - 1).isHighSurrogate()) --p;
  return p;
}
}  // namespace

QString LMShortenText(const QString& text, const QFontMetrics& fm, int maxWidth, TLMEllipsis mode) {
  if (fm.horizontalAdvance(text) <= maxWidth) return text;
  if (mode == lmeEnd) {
    QString head = text;
    while (!head.isEmpty() && fm.horizontalAdvance(head + kEllipsis) > maxWidth)
      head.truncate(PrevCharStart(head, head.size()));
    return head + kEllipsis;
  }
  qsizetype slash =
      std::max(text.lastIndexOf(QLatin1Char('/')), text.lastIndexOf(QLatin1Char('\\')));
  if (slash < 0) slash = 0;
  QString head = text.left(slash);
  // For "/home/pic.png" the tail is ".../pic.png" and only "/home" shrinks, from its end. The tail
  // is never cut, so the result can still exceed maxWidth.
  const QString tail = kEllipsis + text.mid(slash);
  while (!head.isEmpty() && fm.horizontalAdvance(head + tail) > maxWidth)
    head.truncate(PrevCharStart(head, head.size()));
  return head + tail;
}
