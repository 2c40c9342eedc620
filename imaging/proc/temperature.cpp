/*
 * Warms or cools a picture by scaling each channel with a gain looked up for a colour temperature.
 * The gains come from three run-length tables, unpacked at compile time into one byte per 100 K
 * step. Both adjusters fetch the gains once, clip the rectangle to the picture and then rewrite
 * its rows in place through parallel bands. The 8-bit form goes through per-channel byte tables,
 * while the 16-bit form multiplies each sample directly. No row depends on another, so the split
 * into bands does not affect the result.
 */
#include <algorithm>
#include <array>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/lmbytelut.h"
#include "imaging/proc/temperature_tint.h"

namespace {

// Both ends count: (40000 - 1000) / 100 + 1 = 391.
constexpr int kEntries = 391;  // 1000 K .. 40000 K in steps of 100 K

// The tables are written as runs (value, count) the way they were measured;
// expanded once on first use.
struct TRun {
  uint8_t v;
  // Wider than a byte because the longest run, blue's 255, covers 335 entries.
  uint16_t n;
};

// Red stays at 255 through index 55 (6500 K), then falls to 155 at the hot end.
constexpr TRun kRedRuns[] = {
    {255, 56}, {254, 1},  {252, 1},  {249, 1},  {247, 1},  {245, 1},  {243, 1},  {240, 1},
    {239, 1},  {237, 1},  {235, 1},  {233, 1},  {231, 1},  {230, 1},  {228, 1},  {227, 1},
    {225, 1},  {224, 1},  {222, 1},  {221, 1},  {220, 1},  {218, 1},  {217, 1},  {216, 1},
    {215, 1},  {214, 1},  {212, 1},  {211, 1},  {210, 1},  {209, 1},  {208, 1},  {207, 2},
    {206, 1},  {205, 1},  {204, 1},  {203, 1},  {202, 1},  {201, 2},  {200, 1},  {199, 2},
    {198, 1},  {197, 1},  {196, 2},  {195, 2},  {194, 1},  {193, 2},  {192, 2},  {191, 2},
    {190, 2},  {189, 2},  {188, 2},  {187, 2},  {186, 2},  {185, 3},  {184, 2},  {183, 3},
    {182, 3},  {181, 3},  {180, 3},  {179, 3},  {178, 4},  {177, 4},  {176, 3},  {175, 5},
    {174, 4},  {173, 5},  {172, 5},  {171, 5},  {170, 6},  {169, 7},  {168, 7},  {167, 7},
    {166, 8},  {165, 9},  {164, 10}, {163, 11}, {162, 13}, {161, 14}, {160, 15}, {159, 18},
    {158, 21}, {157, 24}, {156, 28}, {155, 17}};

// Green peaks at 249 for indices 55 and 56 (6500 K and 6600 K) and falls off on both sides.
constexpr TRun kGreenRuns[] = {
    {56, 1},   {71, 1},   {83, 1},   {93, 1},   {101, 1},  {109, 1},  {115, 1},  {121, 1},
    {126, 1},  {131, 1},  {137, 1},  {142, 1},  {147, 1},  {152, 1},  {157, 1},  {161, 1},
    {165, 1},  {169, 1},  {173, 1},  {177, 1},  {180, 1},  {184, 1},  {187, 1},  {190, 1},
    {193, 1},  {196, 1},  {199, 1},  {201, 1},  {204, 1},  {206, 1},  {209, 1},  {211, 1},
    {213, 1},  {215, 1},  {217, 1},  {219, 1},  {221, 1},  {223, 1},  {225, 1},  {227, 1},
    {228, 1},  {230, 1},  {232, 1},  {233, 1},  {235, 1},  {236, 1},  {238, 1},  {239, 1},
    {240, 1},  {242, 1},  {243, 1},  {244, 1},  {245, 1},  {246, 1},  {248, 1},  {249, 2},
    {247, 1},  {246, 1},  {245, 1},  {243, 1},  {242, 1},  {241, 1},  {240, 1},  {239, 1},
    {238, 1},  {237, 1},  {236, 1},  {235, 1},  {234, 1},  {233, 1},  {232, 1},  {231, 1},
    {230, 2},  {229, 1},  {228, 1},  {227, 2},  {226, 1},  {225, 2},  {224, 1},  {223, 2},
    {222, 1},  {221, 2},  {220, 2},  {219, 2},  {218, 2},  {217, 2},  {216, 3},  {215, 2},
    {214, 3},  {213, 2},  {212, 3},  {211, 3},  {210, 4},  {209, 3},  {208, 4},  {207, 4},
    {206, 4},  {205, 5},  {204, 5},  {203, 5},  {202, 6},  {201, 7},  {200, 7},  {199, 8},
    {198, 9},  {197, 10}, {196, 11}, {195, 13}, {194, 15}, {193, 17}, {192, 21}, {191, 24},
    {190, 30}, {189, 38}, {188, 29}};

// Blue is 0 up to 1900 K (the first ten entries) and reaches 255 at index 56, 6600 K.
constexpr TRun kBlueRuns[] = {{0, 10},  {18, 1},  {33, 1},  {44, 1},  {54, 1},  {63, 1},   {72, 1},
                              {79, 1},  {87, 1},  {94, 1},  {101, 1}, {107, 1}, {114, 1},  {120, 1},
                              {126, 1}, {132, 1}, {137, 1}, {143, 1}, {148, 1}, {153, 1},  {159, 1},
                              {163, 1}, {168, 1}, {173, 1}, {177, 1}, {182, 1}, {186, 1},  {190, 1},
                              {194, 1}, {198, 1}, {202, 1}, {206, 1}, {210, 1}, {213, 1},  {217, 1},
                              {220, 1}, {224, 1}, {227, 1}, {230, 1}, {233, 1}, {236, 1},  {239, 1},
                              {242, 1}, {245, 1}, {248, 1}, {251, 1}, {253, 1}, {255, 335}};

// Unpacks runs so that a gain is a plain index away. The bound on i prevents writing past the
// array, and entries no run reaches would stay 0.
template <size_t N>
constexpr std::array<uint8_t, kEntries> Expand(const TRun (&runs)[N]) {
  std::array<uint8_t, kEntries> a{};
  int i = 0;
  for (const TRun& r : runs)
    for (int k = 0; k < r.n && i < kEntries; ++k) a[i++] = r.v;
  return a;
}

template <size_t N>
constexpr int Total(const TRun (&runs)[N]) {
  int n = 0;
  for (const TRun& r : runs) n += r.n;
  return n;
}
// Expand would silently cut or zero-fill a table of the wrong length, so an edit that lengthens
// one run must shorten another.
static_assert(Total(kRedRuns) == kEntries && Total(kGreenRuns) == kEntries &&
              Total(kBlueRuns) == kEntries);

constexpr std::array<uint8_t, kEntries> kRed = Expand(kRedRuns);
constexpr std::array<uint8_t, kEntries> kGreen = Expand(kGreenRuns);
constexpr std::array<uint8_t, kEntries> kBlue = Expand(kBlueRuns);

}  // namespace

// Temperatures outside 1000..40000 take the nearest end's gain. Those between two steps use the
// lower one without interpolation: 6550 gives 55.5, cut to index 55, hence the 6500 K gains (255,
// 249, 253).
TLMTemperatureGain LMTemperatureGain(int32_t temperature) {
  const int32_t T = std::max(1000, std::min(40000, temperature));
  // The clamp above keeps the index from going negative; 40000 gives 390, the last entry.
  const int32_t n = std::min(TruncToInt(T / 100.0 - 10), kEntries - 1);
  return TLMTemperatureGain{kRed[n], kGreen[n], kBlue[n]};
}

// Works in place, so a second call scales the already scaled pixels again.
void LMAdjustTemperature(const TLMImageView& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                         int32_t temperature, const TLMUnitsDone& onRowsDone) {
  const TLMTemperatureGain gain = LMTemperatureGain(temperature);
  uint8_t red[256], green[256], blue[256];
  for (int i = 0; i < 256; ++i) {
    // The division truncates and a gain is at most 255, so no value grows: 200 with gain 249
    // becomes 49800 / 255 = 195. A gain of 255 changes nothing.
    red[i] = static_cast<uint8_t>(i * gain.r / 255);
    green[i] = static_cast<uint8_t>(i * gain.g / 255);
    blue[i] = static_cast<uint8_t>(i * gain.b / 255);
  }
  const uint8_t* const luts[3] = {blue, green, red};  // memory order
  // The rectangle is half-open: x2 and y2 are excluded.
  const int32_t cx0 = std::max(x1, 0), cy0 = std::max(y1, 0);
  const int32_t cx1 = std::min(x2, img.width), cy1 = std::min(y2, img.height);
  // An empty or inverted rectangle must give zero rows, not a negative count.
  const int64_t rows = cy1 > cy0 ? cy1 - cy0 : 0;
  LMParallelRows(
      rows, LMDefaultBandRows(rows),
      [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
          uint8_t* p = img.Row(static_cast<int32_t>(cy0 + i)) + 3 * int64_t(cx0);
          // Without this test a rectangle with no columns would pass a zero or negative length.
          // The length counts bytes, three per pixel, and starts on a blue byte so that the tables
          // stay in step.
          if (cx1 > cx0) LMMapBytes(p, 3 * int64_t(cx1 - cx0), luts, 3);
        }
      },
      onRowsDone);
}

// Same gains and clipping as the 8-bit form, but computed per sample, since a table over 16-bit
// values would need 65536 entries per channel.
void LMAdjustTemperature16(const TLMImageView& img, int32_t x1, int32_t y1, int32_t x2, int32_t y2,
                           int32_t temperature, const TLMUnitsDone& onRowsDone) {
  const TLMTemperatureGain gain = LMTemperatureGain(temperature);
  const int32_t cx0 = std::max(x1, 0), cy0 = std::max(y1, 0);
  const int32_t cx1 = std::min(x2, img.width), cy1 = std::min(y2, img.height);
  const int64_t rows = cy1 > cy0 ? cy1 - cy0 : 0;
  const uint32_t gr = gain.r, gg = gain.g, gb = gain.b;
  LMParallelRows(
      rows, LMDefaultBandRows(rows),
      [&](int64_t first, int64_t last) {
        for (int64_t i = first; i < last; ++i) {
          // The cast comes before the offset, so 3 * cx0 counts 16-bit samples, which is six bytes
          // per pixel.
          uint16_t* p = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(cy0 + i))) +
                        3 * int64_t(cx0);
          // Sample order red, green, blue.
          for (int32_t x = 0; x < cx1 - cx0; ++x, p += 3) {
            // The largest product, 65535 * 255 = 16711425, fits easily in 32 bits, and the
            // quotient never exceeds the old sample.
            p[0] = static_cast<uint16_t>(p[0] * gr / 255);
            p[1] = static_cast<uint16_t>(p[1] * gg / 255);
            p[2] = static_cast<uint16_t>(p[2] * gb / 255);
          }
        }
      },
      onRowsDone);
}
