// FixChannelOffset and FixContrast: bake the display-time offsets and
// contrast into the stored samples.
#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmdisplayadjust.h"
#include "imaging/buffer/lmparallel.h"

namespace {
// The argument is 64 bits wide so that a sum can leave the 16-bit range before it is limited:
// 65000 + 1000 gives 65535, and 100 - 300 gives 0.
inline uint16_t Clamp16(int64_t v) {
  return static_cast<uint16_t>(v < 0 ? 0 : (v > 65535 ? 65535 : v));
}
}  // namespace

// Adds the offsets to the stored samples, then clears them so that they are not applied a second
// time on display. If the format is not covered or the offsets are disabled, the pixels stay and
// the offsets are still cleared.
void TLMBitmap::FixChannelOffset() {
  const TLMPixelFormat pf = fPixelFormat;
  if (!IsEmpty() && fEnableChannelOffset && (pf == lm24RGB || pf == lm32RGB || pf == lm48RGB)) {
    // A missing or empty mask means that the whole image is changed.
    const TLMMask* mask =
        fAdjustmentsMask && !fAdjustmentsMask->IsEmpty() ? fAdjustmentsMask.get() : nullptr;
    const int32_t ro = fChannelOffset[lmcRed], go = fChannelOffset[lmcGreen],
                  bo = fChannelOffset[lmcBlue];
    uint8_t lut[3][256];
    for (int v = 0; v < 256; ++v) {
      // Table 0 takes the blue offset because the 8-bit formats store blue first.
      lut[0][v] = ClampByte(v + bo);
      lut[1][v] = ClampByte(v + go);
      lut[2][v] = ClampByte(v + ro);
    }
    ReleaseWorking();
    // Bands share only the tables and the mask, which they read; each writes its own rows.
    LMParallelRows(fHeight, LMBandRowsForBytes(fHeight, fRowLen), [&](int64_t first, int64_t last) {
      for (int64_t r = first; r < last; ++r) {
        const int y = static_cast<int>(r);
        uint8_t* p = GetRow(y);
        if (!p) continue;
        for (int32_t x = 0; x < fWidth; ++x) {
          bool in = !mask || mask->GetPixel(x, y) != 0;
          if (pf == lm48RGB) {
            uint16_t* w = reinterpret_cast<uint16_t*>(p + int64_t(x) * 6);
            if (in) {
              // lm48RGB stores red first, the reverse of the 8-bit formats, so the offsets are
              // applied in the other order.
              w[0] = Clamp16(int64_t(w[0]) + ro);
              w[1] = Clamp16(int64_t(w[1]) + go);
              w[2] = Clamp16(int64_t(w[2]) + bo);
            }
          } else {
            uint8_t* q = p + int64_t(x) * (pf == lm24RGB ? 3 : 4);
            if (in) {
              q[0] = lut[0][q[0]];
              q[1] = lut[1][q[1]];
              q[2] = lut[2][q[2]];
            }
          }
        }
        FreeRow(y);
      }
    });
  }
  fChannelOffset = {0, 0, 0};
  fEnableChannelOffset = false;
  Changed();
  UpdateOwner(lmurImageEdited);
}

// Works like FixChannelOffset, with the contrast reset to 0 at the end. The 8-bit formats go
// through one table for all three channels, while 16-bit samples are computed one by one with the
// floating-point factor.
void TLMBitmap::FixContrast() {
  const TLMPixelFormat pf = fPixelFormat;
  if (!IsEmpty() && fContrast != 0 && (pf == lm24RGB || pf == lm32RGB || pf == lm48RGB)) {
    const TLMMask* mask =
        fAdjustmentsMask && !fAdjustmentsMask->IsEmpty() ? fAdjustmentsMask.get() : nullptr;
    const int32_t F = LMContrastFactor8(fContrast);
    const double f = LMContrastFactor(fContrast);
    uint8_t lut[256];
    for (int v = 0; v < 256; ++v) lut[v] = LMAdjustSample8(v, 0, F);
    ReleaseWorking();
    LMParallelRows(fHeight, LMBandRowsForBytes(fHeight, fRowLen), [&](int64_t first, int64_t last) {
      for (int64_t r = first; r < last; ++r) {
        const int y = static_cast<int>(r);
        uint8_t* p = GetRow(y);
        if (!p) continue;
        for (int32_t x = 0; x < fWidth; ++x) {
          if (mask && mask->GetPixel(x, y) == 0) continue;
          if (pf == lm48RGB) {
            uint16_t* w = reinterpret_cast<uint16_t*>(p + int64_t(x) * 6);
            // The middle value 32768 stays fixed and the distance from it is scaled: with a factor
            // of 1.5, 40000 becomes 1.5 * 7232 + 32768 = 43616.
            for (int c = 0; c < 3; ++c)
              w[c] = Clamp16(TruncToInt64(f * (static_cast<double>(w[c]) - 32768) + 32768));
          } else {
            uint8_t* q = p + int64_t(x) * (pf == lm24RGB ? 3 : 4);
            q[0] = lut[q[0]];
            q[1] = lut[q[1]];
            q[2] = lut[q[2]];
          }
        }
        FreeRow(y);
      }
    });
  }
  fContrast = 0;
  Changed();
  UpdateOwner(lmurImageEdited);
}
