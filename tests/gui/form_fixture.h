// Shared by the window tests: a main window over a picture file of our own
// in a temporary folder, short pauses, message boxes collected, questions
// answered, and TFormTest, the base of every window test class.
#pragma once

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lumoraproc.h"
#include "platform/ui/lmanimation.h"
#include "platform/ui/lmmessages.h"
#include "platform/ui/lmsyscolors.h"
#include "platform/ui/lmthread.h"

// A w x h picture with smooth colours, so that every adjustment changes it.
inline std::unique_ptr<TLMBitmap> MakePicture(int w, int h) {
  auto b = std::make_unique<TLMBitmap>(w, h, lm24RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      b->SetPixels_lm24RGB(
          x, y,
          TRGB{static_cast<uint8_t>(40 + (x * 150) / w), static_cast<uint8_t>(60 + (y * 120) / h),
               static_cast<uint8_t>(30 + ((x + y) * 180) / (w + h))});
  return b;
}

// A picture file read back (nullptr when it cannot be read).
inline std::unique_ptr<TLMBitmap> LoadPicture(const std::string& file) {
  auto b = std::make_unique<TLMBitmap>();
  TLumoraIO io(b.get());
  if (!io.LoadFromFile(file)) return nullptr;
  return b;
}

inline QByteArray FileBytes(const std::string& file) {
  QFile in(QString::fromStdString(file));
  return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
}

// The undo captions of a processor, newest first.
inline std::vector<std::string> UndoCaptions(TLumoraProc& p) {
  std::vector<std::string> v;
  for (int i = 0; i < p.UndoCount(); ++i) v.push_back(p.UndoCaptions(i));
  return v;
}

inline bool SamePixels(const TLMBitmap& a, const TLMBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.Pixels_lm24RGB(x, y) == b.Pixels_lm24RGB(x, y))) return false;
  return true;
}

// Records the banner texts as they are painted.
class TBannerLog : public QObject {
 public:
  explicit TBannerLog(QLabel* l) : label_(l) { l->installEventFilter(this); }
  std::vector<QString> Texts;
  std::function<void(const QString&)> OnText;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) {
      QString t = label_->text();
      if (Texts.empty() || Texts.back() != t) {
        Texts.push_back(t);
        if (OnText) OnText(t);
      }
    }
    return false;
  }

 private:
  QLabel* label_;
};

struct TFormFixture {
  QTemporaryDir dir;
  std::string file;
  std::unique_ptr<TForm1> form;
  std::vector<TLMMessage> messages;
  // Questions asked, and the answer the next ones get.
  std::vector<TLMMessage> questions;
  TLMAnswer answer = lmaDiscard;

  TFormFixture() {
    LMInstallSystemColors();
    LMSetAnimationDuration(0);
    TProcessingThread::PauseMs = 1;
    TForm1::UndoPauseMs = 1;
    LMSetMessageSink([this](const TLMMessage& m) { messages.push_back(m); });
    LMSetQuestionResponder([this](const TLMMessage& m) {
      questions.push_back(m);
      return answer;
    });
    file = dir.filePath("picture.png").toStdString();
    auto pic = MakePicture(240, 160);
    TLumoraIO io(pic.get());
    io.SaveToFile(file);
    form = std::make_unique<TForm1>();
    form->show();
    (void)QTest::qWaitForWindowExposed(form.get());
  }
  ~TFormFixture() {
    form.reset();
    LMSetMessageSink({});
    LMSetQuestionResponder({});
    TLMFileDialog::SetResponder({});
  }
  bool Open() { return OpenThroughDialog(file); }
  // Open through its dialog, choosing name.
  bool OpenThroughDialog(const std::string& name) {
    Answer(name);
    form->Open1Click();
    TLMFileDialog::SetResponder({});
    return form->OpenLumoraDialog1.FileName() == name;
  }
  // The next file dialogs choose name.
  static void Answer(const std::string& name) {
    TLMFileDialog::SetResponder([name](TLMFileDialog& d) {
      d.SetFileName(name);
      return true;
    });
  }
  // A picture file of our own in the folder.
  std::string Write(const std::string& name, const TLMBitmap& pic) {
    std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    TLMBitmap copy(pic);
    TLumoraIO io(&copy);
    io.SaveToFile(path);
    return io.Aborting() ? std::string() : path;
  }
  // Apply, then wait until the run has ended (its hand-overs served).
  bool ApplyAndWait(int timeoutMs = 20000) {
    form->Apply1Click();
    return LMServeHandOversUntil([this] { return form->AThread == nullptr; }, timeoutMs);
  }
};

// The base of the window test classes: a fresh window for every test
// function (with the fixture's picture opened when OpensPicture says so).
class TFormTest : public QObject {
  Q_OBJECT
 protected:
  std::unique_ptr<TFormFixture> fx;
  TForm1* f = nullptr;
  virtual bool OpensPicture() const { return false; }
  // Runs before the window goes, after every test function.
  virtual void AfterEachTest() {}

 private slots:
  void init() {
    fx = std::make_unique<TFormFixture>();
    f = fx->form.get();
    if (OpensPicture()) QVERIFY(fx->Open());
  }
  void cleanup() {
    AfterEachTest();
    fx.reset();
    f = nullptr;
  }
};
