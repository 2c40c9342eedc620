// Colour transforms between ICC profiles, on Little CMS 2: what shows a
// picture with an embedded profile in the display's colours (the view
// converts the rows it draws) and what converts a picture's pixels to sRGB
// (quillon-batch --to-srgb).
//
// A transform is made once for a source profile, a target profile, the rows'
// layout and the intent, and kept in a small cache, so that redrawing does not
// build it again. Transforms are made without Little CMS's one-pixel cache:
// one transform serves every thread at once, and its results do not depend
// on which thread converted which row.
//
// The intent is perceptual by default: it is what the JPEG reader's own
// conversion to sRGB uses (a file shows the same colours converted on load or
// on display), and for the matrix-and-curve profiles of cameras and working
// spaces (Adobe RGB, Display P3, ...) Little CMS computes it as relative
// colorimetric anyway; only table-based profiles map out-of-gamut colours
// differently, smoothly instead of clipping them.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

class TLMBitmap;

enum TLMRenderingIntent : uint8_t { lmriPerceptual, lmriRelativeColorimetric };

// The layout of the rows a transform converts.
enum TLMColorRows : uint8_t {
  lmcrBGR8,   // b, g, r bytes (lm24RGB, and what the renderer draws for every format)
  lmcrBGRA8,  // b, g, r, a bytes (lm32RGB); the alpha byte is copied unchanged
  lmcrRGB16,  // r, g, b 16-bit words (lm48RGB)
  // Three equal bytes of a grey picture drawn as b, g, r, through a grey
  // profile: the first byte is the grey level.
  lmcrGrayAsBGR8,
};

class TLMColorTransform {
 public:
  explicit TLMColorTransform(void* handle) : fHandle(handle) {}
  ~TLMColorTransform();
  TLMColorTransform(const TLMColorTransform&) = delete;
  TLMColorTransform& operator=(const TLMColorTransform&) = delete;
  // n pixels from src to dst in the transform's layout; src and dst may be
  // the same row.
  void Apply(const void* src, void* dst, int32_t n) const;

 private:
  void* fHandle;
};

// The transform from `source` to `target` (ICC bytes; an empty target is
// sRGB) for rows of the given layout, or nullptr when Little CMS cannot open
// a profile, the source's colour space does not fit the rows (RGB for the
// colour layouts, grey for lmcrGrayAsBGR8), the target is not an RGB profile,
// or the transform cannot be built. Thread-safe.
std::shared_ptr<const TLMColorTransform> LMColorTransform(
    std::span<const uint8_t> source, std::span<const uint8_t> target, TLMColorRows rows,
    TLMRenderingIntent intent = lmriPerceptual);

// Transforms built so far (cache misses), for tests that check the cache.
int64_t LMColorTransformsBuilt();

// Converts the pixels of an lm24RGB, lm32RGB or lm48RGB picture from
// `source` to `target` in place, rows in fixed bands over the kernels'
// threads (the same bytes for any thread count). A separate alpha channel,
// or the alpha byte of lm32RGB, is left as it is. False, and the picture
// unchanged, for other formats and where LMColorTransform gives nothing.
bool LMConvertPictureColors(TLMBitmap& picture, std::span<const uint8_t> source,
                            std::span<const uint8_t> target,
                            TLMRenderingIntent intent = lmriPerceptual);

// Little CMS's sRGB profile (cmsCreate_sRGBProfile) with the description
// "sRGB", as ICC bytes; built once.
const std::vector<uint8_t>& LMSRGBProfileBytes();
// The bytes of a Little CMS profile (a cmsHPROFILE) with `name` as its
// description; the profile is closed. Empty when it is null or cannot be
// saved.
std::vector<uint8_t> LMSaveNamedProfile(void* profile, const char* name);

// The colour space signature of a profile ('RGB ', 'GRAY', 'CMYK', ... as a
// big-endian number), or 0 when Little CMS cannot open it.
uint32_t LMProfileColorSpace(std::span<const uint8_t> profile);
inline constexpr uint32_t kLMProfileRGB = 0x52474220;   // 'RGB '
inline constexpr uint32_t kLMProfileGray = 0x47524159;  // 'GRAY'
inline constexpr uint32_t kLMProfileCMYK = 0x434D594B;  // 'CMYK'

// The profile's description (English where it has several), or "" when
// there is none or it cannot be opened.
std::string LMProfileDescription(std::span<const uint8_t> profile);
