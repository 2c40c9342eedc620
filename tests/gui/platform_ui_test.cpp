// The Qt side of the platform layer: system colours, the screen cursor,
// shortening text with ellipses, window animations, message boxes and mouse
// capture.
#include <QFontMetrics>
#include <QtTest>
#include <stdexcept>

#include "platform/ui/lmanimation.h"
#include "platform/ui/lmcursor.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmsyscolors.h"
#include "platform/ui/lmtextmeasure.h"

// Checks the platform layer's UI helpers directly, without the main form. initTestCase calls
// LMInstallSystemColors once, ahead of the test that resolves system colours. The other tests call
// one helper each and compare its result with Qt's own state: the override cursor, font metrics,
// or a widget's geometry and hidden flag. The animation duration and the message sink outlive a
// single call, so the tests that change them set them back at their end.
class PlatformUiTest : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() { LMInstallSystemColors(); }

  void SystemColoursComeFromThePalette() {
    // The expected colour is read from the running palette, so the test holds under any desktop
    // theme; the named colours below have fixed values.
    QColor base = QApplication::palette().color(QPalette::Active, QPalette::Base);
    QCOMPARE(LMToQColor(clWindow), base);
    QCOMPARE(LMColorToRGB(clWindow), LMFromQColor(base));
    QCOMPARE(LMToQColor(clMoneyGreen), QColor(0xC0, 0xDC, 0xC0));
    QCOMPARE(LMToQColor(clGreen), QColor(0, 0x80, 0));
    QCOMPARE(LMToQColor(clGoldBanner), QColor(255, 215, 0));
    QCOMPARE(LMToQColor(clNone).alpha(), 0);
  }

  void HourGlassIsRestoredOnEveryExit() {
    QCOMPARE(TLMScreen::Cursor(), crDefault);
    {
      TLMHourGlass busy;
      QCOMPARE(TLMScreen::Cursor(), crHourGlass);
      // Qt returns null when no override cursor is set, and a failed QVERIFY leaves the slot, so
      // the next line can dereference the pointer.
      QVERIFY(QApplication::overrideCursor());
      QCOMPARE(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    QCOMPARE(TLMScreen::Cursor(), crDefault);
    QVERIFY(!QApplication::overrideCursor());
    try {
      TLMHourGlass busy;
      // Unwinding destroys busy before the catch body runs, so the checks after it see what the
      // destructor left behind.
      throw std::runtime_error("x");
    } catch (const std::runtime_error&) {
    }
    QCOMPARE(TLMScreen::Cursor(), crDefault);
    QVERIFY(!QApplication::overrideCursor());
  }

  void ShortenText() {
    QFont font;
    font.setPixelSize(12);
    QFontMetrics fm(font);
    const QString path = "/home/someone/pictures/holidays/2024/seaside";
    QCOMPARE(LMShortenText(path, fm, 10000, lmePath), path);  // fits: unchanged
    // Half the full width forces a cut but still has room for the start of the path and its last
    // part.
    int room = fm.horizontalAdvance(path) / 2;
    QString p = LMShortenText(path, fm, room, lmePath);
    QVERIFY(p.endsWith(".../seaside"));
    QVERIFY(p.startsWith("/home"));
    QVERIFY(fm.horizontalAdvance(p) <= room);
    // Nothing left to drop: the last part stays whole even if too wide.
    QCOMPARE(LMShortenText(path, fm, 1, lmePath), QString(".../seaside"));
    // Without a slash the whole text is the last part, so it is kept and the result grows from 9
    // to 12 characters.
    QCOMPARE(LMShortenText("noslashes", fm, 1, lmePath), QString("...noslashes"));

    const QString name = "a_rather_long_picture_name_from_the_camera.jpeg";
    QString e = LMShortenText(name, fm, fm.horizontalAdvance(name) / 2, lmeEnd);
    QVERIFY(e.endsWith("..."));
    // chopped(3) takes off the dots; what remains must be an unbroken beginning of the name.
    QVERIFY(name.startsWith(e.chopped(3)));
    QVERIFY(fm.horizontalAdvance(e) <= fm.horizontalAdvance(name) / 2);
    QCOMPARE(LMShortenText(name, fm, 0, lmeEnd), QString("..."));
    QVERIFY(LMShortenText(name, fm, 0, lmeEnd).size() <= name.size() + 4);
  }

  void AnimationsShowAndHide() {
    QWidget parent;
    parent.resize(400, 300);
    QWidget panel(&parent);
    // 118 + 282 = 400, so the panel ends flush with the parent's right edge.
    panel.setGeometry(118, 0, 282, 300);
    parent.show();
    QCOMPARE(LMAnimationDuration(), 250);

    LMAnimateWindow(&panel, lmaRollAwayRightToLeft);
    QVERIFY(LMIsAnimating(&panel));
    // The target is the state the animation is heading for: already hidden here, although the
    // panel is still rolling away.
    QVERIFY(!LMAnimationTargetVisible(&panel));
    LMAnimateWindow(&panel, lmaRollAwayRightToLeft);  // repeated: no second animation
    QTRY_VERIFY_WITH_TIMEOUT(panel.isHidden(), 3000);
    QVERIFY(!LMIsAnimating(&panel));

    LMAnimateWindow(&panel, lmaSlideInRightToLeft);
    QVERIFY(!panel.isHidden());
    QVERIFY(LMAnimationTargetVisible(&panel));
    QTRY_VERIFY_WITH_TIMEOUT(!LMIsAnimating(&panel), 3000);
    QCOMPARE(panel.geometry(), QRect(118, 0, 282, 300));
    LMAnimateWindow(&panel, lmaSlideInRightToLeft);  // shown already: nothing
    QVERIFY(!LMIsAnimating(&panel));

    // Reversing halfway puts the panel back where it belongs.
    LMAnimateWindow(&panel, lmaRollAwayRightToLeft);
    // No events are processed between the two requests, so this one arrives while the roll-away is
    // still under way.
    LMAnimateWindow(&panel, lmaSlideInRightToLeft);
    QTRY_VERIFY_WITH_TIMEOUT(!LMIsAnimating(&panel), 3000);
    QVERIFY(!panel.isHidden());
    QCOMPARE(panel.geometry(), QRect(118, 0, 282, 300));

    // With no duration the panel must be hidden when the call returns, hence the check without a
    // wait.
    LMSetAnimationDuration(0);
    LMAnimateWindow(&panel, lmaRollAwayRightToLeft);
    QVERIFY(panel.isHidden());
    LMSetAnimationDuration(250);
  }

  void ExceptionBox() {
    std::vector<TLMMessage> got;
    LMSetMessageSink([&](const TLMMessage& m) { got.push_back(m); });
    QApplication::setApplicationDisplayName("Title");
    // The message gains a closing full stop; a thrown value that is no std::exception, like the 42
    // below, is reported by its type name, "int".
    LMSafeCall([] { throw std::runtime_error("Bitmap is not valid"); });
    LMSafeCall([] { throw 42; });
    LMSafeCall([] {});
    // The sink holds a reference to the local got, so it has to be removed before this slot
    // returns.
    LMSetMessageSink({});
    // Three calls give two messages, because the one that does not throw reports nothing.
    QCOMPARE(got.size(), size_t(2));
    QCOMPARE(got[0].Kind, lmmkError);
    QCOMPARE(got[0].Text, std::string("Bitmap is not valid."));
    QCOMPARE(got[0].Caption, std::string("Title"));
    QCOMPARE(got[1].Text, std::string("int"));
  }
};

QTEST_MAIN(PlatformUiTest)
#include "platform_ui_test.moc"
