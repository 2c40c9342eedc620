// The information window's RTF reader on good, odd and damaged documents.
#include <QFile>
#include <QTextBlock>
#include <QTextDocument>
#include <QtTest>

#include "app/RtfReader.h"

namespace {
// Format of the character at a position of the plain text.
QTextCharFormat FormatAt(QTextDocument& doc, int pos) {
  // charFormat() tells the format of the character in front of the cursor, so the cursor goes one
  // past pos: for the character at 0 it stands at 1.
  QTextCursor c(&doc);
  c.setPosition(pos + 1);
  return c.charFormat();
}
}  // namespace

class RtfReaderTest : public QObject {
  Q_OBJECT
 private slots:
  void ParagraphsAndStyles() {
    QTextDocument doc;
    QByteArray rtf =
        "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red255\\green0\\blue0;}"
        "Plain {\\b bold} {\\i it}{\\ul under}\\par\\fs40\\cf1 Big red\\par}";
    TRtfReadResult r = LMReadRtf(rtf, &doc);
    QVERIFY(r.Ok);
    // Each \par ends a block and the last one leaves an empty block behind it, so two of them give
    // three blocks.
    QCOMPARE(doc.blockCount(), 3);
    // The one space after a control word only ends the word; the space between the bold and the
    // italic group is text. Hence "bold it", but "itunder" without a gap.
    QCOMPARE(doc.begin().text(), QString("Plain bold itunder"));
    QCOMPARE(doc.begin().next().text(), QString("Big red"));
    QString plain = doc.toPlainText();
    QVERIFY(!plain.contains("Arial"));
    QCOMPARE(FormatAt(doc, plain.indexOf("bold")).fontWeight(), int(QFont::Bold));
    QCOMPARE(FormatAt(doc, plain.indexOf("Plain")).fontWeight(), int(QFont::Normal));
    QVERIFY(FormatAt(doc, plain.indexOf("it")).fontItalic());
    QVERIFY(FormatAt(doc, plain.indexOf("under")).fontUnderline());
    QVERIFY(!FormatAt(doc, plain.indexOf("Plain")).fontUnderline());
    QTextCharFormat big = FormatAt(doc, plain.indexOf("Big"));
    // \fs counts half points, so \fs40 is 20 points.
    QCOMPARE(big.fontPointSize(), 20.0);
    // The colour table starts with an empty entry, the lone ';', which takes index 0; \cf1 is
    // therefore the red one.
    QCOMPARE(big.foreground().color(), QColor(255, 0, 0));
  }

  void EscapesAndUnicode() {
    QTextDocument doc;
    // \'e9 is e-acute in the ANSI code page; \u8364 the euro sign with a '?'
    // fallback that must not show; a surrogate pair makes one character.
    QByteArray rtf = "{\\rtf1 caf\\'e9 \\u8364?, \\{x\\}\\\\ \\u-10179?\\u-8704?\\uc0\\u228 end}";
    QVERIFY(LMReadRtf(rtf, &doc).Ok);
    QCOMPARE(doc.toPlainText(), QString::fromUtf8("café €, {x}\\ 😀äend"));
  }

  void DestinationsAreSkipped() {
    QTextDocument doc;
    QByteArray rtf =
        "{\\rtf1{\\stylesheet{\\s0 Normal;}}{\\info{\\title T}{\\author A}}"
        "{\\*\\generator Writer;}{\\pict\\pngblip 89504e47}{\\*\\unknownthing {deep} stuff}"
        "Shown{\\field{\\*\\fldinst HYPERLINK x}{\\fldrslt  link}}\\par}";
    // Of the field only the result shows, not its instruction. Two spaces follow \fldrslt: the
    // first ends the word, the second is the gap before "link".
    QVERIFY(LMReadRtf(rtf, &doc).Ok);
    QCOMPARE(doc.toPlainText(), QString("Shown link\n"));
  }

  // Damaged input: what could be read is shown, the result says it was
  // damaged, and nothing crashes or hangs.
  void DamagedInput_data() {
    QTest::addColumn<QByteArray>("rtf");
    QTest::addColumn<QString>("shown");
    QTest::newRow("unclosed group") << QByteArray("{\\rtf1 Hello {\\b world") << "Hello world";
    // The first brace closes the document, so neither the extra braces nor the B after them may
    // show.
    QTest::newRow("extra closing") << QByteArray("{\\rtf1 A}}} B") << "A";
    QTest::newRow("cut escape") << QByteArray("{\\rtf1 x\\'4") << "x";
    QTest::newRow("trailing backslash") << QByteArray("{\\rtf1 y\\") << "y";
    QTest::newRow("not rtf") << QByteArray("just text") << "just text";
    QTest::newRow("empty") << QByteArray() << "";
    // Both control words are swallowed with their out-of-range numbers, and only the two letters
    // remain.
    QTest::newRow("huge number") << QByteArray("{\\rtf1\\fs99999999999999 z\\cf-7 w}") << "zw";
    // A reader that recursed once per brace without a limit could run out of stack here.
    QTest::newRow("deep nesting") << QByteArray(100000, '{') << "";
    QTest::newRow("binary") << QByteArray("{\\rtf1 \x01\xff\x80}", 12)
                            << QString::fromUtf8("\x01ÿ€");
  }
  void DamagedInput() {
    QFETCH(QByteArray, rtf);
    QFETCH(QString, shown);
    QTextDocument doc;
    TRtfReadResult r = LMReadRtf(rtf, &doc);
    // Seven of the nine rows must be reported as damaged, the empty one included; these two may
    // read as good.
    QVERIFY(!r.Ok || QTest::currentDataTag() == QByteArray("binary") ||
            QTest::currentDataTag() == QByteArray("huge number"));
    if (!r.Ok) QVERIFY(!r.Problem.isEmpty());
    QCOMPARE(doc.toPlainText(), shown);
  }

  // Cut and scrambled copies of a real document: every one reads without
  // failing in any other way than the result (fixed seed, so repeatable).
  void MutatedDocumentsNeverBreakTheReader() {
    QFile f(QUILLON_SOURCE_DIR "/app/Threading.rtf");
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QByteArray good = f.readAll();
    uint32_t seed = 12345;
    auto next = [&seed] {
      // The unsigned product wraps at 32 bits by design. The low bits of such a generator repeat
      // quickly, so the shift drops them.
      seed = seed * 1664525u + 1013904223u;
      return seed >> 8;
    };
    const char specials[] = "{}\\'*u-0123456789 ;";
    for (int i = 0; i < 1500; ++i) {
      // The + 1 lets the cut keep anything from no byte to the whole document.
      QByteArray m = good.left(static_cast<qsizetype>(next() % (good.size() + 1)));
      // Up to 11 bytes are changed. An empty copy is left alone, as the modulo below would divide
      // by zero.
      for (int k = 0, n = static_cast<int>(next() % 12); k < n && !m.isEmpty(); ++k) {
        qsizetype at = static_cast<qsizetype>(next() % m.size());
        // Half of the changes put in a character with a meaning in RTF, to reach deeper than
        // random bytes would; the - 1 leaves out the literal's closing zero.
        m[at] = (next() & 1) ? specials[next() % (sizeof(specials) - 1)]
                             : static_cast<char>(next() & 0xFF);
      }
      QTextDocument doc;
      TRtfReadResult r = LMReadRtf(m, &doc);
      if (!r.Ok) QVERIFY(!r.Problem.isEmpty());
    }
  }

  void ShippedDocumentReads() {
    QFile f(QUILLON_SOURCE_DIR "/app/Threading.rtf");
    QVERIFY(f.open(QIODevice::ReadOnly));
    QTextDocument doc;
    TRtfReadResult r = LMReadRtf(f.readAll(), &doc);
    QVERIFY2(r.Ok, qPrintable(r.Problem));
    QVERIFY(doc.toPlainText().contains("worker thread"));
    QVERIFY(!doc.toPlainText().contains("\\"));
  }
};

QTEST_MAIN(RtfReaderTest)
#include "rtf_reader_test.moc"
