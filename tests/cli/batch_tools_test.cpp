// quillon-batch's photographer's tools: --preset runs what the same options
// run (same bytes), --histogram prints the counts as JSON, and the new
// operations parse from the table.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/batch_options.h"
#include "cli/batch_run.h"
#include "imaging/proc/lmpreset.h"

namespace fs = std::filesystem;

namespace {

// Checks preset files, refused options and histogram output by passing command lines through
// ParseBatchOptions and, where a result is needed, RunBatch. The fixture gives each test its own
// folder with a small generated picture. Run appends that picture and a target to the given
// arguments and returns the bytes written, so two ways of asking for the same work can be compared
// exactly. The input path is shared state: Run reads it at call time, and a test may point it
// elsewhere to chain one result into the next run.
class BatchTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name keep test processes running side by side out of each other's
    // folder.
    dir = fs::temp_directory_path() /
          ("quillon-batch-tools-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir);
    input = (dir / "in.ppm").string();
    std::ofstream f(input, std::ios::binary);
    f << "P6\n41 29\n255\n";
    for (int y = 0; y < 29; ++y)
      for (int x = 0; x < 41; ++x) {
        // No sample wraps: red reaches 40 * 6 = 240 and green 28 * 9 = 252, so each row has a
        // green value of its own, which the histogram test counts on.
        const char px[3] = {char(x * 6), char(y * 9), char((x * y) % 256)};
        f.write(px, 3);
      }
  }
  void TearDown() override { fs::remove_all(dir); }

  // The checks in here are EXPECT, as ASSERT cannot be used in a function that returns a value. A
  // failed run therefore still returns, with an empty string if no target was written.
  std::string Run(std::vector<std::string> args, const std::string& name) {
    const std::string target = (dir / name).string();
    args.push_back(input);
    args.push_back("-o");
    args.push_back(target);
    TBatchOptions o;
    std::string error;
    EXPECT_TRUE(ParseBatchOptions(args, o, error)) << error;
    std::ostringstream out, err;
    EXPECT_EQ(RunBatch(o, out, err), 0) << err.str();
    std::ifstream f(target, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string WritePreset(const std::string& text, const std::string& name = "preset.json") {
    const std::string p = (dir / name).string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // caller gets the path.
    std::ofstream(p) << text;
    return p;
  }

  fs::path dir;
  std::string input;
};

TEST_F(BatchTools, PresetGivesTheBytesOfTheSameOptions) {
  // Settings only: the chain as the settings options run it.
  const std::string settings = WritePreset(
      R"({"version": 1, "settings": {"brightness": 25, "gamma": 3, "tint": 40, "red": -30,
          "white-balance": true}})",
      "settings.json");
  const std::string a = Run({"--preset", settings}, "a.ppm");
  const std::string b =
      Run({"--brightness", "25", "--gamma", "3", "--tint", "40", "--red", "-30", "--white-balance"},
          "b.ppm");
  // Two failed runs would both give empty strings and compare equal.
  ASSERT_FALSE(a.empty());
  EXPECT_TRUE(a == b) << "settings";
  // Steps only: the --op list.
  const std::string steps = WritePreset(
      R"({"version": 1, "steps": ["crop:2,3,30,20", "rotate:90", "flip:h", "levels:10,240,1.4,0,255",
          "curves:0:0;100:140;255:255,rg", "straighten:3.5"]})");
  const std::string c = Run({"--preset", steps}, "c.ppm");
  const std::string d = Run({"--op", "crop:2,3,30,20", "--op", "rotate:90", "--op", "flip:h",
                             "--op", "levels:10,240,1.4,0,255", "--op",
                             "curves:0:0;100:140;255:255,rg", "--op", "straighten:3.5"},
                            "d.ppm");
  ASSERT_FALSE(c.empty());
  EXPECT_TRUE(c == d) << "steps";
  // Both: the chain first, then the steps; written as the library writes it.
  TLMPreset both;
  std::string error;
  ASSERT_TRUE(LMLoadPreset(settings, both, error)) << error;
  TLMPreset withSteps;
  ASSERT_TRUE(LMLoadPreset(steps, withSteps, error)) << error;
  // Only the steps are taken over; the settings loaded from the first preset stay.
  both.Steps = withSteps.Steps;
  const std::string file = (dir / "both.json").string();
  ASSERT_TRUE(LMSavePreset(file, both, error)) << error;
  const std::string e = Run({"--preset", file}, "e.ppm");
  const std::string mid = input;
  // Run takes its source from this member, so the steps now start from the finished output of the
  // settings run.
  input = (dir / "b.ppm").string();  // the settings' result, then the steps
  const std::string f = Run({"--op", "crop:2,3,30,20", "--op", "rotate:90", "--op", "flip:h",
                             "--op", "levels:10,240,1.4,0,255", "--op",
                             "curves:0:0;100:140;255:255,rg", "--op", "straighten:3.5"},
                            "f.ppm");
  input = mid;
  EXPECT_TRUE(e == f) << "settings and steps";
}

TEST_F(BatchTools, PresetsAreRefusedWithTheFieldNamed) {
  struct TCase {
    std::vector<std::string> args;
    const char* message;
  };
  // The default name matters: the first case expects preset.json in its message.
  const std::string bad = WritePreset(R"({"version": 1, "settings": {"glow": 2}})");
  const TCase cases[] = {
      {{"--preset", bad, "a", "-o", "b"}, "preset.json: unknown field \"settings.glow\""},
      {{"--preset", (dir / "none.json").string(), "a", "-o", "b"}, "cannot read"},
      {{"--preset", bad, "--blur", "2", "a", "-o", "b"}, "--preset cannot be combined"},
      {{"--preset", bad, "--op", "invert", "a", "-o", "b"}, "--preset cannot be combined"},
      {{"--op", "flip:d", "a", "-o", "b"}, "operation flip: the axis must be h or v"},
      {{"--op", "curves:0:0", "a", "-o", "b"}, "operation curves: a curve takes 2 to 16 points"},
      {{"--op", "levels:1,2,3", "a", "-o", "b"}, "operation levels takes 5-6 arguments"},
  };
  for (const TCase& c : cases) {
    TBatchOptions o;
    std::string error;
    EXPECT_FALSE(ParseBatchOptions(c.args, o, error)) << c.message;
    // A substring is enough, since the message may carry more, such as the folder before
    // preset.json.
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
  }
}

TEST_F(BatchTools, HistogramIsPrintedAsJsonForEachInput) {
  TBatchOptions o;
  std::string error;
  ASSERT_TRUE(ParseBatchOptions({"--histogram", input, input}, o, error)) << error;
  std::ostringstream out, err;
  ASSERT_EQ(RunBatch(o, out, err), 0) << err.str();
  std::istringstream lines(out.str());
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // Each line has to be a complete JSON document by itself.
    const nlohmann::json j = nlohmann::json::parse(line);
    EXPECT_EQ(j["file"], input);
    EXPECT_EQ(j["bits"], 8);
    EXPECT_EQ(j["pixels"], 41 * 29);
    for (const char* ch : {"red", "green", "blue", "luminance"}) {
      ASSERT_EQ(j[ch].size(), 256u) << ch;
      uint64_t sum = 0;
      for (const auto& v : j[ch]) sum += v.get<uint64_t>();
      // Every pixel lands in exactly one bin per channel, so the bins add up to 41 * 29 = 1189.
      EXPECT_EQ(sum, 41u * 29u) << ch;
    }
    // Green is y * 9 for 29 rows of 41 pixels.
    EXPECT_EQ(j["green"][9 * 7], 41);
    // 1 is not a multiple of 9, so no row has it.
    EXPECT_EQ(j["green"][1], 0);
  }
  // Also catches empty output, with which the loop would check nothing.
  EXPECT_EQ(count, 2);
  EXPECT_FALSE(fs::exists(dir / "in.png"));
  // With an output, the histogram is the result's.
  ASSERT_TRUE(ParseBatchOptions(
      {"--histogram", "--op", "crop:0,0,10,10", input, "-o", (dir / "out.ppm").string()}, o, error))
      << error;
  // A fresh stream, because out still holds the two earlier lines and parse accepts just one
  // document.
  std::ostringstream out2;
  ASSERT_EQ(RunBatch(o, out2, err), 0) << err.str();
  // 10 x 10 after the crop; the uncropped input would give 1189.
  EXPECT_EQ(nlohmann::json::parse(out2.str())["pixels"], 100);
  EXPECT_TRUE(fs::exists(dir / "out.ppm"));
}

}  // namespace
