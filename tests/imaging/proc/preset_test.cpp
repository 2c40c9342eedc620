// Presets: what is written reads back as the same settings and steps, and
// a file this version does not know is refused with the field named.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "imaging/proc/lmpreset.h"

namespace {

TEST(Preset, WrittenSettingsAndStepsReadBackTheSame) {
  TLMPreset p;
  p.Settings.iBrightness = -40;
  p.Settings.iContrast = 12;
  p.Settings.iSaturation = 300;
  p.Settings.iTemperature = 5200;
  p.Settings.iGamma = -3;
  p.Settings.iRed = 7;
  p.Settings.iBlue = -255;
  p.Settings.iWhiteBalanceAutoWhite = true;
  // The scripts mix plain numbers, fractions, negative values, words, curve points and operations
  // without arguments, so that each kind of step argument makes the trip through the file.
  for (const char* script :
       {"crop:3,4,100,50", "rotate:-12.25,bicubic", "flip:v", "straighten:0.1",
        "levels:5.5,250,1.3,0,255,rb", "curves:0:0;64:80;255:255,g", "autolevels", "invert"}) {
    TLMOpCall c;
    std::string err;
    ASSERT_TRUE(LMParseOpCall(script, c, err)) << script << ": " << err;
    p.Steps.push_back(c);
  }
  const std::string text = LMWritePreset(p);
  TLMPreset back;
  std::string err;
  ASSERT_TRUE(LMReadPreset(text, back, err)) << err << "\n" << text;
  // Comparing the rewritten text covers every written field at once, including settings such as
  // contrast and gamma that are not checked one by one below.
  EXPECT_EQ(LMWritePreset(back), text);
  EXPECT_EQ(back.Settings.iBrightness, -40);
  EXPECT_EQ(back.Settings.iTemperature, 5200);
  EXPECT_EQ(back.Settings.iBlue, -255);
  EXPECT_TRUE(back.Settings.iWhiteBalanceAutoWhite);
  // This one was never set, so it shows that a button left up is read back as up and does not take
  // the state of its neighbour.
  EXPECT_FALSE(back.Settings.iAutoEnhance);
  // The sizes must agree before the loop, which indexes both lists with the same number.
  ASSERT_EQ(back.Steps.size(), p.Steps.size());
  for (size_t i = 0; i < p.Steps.size(); ++i) {
    // Operations are compared by address: a step that was read back points to the same table row
    // as the one that was parsed.
    EXPECT_EQ(back.Steps[i].op, p.Steps[i].op);
    EXPECT_EQ(back.Steps[i].args, p.Steps[i].args);
    EXPECT_EQ(back.Steps[i].text, p.Steps[i].text);
    EXPECT_EQ(back.Steps[i].points, p.Steps[i].points);
  }
  EXPECT_NE(text.find("\"version\": 1"), std::string::npos);
  // Steps are stored in the script form, so a preset and a script share one syntax and one parser.
  EXPECT_NE(text.find("\"rotate:-12.25,bicubic\""), std::string::npos);
  // A default-made temperature (0, below its slider) is written as the
  // slider's lowest position: both select no step, and the file reads back.
  ASSERT_TRUE(LMReadPreset(LMWritePreset(TLMPreset{}), back, err)) << err;
  EXPECT_EQ(back.Settings.iTemperature, 900);
  // This list has to exclude the channel step, which is selected even with all sliders at their
  // start.
  for (const TChainStep& step : ChainSteps())
    EXPECT_FALSE(step.Selected(back.Settings)) << step.Caption;
  // Settings left out keep their start values; steps may be left out.
  ASSERT_TRUE(LMReadPreset(R"({"version": 1, "settings": {"tint": 5}})", back, err)) << err;
  // One setting is given and the others are not, so 5 must arrive while brightness stays at its
  // start of 0.
  EXPECT_EQ(back.Settings.iTint, 5);
  EXPECT_EQ(back.Settings.iBrightness, 0);
  EXPECT_TRUE(back.Steps.empty());
}

TEST(Preset, UnknownFieldsVersionsAndValuesAreNamed) {
  struct TCase {
    const char* json;
    const char* message;  // a part of the expected error
  };
  // Nothing is repaired or skipped: brightness 256 is one past its range and is refused, not
  // clamped as a script argument would be, and a version written as text is not taken for a
  // number. Steps count from 0, so the unknown operation after flip:h is steps[1]. The curve fails
  // because both its points have the same position, 0.
  const TCase cases[] = {
      {R"({"settings": {}})", "missing field \"version\""},
      {R"({"version": 2})", "field \"version\": version 2 is not known"},
      {R"({"version": "1"})", "field \"version\""},
      {R"({"version": 1, "colour": 3})", "unknown field \"colour\""},
      {R"({"version": 1, "settings": {"sparkle": 3}})", "unknown field \"settings.sparkle\""},
      {R"({"version": 1, "settings": {"brightness": 256}})",
       "field \"settings.brightness\" must be an integer in -255..255"},
      {R"({"version": 1, "settings": {"contrast": 1.5}})", "field \"settings.contrast\""},
      {R"({"version": 1, "settings": {"auto-enhance": 1}})",
       "field \"settings.auto-enhance\" must be true or false"},
      {R"({"version": 1, "settings": []})", "field \"settings\" must be an object"},
      {R"({"version": 1, "steps": "crop:1,1,2,2"})", "field \"steps\" must be a list"},
      {R"({"version": 1, "steps": ["flip:h", "swirl:3"]})",
       "field \"steps[1]\": unknown operation \"swirl\""},
      {R"({"version": 1, "steps": [7]})", "field \"steps[0]\" must be an operation"},
      {R"({"version": 1, "steps": ["curves:0:0;0:9"]})", "field \"steps[0]\": operation curves"},
      {R"({"version": 1, "steps": ["flip:x"]})", "the axis must be h or v"},
      {R"({"version": 1,)", "not a JSON preset"},
      {R"([1, 2])", "not a JSON preset"},
  };
  for (const TCase& c : cases) {
    TLMPreset p;
    std::string err;
    EXPECT_FALSE(LMReadPreset(c.json, p, err)) << c.json;
    // Only a part of the message is compared, so the wording around the named field may change
    // without breaking the test.
    EXPECT_NE(err.find(c.message), std::string::npos) << c.json << ": " << err;
  }
  TLMPreset p;
  std::string err;
  EXPECT_FALSE(LMLoadPreset("/nonexistent/preset.json", p, err));
  // A file that cannot be read gets its own message with the path, so it is not mistaken for a
  // file with bad contents.
  EXPECT_EQ(err, "cannot read /nonexistent/preset.json");
}

}  // namespace
