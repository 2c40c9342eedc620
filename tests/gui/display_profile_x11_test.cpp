// The screen's profile read from an X server: a private Xvfb gets an
// _ICC_PROFILE on its root window, and the window layer reads it and draws
// a picture through it. Skipped where Xvfb is not installed. The test makes
// its own application on the xcb platform (the other window tests run
// offscreen, where there is no X server).
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QtTest>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmdisplayprofile.h"
#include "platform/ui/lmsyscolors.h"
#include "tests/imaging/io/wide_gamut_profiles.h"

namespace {

pid_t gServer = -1;

// Starts Xvfb on a free display; its number, or -1.
int StartXvfb() {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  gServer = fork();
  if (gServer == 0) {
    close(fds[0]);
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 2);
    const std::string fd = std::to_string(fds[1]);
    execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-noreset", "-nolisten", "tcp", "-screen", "0",
           "320x240x24", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string number;
  char c;
  while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
  close(fds[0]);
  if (!number.empty()) return std::atoi(number.c_str());
  if (gServer > 0) waitpid(gServer, nullptr, 0);
  gServer = -1;
  return -1;
}

// Sets (or with empty bytes deletes) the root window's _ICC_PROFILE.
bool SetRootProfile(const std::vector<uint8_t>& bytes) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) return false;
  const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_intern_atom_reply_t* a =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 12, "_ICC_PROFILE"), nullptr);
  const bool ok = a != nullptr;
  if (ok && bytes.empty())
    xcb_delete_property(c, s->root, a->atom);
  else if (ok)
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, s->root, a->atom, XCB_ATOM_CARDINAL, 8,
                        uint32_t(bytes.size()), bytes.data());
  std::free(a);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // a round trip
  xcb_disconnect(c);
  return ok;
}

}  // namespace

class DisplayProfileX11Test : public QObject {
  Q_OBJECT
 private slots:
  void initTestCase() {
    if (gServer < 0) QSKIP("Xvfb is not installed");
    LMInstallSystemColors();
  }

  void RootPropertyIsTheDisplayProfile() {
    QWidget w;
    w.show();
    QVERIFY(SetRootProfile({}));
    LMForgetDisplayProfiles();
    QVERIFY(LMDisplayProfile(&w).empty());
    QVERIFY(SetRootProfile(testprofiles::AdobeDisplay()));
    QVERIFY(LMDisplayProfile(&w).empty());  // read once per screen
    LMForgetDisplayProfiles();
    QCOMPARE(LMDisplayProfile(&w), testprofiles::AdobeDisplay());
  }

  void ViewDrawsThroughTheScreensProfile() {
    QVERIFY(SetRootProfile(testprofiles::AdobeDisplay()));
    LMForgetDisplayProfiles();
    TLMBitmap pic(8, 8, lm24RGB, static_cast<double>(TColor(0x20D040)));
    pic.ColorProfile().RawData = testprofiles::DisplayP3();
    TLumoraView v;
    v.resize(8, 8);
    v.SetScrollBars(false);
    v.show();
    v.Assign(&pic);
    v.SetZoom(100);
    QVERIFY(v.DrawsConverted());
    QImage img(v.size(), QImage::Format_RGB32);
    v.render(&img, QPoint(), QRegion(), QWidget::DrawWindowBackground);
    const uint8_t px[3] = {0x20, 0xD0, 0x40};  // b, g, r of the fill
    const std::vector<uint8_t> want = testprofiles::Reference(
        testprofiles::DisplayP3(), testprofiles::AdobeDisplay(), px, 1, TYPE_BGR_8, TYPE_BGR_8, 3);
    const QRgb got = img.pixel(4, 4);
    QCOMPARE(std::vector<uint8_t>({uint8_t(qBlue(got)), uint8_t(qGreen(got)), uint8_t(qRed(got))}),
             want);
  }
};

int main(int argc, char** argv) {
  const int display = StartXvfb();
  int rc = 0;
  if (display >= 0) {
    char name[16];
    std::snprintf(name, sizeof name, ":%d", display);
    setenv("DISPLAY", name, 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
  }
  {
    QApplication app(argc, argv);
    DisplayProfileX11Test test;
    rc = QTest::qExec(&test, argc, argv);
  }
  if (gServer > 0) {
    kill(gServer, SIGTERM);
    waitpid(gServer, nullptr, 0);
  }
  return rc;
}

#include "display_profile_x11_test.moc"
