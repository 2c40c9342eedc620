// GIF codec: reading frames built by the tests, composing animations with
// the disposal methods, hostile data, and writing with round trips.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"
#include "imaging/buffer/lmsettings.h"
#include "imaging/io/formats/gif/gif_blocks.h"
#include "imaging/io/formats/gif/gif_lzw.h"
#include "imaging/io/formats/gif/gif_private.h"
#include "imaging/io/lmcodec.h"

namespace {

using Rgb = std::array<uint8_t, 3>;
// Checks the GIF codec in memory, without touching files. GifBuilder puts together a byte stream
// block by block, Load runs the reader over it and gathers the picture, the parameters and the
// progress reports, and Save runs the writer; the writing tests mostly feed Save's bytes to Load
// again. Colours are compared as red, green, blue triples through At, while T turns such a triple
// into the library's TRGB for palette and parameter checks. Two tests change library-wide
// settings, the thread count and the automatic bit depth, and set them again before they end.
const Rgb kBlack{0, 0, 0}, kWhite{255, 255, 255}, kRed{255, 0, 0}, kGreen{0, 255, 0},
    kBlue{0, 0, 255}, kYellow{255, 255, 0};

// TRGB is filled blue first, so kRed {255, 0, 0} becomes TRGB{0, 0, 255}.
TRGB T(Rgb c) { return TRGB{c[2], c[1], c[0]}; }

// Builds GIF files block by block.
class GifBuilder {
 public:
  // The calls append in file order, so Header comes first. version needs at least six characters,
  // as exactly six are copied. An empty pal clears the palette flag and writes no global palette.
  GifBuilder& Header(int w, int h, const std::vector<Rgb>& pal, int bg = 0,
                     const char* version = "GIF89a", int ratio = 0) {
    b_.insert(b_.end(), version, version + 6);
    Word(w);
    Word(h);
    // The low three bits hold the palette's bit count less one: four colours give Bits = 2 and a
    // byte of 0x80 | 0x70 | 1 = 0xF1.
    b_.push_back(pal.empty() ? 0 : static_cast<uint8_t>(0x80 | 0x70 | (Bits(pal.size()) - 1)));
    b_.push_back(static_cast<uint8_t>(bg));
    b_.push_back(static_cast<uint8_t>(ratio));
    Palette(pal);
    return *this;
  }
  // The block applies to the next image only. The disposal method sits from bit 2 up and the
  // transparency flag in bit 0, so disposal 2 with transparency packs to 9. The delay is in
  // hundredths of a second.
  GifBuilder& Control(int disposal, bool transparent, int delay, int index) {
    b_.insert(b_.end(), {0x21, 0xF9, 0x04});
    b_.push_back(static_cast<uint8_t>((disposal << 2) | (transparent ? 1 : 0)));
    Word(delay);
    b_.push_back(static_cast<uint8_t>(index));
    b_.push_back(0);
    return *this;
  }
  // Each string becomes one sub-block behind a length byte, so it can hold at most 255 bytes. An
  // empty string writes a zero length, which ends the block early and leaves the later strings as
  // stray bytes; HeaderFieldsAndComments relies on that.
  GifBuilder& Comment(const std::vector<std::string>& lines) {
    b_.insert(b_.end(), {0x21, 0xFE});
    for (const auto& l : lines) {
      b_.push_back(static_cast<uint8_t>(l.size()));
      b_.insert(b_.end(), l.begin(), l.end());
    }
    b_.push_back(0);
    return *this;
  }
  // px: w*h indices in picture order; stored interlaced when asked.
  GifBuilder& Image(int left, int top, int w, int h, const std::vector<uint8_t>& px,
                    const std::vector<Rgb>& local = {}, bool interlaced = false, int depth = 0) {
    b_.push_back(0x2C);
    Word(left);
    Word(top);
    Word(w);
    Word(h);
    uint8_t packed = interlaced ? 0x40 : 0;
    if (!local.empty()) packed |= static_cast<uint8_t>(0x80 | (Bits(local.size()) - 1));
    b_.push_back(packed);
    Palette(local);
    // Without a given depth the code size follows the palette in force, the local one if there is
    // one. A caller passes depth to store indices that the palette does not cover.
    if (depth == 0) depth = Bits(local.empty() ? pal_size_ : local.size());
    std::vector<int32_t> rows;
    LMGifRowOrder(h, interlaced, rows);
    TLMGifLzwEncoder enc(depth, b_);
    // rows[k] is the picture row stored in place k. For 11 interlaced rows the order is 0, 8, 4,
    // 2, 6, 10, 1, 3, 5, 7, 9, so px stays in picture order for the caller.
    for (int k = 0; k < h; ++k) enc.Add(px.data() + static_cast<size_t>(rows[k]) * w, w);
    enc.Finish();
    return *this;
  }
  // Appends bytes as they are, for blocks the other methods would not produce, such as a zero
  // width or a broken code stream.
  GifBuilder& Raw(const std::vector<uint8_t>& bytes) {
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  GifBuilder& Trailer() {
    b_.push_back(0x3B);
    return *this;
  }
  const std::vector<uint8_t>& Bytes() const { return b_; }

 private:
  // The smallest b of at least 1 with 2^b >= n: 1 and 2 give 1, 3 and 4 give 2, 16 gives 4.
  static int Bits(size_t n) {
    int b = 1;
    while ((size_t(1) << b) < n) ++b;
    return b;
  }
  // GIF stores 16-bit numbers low byte first: 60000 = 0xEA60 is written as 0x60, 0xEA.
  void Word(int v) {
    b_.push_back(static_cast<uint8_t>(v & 0xFF));
    b_.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
  }
  void Palette(const std::vector<Rgb>& pal) {
    if (pal.empty()) return;
    // Only the first palette written sets the size, so a later local palette does not change the
    // depth of images that use the global one.
    if (pal_size_ == 0) pal_size_ = pal.size();
    // A GIF palette has a power of two entries, so three colours are padded to four with black.
    const size_t n = size_t(1) << Bits(pal.size());
    for (size_t i = 0; i < n; ++i) {
      const Rgb c = i < pal.size() ? pal[i] : kBlack;
      b_.insert(b_.end(), c.begin(), c.end());
    }
  }
  std::vector<uint8_t> b_;
  size_t pal_size_ = 0;
};

// The outcome of one read. ok and aborting are kept apart so that a test can demand both signals
// of a failure. ImageIndex in params is the frame asked for on the way in, and the reader fills
// the other fields around it.
struct Loaded {
  bool ok = false;
  bool aborting = false;
  std::unique_ptr<TLMBitmap> bmp = std::make_unique<TLMBitmap>();
  TIOParams params;
  std::vector<int32_t> progress;
};

Loaded Load(const std::vector<uint8_t>& bytes, int index = 0, bool native = false) {
  Loaded r;
  r.params.ImageIndex = index;
  r.params.NativePixelFormat = native;
  bool aborting = false;
  // The callback records each reported value in order, so tests can compare the whole sequence and
  // not just the last value.
  TLMProgressRec progress(&aborting, [&](int32_t p) { r.progress.push_back(p); });
  TLMMemoryInStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  r.ok = LMReadGIF(in, *r.bmp, r.params, progress);
  r.aborting = aborting;
  return r;
}

// params goes both ways: the writer reads its settings from it and stores back what it used, which
// tests look at afterwards. ok is true only if the writer returned true and did not raise the
// abort flag.
std::vector<uint8_t> Save(TLMBitmap& bmp, TIOParams& params, bool* ok = nullptr) {
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  TLMMemoryStream out;
  const bool r = LMWriteGIF(out, bmp, params, progress);
  if (ok) *ok = r && !aborting;
  return out.Data();
}

// One-bit pictures have a pixel accessor of their own, where a set bit is white; mapping both
// cases to Rgb lets tests compare colours whatever format the reader chose.
Rgb At(const TLMBitmap& b, int x, int y) {
  if (b.PixelFormat() == lm1g) return b.Pixels_lm1g(x, y) ? kWhite : kBlack;
  const TRGB c = b.Pixels(x, y);
  return Rgb{c.r, c.g, c.b};
}

// ---------------------------------------------------------------------------
// Reading one frame.

TEST(GifRead, BlackAndWhitePaletteLoadsAsOneBit) {
  GifBuilder g;
  g.Header(3, 2, {kBlack, kWhite}).Image(0, 0, 3, 2, {0, 1, 0, 1, 1, 0}).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.aborting);
  EXPECT_EQ(r.bmp->PixelFormat(), lm1g);
  EXPECT_EQ(At(*r.bmp, 1, 0), kWhite);
  EXPECT_EQ(At(*r.bmp, 2, 0), kBlack);
  EXPECT_EQ(At(*r.bmp, 0, 1), kWhite);
  EXPECT_EQ(r.params.BitsPerSample, 1);
  EXPECT_EQ(r.params.SamplesPerPixel, 1);
  EXPECT_EQ(r.params.ImageCount, 1);
  // The built file states no resolution, so 300 is what a caller sees when there is none to read.
  EXPECT_EQ(r.params.DpiX, 300);
}

TEST(GifRead, OtherTwoColoursLoadAsTrueColour) {
  // One-bit loading needs black at index 0 and white at index 1. The same two colours the other
  // way round must come out as true colour, or the picture would be inverted.
  for (const auto& pal : {std::vector<Rgb>{kWhite, kBlack}, std::vector<Rgb>{kRed, kBlue}}) {
    GifBuilder g;
    g.Header(2, 1, pal).Image(0, 0, 2, 1, {0, 1}).Trailer();
    Loaded r = Load(g.Bytes());
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.bmp->PixelFormat(), lm24RGB);
    EXPECT_EQ(At(*r.bmp, 0, 0), pal[0]);
    EXPECT_EQ(At(*r.bmp, 1, 0), pal[1]);
  }
}

TEST(GifRead, HeaderFieldsAndComments) {
  GifBuilder g;
  g.Header(4, 3, {kRed, kGreen, kBlue, kYellow}, 2, "GIF87a", 49)
      .Comment({"first", "", "second"})
      .Control(1, false, 25, 0)
      .Image(1, 1, 2, 2, {0, 1, 2, 3})
      .Comment({"after"})
      .Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.GIF_Version, "GIF87a");
  EXPECT_EQ(r.params.GIF_WinWidth, 4);
  EXPECT_EQ(r.params.GIF_WinHeight, 3);
  EXPECT_EQ(r.params.GIF_Ratio, 49);
  // The header gives the background as index 2, and the reader hands it out as the colour found
  // there, blue.
  EXPECT_EQ(r.params.GIF_Background, T(kBlue));
  EXPECT_EQ(r.params.GIF_XPos, 1);
  EXPECT_EQ(r.params.GIF_YPos, 1);
  EXPECT_EQ(r.params.GIF_DelayTime, 25);
  EXPECT_EQ(r.params.GIF_Action, ioGIF_DontRemove);
  // Two bits because the global palette has four entries.
  EXPECT_EQ(r.params.BitsPerSample, 2);
  ASSERT_EQ(r.params.ColorMap.size(), 4u);
  EXPECT_EQ(r.params.ColorMap[3], T(kYellow));
  // Empty sub-blocks end a comment block.
  EXPECT_EQ(r.params.GIF_Comments, (std::vector<std::string>{"first", "after"}));
  // A single frame is the picture, at its own size.
  EXPECT_EQ(r.bmp->Width(), 2);
  EXPECT_EQ(r.params.Width, 2);
  EXPECT_EQ(At(*r.bmp, 1, 1), kYellow);
}

TEST(GifRead, WithoutGraphicControlBlockNoTransparencyNoDelay) {
  GifBuilder g;
  g.Header(1, 1, {kRed, kGreen}).Image(0, 0, 1, 1, {1}).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_FALSE(r.params.GIF_FlagTranspColor);
  EXPECT_EQ(r.params.GIF_Action, ioGIF_None);
  EXPECT_EQ(r.params.GIF_DelayTime, 0);
  // No alpha channel is made at all, rather than one filled with 255.
  EXPECT_EQ(r.bmp->AlphaChannelOpt(), nullptr);
}

TEST(GifRead, TransparentIndexGivesAlphaExactlyThere) {
  GifBuilder g;
  g.Header(3, 1, {kRed, kGreen, kBlue, kYellow})
      .Control(0, true, 0, 2)
      .Image(0, 0, 3, 1, {0, 2, 1})
      .Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.GIF_FlagTranspColor);
  // The colour at the transparent index 2, taken from the palette, even though that pixel is not
  // drawn.
  EXPECT_EQ(r.params.GIF_TranspColor, T(kBlue));
  ASSERT_NE(r.bmp->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(r.bmp->Alpha(0, 0), 255);
  EXPECT_EQ(r.bmp->Alpha(1, 0), 0);
  EXPECT_EQ(r.bmp->Alpha(2, 0), 255);
}

// The flag in the control block is still reported, but index 3 never occurs in the pixels, so the
// picture stays without an alpha channel.
TEST(GifRead, UnusedTransparentIndexGivesNoAlpha) {
  GifBuilder g;
  g.Header(2, 1, {kRed, kGreen, kBlue, kYellow})
      .Control(0, true, 0, 3)
      .Image(0, 0, 2, 1, {0, 1})
      .Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.GIF_FlagTranspColor);
  EXPECT_EQ(r.bmp->AlphaChannelOpt(), nullptr);
}

TEST(GifRead, LocalPaletteWinsOverGlobal) {
  GifBuilder g;
  g.Header(2, 1, {kRed, kGreen}).Image(0, 0, 2, 1, {0, 1}, {kBlue, kYellow}).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(At(*r.bmp, 0, 0), kBlue);
  EXPECT_EQ(At(*r.bmp, 1, 0), kYellow);
}

TEST(GifRead, InterlacedRowsLandInPictureOrder) {
  const int h = 11;
  std::vector<uint8_t> px;
  // Column 0 of row y holds index y and the palette maps index i to red i * 10, so a row in the
  // wrong place shows up by its value: row 8 must read 80.
  for (int y = 0; y < h; ++y) px.insert(px.end(), {static_cast<uint8_t>(y), 0});
  std::vector<Rgb> pal;
  for (int i = 0; i < 16; ++i) pal.push_back(Rgb{static_cast<uint8_t>(i * 10), 0, 0});
  GifBuilder g;
  g.Header(2, h, pal).Image(0, 0, 2, h, px, {}, true).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_TRUE(r.params.GIF_Interlaced);
  for (int y = 0; y < h; ++y) EXPECT_EQ(At(*r.bmp, 0, y)[0], y * 10) << y;
}

TEST(GifRead, NativePixelFormatKeepsIndicesAndPalette) {
  GifBuilder g;
  g.Header(3, 1, {kRed, kGreen, kBlue, kYellow}).Image(0, 0, 3, 1, {3, 0, 2}).Trailer();
  // The native load skips the conversion to true colour, so the stored indices 3, 0, 2 and the
  // four palette entries can be compared directly.
  Loaded r = Load(g.Bytes(), 0, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bmp->PixelFormat(), lm8p);
  EXPECT_EQ(r.bmp->Pixels_lm8(0, 0), 3);
  EXPECT_EQ(r.bmp->Pixels_lm8(2, 0), 2);
  EXPECT_EQ(r.bmp->GetPalette(3), T(kYellow));
  EXPECT_EQ(r.bmp->PaletteUsed(), 4);
}

TEST(GifRead, ProgressOfOneFrame) {
  GifBuilder g;
  g.Header(1, 1, {kRed, kGreen}).Image(0, 0, 1, 1, {1}).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.progress, (std::vector<int32_t>{30, 70, 100, 0}));
}

// ---------------------------------------------------------------------------
// Animations.

// Ten frames of 1 x 1 at x = a on a 10 x 2 screen, colour index a.
std::vector<uint8_t> TenFrames(int disposal) {
  std::vector<Rgb> pal;
  // Red 10 + i names the source of a pixel: 14 was drawn by frame 4, and 25 is the background,
  // index 15.
  for (int i = 0; i < 16; ++i) pal.push_back(Rgb{static_cast<uint8_t>(10 + i), 0, 0});
  GifBuilder g;
  g.Header(10, 2, pal, 15);
  for (int a = 0; a < 10; ++a)
    g.Control(disposal, false, 10, 0).Image(a, 0, 1, 1, {static_cast<uint8_t>(a)});
  g.Trailer();
  return g.Bytes();
}

TEST(GifAnimation, FirstFrameOnTheLogicalScreen) {
  Loaded r = Load(TenFrames(1));
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.params.ImageCount, 10);
  EXPECT_EQ(r.params.GIF_ImageCount, 10);
  EXPECT_EQ(r.bmp->Width(), 10);
  EXPECT_EQ(r.bmp->Height(), 2);
  EXPECT_EQ(r.params.Width, 10);
  EXPECT_EQ(r.bmp->PixelFormat(), lm24RGB);
  EXPECT_EQ(At(*r.bmp, 0, 0)[0], 10);
  EXPECT_EQ(At(*r.bmp, 1, 0)[0], 25);  // background index 15
  // Every frame in the file asks for disposal 1 at its own x. The composed picture is reported as
  // a full screen at position 0 instead, so the frame's own values must not leak into params.
  EXPECT_EQ(r.params.GIF_Action, ioGIF_DrawBackground);
  EXPECT_EQ(r.params.GIF_XPos, 0);
}

TEST(GifAnimation, DisposalMethods) {
  struct Case {
    int disposal;
    std::vector<int> row;  // red of the 10 pixels of row 0 at frame 4
  };
  const Case cases[] = {
      {0, {10, 11, 12, 13, 14, 25, 25, 25, 25, 25}},  // none: frames stay
      {1, {10, 11, 12, 13, 14, 25, 25, 25, 25, 25}},  // keep
      {2, {25, 25, 25, 25, 14, 25, 25, 25, 25, 25}},  // background
      {3, {25, 25, 25, 25, 14, 25, 25, 25, 25, 25}},  // previous: the empty screen
  };
  for (const Case& c : cases) {
    // A frame's disposal is applied before the next one is drawn. At frame 4 the methods have
    // therefore acted on frames 0 to 3, while frame 4 itself is still showing: with disposal 2, x
    // = 0 to 3 are back at 25 and x = 4 is 14.
    Loaded r = Load(TenFrames(c.disposal), 4);
    ASSERT_TRUE(r.ok) << c.disposal;
    EXPECT_EQ(r.params.ImageIndex, 4);
    std::vector<int> row;
    for (int x = 0; x < 10; ++x) row.push_back(At(*r.bmp, x, 0)[0]);
    EXPECT_EQ(row, c.row) << "disposal " << c.disposal;
  }
}

TEST(GifAnimation, BackgroundDisposalClearsAlpha) {
  Loaded r = Load(TenFrames(2), 1);
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.bmp->AlphaChannelOpt(), nullptr);
  EXPECT_EQ(r.bmp->Alpha(0, 0), 0);    // frame 0's rectangle
  EXPECT_EQ(r.bmp->Alpha(1, 0), 255);  // frame 1 drawn
  // Only the disposed rectangle becomes transparent. Background that no frame has covered counts
  // as opaque, although both show the same colour.
  EXPECT_EQ(r.bmp->Alpha(5, 1), 255);  // never touched
}

TEST(GifAnimation, RestorePreviousAfterBackgroundDisposal) {
  // Frame 0 covers the screen and is disposed to background; frame 1 is
  // restored afterwards, so frame 2 sees the cleared screen, not frame 0.
  GifBuilder g;
  g.Header(2, 1, {kRed, kGreen, kBlue, kYellow}, 3)
      .Control(2, false, 0, 0)
      .Image(0, 0, 2, 1, {0, 0})
      .Control(3, false, 0, 0)
      .Image(0, 0, 1, 1, {1})
      .Control(0, true, 0, 0)
      .Image(1, 0, 1, 1, {0})
      .Trailer();
  Loaded r = Load(g.Bytes(), 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(At(*r.bmp, 0, 0), kYellow);
  EXPECT_EQ(At(*r.bmp, 1, 0), kYellow);  // frame 2 is transparent there
}

TEST(GifAnimation, TransparentPixelsLeaveTheCanvas) {
  GifBuilder g;
  g.Header(2, 1, {kRed, kGreen, kBlue, kYellow}, 3)
      .Control(1, false, 0, 0)
      .Image(0, 0, 2, 1, {0, 1})
      .Control(1, true, 0, 2)
      .Image(0, 0, 2, 1, {2, 3})
      .Trailer();
  // Frame 1 holds indices 2 and 3 with 2 transparent: x = 0 keeps the red of frame 0, while x = 1
  // goes from green to yellow.
  Loaded r = Load(g.Bytes(), 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(At(*r.bmp, 0, 0), kRed);
  EXPECT_EQ(At(*r.bmp, 1, 0), kYellow);
}

TEST(GifAnimation, RawLoadReadsTheFrameAlone) {
  std::vector<uint8_t> bytes = TenFrames(1);
  // The read is spelled out here because Load has no argument for GIF_RAWLoad.
  Loaded r;
  r.params.ImageIndex = 3;
  r.params.GIF_RAWLoad = true;
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TLMMemoryInStream in(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_TRUE(LMReadGIF(in, *r.bmp, r.params, progress));
  EXPECT_EQ(r.bmp->Width(), 1);
  // Red 13 is index 3. The picture is one pixel wide and holds no trace of frames 0 to 2 or of the
  // screen.
  EXPECT_EQ(At(*r.bmp, 0, 0)[0], 13);
  EXPECT_EQ(r.params.GIF_XPos, 3);  // the frame's own place
  EXPECT_EQ(r.params.GIF_Action, ioGIF_DontRemove);
}

TEST(GifAnimation, ProgressWalksTheFrames) {
  // Frame 2 needs frames 0 and 1 beneath it, so all three are decoded, and the reading stops
  // there: the last value is 2 * 100 / 10 = 20.
  Loaded r = Load(TenFrames(1), 2);
  ASSERT_TRUE(r.ok);
  // Each frame: 30 before and 70 after its data, 100 at its end, then a x 100 / 10.
  EXPECT_EQ(r.progress, (std::vector<int32_t>{30, 70, 100, 0, 30, 70, 100, 10, 30, 70, 100, 20}));
}

TEST(GifAnimation, IndexPastTheLastFrameStopsAtTheLast) {
  Loaded r = Load(TenFrames(1), 50);
  ASSERT_TRUE(r.ok);
  // The index asked for is left as it was, while the picture is that of frame 9, whose pixel at x
  // = 9 has red 10 + 9 = 19.
  EXPECT_EQ(r.params.ImageIndex, 50);
  EXPECT_EQ(At(*r.bmp, 9, 0)[0], 19);
}

TEST(GifAnimation, FramesBiggerOrOutsideTheScreen) {
  // The canvas grows to the frame size; pixels past the canvas are clipped.
  GifBuilder g;
  // The 2 x 2 screen widens to 3 for the first frame and to 4 for the last. Only a frame's own
  // width counts, not its left edge added: the last one reaches from x = 1 to 4, and its pixel at
  // x = 4 is clipped. The frame at 60000 draws nothing and must not enlarge the canvas to its
  // position.
  g.Header(2, 2, {kRed, kGreen, kBlue, kYellow}, 3)
      .Image(0, 0, 3, 1, {0, 1, 2})
      .Image(60000, 60000, 2, 2, {1, 1, 1, 1})
      .Image(1, 1, 4, 1, {2, 2, 2, 2})
      .Trailer();
  Loaded r = Load(g.Bytes(), 2);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Width(), 4);
  EXPECT_EQ(r.bmp->Height(), 2);
  EXPECT_EQ(At(*r.bmp, 2, 0), kBlue);
  EXPECT_EQ(At(*r.bmp, 3, 1), kBlue);
  EXPECT_EQ(At(*r.bmp, 0, 1), kYellow);
  EXPECT_EQ(At(*r.bmp, 3, 0), kYellow);  // enlarged with the background
}

TEST(GifAnimation, AllBlackAndWhiteFramesStayOneBit) {
  GifBuilder g;
  // Frame 1 sets x = 1 while the x = 0 of frame 0 stays, so composing works on a one-bit canvas
  // without switching to true colour.
  g.Header(2, 1, {kBlack, kWhite}, 0).Image(0, 0, 1, 1, {1}).Image(1, 0, 1, 1, {1}).Trailer();
  Loaded r = Load(g.Bytes(), 1);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->PixelFormat(), lm1g);
  EXPECT_EQ(At(*r.bmp, 0, 0), kWhite);
  EXPECT_EQ(At(*r.bmp, 1, 0), kWhite);
}

// ---------------------------------------------------------------------------
// Bad and hostile data: a false result with Aborting, never a crash.

std::vector<uint8_t> OneFrame() {
  GifBuilder g;
  g.Header(4, 4, {kRed, kGreen, kBlue, kYellow})
      .Image(0, 0, 4, 4, {0, 1, 2, 3, 3, 2, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1})
      .Trailer();
  return g.Bytes();
}

TEST(GifHostile, FailuresSetAborting) {
  const std::vector<uint8_t> good = OneFrame();
  std::vector<uint8_t> notGif = good;
  notGif[0] = 'X';
  std::vector<uint8_t> badCodeSize = good;
  // Offset 35: 13 bytes of header, 12 for the palette of four entries and 10 for the image
  // descriptor. Sizes 12 and 1 lie on either side of the range the reader takes.
  badCodeSize[13 + 12 + 10] = 12;  // the minimum code size byte
  std::vector<uint8_t> codeSizeOne = good;
  codeSizeOne[13 + 12 + 10] = 1;
  GifBuilder badCode;
  badCode.Header(2, 1, {kRed, kGreen}).Raw({0x2C, 0, 0, 0, 0, 2, 0, 1, 0, 0});
  // Codes are three bits wide, lowest bits first. 0xCC gives 100 and 001; its top two bits and the
  // lowest bit of 0x01 give 111. Code 6 would still be valid, as the entry just being defined, but
  // 7 refers to nothing.
  badCode.Raw({2, 2, 0xCC, 0x01, 0, 0x3B});  // clear (4), 1, then 7 > next free (6)
  GifBuilder noFrames;
  noFrames.Header(2, 2, {kRed, kGreen}).Comment({"x"}).Trailer();
  GifBuilder zeroFrame;
  // The width is 0 and the height 1; the rest of the block is well formed, so the size alone has
  // to cause the refusal.
  zeroFrame.Header(1, 1, {kRed, kGreen}).Raw({0x2C, 0, 0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0x3B});
  GifBuilder bomb;  // 60000 x 60000 from a few bytes
  // 3.6 billion pixels are claimed by a single data byte, so the size has to be weighed against
  // the data left.
  bomb.Header(2, 2, {kRed, kGreen})
      .Raw({0x2C, 0, 0, 0, 0, 0x60, 0xEA, 0x60, 0xEA, 0, 2, 1, 0x44, 0, 0x3B});
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"not_gif", notGif},
      {"header_only", std::vector<uint8_t>(good.begin(), good.begin() + 13)},
      {"cut_in_the_palette", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"header_and_palette_only", std::vector<uint8_t>(good.begin(), good.begin() + 25)},
      {"code_size_12", badCodeSize},
      {"code_size_1", codeSizeOne},
      {"code_above_next", badCode.Bytes()},
      {"no_frames", noFrames.Bytes()},
      {"zero_size_frame", zeroFrame.Bytes()},
      {"bomb", bomb.Bytes()},
  };
  for (const auto& c : cases) {
    Loaded r = Load(c.bytes);
    EXPECT_FALSE(r.ok) << c.name;
    EXPECT_TRUE(r.aborting) << c.name;
  }
}

TEST(GifHostile, TallAndWidePicturesAtTheEndOfASmallFileLoad) {
  // Over 65,000 pixels in one direction with little data left after them.
  for (bool tall : {false, true}) {
    GifBuilder g;
    const int w = tall ? 1 : 65025, h = tall ? 65025 : 1;
    // 65025 equal pixels pack into very little data, yet the file is valid. This is the
    // counterpart of the bomb case: a limit on pixels per byte must not turn such pictures away.
    g.Header(w, h, {kRed, kGreen}).Image(0, 0, w, h, std::vector<uint8_t>(65025, 1)).Trailer();
    Loaded r = Load(g.Bytes());
    ASSERT_TRUE(r.ok) << tall;
    EXPECT_EQ(r.bmp->Width(), w);
    EXPECT_EQ(r.bmp->Height(), h);
    EXPECT_EQ(At(*r.bmp, w - 1, h - 1), kGreen);
  }
}

TEST(GifHostile, TruncatedDataGivesAPartialPicture) {
  std::vector<uint8_t> px(64 * 64);
  // All four indices occur, and each row is shifted by one against the row above, so the data does
  // not shrink to a few codes and half of it still holds real rows.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 7 + i / 64) % 4);
  GifBuilder g;
  g.Header(64, 64, {kRed, kGreen, kBlue, kYellow}).Image(0, 0, 64, 64, px);
  std::vector<uint8_t> bytes = g.Bytes();
  // The trailer is lost along with half of the codes; the read must still succeed at the full 64 x
  // 64 size.
  bytes.resize(bytes.size() / 2);
  Loaded r = Load(bytes);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Width(), 64);
  EXPECT_EQ(At(*r.bmp, 0, 0), kRed);
  EXPECT_EQ(At(*r.bmp, 63, 63), kRed);  // not reached: index 0
}

TEST(GifHostile, IndicesPastThePaletteAreBlack) {
  GifBuilder g;
  // Depth 2 is forced because two colours would give depth 1, where index 3 cannot be stored.
  g.Header(2, 1, {kRed, kGreen}).Image(0, 0, 2, 1, {1, 3}, {}, false, 2).Trailer();
  Loaded r = Load(g.Bytes());
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(At(*r.bmp, 0, 0), kGreen);
  EXPECT_EQ(At(*r.bmp, 1, 0), kBlack);
}

TEST(GifHostile, ManyExtensionsAndStrayBytesEnd) {
  GifBuilder g;
  g.Header(1, 1, {kRed, kGreen});
  // The 0x21 at the end of each group runs into the one that opens the next, so extensions and
  // stray bytes overlap. The reader has to get through 100,000 such bytes and finish without a
  // frame.
  for (int i = 0; i < 20000; ++i) g.Raw({0x21, 0x99, 0x00, 0x00, 0x21});
  g.Raw({0xFF, 0x21});
  Loaded r = Load(g.Bytes());
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.params.ImageCount, 0);
}

TEST(GifBlocks, WalkRecordsFramesAndControlBlocks) {
  GifBuilder g;
  g.Header(2, 2, {kRed, kGreen})
      .Control(2, true, 7, 1)
      .Control(3, false, 9, 0)  // the last one before a frame counts
      .Image(0, 0, 1, 1, {0})
      .Image(1, 1, 1, 1, {1}, {kBlue, kYellow}, true)
      .Trailer();
  TLMGifFileInfo info;
  ASSERT_TRUE(LMGifParse(g.Bytes().data(), g.Bytes().size(), info));
  ASSERT_EQ(info.Frames.size(), 2u);
  EXPECT_TRUE(info.Frames[0].HasGraphicControl);
  EXPECT_EQ(info.Frames[0].Delay, 9);
  EXPECT_EQ((info.Frames[0].ControlPacked >> 2) & 7, 3);
  // The control block was used up by the first image, so the second one has none rather than
  // inheriting it.
  EXPECT_FALSE(info.Frames[1].HasGraphicControl);
  EXPECT_TRUE(info.Frames[1].Interlaced);
  EXPECT_EQ(info.Frames[1].LocalPalette.Count, 2);
}

// ---------------------------------------------------------------------------
// Writing.

std::unique_ptr<TLMBitmap> Rgb24(int w, int h, const std::vector<Rgb>& px) {
  auto b = std::make_unique<TLMBitmap>();
  // EXPECT and not ASSERT: a fatal assertion returns without a value, which does not compile in a
  // function that returns one.
  EXPECT_TRUE(b->Allocate(w, h, lm24RGB));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) b->SetPixels(x, y, T(px[static_cast<size_t>(y * w + x)]));
  return b;
}

TEST(GifWrite, OneByOneKeepsItsColour) {
  auto b = Rgb24(1, 1, {Rgb{12, 200, 99}});
  TIOParams p;
  bool ok = false;
  const std::vector<uint8_t> bytes = Save(*b, p, &ok);
  ASSERT_TRUE(ok);
  Loaded r = Load(bytes);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.bmp->Width(), 1);
  EXPECT_EQ(At(*r.bmp, 0, 0), (Rgb{12, 200, 99}));
}

TEST(GifWrite, AlwaysWritesControlAndCommentBlocks) {
  auto b = Rgb24(2, 1, {kRed, kBlue});
  TIOParams p;
  p.BitsPerSample = 2;
  const std::vector<uint8_t> s = Save(*b, p);
  // Header, 4-entry palette, then the graphic control block.
  ASSERT_GE(s.size(), 13u + 12 + 8);
  EXPECT_EQ(std::string(s.begin(), s.begin() + 6), "GIF89a");
  // 0x91: a global palette is present, and both the colour resolution and the size field hold 1,
  // meaning two bits and four entries.
  EXPECT_EQ(s[10], 0x80 + 1 * 16 + 1);
  EXPECT_EQ(s[12], 0);
  const std::vector<uint8_t> gce(s.begin() + 25, s.begin() + 33);
  // The packed byte 8 is disposal 2 without transparency. With that flag clear the transparent
  // index has no meaning, so gce[6] is compared with itself and any value passes.
  EXPECT_EQ(gce, (std::vector<uint8_t>{0x21, 0xF9, 0x04, 2 * 4, 0, 0, gce[6], 0}));
  // An empty comment block stands before the trailer.
  ASSERT_GE(s.size(), 4u);
  EXPECT_EQ(std::vector<uint8_t>(s.end() - 4, s.end()),
            (std::vector<uint8_t>{0x21, 0xFE, 0, 0x3B}));
}

TEST(GifWrite, AlphaGivesTheLastEntryAsTransparentIndex) {
  std::vector<Rgb> px;
  for (int i = 0; i < 16; ++i) px.push_back(Rgb{static_cast<uint8_t>(i * 16), 50, 60});
  auto b = Rgb24(4, 4, px);
  // One transparent index: alpha below half is transparent, the rest opaque.
  const uint8_t alphas[4] = {0, 127, 128, 254};
  for (int x = 0; x < 4; ++x) b->SetAlpha(x, 1, alphas[x]);
  TIOParams p;
  ASSERT_EQ(p.BitsPerSample, 8);
  bool ok = false;
  const std::vector<uint8_t> bytes = Save(*b, p, &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(p.GIF_FlagTranspColor);
  TLMGifFileInfo info;
  ASSERT_TRUE(LMGifParse(bytes.data(), bytes.size(), info));
  ASSERT_EQ(info.Frames.size(), 1u);
  EXPECT_EQ(info.GlobalPalette.Count, 256);
  // Sixteen colours leave plenty of room in 256 entries, yet the transparent index is the last
  // one, not the first free one.
  EXPECT_EQ(info.Frames[0].TranspIndex, 255);
  EXPECT_EQ(info.Frames[0].ControlPacked & 1, 1);

  Loaded r = Load(bytes);
  ASSERT_TRUE(r.ok);
  ASSERT_NE(r.bmp->AlphaChannelOpt(), nullptr);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) {
      // In row 1 the alphas 0 and 127 fall below 128 and read back as 0; 128 and 254 read back as
      // 255, since GIF has no partial transparency.
      const bool transparent = y == 1 && x < 2;
      EXPECT_EQ(r.bmp->Alpha(x, y), transparent ? 0 : 255) << x << "," << y;
      if (!transparent) {
        EXPECT_EQ(At(*r.bmp, x, y), px[static_cast<size_t>(y * 4 + x)]);
      }
    }
}

TEST(GifWrite, RoundTripKeepsPixelsPaletteAndParams) {
  // A GIF read and written back keeps depth, version, delay, disposal,
  // position, interlacing, transparency and comments.
  std::vector<uint8_t> px(5 * 9);
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>(i % 4);
  GifBuilder g;
  g.Header(5, 9, {kRed, kGreen, kBlue, kYellow}, 1, "GIF87a")
      .Comment({"made by a test", "caf\xE9"})
      .Control(1, true, 33, 2)
      .Image(0, 0, 5, 9, px, {}, true)
      .Trailer();
  Loaded a = Load(g.Bytes());
  ASSERT_TRUE(a.ok);
  // The lone byte 0xE9 is not valid UTF-8, so it is taken as Latin-1 and handed out as 0xC3 0xA9.
  EXPECT_EQ(a.params.GIF_Comments[1], "caf\xC3\xA9");
  bool ok = false;
  const std::vector<uint8_t> bytes = Save(*a.bmp, a.params, &ok);
  ASSERT_TRUE(ok);
  Loaded b = Load(bytes);
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(b.params.BitsPerSample, 2);
  EXPECT_EQ(b.params.GIF_Version, "GIF87a");
  EXPECT_EQ(b.params.GIF_DelayTime, 33);
  EXPECT_EQ(b.params.GIF_Action, ioGIF_DontRemove);
  EXPECT_TRUE(b.params.GIF_Interlaced);
  EXPECT_TRUE(b.params.GIF_FlagTranspColor);
  EXPECT_EQ(b.params.GIF_Comments, a.params.GIF_Comments);
  EXPECT_EQ(b.params.GIF_Background, T(kGreen));
  // The comment is stored in Latin-1 again, as it was.
  const std::string raw(bytes.begin(), bytes.end());
  EXPECT_NE(raw.find("caf\xE9"), std::string::npos);
  ASSERT_EQ(b.bmp->Width(), 5);
  ASSERT_EQ(b.bmp->Height(), 9);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(a.bmp->Alpha(x, y), b.bmp->Alpha(x, y));
      // Colours are compared only where the pixel is opaque; what lies under a transparent one
      // need not survive. Blue is missing from the palette check below for the same reason, as
      // index 2 is the transparent one.
      if (a.bmp->Alpha(x, y) == 255) {
        EXPECT_EQ(At(*a.bmp, x, y), At(*b.bmp, x, y));
      }
    }
  // The palette holds the picture's colours.
  std::vector<TRGB> pal = b.params.ColorMap;
  for (Rgb c : {kRed, kGreen, kYellow})
    EXPECT_NE(std::find(pal.begin(), pal.end(), T(c)), pal.end());
}

TEST(GifWrite, OneBitRoundTrip) {
  auto b = std::make_unique<TLMBitmap>();
  // Nine pixels a row do not fill whole bytes, so the set pixel at x = 8 tests the step past the
  // first eight.
  ASSERT_TRUE(b->Allocate(9, 2, lm1g, 0));
  b->SetPixels_lm1g(0, 0, true);
  b->SetPixels_lm1g(8, 1, true);
  TIOParams p;
  p.BitsPerSample = 1;
  bool ok = false;
  const std::vector<uint8_t> bytes = Save(*b, p, &ok);
  ASSERT_TRUE(ok);
  // Offset 37: 13 bytes of header, 6 for the palette, 8 for the control block and 10 for the image
  // descriptor. GIF does not allow a code size of 1, even for one-bit pictures.
  EXPECT_EQ(bytes[13 + 6 + 8 + 10], 2);  // minimum code size 2 for a 2-entry palette
  Loaded r = Load(bytes);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bmp->PixelFormat(), lm1g);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 9; ++x)
      EXPECT_EQ(r.bmp->Pixels_lm1g(x, y), (x == 0 && y == 0) || (x == 8 && y == 1));
}

TEST(GifWrite, EightBitPaletteImageKeepsItsIndices) {
  auto b = std::make_unique<TLMBitmap>();
  ASSERT_TRUE(b->Allocate(3, 1, lm8p));
  // All 256 entries are set and differ, so an index that moved would also show a different colour.
  // The native load below is what makes the indices visible.
  for (int i = 0; i < 256; ++i) b->SetPalette(i, TRGB{static_cast<uint8_t>(i), 0, 0});
  b->SetPixels_lm8(0, 0, 7);
  b->SetPixels_lm8(1, 0, 200);
  b->SetPixels_lm8(2, 0, 0);
  TIOParams p;
  bool ok = false;
  const std::vector<uint8_t> bytes = Save(*b, p, &ok);
  ASSERT_TRUE(ok);
  Loaded r = Load(bytes, 0, true);
  ASSERT_TRUE(r.ok);
  ASSERT_EQ(r.bmp->PixelFormat(), lm8p);
  EXPECT_EQ(r.bmp->Pixels_lm8(0, 0), 7);
  EXPECT_EQ(r.bmp->Pixels_lm8(1, 0), 200);
  EXPECT_EQ(r.bmp->GetPalette(200), (TRGB{200, 0, 0}));
}

TEST(GifWrite, RefusesEmptyAndOversizedImages) {
  TLMBitmap empty;
  TIOParams p;
  // Starts as true so that the false must come from Save.
  bool ok = true;
  Save(empty, p, &ok);
  EXPECT_FALSE(ok);
  TLMBitmap wide;
  // The size fields of a GIF have 16 bits, so 70000 does not fit; the limit is 65535.
  ASSERT_TRUE(wide.Allocate(70000, 1, lm1g));
  p.BitsPerSample = 1;
  Save(wide, p, &ok);
  EXPECT_FALSE(ok);
}

TEST(GifWrite, DepthAboveEightIsStoredBackAsEight) {
  auto b = Rgb24(1, 1, {kRed});
  TIOParams p;
  p.BitsPerSample = 16;
  Save(*b, p);
  EXPECT_EQ(p.BitsPerSample, 8);
}

TEST(GifWrite, SameBytesForAnyThreadCount) {
  // Big enough for the colour table the bands share.
  const int w = 2048, h = 2048;
  TLMBitmap b;
  ASSERT_TRUE(b.Allocate(w, h, lm24RGB));
  uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    TRGB* row = reinterpret_cast<TRGB*>(b.Scanline(y));
    for (int x = 0; x < w; ++x) {
      // A fixed seed makes the picture the same on each run. The top four bits add noise of 0 to
      // 15 to the gradients, which gives many colours; ClampByte is needed because a gradient
      // already reaches 255.
      seed = seed * 1664525u + 1013904223u;
      const int n = static_cast<int>(seed >> 28);
      row[x] = TRGB{ClampByte(x / 8 + n), ClampByte(y / 8 + n), ClampByte((x + y) / 16 + n)};
    }
  }
  // Two sets of parameters, since Save writes into the one it is given and the second run must
  // start from the same values.
  TIOParams p1, p2;
  LMSetThreadCount(1);
  const std::vector<uint8_t> one = Save(b, p1);
  LMSetThreadCount(0);
  const std::vector<uint8_t> all = Save(b, p2);
  // Two failed saves would also be equal, so the size check makes sure something was written.
  EXPECT_GT(one.size(), 1000u);
  EXPECT_TRUE(one == all);
}

TEST(GifWrite, AutomaticBitDepthFollowsThePixelFormat) {
  auto b = Rgb24(2, 1, {kRed, kBlue});
  TIOParams p;
  p.BitsPerSample = 3;
  // The setting is shared by the whole library, so it is switched off again right after the save,
  // before any check, to leave later tests unaffected.
  LMIOSettings().AutoSetBitDepth = true;
  const std::vector<uint8_t> s = Save(*b, p);
  LMIOSettings().AutoSetBitDepth = false;
  EXPECT_EQ(p.BitsPerSample, 8);
  // 0xF7 is a global palette with 8 bits of colour resolution and 256 entries: the 3 in the
  // parameters gave way to 8 for a true colour picture.
  EXPECT_EQ(s[10], 0xF7);
}

TEST(GifComments, TextConversion) {
  EXPECT_EQ(LMGifCommentToUtf8("plain"), "plain");
  EXPECT_EQ(LMGifCommentToUtf8("caf\xC3\xA9"), "caf\xC3\xA9");
  EXPECT_EQ(LMGifCommentToUtf8("caf\xE9"), "caf\xC3\xA9");
  // The length is given because a zero byte inside the text has to survive; a plain literal would
  // stop at it.
  EXPECT_EQ(LMGifCommentToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
  EXPECT_EQ(LMGifCommentFromUtf8("caf\xC3\xA9"), "caf\xE9");
  EXPECT_EQ(LMGifCommentFromUtf8("\xE2\x82\xAC"), "\xE2\x82\xAC");  // beyond Latin-1
}

TEST(GifDetect, SignatureAndSize) {
  const std::vector<uint8_t> good = OneFrame();
  TLMMemoryInStream in(good.data(), static_cast<int64_t>(good.size()));
  EXPECT_TRUE(LMDetectGIF(in));
  // Detection has to leave the stream where it was, so that a reader can start from the first
  // byte.
  EXPECT_EQ(in.Position(), 0);
  // The signature is intact here, but 13 bytes are only a header, too short to be taken for a GIF.
  TLMMemoryInStream shortIn(good.data(), 13);
  EXPECT_FALSE(LMDetectGIF(shortIn));
  const char* notGif = "GIX89a........";
  // Fourteen bytes, one more than the short case, so only the wrong third letter can be the cause.
  TLMMemoryInStream bad(notGif, 14);
  EXPECT_FALSE(LMDetectGIF(bad));
}

}  // namespace
