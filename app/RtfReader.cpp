/*
 * Turns rich-text bytes into the contents of a Qt text document in one pass, without building a
 * tree in between. Braces push and pop a stack of formatting states, so a change made inside a
 * group ends with it. Backslash sequences either change the top state or yield characters, and
 * plain bytes are decoded as windows-1252. Characters of equal format gather in a run that is
 * written when the format or alignment changes, at a paragraph break, or at the end. Damage does
 * not stop the reading: the first problem is kept for the result while the parser carries on with
 * what it can still read.
 */
#include "app/RtfReader.h"

#include <QColor>
#include <QStringDecoder>
#include <QTextBlockFormat>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextDocument>
#include <optional>
#include <vector>

namespace {
// Deeper nesting is treated as damage; no real document comes near it.
constexpr int kMaxDepth = 256;

// Copied whole when a group opens and dropped when it closes, so "{\b x}y" gives a bold x and a y
// in the earlier weight without any explicit reset.
struct TGroupState {
  bool Bold = false;
  bool Italic = false;
  bool Underline = false;
  int HalfPoints = 24;  // 12 pt, the format's default
  int ColorIndex = 0;
  Qt::Alignment Align = Qt::AlignLeft;
  int UnicodeSkip = 1;  // \ucN: fallback characters after each \uN
  bool Skip = false;    // inside a destination that is not shown
  bool ColorTable = false;
};

// Holds the bytes by reference, so they must outlive the parser.
class TRtfParser {
 public:
  TRtfParser(const QByteArray& data, QTextDocument* doc)
      : s_(data), doc_(doc), cursor_(doc), cp1252_("windows-1252") {}

  // The document is cleared before the header check, so its former contents are lost even when the
  // input turns out not to be rich text.
  TRtfReadResult Run() {
    doc_->clear();
    cursor_ = QTextCursor(doc_);
    if (!s_.startsWith("{\\rtf")) Fail(QStringLiteral("not a rich-text document"));
    // A base state below the document's own group keeps the stack from ever being empty, which
    // St() relies on. A size of 1 after a pop therefore means that the outermost brace has closed.
    stack_.push_back(TGroupState{});
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (c == '{') {
        ++pos_;
        if (static_cast<int>(stack_.size()) >= kMaxDepth) {
          Fail(QStringLiteral("groups nested too deeply"));
          // The group is passed over without a push, and its closing brace is consumed with it, so
          // the stack still matches the braces that follow.
          SkipGroupAt();
          continue;
        }
        stack_.push_back(stack_.back());
        // A group nested in the color table inherits Skip but not this flag, so its contents are
        // ignored instead of being read as color entries.
        stack_.back().ColorTable = false;
        groupStart_ = true;
      } else if (c == '}') {
        ++pos_;
        // Must come before the pop, while the table's own state is still on top; it stores a last
        // color that has no closing ';'.
        if (stack_.back().ColorTable) EndColorEntry(true);
        pendingSkip_ = 0;
        if (stack_.size() > 1) {
          stack_.pop_back();
          if (stack_.size() == 1) closed_ = true;
        } else {
          Fail(QStringLiteral("unbalanced closing brace"));
        }
        groupStart_ = false;
      } else if (c == '\\') {
        ++pos_;
        ControlAfterBackslash();
        groupStart_ = false;
      } else if (c == '\r' || c == '\n') {
        // Raw line breaks are not text, and groupStart_ is left alone, so a destination word on
        // the line after '{' is still recognized.
        ++pos_;
      } else {
        ++pos_;
        if (closed_) continue;  // text after the document's last brace
        PlainChar(static_cast<unsigned char>(c));
        groupStart_ = false;
      }
    }
    Flush();
    if (!closed_) Fail(QStringLiteral("the document ends inside a group"));
    return result_;
  }

 private:
  // Only the first reason is kept, since later ones are often just consequences of it.
  void Fail(const QString& why) {
    if (result_.Ok) result_.Problem = why;
    result_.Ok = false;
  }
  TGroupState& St() { return stack_.back(); }

  // Skips the rest of the group whose '{' was just read, braces balanced.
  void SkipGroupAt() {
    int depth = 1;
    while (pos_ < s_.size() && depth > 0) {
      char c = s_[pos_++];
      // The character after a backslash is stepped over, so an escaped brace does not change the
      // depth.
      if (c == '\\' && pos_ < s_.size()) {
        ++pos_;
      } else if (c == '{') {
        ++depth;
      } else if (c == '}') {
        --depth;
      }
    }
  }

  void PlainChar(unsigned char c) {
    if (St().ColorTable) {
      if (c == ';') EndColorEntry(false);
      return;
    }
    if (St().Skip) return;
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    if (c < 0x80) {
      AddText(QString(QChar(c)));
    } else {
      char b = static_cast<char>(c);
      AddText(cp1252_.decode(QByteArrayView(&b, 1)));
    }
  }

  void ControlAfterBackslash() {
    if (pos_ >= s_.size()) {
      Fail(QStringLiteral("the document ends after a backslash"));
      return;
    }
    char c = s_[pos_];
    if (!IsAlpha(c)) {
      ++pos_;
      ControlSymbol(c);
      return;
    }
    qsizetype start = pos_;
    while (pos_ < s_.size() && IsAlpha(s_[pos_]) && pos_ - start < 32) ++pos_;
    QByteArray word = s_.mid(start, pos_ - start);
    while (pos_ < s_.size() && IsAlpha(s_[pos_])) ++pos_;  // over-long words are cut
    bool hasArg = false;
    bool neg = false;
    int64_t arg = 0;
    // The minus belongs to the number only if a digit follows; otherwise it stays in the input and
    // is read as text.
    if (pos_ < s_.size() && s_[pos_] == '-' && pos_ + 1 < s_.size() && IsDigit(s_[pos_ + 1])) {
      neg = true;
      ++pos_;
    }
    int digits = 0;
    while (pos_ < s_.size() && IsDigit(s_[pos_])) {
      // Ten digits at most are added up, which keeps the sum well inside 64 bits before it is
      // clamped to the int range. Further digits are consumed but ignored.
      if (digits < 10) arg = arg * 10 + (s_[pos_] - '0');
      ++digits;
      ++pos_;
      hasArg = true;
    }
    if (arg > 2147483647) arg = 2147483647;
    if (neg) arg = -arg;
    // A single space ends the control word and is not text; a second one would be shown.
    if (pos_ < s_.size() && s_[pos_] == ' ') ++pos_;
    ControlWord(word, hasArg, static_cast<int>(arg));
  }

  void ControlSymbol(char c) {
    switch (c) {
      case '\\':
      case '{':
      case '}': PlainCharLiteral(c); break;
      case '~': AddVisible(QString(QChar(0x00A0))); break;
      case '_': AddVisible(QString(QChar(0x2011))); break;
      case '-': break;  // optional hyphen
      case '\r':
      case '\n': Paragraph(); break;
      case '*':
        // An ignorable destination: skipped unless it is one we read.
        St().Skip = true;
        break;
      case '\'': {
        int hi = pos_ < s_.size() ? Hex(s_[pos_]) : -1;
        int lo = pos_ + 1 < s_.size() ? Hex(s_[pos_ + 1]) : -1;
        if (hi < 0 || lo < 0) {
          Fail(QStringLiteral("bad \\' escape"));
          // In "\'4}" the 4 is dropped but the brace is left in place, so it still closes its
          // group.
          if (hi >= 0) ++pos_;  // the lone digit belongs to the broken escape
          return;
        }
        pos_ += 2;
        // For example, \'e9 gives 14 * 16 + 9 = 233, which windows-1252 decodes as é.
        PlainChar(static_cast<unsigned char>(hi * 16 + lo));
        break;
      }
      default: break;
    }
  }

  void PlainCharLiteral(char c) {
    if (St().Skip || St().ColorTable) return;
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    AddText(QString(QChar(c)));
  }

  void AddVisible(const QString& t) {
    if (St().Skip || St().ColorTable) return;
    AddText(t);
  }

  void ControlWord(const QByteArray& w, bool hasArg, int arg) {
    TGroupState& st = St();
    if (st.ColorTable) {
      int v = std::clamp(arg, 0, 255);
      if (w == "red") {
        color_.setRed(v);
        colorSet_ = true;
      } else if (w == "green") {
        color_.setGreen(v);
        colorSet_ = true;
      } else if (w == "blue") {
        color_.setBlue(v);
        colorSet_ = true;
      }
      return;
    }
    // A word names a destination only as the first thing in its group; later in the group the same
    // word is not treated as one.
    if (groupStart_ && IsDestination(w)) {
      if (w == "colortbl" && !st.Skip) {
        colors_.clear();
        st.ColorTable = true;
        // Skip is set as well, so that groups nested in the table inherit it.
        st.Skip = true;
      } else {
        st.Skip = true;
      }
      return;
    }
    if (st.Skip) return;
    if (w == "u") {
      int v = arg < 0 ? arg + 65536 : arg;
      AddUnicode(static_cast<char16_t>(v & 0xFFFF));
      pendingSkip_ = st.UnicodeSkip;
      return;
    }
    if (pendingSkip_ > 0) {  // a control word stands for one fallback character
      --pendingSkip_;
      return;
    }
    if (w == "par") {
      Paragraph();
    } else if (w == "line") {
      AddText(QString(QChar::LineSeparator));
    } else if (w == "tab") {
      AddText(QStringLiteral("\t"));
    } else if (w == "b") {
      st.Bold = !hasArg || arg != 0;
    } else if (w == "i") {
      st.Italic = !hasArg || arg != 0;
    } else if (w == "ul") {
      st.Underline = !hasArg || arg != 0;
    } else if (w == "ulnone") {
      st.Underline = false;
    } else if (w == "fs") {
      // Zero, negative or missing sizes leave the current one; the cap of 2000 half-points is 1000
      // pt.
      if (hasArg && arg > 0) st.HalfPoints = std::min(arg, 2000);
    } else if (w == "cf") {
      st.ColorIndex = hasArg ? arg : 0;
    } else if (w == "plain") {
      // Resets character properties only; alignment is reset by \pard.
      st.Bold = st.Italic = st.Underline = false;
      st.HalfPoints = 24;
      st.ColorIndex = 0;
    } else if (w == "pard") {
      st.Align = Qt::AlignLeft;
    } else if (w == "ql") {
      st.Align = Qt::AlignLeft;
    } else if (w == "qr") {
      st.Align = Qt::AlignRight;
    } else if (w == "qc") {
      st.Align = Qt::AlignHCenter;
    } else if (w == "qj") {
      st.Align = Qt::AlignJustify;
    } else if (w == "uc") {
      st.UnicodeSkip = std::clamp(hasArg ? arg : 1, 0, 16);
    } else if (w == "emdash") {
      AddText(QString(QChar(0x2014)));
    } else if (w == "endash") {
      AddText(QString(QChar(0x2013)));
    } else if (w == "bullet") {
      AddText(QString(QChar(0x2022)));
    } else if (w == "lquote") {
      AddText(QString(QChar(0x2018)));
    } else if (w == "rquote") {
      AddText(QString(QChar(0x2019)));
    } else if (w == "ldblquote") {
      AddText(QString(QChar(0x201C)));
    } else if (w == "rdblquote") {
      AddText(QString(QChar(0x201D)));
    }
  }

  // A group whose first word is listed here is hidden. Groups starting with an unlisted word still
  // show their text, so adding a name here hides its contents.
  static bool IsDestination(const QByteArray& w) {
    static const char* const kSkipped[] = {"fonttbl",
                                           "colortbl",
                                           "stylesheet",
                                           "info",
                                           "pict",
                                           "object",
                                           "header",
                                           "footer",
                                           "headerl",
                                           "headerr",
                                           "headerf",
                                           "footerl",
                                           "footerr",
                                           "footerf",
                                           "footnote",
                                           "fldinst",
                                           "themedata",
                                           "listtable",
                                           "listoverridetable",
                                           "rsidtbl",
                                           "generator",
                                           "filetbl",
                                           "revtbl",
                                           "xmlnstbl",
                                           "datastore",
                                           "latentstyles",
                                           "colorschememapping",
                                           "pn",
                                           "pntext",
                                           "pntxta",
                                           "pntxtb",
                                           "bkmkstart",
                                           "bkmkend",
                                           "template",
                                           "title",
                                           "author",
                                           "operator",
                                           "comment",
                                           "annotation",
                                           "atnid",
                                           "objdata",
                                           "result",
                                           "shppict",
                                           "nonshppict",
                                           "mmathPr",
                                           "pgdsctbl"};
    for (const char* k : kSkipped)
      if (w == k) return true;
    return false;
  }

  // "{\colortbl;\red255;}" stores an empty entry 0 at the first ';' and red as entry 1 at the
  // second. The brace then adds nothing, because no component was set since. Empty entries must be
  // stored too, or the indexes used by \cf would shift.
  void EndColorEntry(bool atGroupEnd) {
    if (atGroupEnd && !colorSet_) return;  // nothing after the last ';'
    colors_.push_back(colorSet_ ? std::optional<QColor>(color_) : std::nullopt);
    color_ = QColor(0, 0, 0);
    colorSet_ = false;
  }

  void AddUnicode(char16_t u) {
    if (QChar::isHighSurrogate(u)) {
      highSurrogate_ = u;
      return;
    }
    if (QChar::isLowSurrogate(u) && highSurrogate_) {
      QChar pair[2] = {QChar(highSurrogate_), QChar(u)};
      highSurrogate_ = 0;
      AddText(QString(pair, 2));
      return;
    }
    highSurrogate_ = 0;
    if (QChar::isSurrogate(u)) return;  // a lone half is not text
    AddText(QString(QChar(u)));
  }

  QTextCharFormat CharFormat() const {
    const TGroupState& st = stack_.back();
    QTextCharFormat f;
    f.setFontWeight(st.Bold ? QFont::Bold : QFont::Normal);
    f.setFontItalic(st.Italic);
    f.setFontUnderline(st.Underline);
    f.setFontPointSize(st.HalfPoints / 2.0);
    // Index 0, an index out of range and an empty entry all leave the foreground unset, so the
    // document's default color applies.
    if (st.ColorIndex > 0 && st.ColorIndex < static_cast<int>(colors_.size()) &&
        colors_[st.ColorIndex])
      f.setForeground(*colors_[st.ColorIndex]);
    return f;
  }

  void AddText(const QString& t) {
    QTextCharFormat f = CharFormat();
    // The pending run must be written with its own format before the new one replaces it.
    if (!run_.isEmpty() && f != runFormat_) Flush();
    if (run_.isEmpty()) runFormat_ = f;
    Qt::Alignment a = St().Align;
    if (a != blockAlign_) {
      // Alignment belongs to the whole block, so setting it also affects text already inserted in
      // the current paragraph.
      Flush();
      runFormat_ = f;
      QTextBlockFormat bf = cursor_.blockFormat();
      bf.setAlignment(a);
      cursor_.setBlockFormat(bf);
      blockAlign_ = a;
    }
    run_ += t;
  }

  void Flush() {
    if (run_.isEmpty()) return;
    cursor_.insertText(run_, runFormat_);
    run_.clear();
  }

  // The pending run is flushed first so that it lands in the paragraph being ended; the new block
  // starts with the current alignment and character format.
  void Paragraph() {
    if (St().Skip || St().ColorTable) return;
    Flush();
    QTextBlockFormat bf;
    bf.setAlignment(St().Align);
    blockAlign_ = St().Align;
    cursor_.insertBlock(bf, CharFormat());
  }

  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  const QByteArray& s_;
  qsizetype pos_ = 0;
  QTextDocument* doc_;
  QTextCursor cursor_;
  QStringDecoder cp1252_;
  std::vector<TGroupState> stack_;
  std::vector<std::optional<QColor>> colors_;
  QColor color_{0, 0, 0};
  bool colorSet_ = false;
  // True from a '{' until the next control sequence, brace or plain character.
  bool groupStart_ = false;
  bool closed_ = false;
  int pendingSkip_ = 0;
  char16_t highSurrogate_ = 0;
  QString run_;
  QTextCharFormat runFormat_;
  // Mirrors the alignment of the cursor's block, so that AddText touches the block format only on
  // a change.
  Qt::Alignment blockAlign_ = Qt::AlignLeft;
  TRtfReadResult result_;
};
}  // namespace

TRtfReadResult LMReadRtf(const QByteArray& data, QTextDocument* doc) {
  if (!doc) return {false, QStringLiteral("no document")};
  TRtfParser p(data, doc);
  return p.Run();
}
