/*
 * Builds tone tables from levels settings, curve points or a histogram, and maps the pixels of a
 * region through them. A table has M + 1 entries, with M 255 or 65535 to suit the bitmap's
 * samples. The three operations share RunTables, which opens the frame, maps the rows, asks a
 * callback for one table pointer per channel and hands them to LMApplyChannelTables. A null
 * pointer leaves that channel unchanged. The callback stores its tables in keep, which must
 * outlive the pointers.
 */
#include "imaging/proc/levels_curves.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>

#include "imaging/buffer/lmparallel.h"
#include "imaging/proc/gamma.h"
#include "imaging/proc/lmbytelut.h"
#include "imaging/proc/proc_rows.h"

namespace {

uint16_t ClampTo(int32_t v, int32_t M) { return static_cast<uint16_t>(std::clamp(v, 0, M)); }

// Accepts a string only if strtod consumes all of it: "12" passes, "12x" does not. The empty
// string is refused first, since its end would look like a complete parse. The last test refuses
// "inf" and "nan", which strtod reads without an error.
bool ParseNumber(const std::string& s, double& v) {
  if (s.empty()) return false;
  errno = 0;
  char* end = nullptr;
  v = std::strtod(s.c_str(), &end);
  return errno == 0 && end && *end == '\0' && std::isfinite(v);
}

// Red, green, blue words of n pixels, each channel through its own table.
void MapEachWord(uint16_t* p, int32_t n, const std::array<const uint32_t*, 3>& t) {
  for (int c = 0; c < 3; ++c) {
    const uint32_t* lut = t[c];
    if (!lut) continue;
    for (int32_t x = 0; x < n; ++x)
      p[int64_t(x) * 3 + c] = static_cast<uint16_t>(lut[p[int64_t(x) * 3 + c]]);
  }
}

// The tables of the channels in letters (nullptr for the others).
std::array<const uint16_t*, 3> Selected(const std::string& letters, const uint16_t* table) {
  // Selected channels share the same pointer, which LMApplyChannelTables uses to recognise a
  // common table.
  const TLMChannels ch = LMChannelsFromLetters(letters);
  return {ch.Contains(lmcRed) ? table : nullptr, ch.Contains(lmcGreen) ? table : nullptr,
          ch.Contains(lmcBlue) ? table : nullptr};
}

// Entries of a tone table computed in parallel bands (16-bit tables have
// 65 536 of them, as many as a small picture has pixels); every entry is
// computed on its own, so the table is the same for any thread count.
void FillInBands(std::vector<uint16_t>& t,
                 const std::function<void(int64_t first, int64_t last)>& fill) {
  // At 4096 entries a band, a 65 536-entry table makes 16 bands and a 256-entry table fits in one.
  LMParallelRows(static_cast<int64_t>(t.size()), 4096, fill);
}

int32_t MaxOf(const TLMBitmap* b) { return b->PixelFormat() == lm48RGB ? 65535 : 255; }

// Runs the tables tablesFor(frame) gives inside the frame of the row name.
template <typename F>
void RunTables(TLumoraProc& proc, const char* name, F tablesFor) {
  LMRunInFrame(proc, LMOperation(name), [&](TLMFrame& f) {
    const int32_t rows = std::max(1, std::min(f.y2, f.Bitmap->Height()) - f.y1);
    const TLMUnitsDone progress =
        f.Progress([rows](int64_t done) { return TruncToInt((done + 1) * 100.0 / rows); });
    TLMRowMap map(f.Bitmap);
    // Declared outside the callback so that the tables still exist while LMApplyChannelTables
    // reads them.
    std::vector<std::vector<uint16_t>> keep;
    const std::array<const uint16_t*, 3> tables = tablesFor(f, map, keep);
    LMApplyChannelTables(map.View(), f.Bitmap->PixelFormat(), f.x1, f.y1, f.x2, f.y2, tables,
                         progress);
  });
}

}  // namespace

// Maps v to u in 0..1 between the black and white inputs, bends it by 1 / Gamma, then spreads it
// over the output range. With M = 255, full ranges and Gamma 2, v = 64 gives u = 0.251, its root
// 0.501, and the entry 128. An OutBlack above OutWhite gives a falling table.
std::vector<uint16_t> LMLevelsTable(const TLMLevels& l, int32_t M) {
  // Written as a negation so that NaN is refused as well.
  if (!(l.Gamma > 0)) throw ELMException("levels: the gamma must be above 0");
  const double scale = M / 255.0;  // 1 or 257: exact
  const double ib = l.InBlack * scale, iw = l.InWhite * scale;
  const double ob = l.OutBlack * scale, ow = l.OutWhite * scale;
  std::vector<uint16_t> t(static_cast<size_t>(M) + 1);
  FillInBands(t, [&](int64_t first, int64_t last) {
    for (int64_t v = first; v < last; ++v) {
      double u;
      // Equal inputs would divide by zero, so they make a threshold: ib itself maps to 0 and
      // anything above it to 1. With iw below ib the other branch gives a falling ramp: for ib =
      // 200 and iw = 100, v = 150 gives 0.5.
      if (iw == ib)
        u = v > ib ? 1 : 0;
      else
        u = std::clamp((v - ib) / (iw - ib), 0.0, 1.0);
      t[v] = ClampTo(RoundToInt(ob + (ow - ob) * std::pow(u, 1 / l.Gamma)), M);
    }
  });
  return t;
}

// On failure why holds the reason and points may keep the pairs read so far, so callers should use
// points only after true.
bool LMParseCurvePoints(const std::string& text, std::vector<TLMCurvePoint>& points,
                        std::string& why) {
  points.clear();
  size_t start = 0;
  // The <= lets an empty text, or the empty piece after a trailing semicolon, through as an item,
  // which then fails for lack of a colon.
  while (start <= text.size()) {
    // find gives npos, the largest size_t, when no semicolon is left; min turns that into the end
    // of the text.
    const size_t end = std::min(text.find(';', start), text.size());
    const std::string item = text.substr(start, end - start);
    const size_t colon = item.find(':');
    TLMCurvePoint p;
    if (colon == std::string::npos || !ParseNumber(item.substr(0, colon), p.X) ||
        !ParseNumber(item.substr(colon + 1), p.Y)) {
      why = "curve points are X:Y pairs separated by ;";
      return false;
    }
    if (p.X < 0 || p.X > 255 || p.Y < 0 || p.Y > 255) {
      why = "curve points lie on 0..255";
      return false;
    }
    // X must rise strictly because LMCurveTable divides by the distance between neighbouring
    // points.
    if (!points.empty() && p.X <= points.back().X) {
      why = "curve points need X increasing";
      return false;
    }
    points.push_back(p);
    start = end + 1;
  }
  if (points.size() < 2 || points.size() > kLMMaxCurvePoints) {
    why = "a curve takes 2 to 16 points";
    return false;
  }
  return true;
}

// Returns null for a valid text, otherwise a string with static lifetime that the caller must not
// free. These strings repeat the ones LMParseCurvePoints writes; a message changed there but not
// here would fall back to the first one.
const char* LMCheckCurvePoints(const std::string& text) {
  static const char* const kWhy[] = {"curve points are X:Y pairs separated by ;",
                                     "curve points lie on 0..255", "curve points need X increasing",
                                     "a curve takes 2 to 16 points"};
  std::vector<TLMCurvePoint> points;
  std::string why;
  if (LMParseCurvePoints(text, points, why)) return nullptr;
  for (const char* w : kWhy)
    if (why == w) return w;
  return kWhy[0];
}

// Needs points in strictly increasing X. No points give the identity table, and one point gives a
// constant. Before the first and after the last point the curve is flat. With M = 255, the points
// 0:0, 128:64 and 255:255 give 24 at v = 64, where a straight line would give 32.
std::vector<uint16_t> LMCurveTable(std::span<const TLMCurvePoint> points, int32_t M) {
  std::vector<uint16_t> t(static_cast<size_t>(M) + 1);
  const size_t n = points.size();
  if (n == 0) {
    for (int32_t v = 0; v <= M; ++v) t[v] = static_cast<uint16_t>(v);
    return t;
  }
  const double scale = M / 255.0;
  // d holds the secant slope of each interval, m the tangent at each point; a single point has no
  // interval.
  std::vector<double> x(n), y(n), d(n > 1 ? n - 1 : 0), m(n, 0.0);
  for (size_t k = 0; k < n; ++k) {
    x[k] = points[k].X * scale;
    y[k] = points[k].Y * scale;
  }
  for (size_t k = 0; k + 1 < n; ++k) d[k] = (y[k + 1] - y[k]) / (x[k + 1] - x[k]);
  // Fritsch-Carlson: secant means where neighbouring secants agree in sign,
  // flat where they do not, then each interval's pair of tangents limited
  // to the circle of radius 3 so that the cubic stays monotone.
  if (n > 1) {
    m[0] = d[0];
    m[n - 1] = d[n - 2];
    for (size_t k = 1; k + 1 < n; ++k) m[k] = d[k - 1] * d[k] > 0 ? (d[k - 1] + d[k]) / 2 : 0;
    for (size_t k = 0; k + 1 < n; ++k) {
      // A flat interval needs flat tangents at both ends, or the cubic would leave the common
      // value. Skipping on also avoids the divisions by d[k] below.
      if (d[k] == 0) {
        m[k] = m[k + 1] = 0;
        continue;
      }
      const double a = m[k] / d[k], b = m[k + 1] / d[k], s = a * a + b * b;
      if (s > 9) {
        // Secants 1 and then 7 give a = 1, b = 4 and s = 17, so tau = 0.728 and the tangents
        // become 0.728 and 2.910. As tau is below 1, the next interval can only shrink the tangent
        // it shares, so this one stays within its limit.
        const double tau = 3 / std::sqrt(s);
        m[k] = tau * a * d[k];
        m[k + 1] = tau * b * d[k];
      }
    }
  }
  // Each band finds its first interval again: k is the first interval that
  // reaches v, whichever v the band starts at.
  FillInBands(t, [&](int64_t first, int64_t last) {
    size_t k = 0;
    for (int64_t v = first; v < last; ++v) {
      double out;
      // Taking both ends out first leaves v strictly between x[0] and x[n - 1], which keeps the
      // search for k below from running past the last interval.
      if (v <= x[0]) {
        out = y[0];
      } else if (v >= x[n - 1]) {
        out = y[n - 1];
      } else {
        while (v > x[k + 1]) ++k;
        // s is the position of v within interval k, from 0 to 1. The four terms below weigh the
        // two end values and the two tangents; h brings the tangents to the interval's length.
        const double h = x[k + 1] - x[k], s = (v - x[k]) / h, s2 = s * s, s3 = s2 * s;
        out = (2 * s3 - 3 * s2 + 1) * y[k] + (s3 - 2 * s2 + s) * h * m[k] +
              (-2 * s3 + 3 * s2) * y[k + 1] + (s3 - s2) * h * m[k + 1];
      }
      t[v] = ClampTo(RoundToInt(out), M);
    }
  });
  return t;
}

// Tables come in the order red, green, blue whatever the pixel layout. Each one given must have 65
// 536 entries for lm48RGB and 256 for the 8-bit formats. Other formats and empty regions return
// without a change and without a progress call.
void LMApplyChannelTables(const TLMImageView& img, TLMPixelFormat format, int32_t x1, int32_t y1,
                          int32_t x2, int32_t y2, const std::array<const uint16_t*, 3>& tables,
                          const TLMUnitsDone& onRowsDone) {
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, img.width);
  y2 = std::min(y2, img.height);
  if (x1 >= x2 || y1 >= y2) return;
  if (format != lm24RGB && format != lm32RGB && format != lm48RGB) return;
  const int32_t n = x2 - x1;
  if (format == lm48RGB) {
    // Sample order red, green, blue.
    std::vector<std::vector<uint32_t>> wide;
    wide.reserve(3);
    std::array<const uint32_t*, 3> t{};
    for (int c = 0; c < 3; ++c) {
      if (!tables[c]) continue;
      // A pointer equal to the previous channel's reuses its widened copy, which also keeps the
      // pointers equal for the test of one below.
      if (c > 0 && tables[c] == tables[c - 1]) {
        t[c] = t[c - 1];
        continue;
      }
      wide.emplace_back(tables[c], tables[c] + 65536);
      t[c] = wide.back().data();
    }
    // With one table for all channels the row is mapped as 3n plain words; otherwise MapEachWord
    // makes a pass per channel.
    const bool one = t[0] && t[0] == t[1] && t[1] == t[2];
    LMParallelRows(
        y2 - y1, LMBandRowsForBytes(y2 - y1, int64_t(n) * 6),
        [&](int64_t first, int64_t last) {
          for (int64_t y = first; y < last; ++y) {
            uint16_t* row = reinterpret_cast<uint16_t*>(img.Row(static_cast<int32_t>(y1 + y))) +
                            int64_t(x1) * 3;
            if (one)
              LMMapWords(row, int64_t(n) * 3, t[0]);
            else
              MapEachWord(row, n, t);
          }
        },
        onRowsDone);
    return;
  }
  // 8-bit: byte tables in byte order blue, green, red (and the fourth byte).
  std::array<std::array<uint8_t, 256>, 4> lut;
  for (int i = 0; i < 256; ++i) {
    // 2 - c turns red, green, blue into the byte order. A channel without a table gets the
    // identity.
    for (int c = 0; c < 3; ++c) lut[2 - c][i] = static_cast<uint8_t>(tables[c] ? tables[c][i] : i);
    lut[3][i] = static_cast<uint8_t>(i);
  }
  const int step = format == lm24RGB ? 3 : 4;
  const uint8_t* luts[4] = {lut[0].data(), lut[1].data(), lut[2].data(), lut[3].data()};
  // Compares contents, so separate tables with equal entries also count as one. lm32RGB is
  // excluded because its fourth byte has to pass through its own identity table.
  const bool oneTable = step == 3 && lut[0] == lut[1] && lut[1] == lut[2];
  const int period = oneTable ? 1 : step;
  LMParallelRows(
      y2 - y1, LMBandRowsForBytes(y2 - y1, int64_t(n) * step),
      [&](int64_t first, int64_t last) {
        for (int64_t y = first; y < last; ++y)
          LMMapBytes(img.Row(static_cast<int32_t>(y1 + y)) + int64_t(x1) * step, int64_t(n) * step,
                     luts, period);
      },
      onRowsDone);
}

// Finds black and white inputs per channel by summing counts inwards from each end. With Total
// 1000 and low 0.01 the limit is 10; counts 4, 5, 3 sum to 4, 9, 12, so ib is 2, with 9 pixels
// below it.
std::array<TLMLevels, 3> LMAutoLevels(const TLMHistogram& h, double low, double high) {
  std::array<TLMLevels, 3> out{};
  if (h.Total == 0) return out;
  const bool fine = !h.Fine.empty();
  const int32_t top = fine ? 65535 : 255;
  // Results are on the 0..255 scale even for fine counts: value 1285 becomes 5.0, and
  // LMLevelsTable multiplies by 257 again.
  const double scale = fine ? 257.0 : 1.0;
  // At most these many pixels may lie strictly below ib, and strictly above iw.
  const double below = low * static_cast<double>(h.Total);
  const double above = (1 - high) * static_cast<double>(h.Total);
  for (int c = 0; c < 3; ++c) {
    auto count = [&](int32_t v) -> uint64_t { return fine ? h.Fine[c][v] : h.Bins[c][v]; };
    int32_t ib = 0, iw = top;
    for (uint64_t sum = 0; ib < top; ++ib) {
      sum += count(ib);
      if (static_cast<double>(sum) > below) break;
    }
    for (uint64_t sum = 0; iw > 0; --iw) {
      sum += count(iw);
      if (static_cast<double>(sum) > above) break;
    }
    // A channel holding a single value ends with iw equal to ib and keeps the default levels
    // instead of becoming a threshold.
    if (iw > ib) {
      out[c].InBlack = ib / scale;
      out[c].InWhite = iw / scale;
    }
  }
  return out;
}

void LMLevelsOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  const TLMLevels l{a.Real(0), a.Real(1), a.Real(2), a.Real(3), a.Real(4)};
  // LMLevelsTable tests this too; here it throws before the frame is opened.
  if (!(l.Gamma > 0)) throw ELMException("levels: the gamma must be above 0");
  RunTables(proc, "levels", [&](TLMFrame& f, TLMRowMap&, std::vector<std::vector<uint16_t>>& keep) {
    keep.push_back(LMLevelsTable(l, MaxOf(f.Bitmap)));
    return Selected(a.Text, keep[0].data());
  });
}

void LMCurvesOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  std::vector<TLMCurvePoint> points;
  std::string why;
  // Parsed before RunTables, so bad points throw without opening a frame.
  if (!LMParseCurvePoints(a.Points, points, why)) throw ELMException("curves: " + why);
  RunTables(proc, "curves", [&](TLMFrame& f, TLMRowMap&, std::vector<std::vector<uint16_t>>& keep) {
    keep.push_back(LMCurveTable(points, MaxOf(f.Bitmap)));
    return Selected(a.Text, keep[0].data());
  });
}

void LMAutoLevelsOperation(TLumoraProc& proc, const TLMOpArgs& a) {
  RunTables(proc, "autolevels",
            [&](TLMFrame& f, TLMRowMap& map, std::vector<std::vector<uint16_t>>& keep) {
              const TLMPixelFormat fmt = f.Bitmap->PixelFormat();
              // The histogram reads the same mapped rows that RunTables later overwrites, so it
              // has to be finished before the tables are applied.
              const std::array<TLMLevels, 3> levels = LMAutoLevels(
                  LMHistogram(map.View(), fmt, f.x1, f.y1, f.x2, f.y2, fmt == lm48RGB));
              const TLMChannels ch = LMChannelsFromLetters(a.Text);
              std::array<const uint16_t*, 3> t{};
              keep.reserve(3);
              for (int c = 0; c < 3; ++c) {
                // c serves as channel, as index into levels and as index into the tables, so these
                // orders must agree.
                if (!ch.Contains(static_cast<TLMChannel>(c))) continue;
                keep.push_back(LMLevelsTable(levels[c], MaxOf(f.Bitmap)));
                t[c] = keep.back().data();
              }
              return t;
            });
}
