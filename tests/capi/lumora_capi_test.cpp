// The C API's contract: the same bytes as the C++ path quillon-batch takes,
// file and memory alike; failures as a result and a message per thread,
// never an exception or a crash; a failed write leaves the target alone.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "capi/lmpicture.h"
#include "capi/lumora.h"
#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lumoraio.h"
#include "imaging/proc/lmchain.h"
#include "imaging/proc/lmoperations.h"
#include "imaging/proc/lmopscript.h"
#include "imaging/proc/lmpreset.h"
#include "imaging/proc/lumoraproc.h"
#include "tests/imaging/io/oriented_files.h"

namespace fs = std::filesystem;

namespace {

// Loads pictures through C handles, changes and saves them, then compares the saved bytes with a
// file made from the same input by the C++ classes. A fixture writes one small PNG into a folder
// of its own for each test, and Reference produces the expected bytes from it. Handles are held in
// unique_ptrs, while buffers from lumora_save_memory are plain pointers that a test gives back
// with lumora_free_memory. The failure tests read lumora_error straight after the call that
// failed, on the same thread, since a later call may replace the message.
struct Deleter {
  // A unique_ptr does not call its deleter for null, so a load that failed and returned null needs
  // no cleanup.
  void operator()(lumora_image* p) const { lumora_image_free(p); }
  void operator()(lumora_settings* p) const { lumora_settings_free(p); }
};
using Image = std::unique_ptr<lumora_image, Deleter>;
using Settings = std::unique_ptr<lumora_settings, Deleter>;

// A file that cannot be opened gives an empty vector, not an error, so a comparison means
// something only once the save is known to have worked.
std::vector<uint8_t> ReadAll(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

// GoogleTest builds a new fixture object for each test, so a test may overwrite or add files
// without affecting the next one.
class CApi : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name is part of the folder name, so different tests running at the same time in
    // separate processes do not overwrite each other's in.png and out.png.
    dir_ = fs::temp_directory_path() /
           ("lumora_capi_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
            "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(dir_);
    // A colour gradient with some texture, written as PNG by the file layer.
    TLMBitmap bmp(61, 43, lm24RGB);
    for (int y = 0; y < bmp.Height(); ++y) {
      uint8_t* row = bmp.Scanline(y);
      for (int x = 0; x < bmp.Width(); ++x) {
        // The first two channels stay within a byte: 60 * 4 = 240 here, and 42 * 5 + 2 * 20 = 250
        // in the next. The third wraps by the modulo, so x = 60, y = 42 gives 2520 % 251 = 10.
        row[3 * x] = static_cast<uint8_t>(x * 4);
        row[3 * x + 1] = static_cast<uint8_t>(y * 5 + (x % 3) * 20);
        row[3 * x + 2] = static_cast<uint8_t>((x * y) % 251);
      }
    }
    TLumoraIO io(&bmp);
    io.SaveToFile(In().string());
    // A failed write shows in Aborting. A fatal failure in SetUp makes GoogleTest skip the test
    // body, so no test runs without its input.
    ASSERT_FALSE(io.Aborting());
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path In() const { return dir_ / "in.png"; }

  // What quillon-batch does: read, run, write with the parameters read.
  std::vector<uint8_t> Reference(const std::string& ext, const auto& work) {
    // The same io object reads and writes, which is how the parameters of the input file reach the
    // writer.
    TLMBitmap bmp;
    TLumoraIO io(&bmp);
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and so compile only
    // in void functions.
    EXPECT_TRUE(io.LoadFromFile(In().string()));
    auto proc = TLumoraProc::CreateFromBitmap(&bmp);
    proc->SetAutoUndo(false);
    work(*proc);
    // Without this reset the processor would live until the function returns, that is until after
    // the save below.
    proc.reset();
    // Named apart from the out files of the tests, so the reference never overwrites the file it
    // is compared with.
    const fs::path out = dir_ / ("ref." + ext);
    io.SaveToFile(out.string());
    EXPECT_FALSE(io.Aborting());
    return ReadAll(out);
  }

  fs::path dir_;
};

TEST_F(CApi, LoadReportsTheLayout) {
  Image img(lumora_load_file(In().c_str()));
  // Fatal on a null handle, because the checks below pass it straight to the API.
  ASSERT_TRUE(img) << lumora_error();
  EXPECT_EQ(lumora_image_width(img.get()), 61);
  EXPECT_EQ(lumora_image_height(img.get()), 43);
  EXPECT_EQ(lumora_image_channels(img.get()), 3);
  EXPECT_EQ(lumora_image_bits(img.get()), 8);
  const std::vector<uint8_t> bytes = ReadAll(In());
  Image mem(lumora_load_memory(bytes.data(), bytes.size()));
  ASSERT_TRUE(mem) << lumora_error();
  EXPECT_EQ(lumora_image_width(mem.get()), 61);
}

// Loading turns a picture stored turned upright, from a file and from
// memory, as quillon-batch does; its parameters then say orientation 1.
TEST_F(CApi, LoadTurnsPicturesUpright) {
  const fs::path in = dir_ / "turned.png";
  // Orientation 8 is a quarter turn, so the sides swap: stored 9 x 5, upright 5 x 9.
  ASSERT_TRUE(WriteOrientedFile(okPng, 8, 9, 5, in.string()));
  const std::vector<uint8_t> bytes = ReadAll(in);
  for (bool memory : {false, true}) {
    SCOPED_TRACE(memory ? "memory" : "file");
    TLMPicture pic;
    std::string error;
    ASSERT_TRUE(memory ? LMLoadPictureFromMemory(pic, bytes.data(), bytes.size(), error)
                       : LMLoadPicture(pic, in.string(), error))
        << error;
    EXPECT_EQ(pic.Params.EXIF_Orientation, 1);
    ASSERT_EQ(pic.Bitmap->Width(), 5);
    ASSERT_EQ(pic.Bitmap->Height(), 9);
    for (int Y = 0; Y < 9; ++Y) {
      for (int X = 0; X < 5; ++X) {
        int x, y;
        // Maps the upright position X, Y back to the stored position x, y and expects the colour
        // generated there. The size check alone would also pass for a quarter turn the wrong way.
        OrientedSource(8, 9, 5, X, Y, x, y);
        const TOrientedPixel p = OrientedPixel(x, y);
        const TRGB q = pic.Bitmap->Pixels_lm24RGB(X, Y);
        ASSERT_TRUE(q.r == p.r && q.g == p.g && q.b == p.b) << X << "," << Y;
      }
    }
  }
  Image img(lumora_load_file(in.c_str()));
  ASSERT_TRUE(img) << lumora_error();
  EXPECT_EQ(lumora_image_width(img.get()), 5);
}

// 16-bit files load at 16 bits and save back with their samples.
TEST_F(CApi, SixteenBitFilesStaySixteenBits) {
  for (TLMPixelFormat pf : {lm48RGB, lm16g}) {
    TLMBitmap bmp(33, 21, pf);
    for (int y = 0; y < bmp.Height(); ++y)
      for (int x = 0; x < bmp.Width(); ++x) {
        // The largest value is (20 * 33 + 32) * 89 + 1 = 61589, so nothing wraps at 16 bits.
        // Neighbours such as 1 and 90 share their high byte, so a path that drops to 8 bits loses
        // the difference.
        const auto v = uint16_t((y * 33 + x) * 89 + 1);
        if (pf == lm16g)
          bmp.SetPixels_lm16g(x, y, v);
        else
          bmp.SetPixels_lm48RGB(x, y, TRGB48{v, uint16_t(~v), uint16_t(v / 5)});
      }
    const fs::path in = dir_ / "deep.png", out = dir_ / "back.png";
    TLumoraIO io(&bmp);
    io.SaveToFile(in.string());
    ASSERT_FALSE(io.Aborting());
    Image img(lumora_load_file(in.c_str()));
    ASSERT_TRUE(img) << lumora_error();
    EXPECT_EQ(lumora_image_bits(img.get()), 16);
    EXPECT_EQ(lumora_image_channels(img.get()), pf == lm16g ? 1 : 3);
    // With a null format the writer is chosen by the extension of the path, and quality 0 asks for
    // the default.
    ASSERT_EQ(lumora_save_file(img.get(), out.c_str(), nullptr, 0), 1) << lumora_error();
    EXPECT_EQ(ReadAll(out), ReadAll(in));
  }
}

TEST_F(CApi, OperationsAndSettingsGiveTheBatchBytes) {
  // A case with a null op runs its settings as a chain; otherwise op runs alone with numbers and
  // text.
  struct Case {
    const char* ext;
    std::vector<std::pair<const char*, long>> settings;
    const char* op;
    std::vector<double> numbers;
    const char* text;
  };
  const Case cases[] = {
      {"png",
       {{"brightness", 10}, {"blur", 3}, {"auto_enhance", 1}, {"red", -5}},
       nullptr,
       {},
       nullptr},
      {"jpg", {{"contrast", 30}, {"white-balance", 1}, {"tint", -20}}, nullptr, {}, nullptr},
      {"png", {}, "blur", {4}, nullptr},
      {"jpg", {}, "resample", {30, 20}, "lanczos3"},
      {"png", {}, "gamma", {1.7}, "gb"},
      {"bmp", {}, "offsets", {-30, 0, 40}, nullptr},
  };
  for (const Case& c : cases) {
    // A case without an op needs at least one setting, because its first name labels the trace.
    SCOPED_TRACE(c.op ? c.op : c.settings[0].first);
    Image img(lumora_load_file(In().c_str()));
    ASSERT_TRUE(img);
    std::vector<uint8_t> ref;
    if (c.op) {
      ASSERT_EQ(lumora_run(img.get(), c.op, c.numbers.data(), c.numbers.size(), c.text), 1)
          << lumora_error();
      const TLMOperation& op = LMOperation(c.op);
      // The C call may pass null for the text, but Args needs a string, so the last parameter's
      // default stands in for it.
      const TLMOpArgs args =
          op.Args(c.numbers, c.text ? c.text : op.ParamList().back().TextDefault);
      ref = Reference(c.ext, [&](TLumoraProc& proc) { op.RunBaked(proc, args); });
    } else {
      Settings s(lumora_settings_new());
      TChainSettings chain;
      std::string error;
      // Each name goes to both sides as written, so the spellings with a hyphen and with an
      // underscore must be accepted by both.
      for (const auto& [name, value] : c.settings) {
        ASSERT_EQ(lumora_settings_set(s.get(), name, value), 1) << lumora_error();
        ASSERT_TRUE(LMSetChainSetting(chain, name, value, error));
      }
      ASSERT_EQ(lumora_apply(img.get(), s.get()), 1) << lumora_error();
      ref = Reference(c.ext, [&](TLumoraProc& proc) { RunChain(proc, chain); });
    }
    const fs::path out = dir_ / (std::string("out.") + c.ext);
    ASSERT_EQ(lumora_save_file(img.get(), out.c_str(), nullptr, 0), 1) << lumora_error();
    EXPECT_EQ(ReadAll(out), ref);
    void* data = nullptr;
    size_t size = 0;
    ASSERT_EQ(lumora_save_memory(img.get(), c.ext, 0, &data, &size), 1) << lumora_error();
    // The buffer is copied into a vector for the comparison. As EXPECT does not leave the test,
    // the buffer is freed even when the bytes differ.
    EXPECT_EQ(std::vector<uint8_t>(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size),
              ref);
    lumora_free_memory(data);
  }
}

// Presets (a file or the JSON text) and calls written as --op takes them:
// the batch's bytes, i.e. the chain of the settings, then each step baked.
TEST_F(CApi, PresetsAndScriptsGiveTheBatchBytes) {
  const std::string json =
      R"({"version": 1, "settings": {"brightness": 12, "sharpen": 20},)"
      R"( "steps": ["curves:0:0;100:140;255:255,rb", "flip:v", "crop:3,2,40,30"]})";
  const fs::path presetFile = dir_ / "look.json";
  // The temporary stream closes at the end of this statement, so the file is complete before
  // anything reads it.
  std::ofstream(presetFile) << json;
  TLMPreset preset;
  std::string error;
  ASSERT_TRUE(LMReadPreset(json, preset, error)) << error;
  const auto batchPreset = [&](TLumoraProc& proc) {
    RunChain(proc, preset.Settings);
    for (const TLMOpCall& step : preset.Steps) step.op->RunBaked(proc, step.Args());
  };
  struct Case {
    std::string preset, script;
  };
  // The second case puts blanks and a line break before the brace, so JSON text must be told from
  // a file path even when it does not start with the brace.
  const Case cases[] = {{presetFile.string(), ""},
                        {"  \n" + json, ""},
                        {"", "curves:0:0;64:30;128:150;255:255"},
                        {"", "flip:h"},
                        {"", "levels:10,240,1.3,0,250,g"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset + c.script);
    Image img(lumora_load_file(In().c_str()));
    ASSERT_TRUE(img);
    std::vector<uint8_t> ref;
    if (!c.preset.empty()) {
      ASSERT_EQ(lumora_apply_preset(img.get(), c.preset.c_str()), 1) << lumora_error();
      ref = Reference("png", batchPreset);
    } else {
      ASSERT_EQ(lumora_run_script(img.get(), c.script.c_str()), 1) << lumora_error();
      TLMOpCall call;
      ASSERT_TRUE(LMParseOpCall(c.script, call, error)) << error;
      ref = Reference("png", [&](TLumoraProc& proc) { call.op->RunBaked(proc, call.Args()); });
    }
    const fs::path out = dir_ / "out.png";
    ASSERT_EQ(lumora_save_file(img.get(), out.c_str(), nullptr, 0), 1) << lumora_error();
    EXPECT_EQ(ReadAll(out), ref);
  }
}

// A preset that cannot be read fails naming the field and leaves the picture.
TEST_F(CApi, BadPresetsAndScriptsAreRefused) {
  struct Case {
    const char* preset;
    const char* script;
    const char* message;
  };
  // Kept in a named string because the table stores only its c_str() pointer.
  const std::string missing = (dir_ / "none.json").string();
  const Case cases[] = {
      {missing.c_str(), nullptr, "cannot read"},
      {R"({"version": 7})", nullptr, "version"},
      {R"({"version": 1, "settings": {"brightness": 999}})", nullptr, "brightness"},
      {R"({"version": 1, "steps": ["nosuch:1"]})", nullptr, "nosuch"},
      {R"({"version": 1, )", nullptr, ""},
      {nullptr, "curves:0:0;300:2", "curves"},
      {nullptr, "flip:x", "flip"},
      {nullptr, "blur", "blur"},
  };
  const std::vector<uint8_t> before = ReadAll(In());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.preset ? c.preset : c.script);
    Image img(lumora_load_file(In().c_str()));
    ASSERT_TRUE(img);
    const int ok = c.preset ? lumora_apply_preset(img.get(), c.preset)
                            : lumora_run_script(img.get(), c.script);
    EXPECT_EQ(ok, 0);
    // Checked separately because the case with cut-off JSON has an empty message, and find("")
    // matches at position 0 in any string.
    EXPECT_NE(std::string(lumora_error()), "");
    EXPECT_NE(std::string(lumora_error()).find(c.message), std::string::npos) << lumora_error();
    const fs::path out = dir_ / "out.png";
    ASSERT_EQ(lumora_save_file(img.get(), out.c_str(), nullptr, 0), 1) << lumora_error();
    // Saving the untouched picture gives the bytes of in.png again, so a refused call that had
    // changed even one sample would show here.
    EXPECT_EQ(ReadAll(out), before);
  }
  // A null handle is reported as a failure like the others.
  EXPECT_EQ(lumora_apply_preset(nullptr, "{}"), 0);
  EXPECT_EQ(lumora_run_script(nullptr, "blur:2"), 0);
}

TEST_F(CApi, QualitySteersTheJpegWriter) {
  Image img(lumora_load_file(In().c_str()));
  ASSERT_TRUE(img);
  void *low = nullptr, *high = nullptr;
  size_t lowSize = 0, highSize = 0;
  // The format may have a leading dot or be in capitals: ".jpg" here and "JPG" below reach the
  // same writer.
  ASSERT_EQ(lumora_save_memory(img.get(), ".jpg", 10, &low, &lowSize), 1);
  ASSERT_EQ(lumora_save_memory(img.get(), "JPG", 95, &high, &highSize), 1);
  EXPECT_LT(lowSize, highSize);
  lumora_free_memory(low);
  lumora_free_memory(high);
}

TEST_F(CApi, FailuresComeBackAsMessages) {
  Image img(lumora_load_file(In().c_str()));
  ASSERT_TRUE(img);
  Settings s(lumora_settings_new());
  // Borrowed pointers for the lambdas; img and s keep ownership and outlive the loop that uses
  // them.
  lumora_image* const im = img.get();
  lumora_settings* const st = s.get();
  // The count passed with the array decides how much is used: blur is given both numbers and
  // refuses them, gamma is given only the 1.
  static const double two[] = {1, 2};
  static const uint8_t junk[] = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c'};
  const std::string missing = (dir_ / "missing.png").string();
  const std::string unknown = (dir_ / "x.zzz").string();
  struct Case {
    const char* what;
    // Stored as a function so that the call runs inside the loop. Were the calls made while the
    // table is built, their messages would replace each other before being checked.
    std::function<bool()> failed;  // the call, true when it reported failure
    const char* message;           // part of lumora_error() after it
  };
  const Case cases[] = {
      {"missing file", [&] { return !lumora_load_file(missing.c_str()); },
       "missing.png: no such file"},
      {"junk", [&] { return !lumora_load_memory(junk, sizeof junk); }, "cannot read"},
      {"null path", [&] { return !lumora_load_file(nullptr); }, "path is NULL"},
      {"unknown op", [&] { return !lumora_run(im, "nosuch", nullptr, 0, nullptr); },
       "unknown operation \"nosuch\""},
      {"not scripted", [&] { return !lumora_run(im, "fill", two, 2, nullptr); },
       "unknown operation \"fill\""},
      {"argument count", [&] { return !lumora_run(im, "blur", two, 2, nullptr); },
       "operation blur takes 1 numeric arguments"},
      {"bad channels", [&] { return !lumora_run(im, "gamma", two, 1, "xq"); }, "operation gamma"},
      {"bad filter", [&] { return !lumora_run(im, "resample", two, 2, "nofilter"); },
       "unknown resample filter"},
      {"range", [&] { return !lumora_settings_set(st, "brightness", 300); },
       "brightness must be an integer in -255..255"},
      {"button value", [&] { return !lumora_settings_set(st, "auto-enhance", 2); },
       "auto-enhance is on (1) or off (0)"},
      {"unknown setting", [&] { return !lumora_settings_set(st, "sparkle", 1); },
       "unknown setting \"sparkle\""},
      {"unknown format", [&] { return !lumora_save_file(im, unknown.c_str(), nullptr, 0); },
       "no writer for format \"zzz\""},
      {"null out", [&] { return !lumora_save_memory(im, "png", 0, nullptr, nullptr); },
       "data is NULL"},
      {"quality", [&] { return !lumora_save_file(im, unknown.c_str(), "jpg", 101); },
       "quality must be 1..100, or 0 for the default"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.failed());
    EXPECT_NE(std::string(lumora_error()).find(c.message), std::string::npos) << lumora_error();
  }
  // Two cases name this path, one with an unknown extension and one with quality 101; neither may
  // leave a file behind.
  EXPECT_FALSE(fs::exists(unknown));
  // The picture is still usable after the failures.
  EXPECT_EQ(lumora_run(im, "invert", nullptr, 0, nullptr), 1) << lumora_error();
}

TEST_F(CApi, AFailedSaveLeavesTheTargetAlone) {
  Image img(lumora_load_file(In().c_str()));
  ASSERT_TRUE(img);
  const fs::path target = dir_ / "keep.gif";
  { std::ofstream(target) << "old"; }
  // A format named explicitly that this build cannot write.
  EXPECT_EQ(lumora_save_file(img.get(), target.c_str(), "nosuchformat", 0), 0);
  // The old content must survive byte for byte, so the target may not be opened for writing before
  // the format is accepted.
  EXPECT_EQ(ReadAll(target), (std::vector<uint8_t>{'o', 'l', 'd'}));
  // A folder that is not there: the writer's file cannot be made.
  const fs::path nowhere = dir_ / "no" / "such" / "folder.png";
  EXPECT_EQ(lumora_save_file(img.get(), nowhere.c_str(), nullptr, 0), 0);
  EXPECT_NE(std::string(lumora_error()).find("folder.png: cannot write"), std::string::npos)
      << lumora_error();
  // Looks at the topmost missing folder, so it also notices a save that created only some of the
  // parents.
  EXPECT_FALSE(fs::exists(dir_ / "no"));
}

TEST_F(CApi, HandlesWorkInSeveralThreadsAtOnce) {
  // Reports failure by leaving out empty, which then differs from the non-empty result in alone.
  // Each call makes its own image and settings, so no handle is shared between threads.
  auto run = [&](std::vector<uint8_t>& out) {
    Image img(lumora_load_file(In().c_str()));
    Settings s(lumora_settings_new());
    if (!img || !s || !lumora_settings_set(s.get(), "sharpen", 40) ||
        !lumora_settings_set(s.get(), "auto_enhance", 1) || !lumora_apply(img.get(), s.get()))
      return;
    void* data = nullptr;
    size_t size = 0;
    if (!lumora_save_memory(img.get(), "png", 0, &data, &size)) return;
    out.assign(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    lumora_free_memory(data);
  };
  std::vector<uint8_t> alone;
  run(alone);
  // The message is still available because this first run was made on the test's own thread.
  ASSERT_FALSE(alone.empty()) << lumora_error();
  // Sized before the threads start and not resized afterwards, so the references they hold stay
  // valid.
  std::vector<std::vector<uint8_t>> outs(4);
  std::vector<std::thread> threads;
  // std::thread copies its arguments, so std::ref is needed for the results to land in outs.
  for (auto& out : outs) threads.emplace_back(run, std::ref(out));
  for (auto& t : threads) t.join();
  for (const auto& out : outs) EXPECT_EQ(out, alone);
}

TEST_F(CApi, MessagesBelongToTheirThread) {
  EXPECT_EQ(lumora_load_file((dir_ / "missing.png").c_str()), nullptr);
  // Copied into a string, so the later comparison does not depend on the library's own storage
  // staying unchanged.
  const std::string mine = lumora_error();
  std::string other = "unset";
  // The new thread has made no failing call and must see an empty message. The join completes the
  // write to other before it is read, and the starting value "unset" proves that the assignment
  // happened.
  std::thread([&] { other = lumora_error(); }).join();
  EXPECT_EQ(other, "");
  EXPECT_EQ(lumora_error(), mine);
}

}  // namespace
