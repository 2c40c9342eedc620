// The window system's colours as the imaging layer and the forms see them:
// system colour codes (clBtnFace, clWindow, ...; platform/lmcolor.h)
// resolved from the Qt palette, fixed colours of the program's panels, and
// conversion to QColor.
#pragma once

#include <QColor>

#include "platform/lmcolor.h"

// Panel colour of the tool strip (red 192, green 220, blue 192).
inline constexpr TColor clMoneyGreen = 0xC0DCC0;
// Banner colour while a run is active (red 255, green 215, blue 0).
inline constexpr TColor clGoldBanner = 0x00D7FF;

// Reads the application palette into the table behind the imaging layer's
// resolver and installs it (LMSetSystemColorResolver). Safe to call again
// after a palette change; the resolver itself may be called from any thread.
void LMInstallSystemColors();

// The colour as 0x00BBGGRR, system colours resolved.
TColor LMResolveColor(TColor c);

// QColor of a TColor (system colours resolved). clNone gives a transparent
// colour.
QColor LMToQColor(TColor c);
TColor LMFromQColor(const QColor& c);
