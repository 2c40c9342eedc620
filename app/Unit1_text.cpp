// Text functions of the main window: shortening to a width and thousands
// separators.
#include <QLocale>

#include "app/Unit1.h"
#include "platform/ui/lmtextmeasure.h"

std::string ShortenTextToWidth(bool usePathEllipsis, const std::string& text,
                               const QFontMetrics& canvas, int maxWidth) {
  return LMShortenText(QString::fromStdString(text), canvas, maxWidth,
                       usePathEllipsis ? lmePath : lmeEnd)
      .toStdString();
}

std::string InsertThousandSeparators(const std::string& text, char separator) {
  std::string s = text;
  // 1-based positions length-2, length-5, ... while greater than 1.
  for (int64_t pos = static_cast<int64_t>(s.size()) - 2; pos > 1; pos -= 3)
    s.insert(static_cast<size_t>(pos - 1), 1, separator);
  return s;
}

std::string IntToThousands(int64_t value) {
  QString sep = QLocale().groupSeparator();
  char c = sep.size() == 1 && sep.at(0).unicode() < 0x80 ? sep.at(0).toLatin1() : ',';
  return InsertThousandSeparators(std::to_string(value), c);
}
