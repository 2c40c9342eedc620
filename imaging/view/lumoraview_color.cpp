// The view's display colours: the transform from the picture's embedded
// profile to the profile of the screen the view is on, through the file
// layer's colour module (Little CMS).
#include <algorithm>

#include "imaging/buffer/lmbitmap.h"
#include "imaging/io/lmcolormanage.h"
#include "imaging/io/lumoraio.h"
#include "imaging/view/lumoraview.h"
#include "platform/ui/lmdisplayprofile.h"

namespace {
bool Same(const std::vector<uint8_t>& a, std::span<const uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
}  // namespace

std::span<const uint8_t> TLumoraView::PictureProfile() {
  const TLMColorProfile& own = fBitmap->ColorProfile();
  if (own.IsValid()) return own.RawData;
  if (fIO) {
    const TIOICCProfile& p = fIO->Params().InputICCProfile;
    if (!p.IsEmpty() && !p.Applied) return p.Raw;
  }
  return {};
}

const TLMColorTransform* TLumoraView::DisplayTransform() {
  const std::span<const uint8_t> source = PictureProfile();
  if (source.empty()) {
    fDisplayTransform.reset();
    fDisplaySource.clear();
    fDisplayResolved = false;
    return nullptr;
  }
  const std::vector<uint8_t>& target = LMDisplayProfile(this);
  const TLMPixelFormat f = fBitmap->PixelFormat();
  if (fDisplayResolved && fDisplayFormat == f && Same(fDisplaySource, source) &&
      fDisplayTarget == target)
    return fDisplayTransform.get();
  fDisplaySource.assign(source.begin(), source.end());
  fDisplayTarget = target;
  fDisplayFormat = f;
  fDisplayResolved = true;
  fDisplayTransform.reset();
  // The very profile of the screen: the samples are already its colours.
  if (Same(target, source)) return nullptr;
  // Grey pictures are drawn as three equal bytes; a grey profile reads one.
  const bool grey =
      (f == lm8g || f == lm16g || f == lm1g) && LMProfileColorSpace(source) == kLMProfileGray;
  // CMYK and Lab pictures are drawn by formulas of their own, not in the
  // profile's space.
  if (f != lmCMYK && f != lmCIELab && f != lm32f)
    fDisplayTransform = LMColorTransform(source, target, grey ? lmcrGrayAsBGR8 : lmcrBGR8);
  return fDisplayTransform.get();
}

bool TLumoraView::DisplayProfileChanged() const {
  return fDisplayResolved && LMDisplayProfile(this) != fDisplayTarget;
}

bool TLumoraView::DrawsConverted() { return DisplayTransform() != nullptr; }

void TLumoraView::ToDisplayColors(QImage& img) {
  const TLMColorTransform* t = DisplayTransform();
  if (!t || img.format() != QImage::Format_BGR888) return;
  for (int y = 0; y < img.height(); ++y) t->Apply(img.scanLine(y), img.scanLine(y), img.width());
}
