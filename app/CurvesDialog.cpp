// The curves dialog and its plot.
#include "app/CurvesDialog.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/LevelsDialog.h"

namespace {
// Edits four tone curves on a plot and turns them into script calls and lookup tables. The editor
// works on its own copy of the selected curve; a mouse edit calls its OnChange, where the dialog
// stores the points in fCurves and informs its own listener. In the other direction the dialog
// uses SetPoints, which stays silent, so no loop arises. Points must be sorted by rising X, an
// order the mouse handlers rely on and keep.
constexpr int kMargin = 6, kPlot = 256;
constexpr double kGrab = 6;  // how near (widget pixels) a click takes a point
// Both arrays follow the order of TSet, since combo indexes are cast to TSet and sets index the
// letters.
const char* const kSetNames[] = {"RGB", "R", "G", "B"};
const char* const kSetLetters[] = {"rgb", "r", "g", "b"};

// Writes X:Y pairs joined by semicolons, for example 0:0;128:140;255:255.
std::string PointList(const TCurve& c) {
  std::string s;
  auto num = [](double v) {
    // Whole numbers, as the plot gives them, print as such.
    if (v == std::floor(v)) return std::to_string(static_cast<long long>(v));
    char buf[32];
    // Seventeen significant digits are enough to read back the same double.
    std::snprintf(buf, sizeof buf, "%.17g", v);
    return std::string(buf);
  };
  for (const TLMCurvePoint& p : c) {
    if (!s.empty()) s += ';';
    s += num(p.X) + ":" + num(p.Y);
  }
  return s;
}
}  // namespace

TCurve LMIdentityCurve() { return {{0, 0}, {255, 255}}; }

TCurveEditor::TCurveEditor(QWidget* parent) : QWidget(parent), fPoints(LMIdentityCurve()) {
  setObjectName("CurveEditor");
  // One curve unit is one widget pixel, as ToWidget does no scaling, so the size must be fixed:
  // 256 + 2 * 6 = 268.
  setFixedSize(kPlot + 2 * kMargin, kPlot + 2 * kMargin);
  setMouseTracking(false);
}

void TCurveEditor::SetPoints(const TCurve& p) {
  fPoints = p;
  update();
}

// Widget y runs downwards, so it is flipped: (0, 0) lands at (6, 261) and (255, 255) at (261, 6).
QPointF TCurveEditor::ToWidget(double x, double y) const {
  return QPointF(kMargin + x, kMargin + (255 - y));
}

// Rounds to whole values and clamps, so a click in the margin counts as one on the plot's border.
QPointF TCurveEditor::ToCurve(QPointF p) const {
  return QPointF(std::clamp(std::round(p.x() - kMargin), 0.0, 255.0),
                 std::clamp(std::round(255 - (p.y() - kMargin)), 0.0, 255.0));
}

// Returns the nearest point within kGrab, or -1. The limit shrinks with each hit, and at equal
// distance the later point wins.
int TCurveEditor::PointAt(QPointF p) const {
  int best = -1;
  double bestD = kGrab;
  for (size_t i = 0; i < fPoints.size(); ++i) {
    const QPointF w = ToWidget(fPoints[i].X, fPoints[i].Y);
    const double d = std::hypot(w.x() - p.x(), w.y() - p.y());
    if (d <= bestD) {
      bestD = d;
      best = static_cast<int>(i);
    }
  }
  return best;
}

void TCurveEditor::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRectF plot(kMargin, kMargin, kPlot, kPlot);
  p.fillRect(plot, QColor(252, 252, 252));
  p.setPen(QColor(220, 220, 220));
  for (int i = 1; i < 4; ++i) {
    p.drawLine(QPointF(kMargin + i * 64, kMargin), QPointF(kMargin + i * 64, kMargin + kPlot));
    p.drawLine(QPointF(kMargin, kMargin + i * 64), QPointF(kMargin + kPlot, kMargin + i * 64));
  }
  p.setPen(QColor(160, 160, 160));
  p.drawRect(plot);
  p.drawLine(ToWidget(0, 0), ToWidget(255, 255));
  // Drawn from LMCurveTable, which also builds the results, so the plot shows the mapping itself
  // and not a separate interpolation.
  const std::vector<uint16_t> t = LMCurveTable(fPoints, 255);
  QPainterPath path;
  for (int v = 0; v < 256; ++v) {
    const QPointF w = ToWidget(v, t[v]);
    v == 0 ? path.moveTo(w) : path.lineTo(w);
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::black, 1.5));
  p.drawPath(path);
  p.setPen(Qt::black);
  for (size_t i = 0; i < fPoints.size(); ++i) {
    p.setBrush(static_cast<int>(i) == fDrag ? Qt::black : Qt::white);
    p.drawEllipse(ToWidget(fPoints[i].X, fPoints[i].Y), 4, 4);
  }
}

void TCurveEditor::mousePressEvent(QMouseEvent* e) {
  const QPointF at = e->position();
  const int hit = PointAt(at);
  if (e->button() == Qt::RightButton) {
    if (hit >= 0 && fPoints.size() > 2) {
      fPoints.erase(fPoints.begin() + hit);
      update();
      if (OnChange) OnChange();
    }
    return;
  }
  if (e->button() != Qt::LeftButton) return;
  if (hit >= 0) {
    fDrag = hit;
    update();
    return;
  }
  if (fPoints.size() >= kLMMaxCurvePoints) return;
  const QPointF c = ToCurve(at);
  // A new point between two others (x strictly between them).
  auto it = std::lower_bound(fPoints.begin(), fPoints.end(), c.x(),
                             [](const TLMCurvePoint& p, double x) { return p.X < x; });
  // lower_bound gave the first point with X not below the click; an equal X is refused, which
  // keeps the X values distinct.
  if (it != fPoints.end() && it->X == c.x()) return;
  // The returned iterator is needed because insert may move the storage. Its index becomes fDrag,
  // so the same press can go on to drag the new point.
  it = fPoints.insert(it, TLMCurvePoint{c.x(), c.y()});
  fDrag = static_cast<int>(it - fPoints.begin());
  update();
  if (OnChange) OnChange();
}

void TCurveEditor::mouseMoveEvent(QMouseEvent* e) {
  if (fDrag < 0) return;
  const QPointF at = e->position();
  const size_t i = static_cast<size_t>(fDrag);
  // Dragged well off the plot a point goes (the two ends stay).
  const QRectF keep = QRectF(0, 0, width(), height()).adjusted(-20, -20, 20, 20);
  if (!keep.contains(at) && fPoints.size() > 2) {
    fPoints.erase(fPoints.begin() + fDrag);
    // The index no longer belongs to the removed point. The rest of this mouse movement is ignored
    // until another press sets fDrag.
    fDrag = -1;
    update();
    if (OnChange) OnChange();
    return;
  }
  QPointF c = ToCurve(at);
  // Keeps one whole value of distance to each neighbour, so the order cannot change during a drag.
  // Between points at 64 and 128, x is held to 65..127.
  const double lo = i == 0 ? 0 : fPoints[i - 1].X + 1;
  const double hi = i + 1 == fPoints.size() ? 255 : fPoints[i + 1].X - 1;
  fPoints[i] = {std::clamp(c.x(), lo, hi), c.y()};
  update();
  if (OnChange) OnChange();
}

void TCurveEditor::mouseReleaseEvent(QMouseEvent*) {
  fDrag = -1;
  update();
}

TCurvesDialog::TCurvesDialog(QWidget* parent) : QDialog(parent) {
  setObjectName("CurvesDialog");
  setWindowTitle("Curves");
  for (TCurve& c : fCurves) c = LMIdentityCurve();
  auto* lay = new QVBoxLayout(this);
  fChannel = new QComboBox(this);
  fChannel->setObjectName("CurvesChannel");
  for (const char* n : kSetNames) fChannel->addItem(n);
  lay->addWidget(fChannel);
  fEditor = new TCurveEditor(this);
  lay->addWidget(fEditor);
  lay->addWidget(
      new QLabel("Click to add a point, drag to move it, right-click to remove it.", this));
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  QPushButton* reset = buttons->addButton("Reset", QDialogButtonBox::ResetRole);
  reset->setObjectName("CurvesReset");
  lay->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(reset, &QPushButton::clicked, this, [this] { SetCurve(fSet, LMIdentityCurve()); });
  // Connected once the items and the editor exist: the first addItem already changes the index,
  // and SelectSet uses fEditor.
  connect(fChannel, &QComboBox::currentIndexChanged, this,
          [this](int i) { SelectSet(static_cast<TSet>(i)); });
  fEditor->OnChange = [this] {
    fCurves[fSet] = fEditor->Points();
    if (OnChange) OnChange();
  };
}

// The listener is told even when the changed curve is not the one on show, since it still affects
// the result. The points are stored unsorted and unchecked, so they must come in order of X.
void TCurvesDialog::SetCurve(TSet s, const TCurve& c) {
  fCurves[s] = c;
  if (s == fSet) fEditor->SetPoints(c);
  if (OnChange) OnChange();
}

void TCurvesDialog::SelectSet(TSet s) {
  fSet = s;
  // This emits the index signal and enters SelectSet again with the same set; the comparison ends
  // it there.
  if (fChannel->currentIndex() != s) fChannel->setCurrentIndex(s);
  fEditor->SetPoints(fCurves[s]);
}

bool TCurvesDialog::Identity() const { return Scripts().empty(); }

std::vector<std::string> TCurvesDialog::Scripts() const {
  std::vector<std::string> out;
  // Tables are compared, not points, so a curve with extra points is left out too when its table
  // comes out straight.
  const std::vector<uint16_t> straight = LMCurveTable(LMIdentityCurve(), 255);
  for (int s = csRGB; s <= csBlue; ++s) {
    // A curve that maps every value to itself changes nothing.
    if (LMCurveTable(fCurves[s], 255) == straight) continue;
    out.push_back("curves:" + PointList(fCurves[s]) + "," + kSetLetters[s]);
  }
  return out;
}

// The RGB curve is applied first and the channel's own curve to its result, the order Scripts
// lists them in. M is the top value of the tables, as 255 is for the plot.
std::array<std::vector<uint16_t>, 3> TCurvesDialog::Tables(int32_t M) const {
  std::array<std::vector<uint16_t>, 3> own;
  for (int c = 0; c < 3; ++c) own[c] = LMCurveTable(fCurves[csRed + c], M);
  return LMComposeTables(LMCurveTable(fCurves[csRGB], M), own);
}
