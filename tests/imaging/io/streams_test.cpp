// The stream family: a random-access store (in memory or in a temporary
// file) behaves as the read and write sides the codecs take, so a codec can
// write into it and read back from it.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmfilebuffer.h"
#include "imaging/buffer/lmstream.h"
#include "imaging/io/formats/bmp/bmp_private.h"
#include "imaging/io/lmcodec.h"

namespace {

struct StoreCase {
  const char* name;
  std::function<std::unique_ptr<TLMStream>(const std::string& file)> make;
};

const StoreCase kStores[] = {
    {"memory", [](const std::string&) { return std::make_unique<TLMMemoryStream>(); }},
    {"temporary_file",
     [](const std::string& file) { return std::make_unique<TLMTemporaryFileStream>(file, true); }},
};

class StoreStreams : public ::testing::TestWithParam<StoreCase> {
 protected:
  std::unique_ptr<TLMStream> Make() {
    return GetParam().make(TLMFileBuffer::MakeTempFileName("STREAMTEST"));
  }
};

// Written through the write side (a header filled in afterwards, as writers
// do), read through the read side, with the bounds of both.
TEST_P(StoreStreams, WriteSideThenReadSide) {
  std::unique_ptr<TLMStream> s = Make();
  TLMOutStream& out = *s;
  ASSERT_TRUE(out.WriteLE32(0));
  ASSERT_TRUE(out.WriteBE16(0x1234));
  ASSERT_TRUE(out.WriteZeros(3));
  ASSERT_TRUE(out.Seek(0));
  ASSERT_TRUE(out.WriteLE32(0xA1B2C3D4u));
  EXPECT_TRUE(out.Ok());
  EXPECT_EQ(out.Position(), 4);
  EXPECT_EQ(out.Size(), 9);
  EXPECT_FALSE(out.Seek(10));  // past the end
  EXPECT_EQ(out.Position(), 4);

  TLMInStream& in = *s;
  ASSERT_TRUE(in.Seek(0));
  uint32_t le = 0;
  uint16_t be = 0;
  ASSERT_TRUE(in.ReadLE32(le));
  ASSERT_TRUE(in.ReadBE16(be));
  EXPECT_EQ(le, 0xA1B2C3D4u);
  EXPECT_EQ(be, 0x1234);
  EXPECT_EQ(in.Remaining(), 3);
  uint8_t rest[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  EXPECT_EQ(in.Peek(rest, 8), 3);  // never past the end
  EXPECT_EQ(in.Position(), 6);
  EXPECT_FALSE(in.Skip(4));
  EXPECT_TRUE(in.Skip(3));
  EXPECT_EQ(in.Read(rest, 1), 0);
  EXPECT_FALSE(in.Seek(-1));
}

// A codec writes a picture into the store and reads the same pixels back.
TEST_P(StoreStreams, CodecRoundTrip) {
  TLMBitmap picture;
  ASSERT_TRUE(picture.Allocate(5, 3, lm24RGB));
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 15; ++x) picture.Scanline(y)[x] = static_cast<uint8_t>(y * 40 + x);

  std::unique_ptr<TLMStream> s = Make();
  bool aborting = false;
  TLMProgressRec progress(&aborting, {});
  TIOParams params;
  params.BitsPerSample = 8;
  params.SamplesPerPixel = 3;
  ASSERT_TRUE(LMWriteBMP(*s, picture, params, progress));
  ASSERT_TRUE(s->Seek(0));
  TLMBitmap back;
  TIOParams readParams;
  ASSERT_TRUE(LMReadBMP(*s, back, readParams, progress));
  ASSERT_EQ(back.Width(), 5);
  ASSERT_EQ(back.Height(), 3);
  ASSERT_EQ(back.PixelFormat(), lm24RGB);
  for (int32_t y = 0; y < 3; ++y)
    EXPECT_EQ(std::vector<uint8_t>(back.Scanline(y), back.Scanline(y) + 15),
              std::vector<uint8_t>(picture.Scanline(y), picture.Scanline(y) + 15))
        << "row " << y;
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreStreams, ::testing::ValuesIn(kStores),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
