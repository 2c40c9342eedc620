// Colours as the window system names them: TColor values (0x00BBGGRR), the
// system colour codes (window, button face, ...) and the one resolver that
// turns a code into RGB. The imaging layer resolves colours it is given
// through here; the Qt part of the platform layer (platform/ui) installs a
// resolver that reads the palette. Without one a fixed light theme is used.
#pragma once

#include <cstdint>

using TColor = uint32_t;
inline constexpr TColor clNone = 0x1FFFFFFF;
inline constexpr TColor clBlack = 0x000000;
inline constexpr TColor clWhite = 0xFFFFFF;
inline constexpr TColor clRed = 0x0000FF;
inline constexpr TColor clGreen = 0x008000;
inline constexpr TColor clBlue = 0xFF0000;

// System colours are kSystemColorFlag | index.
inline constexpr TColor kSystemColorFlag = 0x80000000u;
inline constexpr TColor clBtnFace = kSystemColorFlag | 15;
inline constexpr TColor clWindow = kSystemColorFlag | 5;
inline constexpr TColor clWindowText = kSystemColorFlag | 8;
inline constexpr TColor clBtnText = kSystemColorFlag | 18;
inline constexpr TColor clHighlight = kSystemColorFlag | 13;

// Resolves a system colour to 0x00BBGGRR; may be called from any thread.
using TLMSystemColorResolver = TColor (*)(TColor systemColor);
// nullptr goes back to the fixed light theme.
void LMSetSystemColorResolver(TLMSystemColorResolver resolver);
TColor LMColorToRGB(TColor c);  // resolves system colours, masks to 24 bits
