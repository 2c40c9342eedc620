// The colour profile of the screen a widget is shown on: on X11 the ICC
// bytes a colour manager puts into the root window's _ICC_PROFILE property
// (_ICC_PROFILE_n for the n-th screen after the first), read once per screen.
// Empty where there is none (other platforms, no colour manager running):
// the display is then taken as sRGB.
#pragma once

#include <cstdint>
#include <vector>

class QWidget;

// The profile of the screen `w` is on (the primary screen when w is null or
// not on one yet).
const std::vector<uint8_t>& LMDisplayProfile(const QWidget* w);

// Forgets the profiles read so far (a colour manager may have set another).
void LMForgetDisplayProfiles();

// For tests without a colour manager (an offscreen platform): every screen
// answers `profile` until the override is cleared with nullptr.
void LMSetDisplayProfileOverride(const std::vector<uint8_t>* profile);
