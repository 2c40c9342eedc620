// LZW coding of GIF image data: round trips through the encoder and decoder,
// and the decoder's handling of hand-built code streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "imaging/io/formats/gif/gif_blocks.h"
#include "imaging/io/formats/gif/gif_lzw.h"

namespace {

// Packs codes of the given widths least significant bit first.
class CodeWriter {
 public:
  // The code must fit in width bits, or its high bits would be ORed into the codes that follow.
  // Fewer than 8 bits stay in acc_ between calls, so a 12-bit code needs at most 19.
  void Put(int code, int width) {
    acc_ |= static_cast<uint64_t>(code) << bits_;
    bits_ += width;
    while (bits_ >= 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_ & 0xFF));
      acc_ >>= 8;
      bits_ -= 8;
    }
  }
  // Pads the last partial byte with zero bits in a copy, leaving the writer's own state unchanged.
  std::vector<uint8_t> Bytes() {
    std::vector<uint8_t> b = bytes_;
    if (bits_ > 0) b.push_back(static_cast<uint8_t>(acc_ & 0xFF));
    return b;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t acc_ = 0;
  int bits_ = 0;
};

// Feeds the encoder chunk pixels at a time, 0 meaning a single Add. Small chunks show whether the
// encoder keeps its current string between calls. With no pixels the loop is skipped and Finish
// alone makes the stream.
std::vector<uint8_t> Encode(const std::vector<uint8_t>& px, int depth, size_t chunk = 0) {
  std::vector<uint8_t> sink;
  TLMGifLzwEncoder enc(depth, sink);
  if (chunk == 0) chunk = px.size() ? px.size() : 1;
  for (size_t i = 0; i < px.size(); i += chunk)
    enc.Add(px.data() + i, std::min(chunk, px.size() - i));
  enc.Finish();
  return sink;
}

struct Decoded {
  TLMGifLzwStatus status;
  std::vector<uint8_t> px;
};

Decoded DecodeStream(const std::vector<uint8_t>& stream, size_t count) {
  std::vector<uint8_t> joined;
  const int cs = LMGifCollectImageData(stream.data(), stream.size(), 0, joined);
  Decoded d;
  d.px.assign(count, 0xEE);
  int64_t written = 0;
  d.status = LMGifLzwDecode(cs, joined.data(), joined.size(), d.px.data(),
                            static_cast<int64_t>(count), &written);
  // Cutting to the written count makes a decoder that stops early give a shorter px, so the
  // comparison fails.
  d.px.resize(static_cast<size_t>(written));
  return d;
}

struct RoundTripCase {
  const char* name;
  int depth;
  size_t count;
  int pattern;  // 0 random, 1 constant, 2 slow ramp, 3 random of two values
};

class LzwRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P(LzwRoundTrip, DecodesToTheSameIndices) {
  const RoundTripCase& c = GetParam();
  std::mt19937 rng(1234);
  std::vector<uint8_t> px(c.count);
  const int n = 1 << c.depth;
  for (size_t i = 0; i < px.size(); ++i) {
    switch (c.pattern) {
      case 0: px[i] = static_cast<uint8_t>(rng() % n); break;
      // With one repeated index each code can stand for one pixel more than the last: 1 + 2 + ...
      // + 774 = 299925, so 300000 pixels need only about 775 codes.
      case 1: px[i] = static_cast<uint8_t>(n - 1); break;
      case 2: px[i] = static_cast<uint8_t>((i / 37) % n); break;
      default: px[i] = static_cast<uint8_t>(rng() % 2); break;
    }
  }
  for (size_t chunk : {size_t{0}, size_t{1}, size_t{333}}) {
    const std::vector<uint8_t> stream = Encode(px, c.depth, chunk);
    // GIF allows no code size below 2, so depth 1 is written with 2 as well.
    ASSERT_EQ(stream[0], std::max(2, c.depth));
    // Sub-blocks of 254 bytes, the last one shorter, then the terminator.
    size_t pos = 1;
    // pos stands on a length byte, and adding len + 1 moves it to the next one.
    while (stream[pos] != 0) {
      const size_t len = stream[pos];
      ASSERT_LE(len, 254u);
      pos += len + 1;
      if (stream[pos] != 0) {
        ASSERT_EQ(len, 254u);
      }
    }
    ASSERT_EQ(pos + 1, stream.size());
    const Decoded d = DecodeStream(stream, px.size());
    EXPECT_EQ(d.status, lzwOk);
    EXPECT_EQ(d.px, px) << c.name << " chunk " << chunk;
  }
}

INSTANTIATE_TEST_SUITE_P(Patterns, LzwRoundTrip,
                         ::testing::Values(RoundTripCase{"depth1_random", 1, 5000, 0},
                                           RoundTripCase{"depth2_random", 2, 7000, 0},
                                           RoundTripCase{"depth4_random", 4, 20000, 0},
                                           RoundTripCase{"depth8_random_many_clears", 8, 200000, 0},
                                           RoundTripCase{"depth8_constant_long_strings", 8, 300000,
                                                         1},
                                           RoundTripCase{"depth8_ramp", 8, 100000, 2},
                                           RoundTripCase{"depth8_two_values", 8, 100000, 3},
                                           RoundTripCase{"depth3_single_pixel", 3, 1, 0},
                                           RoundTripCase{"depth8_empty", 8, 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LzwEncoder, MasksIndicesToTheCodeSize) {
  // Index 5 at depth 2 must not become the end code.
  std::vector<uint8_t> px = {5, 1, 2, 3};
  const Decoded d = DecodeStream(Encode(px, 2), 4);
  EXPECT_EQ(d.status, lzwOk);
  // Only the low two bits survive: 5 & 3 = 1.
  EXPECT_EQ(d.px, (std::vector<uint8_t>{1, 1, 2, 3}));
}

TEST(LzwEncoder, StartsWithAClearCodeAndEndsWithTheEndCode) {
  std::vector<uint8_t> px = {0};
  // Packed low bits first: 4 + (0 << 3) + (5 << 6) = 324 = 0x144, stored as 0x44, 0x01.
  const std::vector<uint8_t> s = Encode(px, 2);
  // code size 2, one block of 2 bytes: clear(4), 0, end(5) at 3 bits each.
  ASSERT_EQ(s, (std::vector<uint8_t>{2, 2, 0x44, 0x01, 0}));
}

// Hand-built code streams for the decoder's rules (code size 2: clear 4, end 5).
struct StreamCase {
  const char* name;
  std::vector<std::pair<int, int>> codes;  // code, width
  size_t outCount;
  TLMGifLzwStatus status;
  // Compared only when the status is lzwOk, so failing cases leave it empty.
  std::vector<uint8_t> px;
};

class LzwDecoderStreams : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LzwDecoderStreams, FollowTheRules) {
  const StreamCase& c = GetParam();
  CodeWriter w;
  for (auto [code, width] : c.codes) w.Put(code, width);
  std::vector<uint8_t> bytes = w.Bytes();
  std::vector<uint8_t> out(c.outCount, 0xEE);
  int64_t written = -1;
  const TLMGifLzwStatus st =
      LMGifLzwDecode(2, bytes.data(), bytes.size(), out.data(), c.outCount, &written);
  EXPECT_EQ(st, c.status);
  if (st == lzwOk) {
    out.resize(static_cast<size_t>(written));
    EXPECT_EQ(out, c.px);
  }
}

// After a clear the next free code is 6. The first code adds no entry, each later one does, and
// once the next free code reaches 8, codes are 4 bits wide. In pixels_past_the_buffer_are_dropped,
// 2 gives one pixel, 6 is the entry just being made (2, 2) and 7 likewise (2, 2, 2): six pixels,
// of which four fit, and the end code then takes 4 bits. A code above the next free one is an
// error, except straight after a clear, where it reads as 0.
INSTANTIATE_TEST_SUITE_P(
    Rules, LzwDecoderStreams,
    ::testing::Values(
        StreamCase{"no_clear_at_start", {{1, 3}, {2, 3}, {5, 3}}, 4, lzwOk, {1, 2}},
        StreamCase{"kwkwk", {{4, 3}, {1, 3}, {6, 3}, {5, 3}}, 8, lzwOk, {1, 1, 1}},
        StreamCase{"code_above_next_fails", {{4, 3}, {1, 3}, {7, 3}, {5, 3}}, 8, lzwBadCode, {}},
        StreamCase{
            "first_code_beyond_table_is_zero", {{4, 3}, {7, 3}, {1, 3}, {5, 3}}, 8, lzwOk, {0, 1}},
        StreamCase{"no_end_code", {{4, 3}, {3, 3}}, 8, lzwOk, {3}},
        StreamCase{"pixels_past_the_buffer_are_dropped",
                   {{4, 3}, {2, 3}, {6, 3}, {7, 3}, {5, 4}},
                   4,
                   lzwOk,
                   {2, 2, 2, 2}},
        StreamCase{"double_clear", {{4, 3}, {4, 3}, {2, 3}, {5, 3}}, 4, lzwOk, {2}},
        StreamCase{"clear_then_end_with_data_left_fails",
                   {{4, 3}, {5, 3}, {0, 8}, {0, 8}},
                   4,
                   lzwBadCode,
                   {}},
        StreamCase{"clear_then_end_at_the_end", {{4, 3}, {5, 3}}, 4, lzwOk, {}},
        StreamCase{"width_grows_at_eight",
                   {{4, 3}, {0, 3}, {1, 3}, {2, 3}, {3, 4}, {5, 4}},
                   8,
                   lzwOk,
                   {0, 1, 2, 3}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LzwDecoder, RejectsCodeSizesOutsideTwoToNine) {
  uint8_t data[4] = {0, 0, 0, 0};
  uint8_t out[4];
  // The nonzero start shows that rejecting a code size also resets the count.
  int64_t written = 7;
  for (int cs : {0, 1, 10, 11, 12, 255})
    EXPECT_EQ(LMGifLzwDecode(cs, data, 4, out, 4, &written), lzwBadCodeSize) << cs;
  EXPECT_EQ(written, 0);
  // Code size 9 means 10-bit codes, so the 32 zero bits hold three of them; the data then runs out
  // without an end code, which is still lzwOk.
  EXPECT_EQ(LMGifLzwDecode(9, data, 4, out, 4, &written), lzwOk);
}

TEST(LzwDecoder, FullTableKeepsDecodingWithoutAdding) {
  // 8-bit roots, then enough distinct pairs to fill all 4096 codes, then
  // codes of 12 bits that refer to the full table.
  CodeWriter w;
  // These mirror the decoder's table: 256 is clear, 257 is end and 258 the first free code. If
  // they drifted apart, later codes would be read at the wrong width.
  int width = 9, next = 258;
  std::vector<uint8_t> expect;
  w.Put(256, 9);
  int prev = -1;
  std::mt19937 rng(7);
  // Filling the table takes 3839 codes, as the first adds nothing and 4096 - 258 = 3838 more are
  // needed. The other 16161 run against the full table.
  while (next < 4096 || expect.size() < 20000) {
    const int root = static_cast<int>(rng() % 256);
    w.Put(root, width);
    expect.push_back(static_cast<uint8_t>(root));
    if (prev >= 0 && next < 4096) {
      ++next;
      // The new width applies from the next code on: 10 bits at 512, 11 at 1024, 12 at 2048, and
      // still 12 at 4096.
      if (next == (1 << width) && width < 12) ++width;
    }
    prev = root;
  }
  w.Put(257, 12);
  const std::vector<uint8_t> bytes = w.Bytes();
  std::vector<uint8_t> out(expect.size());
  int64_t written = 0;
  EXPECT_EQ(LMGifLzwDecode(8, bytes.data(), bytes.size(), out.data(), out.size(), &written), lzwOk);
  EXPECT_EQ(out, expect);
}

TEST(GifRowOrder, InterlacedPasses) {
  std::vector<int32_t> rows;
  // The passes take every eighth row from 0, every eighth from 4, every fourth from 2, then every
  // second from 1.
  LMGifRowOrder(10, true, rows);
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 8, 4, 2, 6, 1, 3, 5, 7, 9}));
  LMGifRowOrder(1, true, rows);
  EXPECT_EQ(rows, (std::vector<int32_t>{0}));
  LMGifRowOrder(3, false, rows);
  EXPECT_EQ(rows, (std::vector<int32_t>{0, 1, 2}));
  // rows still holds three entries here, so the call must replace the contents, not append.
  LMGifRowOrder(0, true, rows);
  EXPECT_TRUE(rows.empty());
}

}  // namespace
