// The window system's colours as the imaging layer and the forms see them:
// system colour codes (clBtnFace, clWindow, ...) resolved from the Qt
// palette, fixed colours of the program, and conversion to QColor.
#pragma once

#include <QColor>

#include "imaging/buffer/lmtypes.h"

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
