// Shared by the window tests: a main window over a picture file of our own
// in a temporary folder, short pauses, and message boxes collected.
#pragma once

#include <QTemporaryDir>
#include <QtTest>
#include <memory>
#include <string>
#include <vector>

#include "app/ProcessingThread.h"
#include "app/Unit1.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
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

inline bool SamePixels(const TLMBitmap& a, const TLMBitmap& b) {
  if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
    return false;
  for (int y = 0; y < a.Height(); ++y)
    for (int x = 0; x < a.Width(); ++x)
      if (!(a.Pixels_lm24RGB(x, y) == b.Pixels_lm24RGB(x, y))) return false;
  return true;
}

struct TFormFixture {
  QTemporaryDir dir;
  std::string file;
  std::unique_ptr<TForm1> form;
  std::vector<TLMMessage> messages;

  TFormFixture() {
    LMInstallSystemColors();
    LMSetAnimationDuration(0);
    TProcessingThread::PauseMs = 1;
    TForm1::UndoPauseMs = 1;
    LMSetMessageSink([this](const TLMMessage& m) { messages.push_back(m); });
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
    TLMFileDialog::SetResponder({});
  }
  bool Open() {
    TLMFileDialog::SetResponder([this](TLMFileDialog& d) {
      d.SetFileName(file);
      return true;
    });
    form->Open1Click();
    TLMFileDialog::SetResponder({});
    return form->OpenLumoraDialog1.FileName() == file;
  }
  // Apply, then wait until the run has ended (its hand-overs served).
  bool ApplyAndWait(int timeoutMs = 20000) {
    form->Apply1Click();
    return LMServeHandOversUntil([this] { return form->AThread == nullptr; }, timeoutMs);
  }
};
