// The tool panel driven like a user: each change shows on the preview only,
// replacing the previous slider's adjustment.
#include "imaging/proc/lumoraproc.h"
#include "tests/gui/form_fixture.h"

namespace {
// The preview base with one operation applied, as the preview should show.
std::unique_ptr<TLMBitmap> BaseWith(TForm1& f, const std::function<void(TLumoraProc&)>& op) {
  // Works on a copy, so the form's base stays as it was and can serve for the next comparison. An
  // empty op gives the plain base.
  auto b = std::make_unique<TLMBitmap>(*f.ALMBitmap);
  auto p = TLumoraProc::CreateFromBitmap(b.get());
  if (op) op(*p);
  return b;
}
}  // namespace

// Every slot relies on a picture being open already. Most compare the preview in LumoraView2 with
// a new copy of ALMBitmap that had just one operation applied, so anything left over from an
// earlier slider shows up as a pixel difference.
class PreviewTest : public TFormTest {
  Q_OBJECT
  bool OpensPicture() const override { return true; }

 private slots:
  void OpenBuildsPreviewAndBases() {
    // The 240 x 160 picture is shrunk by 8 to a width of 30, which gives a height of 160 / 8 = 20.
    QCOMPARE(f->LumoraView2->LMBitmap()->Width(), 30);
    QCOMPARE(f->LumoraView2->LMBitmap()->Height(), 20);
    QCOMPARE(f->ALMBitmap->Width(), 30);
    QCOMPARE(f->AMainLMBitmap->Width(), 240);
    // Zoom is in percent: 30 pixels spread over 176 give 176 / 0.30, about 586.7, while 20 over
    // 116 give 580. The axes differ slightly, so each has its own check.
    QCOMPARE(f->LumoraView2->ZoomX(), 176 / 0.30);
    QCOMPARE(f->LumoraView2->ZoomY(), 116 / 0.20);
    QCOMPARE(f->LumoraView2->Proc()->UndoCount(), 0);
    QCOMPARE(f->windowTitle(),
             QString::fromStdString("Multiple Image Processing Threads- " + fx->file));
    QCOMPARE(f->StatusBar1->PanelText(2), QString("Width: 240"));
    QCOMPARE(f->StatusBar1->PanelText(3), QString("Height: 160"));
    QCOMPARE(f->StatusBar1->PanelText(1), QString("picture.png"));
    QCOMPARE(f->StatusBar1->PanelText(4), QString("Undo: 0"));  // a fresh history
    QCOMPARE(f->StatusBar1->PanelText(5), QString());
  }

  void PreviewIsTheNearestShrinkOfTheMainPicture() {
    // What a nearest resample of a copy of the main picture gives, pixel
    // for pixel, whichever way the preview is made.
    TLMBitmap copy(*f->LumoraView1->LMBitmap());
    copy.SetOwner(nullptr);
    auto p = TLumoraProc::CreateFromBitmap(&copy);
    p->SetAutoUndo(false);
    // The height of -1 is worked out from the width: 160 * 30 / 240 = 20, the height the preview
    // has.
    p->Resample(30, -1, rfNone, false);
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), copy));
    QVERIFY(SamePixels(*f->ALMBitmap, copy));
  }

  void ReplaceLastKeepsOnlyTheNewestAdjustment() {
    f->Brightness1->setValue(50);
    QCOMPARE(f->LabelBrightness1->text(), QString("50"));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *BaseWith(*f, [](TLumoraProc& p) {
      p.AdjustBrightnessContrastSaturation(50, -1, -1);
    })));
    f->Contrast1->setValue(20);
    // The expected picture starts from the base again, without the brightness of 50: the contrast
    // replaces that adjustment instead of adding to it.
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *BaseWith(*f, [](TLumoraProc& p) {
      p.AdjustBrightnessContrastSaturation(-1, 20, -1);
    })));
    // Going back to 0 must not bring the earlier brightness back; the result is the base with a
    // contrast of 0.
    f->Contrast1->setValue(0);
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *BaseWith(*f, [](TLumoraProc& p) {
      p.AdjustBrightnessContrastSaturation(-1, 0, -1);
    })));
    // Only the pixels lose the brightness. Its slider and label keep 50, so the panel can show
    // values the preview does not have.
    QCOMPARE(f->Brightness1->value(), 50);
    QCOMPARE(f->LabelBrightness1->text(), QString("50"));
  }

  void GammaZeroShowsThePreviousAdjustmentUndone() {
    f->Sharpen1->setValue(40);
    f->Gamma1->setValue(3);
    // Gamma 3 has already replaced the sharpening, and 0 takes the gamma away without applying
    // anything new, so the bare base is left, although the sharpen slider was moved to 40.
    f->Gamma1->setValue(0);
    QCOMPARE(f->LabelGamma1->text(), QString("0"));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
  }

  void TemperatureStartsFromTheBase() {
    f->Brightness1->setValue(30);
    f->Temperature1->setValue(950);  // below 1000 still changes the preview
    QCOMPARE(f->LabelTemperature1->text(), QString("950"));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(),
                       *BaseWith(*f, [](TLumoraProc& p) { p.AdjustTemperature(950); })));
    QVERIFY(!SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
    QTest::mouseClick(f->RestoreTemperature, Qt::LeftButton);
    // The reset puts the slider at 900, and the preview then equals the untouched base.
    QCOMPARE(f->Temperature1->value(), 900);
    QCOMPARE(f->LabelTemperature1->text(), QString("900"));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
    QVERIFY(f->AEnableThread);
  }

  void UncheckingAndCheckingRed() {
    f->Green1->setValue(20);
    QTest::mouseClick(f->CheckBoxRed1, Qt::LeftButton);
    QVERIFY(!f->CheckBoxRed1->isChecked());
    QVERIFY(!f->Red1->isEnabled());
    // Unchecking drives the slider to -255, enough to take even a full red of 255 down to 0, and
    // the offset follows it.
    QCOMPARE(f->Red1->value(), -255);
    QCOMPARE(f->LabelRed1->text(), QString("-255"));
    // The pointer is used again after the box is checked once more, so the test needs the view to
    // keep the same bitmap object throughout.
    TLMBitmap* pv = f->LumoraView2->LMBitmap();
    QCOMPARE(pv->ChannelOffset(lmcRed), -255);
    QCOMPARE(pv->ChannelOffset(lmcGreen), 20);
    QCOMPARE(pv->ChannelOffset(lmcBlue), 0);
    QVERIFY(SamePixels(*pv, *f->ALMBitmap));  // offsets change no pixel
    QTest::mouseClick(f->CheckBoxRed1, Qt::LeftButton);
    QVERIFY(f->Red1->isEnabled());
    QCOMPARE(f->Red1->value(), 0);
    QCOMPARE(f->LabelRed1->text(), QString("0"));
    QCOMPARE(pv->ChannelOffset(lmcRed), 0);
  }

  void BrightnessIgnoredWhileAChainRuns() {
    // The flag is set by hand, so the handlers see a running chain without one being started.
    f->ApplyChange = true;
    f->Brightness1->setValue(80);
    f->Contrast1->setValue(-30);
    // setValue moves the slider itself whatever the handler does; the label and the preview show
    // that the change was ignored.
    QCOMPARE(f->Brightness1->value(), 80);
    QCOMPARE(f->LabelBrightness1->text(), QString("0"));
    QCOMPARE(f->LabelContrast1->text(), QString("0"));
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
    f->Tint1->setValue(30);  // other sliders still work
    QCOMPARE(f->LabelTint1->text(), QString("30"));
    f->ApplyChange = false;
  }

  void AutoEnhanceRecomputesOnEveryClick() {
    auto enhanced = BaseWith(*f, [](TLumoraProc& p) { p.AutoEnhance3(0.35, 80); });
    QTest::mouseClick(f->AutoEnhance1, Qt::LeftButton);
    QVERIFY(f->AutoEnhance1->Down());
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *enhanced));
    // Replaces the enhancement, so the second click has to compute it anew; otherwise a click that
    // did nothing would pass the comparison too.
    f->Brightness1->setValue(10);
    // The button toggles, so this click leaves it up, and the enhancement must not depend on which
    // way it went.
    QTest::mouseClick(f->AutoEnhance1, Qt::LeftButton);  // released: still enhanced
    QVERIFY(!f->AutoEnhance1->Down());
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *enhanced));
    QTest::mouseClick(f->WhiteBalanceAutoWhite1, Qt::LeftButton);
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(),
                       *BaseWith(*f, [](TLumoraProc& p) { p.WhiteBalance_AutoWhite(); })));
  }

  void PreviewRestoreResetsEverySlider() {
    f->Brightness1->setValue(10);
    f->Temperature1->setValue(5000);
    f->Red1->setValue(-40);
    // Unchecking sends the blue slider to its lowest value, so Restore has to bring it back to 0
    // while the box stays unchecked.
    QTest::mouseClick(f->CheckBoxBlue1, Qt::LeftButton);
    QTest::mouseClick(f->Restore1, Qt::LeftButton);
    QCOMPARE(f->Brightness1->value(), 0);
    QCOMPARE(f->LabelBrightness1->text(), QString("0"));
    QCOMPARE(f->Temperature1->value(), 900);
    QCOMPARE(f->LabelTemperature1->text(), QString("900"));
    QCOMPARE(f->Red1->value(), 0);
    QCOMPARE(f->LabelRed1->text(), QString("0"));
    QCOMPARE(f->Blue1->value(), 0);
    QVERIFY(!f->CheckBoxBlue1->isChecked());  // check boxes are left alone
    // Channel offsets leave the pixels alone, so this covers the brightness and temperature, and
    // the slider checks above cover red and blue.
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *f->ALMBitmap));
  }

  void ChannelResetKeepsTheImage() {
    f->Saturation1->setValue(100);
    QTest::mouseClick(f->RestoreBlue1, Qt::LeftButton);
    f->Blue1->setValue(60);
    // A copy of its own, taken with blue at 60. The reset may change the offset only, so the
    // pixels must match this snapshot afterwards.
    auto before = std::make_unique<TLMBitmap>(*f->LumoraView2->LMBitmap());
    QTest::mouseClick(f->RestoreBlue1, Qt::LeftButton);
    QCOMPARE(f->Blue1->value(), 0);
    QCOMPARE(f->LumoraView2->LMBitmap()->ChannelOffset(lmcBlue), 0);
    QVERIFY(SamePixels(*f->LumoraView2->LMBitmap(), *before));
  }

  void CursorIsDefaultAfterEveryHandler() {
    f->Blur1->setValue(5);
    QTest::mouseClick(f->AutoEnhance1, Qt::LeftButton);
    // Qt stacks override cursors, so a single one set and not taken back by the slider or the
    // button would still be found here.
    QVERIFY(!QApplication::overrideCursor());
  }
};

QTEST_MAIN(PreviewTest)
#include "preview_test.moc"
