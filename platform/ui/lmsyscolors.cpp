/*
 * Translates between system colour codes, TColor values and QColor. LMInstallSystemColors copies
 * palette colours into an atomic table and registers Resolver, which reads only that table, so
 * other threads need not touch the palette.
 */
#include "platform/ui/lmsyscolors.h"

#include <QApplication>
#include <QPalette>
#include <array>
#include <atomic>

namespace {
// Indexed by the low byte of a system colour code. Filled on the main thread,
// read from any thread.
constexpr int kSystemColorSlots = 32;
std::array<std::atomic<TColor>, kSystemColorSlots> gTable{};
std::atomic<bool> gFilled{false};

TColor FromQ(const QColor& c) {
  // Red sits in the lowest byte: red 255, green 215, blue 0 gives 0x00D7FF.
  return static_cast<TColor>(c.red()) | (static_cast<TColor>(c.green()) << 8) |
         (static_cast<TColor>(c.blue()) << 16);
}

TColor Resolver(TColor c) {
  unsigned i = c & 0xFF;
  if (i < kSystemColorSlots) return gTable[i].load(std::memory_order_relaxed);
  return 0xC0C0C0;
}
}  // namespace

void LMInstallSystemColors() {
  QPalette p = QApplication::palette();
  // Grey goes into each slot first, so codes without a palette role below still resolve to a
  // colour.
  for (auto& slot : gTable) slot.store(0xC0C0C0);
  auto set = [&](TColor code, QPalette::ColorRole role) {
    gTable[code & 0xFF].store(FromQ(p.color(QPalette::Active, role)));
  };
  set(clWindow, QPalette::Base);
  set(clWindowText, QPalette::Text);
  set(clBtnFace, QPalette::Button);
  set(clBtnText, QPalette::ButtonText);
  set(clHighlight, QPalette::Highlight);
  gFilled.store(true);
  // Installed last, so that on the first call the table is filled before anything can resolve
  // through it.
  LMSetSystemColorResolver(&Resolver);
}

TColor LMResolveColor(TColor c) { return LMColorToRGB(c); }

QColor LMToQColor(TColor c) {
  // Tested first because the three-argument QColor below is opaque.
  if (c == clNone) return QColor(0, 0, 0, 0);
  TColor v = LMColorToRGB(c);
  return QColor(v & 0xFF, (v >> 8) & 0xFF, (v >> 16) & 0xFF);
}

TColor LMFromQColor(const QColor& c) { return FromQ(c); }
