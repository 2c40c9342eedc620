#include "platform/lmcolor.h"

#include <atomic>

namespace {
std::atomic<TLMSystemColorResolver> gResolver{nullptr};

// Fallback values for a light theme, used when no UI layer is present.
TColor DefaultSystemColor(TColor c) {
  switch (c & 0xFF) {
    case 5: return 0xFFFFFF;   // window
    case 8: return 0x000000;   // window text
    case 13: return 0xD77800;  // highlight
    case 15: return 0xF0F0F0;  // button face
    case 18: return 0x000000;  // button text
    default: return 0xC0C0C0;
  }
}
}  // namespace

void LMSetSystemColorResolver(TLMSystemColorResolver resolver) { gResolver.store(resolver); }

TColor LMColorToRGB(TColor c) {
  if (c & kSystemColorFlag) {
    TLMSystemColorResolver r = gResolver.load();
    return (r ? r(c) : DefaultSystemColor(c)) & 0xFFFFFF;
  }
  return c & 0xFFFFFF;
}
