// Text measuring with ellipses, as the status bar needs: a text that is
// wider than the room gets "..." in the middle of a path or at its end.
#pragma once

#include <QFontMetrics>
#include <QString>

enum TLMEllipsis { lmePath, lmeEnd };

// Returns the text unchanged when it fits in maxWidth pixels with the given
// font, otherwise shortened:
// - lmePath: "..." goes in front of the last path separator ('/' or '\'),
//   or in front of the whole text when it has none, and characters before
//   the ellipsis are dropped one by one until the text fits or none is left;
// - lmeEnd: characters before a trailing "..." are dropped until it fits;
//   "..." alone when nothing fits.
// The result is at most four characters longer than the text.
QString LMShortenText(const QString& text, const QFontMetrics& fm, int maxWidth, TLMEllipsis mode);
