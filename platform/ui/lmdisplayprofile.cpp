#include "platform/ui/lmdisplayprofile.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <map>
#include <optional>
#include <string>

#ifdef QUILLON_HAVE_XCB
#include <QtGui/qguiapplication_platform.h>
#include <xcb/xcb.h>

#include <cstdlib>
#endif

namespace {

// Profiles larger than this are not taken (real ones are far smaller).
constexpr uint32_t kMaxProfileBytes = 16u << 20;

std::map<std::string, std::vector<uint8_t>> gRead;  // by screen name; GUI thread only
std::optional<std::vector<uint8_t>> gOverride;

#ifdef QUILLON_HAVE_XCB
// The root window's property `name`, or nothing.
std::vector<uint8_t> RootProperty(xcb_connection_t* c, const std::string& name) {
  std::vector<uint8_t> out;
  xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
  if (!atom) return out;
  const xcb_atom_t a = atom->atom;
  std::free(atom);
  if (a == XCB_ATOM_NONE) return out;  // no one ever made the name: no profile
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (!screen) return out;
  xcb_get_property_reply_t* r = xcb_get_property_reply(
      c,
      xcb_get_property(c, 0, screen->root, a, XCB_GET_PROPERTY_TYPE_ANY, 0, kMaxProfileBytes / 4),
      nullptr);
  if (!r) return out;
  const int len = xcb_get_property_value_length(r);
  // A profile is 8-bit data, whole (a larger one is not taken in part).
  if (r->format == 8 && r->bytes_after == 0 && len > 0) {
    const auto* v = static_cast<const uint8_t*>(xcb_get_property_value(r));
    out.assign(v, v + len);
  }
  std::free(r);
  return out;
}
#endif

std::vector<uint8_t> ReadProfile([[maybe_unused]] const QScreen* screen) {
#ifdef QUILLON_HAVE_XCB
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  xcb_connection_t* c = x11 ? x11->connection() : nullptr;
  if (!c) return {};
  // The first screen's profile is _ICC_PROFILE, the n-th's after it
  // _ICC_PROFILE_n (the order the server lists its screens in).
  const int n = static_cast<int>(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen)));
  return RootProperty(c, n <= 0 ? "_ICC_PROFILE" : "_ICC_PROFILE_" + std::to_string(n));
#else
  return {};
#endif
}

}  // namespace

const std::vector<uint8_t>& LMDisplayProfile(const QWidget* w) {
  if (gOverride) return *gOverride;
  static const std::vector<uint8_t> kNone;
  const QScreen* s = w ? w->screen() : nullptr;
  if (!s) s = QGuiApplication::primaryScreen();
  if (!s) return kNone;
  const std::string key = s->name().toStdString();
  auto it = gRead.find(key);
  if (it == gRead.end()) it = gRead.emplace(key, ReadProfile(s)).first;
  return it->second;
}

void LMForgetDisplayProfiles() { gRead.clear(); }

void LMSetDisplayProfileOverride(const std::vector<uint8_t>* profile) {
  if (profile)
    gOverride = *profile;
  else
    gOverride.reset();
}
