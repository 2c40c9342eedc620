// A small reader for rich-text (RTF) documents, enough for the information
// window: paragraphs and line breaks, bold, italic, underline, font size,
// text colour from the colour table, alignment, \'hh and \uN characters.
// Tables of fonts and styles, pictures, fields and every other destination
// are skipped. A damaged document yields what could be read; nothing in the
// input can make it fail other than by a false result.
#pragma once

#include <QByteArray>
#include <QString>

class QTextDocument;

struct TRtfReadResult {
  bool Ok = true;   // the input was a complete, well-formed document
  QString Problem;  // what was wrong when it was not
};

// Replaces the document's content by the text read from data.
TRtfReadResult LMReadRtf(const QByteArray& data, QTextDocument* doc);
