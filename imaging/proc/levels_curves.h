// Levels and curves: per-channel tone tables (one entry for every sample
// value, 256 or 65 536 of them) built once per call and applied by lookup,
// and automatic levels from the histogram. Parameters are on 0..255 for
// every depth and multiplied by M / 255 (1 or 257) for M = 255 or 65535.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "imaging/buffer/lmtypes.h"
#include "imaging/proc/histogram.h"
#include "imaging/proc/lmimageview.h"
#include "imaging/proc/lmoperations.h"

// Input black and white points, gamma, output black and white points.
struct TLMLevels {
  double InBlack = 0, InWhite = 255, Gamma = 1, OutBlack = 0, OutWhite = 255;
  bool operator==(const TLMLevels&) const = default;
};

// M + 1 entries: t = clamp((v - ib) / (iw - ib), 0, 1), out = ob + (ow - ob)
// * t^(1 / g) in double precision, RoundToInt (nearest, halves to even) and
// clamped to 0..M. iw == ib is a threshold (above ib: 1, else 0); iw < ib
// inverts. Throws ELMException for a gamma that is not above 0.
std::vector<uint16_t> LMLevelsTable(const TLMLevels& l, int32_t M);

struct TLMCurvePoint {
  double X = 0, Y = 0;
};
inline constexpr size_t kLMMaxCurvePoints = 16;

// "X1:Y1;X2:Y2;...": 2..16 points on 0..255, X strictly increasing. false
// (and why) for anything else.
bool LMParseCurvePoints(const std::string& text, std::vector<TLMCurvePoint>& points,
                        std::string& why);
// nullptr for a valid point list, else why not (a fixed text).
const char* LMCheckCurvePoints(const std::string& text);
// M + 1 entries: the monotone cubic of Fritsch and Carlson through the
// points (scaled to 0..M), flat beyond the first and last point, rounded
// (RoundToInt) and clamped to 0..M.
std::vector<uint16_t> LMCurveTable(std::span<const TLMCurvePoint> points, int32_t M);

// Maps the red, green and blue samples of the pixels x1..x2 - 1 of rows
// y1..y2 - 1 through tables[0], [1], [2] (M + 1 entries each for the
// format's M; nullptr leaves the channel). lm24RGB, lm32RGB (its fourth
// byte, alpha, kept) and lm48RGB; other formats change nothing.
void LMApplyChannelTables(const TLMImageView& img, TLMPixelFormat format, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, const std::array<const uint16_t*, 3>& tables,
                          const TLMUnitsDone& onRowsDone = {});

// Levels that stretch each of red, green and blue from its low to its high
// fraction point (0.1 % and 99.9 %: at most that share of the pixels lies
// below ib, and as many above iw); gamma 1, output 0..255. A channel whose
// two points meet keeps the identity. 16-bit fine counts give 16-bit points.
std::array<TLMLevels, 3> LMAutoLevels(const TLMHistogram& h, double low = 0.001,
                                      double high = 0.999);

// The table rows' calls (levels: IB, IW, G, OB, OW and channel letters;
// curves: the point list and channel letters; autolevels: channel letters).
void LMLevelsOperation(TLumoraProc& proc, const TLMOpArgs& args);
void LMCurvesOperation(TLumoraProc& proc, const TLMOpArgs& args);
void LMAutoLevelsOperation(TLumoraProc& proc, const TLMOpArgs& args);
