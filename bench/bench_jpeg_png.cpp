// JPEG and PNG codec speed on a 24-megapixel photograph-like picture, each
// next to the same work done by a plain program on the library alone
// (libjpeg-turbo as djpeg/cjpeg use it, libpng with the same settings).
//
//   build/bench/bench_jpeg_png --benchmark_repetitions=5
//
// The plain variants are the yardstick: the codec should stay within 10 %.
#include <benchmark/benchmark.h>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/jpeg/jpeg_private.h"
#include "imaging/io/formats/png/png_private.h"

namespace {

constexpr int kW = 6000, kH = 4000;

// Smooth gradients with fine noise: compresses like a photograph.
const TLMBitmap& Picture() {
  static TLMBitmap* b = [] {
    auto* p = new TLMBitmap();
    p->Allocate(kW, kH, lm24RGB);
    uint32_t seed = 12345;
    for (int y = 0; y < kH; ++y) {
      uint8_t* r = p->Scanline(y);
      for (int x = 0; x < kW; ++x) {
        // Unsigned arithmetic wraps modulo 2^32, so the sequence is well defined and the same on
        // every run. The first step from 12345 gives 87628868.
        seed = seed * 1664525 + 1013904223;
        // Takes the top four bits, because the low bits of such a generator repeat after short
        // periods. The range is -8 to 7; the first pixel gets 0 - 8 = -8.
        const int n = int(seed >> 28) - 8;
        // Bytes are in blue, green, red order. Clamping matters at the edges of the two ramps: the
        // first pixel has 0 - 8 here. The third channel stays between 56 and 197 and never reaches
        // a limit.
        r[x * 3] = ClampByte((x * 255) / kW + n);
        r[x * 3 + 1] = ClampByte((y * 255) / kH + n);
        r[x * 3 + 2] = ClampByte(((x + y) * 127) / (kW + kH) + 64 + n);
      }
    }
    return p;
  }();
  return *b;
}

// The writer takes a non-const bitmap, so it gets a copy and the shared picture stays as it is.
std::vector<uint8_t> EncodedWithCodec() {
  TLMBitmap b(Picture());
  TIOParams params;
  bool aborting = false;
  TLMProgressRec progress(&aborting, [](int32_t) {});
  TLMMemoryStream out;
  LMWriteJPEG(out, b, params, progress);
  return out.Data();
}

// Encoded once and used by all three JPEG decoding benchmarks, so they work on identical data.
const std::vector<uint8_t>& JpegFile() {
  static std::vector<uint8_t> f = EncodedWithCodec();
  return f;
}

void BM_JpegDecode_Codec(benchmark::State& state) {
  const std::vector<uint8_t>& f = JpegFile();
  for (auto _ : state) {
    // A new bitmap each time, so obtaining and releasing its storage is part of the result, unlike
    // in the variant with a reused buffer.
    TLMBitmap b;
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    benchmark::DoNotOptimize(LMReadJPEG(in, b, params, progress));
  }
}

// Loading again into the same image buffer (as a view does): its storage is
// kept, so no fresh pages are touched.
void BM_JpegDecode_CodecReusedBuffer(benchmark::State& state) {
  const std::vector<uint8_t>& f = JpegFile();
  TLMBitmap b;
  for (auto _ : state) {
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    benchmark::DoNotOptimize(LMReadJPEG(in, b, params, progress));
  }
}

// What djpeg does: default settings, one row a call, into one buffer.
void BM_JpegDecode_Plain(benchmark::State& state) {
  const std::vector<uint8_t>& f = JpegFile();
  // Allocated and filled before the loop, so its pages are already in use. The fair partner of
  // this benchmark is therefore BM_JpegDecode_CodecReusedBuffer.
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr err;
    // The error handler must be in place before the decompressor is created, since creation can
    // already report errors through it. The standard handler ends the process on a fatal error.
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), f.size());
    jpeg_read_header(&d, TRUE);
    // Must stand between jpeg_read_header, which sets the default output colour space, and
    // jpeg_start_decompress, which fixes it. BGR matches the byte order of the bitmaps.
    d.out_color_space = JCS_EXT_BGR;
    jpeg_start_decompress(&d);
    // The library advances output_scanline as it delivers rows, so it serves both as the loop
    // counter and as the index of the next row in px.
    while (d.output_scanline < d.output_height) {
      JSAMPROW r = px.data() + size_t(d.output_scanline) * kW * 3;
      jpeg_read_scanlines(&d, &r, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(px.data());
  }
}

void BM_JpegEncode_Codec(benchmark::State& state) {
  // Copied once outside the loop, because the writer needs a non-const bitmap and the copy should
  // not be timed.
  TLMBitmap b(Picture());
  for (auto _ : state) {
    TIOParams params;  // quality 80, 2 x 2, slow integer DCT
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryStream out;
    benchmark::DoNotOptimize(LMWriteJPEG(out, b, params, progress));
  }
}

// What cjpeg -quality 80 -sample 2x2 -dct int does.
void BM_JpegEncode_Plain(benchmark::State& state) {
  const TLMBitmap& b = Picture();
  for (auto _ : state) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    // A null pointer with size 0 tells jpeg_mem_dest to allocate the buffer itself and enlarge it
    // as needed. It then belongs to the caller, who releases it with free.
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&c, &out, &size);
    c.image_width = kW;
    c.image_height = kH;
    c.in_color_space = JCS_EXT_BGR;
    c.input_components = 3;
    // Needs in_color_space to be set already, and must come before jpeg_set_quality, because it
    // resets the quality. The 2 x 2 sampling and the slow integer DCT are its defaults.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 80, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < kH; ++y) {
      // The interface takes non-const rows, but the compressor only reads them, so the shared
      // picture is not changed.
      JSAMPROW r = const_cast<uint8_t*>(b.Scanline(y));
      jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(out);
  }
}

// --- PNG, compression level 5, no filter (the writer's defaults) ------------
void WriteVec(png_structp png, png_bytep data, size_t n) {
  auto* v = static_cast<std::vector<uint8_t>*>(png_get_io_ptr(png));
  v->insert(v->end(), data, data + n);
}

std::vector<uint8_t> PlainPngEncode(const TLMBitmap& b) {
  std::vector<uint8_t> out;
  // Room for 24,000,000 bytes, a third of the raw picture, so the vector rarely has to grow and
  // move its contents during the timed encoding.
  out.reserve(size_t(kW) * kH);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(png, &out, WriteVec, nullptr);
  png_set_IHDR(png, info, kW, kH, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  png_set_filter(png, 0, PNG_FILTER_NONE);
  png_set_compression_level(png, 5);
  // The rows hold blue first while a PNG stores red first, so libpng swaps the bytes as it writes.
  png_set_bgr(png);
  png_write_info(png, info);
  for (int y = 0; y < kH; ++y) png_write_row(png, const_cast<uint8_t*>(b.Scanline(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return out;
}

// Made by the plain encoder and shared by the three PNG decoding benchmarks, so the codec is also
// tested on a file it did not write.
const std::vector<uint8_t>& PngFile() {
  static std::vector<uint8_t> f = PlainPngEncode(Picture());
  return f;
}

void BM_PngEncode_Codec(benchmark::State& state) {
  TLMBitmap b(Picture());
  for (auto _ : state) {
    TIOParams params;  // 8-bit RGB, level 5, no filter
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryStream out;
    benchmark::DoNotOptimize(LMWritePNG(out, b, params, progress));
  }
}

void BM_PngEncode_Plain(benchmark::State& state) {
  const TLMBitmap& b = Picture();
  // The result vector is created and released in each iteration, as the memory stream is in the
  // codec variant.
  for (auto _ : state) benchmark::DoNotOptimize(PlainPngEncode(b));
}

void BM_PngDecode_Codec(benchmark::State& state) {
  const std::vector<uint8_t>& f = PngFile();
  for (auto _ : state) {
    TLMBitmap b;
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    benchmark::DoNotOptimize(LMReadPNG(in, b, params, progress));
  }
}

void BM_PngDecode_CodecReusedBuffer(benchmark::State& state) {
  const std::vector<uint8_t>& f = PngFile();
  // Declared outside the loop, so each pass decodes into the bitmap left by the previous one.
  TLMBitmap b;
  for (auto _ : state) {
    TIOParams params;
    bool aborting = false;
    TLMProgressRec progress(&aborting, [](int32_t) {});
    TLMMemoryInStream in(f.data(), int64_t(f.size()));
    benchmark::DoNotOptimize(LMReadPNG(in, b, params, progress));
  }
}

void BM_PngDecode_Plain(benchmark::State& state) {
  const std::vector<uint8_t>& f = PngFile();
  std::vector<uint8_t> px(size_t(kW) * kH * 3);
  for (auto _ : state) {
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // The callback lambda cannot capture, since libpng wants a plain function pointer, so the read
    // position travels through this struct. It is set up again in each iteration and reading
    // starts at byte 0.
    struct Src {
      const std::vector<uint8_t>* f;
      size_t pos;
    } src{&f, 0};
    png_set_read_fn(png, &src, [](png_structp p, png_bytep d, size_t n) {
      auto* s = static_cast<Src*>(png_get_io_ptr(p));
      std::memcpy(d, s->f->data() + s->pos, n);
      s->pos += n;
    });
    png_read_info(png, info);
    png_set_bgr(png);
    // Must follow png_set_bgr and precede the first row, so that the requested swap is taken into
    // account.
    png_read_update_info(png, info);
    // Each row takes 18,000 bytes. This fits because PlainPngEncode wrote 8-bit RGB without an
    // alpha channel.
    for (int y = 0; y < kH; ++y) png_read_row(png, px.data() + size_t(y) * kW * 3, nullptr);
    // Reads on to the end of the file, so the closing chunks are part of the measured work.
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(px.data());
  }
}

}  // namespace

BENCHMARK(BM_JpegDecode_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode_CodecReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegDecode_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncode_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_JpegEncode_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngEncode_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngEncode_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecode_Codec)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecode_CodecReusedBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PngDecode_Plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
