/*
 * Converts pixel rows between ICC profiles with Little CMS and reads or writes the profile bytes
 * themselves. A picture conversion picks the row layout from its pixel format, asks the shared
 * cache for a matching transform, and applies that to bands of rows in parallel. On a miss the
 * cache opens both profiles, builds the transform and stores the outcome under one mutex. Callers
 * hold transforms by shared pointer, so applying one needs neither the lock nor the cache entry to
 * survive.
 */
#include "imaging/io/lmcolormanage.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <list>
#include <mutex>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/buffer/lmparallel.h"

namespace {

// Profiles larger than this are not opened (real ones are far smaller).
constexpr size_t kMaxProfileBytes = size_t(64) << 20;
// Transforms kept: a few pictures and displays at once.
constexpr size_t kCacheSize = 16;

// Three bytes a pixel, the first one read as grey.
constexpr cmsUInt32Number kGrayInBGR8 =
    COLORSPACE_SH(PT_GRAY) | CHANNELS_SH(1) | BYTES_SH(1) | EXTRA_SH(2);

// The length is mixed in last. The hash just rules out cache entries quickly; a hit is confirmed
// by comparing the bytes, so a collision cannot hand out the wrong transform.
uint64_t Hash(std::span<const uint8_t> b) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a
  for (uint8_t c : b) h = (h ^ c) * 1099511628211ull;
  return h ^ b.size();
}

// The size bound also keeps the cast to 32 bits lossless. A non-null handle has to be closed by
// the caller.
cmsHPROFILE Open(std::span<const uint8_t> bytes) {
  if (bytes.empty() || bytes.size() > kMaxProfileBytes) return nullptr;
  return cmsOpenProfileFromMem(bytes.data(), static_cast<cmsUInt32Number>(bytes.size()));
}

// Holds its own copies of both profiles, because the spans passed to a lookup belong to the caller
// and may be gone by the next one.
struct TEntry {
  uint64_t sourceHash, targetHash;
  std::vector<uint8_t> source, target;
  TLMColorRows rows;
  TLMRenderingIntent intent;
  std::shared_ptr<const TLMColorTransform> transform;  // may be null: nothing to build
};

// Guards gCache, both its order and its entries. gBuilt is atomic so that it can be read without
// this lock.
std::mutex gCacheLock;
std::list<TEntry> gCache;  // most recently used first
std::atomic<int64_t> gBuilt{0};

// Opens both profiles, checks their colour spaces against the layout and creates the transform.
// Both handles are closed before returning, which is allowed because a Little CMS transform does
// not need its profiles once it exists.
std::shared_ptr<const TLMColorTransform> Build(std::span<const uint8_t> source,
                                               std::span<const uint8_t> target, TLMColorRows rows,
                                               TLMRenderingIntent intent) {
  cmsHPROFILE in = Open(source);
  if (!in) return nullptr;
  cmsHPROFILE out = target.empty() ? cmsCreate_sRGBProfile() : Open(target);
  std::shared_ptr<const TLMColorTransform> result;
  const cmsColorSpaceSignature want = rows == lmcrGrayAsBGR8 ? cmsSigGrayData : cmsSigRgbData;
  // A target that failed to open leaves out null and falls through to the cleanup, so the source
  // handle is still closed.
  if (out && cmsGetColorSpace(in) == want && cmsGetColorSpace(out) == cmsSigRgbData) {
    cmsUInt32Number inFormat = TYPE_BGR_8, outFormat = TYPE_BGR_8;
    cmsUInt32Number flags = cmsFLAGS_NOCACHE;
    switch (rows) {
      case lmcrBGR8: break;
      case lmcrBGRA8:
        inFormat = outFormat = TYPE_BGRA_8;
        // Little CMS leaves extra channels of the destination unwritten by default; without this
        // flag a conversion into a separate row would have undefined alpha.
        flags |= cmsFLAGS_COPY_ALPHA;
        break;
      case lmcrRGB16: inFormat = outFormat = TYPE_RGB_16; break;
      // Just the input format changes: one grey byte is read and two are skipped, while the output
      // stays full b, g, r.
      case lmcrGrayAsBGR8: inFormat = kGrayInBGR8; break;
    }
    const cmsUInt32Number lcmsIntent =
        intent == lmriPerceptual ? INTENT_PERCEPTUAL : INTENT_RELATIVE_COLORIMETRIC;
    if (cmsHTRANSFORM t = cmsCreateTransform(in, inFormat, out, outFormat, lcmsIntent, flags))
      result = std::make_shared<const TLMColorTransform>(t);
  }
  if (out) cmsCloseProfile(out);
  cmsCloseProfile(in);
  return result;
}

}  // namespace

TLMColorTransform::~TLMColorTransform() {
  if (fHandle) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(fHandle));
}

void TLMColorTransform::Apply(const void* src, void* dst, int32_t n) const {
  if (n > 0) cmsDoTransform(static_cast<cmsHTRANSFORM>(fHandle), src, dst, cmsUInt32Number(n));
}

std::shared_ptr<const TLMColorTransform> LMColorTransform(std::span<const uint8_t> source,
                                                          std::span<const uint8_t> target,
                                                          TLMColorRows rows,
                                                          TLMRenderingIntent intent) {
  // An empty target means sRGB, but an empty source has no meaning and returns before it can take
  // up a cache slot.
  if (source.empty()) return nullptr;
  const uint64_t sh = Hash(source), th = Hash(target);
  const auto same = [](const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
  };
  std::lock_guard<std::mutex> lock(gCacheLock);
  for (auto it = gCache.begin(); it != gCache.end(); ++it) {
    if (it->sourceHash != sh || it->targetHash != th || it->rows != rows || it->intent != intent ||
        !same(it->source, source) || !same(it->target, target))
      continue;
    // Relinks the node at the front without copying it, so the iterator stays valid for the return
    // below.
    gCache.splice(gCache.begin(), gCache, it);
    return it->transform;
  }
  // Built under the lock: Little CMS's profile reading is then never
  // entered twice at once, and a picture drawn by two views builds once.
  ++gBuilt;
  // A null result is stored as well, so a profile that cannot be used is not parsed again on every
  // redraw; it still counts as built.
  TEntry e{sh,   th,     {source.begin(), source.end()},     {target.begin(), target.end()},
           rows, intent, Build(source, target, rows, intent)};
  gCache.push_front(std::move(e));
  // The 17th entry pushes out the least recently used one. Callers still holding its transform
  // keep it alive through their shared pointer.
  if (gCache.size() > kCacheSize) gCache.pop_back();
  return gCache.front().transform;
}

int64_t LMColorTransformsBuilt() { return gBuilt.load(); }

bool LMConvertPictureColors(TLMBitmap& picture, std::span<const uint8_t> source,
                            std::span<const uint8_t> target, TLMRenderingIntent intent) {
  TLMColorRows rows;
  switch (picture.PixelFormat()) {
    case lm24RGB: rows = lmcrBGR8; break;
    case lm32RGB: rows = lmcrBGRA8; break;
    case lm48RGB: rows = lmcrRGB16; break;
    default: return false;
  }
  if (picture.IsEmpty()) return false;
  const std::shared_ptr<const TLMColorTransform> t = LMColorTransform(source, target, rows, intent);
  if (!t) return false;
  const int32_t w = picture.Width(), h = picture.Height();
  // Each pixel on its own: any band split gives the same bytes.
  LMParallelRows(h, LMBandRowsForBytes(h, int64_t(w) * picture.BitCount() / 8),
                 [&](int64_t first, int64_t last) {
                   for (int64_t y = first; y < last; ++y) {
                     const int row = static_cast<int>(y);
                     // Source and destination are the same row, which works because the three
                     // layouts chosen above have equal input and output formats.
                     if (uint8_t* p = picture.GetRow(row)) t->Apply(p, p, w);
                     picture.FreeRow(row);
                   }
                 });
  return true;
}

// Takes ownership of the handle: a non-null profile is closed whether or not saving succeeds, so
// the caller must not use it afterwards.
std::vector<uint8_t> LMSaveNamedProfile(void* profile, const char* name) {
  std::vector<uint8_t> bytes;
  cmsHPROFILE p = profile;
  if (!p) return bytes;
  cmsMLU* desc = cmsMLUalloc(nullptr, 1);
  cmsMLUsetASCII(desc, "en", "US", name);
  cmsWriteTag(p, cmsSigProfileDescriptionTag, desc);
  cmsMLUfree(desc);
  cmsUInt32Number n = 0;
  // With a null buffer this call just reports the size needed; the second one fills the buffer.
  if (cmsSaveProfileToMem(p, nullptr, &n) && n > 0) {
    bytes.resize(n);
    if (!cmsSaveProfileToMem(p, bytes.data(), &n)) bytes.clear();
  }
  cmsCloseProfile(p);
  return bytes;
}

const std::vector<uint8_t>& LMSRGBProfileBytes() {
  // A function-local static is initialised once even when threads race here, and the returned
  // reference stays valid until the program exits.
  static const std::vector<uint8_t> bytes = LMSaveNamedProfile(cmsCreate_sRGBProfile(), "sRGB");
  return bytes;
}

uint32_t LMProfileColorSpace(std::span<const uint8_t> profile) {
  cmsHPROFILE p = Open(profile);
  if (!p) return 0;
  const uint32_t cs = cmsGetColorSpace(p);
  cmsCloseProfile(p);
  return cs;
}

std::string LMProfileDescription(std::span<const uint8_t> profile) {
  cmsHPROFILE p = Open(profile);
  if (!p) return {};
  std::string out;
  const cmsUInt32Number n = cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", nullptr, 0);
  // The size includes the terminating zero: "sRGB" gives 5, and 1 means an empty description.
  if (n > 1) {
    std::vector<char> text(n);
    cmsGetProfileInfoASCII(p, cmsInfoDescription, "en", "US", text.data(), n);
    out.assign(text.data(), strnlen(text.data(), n));
  }
  cmsCloseProfile(p);
  return out;
}
