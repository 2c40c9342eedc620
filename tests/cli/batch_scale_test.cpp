// quillon-batch for scripts and clusters: the GNU command line, lists of
// inputs, shards, the manifest, output names and their collisions, standard
// input and output, and several files at once giving the bytes of one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/batch_manifest.h"
#include "cli/batch_options.h"
#include "cli/batch_plan.h"
#include "cli/batch_run.h"

namespace fs = std::filesystem;

namespace {

// Reads in binary so that pictures and NUL bytes come through unchanged. A file that cannot be
// opened gives an empty string, so here an absent file and an empty one look the same.
std::string ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// getline drops the newline and a closing newline adds no entry: "a\n\nb\n" gives "a", "" and "b".
// A carriage return stays part of its line.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Makes one shell word of s whatever spaces or special characters it holds. Inside single quotes
// only the quote itself needs care: it closes the string, adds an escaped quote and opens it
// again, so it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Gives each test a folder of its own and runs the real program in it through the shell. Tests
// write inputs there, call Run, then look at the exit code, at out and err, and at the files left
// in the folder.
class BatchScale : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name together keep tests apart when several run at once in
    // separate processes.
    dir = fs::temp_directory_path() /
          ("quillon-batch-scale-" + std::to_string(::getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier process with the same id may have left if it ended before TearDown;
    // many tests check that a file or folder does not exist.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // A 24-bit binary pixmap whose pattern depends on seed.
  std::string WritePpm(const fs::path& rel, int seed, int w = 29, int h = 21) {
    const fs::path p = dir / rel;
    // Lets rel name folders that are not there yet, as in "a/pic.ppm".
    fs::create_directories(p.parent_path());
    std::ofstream f(p, std::ios::binary);
    f << "P6\n" << w << " " << h << "\n255\n";
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // The sums wrap at 256, so any size and seed will do. With seed 1 the pixel at x = 1, y =
        // 0 is 12, 7, 1. Pictures of different seeds differ, which shows up an output written from
        // the wrong input.
        const char px[3] = {char(x * 11 + seed), char(y * 13 + seed * 7), char((x + y) * seed)};
        f.write(px, 3);
      }
    return p.string();
  }

  // Runs the program in dir with env (NAME=value ...) and standard input
  // from stdinFile (or nothing); returns its exit code.
  int Run(const std::vector<std::string>& args, const std::string& env = "",
          const std::string& stdinFile = "/dev/null") {
    // The cd makes relative names in args, and those of the outputs, resolve in dir.
    std::string cmd = "cd ";
    // env is left unquoted on purpose: the shell must split "A=1 B=2" into two settings. An empty
    // one leaves a plain env that just starts the program. The arguments, in contrast, are quoted
    // one by one.
    cmd.append(Quote(dir.string())).append(" && env ").append(env).append(" ");
    cmd.append(QUILLON_BATCH_PATH);
    for (const std::string& a : args) cmd.append(" ").append(Quote(a));
    cmd.append(" <").append(Quote(stdinFile)).append(" >");
    cmd.append(Quote((dir / ".stdout").string())).append(" 2>");
    cmd.append(Quote((dir / ".stderr").string()));
    const int status = std::system(cmd.c_str());
    out = ReadFile(dir / ".stdout");
    err = ReadFile(dir / ".stderr");
    // Removed once read, so that no later run can pick up this one's text and the folder holds
    // just what the test and the program made.
    fs::remove(dir / ".stdout");
    fs::remove(dir / ".stderr");
    // -1 stands for a shell that did not exit normally; no test expects it, so such a run fails
    // its check.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Files under sub, by name relative to it, with their bytes.
  std::map<std::string, std::string> Tree(const fs::path& sub) {
    std::map<std::string, std::string> files;
    // A missing folder gives an empty map, as an empty one does. A test that compares two trees
    // should therefore know that one of them has files.
    if (!fs::exists(dir / sub)) return files;
    // Keys are relative to sub, so trees under different roots compare equal when names and bytes
    // match. Folders leave no entry of their own.
    for (const auto& e : fs::recursive_directory_iterator(dir / sub))
      if (e.is_regular_file())
        files[fs::relative(e.path(), dir / sub).string()] = ReadFile(e.path());
    return files;
  }

  std::vector<std::string> SomeInputs(int n) {
    std::vector<std::string> in;
    // Seeds start at 1, because seed 0 would make the third channel 0 everywhere.
    for (int i = 0; i < n; ++i) in.push_back(WritePpm("in/p" + std::to_string(i) + ".ppm", i + 1));
    return in;
  }

  fs::path dir;
  // Standard output and standard error of the latest Run; the next call replaces both.
  std::string out, err;
};

// Uses EXPECT because ASSERT macros need a function returning void. After a failed parse the test
// goes on with whatever the parser left in o.
TBatchOptions Parsed(const std::vector<std::string>& args) {
  TBatchOptions o;
  std::string error;
  EXPECT_TRUE(ParseBatchOptions(args, o, error)) << error;
  return o;
}

// --name=value and --name value, -j4 and -j 4, options after the inputs and
// -- before inputs that look like options all read the same.
TEST(BatchCommandLine, GnuFormsReadAlike) {
  // Each row holds two spellings of one command line. "-do" is -d with its value o attached, and
  // "--brightness", "-20" shows that a value may begin with a dash. In the -j4 row the option
  // moves between the inputs, whose order a, b must stay.
  const struct {
    std::vector<std::string> a, b;
  } cases[] = {
      {{"--blur=3", "--quality=80", "x.png", "-o", "y.jpg"},
       {"--blur", "3", "--quality", "80", "x.png", "-o", "y.jpg"}},
      {{"-j4", "a", "b", "-d", "o"}, {"a", "--jobs=4", "b", "-d", "o"}},
      {{"--op=blur:2", "-d", "o", "--", "-a.png"}, {"-do", "--op", "blur:2", "--", "-a.png"}},
      {{"--brightness", "-20", "x", "-oy.png"}, {"--brightness=-20", "x", "-o", "y.png"}},
      {{"--files-from", "-", "-0", "-d", "o"}, {"--files-from=-", "--null", "-d", "o"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a[0]);
    const TBatchOptions a = Parsed(c.a), b = Parsed(c.b);
    EXPECT_EQ(a.inputs, b.inputs);
    EXPECT_EQ(a.output, b.output);
    EXPECT_EQ(a.outDir, b.outDir);
    EXPECT_EQ(a.chain.iBlur, b.chain.iBlur);
    EXPECT_EQ(a.chain.iBrightness, b.chain.iBrightness);
    EXPECT_EQ(a.quality, b.quality);
    EXPECT_EQ(a.jobs, b.jobs);
    // Only the number of operations is compared here, not their contents.
    EXPECT_EQ(a.ops.size(), b.ops.size());
    EXPECT_EQ(a.filesFrom, b.filesFrom);
    EXPECT_EQ(a.nulSeparated, b.nulSeparated);
  }
  // The -- itself is no input, and the last -d must not ask for a value.
  EXPECT_EQ(Parsed({"-d", "o", "--", "-a.png", "-d"}).inputs,
            (std::vector<std::string>{"-a.png", "-d"}))
      << "nothing after -- is an option";
}

TEST(BatchCommandLine, BadUsageIsOneLine) {
  // The message is a fragment that the error has to contain. Several rows sit on a limit: --jobs 0
  // is just below the range, and shard 3/3 is one too far because shards count from 0. --t fails
  // because more than one long option begins that way, --threads and --tint among them.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frobnicate", "a", "-o", "b"}, "unknown option --frobnicate"},
      {{"--frobnicate=3", "a", "-o", "b"}, "unknown option --frobnicate"},
      {{"-x", "a", "-o", "b"}, "unknown option -x"},
      {{"--t", "1", "a", "-o", "b"}, "ambiguous option --t"},
      {{"--info=yes", "a"}, "--info takes no value"},
      {{"a", "-o"}, "-o needs a value"},
      {{"a", "-d", "o", "--jobs"}, "--jobs needs a value"},
      {{"--jobs", "0", "a", "-d", "o"}, "--jobs must be an integer in 1..1024"},
      {{"--shard", "3/3", "a", "-d", "o"}, "--shard must be I/N"},
      {{"--shard", "x", "a", "-d", "o"}, "--shard must be I/N"},
      {{"--shard-count", "0", "a", "-d", "o"}, "--shard-count must be a positive integer"},
      {{"--shard", "0/2", "--shard-count", "2", "a", "-d", "o"}, "not both"},
      {{"a", "-o", "-"}, "-o - (standard output) needs --format"},
      {{"a", "-o", "-", "--format", "png", "--manifest", "-"}, "cannot write there too"},
      {{"-", "-d", "o"}, "standard input (-) goes with -o"},
      {{"--files-from", "-", "-", "-o", "x.png"}, "can be read only once"},
      {{"-0", "a", "-d", "o"}, "-0 goes with --files-from"},
      {{"--relative-to", "r", "a", "-d", "o"}, "--relative-to goes with --output-template"},
      {{"a", "-d", "o", "--output-template", "{stem}.png"}, "exactly one of"},
      {{"--files-from", "l", "-o", "x.png"}, "-o takes exactly one input"},
  };
  for (const auto& c : cases) {
    TBatchOptions o;
    std::string error;
    EXPECT_FALSE(ParseBatchOptions(c.args, o, error)) << c.message;
    EXPECT_NE(error.find(c.message), std::string::npos) << error;
    // The program prints this text as one line after its name, so a newline inside it would break
    // that form.
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The program's exit codes, and what a usage error prints: one line, the
// pointer to --help, no usage text.
TEST_F(BatchScale, ExitCodesAndUsageMessages) {
  const std::string good = WritePpm("good.ppm", 3);
  // The temporary stream closes at the end of the statement, so the bytes are on disk before the
  // next Run. The same holds for the other one-line writes in these tests.
  std::ofstream(dir / "bad.ppm") << "not a picture";
  // The codes expected throughout: 2 for a command line or plan that is refused, 1 when some input
  // failed, 0 when all went well.
  EXPECT_EQ(Run({"--frobnicate", good, "-o", "x.png"}), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Lines(err),
            (std::vector<std::string>{"quillon-batch: unknown option --frobnicate",
                                      "Try 'quillon-batch --help' for more information."}));
  EXPECT_EQ(Run({"--help"}), 0);
  EXPECT_NE(out.find("usage: quillon-batch"), std::string::npos);
  EXPECT_EQ(err, "");
  EXPECT_EQ(Run({"--version"}), 0);
  // rfind with position 0 can match only at the start, so this is a test for a prefix.
  EXPECT_EQ(out.rfind("quillon-batch ", 0), 0u);
  // bad.ppm passes the command line and the plan and fails only when it is read. The other input
  // must still be written, and the exit code tells of the failure.
  EXPECT_EQ(Run({"--blur", "2", good, "bad.ppm", "-d", "o"}), 1);
  EXPECT_TRUE(fs::exists(dir / "o" / "good.ppm"));
  // o/good.ppm is there from the run before; without --skip-existing that is no error.
  EXPECT_EQ(Run({"--blur", "2", good, "-d", "o"}), 0);
  // Options after the inputs also where POSIX order is asked for.
  EXPECT_EQ(Run({good, "--blur", "2", "-d", "o4"}, "POSIXLY_CORRECT=1"), 0) << err;
  EXPECT_TRUE(fs::exists(dir / "o4" / "good.ppm"));
  // Refusals of the plan: exit 2, one line, nothing written.
  EXPECT_EQ(Run({good, "-o", "x.nosuchext"}), 2);
  EXPECT_NE(err.find("no writer for the extension \".nosuchext\""), std::string::npos) << err;
  EXPECT_EQ(Run({good, "-d", "o2", "--format", "nosuch"}), 2);
  EXPECT_NE(err.find("--format nosuch: no writer"), std::string::npos) << err;
  EXPECT_EQ(Run({"--files-from", "no-such-list", "-d", "o3"}), 2);
  EXPECT_NE(err.find("no-such-list"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "x.nosuchext"));
  EXPECT_FALSE(fs::exists(dir / "o2"));
  EXPECT_FALSE(fs::exists(dir / "o3"));
}

// Two inputs for one output: refused before any work, naming both; no
// folder made, no file written, also with --skip-existing and templates.
TEST_F(BatchScale, CollisionsAreRefusedWithNothingWritten) {
  const std::string a = WritePpm("a/pic.ppm", 1), b = WritePpm("b/pic.ppm", 2);
  // Its stem is "pic.png", since only the last extension is cut. With --format png it goes to
  // out/pic.png.png while a goes to out/pic.png, so the two names differ.
  const std::string c = WritePpm("c/pic.png.ppm", 3);
  // first and second are the inputs the message must name, spelled as on the command line:
  // "a/../b/pic.ppm" is not tidied. Empty strings mark a row without a collision.
  const struct {
    std::vector<std::string> args;
    std::string first, second;
  } cases[] = {
      {{a, b, "-d", "out/deep"}, a, b},
      {{WritePpm("x.ppm", 4), a, "a/../b/pic.ppm", "-d", "out"}, a, "a/../b/pic.ppm"},
      {{"--skip-existing", a, b, "-d", "out", "--format", "png"}, a, b},
      {{a, b, "--output-template", "out/{stem}.png"}, a, b},
      {{a, c, "--output-template", "out/{stem}.{ext}", "--format", "png"}, "", ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.args[0]);
    const int code = Run(k.args);
    if (k.first.empty()) {  // pic and pic.png: no collision
      EXPECT_EQ(code, 0) << err;
      // This row does write files; they go so that a row placed after it can still check that out
      // was never made.
      fs::remove_all(dir / "out");
      continue;
    }
    EXPECT_EQ(code, 2);
    EXPECT_NE(err.find(k.first + " and " + k.second + " would both write"), std::string::npos)
        << err;
    // A refusal of the plan is one line alone, without the pointer to --help that follows a usage
    // error.
    EXPECT_EQ(Lines(err).size(), 1u) << err;
    // Looks at the topmost folder, so that for "out/deep" a parent made too early is noticed as
    // well.
    EXPECT_FALSE(fs::exists(dir / "out"));
  }
}

TEST_F(BatchScale, StandardInputAndOutputRoundTrip) {
  const std::string in = WritePpm("in.ppm", 5);
  // The run from file to file sets the reference; the piped run with the same operations must give
  // the same bytes.
  ASSERT_EQ(Run({"--op", "blur:2", "--op", "flip:v", in, "-o", "ref.png"}), 0) << err;
  ASSERT_EQ(Run({"--op=blur:2", "--op=flip:v", "-", "-o", "-", "--format", "png"}, "", in), 0)
      << err;
  EXPECT_EQ(out, ReadFile(dir / "ref.png"));
  // Back in through standard input: the same picture.
  std::ofstream(dir / "piped.png", std::ios::binary) << out;
  ASSERT_EQ(Run({"-", "-o", "-", "--format", "png"}, "", (dir / "piped.png").string()), 0) << err;
  EXPECT_EQ(out, ReadFile(dir / "ref.png"));
  // The manifest of a run to standard output goes to a file.
  ASSERT_EQ(Run({"-", "-o", "-", "--format", "bmp", "--manifest", "m.jsonl"}, "", in), 0) << err;
  // out holds the exact bytes the program sent to standard output, so their sum must be the one
  // recorded in the manifest.
  EXPECT_NE(ReadFile(dir / "m.jsonl").find(Sha256Of(out)), std::string::npos);
}

// Inputs from a list, one a line or NUL-separated, from a file or standard
// input; blank lines are no inputs.
TEST_F(BatchScale, FilesFromLists) {
  const std::vector<std::string> in = SomeInputs(3);
  // Holds an empty line and one line ending in CR LF, yet must give exactly three inputs. A
  // carriage return left on the second name would point to a file that does not exist.
  std::ofstream(dir / "lines.txt") << in[0] << "\n\n" << in[1] << "\r\n" << in[2] << "\n";
  {
    // The block closes the stream, and so flushes it, before a run reads the list.
    std::ofstream nul(dir / "nul.lst", std::ios::binary);
    for (const std::string& p : in) nul << p << '\0';
  }
  ASSERT_EQ(Run({in[0], in[1], in[2], "--op", "invert", "-d", "ref"}), 0) << err;
  const auto ref = Tree("ref");
  // Guards the comparisons below: with an empty reference, a run that wrote nothing would pass.
  ASSERT_EQ(ref.size(), 3u);
  const struct {
    std::vector<std::string> args;
    std::string stdinFile;
  } cases[] = {{{"--files-from", "lines.txt"}, "/dev/null"},
               {{"--files-from", "nul.lst", "-0"}, "/dev/null"},
               {{"--files-from", "-"}, (dir / "lines.txt").string()},
               {{"--files-from=-", "--null"}, (dir / "nul.lst").string()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[1]);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--op", "invert", "-d", "out"});
    ASSERT_EQ(Run(args, "", c.stdinFile), 0) << err;
    EXPECT_EQ(Tree("out"), ref);
    // Each row must write its files anew rather than be judged by those of the row before.
    fs::remove_all(dir / "out");
  }
}

// Shards 0/3, 1/3, 2/3 are disjoint and together the whole list, whichever
// way the shard is given; -o is never sharded away.
TEST_F(BatchScale, ShardsSplitTheSortedList) {
  std::vector<std::string> inputs;
  // 7 and 10 share no factor, so this visits each number once but out of order: 0, 7, 4, 1, 8, 5,
  // 2, 9, 6, 3. The files are never created; the plan has to work from the names alone.
  for (int i = 0; i < 10; ++i) inputs.push_back("in/f" + std::to_string((i * 7) % 10) + ".png");
  // The parser insists on an input, so "x" stands in until the list replaces it.
  TBatchOptions base = Parsed({"-d", "out", "x"});
  base.inputs = inputs;
  // Plans with a made-up environment in place of the real one, giving nullptr for an unset name as
  // getenv does. The pointers handed out point into env, which lives until the plan is done.
  // Returns the inputs in planned order.
  const auto plan = [&](TBatchOptions o, std::map<std::string, std::string> env) {
    std::vector<TBatchItem> items;
    std::string error;
    EXPECT_TRUE(PlanBatch(
        o, [&](const char* n) { return env.count(n) ? env.at(n).c_str() : nullptr; }, items, error))
        << error;
    std::vector<std::string> names;
    for (const TBatchItem& it : items) names.push_back(it.input);
    return names;
  };
  std::vector<std::string> sorted = inputs;
  std::sort(sorted.begin(), sorted.end());
  // The four ways are an explicit index and count, a Slurm array counted from 0, a Slurm array
  // counted from 1 with its minimum stated, and a count alone with the index taken from
  // JOB_COMPLETION_INDEX.
  for (int way = 0; way < 4; ++way) {
    SCOPED_TRACE(way);
    std::vector<std::string> all;
    for (int i = 0; i < 3; ++i) {
      TBatchOptions o = base;
      std::map<std::string, std::string> env;
      if (way == 0) o.shardIndex = i, o.shardCount = 3;
      if (way == 1)
        env = {{"SLURM_ARRAY_TASK_ID", std::to_string(i)}, {"SLURM_ARRAY_TASK_COUNT", "3"}};
      if (way == 2)
        env = {{"SLURM_ARRAY_TASK_ID", std::to_string(i + 1)},
               {"SLURM_ARRAY_TASK_COUNT", "3"},
               {"SLURM_ARRAY_TASK_MIN", "1"}};
      if (way == 3) o.shardCountOnly = 3, env = {{"JOB_COMPLETION_INDEX", std::to_string(i)}};
      const std::vector<std::string> mine = plan(o, env);
      // Shard i takes every third name from the sorted list, starting at i. Of ten names, shard 0
      // gets numbers 0, 3, 6 and 9, shard 1 gets 1, 4 and 7, and shard 2 gets 2, 5 and 8.
      for (size_t k = 0; k < mine.size(); ++k) EXPECT_EQ(mine[k], sorted[i + 3 * k]);
      all.insert(all.end(), mine.begin(), mine.end());
    }
    std::sort(all.begin(), all.end());
    EXPECT_EQ(all, sorted);  // each once: disjoint and complete
  }
  // Without a shard the order given is kept; -o ignores a Slurm array.
  EXPECT_EQ(plan(base, {}), inputs);
  EXPECT_EQ(plan(Parsed({"x.png", "-o", "y.png"}),
                 {{"SLURM_ARRAY_TASK_ID", "2"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}),
            std::vector<std::string>{"x.png"});
  // Environments that make no sense are refused.
  for (const auto& [env, opts] : std::vector<std::pair<std::map<std::string, std::string>, int>>{
           {{{"SLURM_ARRAY_TASK_ID", "1"}}, 0},
           {{{"SLURM_ARRAY_TASK_ID", "5"}, {"SLURM_ARRAY_TASK_COUNT", "3"}}, 0},
           {{}, 3},
           {{{"JOB_COMPLETION_INDEX", "3"}}, 3}}) {
    TBatchOptions o = base;
    o.shardCountOnly = opts;
    std::vector<TBatchItem> items;
    std::string error;
    EXPECT_FALSE(PlanBatch(
        o, [&](const char* n) { return env.count(n) ? env.at(n).c_str() : nullptr; }, items,
        error));
    EXPECT_FALSE(error.empty());
  }
}

// The shards' runs together write what one run writes.
TEST_F(BatchScale, ShardRunsTogetherEqualOneRun) {
  const std::vector<std::string> in = SomeInputs(7);
  std::ofstream list(dir / "list.txt");
  for (const std::string& p : in) list << p << "\n";
  // Closed by hand because the stream lives to the end of the test, and the program must find the
  // whole list on disk.
  list.close();
  ASSERT_EQ(Run({"--files-from", "list.txt", "--blur", "2", "-d", "whole"}), 0) << err;
  std::set<std::string> seen;
  for (int i = 0; i < 3; ++i) {
    const std::string sub = "s" + std::to_string(i);
    // All shards write into one folder, as cluster tasks would, but each has a manifest of its
    // own. The seven inputs split into 3, 2 and 2.
    ASSERT_EQ(Run({"--files-from", "list.txt", "--blur", "2", "-d", "shards", "--manifest",
                   sub + ".jsonl"},
                  "SLURM_ARRAY_TASK_ID=" + std::to_string(i) + " SLURM_ARRAY_TASK_COUNT=3"),
              0)
        << err;
    // The key is the part of the line before "output", which holds just the input. A second insert
    // of the same key means that two shards did the same input; the size check afterwards shows
    // that none was left out.
    for (const std::string& line : Lines(ReadFile(dir / (sub + ".jsonl"))))
      EXPECT_TRUE(seen.insert(line.substr(0, line.find("\"output\""))).second) << line;
  }
  EXPECT_EQ(seen.size(), in.size());
  EXPECT_EQ(Tree("shards"), Tree("whole"));
}

// Known SHA-256 sums, whole and in uneven pieces.
TEST(BatchManifest, Sha256KnownAnswers) {
  EXPECT_EQ(Sha256Of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the message leaves no room for the padding and length in its 64-byte block (56 + 1
  // + 8 = 65), so a second block is needed.
  EXPECT_EQ(Sha256Of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  TSha256 sum;
  const std::string a(200, 'a');
  // Pieces grow from 1 to 199 bytes and start again at 1, so most calls end inside a block and the
  // sum has to carry the rest over. min cuts the last piece to make exactly 1000000 bytes, and a
  // is longer than the largest piece.
  for (size_t done = 0, piece = 1; done < 1000000; done += piece, piece = piece % 199 + 1)
    sum.Add(a.data(), std::min(piece, 1000000 - done));
  EXPECT_EQ(sum.HexDigest(), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(BatchManifest, LinesAreJsonWithEscapes) {
  TManifestRecord r{.input = "a\"b\\c\nd\x01\xff.png",
                    .output = "out/\xc3\xa9t\xc3\xa9.png",
                    .status = "failed",
                    .error = "x: cannot read",
                    .seconds = 1.23456789,
                    .bytes = 0,
                    .sha256 = ""};
  EXPECT_EQ(ManifestLine(r),
            "{\"input\": \"a\\\"b\\\\c\\nd\\u0001\\ufffd.png\", \"output\": "
            "\"out/\xc3\xa9t\xc3\xa9.png\", \"status\": \"failed\", \"error\": \"x: cannot read\", "
            "\"seconds\": 1.234568, \"bytes\": 0, \"sha256\": \"\"}");
  r.seconds = 2;
  // A whole number of seconds keeps a decimal point, so the field always reads as a fraction.
  EXPECT_NE(ManifestLine(r).find("\"seconds\": 2.0,"), std::string::npos);
}

// One line per input in the inputs' order, whatever --jobs; ok lines carry
// the output's size and SHA-256 (checked by sha256sum), skipped and failed
// ones none; the lines parse as JSON.
TEST_F(BatchScale, ManifestRecordsEveryInput) {
  const std::vector<std::string> in = SomeInputs(5);
  // The header promises 9 x 9 x 3 = 243 bytes of pixels and none follow.
  std::ofstream(dir / "in" / "bad.ppm") << "P6\n9 9\n255\n";  // truncated
  fs::create_directories(dir / "out");
  // Makes --skip-existing pass over in[2], whose output would be p2.png. The text "old" shows
  // later whether the file was touched.
  std::ofstream(dir / "out" / "p2.png") << "old";
  const std::vector<std::string> inputs = {in[0], in[1], "in/bad.ppm", in[2], in[3], in[4]};
  std::vector<std::string> args = inputs;
  args.insert(args.end(), {"--jobs", "3", "--skip-existing", "--blur", "1", "-d", "out", "--format",
                           "png", "--manifest", "m.jsonl"});
  EXPECT_EQ(Run(args), 1);
  EXPECT_EQ(ReadFile(dir / "out" / "p2.png"), "old");
  const std::vector<std::string> lines = Lines(ReadFile(dir / "m.jsonl"));
  ASSERT_EQ(lines.size(), inputs.size());
  for (size_t i = 0; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    // The path is pasted in without escaping, which works as long as the temporary folder's name
    // has nothing that JSON must escape.
    EXPECT_EQ(lines[i].rfind("{\"input\": \"" + inputs[i] + "\"", 0), 0u);
    const std::string name = fs::path(inputs[i]).stem().string();
    const std::string status = name == "p2" ? "skipped" : name == "bad" ? "failed" : "ok";
    EXPECT_NE(lines[i].find("\"status\": \"" + status + "\""), std::string::npos);
    if (status != "ok") {
      EXPECT_NE(lines[i].find("\"bytes\": 0, \"sha256\": \"\"}"), std::string::npos);
      // Both sides are truth values: a skipped input has an empty error, a failed one must have
      // some text.
      EXPECT_EQ(lines[i].find("\"error\": \"\"") != std::string::npos, status == "skipped");
      continue;
    }
    const fs::path target = dir / "out" / (name + ".png");
    const std::string cmd =
        "sha256sum " + Quote(target.string()) + " > " + Quote((dir / ".sum").string());
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    // sha256sum prints 64 hex digits and then the file name.
    const std::string sum = ReadFile(dir / ".sum").substr(0, 64);
    EXPECT_NE(lines[i].find("\"bytes\": " + std::to_string(fs::file_size(target)) +
                            ", \"sha256\": \"" + sum + "\"}"),
              std::string::npos);
  }
  // The JSON check runs only where python3 can be started. json.loads throws on a bad line, which
  // gives a nonzero exit code.
  if (std::system("python3 -c 'import json' 2>/dev/null") == 0) {
    const std::string cmd = "python3 -c 'import json,sys; [json.loads(l) for l in sys.stdin]' < " +
                            Quote((dir / "m.jsonl").string());
    EXPECT_EQ(std::system(cmd.c_str()), 0);
  }
}

// -d makes its folder with its parents; a template mirrors a tree below
// --relative-to, making folders as needed, and refuses inputs outside it.
TEST_F(BatchScale, OutputFoldersAndTemplates) {
  const std::string a = WritePpm("photos/2024/a.ppm", 1), b = WritePpm("photos/2025/x/b.ppm", 2);
  // -d uses just the file name, so inputs from different folders end up side by side in
  // deep/er/out.
  ASSERT_EQ(Run({a, b, "-d", "deep/er/out"}), 0) << err;
  EXPECT_EQ(Tree("deep").size(), 2u);
  // One input is relative and one absolute, and both must be found under photos. For
  // photos/2024/a.ppm the fields are dir 2024, stem a, suffix .ppm and ext png, giving
  // mirror/2024/a_small.ppm.png.
  ASSERT_EQ(Run({"photos/2024/a.ppm", b, "--relative-to", "photos", "--format", "png",
                 "--output-template", "mirror/{dir}/{stem}_small{suffix}.{ext}"}),
            0)
      << err;
  const auto tree = Tree("mirror");
  EXPECT_EQ(tree.size(), 2u);
  EXPECT_TRUE(tree.count("2024/a_small.ppm.png"));
  EXPECT_TRUE(tree.count("2025/x/b_small.ppm.png"));
  ASSERT_EQ(Run({a, "--output-template", "t/{name}"}), 0) << err;
  EXPECT_TRUE(fs::exists(dir / "t" / "a.ppm"));
  const std::string outside = WritePpm("elsewhere/c.ppm", 3);
  // The first input is fine, but the one outside stops the whole run before m2 is made.
  EXPECT_EQ(Run({a, outside, "--relative-to", "photos", "--output-template", "m2/{dir}/{name}"}),
            2);
  EXPECT_NE(err.find("is not under --relative-to"), std::string::npos) << err;
  EXPECT_EQ(Run({a, "--output-template", "m3/{nosuch}.png"}), 2);
  EXPECT_NE(err.find("unknown field"), std::string::npos) << err;
  EXPECT_FALSE(fs::exists(dir / "m2"));
  EXPECT_FALSE(fs::exists(dir / "m3"));
}

// The bytes do not depend on the number of jobs or of kernel threads.
TEST_F(BatchScale, JobsAndThreadsLeaveTheBytes) {
  std::vector<std::string> in;
  // Sizes grow from 120 x 90 to 256 x 130, so the files differ in how much work they take.
  for (int i = 0; i < 9; ++i)
    in.push_back(WritePpm("in/q" + std::to_string(i) + ".ppm", i + 2, 120 + i * 17, 90 + i * 5));
  std::map<std::string, std::string> first;
  // The first pair, one job with one thread, sets the reference. The empty pair passes neither
  // option and leaves the choice to the program.
  for (const auto& [jobs, threads] : std::vector<std::pair<std::string, std::string>>{
           {"1", "1"}, {"3", "2"}, {"9", "4"}, {"", ""}}) {
    SCOPED_TRACE(jobs + "/" + threads);
    std::vector<std::string> args = in;
    args.insert(args.end(), {"--auto-enhance", "--blur", "3", "--sharpen", "20", "-d", "out",
                             "--format", "jpg", "--manifest", "-"});
    if (!jobs.empty()) args.insert(args.end(), {"--jobs", jobs, "--threads", threads});
    ASSERT_EQ(Run(args), 0) << err;
    const std::vector<std::string> lines = Lines(out);
    ASSERT_EQ(lines.size(), in.size());
    // The manifest goes to standard output in the inputs' order even when several jobs run at
    // once.
    for (size_t i = 0; i < in.size(); ++i)
      EXPECT_EQ(lines[i].rfind("{\"input\": \"" + in[i] + "\"", 0), 0u) << lines[i];
    const auto tree = Tree("out");
    if (first.empty()) first = tree;
    EXPECT_EQ(tree, first);
    fs::remove_all(dir / "out");
  }
}

TEST(BatchParallelism, ChosenFromCoresFilesAndSizes) {
  const uint64_t mb = 1 << 20;
  // Where --threads is not given, the expected threads are cores - jobs + 1: 3 jobs on 16 cores
  // leave 16 - 3 + 1 = 14. Memory limits the jobs to half of it divided by three times the
  // picture: 4000 / 600 gives 6, and 4000 / 3000 gives 1. With --threads 4 the 16 cores allow 4
  // jobs. A picture and memory of 0 set no limit.
  const struct {
    std::vector<std::string> args;
    size_t files;
    int cores;
    uint64_t picture, memory;
    int jobs, threads;
  } cases[] = {
      {{}, 100, 16, 24 * mb, 16000 * mb, 16, 1},   // many pictures: one job a core
      {{}, 3, 16, 24 * mb, 16000 * mb, 3, 14},     // few: the rest helps the kernels
      {{}, 1, 16, 24 * mb, 16000 * mb, 1, 16},     // one: every core on it
      {{}, 100, 16, 1000 * mb, 8000 * mb, 1, 16},  // huge pictures: memory decides
      {{}, 100, 16, 200 * mb, 8000 * mb, 6, 11},   // 8000 / 2 / 600
      {{"--threads", "1"}, 100, 16, 0, 0, 16, 1},  // the xargs way, in one process
      {{"--threads", "4"}, 100, 16, 0, 0, 4, 4},   //
      {{"--jobs", "5"}, 100, 16, 0, 0, 5, 12},     //
      {{"--jobs", "5"}, 2, 16, 0, 0, 2, 15},       // never more jobs than files
      {{"--progress"}, 100, 16, 0, 0, 1, 16},      // one bar at a time
      {{"--jobs", "4", "--threads", "2"}, 100, 16, 0, 0, 4, 2},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // These only satisfy the parser; the number of files that counts is the one in the row.
    args.insert(args.end(), {"a", "-d", "o"});
    const TBatchParallelism p =
        ChooseBatchParallelism(Parsed(args), c.files, c.cores, c.picture, c.memory);
    EXPECT_EQ(p.jobs, c.jobs) << c.files << " files";
    EXPECT_EQ(p.threads, c.threads) << c.files << " files";
  }
}

}  // namespace
