// GIF codec against the public GIF test suites: every file loads or fails
// cleanly as expected, and the pictures match the suites' reference pixels.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/gif/gif_private.h"
#include "imaging/io/lmcodec.h"
#include "tests/imaging/io/test_files.h"

namespace fs = std::filesystem;

namespace {

const fs::path kGifDir = fs::path(QUILLON_TESTDATA_DIR) / "gif";

std::vector<uint8_t> ReadFile(const fs::path& p) { return ReadFileBytes(p); }

struct Loaded {
  bool ok = false;
  bool aborting = false;
  std::unique_ptr<TLMBitmap> bmp = std::make_unique<TLMBitmap>();
  TIOParams params;
};

Loaded LoadGif(const fs::path& p, int index = 0) {
  Loaded r;
  r.params.ImageIndex = index;
  TLMProgressRec progress(&r.aborting, [](int32_t) {});
  TLMFileInStream in(p.string());
  if (!in.IsOpen()) return r;
  r.ok = LMReadGIF(in, *r.bmp, r.params, progress);
  return r;
}

// RGBA of a reference picture (width, height, 4 bytes a pixel).
struct Rgba {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  const uint8_t* At(int x, int y) const { return px.data() + (static_cast<size_t>(y) * w + x) * 4; }
};

bool ReadPng(const fs::path& p, Rgba& out) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&img, p.string().c_str())) return false;
  img.format = PNG_FORMAT_RGBA;
  out.w = static_cast<int>(img.width);
  out.h = static_cast<int>(img.height);
  out.px.resize(PNG_IMAGE_SIZE(img));
  return png_image_finish_read(&img, nullptr, out.px.data(), 0, nullptr) != 0;
}

// Compares a loaded picture with a reference of the logical screen: the
// picture stands at (ox, oy) on it. Opaque reference pixels must match in
// colour and be opaque; transparent ones must be transparent when the
// picture has an alpha channel that covers them by its own frame.
int CountMismatches(const TLMBitmap& b, int ox, int oy, const Rgba& ref, bool checkTransparent,
                    std::string* first) {
  int bad = 0;
  for (int y = 0; y < b.Height(); ++y)
    for (int x = 0; x < b.Width(); ++x) {
      const int rx = x + ox, ry = y + oy;
      if (rx >= ref.w || ry >= ref.h) continue;
      const uint8_t* r = ref.At(rx, ry);
      TRGB c = b.Pixels(x, y);
      if (b.PixelFormat() == lm1g) c = b.Pixels_lm1g(x, y) ? TRGB{255, 255, 255} : TRGB{0, 0, 0};
      const uint8_t a = b.Alpha(x, y);
      bool ok = true;
      if (r[3] == 255) {
        ok = a == 255 && c.r == r[0] && c.g == r[1] && c.b == r[2];
      } else if (r[3] == 0 && checkTransparent) {
        ok = a == 0;
      }
      if (!ok && bad++ == 0 && first) {
        std::ostringstream s;
        s << "at " << x << "," << y << " got " << int(c.r) << "," << int(c.g) << "," << int(c.b)
          << "/" << int(a) << " want " << int(r[0]) << "," << int(r[1]) << "," << int(r[2]) << "/"
          << int(r[3]);
        *first = s.str();
      }
    }
  return bad;
}

// Files that fail cleanly, and why.
const std::map<std::string, const char*> kExpectedFailures = {
    {"image-gif/crashtest/issue-117-out-of-range.gif", "minimum code size 0"},
    {"image-gif/crashtest/issue-96-small-codesize-2.gif", "minimum code size below 2"},
    {"image-gif/crashtest/issue-96-small-codesize.gif", "minimum code size below 2"},
    {"image-gif/samples/set_hsts.gif", "minimum code size 1"},
    {"image-gif/stall/issue-101-infinite-empty-loop.gif", "zero-width frame"},
    {"pillow/decompression_bomb.gif", "minimum code size 143"},
    {"pillow/zero_width.gif", "zero-width frame"},
    {"pygif-test-suite/image-zero-height.gif", "no frame data"},
    {"pygif-test-suite/image-zero-size.gif", "no frame data"},
    {"pygif-test-suite/image-zero-width.gif", "zero-width frame"},
    {"pygif-test-suite/invalid-code.gif", "code beyond the table"},
    {"pygif-test-suite/max-codes.gif", "minimum code size 11"},
    {"pygif-test-suite/max-size.gif", "no frames"},
    {"pygif-test-suite/no-data.gif", "no frames"},
    {"pygif-test-suite/overflow-codes-max.gif", "code beyond the table"},
    {"pygif-test-suite/overflow-codes.gif", "code beyond the table"},
    {"pygif-test-suite/zero-height.gif", "no frames"},
    {"pygif-test-suite/zero-size.gif", "no frames"},
    {"pygif-test-suite/zero-width.gif", "no frames"},
    {"wuffs/artificial-gif/no-frames.gif", "no frames"},
    {"wuffs/artificial-gif/pixel-data-too-much-bad-lzw.gif", "code beyond the table"},
    {"wuffs/artificial-gif/zero-width-frame.gif", "zero-width frame"},
};

std::vector<std::string> AllGifs() {
  std::vector<std::string> names;
  if (!fs::exists(kGifDir)) return names;
  for (const auto& e : fs::recursive_directory_iterator(kGifDir))
    if (e.is_regular_file() && e.path().extension() == ".gif")
      names.push_back(fs::relative(e.path(), kGifDir).generic_string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(GifTestData, EveryFileLoadsOrFailsCleanly) {
  const std::vector<std::string> names = AllGifs();
  if (names.empty()) GTEST_SKIP() << "no GIF test data at " << kGifDir;
  EXPECT_GT(names.size(), 150u);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    Loaded r = LoadGif(kGifDir / name);
    const bool expectFail = kExpectedFailures.count(name) > 0;
    EXPECT_EQ(r.ok, !expectFail);
    EXPECT_EQ(r.aborting, expectFail);
    if (!r.ok) continue;
    EXPECT_FALSE(r.bmp->IsEmpty());
    EXPECT_EQ(r.params.Width, r.bmp->Width());
    EXPECT_EQ(r.params.Height, r.bmp->Height());
    EXPECT_GE(r.params.ImageCount, 1);
    // Composing through to the last frame works too.
    if (r.params.ImageCount > 1) {
      Loaded last = LoadGif(kGifDir / name, r.params.ImageCount - 1);
      EXPECT_EQ(last.ok, !last.aborting);
      if (last.ok) {
        EXPECT_FALSE(last.bmp->IsEmpty());
      }
      EXPECT_EQ(last.params.ImageCount, r.params.ImageCount);
    }
  }
}

Loaded LoadGifBytes(const std::vector<uint8_t>& f) {
  Loaded r;
  TLMProgressRec progress(&r.aborting, [](int32_t) {});
  TLMMemoryInStream in(f.data(), static_cast<int64_t>(f.size()));
  r.ok = LMReadGIF(in, *r.bmp, r.params, progress);
  return r;
}

// Offset of the first image descriptor (0x2C), past the header, the global
// palette and any extensions; 0 when there is none.
size_t FirstDescriptor(const std::vector<uint8_t>& f) {
  size_t p = 13;
  if (f.size() > 10 && (f[10] & 0x80)) p += 3u << ((f[10] & 7) + 1);
  while (p < f.size() && f[p] == 0x21) {
    p += 2;
    while (p < f.size() && f[p] != 0) p += f[p] + 1u;
    ++p;
  }
  return p < f.size() && f[p] == 0x2C ? p : 0;
}

// Damaged copies of good files, made here: the kinds of damage fuzzed and
// broken files in the wild show. Each loads or fails cleanly; where the
// damage leaves no picture, the load fails.
TEST(GifTestData, DamagedCopiesLoadOrFailCleanly) {
  const fs::path dir = kGifDir / "wuffs";
  if (!fs::exists(dir)) GTEST_SKIP();
  for (const char* name : {"hippopotamus.regular.gif", "hippopotamus.interlaced.gif",
                           "animated-red-blue.gif", "bricks-dither.gif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> good = ReadFile(dir / name);
    const size_t d = FirstDescriptor(good);
    ASSERT_GT(d, 0u);
    const size_t codeSize = d + 10 + ((good[d + 9] & 0x80) ? 3u << ((good[d + 9] & 7) + 1) : 0);
    ASSERT_LT(codeSize, good.size());
    struct Case {
      std::string what;
      std::vector<uint8_t> bytes;
      int expect;  // 1 loads, 0 fails, -1 either
    };
    std::vector<Case> cases;
    auto changed = [&](const char* what, size_t at, uint8_t v, int expect) {
      std::vector<uint8_t> f = good;
      f[at] = v;
      cases.push_back({what, f, expect});
    };
    changed("bad signature", 2, 'X', 0);
    // A single picture of no width is no picture; an animation still has
    // its other frames.
    const bool single = LoadGifBytes(good).params.ImageCount == 1;
    changed("zero-width frame", d + 5, 0, single ? 0 : -1);
    cases.back().bytes[d + 6] = 0;
    changed("code size 0", codeSize, 0, 0);
    changed("code size 12", codeSize, 12, 0);
    cases.push_back({"header only", {good.begin(), good.begin() + 10}, 0});
    cases.push_back({"no trailer", {good.begin(), good.end() - 1}, 1});
    for (int k = 1; k < 16; ++k) {
      const size_t n = good.size() * k / 16;
      cases.push_back({"cut at " + std::to_string(n),
                       {good.begin(), good.begin() + n},
                       n <= codeSize ? 0 : -1});
    }
    // Bytes of the picture data overwritten with a fixed pseudo-random walk.
    uint32_t seed = 12345;
    for (int k = 0; k < 8; ++k) {
      std::vector<uint8_t> f = good;
      for (int j = 0; j < 6; ++j) {
        seed = seed * 1103515245u + 12345u;
        f[codeSize + 1 + (seed >> 8) % (f.size() - codeSize - 1)] = uint8_t(seed >> 24);
      }
      cases.push_back({"noise " + std::to_string(k), f, -1});
    }
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      Loaded r = LoadGifBytes(c.bytes);
      EXPECT_EQ(r.ok, !r.aborting);
      if (c.expect >= 0) {
        EXPECT_EQ(r.ok, c.expect == 1);
      }
      if (r.ok) {
        EXPECT_EQ(r.bmp->Width(), r.params.Width);
        EXPECT_EQ(r.bmp->Height(), r.params.Height);
        EXPECT_LE(int64_t(r.bmp->Width()) * r.bmp->Height(), int64_t(1) << 24);
      }
    }
  }
}

// Bricks and the thumbnail come with PNG references of their pixels; the
// hippopotamus PNGs are the pictures before palette reduction, so there the
// interlaced GIF must equal the regular one.
TEST(GifTestData, MatchesWuffsReferences) {
  const fs::path dir = kGifDir / "wuffs";
  if (!fs::exists(dir)) GTEST_SKIP();
  for (const char* base : {"bricks-nodither", "pjw-thumbnail"}) {
    SCOPED_TRACE(base);
    Rgba ref;
    ASSERT_TRUE(ReadPng(dir / (std::string(base) + ".png"), ref));
    Loaded r = LoadGif(dir / (std::string(base) + ".gif"));
    ASSERT_TRUE(r.ok);
    ASSERT_EQ(r.bmp->Width(), ref.w);
    ASSERT_EQ(r.bmp->Height(), ref.h);
    std::string first;
    EXPECT_EQ(CountMismatches(*r.bmp, 0, 0, ref, true, &first), 0) << first;
  }
  Loaded regular = LoadGif(dir / "hippopotamus.regular.gif");
  Loaded interlaced = LoadGif(dir / "hippopotamus.interlaced.gif");
  Loaded truncated = LoadGif(dir / "hippopotamus.interlaced.truncated.gif");
  ASSERT_TRUE(regular.ok && interlaced.ok && truncated.ok);
  EXPECT_FALSE(regular.params.GIF_Interlaced);
  EXPECT_TRUE(interlaced.params.GIF_Interlaced);
  ASSERT_EQ(regular.bmp->Width(), interlaced.bmp->Width());
  ASSERT_EQ(regular.bmp->Height(), interlaced.bmp->Height());
  ASSERT_EQ(regular.bmp->Width(), truncated.bmp->Width());
  int bad = 0, badTruncated = 0;
  for (int y = 0; y < regular.bmp->Height(); ++y)
    for (int x = 0; x < regular.bmp->Width(); ++x) {
      bad += !(regular.bmp->Pixels(x, y) == interlaced.bmp->Pixels(x, y));
      // Cut at 1,024 bytes: the first interlace pass (every eighth row) is whole.
      if (y % 8 == 0) badTruncated += !(regular.bmp->Pixels(x, y) == truncated.bmp->Pixels(x, y));
    }
  EXPECT_EQ(bad, 0);
  EXPECT_EQ(badTruncated, 0);
}

// The pygif suite: NAME.conf lists frames with raw RGBA references of the
// logical screen. Our reader keeps a single frame at its own size and
// composes animations on an opaque canvas, so only the pixels each frame
// itself determines are compared.
struct PygifCase {
  std::string input;
  std::vector<std::string> frames;  // reference files
  int width = 0, height = 0;
};

bool ParseConf(const fs::path& p, PygifCase& c) {
  std::ifstream f(p);
  std::string line, section;
  std::map<std::string, std::string> frameFile;
  std::vector<std::string> frameNames;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line[0] == '[') {
      section = line.substr(1, line.find(']') - 1);
      continue;
    }
    const size_t eq = line.find(" = ");
    const std::string key = line.substr(0, eq);
    const std::string val = eq == std::string::npos ? "" : line.substr(eq + 3);
    if (section == "config") {
      if (key == "input") c.input = val;
      if (key == "width") c.width = std::stoi(val);
      if (key == "height") c.height = std::stoi(val);
      if (key.rfind("frames", 0) == 0) {
        std::stringstream ss(val);
        std::string item;
        while (std::getline(ss, item, ','))
          if (!item.empty()) frameNames.push_back(item);
      }
    } else if (key == "pixels") {
      frameFile[section] = val;
    }
  }
  for (const auto& n : frameNames) {
    if (!frameFile.count(n)) return false;  // a PNG reference: not used here
    c.frames.push_back(frameFile[n]);
  }
  return !c.input.empty();
}

TEST(GifTestData, MatchesPygifReferences) {
  const fs::path dir = kGifDir / "pygif-test-suite";
  if (!fs::exists(dir)) GTEST_SKIP();
  // Cases where the suite's idea of a frame differs from an image
  // descriptor (several images shown as one frame), or whose expected
  // failure differs from this reader's rules, are checked elsewhere.
  const std::set<std::string> skip = {"images-combine", "images-overlap", "invalid-colors"};
  int compared = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().extension() != ".conf") continue;
    const std::string test = e.path().stem().string();
    if (skip.count(test)) continue;
    PygifCase c;
    if (!ParseConf(e.path(), c) || c.frames.empty()) continue;
    SCOPED_TRACE(test);
    Loaded first = LoadGif(dir / c.input);
    if (kExpectedFailures.count("pygif-test-suite/" + c.input)) continue;
    ASSERT_TRUE(first.ok);
    if (first.params.ImageCount != static_cast<int>(c.frames.size())) continue;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      Loaded r = k == 0 ? std::move(first) : LoadGif(dir / c.input, static_cast<int>(k));
      ASSERT_TRUE(r.ok) << "frame " << k;
      Rgba ref;
      ref.w = c.width;
      ref.h = c.height;
      ref.px = ReadFile(dir / c.frames[k]);
      ASSERT_EQ(ref.px.size(), static_cast<size_t>(ref.w) * ref.h * 4);
      const bool single = c.frames.size() == 1;
      std::string firstBad;
      EXPECT_EQ(CountMismatches(*r.bmp, single ? r.params.GIF_XPos : 0,
                                single ? r.params.GIF_YPos : 0, ref, single, &firstBad),
                0)
          << "frame " << k << " " << firstBad;
      ++compared;
    }
  }
  EXPECT_GT(compared, 40);
}

// ImageMagick's decoding, where it is installed: single frames as they are,
// animations composed (coalesced) on their logical screen. ImageMagick fills
// what no frame covers with transparency where this reader keeps the
// background colour, so only pixels it shows opaque are compared there.
std::vector<uint8_t> RunConvert(const std::string& args) {
  std::vector<uint8_t> out;
  FILE* p = popen(("/usr/bin/convert " + args + " 2>/dev/null").c_str(), "r");
  if (!p) return out;
  uint8_t buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
  pclose(p);
  return out;
}

TEST(GifTestData, MatchesImageMagick) {
  if (!fs::exists("/usr/bin/convert") || !fs::exists(kGifDir)) GTEST_SKIP();
  // ImageMagick reads bricks-gray as linear grey and converts it; high-color
  // has no palette at all, so the backgrounds differ.
  const std::set<std::string> skip = {"wuffs/bricks-gray.gif", "pygif-test-suite/high-color.gif"};
  int single = 0, animated = 0;
  for (const std::string& name : AllGifs()) {
    if (skip.count(name) || kExpectedFailures.count(name)) continue;
    SCOPED_TRACE(name);
    const fs::path path = kGifDir / name;
    Loaded r = LoadGif(path);
    ASSERT_TRUE(r.ok);
    const int n = r.params.ImageCount;
    const std::string quoted = std::string("'") + path.string() + "'";
    if (n == 1) {
      Rgba ref;
      ref.px = RunConvert(quoted + "[0] -depth 8 rgba:-");
      ref.w = r.bmp->Width();
      ref.h = r.bmp->Height();
      // ImageMagick gives up on some damaged files that this reader reads in part.
      if (ref.px.size() != static_cast<size_t>(ref.w) * ref.h * 4) continue;
      std::string first;
      EXPECT_EQ(CountMismatches(*r.bmp, 0, 0, ref, true, &first), 0) << first;
      ++single;
      continue;
    }
    if (n > 60) continue;  // long animations: the first, middle and last frames elsewhere
    const std::vector<uint8_t> all = RunConvert(quoted + " -coalesce -depth 8 rgba:-");
    for (int k : std::set<int>{1, n / 2, n - 1}) {
      Loaded f = LoadGif(path, k);
      if (!f.ok) break;  // a damaged later frame
      const size_t frameBytes = static_cast<size_t>(f.bmp->Width()) * f.bmp->Height() * 4;
      if (all.size() != frameBytes * static_cast<size_t>(n)) break;
      Rgba ref;
      ref.w = f.bmp->Width();
      ref.h = f.bmp->Height();
      ref.px.assign(all.begin() + static_cast<std::ptrdiff_t>(frameBytes * k),
                    all.begin() + static_cast<std::ptrdiff_t>(frameBytes * (k + 1)));
      std::string first;
      EXPECT_EQ(CountMismatches(*f.bmp, 0, 0, ref, false, &first), 0) << "frame " << k << first;
      ++animated;
    }
  }
  EXPECT_GT(single, 70);
  EXPECT_GT(animated, 60);
}

}  // namespace
