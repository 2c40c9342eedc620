/*
 * Feeds argument lists to the batch option parser and checks the filled TBatchOptions or the error
 * text it gives back. Accepted lists are checked field by field, covering the filter chain
 * settings, the --op script, inputs and outputs. Refused lists form a table in which each row
 * pairs the arguments with a part of the message the user must see. Nothing here opens an image,
 * so the file names are plain text.
 */
#include "cli/batch_options.h"

#include <gtest/gtest.h>

namespace {

// Takes the list by value so that a test can pass a braced list directly.
bool Parse(std::vector<std::string> args, TBatchOptions& o, std::string& err) {
  return ParseBatchOptions(args, o, err);
}

TEST(BatchOptions, SettingsFillTheChain) {
  TBatchOptions o;
  std::string err;
  // The negative numbers check that a value with a leading dash is taken as the setting's value
  // and not as another option. Several values, such as -255, 512 and 10, sit on the edge of the
  // accepted range.
  ASSERT_TRUE(
      Parse({"--brightness", "-255", "--contrast", "100", "--saturation",   "512",
             "--sharpen",    "-7",   "--blur",     "3",   "--temperature",  "1000",
             "--tint",       "-180", "--gamma",    "10",  "--red",          "5",
             "--green",      "-6",   "--blue",     "255", "--auto-enhance", "--white-balance",
             "in.bmp",       "-o",   "out.png"},
            o, err))
      << err;
  EXPECT_EQ(o.chain.iBrightness, -255);
  EXPECT_EQ(o.chain.iContrast, 100);
  EXPECT_EQ(o.chain.iSaturation, 512);
  EXPECT_EQ(o.chain.iSharpen, -7);
  EXPECT_EQ(o.chain.iBlur, 3);
  EXPECT_EQ(o.chain.iTemperature, 1000);
  EXPECT_EQ(o.chain.iTint, -180);
  EXPECT_EQ(o.chain.iGamma, 10);
  EXPECT_EQ(o.chain.iRed, 5);
  EXPECT_EQ(o.chain.iGreen, -6);
  EXPECT_EQ(o.chain.iBlue, 255);
  EXPECT_TRUE(o.chain.iAutoEnhance);
  EXPECT_TRUE(o.chain.iWhiteBalanceAutoWhite);
  // in.bmp comes right after --white-balance, so this fails if the flag swallows the next word as
  // its value.
  EXPECT_EQ(o.inputs, std::vector<std::string>{"in.bmp"});
  EXPECT_EQ(o.output, "out.png");
}

struct TRefusal {
  std::vector<std::string> args;
  const char* message;  // a part of the expected error
};

// Readable test names: the arguments themselves.
void PrintTo(const TRefusal& r, std::ostream* os) {
  // GoogleTest finds this overload through the namespace of TRefusal, so the two must stay
  // together; without it a failed case is printed as raw bytes.
  for (const auto& a : r.args) *os << a << ' ';
}

class BatchOptionsRefused : public ::testing::TestWithParam<TRefusal> {};

TEST_P(BatchOptionsRefused, WithAMessage) {
  TBatchOptions o;
  std::string err;
  EXPECT_FALSE(Parse(GetParam().args, o, err));
  EXPECT_NE(err.find(GetParam().message), std::string::npos) << err;
}

// The range rows use the nearest value outside the limit: 256 for 255, -1 for 0, 899 for 900. The
// "exactly one of -o OUT" text is expected twice, once with no output and once with both -o and
// -d.
INSTANTIATE_TEST_SUITE_P(
    Cases, BatchOptionsRefused,
    ::testing::Values(
        TRefusal{{"--brightness", "256", "a", "-o", "b"},
                 "--brightness must be an integer in -255..255"},
        TRefusal{{"--saturation", "-1", "a", "-o", "b"},
                 "--saturation must be an integer in 0..512"},
        TRefusal{{"--temperature", "899", "a", "-o", "b"},
                 "--temperature must be an integer in 900..40000"},
        TRefusal{{"--gamma", "1.5", "a", "-o", "b"}, "--gamma must be an integer in -10..10"},
        TRefusal{{"--tint", "x", "a", "-o", "b"}, "--tint must be an integer"},
        TRefusal{{"--quality", "0", "a", "-o", "b"}, "--quality must be an integer in 1..100"},
        TRefusal{{"--blur"}, "--blur needs a value"},
        TRefusal{{"a", "b", "-o", "c"}, "-o takes exactly one input"},
        TRefusal{{"a"}, "exactly one of -o OUT"},
        TRefusal{{"a", "-o", "b", "-d", "c"}, "exactly one of -o OUT"},
        TRefusal{{"-o", "b"}, "no input file"},
        TRefusal{{"--frobnicate", "a", "-o", "b"}, "unknown option --frobnicate"},
        TRefusal{{"--op", "swirl:3", "a", "-o", "b"}, "unknown operation \"swirl\""},
        TRefusal{{"--op", "bcs:1,2", "a", "-o", "b"}, "bcs takes 3 arguments"},
        TRefusal{{"--op", "blur:x", "a", "-o", "b"}, "\"x\" is not a number"},
        TRefusal{{"--op", "gamma:2,rgx", "a", "-o", "b"}, "channels must be letters"},
        TRefusal{{"--op", "blur:2", "--blur", "2", "a", "-o", "b"}, "cannot be combined"},
        TRefusal{{"--format", "png", "a", "-o", "b"}, "--format goes with -d"}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(BatchOptions, OperationsKeepTheirOrderAndArguments) {
  TBatchOptions o;
  std::string err;
  ASSERT_TRUE(Parse(
      {"--op", "resample:100,-1,lanczos3", "--op", "gamma:2.5,rb", "--op", "gamma:1.2", "--op",
       "whitebalance", "--op", "offsets:1,2,3", "x.ppm", "-d", "out", "--format", ".png"},
      o, err))
      << err;
  ASSERT_EQ(o.ops.size(), 5u);
  EXPECT_EQ(o.ops[0].name, "resample");
  // Numbers go to args and the trailing word to text, so "resample:100,-1,lanczos3" gives {100,
  // -1} and "lanczos3".
  EXPECT_EQ(o.ops[0].args, (std::vector<double>{100, -1}));
  EXPECT_EQ(o.ops[0].text, "lanczos3");
  EXPECT_EQ(o.ops[1].args, (std::vector<double>{2.5}));
  EXPECT_EQ(o.ops[1].text, "rb");
  EXPECT_EQ(o.ops[2].text, "rgb");  // all channels by default
  EXPECT_TRUE(o.ops[3].args.empty());
  EXPECT_EQ(o.ops[4].args, (std::vector<double>{1, 2, 3}));
  // The leading dot of ".png" is dropped.
  EXPECT_EQ(o.format, "png");
  EXPECT_EQ(o.outDir, "out");
}

TEST(BatchOptions, InfoNeedsNoOutput) {
  TBatchOptions o;
  std::string err;
  // Without --info, a list with neither -o nor -d is refused.
  EXPECT_TRUE(Parse({"--info", "a.jpg", "b.png"}, o, err)) << err;
  EXPECT_TRUE(o.info);
  EXPECT_EQ(o.inputs.size(), 2u);
}

}  // namespace
