// GIF reader: the block walk, frame decoding and composing (first and last
// frame, composed and raw), then writing what was read and reading it back.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/formats/gif/gif_blocks.h"
#include "imaging/io/formats/gif/gif_private.h"
#include "imaging/io/lmformats.h"

namespace {

// Pictures the harness lets through: big sizes are legal but only cost
// memory and time here.
constexpr int64_t kMaxArea = 1 << 20;

bool SmallEnough(const uint8_t* data, size_t size) {
  TLMGifFileInfo info;
  if (!LMGifParse(data, size, info)) return true;  // fails early anyway
  int64_t cw = info.ScreenWidth, ch = info.ScreenHeight;
  for (const TLMGifFrameInfo& f : info.Frames) {
    if (int64_t(f.Width) * f.Height > kMaxArea) return false;
    cw = std::max<int64_t>(cw, f.Width);
    ch = std::max<int64_t>(ch, f.Height);
  }
  return info.Frames.size() <= 32 && cw * ch <= kMaxArea;
}

void WriteBack(TLMBitmap& bmp, const TIOParams& params) {
  if (bmp.IsEmpty() || int64_t(bmp.Width()) * bmp.Height() > 1 << 16) return;
  TIOParams w = params;
  TLMMemoryStream out;
  bool wa = false;
  TLMProgressRec wp(&wa, {});
  if (!LMWriteGIF(out, bmp, w, wp)) abort();  // a picture that was read can be written
  TLMMemoryInStream in(out.Data().data(), static_cast<int64_t>(out.Data().size()));
  TLMBitmap back;
  TIOParams rp;
  bool ra = false;
  TLMProgressRec rpr(&ra, {});
  if (!LMReadGIF(in, back, rp, rpr)) abort();
  if (back.Width() != bmp.Width() || back.Height() != bmp.Height()) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TLMMemoryInStream probe(data, static_cast<int64_t>(size));
  LMFindStreamFormat(probe);
  if (!SmallEnough(data, size)) return 0;
  for (int variant = 0; variant < 3; ++variant) {
    TLMMemoryInStream in(data, static_cast<int64_t>(size));
    TLMBitmap bmp;
    TIOParams params;
    params.NativePixelFormat = (size & 1) != 0;
    params.ImageIndex = variant == 0 ? 0 : 1000;  // 1000: the last frame
    params.GIF_RAWLoad = variant == 2;
    if (variant == 2) params.ImageIndex = static_cast<int32_t>(size % 3);
    bool aborting = false;
    TLMProgressRec progress(&aborting, {});
    const bool ok = LMReadGIF(in, bmp, params, progress);
    if (ok == aborting) abort();
    if (ok && bmp.IsEmpty()) abort();
    if (ok && variant == 0) WriteBack(bmp, params);
  }
  return 0;
}
